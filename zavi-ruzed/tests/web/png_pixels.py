#!/usr/bin/env python3
"""Reads an 8-bit RGB or RGBA PNG (as the screenshot tool writes it) and answers whether every pixel of the given
rectangles, less the excluded ones, has one colour.

  png_pixels.py <file.png> <r,g,b> <x,y,w,h>[;<x,y,w,h>...] [<excluded x,y,w,h>[;...]]

Exit 0 when they all do; 1 with the first pixel that does not, and how many do not."""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise SystemExit(f'{path}: not a PNG')
    at, idat, width, height, channels = 8, b'', 0, 0, 0
    while at < len(data):
        (length,) = struct.unpack('>I', data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b'IHDR':
            width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
            if depth != 8 or colour not in (2, 6) or interlace:
                raise SystemExit(f'{path}: only 8-bit RGB or RGBA without interlace is read')
            channels = 3 if colour == 2 else 4
        elif kind == b'IDAT':
            idat += body
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev, at = [], bytearray(stride), 0
    for _ in range(height):
        f, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if f == 1:
                line[i] = (line[i] + a) & 0xFF
            elif f == 2:
                line[i] = (line[i] + b) & 0xFF
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(line)
        prev = line
    return width, height, channels, rows


def rects(text):
    return [tuple(int(v) for v in r.split(',')) for r in text.split(';') if r]


def main():
    path, colour, wanted = sys.argv[1], tuple(int(v) for v in sys.argv[2].split(',')), rects(sys.argv[3])
    excluded = rects(sys.argv[4]) if len(sys.argv) > 4 else []
    width, height, channels, rows = read_png(path)
    first, wrong, seen = None, 0, 0
    for x0, y0, w, h in wanted:
        for y in range(max(0, y0), min(height, y0 + h)):
            for x in range(max(0, x0), min(width, x0 + w)):
                if any(ex <= x < ex + ew and ey <= y < ey + eh for ex, ey, ew, eh in excluded):
                    continue
                seen += 1
                px = tuple(rows[y][x * channels:x * channels + 3])
                if any(abs(p - q) > 2 for p, q in zip(px, colour)):
                    wrong += 1
                    first = first or (x, y, px)
    if seen == 0:
        print('no pixel to read')
        return 1
    if wrong:
        print(f'{wrong} of {seen} pixels differ; first at {first[0]},{first[1]}: {first[2]}')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
