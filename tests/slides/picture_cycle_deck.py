#!/usr/bin/python3
# Makes a 16:9 deck of N slides, each showing one picture over the whole slide, the pictures taken
# in turn from the list (slide i shows picture i mod K), each stored once in the package:
#   picture_cycle_deck.py OUT.pptx N [--frame SHARE] PICTURE|distinct:M:PICTURE|header:M:WxH ...
# Without pictures the slides are plain, a title and a line of text each: picture_cycle_deck.py OUT.pptx 5000.
# --frame SHARE shows each picture in a centred frame of that share of the slide's area (0.01: a tenth
# of each side). distinct:M:PICTURE stands for M distinct copies of a PNG, each with a first row of its
# own (the rest of its data shared, so that many large ones are quick to make), or of a JPEG, each with
# a comment of its own. header:M:WxH stands for M distinct PNGs of a few bytes whose header claims
# W x H pixels and that hold no picture: what reckons a run without decoding anything.
import struct
import sys
import zipfile
import zlib

args = sys.argv[1:]
share = 1.0
if "--frame" in args:
    at = args.index("--frame")
    share, args = float(args[at + 1]), args[:at] + args[at + 2:]
out, count, pictures = args[0], int(args[1]), args[2:]
plain = not pictures

NS = ('xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
      'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
      'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"')
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
OFFICE = "application/vnd.openxmlformats-officedocument."
CX, CY = 12192000, 6858000


def rels(items):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
            "".join(f'<Relationship Id="{i}" Type="{REL}{t}" Target="{target}"/>' for i, t, target in items) +
            "</Relationships>")


def tree(shapes):
    return ('<p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>'
            '<p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/>'
            f'<a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr>{shapes}</p:spTree></p:cSld>')


def text_box(number, x, y, cx, cy, size, text):
    return (f'<p:sp><p:nvSpPr><p:cNvPr id="{number}" name="Text {number}"/><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr>'
            f'<p:spPr><a:xfrm><a:off x="{x}" y="{y}"/><a:ext cx="{cx}" cy="{cy}"/></a:xfrm>'
            '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr><p:txBody><a:bodyPr/><a:lstStyle/>'
            f'<a:p><a:r><a:rPr lang="en-US" sz="{size}"/><a:t>{text}</a:t></a:r></a:p></p:txBody></p:sp>')


def picture_shape():
    side = share ** 0.5
    cx, cy = round(CX * side), round(CY * side)
    return ('<p:pic><p:nvPicPr><p:cNvPr id="2" name="Picture"/><p:cNvPicPr><a:picLocks noChangeAspect="1"/></p:cNvPicPr>'
            '<p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed="rIdPicture"/><a:stretch><a:fillRect/></a:stretch></p:blipFill>'
            f'<p:spPr><a:xfrm><a:off x="{(CX - cx) // 2}" y="{(CY - cy) // 2}"/><a:ext cx="{cx}" cy="{cy}"/></a:xfrm>'
            '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr></p:pic>')


def png_chunks(data):
    at, chunks = 8, []
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunks.append((kind, data[at + 8:at + 8 + length]))
        at += 12 + length
    return chunks


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(body, zlib.crc32(kind)))


def adler32_combine(a1, a2, len2):
    # zlib's adler32_combine: the checksum of two pieces from the checksums of each.
    base = 65521
    rem = len2 % base
    sum1 = a1 & 0xFFFF
    sum2 = (rem * sum1) % base
    sum1 += (a2 & 0xFFFF) + base - 1
    sum2 += ((a1 >> 16) & 0xFFFF) + ((a2 >> 16) & 0xFFFF) + base - rem
    return (sum1 % base) | ((sum2 % base) << 16)


def distinct_jpegs(path, copies):
    data = open(path, "rb").read()
    for n in range(copies):
        comment = f"copy {n}".encode()
        yield data[:2] + b"\xff\xfe" + struct.pack(">H", len(comment) + 2) + comment + data[2:]


def distinct_copies(path, copies):
    """Gives `copies` PNGs: the picture's rows from the second on deflated once, each copy's first row
    (unfiltered, its pixels counting the copy's number) stored ahead of them in the same stream."""
    data = open(path, "rb").read()
    chunks = png_chunks(data)
    header = dict(chunks)[b"IHDR"]
    width, _, depth, colour = struct.unpack(">IIBB", header[:10])
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour] * depth // 8
    rows = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    stride = 1 + width * channels
    rest = rows[stride:]
    packer = zlib.compressobj(6, zlib.DEFLATED, -15)
    rest_deflated = packer.compress(rest) + packer.flush()
    rest_adler = zlib.adler32(rest)
    for n in range(copies):
        first = bytes([0]) + bytes((n >> (8 * (i % 3))) & 0xFF for i in range(width * channels))
        stored = b"\x00" + struct.pack("<HH", len(first), len(first) ^ 0xFFFF) + first
        stream = b"\x78\x9c" + stored + rest_deflated + struct.pack(">I", adler32_combine(zlib.adler32(first), rest_adler, len(rest)))
        yield data[:8] + chunk(b"IHDR", header) + chunk(b"IDAT", stream) + chunk(b"IEND", b"")


theme = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><a:theme {NS} name="Plain"><a:themeElements>'
         '<a:clrScheme name="Plain"><a:dk1><a:srgbClr val="000000"/></a:dk1><a:lt1><a:srgbClr val="FFFFFF"/></a:lt1>'
         '<a:dk2><a:srgbClr val="44546A"/></a:dk2><a:lt2><a:srgbClr val="E7E6E6"/></a:lt2>' +
         "".join(f'<a:accent{i}><a:srgbClr val="4472C4"/></a:accent{i}>' for i in range(1, 7)) +
         '<a:hlink><a:srgbClr val="0563C1"/></a:hlink><a:folHlink><a:srgbClr val="954F72"/></a:folHlink></a:clrScheme>'
         '<a:fontScheme name="Plain"><a:majorFont><a:latin typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/>'
         '</a:majorFont><a:minorFont><a:latin typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/></a:minorFont>'
         '</a:fontScheme><a:fmtScheme name="Plain"><a:fillStyleLst>' + '<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>' * 3 +
         '</a:fillStyleLst><a:lnStyleLst>' + '<a:ln w="6350"><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:ln>' * 3 +
         '</a:lnStyleLst><a:effectStyleLst>' + '<a:effectStyle><a:effectLst/></a:effectStyle>' * 3 +
         '</a:effectStyleLst><a:bgFillStyleLst>' + '<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>' * 3 +
         '</a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>')
master = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:sldMaster {NS}>' + tree("") +
          '<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3" '
          'accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/>'
          '<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/></p:sldLayoutIdLst></p:sldMaster>')
layout = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:sldLayout {NS} type="blank">' + tree("") +
          '<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>')

types = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
         '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
         '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
         '<Default Extension="xml" ContentType="application/xml"/>'
         '<Default Extension="png" ContentType="image/png"/><Default Extension="jpg" ContentType="image/jpeg"/>'
         '<Default Extension="jpeg" ContentType="image/jpeg"/><Default Extension="gif" ContentType="image/gif"/>'
         '<Default Extension="tif" ContentType="image/tiff"/><Default Extension="tiff" ContentType="image/tiff"/>'
         '<Default Extension="bmp" ContentType="image/bmp"/>'
         f'<Override PartName="/ppt/presentation.xml" ContentType="{OFFICE}presentationml.presentation.main+xml"/>'
         f'<Override PartName="/ppt/slideMasters/slideMaster1.xml" ContentType="{OFFICE}presentationml.slideMaster+xml"/>'
         f'<Override PartName="/ppt/slideLayouts/slideLayout1.xml" ContentType="{OFFICE}presentationml.slideLayout+xml"/>'
         f'<Override PartName="/ppt/theme/theme1.xml" ContentType="{OFFICE}theme+xml"/>']
presentation_rels = [("rIdMaster", "slideMaster", "slideMasters/slideMaster1.xml"), ("rIdTheme", "theme", "theme/theme1.xml")]
slide_ids = []

with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    media = []
    for picture in pictures:
        if picture.startswith("header:"):
            _, copies, size = picture.split(":", 2)
            width, height = map(int, size.split("x"))
            for n in range(int(copies)):
                copy = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) + \
                    chunk(b"tEXt", f"copy\0{n}".encode()) + chunk(b"IEND", b"")
                name = f"picture{len(media) + 1}.png"
                z.writestr(zipfile.ZipInfo("ppt/media/" + name), copy, zipfile.ZIP_STORED)
                media.append(name)
            continue
        if picture.startswith("distinct:"):
            _, copies, path = picture.split(":", 2)
            jpeg = path.lower().endswith((".jpg", ".jpeg"))
            for copy in (distinct_jpegs if jpeg else distinct_copies)(path, int(copies)):
                name = f"picture{len(media) + 1}.{'jpg' if jpeg else 'png'}"
                z.writestr(zipfile.ZipInfo("ppt/media/" + name), copy, zipfile.ZIP_STORED)
                media.append(name)
            continue
        extension = picture.rsplit(".", 1)[-1].lower() if "." in picture.rsplit("/", 1)[-1] else "png"
        name = f"picture{len(media) + 1}.{extension}"
        # Pictures are stored: deflating them again gains nothing and costs the deck's maker time.
        z.write(picture, "ppt/media/" + name, zipfile.ZIP_STORED)
        media.append(name)
    for i in range(1, count + 1):
        if plain:
            body = (text_box(2, 457200, 304800, 11277600, 1143000, 4000, f"Quarterly review, part {i}") +
                    text_box(3, 457200, 1600200, 11277600, 4572000, 2400, "Figures, plans and the road ahead"))
            slide_rels = [("rIdLayout", "slideLayout", "../slideLayouts/slideLayout1.xml")]
        else:
            body = picture_shape()
            slide_rels = [("rIdLayout", "slideLayout", "../slideLayouts/slideLayout1.xml"),
                          ("rIdPicture", "image", "../media/" + media[(i - 1) % len(media)])]
        z.writestr(f"ppt/slides/slide{i}.xml",
                   f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:sld {NS}>{tree(body)}'
                   '<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>')
        z.writestr(f"ppt/slides/_rels/slide{i}.xml.rels", rels(slide_rels))
        types.append(f'<Override PartName="/ppt/slides/slide{i}.xml" ContentType="{OFFICE}presentationml.slide+xml"/>')
        presentation_rels.append((f"rIdSlide{i}", "slide", f"slides/slide{i}.xml"))
        slide_ids.append(f'<p:sldId id="{255 + i}" r:id="rIdSlide{i}"/>')
    z.writestr("[Content_Types].xml", "".join(types) + "</Types>")
    z.writestr("_rels/.rels", rels([("rId1", "officeDocument", "ppt/presentation.xml")]))
    z.writestr("ppt/presentation.xml",
               f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:presentation {NS}>'
               '<p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rIdMaster"/></p:sldMasterIdLst>'
               f'<p:sldIdLst>{"".join(slide_ids)}</p:sldIdLst><p:sldSz cx="{CX}" cy="{CY}"/>'
               '<p:notesSz cx="6858000" cy="9144000"/></p:presentation>')
    z.writestr("ppt/_rels/presentation.xml.rels", rels(presentation_rels))
    z.writestr("ppt/slideMasters/slideMaster1.xml", master)
    z.writestr("ppt/slideMasters/_rels/slideMaster1.xml.rels",
               rels([("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"), ("rId2", "theme", "../theme/theme1.xml")]))
    z.writestr("ppt/slideLayouts/slideLayout1.xml", layout)
    z.writestr("ppt/slideLayouts/_rels/slideLayout1.xml.rels",
               rels([("rId1", "slideMaster", "../slideMasters/slideMaster1.xml")]))
    z.writestr("ppt/theme/theme1.xml", theme)
