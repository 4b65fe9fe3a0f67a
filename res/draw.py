#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws the tag's pictures into the folder of this script.

Run `python3 res/draw.py` after changing a drawing below; it rewrites
corner01.bmp .. corner04.bmp, icon.bmp, icon.png and splash.jpg.  Standard
library only; the splash's JPEG encoding is left to ImageMagick's `convert`.

The corner pictures carry a contract with the poll: the silver triangle is
flood-filled at run time from a point inside it, so it must stay one
4-connected silver area at every stretched size, and no other silver pixel
may touch it.  `check_corner` enforces that before anything is written.
"""

import math
import pathlib
import shutil
import struct
import subprocess
import sys
import zlib

HERE = pathlib.Path(__file__).resolve().parent

# The standard 16-colour VGA/Windows palette, in its usual index order.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, NAVY, SILVER, GREY, RED, WHITE = 0, 4, 7, 8, 9, 15

CORNER_W, CORNER_H = 92, 62
SPLASH_W, SPLASH_H = 357, 69
ICON_SIZE = 32

# Bold capitals for the legend, '#' = ink.  Shear and outline are added when drawn.
FONT = {
    "Z": ["#######",
          "#######",
          "     ##",
          "    ###",
          "   ### ",
          "  ###  ",
          " ###   ",
          "###    ",
          "#######",
          "#######"],
    "E": ["######",
          "######",
          "##    ",
          "##    ",
          "##### ",
          "##### ",
          "##    ",
          "##    ",
          "######",
          "######"],
    "M": ["##     ##",
          "###   ###",
          "#### ####",
          "## ### ##",
          "##  #  ##",
          "##     ##",
          "##     ##",
          "##     ##",
          "##     ##",
          "##     ##"],
}
LETTER_GAP = 2
SHEAR_STEP = 3      # rows per one pixel of italic slant
SHADOW_OFFSET = 1   # shadow falls this many pixels right and down
LEGEND_MARGIN = 3   # navy pixels between the legend and the picture's edges


def new_picture(width, height, colour):
    return [[colour] * width for _ in range(height)]


def legend_layer(text):
    """Returns {(x, y): colour} for `text` in slanted white capitals with a
    black outline and a grey shadow; (0, 0) is the layer's top-left."""
    ink = set()
    left = 0
    for ch in text:
        rows = FONT[ch]
        height = len(rows)
        for y, row in enumerate(rows):
            slant = (height - 1 - y) // SHEAR_STEP
            for x, cell in enumerate(row):
                if cell == "#":
                    ink.add((left + x + slant, y))
        left += len(rows[0]) + LETTER_GAP
    # Shift by one so the outline's top-left ring stays at non-negative coordinates.
    ink = {(x + 1, y + 1) for x, y in ink}
    outline = {(x + dx, y + dy) for x, y in ink
               for dx in (-1, 0, 1) for dy in (-1, 0, 1)} - ink
    body = ink | outline
    shadow = {(x + SHADOW_OFFSET, y + SHADOW_OFFSET) for x, y in body} - body
    layer = {p: GREY for p in shadow}
    layer.update({p: BLACK for p in outline})
    layer.update({p: WHITE for p in ink})
    return layer


def corner_picture(corner):
    """Corner 1..4 = top-left, top-right, bottom-left, bottom-right: silver
    triangle with its right angle at that corner, navy with the legend opposite."""
    w, h = CORNER_W, CORNER_H
    mirror_x = corner in (2, 4)
    mirror_y = corner in (3, 4)
    pic = new_picture(w, h, NAVY)
    for y in range(h):
        for x in range(w):
            # Pixel centres on the corner's side of the diagonal. No centre lies
            # on it (62u + 92v would have to be the odd 5627), so no ties.
            u = w - 1 - x if mirror_x else x
            v = h - 1 - y if mirror_y else y
            if (2 * u + 1) * h + (2 * v + 1) * w < 2 * w * h:
                pic[y][x] = SILVER
    layer = legend_layer("ZEM")
    lw = max(x for x, _ in layer) + 1
    lh = max(y for _, y in layer) + 1
    # The navy right angle is at the corner diagonally opposite the silver one.
    ox = LEGEND_MARGIN if mirror_x else w - LEGEND_MARGIN - lw
    oy = LEGEND_MARGIN if mirror_y else h - LEGEND_MARGIN - lh
    for (x, y), colour in layer.items():
        pic[oy + y][ox + x] = colour
    return pic


def fill_point(width, height, corner):
    """The poll's flood-fill start for a tag of this size."""
    x, y = width // 6, height // 6
    if corner in (2, 4):
        x = width - x
    if corner in (3, 4):
        y = y + y
    return x, y


def silver_region(pic, start):
    """The 4-connected area of silver pixels that contains `start`."""
    h, w = len(pic), len(pic[0])
    seen = {start}
    todo = [start]
    while todo:
        x, y = todo.pop()
        for nx, ny in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
            if 0 <= nx < w and 0 <= ny < h and (nx, ny) not in seen and pic[ny][nx] == SILVER:
                seen.add((nx, ny))
                todo.append((nx, ny))
    return seen


def check_corner(pic, corner):
    """Fails loudly if the run-time fill could miss the triangle or leak."""
    w, h = CORNER_W, CORNER_H
    fx, fy = fill_point(w, h, corner)
    if pic[fy][fx] != SILVER:
        sys.exit(f"corner{corner:02}: fill point ({fx}, {fy}) is not silver")
    region = silver_region(pic, (fx, fy))
    all_silver = {(x, y) for y in range(h) for x in range(w) if pic[y][x] == SILVER}
    if region != all_silver:
        sys.exit(f"corner{corner:02}: {len(all_silver - region)} silver pixels lie outside "
                 "the filled triangle")
    cx = w - 1 if corner in (2, 4) else 0
    cy = h - 1 if corner in (3, 4) else 0
    if (cx, cy) not in region:
        sys.exit(f"corner{corner:02}: the tag's screen corner ({cx}, {cy}) is not in the triangle")
    # The legend keeps a navy border so the fill never reaches its outline.
    for y in range(h):
        for x in range(w):
            if pic[y][x] in (NAVY, SILVER):
                continue
            near = [(x + dx, y + dy) for dx in (-2, -1, 0, 1, 2) for dy in (-2, -1, 0, 1, 2)]
            if any(p in region for p in near):
                sys.exit(f"corner{corner:02}: legend pixel ({x}, {y}) is next to the triangle")
    # Stretched by pixel replication, the run-time fill point must still hit the triangle.
    for th in range(24, 1200):
        tw = 3 * th // 2
        tx, ty = fill_point(tw, th, corner)
        sx, sy = tx * w // tw, ty * h // th
        if (min(sx, w - 1), min(sy, h - 1)) not in region:
            sys.exit(f"corner{corner:02}: at {tw} x {th} the fill point misses the triangle")


def icon_picture():
    """A miniature tag: red status corner edged in silver, navy body, white Z."""
    n = ICON_SIZE
    pic = new_picture(n, n, NAVY)
    for y in range(n):
        for x in range(n):
            d = x + y
            if d < n - 4:
                pic[y][x] = RED
            elif d < n:
                pic[y][x] = SILVER
    ink = set()
    for y, row in enumerate(FONT["Z"]):
        for x, cell in enumerate(row):
            if cell == "#":
                ink.add((x + 20, y + 18))
    outline = {(x + dx, y + dy) for x, y in ink
               for dx in (-1, 0, 1) for dy in (-1, 0, 1)} - ink
    for x, y in outline:
        pic[y][x] = BLACK
    for x, y in ink:
        pic[y][x] = WHITE
    for i in range(n):
        for x, y in ((i, 0), (i, n - 1), (0, i), (n - 1, i)):
            pic[y][x] = BLACK
    return pic


def pack4(row):
    """Two palette indices per byte, left pixel in the high nibble."""
    padded = row + [0] * (len(row) % 2)
    return bytes((padded[i] << 4) | padded[i + 1] for i in range(0, len(padded), 2))


def bmp4(pic):
    h, w = len(pic), len(pic[0])
    stride = (w * 4 + 31) // 32 * 4
    pixels = b"".join(pack4(row).ljust(stride, b"\0") for row in reversed(pic))
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 4, 0, len(pixels),
                       3780, 3780, len(PALETTE), 0)   # 3780 px/m = 96 dpi
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return header + info + palette + pixels


def png4(pic):
    h, w = len(pic), len(pic[0])

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data)))

    raw = b"".join(b"\0" + pack4(row) for row in pic)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 4, 3, 0, 0, 0))
            + chunk(b"PLTE", b"".join(bytes(c) for c in PALETTE))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def splash_ppm():
    """A pale sky: a soft diagonal gradient from light blue to cream, a few
    broad cloud banks and faint slanted ripples.  Every pixel stays light, for
    the teal and maroon text drawn over it."""
    clouds = [  # centre x, centre y, radius x, radius y
        (60, 18, 70, 14), (190, 50, 90, 16), (300, 14, 60, 11), (330, 60, 50, 12)]
    out = bytearray()
    for y in range(SPLASH_H):
        for x in range(SPLASH_W):
            t = (x / SPLASH_W) * 0.7 + (y / SPLASH_H) * 0.3
            r = 206 + 46 * t
            g = 226 + 16 * t
            b = 252 - 30 * t
            cloud = 0.0
            for cx, cy, rx, ry in clouds:
                d = ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2
                cloud = max(cloud, math.exp(-d))
            ripple = math.sin((x + 2.5 * y) / 9.0) * math.sin(y / 11.0 + x / 47.0)
            r, g, b = (c + (253 - c) * 0.7 * cloud + 3 * ripple for c in (r, g, b))
            out += bytes(max(0, min(255, round(c))) for c in (r, g, b))
    return b"P6\n%d %d\n255\n" % (SPLASH_W, SPLASH_H) + bytes(out)


def write_splash(path):
    convert = shutil.which("convert")
    if convert is None:
        sys.exit("splash.jpg needs ImageMagick's convert (Debian package imagemagick)")
    # Baseline, three components even if the picture looked grey, no metadata.
    subprocess.run([convert, "ppm:-", "-strip", "-type", "TrueColor", "-interlace", "none",
                    "-sampling-factor", "1x1", "-quality", "92", f"jpg:{path}"],
                   input=splash_ppm(), check=True)


def main():
    for corner in (1, 2, 3, 4):
        pic = corner_picture(corner)
        check_corner(pic, corner)
        (HERE / f"corner{corner:02}.bmp").write_bytes(bmp4(pic))
    icon = icon_picture()
    (HERE / "icon.bmp").write_bytes(bmp4(icon))
    (HERE / "icon.png").write_bytes(png4(icon))
    write_splash(HERE / "splash.jpg")


if __name__ == "__main__":
    main()
