#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws the program icon, a butterfly mirrored about the vertical centre line, as two palette PNGs:
kaleidoweaver-32.png (32 x 32, black and white) and kaleidoweaver-16.png (16 x 16, the sixteen
standard VGA colours). Index 0 is transparent in both. Run from this folder; needs only Python 3."""

import struct
import zlib

TRANSPARENT = (0, 0, 0)
VGA = {
    "black": (0x00, 0x00, 0x00), "maroon": (0x80, 0x00, 0x00), "green": (0x00, 0x80, 0x00),
    "olive": (0x80, 0x80, 0x00), "navy": (0x00, 0x00, 0x80), "purple": (0x80, 0x00, 0x80),
    "teal": (0x00, 0x80, 0x80), "silver": (0xC0, 0xC0, 0xC0), "grey": (0x80, 0x80, 0x80),
    "red": (0xFF, 0x00, 0x00), "lime": (0x00, 0xFF, 0x00), "yellow": (0xFF, 0xFF, 0x00),
    "blue": (0x00, 0x00, 0xFF), "fuchsia": (0xFF, 0x00, 0xFF), "aqua": (0x00, 0xFF, 0xFF),
    "white": (0xFF, 0xFF, 0xFF),
}


def write_png(path, size, palette, rows):
    """palette[0] is the transparent entry; rows hold palette indices."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 3, 0, 0, 0)
    plte = b"".join(bytes(c) for c in palette)
    trns = bytes([0])
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"PLTE", plte))
        f.write(chunk(b"tRNS", trns))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def inside_ellipse(u, v, cu, cv, ru, rv):
    return ((u - cu) / ru) ** 2 + ((v - cv) / rv) ** 2 <= 1.0


def butterfly(size):
    """Names a part for every pixel of the left half (u = distance from the centre line, v = row,
    both in units of the 32-pixel design); the right half is its mirror image."""
    scale = 32.0 / size
    half = size // 2
    parts = [[None] * size for _ in range(size)]
    for y in range(size):
        for x in range(half):
            u = (half - 0.5 - x) * scale  # distance of the pixel centre from the centre line
            v = (y + 0.5) * scale
            part = None
            if inside_ellipse(u, v, 8.0, 12.0, 7.0, 7.0):
                part = "spot" if inside_ellipse(u, v, 8.5, 11.0, 2.6, 2.6) else "upper"
            elif inside_ellipse(u, v, 6.0, 21.5, 5.2, 5.5):
                part = "dot" if inside_ellipse(u, v, 6.5, 23.0, 1.8, 1.8) else "lower"
            if u < 1.6 and 7.0 <= v <= 27.0:
                part = "body"
            if abs(u - (1.0 + (7.0 - v) * 0.7)) < 0.55 * scale and 1.0 <= v <= 7.0:
                part = "body"  # antenna
            parts[y][x] = part
            parts[y][size - 1 - x] = part
    return parts


def outline(parts, size):
    """A wing pixel with a 4-neighbour outside the butterfly becomes outline."""
    out = [row[:] for row in parts]
    for y in range(size):
        for x in range(size):
            if parts[y][x] in ("upper", "lower", "spot", "dot"):
                for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                    nx, ny = x + dx, y + dy
                    if not (0 <= nx < size and 0 <= ny < size) or parts[ny][nx] is None:
                        out[y][x] = "edge"
                        break
    return out


def render(size, colours):
    parts = outline(butterfly(size), size)
    names = ["transparent"] + sorted({colours[p] for row in parts for p in row if p is not None})
    palette = [TRANSPARENT] + [VGA[n] for n in names[1:]]
    rows = [[0 if p is None else names.index(colours[p]) for p in row] for row in parts]
    return palette, rows


def main():
    two = {"edge": "black", "body": "black", "upper": "white", "lower": "white", "spot": "black", "dot": "black"}
    sixteen = {"edge": "black", "body": "black", "upper": "blue", "lower": "fuchsia", "spot": "yellow",
               "dot": "aqua"}
    for size, colours in ((32, two), (16, sixteen)):
        palette, rows = render(size, colours)
        write_png("kaleidoweaver-%d.png" % size, size, palette, rows)


if __name__ == "__main__":
    main()
