#!/usr/bin/env python3
"""A good set of BMP files, one per header variant: python3 make_bmps.py FOLDER.

Every picture is 12 x 8 pixels: the left half red, the right half blue, the bottom row green; the
ones with alpha are half transparent (alpha 128) in their top row."""
import struct, sys, os

W, H = 12, 8

def colour(x, y):  # y counted from the top
    if y == H - 1: return (0, 255, 0)
    return (255, 0, 0) if x < W // 2 else (0, 0, 255)

def alpha(x, y): return 128 if y == 0 else 255

def file_header(size, offset): return b"BM" + struct.pack("<IHHI", size, 0, 0, offset)

def info_header(bpp, compression, image_size, colours=0, size=40, height=H, masks=None, extra=b""):
    h = struct.pack("<IiiHHIIiiII", size, W, height, 1, bpp, compression, image_size, 2835, 2835, colours, 0)
    if masks is not None and size > 40:
        h += struct.pack("<4I", *masks)
    if size > 56:
        h += struct.pack("<I", 0x73524742)  # LCS_sRGB
        h += bytes(36) + bytes(12)          # endpoints, gamma
    if size > 108:
        h += struct.pack("<4I", 4, 0, 0, 0)  # intent, profile data, size, reserved
    assert len(h) == size, (len(h), size)
    return h + extra

def rows(row_bytes, top_down=False):
    order = range(H) if top_down else range(H - 1, -1, -1)
    out = b""
    for y in order:
        r = row_bytes(y)
        out += r + bytes((-len(r)) % 4)
    return out

def write(path, header_info, palette, pixels):
    offset = 14 + len(header_info) + len(palette)
    with open(path, "wb") as f:
        f.write(file_header(offset + len(pixels), offset) + header_info + palette + pixels)

PALETTE = [(255, 0, 0), (0, 0, 255), (0, 255, 0)]
def pal_bytes(n):
    cols = PALETTE + [(0, 0, 0)] * (n - len(PALETTE))
    return b"".join(bytes((b, g, r, 0)) for r, g, b in cols[:n])
def index(x, y): return PALETTE.index(colour(x, y))

def packed(bits, y):
    val, nbits, out = 0, 0, bytearray()
    for x in range(W):
        val = (val << bits) | index(x, y); nbits += bits
        if nbits == 8: out.append(val); val = nbits = 0
    if nbits: out.append(val << (8 - nbits))
    return bytes(out)

def rgb24(y): return b"".join(bytes((b, g, r)) for r, g, b in (colour(x, y) for x in range(W)))
def bgra32(y, with_alpha): return b"".join(bytes((b, g, r, alpha(x, y) if with_alpha else 0)) for x in range(W) for r, g, b in [colour(x, y)])
def rgb555(y): return b"".join(struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)) for r, g, b in (colour(x, y) for x in range(W)))
def rgb565(y): return b"".join(struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)) for r, g, b in (colour(x, y) for x in range(W)))
def argb4444(y): return b"".join(struct.pack("<H", (alpha(x, y) >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | (b >> 4)) for x in range(W) for r, g, b in [colour(x, y)])

def rle8():
    out = b""
    for y in range(H - 1, -1, -1):
        runs, x = [], 0
        while x < W:
            i = index(x, y); n = 1
            while x + n < W and index(x + n, y) == i: n += 1
            out += bytes((n, i)); x += n
        out += b"\x00\x00"
    return out + b"\x00\x01"

def rle4():
    out = b""
    for y in range(H - 1, -1, -1):
        x = 0
        while x < W:
            i = index(x, y); n = 1
            while x + n < W and index(x + n, y) == i: n += 1
            out += bytes((n, i << 4 | i)); x += n
        out += b"\x00\x00"
    return out + b"\x00\x01"

def main(folder):
    os.makedirs(folder, exist_ok=True)
    p = lambda n: os.path.join(folder, n)
    # a one-bit picture has two colours: blue and green share its second entry
    pix = rows(lambda y: bytes(_one_bit(y)))
    write(p("pal1.bmp"), info_header(1, 0, len(pix), 2), pal_bytes(2), pix)
    for bits, colours in ((4, 16), (8, 256)):
        pix = rows(lambda y: packed(bits, y))
        write(p(f"pal{bits}.bmp"), info_header(bits, 0, len(pix), colours), pal_bytes(colours), pix)
    pix = rle8(); write(p("rle8.bmp"), info_header(8, 1, len(pix), 256), pal_bytes(256), pix)
    pix = rle4(); write(p("rle4.bmp"), info_header(4, 2, len(pix), 16), pal_bytes(16), pix)
    pix = rows(rgb555); write(p("rgb16.bmp"), info_header(16, 0, len(pix)), b"", pix)
    pix = rows(rgb24); write(p("rgb24.bmp"), info_header(24, 0, len(pix)), b"", pix)
    pix = rows(rgb24, top_down=True); write(p("topdown.bmp"), info_header(24, 0, len(pix), height=-H), b"", pix)
    pix = rows(lambda y: bgra32(y, False)); write(p("rgb32.bmp"), info_header(32, 0, len(pix)), b"", pix)
    masks565 = struct.pack("<3I", 0xF800, 0x07E0, 0x001F)
    pix = rows(rgb565); write(p("rgb16-565.bmp"), info_header(16, 3, len(pix)), masks565, pix)
    masks32 = struct.pack("<3I", 0x00FF0000, 0x0000FF00, 0x000000FF)
    pix = rows(lambda y: bgra32(y, False)); write(p("rgb32-bitfields.bmp"), info_header(32, 3, len(pix)), masks32, pix)
    # the same with its channels in an order of its own: green, blue, red, unused
    masks_odd = struct.pack("<3I", 0x00FF0000, 0x000000FF, 0x0000FF00)
    pix = rows(lambda y: b"".join(bytes((g, b, r, 0)) for r, g, b in (colour(x, y) for x in range(W))))
    write(p("rgb32-bitfields-odd.bmp"), info_header(32, 3, len(pix)), masks_odd, pix)
    pix = rows(argb4444)
    write(p("rgba16-4444.bmp"), info_header(16, 3, len(pix), size=56, masks=(0x0F00, 0x00F0, 0x000F, 0xF000)), b"", pix)
    pix = rows(lambda y: bgra32(y, True))
    write(p("rgba32-v4.bmp"), info_header(32, 3, len(pix), size=108, masks=(0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)), b"", pix)
    write(p("rgba32-v5.bmp"), info_header(32, 3, len(pix), size=124, masks=(0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)), b"", pix)
    pix = rows(rgb24); write(p("rgb24-v5.bmp"), info_header(24, 0, len(pix), size=124, masks=(0, 0, 0, 0)), b"", pix)

def _one_bit(y):
    val, nbits = 0, 0
    for x in range(W):
        bit = 0 if colour(x, y) == (255, 0, 0) else 1
        val = (val << 1) | bit; nbits += 1
        if nbits == 8: yield val; val = nbits = 0
    if nbits: yield val << (8 - nbits)

if __name__ == "__main__":
    main(sys.argv[1])
