#!/usr/bin/env python3
"""Converts the 24-bit BMP pictures isp.exe writes of its windows to PNG (standard library only).

    bmp_to_png.py FILE.bmp...   writes FILE.png beside each and removes the BMP
"""
import os
import struct
import sys
import zlib


def bmp_rows(data):
    if data[:2] != b"BM":
        raise ValueError("not a BMP file")
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height, _planes, bits = struct.unpack_from("<iiHH", data, 18)
    if bits != 24:
        raise ValueError("only 24-bit pictures")
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(abs(height)):
        src = y if height < 0 else abs(height) - 1 - y
        row = data[offset + src * stride: offset + src * stride + width * 3]
        # BGR to RGB.
        rgb = bytearray(len(row))
        rgb[0::3], rgb[1::3], rgb[2::3] = row[2::3], row[1::3], row[0::3]
        rows.append(bytes(rgb))
    return width, abs(height), rows


def png(width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(paths):
    status = 0
    for path in paths:
        try:
            with open(path, "rb") as f:
                width, height, rows = bmp_rows(f.read())
            target = path[:-4] + ".png" if path.lower().endswith(".bmp") else path + ".png"
            with open(target, "wb") as f:
                f.write(png(width, height, rows))
            os.remove(path)
        except (OSError, ValueError, struct.error) as e:
            print(f"bmp_to_png: {path}: {e}", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
