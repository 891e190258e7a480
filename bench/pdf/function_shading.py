#!/usr/bin/env python3
"""What pdfium spends on a function-based shading, by the words of its calculator function.

For each kind of word, writes a Letter page with a function-based shading (type 1) whose function
is that word repeated, over a part of the page sized so that pdfium takes a few seconds (and the
page budget lets it be drawn), and the same page with a function that does next to nothing; runs
`quorla-convert PNG` on both (300 dpi) and prints what one word costs pdfium at each pixel it
fills, and that cost in steps of the cheapest word.

Usage: function_shading.py [--build DIR] [--words N] [--runs R] [KIND ...]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pdf_objects import pdf_file  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
PIXELS = 2550 * 3300

# Each kind: a piece of program that takes the value on top of the stack and leaves one value
# (in 0..1, so no power or logarithm runs away), and a guess of what one of its words costs (ns),
# which sizes the part of the page it fills.
KINDS = {
    "stack": ("dup pop", 2),
    "add": ("1 add", 2),
    "mul": ("1 mul", 2),
    "exch": ("1 exch pop", 2),
    "branch": ("dup 0.5 gt { 1 mul } { 1 mul } ifelse", 2),
    "div": ("1 div", 3),
    "floor": ("floor", 4),
    "round": ("round", 6),
    "cvi": ("cvi", 7),
    "roll": ("1 2 1 roll pop", 3),
    "sin": ("sin", 8),
    "cos": ("cos", 14),
    "sqrt": ("abs sqrt", 6),
    "ln": ("1 add ln", 7),
    "exp": ("1 exp", 12),
    "atan": ("1 atan", 17),
}
# What each page's shading should take pdfium, at the guess.
TARGET_SECONDS = 4.0


def words_of(piece):
    return len(piece.replace("{", " ").replace("}", " ").split())


def pdf_of(program, share):
    side = share ** 0.5
    data = zlib.compress(program.encode(), 9)
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Shading << /Sh0 5 0 R >> >> "
        b"/Contents 4 0 R >>",
        b"<< /Length 7 >>\nstream\n/Sh0 sh\nendstream",
        b"<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [%.3f 0 0 %.3f 0 0] /Function 6 0 R >>"
        % (612 * side, 792 * side),
        b"<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Filter /FlateDecode /Length %d >>\nstream\n"
        % len(data) + data + b"\nendstream",
    ]
    return pdf_file(objects)


def program_of(piece, repeats):
    # x y -> x, the piece `repeats` times, then the three outputs.
    return "{ pop " + (piece + " ") * repeats + "dup dup }"


def seconds(driver, build, pdf, env):
    out = os.path.splitext(pdf)[0] + ".png"
    if os.path.exists(out):
        os.remove(out)
    start = time.monotonic()
    run = subprocess.run([driver, "PNG", pdf], env=env, capture_output=True, text=True)
    took = time.monotonic() - start
    saved = '"ok":true' in run.stdout
    return took, saved, run.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--words", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("kinds", nargs="*")
    args = parser.parse_args()
    kinds = args.kinds or list(KINDS)
    work = tempfile.mkdtemp(prefix="quorla-bench-function-")
    env = dict(os.environ, QUORLA_BUILD_DIR=args.build, XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_STATE_HOME=os.path.join(work, "state"), TMPDIR=work)
    driver = os.path.join(SOURCE, "tools", "quorla-convert")

    def timed(name, program, share):
        pdf = os.path.join(work, name + ".pdf")
        with open(pdf, "wb") as f:
            f.write(pdf_of(program, share))
        runs = [seconds(driver, args.build, pdf, env) for _ in range(args.runs)]
        return min(r[0] for r in runs), runs[0][1], runs[0][2]

    print(f"{'kind':8} {'words':>6} {'share':>6} {'run s':>7} {'base s':>7} {'ns/word/pixel':>14} {'steps':>6}  answer")
    cheapest = None
    for kind in kinds:
        piece, guess = KINDS[kind]
        repeats = max(1, args.words // words_of(piece))
        words = repeats * words_of(piece)
        share = min(1.0, TARGET_SECONDS / (words * guess * 1e-9 * PIXELS))
        base, _, _ = timed(kind + "-base", program_of("dup pop", 1), share)
        took, saved, answer = timed(kind, program_of(piece, repeats), share)
        per = (took - base) / (words * PIXELS * share) * 1e9
        cheapest = cheapest or per
        verdict = "saved" if saved else answer.split('"message":"', 1)[-1].split('"', 1)[0][:60]
        print(f"{kind:8} {words:6} {share:6.3f} {took:7.2f} {base:7.2f} {per:14.2f} {per / cheapest:6.1f}  {verdict}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
