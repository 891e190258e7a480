#!/usr/bin/env bash
# Runs one fuzz target for a bounded number of inputs, starting from seeds made by real tools:
#   run_fuzz.sh TARGET RUNS KIND   (KIND: one of the seed kinds of the case below)
# A crash leaves its input beside the target as crash-<hash> and fails the test.
set -euo pipefail
target=$1 runs=$2 kind=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"

# Seeds: a small photo with a profile, EXIF (orientation, make) and XMP, in the forms each reader takes.
vips xyz "$work/xyz.v" 24 16 >/dev/null
vips extract_band "$work/xyz.v" "$work/x.v" 0 >/dev/null
vips bandjoin_const "$work/x.v" "$work/rgb.v" '40 200' >/dev/null
vips cast "$work/rgb.v" "$work/rgb8.v" uchar >/dev/null
vips icc_transform "$work/rgb8.v" "$work/photo.jpg" p3 --input-profile srgb >/dev/null
exiftool -q -overwrite_original -Orientation#=6 -XMP-tiff:Orientation#=6 -Make=Acme -GPSLatitude=10 \
  -InteropIndex=R98 -ThumbnailImage'<='"$work/photo.jpg" "$work/photo.jpg" >/dev/null 2>&1 || true
case $kind in
  heif)
    heif-enc -q 30 "$work/photo.jpg" -o "$work/corpus/enc.heic" >/dev/null
    vips heifsave "$work/photo.jpg" "$work/corpus/vips.avif" --compression av1 >/dev/null
    ;;
  jpeg)
    cp "$work/photo.jpg" "$work/corpus/photo.jpg"
    vips jpegsave "$work/rgb8.v" "$work/corpus/plain.jpg" --interlace >/dev/null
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
    heif-enc -q 30 "$work/photo.jpg" -o "$work/corpus/a.heic" >/dev/null
    ;;
  pdftext)
    printf '\376\377\000T\330\075\336\000' > "$work/corpus/utf16.bin"
    printf 'D:20240506070809+02'"'"'00'"'"'' > "$work/corpus/date.txt"
    printf '<rdf:Description pdfaid:part="2" pdfaid:conformance='"'"'B'"'"'/>' > "$work/corpus/pdfa.xml"
    printf '\357\273\277Trip \303\251 \200\240' > "$work/corpus/mixed.bin"
    ;;
esac

cd "$(dirname "$target")"
exec "$target" -runs="$runs" -max_len=65536 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 "$work/corpus"
