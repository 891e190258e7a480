#!/usr/bin/python3
# Makes a 16:9 deck of N slides, each showing one picture over the whole slide, the pictures taken
# in turn from the list (slide i shows picture i mod K), each stored once in the package:
#   picture_cycle_deck.py OUT.pptx N PICTURE.png|.jpg ...
# Without pictures the slides are plain, a title and a line of text each: picture_cycle_deck.py OUT.pptx 5000.
import sys
import zipfile

out, count, pictures = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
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
    return ('<p:pic><p:nvPicPr><p:cNvPr id="2" name="Picture"/><p:cNvPicPr><a:picLocks noChangeAspect="1"/></p:cNvPicPr>'
            '<p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed="rIdPicture"/><a:stretch><a:fillRect/></a:stretch></p:blipFill>'
            f'<p:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="{CX}" cy="{CY}"/></a:xfrm>'
            '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr></p:pic>')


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
         f'<Override PartName="/ppt/presentation.xml" ContentType="{OFFICE}presentationml.presentation.main+xml"/>'
         f'<Override PartName="/ppt/slideMasters/slideMaster1.xml" ContentType="{OFFICE}presentationml.slideMaster+xml"/>'
         f'<Override PartName="/ppt/slideLayouts/slideLayout1.xml" ContentType="{OFFICE}presentationml.slideLayout+xml"/>'
         f'<Override PartName="/ppt/theme/theme1.xml" ContentType="{OFFICE}theme+xml"/>']
presentation_rels = [("rIdMaster", "slideMaster", "slideMasters/slideMaster1.xml"), ("rIdTheme", "theme", "theme/theme1.xml")]
slide_ids = []

with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    media = []
    for k, picture in enumerate(pictures):
        extension = "jpg" if picture.lower().endswith((".jpg", ".jpeg")) else "png"
        name = f"picture{k + 1}.{extension}"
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
