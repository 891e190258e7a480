#!/usr/bin/python3
"""Test-only writer of small stored RAR4 and RAR5 archives (no compression), for the archive tests.

    make_rar.py SPEC.json

SPEC: {"format": 4 or 5, "out": path of the first volume, "volumes": number of parts (the last entry's
data is cut across them), "headers_encrypted": bool, "entries": [...]} with entries
{"name": text, "data": text, "folder": bool, "encrypted": bool, "link": "symlink"|"junction"|"hardlink",
 "target": text, "host": "unix"|"windows", "mtime": unix seconds}.
Writes the volume files (name.partN.rar when there are several) and prints their paths.
"""
import json
import struct
import sys
import zlib

SIG4 = b"Rar!\x1a\x07\x00"
SIG5 = b"Rar!\x1a\x07\x01\x00"


def vint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def block5(htype, hflags, body, extra=b"", data_size=None):
    flags = hflags | (0x0001 if extra else 0) | (0x0002 if data_size is not None else 0)
    fields = vint(htype) + vint(flags)
    if extra:
        fields += vint(len(extra))
    if data_size is not None:
        fields += vint(data_size)
    header = fields + body + extra
    size = vint(len(header))
    return struct.pack("<I", zlib.crc32(size + header)) + size + header


def record5(rtype, payload):
    rec = vint(rtype) + payload
    return vint(len(rec)) + rec


def dos_time(t):
    import time
    tm = time.localtime(t)
    return ((tm.tm_year - 1980) << 25) | (tm.tm_mon << 21) | (tm.tm_mday << 16) | (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec // 2)


def file5(e, data, split_before=False, split_after=False, crc=None):
    host = 1 if e.get("host", "unix") == "unix" else 0
    folder = e.get("folder", False)
    ff = 0x0004 | (0x0001 if folder else 0)
    attrs = 0o40755 if folder else 0o100644
    if host == 0:
        attrs = 0x10 if folder else 0x20
    extra = b""
    link = e.get("link")
    if link:
        target = e.get("target", "target").encode()
        rtype = {"symlink": 1, "junction": 3, "hardlink": 4}[link]
        if host == 1 and link == "symlink":
            attrs = 0o120777
        if host == 0 and link == "junction":
            attrs = 0x410
        extra += record5(5, vint(rtype) + vint(0) + vint(len(target)) + target)
    if "mtime" in e:
        extra += record5(3, vint(0x0003) + struct.pack("<I", e["mtime"]))
    if e.get("encrypted"):
        extra += record5(1, vint(0) + vint(0) + bytes([15]) + b"S" * 16 + b"I" * 16)
    name = e["name"].encode()
    body = vint(ff) + vint(len(e.get("data", "").encode())) + vint(attrs)
    body += struct.pack("<I", crc if crc is not None else zlib.crc32(data))
    body += vint(0) + vint(host) + vint(len(name)) + name
    hflags = (0x0008 if split_before else 0) | (0x0010 if split_after else 0)
    return block5(2, hflags, body, extra, len(data)) + data


def block4(htype, flags, body):
    header = struct.pack("<BHH", htype, flags, 7 + len(body)) + body
    return struct.pack("<H", zlib.crc32(header) & 0xFFFF) + header


def file4(e, data, split_before=False, split_after=False, crc=None):
    host = 3 if e.get("host", "unix") == "unix" else 2
    folder = e.get("folder", False)
    flags = 0x8000 | (0xE0 if folder else 0)
    flags |= (0x01 if split_before else 0) | (0x02 if split_after else 0)
    if e.get("encrypted"):
        flags |= 0x04
    attrs = (0o40755 if folder else 0o100644) if host == 3 else (0x10 if folder else 0x20)
    if e.get("link") == "symlink":
        attrs = 0o120777
        data = e.get("target", "target").encode()
    if e.get("link") == "junction":
        attrs = 0x410
    name = e["name"].encode()
    if any(ord(ch) > 127 for ch in e["name"]):
        # The compressed Unicode form: ASCII part, a zero, the high byte, then every unit in full.
        units = e["name"].encode("utf-16-le")
        enc = b"\x00" + b"\x00"
        count = len(units) // 2
        for i in range(0, count, 4):
            chunk = units[2 * i: 2 * min(i + 4, count)]
            enc += bytes([0xAA]) + chunk
        name = b"x" + enc
        flags |= 0x0200
    mtime = e.get("mtime", 1700000000)
    full = len(e.get("data", "").encode()) if not e.get("link") else len(data)
    body = struct.pack("<IIBIIBBHI", len(data), full, host, crc if crc is not None else zlib.crc32(data), dos_time(mtime), 29,
                       0x30, len(name), attrs) + name
    return block4(0x74, flags, body) + data


def main():
    spec = json.load(open(sys.argv[1]))
    fmt = spec["format"]
    out = spec["out"]
    volumes = spec.get("volumes", 1)
    entries = spec["entries"]
    names = [out] if volumes == 1 else [out.replace(".rar", ".part%d.rar" % (i + 1)) for i in range(volumes)]
    parts = [bytearray(SIG5 if fmt == 5 else SIG4) for _ in names]
    for i, part in enumerate(parts):
        if fmt == 5:
            if spec.get("headers_encrypted"):
                part += block5(4, 0, vint(0) + vint(0) + bytes([15]) + b"S" * 16)
                part += b"\x42" * 64
                continue
            aflags = 0x0001 if volumes > 1 else 0
            body = vint(aflags | (0x0002 if i > 0 else 0)) + (vint(i) if i > 0 else b"")
            part += block5(1, 0, body)
        else:
            mflags = (0x0001 | 0x0010 | (0x0100 if i == 0 else 0)) if volumes > 1 else 0
            if spec.get("headers_encrypted"):
                mflags |= 0x0080
            part += block4(0x73, mflags, b"\x00" * 6)
            if spec.get("headers_encrypted"):
                part += b"\x42" * 64
                continue
    if spec.get("headers_encrypted"):
        for name, part in zip(names, parts):
            open(name, "wb").write(part)
            print(name)
        return
    write_file = file5 if fmt == 5 else file4
    for k, e in enumerate(entries):
        data = e.get("data", "").encode()
        if e.get("encrypted"):
            data = b"\x99" * (16 * ((len(data) + 15) // 16) or 16)
        last = k == len(entries) - 1
        if volumes > 1 and last:
            # The last entry's data is cut into one piece per volume.
            n = volumes
            step = (len(data) + n - 1) // n
            pieces = [data[j * step:(j + 1) * step] for j in range(n)]
            for j, piece in enumerate(pieces):
                crc = zlib.crc32(data) if j == n - 1 else zlib.crc32(piece)
                parts[j] += write_file(e, piece, split_before=j > 0, split_after=j < n - 1, crc=crc)
        else:
            parts[0] += write_file(e, data)
    for i, part in enumerate(parts):
        more = i < len(parts) - 1
        if fmt == 5:
            part += block5(5, 0, vint(0x0001 if more else 0))
        else:
            part += block4(0x7B, 0x0001 if more else 0, b"")
    for name, part in zip(names, parts):
        open(name, "wb").write(part)
        print(name)


main()
