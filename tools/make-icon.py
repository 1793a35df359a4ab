#!/usr/bin/env python3
"""Draws the program's icon, a small shop front (awning, window and door) on a red tile, and
writes it as src/windows/store-server.ico (PNG images of 16, 32, 48 and 256 pixels).
Usage: make-icon.py [output.ico]"""
import os
import struct
import sys
import zlib

RED = (200, 16, 46, 255)
WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)


def pixel(x, y, size):
    """The colour at the centre of pixel (x, y) of a `size` image, drawn on a 1 x 1 square."""
    u, v = (x + 0.5) / size, (y + 0.5) / size
    # The tile: a square with rounded corners.
    r = 0.18
    cx, cy = min(max(u, r), 1 - r), min(max(v, r), 1 - r)
    if (u - cx) ** 2 + (v - cy) ** 2 > r * r:
        return CLEAR
    # The awning: a white band with four scallops below it.
    if 0.2 <= v < 0.36 and 0.14 <= u <= 0.86:
        return WHITE
    if 0.36 <= v < 0.44 and 0.14 <= u <= 0.86:
        scallop = (u - 0.14) / 0.72 * 4
        centre = int(scallop) + 0.5 if scallop < 4 else 3.5
        if ((scallop - centre) * 0.18) ** 2 + (v - 0.36) ** 2 <= 0.09 ** 2:
            return WHITE
    # The shop: white walls with a red window and a red door.
    if 0.48 <= v < 0.82 and 0.2 <= u <= 0.8:
        if 0.28 <= u <= 0.48 and 0.55 <= v <= 0.7:
            return RED
        if 0.56 <= u <= 0.72 and 0.55 <= v < 0.82:
            return RED
        return WHITE
    return RED


def png(size):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y, size)) for x in range(size)) for y in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "src", "windows", "store-server.ico")
    images = [(size, png(size)) for size in (16, 32, 48, 256)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(target, "wb") as f:
        f.write(out)


main()
