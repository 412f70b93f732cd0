#!/usr/bin/env python3
"""Writes the built-in signature emblem: a 1904 x 826 PNG, 8-bit RGBA, chunks IHDR, pHYs, one IDAT, IEND.

The picture is a seal ring with a tick inside and three bars beside it, in one ink colour on a transparent
ground. Usage: make_emblem.py <output.png>
"""
import math
import struct
import sys
import zlib

WIDTH, HEIGHT = 1904, 826
INK = (0x1F, 0x3A, 0x68, 0xFF)
CLEAR = (0, 0, 0, 0)


def chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def spans_for_row(y: int):
    """The inked [x0, x1) spans of one row."""
    spans = []
    cx, cy, r_out, r_in = 413, 413, 390, 330
    dy = y - cy
    if abs(dy) <= r_out:
        outer = math.isqrt(r_out * r_out - dy * dy)
        if abs(dy) < r_in:
            inner = math.isqrt(r_in * r_in - dy * dy)
            spans += [(cx - outer, cx - inner), (cx + inner, cx + outer)]
        else:
            spans.append((cx - outer, cx + outer))
    # The tick: two strokes of constant thickness, made of per-row segments.
    def stroke(xa, ya, xb, yb, half):
        if min(ya, yb) - half <= y <= max(ya, yb) + half and ya != yb:
            t = (y - ya) / (yb - ya)
            x = xa + t * (xb - xa)
            w = half * math.hypot(xb - xa, yb - ya) / abs(yb - ya)
            lo, hi = sorted((xa, xb))
            x0, x1 = max(lo - half, int(x - w)), min(hi + half, int(x + w))
            if x0 < x1:
                spans.append((x0, x1))
    stroke(250, 420, 370, 540, 34)
    stroke(370, 540, 590, 290, 34)
    for top in (220, 383, 546):
        if top <= y < top + 60:
            spans.append((900, 1840 if top != 546 else 1500))
    return spans


def main() -> None:
    rows = bytearray()
    clear_row = bytes(CLEAR) * WIDTH
    ink = bytes(INK)
    for y in range(HEIGHT):
        row = bytearray(clear_row)
        for x0, x1 in spans_for_row(y):
            x0, x1 = max(0, x0), min(WIDTH, x1)
            if x0 < x1:
                row[x0 * 4:x1 * 4] = ink * (x1 - x0)
        rows += b"\x00" + row
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0))
    png += chunk(b"pHYs", struct.pack(">IIB", 11811, 11811, 1))  # 300 dots per inch
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(sys.argv[1], "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
