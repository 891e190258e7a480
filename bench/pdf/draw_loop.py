#!/usr/bin/env python3
"""Many picture pages drawn by four jobs at once, to see that none stalls.

Writes one PDF of picture pages whose pictures are drawn inside forms (each page a form holding a
small JPEG photo made by vips, and a caption), copies it FILES times and drops them all on PNG in
one run of the developer driver: the parallel pool runs four of those jobs at a time, each page
drawn by the page-drawing helper. Prints every job's time from the driver's log, the longest, and
the pages drawn; a job past --stall seconds (or any job that did not save) is a stall. Meant for the
sanitized build as well (make asan, then --build build-asan, with make asan's ASAN_OPTIONS,
LSAN_OPTIONS and UBSAN_OPTIONS): the sanitizers' reports on standard error are counted too.

Usage: draw_loop.py [--build DIR] [--pages N] [--files K] [--stall S]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pdf_objects import pdf_file  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


def pdf_of(jpegs, pages):
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"", b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    pictures = []
    for data in jpegs:
        objects.append(b"<< /Type /XObject /Subtype /Image /Width 400 /Height 300 /ColorSpace /DeviceRGB "
                       b"/BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n" % len(data) + data +
                       b"\nendstream")
        pictures.append(len(objects))
    kids = []
    for p in range(pages):
        inner = b"q 160 0 0 120 0 0 cm /Im Do Q"
        objects.append(b"<< /Type /XObject /Subtype /Form /BBox [0 0 160 120] /Resources << /XObject << /Im %d 0 R >> >> "
                       b"/Length %d >>\nstream\n" % (pictures[p % len(pictures)], len(inner)) + inner + b"\nendstream")
        form = len(objects)
        content = b"q 1 0 0 1 20 40 cm /Fm Do Q BT /F1 10 Tf 20 20 Td (Picture %d) Tj ET" % (p + 1)
        objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 180] /Contents %d 0 R /Resources << "
                       b"/Font << /F1 3 0 R >> /XObject << /Fm %d 0 R >> >> >>" % (len(objects), form))
        kids.append(b"%d 0 R" % len(objects))
    objects[1] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % pages
    return pdf_file(objects)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--pages", type=int, default=50)
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("--stall", type=float, default=60.0)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="quorla-bench-loop-")
    photos = os.path.join(work, "photos")
    os.makedirs(photos)
    run = lambda *a: subprocess.run(list(a), check=True, capture_output=True)
    run("vips", "gaussnoise", os.path.join(photos, "n.v"), "480", "360", "--sigma", "40")
    run("vips", "cast", os.path.join(photos, "n.v"), os.path.join(photos, "g.v"), "uchar")
    run("vips", "bandjoin", " ".join([os.path.join(photos, "g.v")] * 3), os.path.join(photos, "rgb.v"))
    jpegs = []
    for i in range(8):
        jpg = os.path.join(photos, f"p{i}.jpg")
        run("vips", "crop", os.path.join(photos, "rgb.v"), jpg + "[Q=85]", str(i * 9), str(i * 7), "400", "300")
        with open(jpg, "rb") as f:
            jpegs.append(f.read())
    docs = os.path.join(work, "docs")
    os.makedirs(docs)
    pdf = pdf_of(jpegs, args.pages)
    files = []
    for k in range(args.files):
        path = os.path.join(docs, f"album{k:04}.pdf")
        with open(path, "wb") as f:
            f.write(pdf)
        files.append(path)
    env = dict(os.environ, QUORLA_BUILD_DIR=args.build, XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_STATE_HOME=os.path.join(work, "state"), TMPDIR=os.path.join(work, "tmp"))
    os.makedirs(env["TMPDIR"])
    log = os.path.join(work, "log.txt")
    start = time.monotonic()
    with open(log, "w") as err:
        done = subprocess.run([os.path.join(SOURCE, "tools", "quorla-convert"), "PNG"] + files, env=env,
                              stdout=subprocess.PIPE, stderr=err, text=True)
    took = time.monotonic() - start
    jobs = []
    reports = 0
    with open(log, errors="replace") as f:
        for line in f:
            if "Sanitizer" in line or "runtime error:" in line:
                reports += 1
            if '"ev":"job"' in line:
                record = json.loads(line)
                jobs.append((record.get("ms", 0) / 1000, bool(record.get("ok")), record.get("error")))
    saved = sum(1 for _, ok, _ in jobs if ok)
    longest = max((s for s, _, _ in jobs), default=0)
    stalls = [(s, e) for s, ok, e in jobs if s > args.stall or not ok]
    pages = sum(len(os.listdir(os.path.join(docs, n))) for n in os.listdir(docs) if os.path.isdir(os.path.join(docs, n)))
    print(f"{len(jobs)} jobs of {args.pages} picture pages, 4 at a time: {took:.1f} s the whole run, "
          f"driver exit {done.returncode}")
    print(f"saved {saved} jobs, {pages} pages written; the longest job {longest:.1f} s, the median "
          f"{sorted(s for s, _, _ in jobs)[len(jobs) // 2] if jobs else 0:.1f} s")
    print(f"stalls (past {args.stall:.0f} s or not saved): {len(stalls)} {stalls[:5]}")
    print(f"sanitizer reports in the driver's standard error (the helpers' included): {reports}")
    shutil.rmtree(work, ignore_errors=True)
    return 1 if stalls or reports or saved != args.files else 0


if __name__ == "__main__":
    sys.exit(main())
