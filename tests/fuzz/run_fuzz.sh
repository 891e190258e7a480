#!/usr/bin/env bash
# Runs one fuzz target from seeds made by real tools:
#   run_fuzz.sh TARGET RUNS KIND   (KIND: one of the cases below)
# It replays the seeds (and the lasting corpus of `make fuzz`, when there is one), then tries RUNS
# fresh inputs. With QUORLA_FUZZ_SECONDS set it runs that long instead, for as many inputs as fit,
# and keeps what it finds in the lasting corpus (QUORLA_FUZZ_CORPUS, a folder per target).
# A crash leaves its input beside the target as crash-<hash> and fails the run.
set -euo pipefail
target=$1 runs=$2 kind=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"

# Seeds: a small photo with a profile, EXIF (orientation, make) and XMP, in the forms each reader takes.
case $kind in
  heif|photo|jpeg|zip|deflate|pptx|xml|rtf|icc|exif|tiff|picture|http|pdf|pdfpieces)
    vips xyz "$work/xyz.v" 24 16 >/dev/null
    vips extract_band "$work/xyz.v" "$work/x.v" 0 >/dev/null
    vips bandjoin_const "$work/x.v" "$work/rgb.v" '40 200' >/dev/null
    vips cast "$work/rgb.v" "$work/rgb8.v" uchar >/dev/null
    vips icc_transform "$work/rgb8.v" "$work/photo.jpg" p3 --input-profile srgb >/dev/null
    exiftool -q -overwrite_original -Orientation#=6 -XMP-tiff:Orientation#=6 -Make=Acme -GPSLatitude=10 \
      -InteropIndex=R98 -ThumbnailImage'<='"$work/photo.jpg" "$work/photo.jpg" >/dev/null 2>&1 || true
    ;;
esac
case $kind in
  heif)
    heif-enc -q 30 "$work/photo.jpg" -o "$work/corpus/enc.heic" >/dev/null
    vips heifsave "$work/photo.jpg" "$work/corpus/vips.avif" --compression av1 >/dev/null
    ;;
  photo)
    cp "$work/photo.jpg" "$work/corpus/photo.jpg"
    vips pngsave "$work/photo.jpg" "$work/corpus/photo.png" >/dev/null
    exiftool -q -overwrite_original -Comment=hi -XMP-dc:Title=T -Orientation#=3 "$work/corpus/photo.png" >/dev/null 2>&1 || true
    vips webpsave "$work/photo.jpg" "$work/corpus/photo.webp" >/dev/null
    exiftool -q -overwrite_original -XMP-dc:Title=T "$work/corpus/photo.webp" >/dev/null 2>&1 || true
    ;;
  jpeg)
    cp "$work/photo.jpg" "$work/corpus/photo.jpg"
    vips jpegsave "$work/rgb8.v" "$work/corpus/plain.jpg" --interlace >/dev/null
    ;;
  archive)
    printf 'hello' > "$work/a.txt"
    (cd "$work" && zip -q corpus/a.zip a.txt && 7zz a -bd -tzip -mm=BZip2 corpus/b.zip a.txt >/dev/null &&
      tar --format=gnu -czf corpus/c.tar.gz a.txt && tar cf corpus/d.tar a.txt && gzip -c a.txt > corpus/e.gz)
    # Sparse files in every form GNU tar writes (a map long enough for extension blocks), a zip
    # behind a stub, a folder marked only by its attribute.
    (cd "$work" && truncate -s 200K s && for at in 10 60 120 190; do printf data | dd of=s bs=1K seek=$at conv=notrunc 2>/dev/null; done &&
      tar --sparse --format=gnu -cf corpus/s-gnu.tar s && head -c 8192 corpus/s-gnu.tar > corpus/s-cut.tar &&
      for v in 0.0 0.1 1.0; do tar --sparse --format=pax --sparse-version=$v -cf corpus/s-$v.tar s; done &&
      { printf 'MZ stub'; cat corpus/a.zip; } > corpus/sfx.zip)
    /usr/bin/python3 -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    d = zipfile.ZipInfo("def"); d.external_attr = 0x10; z.writestr(d, ""); z.writestr("def/foo", "x")' "$work/corpus/dosdir.zip"
    here=$(cd "$(dirname "$0")" && pwd)
    printf '{"format":5,"out":"%s","entries":[{"name":"d","folder":true},{"name":"d/a","data":"x","mtime":5}]}' \
      "$work/corpus/f.rar" > "$work/r5.json"
    printf '{"format":4,"out":"%s","entries":[{"name":"a","data":"y"}]}' "$work/corpus/g.rar" > "$work/r4.json"
    /usr/bin/python3 "$here/../data/make_rar.py" "$work/r5.json" >/dev/null
    /usr/bin/python3 "$here/../data/make_rar.py" "$work/r4.json" >/dev/null
    ;;
  table)
    # Every workbook format the tests make, packages re-stored without compression, for the table
    # road that tries each format on the bytes.
    here=$(cd "$(dirname "$0")" && pwd)
    /usr/bin/python3 "$here/../data/make_workbooks.py" "$work/books" >/dev/null
    for f in "$work"/books/*.xls; do cp "$f" "$work/corpus/"; done
    for f in "$work"/books/*.xlsx "$work"/books/*.ods "$work"/books/*.xlsb; do
      /usr/bin/python3 -c 'import sys, zipfile
src = zipfile.ZipFile(sys.argv[1])
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_STORED) as out:
    for i in src.infolist(): out.writestr(i.filename, src.read(i))' "$f" "$work/corpus/$(basename "$f")"
    done
    ;;
  xlsx|ods|xls|xlsb)
    # Workbooks made by openpyxl, xlwt, odfpy and the test-only xlsb writer, packages re-stored
    # without compression so that mutations reach the XML and records.
    here=$(cd "$(dirname "$0")" && pwd)
    /usr/bin/python3 "$here/../data/make_workbooks.py" "$work/books" >/dev/null
    for f in "$work"/books/*."$kind"; do
      if [ "$kind" = xls ]; then
        cp "$f" "$work/corpus/"
        # The same workbook as Excel 5.0/95 writes it (BIFF7, 8-bit texts in a code page).
        HOME="$work" ssconvert --export-type=Gnumeric_Excel:excel_biff7 "$f" "$work/corpus/95-$(basename "$f")" \
          >/dev/null 2>&1 || true
        continue
      fi
      /usr/bin/python3 -c 'import sys, zipfile
src = zipfile.ZipFile(sys.argv[1])
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_STORED) as out:
    for i in src.infolist(): out.writestr(i.filename, src.read(i))' "$f" "$work/corpus/$(basename "$f")"
    done
    ;;
  encryption)
    # Encryption headers of every kind, for the default password and another, as the tests make them.
    here=$(cd "$(dirname "$0")" && pwd)
    /usr/bin/python3 "$here/../formats/make_encrypted.py" headers "$work/corpus" >/dev/null
    ;;
  text)
    printf '1\r\n00:00:01,000 --> 00:00:02,500\r\n{\\an8}<i>Tom &amp; Jerry</i>\r\n\r\n' > "$work/corpus/a.srt"
    printf 'WEBVTT\n\nNOTE x\n\n00:01.000 --> 00:02.000 line:0\n<c.x>caf\xe9</c>\n' > "$work/corpus/b.vtt"
    printf 'sep=;\na;"b ""q"" ;x";1,5\r\n2024-02-29 09:05:07.5;TRUE;09:05:07\n' > "$work/corpus/c.csv"
    printf '\xff\xfea\x00,\x00\x00\xd8' > "$work/corpus/d.txt"
    ;;
  zip|deflate)
    head -c 20000 /dev/urandom | base64 > "$work/text.txt"
    cat "$work/text.txt" "$work/text.txt" > "$work/twice.txt"
    (cd "$work" && 7zz a -bd -tzip -mm=Deflate64 corpus/d64.zip twice.txt photo.jpg >/dev/null)
    (cd "$work" && 7zz a -bd -tzip -mm=Deflate corpus/deflate.zip twice.txt >/dev/null)
    (cd "$work" && zip -q -0 corpus/stored.zip text.txt)
    if [ "$kind" = deflate ]; then
      # The raw streams inside those archives: the data after the one local header.
      for z in d64 deflate; do
        /usr/bin/python3 -c 'import sys, zipfile
z = zipfile.ZipFile(sys.argv[1]); i = z.infolist()[0]
data = open(sys.argv[1], "rb").read(); h = i.header_offset
n = int.from_bytes(data[h + 26:h + 28], "little") + int.from_bytes(data[h + 28:h + 30], "little")
open(sys.argv[2], "wb").write(data[h + 30 + n:h + 30 + n + i.compress_size])' "$work/corpus/$z.zip" "$work/corpus/$z.raw"
        rm "$work/corpus/$z.zip"
      done
      rm "$work/corpus/stored.zip"
    fi
    ;;
  geometry)
    # Shape boxes with custom paths (guides, every command, arcs) and presets with adjust values.
    printf '\x10\x27\x88\x13<a:custGeom><a:avLst><a:gd name="adj" fmla="val 25000"/></a:avLst><a:gdLst><a:gd name="g" fmla="*/ w adj 100000"/><a:gd name="a" fmla="at2 w h"/></a:gdLst><a:rect l="g" t="t" r="r" b="b"/><a:pathLst><a:path w="100" h="100"><a:moveTo><a:pt x="0" y="0"/></a:moveTo><a:lnTo><a:pt x="g" y="hc"/></a:lnTo><a:arcTo wR="50" hR="20" stAng="0" swAng="a"/><a:quadBezTo><a:pt x="1" y="2"/><a:pt x="3" y="4"/></a:quadBezTo><a:cubicBezTo><a:pt x="1" y="2"/><a:pt x="3" y="4"/><a:pt x="5" y="6"/></a:cubicBezTo><a:close/></a:path></a:pathLst></a:custGeom>' \
      > "$work/corpus/custom.xml"
    printf '\x10\x27\x88\x13<a:prstGeom prst="wedgeRoundRectCallout"><a:avLst><a:gd name="adj1" fmla="val -20833"/><a:gd name="adj2" fmla="val 62500"/><a:gd name="adj3" fmla="val 16667"/></a:avLst></a:prstGeom>' \
      > "$work/corpus/preset.xml"
    ;;
  slide-svg)
    # Slides as our writer draws them: definitions, groups that move, clip and fade a picture, text.
    head='<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="720" height="405" viewBox="0 0 720 405">'
    printf '%s<defs><clipPath id="c1"><rect width="40" height="40"/></clipPath></defs><rect width="720" height="405" fill="#fff"/><g transform="translate(10 20) rotate(30 5 5)"><g clip-path="url(#c1)" opacity="0.5"><image x="0" y="0" width="90" height="60" preserveAspectRatio="none" xlink:href="S"/></g></g><text x="4" y="9">a &amp; b</text><g><image x="1.5" y="2" width="9" height="9" preserveAspectRatio="none" xlink:href="SS"/></g></svg>' "$head" \
      > "$work/corpus/slide.svg"
    printf '%s<defs/><g opacity="0.5"><rect width="9" height="9"/><image width="9" height="9" preserveAspectRatio="none" xlink:href="S"/></g></svg>' "$head" \
      > "$work/corpus/whole.svg"
    ;;
  chart)
    # A value and a format code, then a numeric cache with its count, format and points.
    /usr/bin/python3 - "$work/corpus" <<'PY'
import struct, sys
for i, (value, code) in enumerate([(1234.5, b"#,##0.00"), (45306.0, b"[$-409]d-mmm-yy;@"), (0.25, b'0.0% "x"')]):
    cache = (b'<c:numRef><c:numCache><c:formatCode>0.0</c:formatCode><c:ptCount val="3"/>'
             b'<c:pt idx="0"><c:v>3</c:v></c:pt><c:pt idx="2"><c:v>87.5</c:v></c:pt></c:numCache></c:numRef>'
             b'<c:scaling><c:min val="0"/></c:scaling><c:majorUnit val="20"/>')
    open(f"{sys.argv[1]}/chart{i}", "wb").write(struct.pack("<dH", value, len(code)) + code + cache)
PY
    ;;
  metafile)
    # An EMF and a WMF of the records the player draws: shapes, paths, pens, brushes, text, a bitmap.
    /usr/bin/python3 - "$work/corpus" <<'PY'
import struct, sys
def emf(t, body=b""): return struct.pack("<II", t, 8 + len(body)) + body
dib = struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 24, 0, 16, 0, 0, 0, 0) + bytes([0, 0, 255] * 2 + [0, 0] + [255, 0, 0] * 2 + [0, 0])
header = struct.pack("<II4i4iIIIIHHIIIiiii", 1, 108, 0, 0, 99, 49, 0, 0, 2646, 1323, 0x464D4520, 0x10000, 0, 0, 0, 0, 0, 0, 0,
                     1000, 500, 250, 125)
header += bytes(108 - len(header))
records = [emf(39, struct.pack("<III", 1, 0, 0x0000FF)), emf(37, struct.pack("<I", 1)),
           emf(38, struct.pack("<IIiiI", 2, 0x101, 2, 0, 0xFF0000)), emf(37, struct.pack("<I", 2)),
           emf(43, struct.pack("<4i", 1, 1, 40, 20)), emf(44, struct.pack("<6i", 5, 5, 60, 30, 8, 8)),
           emf(42, struct.pack("<4i", 10, 10, 30, 40)), emf(59), emf(27, struct.pack("<ii", 10, 10)),
           emf(54, struct.pack("<ii", 20, 10)), emf(61), emf(63, bytes(16)),
           emf(91, struct.pack("<4iII2I", 0, 0, 0, 0, 2, 6, 3, 3) + struct.pack("<12h", 0, 0, 5, 0, 5, 5, 9, 9, 12, 9, 12, 12)),
           emf(36, struct.pack("<6fI", 1, 0, 0, 1, 5, 5, 2)),
           emf(84, struct.pack("<4iIffiiII", 0, 0, 0, 0, 1, 1, 1, 5, 30, 2, 60) + bytes(8) + "Ok".encode("utf-16-le")),
           emf(81, struct.pack("<4iiiiiiiIIIIIIii", 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 80, 40, 120, 16, 0, 0xCC0020, 20, 20) + dib),
           emf(14, bytes(12))]
open(f"{sys.argv[1]}/drawing.emf", "wb").write(header + b"".join(records))
def wmf(f, *params, extra=b""):
    body = struct.pack(f"<{len(params)}h", *params) + extra
    if len(body) % 2: body += b"\0"
    return struct.pack("<IH", 3 + len(body) // 2, f) + body
wmf_records = [wmf(0x020B, 0, 0), wmf(0x020C, -100, 200), wmf(0x02FA, 0, 2, 0, 0xFF, 0), wmf(0x012D, 0),
               wmf(0x02FC, 0, 0x7F00, 0), wmf(0x012D, 1), wmf(0x0324, 3, 0, 0, 50, 0, 50, 50),
               wmf(0x02FB, -12, 0, 0, 0, 700, 0, 0, 0, 0, extra=b"Arial\0"), wmf(0x012D, 2),
               wmf(0x0521, 2, 0x6B4F, 20, 10), wmf(0x0B41, 0x20, 0xCC, 2, 2, 0, 0, 30, 30, 60, 60, extra=dib), wmf(0)]
open(f"{sys.argv[1]}/drawing.wmf", "wb").write(struct.pack("<HHHIHIH", 1, 9, 0x300, 0, 0, 0, 0) + b"".join(wmf_records))
PY
    ;;
  pptx)
    # A small package: content types, relationships at three levels (one in UTF-16), parts stored
    # and deflated, a picture.
    /usr/bin/python3 - "$work/corpus/deck.pptx" "$work/photo.jpg" <<'PY'
import sys, zipfile
rel = '<Relationship Id="{}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/{}" Target="{}"{}/>'
def rels(*items):
    return ('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            + "".join(rel.format(*i) for i in items) + "</Relationships>")
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<Types xmlns="x"><Default Extension="xml" ContentType="application/xml"/></Types>')
    z.writestr("_rels/.rels", rels(("rId1", "officeDocument", "ppt/presentation.xml", "")))
    z.writestr("ppt/presentation.xml", '<p:presentation xmlns:p="p" xmlns:r="r"><p:sldIdLst><p:sldId id="256" r:id="rId2"/></p:sldIdLst><p:sldSz cx="9144000" cy="6858000"/></p:presentation>')
    z.writestr("ppt/_rels/presentation.xml.rels", rels(("rId2", "slide", "slides/slide1.xml", ""), ("rId3", "theme", "/ppt/theme/theme1.xml", "")).encode("utf-16"))
    z.writestr(zipfile.ZipInfo("ppt/slides/slide1.xml"), '<p:sld xmlns:p="p"><p:cSld><p:spTree/></p:cSld></p:sld>')
    z.writestr("ppt/slides/_rels/slide1.xml.rels", rels(("rId1", "image", "../media/a.jpg", ""), ("rId2", "hyperlink", "http://x", ' TargetMode="External"')))
    z.write(sys.argv[2], "ppt/media/a.jpg")
PY
      ;;
  xml)
    printf '%s' '<?xml version="1.0"?><!DOCTYPE x [<!ENTITY e "v">]><w:document xmlns:w="u"><w:body><w:p><w:r w:val="a&amp;b"><w:t xml:space="preserve"> x &#65;&nbsp;</w:t></w:r></w:p><![CDATA[c]]><!-- c --></w:body></w:document>' > "$work/corpus/doc.xml"
    printf '%s' '<Relationships><Relationship Id="rId1" Target="media/a%20b.png" TargetMode="External"/></Relationships>' > "$work/corpus/rels.xml"
    printf '<svg width="10mm" height="5" viewBox="0 0 7 8">\n' > "$work/corpus/a.svg"
    vips copy "$work/rgb8.v" "$work/corpus/a.png" >/dev/null
    printf 'caf\xe9 &eacute; &#150;' > "$work/corpus/latin.txt"
    ;;
  docx)
    # Main document parts (the target wraps them in a package) and one whole package.
    printf '%s' '<w:document xmlns:w="w" xmlns:r="r"><w:body><w:p><w:pPr><w:pStyle w:val="H"/></w:pPr><w:r><w:t>Title</w:t></w:r></w:p><w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr><w:hyperlink r:id="rL"><w:r><w:t>item</w:t></w:r></w:hyperlink><w:r><w:footnoteReference w:id="1"/></w:r></w:p><w:tbl><w:tblPr><w:tblLook w:val="04A0"/></w:tblPr><w:tr><w:trPr><w:tblHeader/></w:trPr><w:tc><w:tcPr><w:gridSpan w:val="2"/><w:vMerge/></w:tcPr><w:p><w:r><w:fldChar w:fldCharType="begin"/><w:instrText>HYPERLINK "https://x.example/"</w:instrText><w:fldChar w:fldCharType="separate"/><w:t>f</w:t><w:fldChar w:fldCharType="end"/><w:sym w:char="F0FC"/><w:br w:type="page"/><w:drawing><wp:extent cx="12700"/><a:blip r:embed="rI"/><w:txbxContent><w:p><w:r><w:t>box</w:t></w:r></w:p></w:txbxContent></w:drawing></w:r></w:p></w:tc></w:tr></w:tbl><w:p><w:pPr><w:pStyle w:val="C"/></w:pPr><w:r><w:t>code</w:t></w:r></w:p></w:body></w:document>' > "$work/corpus/document.xml"
    printf '%s' '<Relationships><Relationship Id="r" Type="x/officeDocument" Target="word/document.xml"/></Relationships>' > "$work/rels.xml"
    /usr/bin/python3 -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.write(sys.argv[2], "_rels/.rels")
    z.write(sys.argv[3], "word/document.xml")' "$work/corpus/whole.docx" "$work/rels.xml" "$work/corpus/document.xml"
    ;;
  markup)
    printf '%s' '<html><head><meta charset="windows-1251"><title>T &amp; x</title><script>a</b></script></head><body><p>p<b>b</b><a href="https://e.example/">l</a><ol start="3"><li>a<li value="9"><p>b</p><p>c</p></ol><table><thead><tr><th>h<td>d</table><pre>x</pre><img src="data:image/png;base64,iVBORw0KGgo=" alt="a" width="20px"><svg><image href="x.png"/></svg><blockquote>q</blockquote></body></html>' > "$work/corpus/page.html"
    printf -- '---
title: "T"
---
# H

text x^2^ H~2~O ~~s~~ [l](https://e.example/) ![i](a.png) ![d](data:image/png;base64,iVBORw0KGgo=)[^n]

- [ ] t
  1. n

| a | b |
|---|---|
| 1 | 2 |

> [!NOTE]
> > deep

```
code
```

<div><b>html</b></div>

[^n]: note
' > "$work/corpus/notes.md"
    ;;
  epub)
    # A package document and a chapter (the target wraps each in a book) and one whole book.
    printf '%s' '<package><metadata><dc:title> T </dc:title></metadata><manifest><item id="c" href="text/c.xhtml" media-type="application/xhtml+xml"/><item id="p" href="p.svg" media-type="image/svg+xml"/></manifest><spine><itemref idref="p"/><itemref idref="c"/><itemref/></spine></package>' > "$work/corpus/content.opf"
    printf '%s' '<html><body><h1>H</h1><p>x<img src="../images/a%20b.png" alt="a"/></p><ol><li>i</li></ol></body></html>' > "$work/corpus/c.xhtml"
    printf '%s' '<container><rootfiles><rootfile full-path="OEBPS/content.opf"/></rootfiles></container>' > "$work/container.xml"
    /usr/bin/python3 -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.write(sys.argv[2], "META-INF/container.xml")
    z.write(sys.argv[3], "OEBPS/content.opf")
    z.write(sys.argv[4], "OEBPS/text/c.xhtml")' "$work/corpus/whole.epub" "$work/container.xml" "$work/corpus/content.opf" "$work/corpus/c.xhtml"
    ;;
  rtf)
    # A hand-written file touching every destination, and one LibreOffice writes from a small page.
    vips pngsave "$work/rgb8.v" "$work/seed.png" >/dev/null
    png=$(od -An -v -tx1 "$work/seed.png" | tr -d ' \n')
    printf '%s' '{\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\fcharset0 Arial;}{\f1\fcharset2 Symbol;}{\f2\fcharset204{\*\panose 0}Times;}{\f3 Courier New;}}{\stylesheet{\s1 heading 1;}{\s2 Title;}{\*\cs3 x;}}{\info{\title t}}\pard\s2 T\par\pard\s1\outlinelevel0 caf\'"'"'e9\~\u8220\'"'"'93\uc0\u55357\u56832 {\f1\'"'"'b7a}{\f2\'"'"'c0}{\f3 code}\par{\listtext 1.\tab}\ls1\ilvl1 item\par\pard\intbl a\cell b\nestcell c\nestrow\cell\row\pard{\field{\*\fldinst HYPERLINK "https://x.org"}{\fldrslt link}}{\footnote note\par two}\bin3 {}}\page{\*\shppict{\pict\pngblip\picwgoal1440\picscalex50{\*\blipuid 00}'"$png"'}}{\nonshppict{\pict\wmetafile8 00}}}' > "$work/corpus/hand.rtf"
    printf '<h1>H</h1><p>caf&eacute; <a href="https://x.org">l</a><img src="a.png"></p><ol><li>a</li></ol><table><tr><td>1</td><td>2</td></tr></table>' > "$work/page.html"
    vips pngsave "$work/rgb8.v" "$work/a.png" >/dev/null
    (cd "$work" && timeout 120 soffice --headless -env:UserInstallation=file://"$work/profile" \
      --infilter='HTML (StarWriter)' --convert-to rtf --outdir corpus page.html >/dev/null 2>&1) || true
    ;;
  icc)
    # The photo's display-P3 profile (a version 4 profile: its name is an "mluc" record), and sRGB.
    exiftool -b -ICC_Profile "$work/photo.jpg" > "$work/corpus/p3.icc"
    vips icc_transform "$work/rgb8.v" "$work/srgb.jpg" srgb --input-profile srgb >/dev/null 2>&1 &&
      exiftool -b -ICC_Profile "$work/srgb.jpg" > "$work/corpus/srgb.icc" || true
    ;;
  elf)
    # Eight bytes of file size, then the start of a real library: whole, and claiming to be cut short.
    lib=$(ls /usr/lib/x86_64-linux-gnu/libz.so.1* | head -1)
    size=$(stat -c %s "$lib")
    { printf '%016x' "$size" | xxd -r -p; head -c 4096 "$lib"; } > "$work/corpus/whole.bin"
    { printf '%016x' 2048 | xxd -r -p; head -c 4096 "$lib"; } > "$work/corpus/short.bin"
    ;;
  erase)
    # The picture size (4 x 3, then 4 spare bytes), then a step file with one 2 x 1 RGB patch.
    printf '\004\000\003\000\000\000\000\000QUERASE20123456789abcdef\000\004\000\000\000\003\000\000\000\001\000\000\000\001\000\000\000\002\000\000\000\002\000\000\000\001\000\000\000\003abcdef' \
      > "$work/corpus/step.bin"
    ;;
  exif|tiff)
    exiftool -b -Exif "$work/photo.jpg" > "$work/corpus/exif.bin"
    vips tiffsave "$work/rgb8.v" "$work/corpus/be.tif" >/dev/null
    ;;
  picture)
    cp "$work/photo.jpg" "$work/corpus/photo.jpg"
    vips pngsave "$work/rgb8.v" "$work/corpus/a.png" >/dev/null
    vips webpsave "$work/rgb8.v" "$work/corpus/a.webp" >/dev/null
    vips webpsave "$work/rgb8.v" "$work/corpus/l.webp" --lossless >/dev/null
    vips tiffsave "$work/rgb8.v" "$work/corpus/b.tif" --bigtiff >/dev/null
    vips tiffsave "$work/rgb8.v" "$work/corpus/a.tif" >/dev/null
    ffmpeg -v error -i "$work/corpus/a.png" -y "$work/corpus/a.bmp"
    ffmpeg -v error -i "$work/corpus/a.png" -y "$work/corpus/a.gif"
    heif-enc -q 30 "$work/photo.jpg" -o "$work/corpus/a.heic" >/dev/null
    ;;
  http)
    printf 'GET /0123456789abcdef0123456789abcdef/in/0 HTTP/1.1\r\nHost: 127.0.0.1:5\r\nRange: bytes=0-\r\nOrigin: quorla-app://localhost\r\n\r\n' > "$work/corpus/get.txt"
    printf 'HEAD /t/cache/a%%20b.png HTTP/1.0\nRange: bytes= -5\n\n' > "$work/corpus/head.txt"
    base64 -w 76 "$work/photo.jpg" > "$work/corpus/photo.b64"
    ;;
  pdf)
    # A picture page made by tiff2pdf, the same unpacked, and a page drawing a form, a tiling pattern
    # and an annotation appearance (written here, its cross-reference table made by qpdf).
    vips tiffsave "$work/rgb8.v" "$work/rgb.tif" --compression deflate >/dev/null
    tiff2pdf -z -o "$work/corpus/picture.pdf" "$work/rgb.tif"
    qpdf --qdf --object-streams=disable "$work/corpus/picture.pdf" "$work/corpus/picture-qdf.pdf"
    printf '%s\n' '%PDF-1.7' '1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj' \
      '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj' \
      '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Annots [7 0 R]' \
      '  /Resources << /XObject << /Fm 5 0 R >> /Pattern << /P 6 0 R >> >> >> endobj' \
      '4 0 obj << /Length 38 >> stream' '/Pattern cs /P scn 0 0 50 50 re f /Fm Do' 'endstream endobj' \
      '5 0 obj << /Type /XObject /Subtype /Form /BBox [0 0 9 9] /Resources << /XObject << /Fm 5 0 R >> >> /Length 6 >> stream' \
      '/Fm Do' 'endstream endobj' \
      '6 0 obj << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4 /Length 14 >> stream' \
      '0 0 2 2 re f' 'endstream endobj' \
      '7 0 obj << /Type /Annot /Subtype /Square /Rect [0 0 9 9] /AP << /N << /On 5 0 R >> >> >> endobj' \
      'trailer << /Size 8 /Root 1 0 R >>' > "$work/drawn.pdf"
    qpdf "$work/drawn.pdf" "$work/corpus/drawn.pdf" 2>/dev/null || [ -s "$work/corpus/drawn.pdf" ]
    # A page tree that lists a node twice and loops back to its root.
    printf '%s\n' '%PDF-1.7' '1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj' \
      '2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R 4 0 R] /Count 3 >> endobj' \
      '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >> endobj' \
      '4 0 obj << /Type /Pages /Parent 2 0 R /Kids [5 0 R 2 0 R] /Count 1 >> endobj' \
      '5 0 obj << /Type /Page /Parent 4 0 R /MediaBox [0 0 200 200] >> endobj' \
      'trailer << /Size 6 /Root 1 0 R >>' > "$work/tree.pdf"
    qpdf "$work/tree.pdf" "$work/corpus/tree.pdf" 2>/dev/null || [ -s "$work/corpus/tree.pdf" ]
    # A top of the tree that is itself the page, and a chain of nodes whose top counts two pages.
    printf '%s\n' '%PDF-1.7' '1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj' \
      '2 0 obj << /Type /Page /MediaBox [0 0 200 200] >> endobj' \
      'trailer << /Size 3 /Root 1 0 R >>' > "$work/top.pdf"
    qpdf "$work/top.pdf" "$work/corpus/top.pdf" 2>/dev/null || [ -s "$work/corpus/top.pdf" ]
    printf '%s\n' '%PDF-1.7' '1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj' \
      '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 2 >> endobj' \
      '3 0 obj << /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1 >> endobj' \
      '4 0 obj << /Type /Page /Parent 3 0 R /MediaBox [0 0 200 200] >> endobj' \
      'trailer << /Size 5 /Root 1 0 R >>' > "$work/chain.pdf"
    qpdf "$work/chain.pdf" "$work/corpus/chain.pdf" 2>/dev/null || [ -s "$work/corpus/chain.pdf" ]
    ;;
  pdfpieces)
    # Picture heads (a JPEG 2000 codestream and JP2 file, a baseline and a progressive JPEG) after
    # the byte that picks the reader, and one Coons patch (type 6, 8-bit coordinates, RGB corners).
    vips jp2ksave "$work/rgb8.v" "$work/a.j2k" >/dev/null
    vips jp2ksave "$work/rgb8.v" "$work/a.jp2" >/dev/null
    vips jpegsave "$work/rgb8.v" "$work/p.jpg" --interlace >/dev/null
    { printf '\204\030\020\003'; cat "$work/a.j2k"; } > "$work/corpus/codestream.bin"
    { printf '\204\030\020\003'; cat "$work/a.jp2"; } > "$work/corpus/jp2.bin"
    { printf '\205\030\020\003'; cat "$work/photo.jpg"; } > "$work/corpus/baseline.bin"
    { printf '\205\030\020\003'; cat "$work/p.jpg"; } > "$work/corpus/progressive.bin"
    printf '\002\033\010\000\000\000\000\000\100\000\200\000\377\100\377\200\377\377\377\377\200\377\100\377\000\377\000\200\000\100\000\000\000\000\000\377\377\377\000\000\000\377\377\377' \
      > "$work/corpus/coons.bin"
    ;;
  officecheck)
    # Our reading of a sheet (texts, numbers, dates, times) and LibreOffice's pages of it.
    printf '=Sheet\nHarbour Road\nv1\n#1234.567\n#1.234568e11\n#2023-03-15 10:30\n#36:00\n00123\n\f1,234.57 1.23E+11 ### \n15-Mar-23 10:30 AM\fPage 2 36:00:00 123' > "$work/corpus/sheet.txt"
    printf 'A B C D E F G H\fA E' > "$work/corpus/table.txt"
    ;;
  pdftext)
    printf '\376\377\000T\330\075\336\000' > "$work/corpus/utf16.bin"
    printf 'D:20240506070809+02'"'"'00'"'"'' > "$work/corpus/date.txt"
    printf '<rdf:Description pdfaid:part="2" pdfaid:conformance='"'"'B'"'"'/>' > "$work/corpus/pdfa.xml"
    printf '\357\273\277Trip \303\251 \200\240' > "$work/corpus/mixed.bin"
    ;;
  ffprobe)
    ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=s=32x24:d=0.2 -f lavfi -i sine=d=0.2 -metadata title=T \
      -shortest "$work/clip.mkv"
    ffprobe -v error -of json -show_format -show_streams -show_chapters "$work/clip.mkv" > "$work/corpus/clip.json"
    printf '{"chapters":[{"start_time":"1.5","end_time":"2","tags":{"title":"x"}}],"streams":[{"index":"3"}]}' \
      > "$work/corpus/chapters.json"
    ffprobe -v error -select_streams 0 -show_entries packet=pts_time,dts_time,flags -of csv=p=0 "$work/clip.mkv" \
      > "$work/corpus/packets.csv"
    ffmpeg -nostdin -hide_banner -i "$work/clip.mkv" -map 0:a -af \
      'asetnsamples=n=2000,astats=metadata=1:reset=1:measure_perchannel=Peak_level:measure_overall=none,ametadata=mode=print,ebur128=peak=true' \
      -f null - 2> "$work/corpus/astats.log" || true
    printf '1\r\n00:00:01,000 --> 00:00:02,500\r\nHello\r\nWorld\r\n\r\n2\n00:00:03,000 --> 00:00:04,000\nx\n' \
      > "$work/corpus/cues.srt"
    ;;
  manifest)
    # An update manifest and a minisign signature, joined the way the target splits its input.
    (cd "$work" && minisign -G -W -p k.pub -s k.sec >/dev/null && printf 'package' > p &&
      minisign -S -s k.sec -m p >/dev/null && minisign -S -l -s k.sec -m p -x p.legacy >/dev/null)
    for sig in p.minisig p.legacy; do
      { printf '{"version":"1.2.0-rc.1","notes":"N\u00e9w","platforms":{"linux-x86_64":{"url":"https://h/p","signature":"%s"}}}' \
          "$(base64 -w0 "$work/$sig")"; printf '\n---\n'; base64 -w0 "$work/$sig"; printf '\n---\n'; base64 -w0 "$work/k.pub"; } \
        > "$work/corpus/$sig.txt"
    done
    ;;
esac

# Leak reports from the libraries a target calls are judged as `make asan` judges them, by
# tests/sanitizers/lsan.supp. The metafile player resolves fonts through fontconfig, which is built
# without frame pointers: that file tells its losses from ours only by whole stacks.
sanitizers=$(cd "$(dirname "$0")/../sanitizers" && pwd)
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$sanitizers/lsan.supp"
if [ "$kind" = metafile ]; then
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"
fi

cd "$(dirname "$target")"
flags=(-max_len=65536 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1)
if [ -n "${QUORLA_FUZZ_SECONDS:-}" ]; then
  # A long run: new finds go into the lasting corpus (the first folder named).
  lasting=${QUORLA_FUZZ_CORPUS:?QUORLA_FUZZ_CORPUS names the lasting corpus}/$(basename "$target")
  mkdir -p "$lasting"
  "$target" -max_total_time="$QUORLA_FUZZ_SECONDS" "${flags[@]}" "$lasting" "$work/corpus"
  exit
fi
lasting=()
if [ -n "${QUORLA_FUZZ_CORPUS:-}" ] && [ -d "$QUORLA_FUZZ_CORPUS/$(basename "$target")" ]; then
  lasting=("$QUORLA_FUZZ_CORPUS/$(basename "$target")")
fi
# libFuzzer counts the replayed inputs among its runs.
known=$(find "$work/corpus" "${lasting[@]}" -type f | wc -l)
"$target" -runs=$((known + runs)) "${flags[@]}" "$work/corpus" "${lasting[@]}"
