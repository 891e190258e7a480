#!/usr/bin/python3
"""Compress of text PDFs against qpdf's own packing and recompression, run in turn and paired.

    bench/pdf/compress_vs_qpdf.py [--build DIR] [--runs N] [--only NAME]

Documents: the memoir class manual as Debian ships it (set by pdfTeX, 615 pages, repeated streams;
texlive-latex-recommended-doc, scripts/packages/pdf.list) and a 566-page manual that text_manual.py
writes and LibreOffice sets (embedded font subsets, no pictures). For each, `quorla-convert --section
tools Compress` and `qpdf --object-streams=generate --recompress-flate --compression-level=9` run in
turn N times after one warm-up each; wall and cpu (user + system) seconds of each run are taken, and the
ratio ours / qpdf pair by pair. Medians are printed, then both sizes, whether `qpdf --check` passes on
our copy and whether pdftotext reads the source's text from it.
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
MEMOIR = "/usr/share/doc/texlive-doc/latex/memoir/memman.pdf"


def timed(argv):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def libreoffice_manual(work):
    html = os.path.join(work, "manual.html")
    subprocess.run([sys.executable, os.path.join(HERE, "text_manual.py"), "164", html], check=True)
    subprocess.run(["soffice", "-env:UserInstallation=file://" + os.path.join(work, "lo"), "--headless",
                    "--infilter=HTML (StarWriter)", "--convert-to", "pdf:writer_pdf_Export", "--outdir", work, html],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return os.path.join(work, "manual.pdf")


def text_of(pdf, work):
    out = os.path.join(work, "text.txt")
    subprocess.run(["pdftotext", "-enc", "UTF-8", pdf, out], stderr=subprocess.DEVNULL, check=True)
    with open(out, "rb") as f:
        return f.read()


def bench(name, source, convert, runs, work):
    folder = os.path.join(work, name)
    os.makedirs(folder)
    pdf = os.path.join(folder, "source.pdf")
    shutil.copyfile(source, pdf)
    ours_out = os.path.join(folder, "source compressed.pdf")
    theirs_out = os.path.join(folder, "qpdf.pdf")
    ours = [convert, "--section", "tools", "Compress", pdf]
    theirs = ["qpdf", "--object-streams=generate", "--recompress-flate", "--compression-level=9", pdf, theirs_out]
    pages = subprocess.run(["qpdf", "--show-npages", pdf], capture_output=True, text=True).stdout.strip()
    print(f"{name}: {pages} pages, {os.path.getsize(pdf):,} bytes")
    rows = []
    for i in range(runs + 1):
        if os.path.exists(ours_out):
            os.remove(ours_out)
        a = timed(ours)
        b = timed(theirs)
        if i > 0:
            rows.append((a, b))
    med = lambda xs: statistics.median(xs)
    ow, oc = med([a[0] for a, _ in rows]), med([a[1] for a, _ in rows])
    tw, tc = med([b[0] for _, b in rows]), med([b[1] for _, b in rows])
    rw, rc = med([a[0] / b[0] for a, b in rows]), med([a[1] / b[1] for a, b in rows])
    print(f"  quorla {ow:.2f} s wall / {oc:.2f} s cpu, qpdf {tw:.2f} s / {tc:.2f} s, "
          f"ratio (median of pairs) {rw:.2f} wall / {rc:.2f} cpu, {runs} pairs")
    print(f"  sizes: quorla {os.path.getsize(ours_out):,} bytes, qpdf {os.path.getsize(theirs_out):,} bytes")
    check = subprocess.run(["qpdf", "--check", ours_out], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print(f"  qpdf --check: {'passes' if check.returncode == 0 else 'exit %d' % check.returncode}")
    same = text_of(ours_out, work) == text_of(pdf, work)
    print(f"  pdftotext: {'the source' if same else 'DIFFERS from the source'}'s text")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--only", choices=["memoir", "libreoffice"])
    args = parser.parse_args()
    convert = os.path.join(os.path.abspath(args.build), "bin", "quorla-convert")
    with tempfile.TemporaryDirectory(prefix="quorla-bench-compress.") as work:
        if args.only in (None, "memoir"):
            if os.path.exists(MEMOIR):
                bench("memoir", MEMOIR, convert, args.runs, work)
            else:
                print(f"memoir: {MEMOIR} is missing (scripts/install-deps.sh installs it)")
        if args.only in (None, "libreoffice"):
            bench("libreoffice", libreoffice_manual(work), convert, args.runs, work)


if __name__ == "__main__":
    main()
