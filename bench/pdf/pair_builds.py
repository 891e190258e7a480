#!/usr/bin/env python3
"""One drop timed on two builds in turn: A B A B ..., the whole driver process each time.

Each file goes through `quorla-convert LABEL FILE` of build A and of build B (each in a scratch copy
of its own, the output removed before every run), one warm-up each, then RUNS pairs. Prints the
medians of the wall and processor seconds of each build (the processor seconds of the driver and of
everything it waited for, the page-drawing helper included) and the median of the ratios A/B taken
pair by pair, which holds when the machine's speed drifts during the runs.

Usage: pair_builds.py --a BUILD [--a-tools DIR] --b BUILD [--b-tools DIR] [--label PNG] [--runs N] FILE...
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


def timed(driver, build, label, pdf, env):
    folder = os.path.dirname(pdf)
    for name in os.listdir(folder):
        if name != os.path.basename(pdf):
            path = os.path.join(folder, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    run = subprocess.run([driver, label, pdf], env=dict(env, QUORLA_BUILD_DIR=build), stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if '"ok":true' not in run.stdout:
        sys.exit(f"pair_builds: {driver} {label} {pdf} did not save: {run.stdout[-300:]}")
    return wall, cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--a", required=True)
    parser.add_argument("--a-tools", default=os.path.join(SOURCE, "tools"))
    parser.add_argument("--b", required=True)
    parser.add_argument("--b-tools")
    parser.add_argument("--label", default="PNG")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="quorla-bench-pair-")
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_STATE_HOME=os.path.join(work, "state"))
    sides = {"A": (os.path.join(args.a_tools, "quorla-convert"), args.a),
             "B": (os.path.join(args.b_tools or args.a_tools, "quorla-convert"), args.b)}
    print(f"A {args.a}\nB {args.b}\n{args.label}, {args.runs} pairs after a warm-up each; medians")
    print(f"{'file':16} {'A wall':>8} {'B wall':>8} {'A/B wall':>9} {'A cpu':>8} {'B cpu':>8} {'A/B cpu':>8}")
    for path in args.files:
        copies = {}
        for side in sides:
            os.makedirs(os.path.join(work, side), exist_ok=True)
            copies[side] = os.path.join(work, side, os.path.basename(path))
            shutil.copyfile(path, copies[side])
        for side, (driver, build) in sides.items():
            timed(driver, build, args.label, copies[side], env)
        runs = {"A": [], "B": []}
        for _ in range(args.runs):
            for side, (driver, build) in sides.items():
                runs[side].append(timed(driver, build, args.label, copies[side], env))
        med = lambda side, i: statistics.median(r[i] for r in runs[side])
        ratio = lambda i: statistics.median(a[i] / b[i] for a, b in zip(runs["A"], runs["B"]))
        print(f"{os.path.basename(path):16} {med('A', 0):8.2f} {med('B', 0):8.2f} {ratio(0):9.2f} "
              f"{med('A', 1):8.2f} {med('B', 1):8.2f} {ratio(1):8.2f}")
        sys.stdout.flush()
        for side in sides:
            shutil.rmtree(os.path.dirname(copies[side]), ignore_errors=True)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
