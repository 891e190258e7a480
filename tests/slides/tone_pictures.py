#!/usr/bin/python3
# Makes every picture on a deck's slides grey, or a duotone of two colours, as the presentation
# program writes it in the picture's blip: tone_pictures.py IN.pptx OUT.pptx grey|RRGGBB-RRGGBB.
import re
import sys
import zipfile

source, target, tone = sys.argv[1], sys.argv[2], sys.argv[3]
if tone == "grey":
    effect = "<a:grayscl/>"
else:
    dark, light = tone.split("-")
    effect = f'<a:duotone><a:srgbClr val="{dark}"/><a:srgbClr val="{light}"/></a:duotone>'
with zipfile.ZipFile(source) as z, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as out:
    for info in z.infolist():
        data = z.read(info.filename)
        if re.fullmatch(r"ppt/slides/slide\d+\.xml", info.filename):
            text = data.decode()
            text = re.sub(r'<a:blip (r:embed="[^"]+")\s*/>', r"<a:blip \1>" + effect + "</a:blip>", text)
            text = re.sub(r'<a:blip (r:embed="[^"]+")>(?!' + re.escape(effect) + ")", r"<a:blip \1>" + effect, text)
            data = text.encode()
        out.writestr(info, data)
