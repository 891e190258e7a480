#!/usr/bin/env bash
# Odd pictures and PDFs through the real job system: makes each file in a fresh folder (python3,
# vips, ffmpeg) and drops it on its menu item with tools/quorla-convert, printing the JSON result
# and what an independent tool reads from the output.
#
#   tools/odd-pictures-pdfs.sh [FOLDER]     (default: a new folder under /tmp)
#
# The drops run with a private home, so the user's settings and counts stay as they are.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
convert="$here/quorla-convert"
work="${1:-$(mktemp -d /tmp/odd-pictures-pdfs-XXXXXX)}"
mkdir -p "$work/home"
export HOME="$work/home"
cd "$work"

drop() {  # drop [--section S] LABEL FILE: prints the menu's result (a refusal is a result too)
  { "$convert" "$@" 2>/dev/null || true; } | tail -n 1
}
title() { printf '\n== %s\n' "$*"; }

# --- the PDFs, written object by object -------------------------------------------------------
python3 - <<'EOF'
def write_pdf(path, objs, size=True, prefix=b""):
    out = bytearray(prefix + b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offs = {}
    for n in sorted(objs):
        offs[n] = len(out) - len(prefix)
        body = objs[n] if isinstance(objs[n], bytes) else objs[n].encode()
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out) - len(prefix)
    top = max(objs) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % top
    for n in range(1, top):
        out += b"%010d 00000 n \n" % offs[n]
    out += b"trailer\n<< " + (b"/Size %d " % top if size else b"") + b"/Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref
    open(path, "wb").write(out)

def stream(entries, data):
    return b"<< " + entries.encode() + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"

# A form: a visible text field showing "Ada Lovelace", and an unnamed parent whose three named
# fields list it again among their kids (pdfium's field loading would walk 3^16 paths a page).
objs = {
    1: "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R 8 0 R] /DA (/Helv 12 Tf 0 g) "
       "/DR << /Font << /Helv 5 0 R >> >> >> >>",
    2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> "
       "/Annots [6 0 R 10 0 R 11 0 R 12 0 R] >>",
    4: stream("", b"BT /F1 14 Tf 20 170 Td (Application form) Tj ET"),
    5: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    6: "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ada Lovelace) /DA (/Helv 12 Tf 0 g) "
       "/Rect [20 100 280 130] /F 4 /AP << /N 7 0 R >> >>",
    7: stream("/Type /XObject /Subtype /Form /BBox [0 0 260 30] /Resources << /Font << /Helv 5 0 R >> >>",
              b"/Tx BMC q 0 0 1 rg 0 0 260 30 re f Q BT /Helv 12 Tf 1 g 4 10 Td (Ada Lovelace) Tj ET EMC"),
    8: "<< /FT /Tx /Kids [10 0 R 11 0 R 12 0 R] >>",
    9: "<< >>",
}
for i, n in enumerate((10, 11, 12)):
    objs[n] = "<< /Type /Annot /Subtype /Widget /Parent 8 0 R /T (part%d) /Kids [8 0 R] /Rect [20 %d 120 %d] >>" % (
        i, 20 + 20 * i, 35 + 20 * i)
write_pdf("form-loop.pdf", objs)

# Helvetica whose codes A, B, C stand for a mathematical bold A, a grinning face and an e.
cmap = (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Math def /CMapType 2 def\n"
        b"1 begincodespacerange <00> <FF> endcodespacerange\n"
        b"3 beginbfchar <41> <D835DC00> <42> <D83DDE00> <43> <0065> endbfchar\n"
        b"endcmap CMapName currentdict /CMap defineresource pop end end")
write_pdf("math.pdf", {
    1: "<< /Type /Catalog /Pages 2 0 R >>",
    2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    4: stream("", b"BT /F1 24 Tf 72 700 Td (ABC) Tj ET"),
    5: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>",
    6: stream("", cmap),
})

# Two pages; a trailer without /Size, and the same behind two kilobytes of a mail header.
two = {
    1: "<< /Type /Catalog /Pages 2 0 R >>",
    2: "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
    3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 7 0 R >> >> >>",
    4: stream("", b"BT /F1 24 Tf 72 700 Td (Page one) Tj ET"),
    5: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Resources << /Font << /F1 7 0 R >> >> >>",
    6: stream("", b"BT /F1 24 Tf 72 700 Td (Page two) Tj ET"),
    7: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
}
write_pdf("no-size.pdf", two, size=False)
write_pdf("prefixed.pdf", two, prefix=b"Received: by mail\n" + b"x" * 2048 + b"\n")

# Page trees: one whose node lists its top again, one listing a node twice, a chain of 1,025 nodes
# above one page (pdfium follows 1,024), a top that is itself the page, a page object the
# cross-reference table places a byte late, and a page written as a stream (qpdf counts it, pdfium
# draws it, poppler leaves it blank).
def tree(top_kids, node_kids, count):
    t = dict(two)
    t[2] = "<< /Type /Pages /Kids [%s] /Count %d >>" % (top_kids, count)
    t[5] = "<< /Type /Page /Parent 8 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Resources << /Font << /F1 7 0 R >> >> >>"
    t[8] = "<< /Type /Pages /Parent 2 0 R /Kids [%s] /Count 1 >>" % node_kids
    return t
write_pdf("tree-loop.pdf", tree("3 0 R 8 0 R", "5 0 R 2 0 R", 2))
write_pdf("tree-twice.pdf", tree("8 0 R 8 0 R 3 0 R", "5 0 R", 3))
deep = {1: "<< /Type /Catalog /Pages 10 0 R >>", 3: two[3].replace("2 0 R", "1034 0 R"), 4: two[4], 7: two[7]}
for level in range(1025):
    parent = "/Parent %d 0 R " % (9 + level) if level else ""
    deep[10 + level] = "<< /Type /Pages %s/Kids [%s] /Count 1 >>" % (parent, "3 0 R" if level == 1024 else "%d 0 R" % (11 + level))
for n in range(1, max(deep)):
    deep.setdefault(n, "null")
write_pdf("tree-deep.pdf", deep)
own = {1: two[1], 2: two[3].replace("/Parent 2 0 R ", ""), 4: two[4], 7: two[7], 3: "null", 5: "null", 6: "null"}
write_pdf("tree-own-page.pdf", own)
write_pdf("tree-misplaced.pdf", {**two, 2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"})
data = open("tree-misplaced.pdf", "rb").read()
at = data.index(b"xref\n") + len(b"xref\n0 8\n0000000000 65535 f \n") + 2 * 20  # the entry of object 3
entry = data[at:at + 10]
open("tree-misplaced.pdf", "wb").write(data[:at] + b"%010d" % (int(entry) + 1) + data[at + 10:])
write_pdf("tree-page-stream.pdf", {**two, 2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   3: stream(two[3][3:-3], b"")})
EOF

title "1 and 10: a form whose field tree loops, to PNG and TXT (values of form fields included)"
start=$(date +%s.%N)
drop PNG form-loop.pdf
drop TXT form-loop.pdf
printf 'seconds for both: %.1f\n' "$(echo "$(date +%s.%N) - $start" | bc)"
echo "the field's blue box at its centre: $(vips getpoint form-loop.png 625 354)"
echo "TXT: $(tail -c +4 form-loop.txt | tr -d '\r' | tr '\n' '|')"

title "3: characters past U+FFFF to TXT"
drop TXT math.pdf
echo "TXT: $(tail -c +4 math.txt | tr -d '\r')   pdftotext: $(pdftotext -enc UTF-8 math.pdf - | head -n 1)"

title "4 and 10: Compress of a trailer without /Size, and of a PDF behind a mail header"
for f in no-size prefixed; do
  drop --section tools Compress "$f.pdf"
  echo "qpdf --check: $(qpdf --check "$f compressed.pdf" 2>&1 | tail -n 1); pages: $(qpdf --show-npages "$f compressed.pdf")"
done

title "Page trees (a loop, a node twice, 1,025 levels, a top that is the page, a misplaced page object, a page as a stream) on every road"
echo '{}' > all-pages.json
for f in tree-loop tree-twice tree-deep tree-own-page tree-misplaced tree-page-stream; do
  echo "-- $f.pdf (pdftoppm pages: $(pdftoppm -r 10 -png "$f.pdf" "ppm-$f" 2>/dev/null; ls ppm-"$f"* 2>/dev/null | wc -l))"
  drop PNG "$f.pdf"
  drop TXT "$f.pdf"
  drop --section tools Compress "$f.pdf"
  drop --section tools --params all-pages.json Pages "$f.pdf"
  echo "info pages: $("$convert" --query info "$f.pdf" 2>/dev/null | python3 -c 'import json, sys; d = json.load(sys.stdin); print(len(d["answer"]["pages"]) if d["ok"] else d["message"])')"
  echo "TXT: $(tail -c +4 "$f.txt" 2>/dev/null | tr -d '\r' | tr -s '\n' '|')   Pages: $(pdftotext "$f pages.pdf" - 2>/dev/null | tr -s '\n\f' '|')"
done

# --- pictures ---------------------------------------------------------------------------------
vips black b.v 64 48 --bands 3
vips linear b.v red.v '1 1 1' '65535 0 0'
vips black z.v 64 48
vips linear z.v a.v 1 19661
vips bandjoin 'red.v a.v' j.v
vips cast j.v u.v ushort
vips copy u.v w.v --interpretation rgb16
vips pngsave w.v glass16.png --profile /usr/share/color/icc/ghostscript/a98.icc

title "2: a 16-bit picture, 30 % opaque, with a colour profile"
for t in WEBP AVIF JPG; do drop "$t" glass16.png; done
echo "WEBP $(vips getpoint glass16.webp 0 0)  AVIF $(vips getpoint glass16.avif 0 0)  JPG (over white) $(vips getpoint glass16.jpg 0 0)"

vips gaussnoise n.v 400 300
vips cast n.v c.v uchar
vips bandjoin 'c.v c.v c.v' p.v
vips pngsave p.v whole.png
python3 - <<'EOF'
b = bytearray(open("whole.png", "rb").read())
for i in range(len(b) * 9 // 10, len(b) * 9 // 10 + 8):
    b[i] ^= 0xFF
open("broken.png", "wb").write(b)
EOF
title "6: a PNG whose data stream is damaged near its end, 20 drops to JPG"
for i in $(seq 1 20); do drop JPG broken.png | python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["ok"], d["message"])'; rm -f broken.jpg; done | sort | uniq -c
drop JPG broken.png

title "9: a BMP of each header variant to PNG (pixel 0,0: red, half transparent where it has alpha)"
python3 "$here/../tests/image/special_inputs/make_bmps.py" bmps
for f in bmps/*.bmp; do
  printf '%-28s ' "$(basename "$f")"
  drop PNG "$f" | python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["ok"], d["message"], end=" ")'
  [[ -f "${f%.bmp}.png" ]] && echo "| $(vips getpoint "${f%.bmp}.png" 0 0)" || echo
done

vips black b.v 16 8 --bands 3
vips linear b.v c.v '1 1 1' '200 60 40' --uchar
vips jpegsave c.v grey-profile.jpg --profile /usr/share/color/icc/ghostscript/sgray.icc
vips jpegsave c.v link-profile.jpg --profile /usr/share/color/icc/ghostscript/a98.icc
python3 - <<'EOF'
b = bytearray(open("link-profile.jpg", "rb").read())
at = b.index(b"ICC_PROFILE") + 14 + 12
b[at:at + 4] = b"link"  # the profile's class damaged: a device link
open("link-profile.jpg", "wb").write(b)
EOF
title "10: JPEGs with a colour profile vips cannot use, and one of another colour space, to PNG"
for f in link-profile grey-profile; do
  drop PNG "$f.jpg"
  echo "pixel: $(vips getpoint "$f.png" 3 3) (the photo is 200 60 40)"
done

vips colourspace c.v q.v labq
vips tiffsave q.v lab8.tif
title "10: an 8-bit CIELAB TIFF to HEIC and PDF"
drop HEIC lab8.tif
drop PDF lab8.tif
echo "HEIC pixel: $(vips getpoint lab8.heic 3 3 2>/dev/null)"
echo
echo "files in $work"
