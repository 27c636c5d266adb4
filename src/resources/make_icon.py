#!/usr/bin/env python3
"""Draw the Quorvane icon and write it as Quorvane.ico next to this script.

The icon is kept as 256-colour images with no alpha channel, so that it
looks the same on every Windows version: 32x32, and 40, 48 and 64 pixels
for displays scaled to 125, 150 and 200 %, each drawn at its own size from
the same shapes.  Regenerate it with:

    python3 src/resources/make_icon.py
"""

import math
import os
import struct

SIZE = 32  # the size the shapes below are drawn in
SIZES = (32, 40, 48, 64)
SUPERSAMPLE = 8  # sub-samples per pixel edge, used to blend colours inside the shape

NAVY = (16, 32, 96)
NAVY_LIGHT = (40, 72, 150)
BLUE = (30, 110, 225)
BLUE_LIGHT = (110, 170, 245)


def capsule(ax, ay, bx, by, radius):
    """A thick line with round ends: the basic pen stroke of the drawing."""
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = 0.0 if length2 == 0 else ((x - ax) * dx + (y - ay) * dy) / length2
        t = max(0.0, min(1.0, t))
        px, py = ax + t * dx - x, ay + t * dy - y
        return px * px + py * py <= radius * radius

    return inside


def ellipse(cx, cy, rx, ry, degrees):
    cos_a, sin_a = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))

    def inside(x, y):
        u = (x - cx) * cos_a + (y - cy) * sin_a
        v = -(x - cx) * sin_a + (y - cy) * cos_a
        return (u / rx) ** 2 + (v / ry) ** 2 <= 1.0

    return inside


def polygon(*points):
    def inside(x, y):
        hit = False
        for (x1, y1), (x2, y2) in zip(points, points[1:] + points[:1]):
            if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
                hit = not hit
        return hit

    return inside


def grown(shape, amount):
    """The shape plus a ring around it, used to give the note a navy outline."""
    offsets = [(amount * math.cos(a * math.pi / 8), amount * math.sin(a * math.pi / 8))
               for a in range(16)]
    return lambda x, y: shape(x, y) or any(shape(x + ox, y + oy) for ox, oy in offsets)


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


# A pair of beamed quavers dropping into an open tray.  Later layers paint over
# earlier ones, so the navy outline sits under the note and keeps it readable
# against both the white window and a dark desktop.
note = union(
    ellipse(10.0, 21.0, 3.6, 2.6, -25),
    ellipse(22.0, 18.5, 3.6, 2.6, -25),
    capsule(12.8, 20.0, 12.8, 6.0, 1.0),
    capsule(24.8, 17.5, 24.8, 3.5, 1.0),
    polygon((11.8, 4.5), (25.8, 2.0), (25.8, 6.0), (11.8, 8.5)),
)
note_shine = union(
    ellipse(9.0, 20.2, 1.3, 0.7, -25),
    ellipse(21.0, 17.7, 1.3, 0.7, -25),
)
tray = union(
    capsule(3.0, 17.0, 3.0, 28.0, 1.5),
    capsule(3.0, 28.0, 29.0, 28.0, 1.5),
    capsule(29.0, 28.0, 29.0, 17.0, 1.5),
)
tray_floor = polygon((4.0, 25.0), (28.0, 25.0), (28.0, 27.0), (4.0, 27.0))

LAYERS = [
    (grown(note, 1.1), NAVY),
    (note, BLUE),
    (note_shine, BLUE_LIGHT),
    (tray_floor, NAVY_LIGHT),
    (tray, NAVY),
]


def render(size=SIZE):
    """Return rows of (r, g, b) or None for transparent pixels, top row first.

    A pixel is opaque when at least half of it is covered, so the outer edge
    stays crisp on any background; colours inside the shape are averaged over
    the sub-samples, which smooths curves without needing alpha.
    """
    rows = []
    n = SUPERSAMPLE
    unit = SIZE / size
    for py in range(size):
        row = []
        for px in range(size):
            total, r, g, b = 0, 0, 0, 0
            for sy in range(n):
                for sx in range(n):
                    x, y = (px + (sx + 0.5) / n) * unit, (py + (sy + 0.5) / n) * unit
                    colour = None
                    for shape, c in LAYERS:
                        if shape(x, y):
                            colour = c
                    if colour:
                        total += 1
                        r, g, b = r + colour[0], g + colour[1], b + colour[2]
            if total * 2 >= n * n:
                row.append((round(r / total), round(g / total), round(b / total)))
            else:
                row.append(None)
        rows.append(row)
    return rows


def build_palette(rows):
    """Snap colours to a coarser grid until they fit, keeping index 0 for the
    transparent pixels (black, so the XOR step leaves the screen untouched)."""
    step = 1
    while True:
        snap = lambda c: tuple(min(255, round(v / step) * step) for v in c)
        colours = sorted({snap(c) for row in rows for c in row if c})
        if len(colours) <= 255:
            palette = [(0, 0, 0)] + colours
            index = {c: i + 1 for i, c in enumerate(colours)}
            pixels = [[0 if c is None else index[snap(c)] for c in row] for row in rows]
            return palette + [(0, 0, 0)] * (256 - len(palette)), pixels
        step += 1


def image_bytes(rows):
    """One image of the icon: its header, palette, XOR image and AND mask."""
    size = len(rows)
    palette, pixels = build_palette(rows)
    bottom_up = list(reversed(range(size)))

    xor = b"".join(bytes(pixels[y]) for y in bottom_up)  # rows of 32, 40, 48 or 64 bytes: already aligned
    mask_bytes = (size + 31) // 32 * 4  # each row padded to 32 bits
    and_rows = []
    for y in bottom_up:
        bits = 0
        for x in range(size):
            if rows[y][x] is None:
                bits |= 1 << (mask_bytes * 8 - 1 - x)
        and_rows.append(bits.to_bytes(mask_bytes, "big"))  # leftmost pixel in the top bit
    mask = b"".join(and_rows)

    # The height is doubled because the XOR image and the AND mask are stacked.
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 8, 0,
                         len(xor) + len(mask), 0, 0, 256, 0)
    rgbquads = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    return header + rgbquads + xor + mask


def ico_bytes(images):
    icondir = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for rows in images:
        image = image_bytes(rows)
        # bColorCount 0 means 256 colours.
        entries += struct.pack("<BBBBHHII", len(rows), len(rows), 0, 0, 1, 8, len(image), offset + len(data))
        data += image
    return icondir + entries + data


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "Quorvane.ico")
    with open(out, "wb") as f:
        f.write(ico_bytes([render(size) for size in SIZES]))


if __name__ == "__main__":
    main()
