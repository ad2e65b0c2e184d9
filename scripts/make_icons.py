#!/usr/bin/env python3
"""Draws the program's mark (a rounded page with a reading lens) into icons/linux/ as PNGs.

Pure standard library, so the icons can be remade on any machine; corners stay fully transparent.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "icons", "linux")


def coverage(size, fx, fy):
    """Colour and alpha of one pixel centre (fx, fy) in a unit square."""
    # Rounded square tile.
    r = 0.22
    m = 0.06
    x = min(max(fx, m + r), 1 - m - r)
    y = min(max(fy, m + r), 1 - m - r)
    d = math.hypot(fx - x, fy - y)
    inside_tile = d <= r
    if not inside_tile:
        return (0, 0, 0, 0)
    colour = (38, 70, 120)
    # A lens ring and its handle, in a warm colour.
    cx, cy, ring = 0.45, 0.45, 0.2
    dist = math.hypot(fx - cx, fy - cy)
    if abs(dist - ring) < 0.055:
        colour = (246, 196, 82)
    elif dist < ring - 0.055:
        colour = (233, 240, 250)
        # Three text lines behind the lens.
        for ly in (0.38, 0.46, 0.54):
            if abs(fy - ly) < 0.018 and 0.33 < fx < 0.57:
                colour = (38, 70, 120)
    hx = (fx - cx) - (fy - cy)
    along = ((fx - cx) + (fy - cy)) / math.sqrt(2)
    if abs(hx) / math.sqrt(2) < 0.05 and ring + 0.03 < along < ring + 0.26:
        colour = (246, 196, 82)
    return colour + (255,)


def render(size):
    rows = []
    samples = 4
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    fx = (px + (sx + 0.5) / samples) / size
                    fy = (py + (sy + 0.5) / samples) / size
                    c = coverage(size, fx, fy)
                    a = c[3]
                    acc[0] += c[0] * a
                    acc[1] += c[1] * a
                    acc[2] += c[2] * a
                    acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            if acc[3]:
                rgb = [round(acc[i] / acc[3]) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [round(alpha)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    os.makedirs(OUT, exist_ok=True)
    for size in (32, 64, 128, 256):
        with open(os.path.join(OUT, f"{size}x{size}.png"), "wb") as f:
            f.write(png(size, render(size)))


if __name__ == "__main__":
    main()
