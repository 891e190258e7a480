#!/usr/bin/python3
# Makes a deck of N slides from the first slide of a deck: repeat_slides.py IN.pptx OUT.pptx N.
# Every copy keeps the first slide's relationships, so the pictures it shows are stored once in the
# package and shown on every slide.
import re
import sys
import zipfile

source, target, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
with zipfile.ZipFile(source) as z:
    parts = {name: z.read(name) for name in z.namelist()}

slide = parts["ppt/slides/slide1.xml"]
slide_rels = parts["ppt/slides/_rels/slide1.xml.rels"]
for name in [n for n in parts if re.fullmatch(r"ppt/slides/(_rels/)?slide\d+\.xml(\.rels)?", n)]:
    if not name.endswith(("slide1.xml", "slide1.xml.rels")):
        del parts[name]
types = parts["[Content_Types].xml"].decode()
types = re.sub(r'<Override PartName="/ppt/slides/slide\d+\.xml"[^>]*/>', "", types)
rels = parts["ppt/_rels/presentation.xml.rels"].decode()
rels = re.sub(r'<Relationship [^>]*Target="slides/slide\d+\.xml"[^>]*/>', "", rels)
presentation = parts["ppt/presentation.xml"].decode()

overrides, relationships, ids = [], [], []
for i in range(1, count + 1):
    parts[f"ppt/slides/slide{i}.xml"] = slide
    parts[f"ppt/slides/_rels/slide{i}.xml.rels"] = slide_rels
    overrides.append(f'<Override PartName="/ppt/slides/slide{i}.xml" '
                     'ContentType="application/vnd.openxmlformats-officedocument.presentationml.slide+xml"/>')
    relationships.append(f'<Relationship Id="rSlide{i}" Target="slides/slide{i}.xml" '
                         'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide"/>')
    ids.append(f'<p:sldId id="{255 + i}" r:id="rSlide{i}"/>')
parts["[Content_Types].xml"] = types.replace("</Types>", "".join(overrides) + "</Types>").encode()
parts["ppt/_rels/presentation.xml.rels"] = rels.replace("</Relationships>", "".join(relationships) + "</Relationships>").encode()
presentation = re.sub(r"<p:sldIdLst>.*?</p:sldIdLst>", "<p:sldIdLst>" + "".join(ids) + "</p:sldIdLst>", presentation,
                      flags=re.S)
parts["ppt/presentation.xml"] = presentation.encode()
# docProps/app.xml counts the slides; a reader that trusts it is not ours, so it is left as it is.
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", parts.pop("[Content_Types].xml"))
    for name, data in parts.items():
        z.writestr(name, data)
