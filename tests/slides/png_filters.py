#!/usr/bin/python3
# Prints how a PNG was compressed: the zlib stream's level flag (0 fastest .. 3 smallest) and the
# filter types its rows use, e.g. "level 0 filters 4": png_filters.py FILE.png
import struct
import sys
import zlib

data = open(sys.argv[1], "rb").read()
at, idat, width, channels = 8, b"", 0, 0
while at < len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    body = data[at + 8:at + 8 + length]
    if kind == b"IHDR":
        width, _, depth, colour = struct.unpack(">IIBB", body[:10])
        channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour] * depth // 8
    elif kind == b"IDAT":
        idat += body
    at += 12 + length
rows = zlib.decompress(idat)
stride = 1 + width * channels
print("level", idat[1] >> 6, "filters", " ".join(str(f) for f in sorted({rows[r] for r in range(0, len(rows), stride)})))
