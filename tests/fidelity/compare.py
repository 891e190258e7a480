#!/usr/bin/python3
# Compares our rendering of a deck with LibreOffice's: compare.py OURS.pdf THEIRS.pdf OURS_PNG_DIR_OR_FILE
# Prints one JSON object: page counts and sizes, per-page word-bag Jaccard, and per-page picture
# measures against pdftoppm of THEIRS at 480 pixels wide: ink-mask overlap (luma < 235, 5 px
# dilation) and the largest 16 x 9 cell mean colour difference.
import json, os, re, subprocess, sys, tempfile
import numpy as np
from PIL import Image, ImageFilter

ours_pdf, theirs_pdf, ours_png = sys.argv[1:4]

def pdf_pages(path):
    info = subprocess.run(["pdfinfo", "-l", "1000", path], capture_output=True, text=True).stdout
    sizes = [tuple(map(float, m.groups())) for m in re.finditer(r"Page\s+\d+ size:\s+([\d.]+) x ([\d.]+)", info)]
    return sizes

def words(path, page):
    text = subprocess.run(["pdftotext", "-f", str(page), "-l", str(page), path, "-"], capture_output=True, text=True).stdout
    return set(text.split())

def jaccard(a, b):
    return 1.0 if not a and not b else len(a & b) / len(a | b)

def load(path):
    return np.asarray(Image.open(path).convert("RGB").resize((480, round(Image.open(path).height * 480 / Image.open(path).width)), Image.LANCZOS), dtype=np.float32)

def ink(rgb):
    luma = 0.299 * rgb[..., 0] + 0.587 * rgb[..., 1] + 0.114 * rgb[..., 2]
    return luma < 235

def dilate(mask):
    image = Image.fromarray((mask * 255).astype(np.uint8)).filter(ImageFilter.MaxFilter(11))
    return np.asarray(image) > 0

def overlap(a, b):
    h = min(a.shape[0], b.shape[0])  # the two renderings may round the page height differently
    a, b = a[:h], b[:h]
    total = a.sum() + b.sum()
    if total == 0:
        return 1.0
    return float((a & dilate(b)).sum() + (b & dilate(a)).sum()) / float(total)

def cell_difference(a, b):
    h = min(a.shape[0], b.shape[0])
    a, b = a[:h], b[:h]
    worst = 0.0
    for gy in range(9):
        for gx in range(16):
            y0, y1 = gy * h // 9, (gy + 1) * h // 9
            x0, x1 = gx * 480 // 16, (gx + 1) * 480 // 16
            d = np.abs(a[y0:y1, x0:x1].reshape(-1, 3).mean(0) - b[y0:y1, x0:x1].reshape(-1, 3).mean(0)).max()
            worst = max(worst, float(d))
    return worst

ours_sizes, theirs_sizes = pdf_pages(ours_pdf), pdf_pages(theirs_pdf)
result = {"pages": [len(ours_sizes), len(theirs_sizes)], "sizes": [ours_sizes, theirs_sizes], "jaccard": [], "overlap": [], "cells": []}
with tempfile.TemporaryDirectory() as work:
    subprocess.run(["pdftoppm", "-png", "-scale-to-x", "480", "-scale-to-y", "-1", theirs_pdf, os.path.join(work, "p")], check=True)
    theirs_pngs = sorted(f for f in os.listdir(work) if f.endswith(".png"))
    ours_pngs = [ours_png] if os.path.isfile(ours_png) else [os.path.join(ours_png, f) for f in sorted(os.listdir(ours_png))]
    for page in range(1, min(len(ours_sizes), len(theirs_sizes)) + 1):
        result["jaccard"].append(jaccard(words(ours_pdf, page), words(theirs_pdf, page)))
        if page <= len(ours_pngs) and page <= len(theirs_pngs):
            a, b = load(ours_pngs[page - 1]), load(os.path.join(work, theirs_pngs[page - 1]))
            result["overlap"].append(overlap(ink(a), ink(b)))
            result["cells"].append(cell_difference(a, b))
print(json.dumps(result))
