#!/bin/sh
# Compress of a 566-page text PDF (LibreOffice sets the manual text_manual.py writes: embedded font
# subsets, no pictures) against qpdf's own packing and recompression, paired by farm-bench; then the
# sizes, and whether qpdf --check passes on our copy and pdftotext gives the source's text.
#   bench/pdf/compress_text_vs_qpdf.sh [BUILD_DIR]   (default: build)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
work=$(mktemp -d /tmp/quorla-bench-compress.XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 "$here/text_manual.py" 164 "$work/manual.html"
soffice -env:UserInstallation="file://$work/lo" --headless "--infilter=HTML (StarWriter)" \
  --convert-to pdf:writer_pdf_Export --outdir "$work" "$work/manual.html" >/dev/null 2>&1
echo "source: $(qpdf --show-npages "$work/manual.pdf") pages, $(stat -c %s "$work/manual.pdf") bytes"
farm-bench -n 9 --timeout 600 \
  --vs "qpdf --object-streams=generate --recompress-flate --compression-level=9 $work/manual.pdf $work/qpdf.pdf" \
  -- sh -c "rm -f '$work/manual compressed.pdf'; exec '$build/bin/quorla-convert' --section tools Compress '$work/manual.pdf'"
ours="$work/manual compressed.pdf"
echo "sizes: quorla $(stat -c %s "$ours") bytes, qpdf $(stat -c %s "$work/qpdf.pdf") bytes"
qpdf --check "$ours" >/dev/null && echo "qpdf --check: passes"
pdftotext -enc UTF-8 "$work/manual.pdf" "$work/a.txt" && pdftotext -enc UTF-8 "$ours" "$work/b.txt" &&
  cmp -s "$work/a.txt" "$work/b.txt" && echo "pdftotext: the source's text"
