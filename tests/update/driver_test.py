#!/usr/bin/python3
"""The developer driver end to end: a signed package on a local HTTPS feed is found, downloaded,
verified and started with "--passive", and the driver ends with 0; a tampered one is refused.

    driver_test.py DRIVER
"""
import base64
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

here = pathlib.Path(__file__).resolve().parent
driver = sys.argv[1]

with tempfile.TemporaryDirectory() as work:
    work = pathlib.Path(work)
    feed = work / "feed"
    feed.mkdir()
    tmp = work / "tmp"
    tmp.mkdir()
    subprocess.run([sys.executable, here / "feed_server.py", "certs", feed], check=True)
    subprocess.run(["minisign", "-G", "-W", "-p", "key.pub", "-s", "key.sec"], cwd=feed, check=True,
                   capture_output=True)
    marker = work / "marker"
    (feed / "setup.run").write_text(f"#!/bin/sh\necho \"$@\" > '{marker}'\n")
    subprocess.run(["minisign", "-S", "-s", "key.sec", "-m", "setup.run"], cwd=feed, check=True, capture_output=True)
    (feed / "routes.json").write_text("{}")
    server = subprocess.Popen([sys.executable, here / "feed_server.py", "serve", feed])
    try:
        for _ in range(100):
            if (feed / "port").exists():
                break
            time.sleep(0.05)
        base = f"https://127.0.0.1:{(feed / 'port').read_text()}"
        signature = base64.b64encode((feed / "setup.run.minisig").read_bytes()).decode()
        manifest = {"version": "1.1.0", "notes": "Faster.",
                    "platforms": {"linux-x86_64": {"url": base + "/files/setup.run", "signature": signature}}}
        (feed / "routes.json").write_text(json.dumps({"/updates/latest.json": {"body": json.dumps(manifest)},
                                                      "/files/setup.run": {"file": "setup.run"}}))
        env = dict(os.environ, QUORLA_UPDATE_URL=base + "/updates/latest.json", QUORLA_UPDATE_YES="1", TMPDIR=str(tmp))
        args = [driver, "--ca", str(feed / "ca.pem"), "--pubkey", base64.b64encode((feed / "key.pub").read_bytes()).decode()]

        run = subprocess.run(args, env=env, capture_output=True, text=True, timeout=60)
        assert run.returncode == 0, run.stderr
        assert run.stdout == "", run.stdout  # no box: UPDATE_YES installs without asking
        for _ in range(100):
            if marker.exists() and marker.read_text():
                break
            time.sleep(0.05)
        assert marker.read_text() == "--passive\n", marker.read_text()
        records = [json.loads(line) for line in run.stderr.splitlines()]
        kinds = [r["ev"] for r in records]
        assert kinds == ["update_check", "update_downloaded", "jobs_shutdown", "update_install"] or \
            kinds == ["update_check", "update_downloaded", "update_install", "jobs_shutdown"] or \
            kinds == ["update_check", "update_downloaded", "update_install"], kinds
        assert records[0]["found"] == "1.1.0"
        assert records[1]["bytes"] == (feed / "setup.run").stat().st_size

        # A changed package: refused, nothing started, nothing left behind.
        marker.unlink()
        before = set(tmp.iterdir())
        with open(feed / "setup.run", "a") as f:
            f.write("echo changed\n")
        run = subprocess.run(args + ["--by-user"], env=env, capture_output=True, text=True, timeout=60)
        assert run.returncode == 1, run.stderr
        box = json.loads(run.stdout)
        assert box["icon"] == "warning" and "does not match the package" in box["text"], box
        assert not marker.exists()
        assert set(tmp.iterdir()) == before, list(tmp.iterdir())
    finally:
        server.terminate()
        server.wait()
print("driver installs verified packages and refuses changed ones")
