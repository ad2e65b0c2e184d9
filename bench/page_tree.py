#!/usr/bin/env python3
"""Writes a tree shaped like the shipped page: 1,108 files, about 25.4 MB, in the same folders
with the same counts and byte totals, scripts as JavaScript-like text and fonts as incompressible
bytes. Seeded, so every run packs the same tree.

    page_tree.py DIR
"""
import os
import random
import sys

# (folder, kinds of its files as (count, extension, kind), total bytes)
SHAPE = [
    ("", [(15, ".js", "js"), (1, ".css", "css"), (1, ".html", "html"), (1, ".txt", "text"), (1, ".svg", "text")], 11175497),
    ("readers", [(863, ".js", "js")], 8127546),
    ("vendor", [(8, ".js", "js"), (1, ".css", "css")], 3404204 - 20 * 24000),
    ("vendor/fonts", [(20, ".woff2", "random")], 20 * 24000),
    ("pdf-cmaps", [(168, ".bcmap", "cmap"), (1, ".txt", "text")], 1167747),
    ("pdf-fonts", [(10, ".pfb", "font"), (4, ".ttf", "font"), (2, ".txt", "text")], 780306),
    ("pdf-wasm", [(2, ".wasm", "wasm"), (4, ".txt", "text")], 373698),
    ("house", [(6, ".woff2", "random")], 434788),
]

WORDS = ("const let var function return if else for while await async export import from class extends "
         "this new null undefined true false typeof instanceof break continue switch case default try catch "
         "finally throw yield document window page reader viewer frame bytes length offset index value result "
         "buffer decode encode render canvas context width height scale source target options state").split()


def js_lines(rng, count):
    names = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(400)]
    lines = []
    for _ in range(count):
        parts = []
        for _ in range(rng.randint(3, 14)):
            r = rng.random()
            if r < 0.45:
                parts.append(rng.choice(WORDS))
            elif r < 0.8:
                parts.append(rng.choice(names))
            elif r < 0.9:
                parts.append(str(rng.randint(0, 65535)))
            else:
                parts.append(rng.choice("(){}[];,.=+-*/<>!?:&|"))
        lines.append(" ".join(parts))
    return lines


def fill(rng, kind, size, pool):
    if kind in ("random", "wasm"):
        head = b"wOF2" if kind == "random" else b"\0asm\1\0\0\0"
        return (head + rng.randbytes(max(0, size - len(head))))[:size]
    if kind in ("cmap", "font"):
        # Packed tables: half structure, half noise.
        out = bytearray()
        while len(out) < size:
            out += rng.randbytes(16) + bytes(range(rng.randint(0, 200) % 64, 64))
        return bytes(out[:size])
    out = []
    total = 0
    if kind == "html":
        out.append('<!doctype html><html><head><meta charset="utf-8"><title>Zorv</title></head><body>\n')
        total = len(out[0])
    while total < size:
        line = rng.choice(pool)
        if kind == "css":
            line = "." + line.replace(" ", "-")[:40] + " { margin: 0; padding: %dpx; }" % rng.randint(0, 40)
        out.append(line + "\n")
        total += len(line) + 1
    return "".join(out).encode()[:size]


def main():
    root = sys.argv[1]
    rng = random.Random(1102)
    pool = js_lines(rng, 20000)
    for folder, kinds, total in SHAPE:
        files = [(ext, kind) for count, ext, kind in kinds for _ in range(count)]
        # Sizes: a skewed split of the folder's total, as a few large modules dominate each folder.
        fixed = {"html": 30540, "css": 40000, "text": 6000}
        weights = [0 if kind in fixed else rng.paretovariate(1.6) for _, kind in files]
        rest = total - sum(fixed.get(kind, 0) for _, kind in files)
        scale = rest / sum(weights)
        sizes = [fixed[kind] if kind in fixed else int(w * scale) for (_, kind), w in zip(files, weights)]
        sizes[0] += total - sum(sizes)
        os.makedirs(os.path.join(root, folder), exist_ok=True)
        for i, ((ext, kind), size) in enumerate(zip(files, sizes)):
            name = "index.html" if kind == "html" else "f%04d%s" % (i, ext)
            with open(os.path.join(root, folder, name), "wb") as out:
                out.write(fill(rng, kind, size, pool))


if __name__ == "__main__":
    main()
