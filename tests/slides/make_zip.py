#!/usr/bin/python3
# Writes a zip from a JSON list of entries {"name", "file", "deflate"}: make_zip.py SPEC OUT
import json
import sys
import warnings
import zipfile

warnings.simplefilter("ignore")  # duplicate names are wanted by some tests
spec = json.load(open(sys.argv[1]))
with zipfile.ZipFile(sys.argv[2], "w") as z:
    for entry in spec:
        info = zipfile.ZipInfo(entry["name"], date_time=(2024, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED if entry["deflate"] else zipfile.ZIP_STORED
        with open(entry["file"], "rb") as f:
            z.writestr(info, f.read())
