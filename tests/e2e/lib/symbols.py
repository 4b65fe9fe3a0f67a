#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the level signs (--symbols) read from screenshots.

    symbols.py MANIFEST

Each line of MANIFEST is "PICTURE GROUP LEVEL FILL CX CY R": a crop around
one tag's sign (any picture ImageMagick reads), the group it is compared in
(a tag at one zoom and scale), its level, the fill colour ("RRGGBB", or
"stripes"), and the disc's centre and radius in the crop's pixels.

Every sign must lie wholly inside its place: a ring just outside the disc
shows nothing but the fill, and the disc holds pure black and white. Within a
group, every two levels must differ clearly, seen in grey and through the
three simulated colour-vision deficiencies (Machado, Oliveira and Fernandes
2009, full severity): a large enough share of the pixels in the disc and
around it must differ by a clear step. Prints the smallest share found for
each view and exits 1 with every fault listed.
"""
import itertools
import math
import subprocess
import sys

# A pixel differs clearly when it moves this far (0..255 per channel).
CLEAR_STEP = 64
# And a pair of levels differs clearly when this share of the pixels does.
CLEAR_SHARE = 0.08

MACHADO = {
    "protanopia": ((0.152286, 1.052583, -0.204868), (0.114503, 0.786281, 0.099216), (-0.003882, -0.048116, 1.051998)),
    "deuteranopia": ((0.367322, 0.860646, -0.227968), (0.280085, 0.672501, 0.047413), (-0.011820, 0.042940, 0.968881)),
    "tritanopia": ((1.255528, -0.076749, -0.178779), (-0.078411, 0.930809, 0.147602), (0.004733, 0.691367, 0.303900)),
}


def read_picture(path):
    """(width, height, [(r, g, b), ...]) row by row, through ImageMagick's PPM."""
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    fields, pos = [], 0
    while len(fields) < 4:  # magic, width, height, maximum
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    width, height = int(fields[1]), int(fields[2])
    raw = data[pos:pos + 3 * width * height]
    return width, height, [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]


def to_linear(v):
    v /= 255
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def to_srgb(v):
    v = min(1.0, max(0.0, v))
    return 255 * (12.92 * v if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055)


def grey(p):
    return (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2],)


def simulate(matrix):
    def view(p):
        lin = [to_linear(c) for c in p]
        return tuple(to_srgb(sum(m * c for m, c in zip(row, lin))) for row in matrix)
    return view


VIEWS = {"grey": grey, **{name: simulate(m) for name, m in MACHADO.items()}}


def distance(a, b):
    return math.sqrt(sum((x - y) ** 2 for x, y in zip(a, b)))


def main():
    faults = []
    signs = []
    for line in open(sys.argv[1]):
        path, group, level, fill, cx, cy, r = line.split()
        width, height, pixels = read_picture(path)
        cx, cy, r = float(cx), float(cy), float(r)
        at = lambda x, y: pixels[y * width + x]  # noqa: E731
        # The ring: two pixels outside the disc's edge, all round.
        ring = set()
        for k in range(256):
            a = 2 * math.pi * k / 256
            ring.add((round(cx + (r + 2.5) * math.cos(a) - 0.5), round(cy + (r + 2.5) * math.sin(a) - 0.5)))
        wanted = {(0, 0, 0), (255, 255, 255)} if fill == "stripes" else {tuple(bytes.fromhex(fill))}
        strays = {at(x, y) for x, y in ring if 0 <= x < width and 0 <= y < height} - wanted
        if len(ring) == 0 or any(not (0 <= x < width and 0 <= y < height) for x, y in ring):
            faults.append(f"{path}: the crop does not hold the ring around the disc")
        elif strays:
            faults.append(f"{path}: around the disc {sorted(strays)[:3]} besides the fill {fill}")
        inside = [at(x, y) for y in range(height) for x in range(width)
                  if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= (0.8 * r) ** 2]
        if (0, 0, 0) not in inside or (255, 255, 255) not in inside:
            faults.append(f"{path}: the disc holds no black sign on white")
        area = [(x, y) for y in range(height) for x in range(width)
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= (r + 2.5) ** 2]
        signs.append((group, level, path, [at(x, y) for x, y in area], len(area)))

    least = {name: 1.0 for name in VIEWS}
    groups = sorted({s[0] for s in signs})
    for group in groups:
        members = [s for s in signs if s[0] == group]
        for a, b in itertools.combinations(members, 2):
            if a[4] != b[4]:
                faults.append(f"{group}: {a[1]} and {b[1]} have discs of other sizes ({a[4]}, {b[4]} pixels)")
                continue
            for name, view in VIEWS.items():
                differing = sum(distance(view(p), view(q)) > CLEAR_STEP for p, q in zip(a[3], b[3]))
                share = differing / a[4]
                least[name] = min(least[name], share)
                if share < CLEAR_SHARE:
                    faults.append(f"{group}: {a[1]} and {b[1]} differ in only {share:.1%} of the pixels ({name})")
    print(f"-- {len(signs)} signs in {len(groups)} groups; the least share of clearly differing pixels between "
          "two levels: " + ", ".join(f"{name} {share:.1%}" for name, share in least.items()))
    for fault in faults:
        print("FAIL: " + fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
