#!/usr/bin/env python3
"""Draws the two bitmap assets of the web console: the home-screen picture and the application icon.

Usage: python3 web/tools/make_images.py [assets-folder]   (default: the web/assets folder beside this script)

The drawing is pure arithmetic (no randomness, no fonts, standard library only), so running it again gives
the same pictures byte for byte on the same Python and zlib. Shapes are described by signed distance
functions: the distance to an edge doubles as the anti-aliasing coverage, which keeps edges smooth
without supersampling the whole picture.
"""

import math
import struct
import sys
import zlib
from pathlib import Path

# Brand colours: a deep night blue fading into teal, with a cyan glow and near-white marks.
NIGHT = (7, 16, 40)
TEAL = (11, 112, 120)
GLOW = (48, 196, 206)
MARK = (244, 250, 252)


def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def coverage(distance):
    """Share of a pixel covered by a shape, from the signed distance of its centre to the shape's edge."""
    return clamp01(0.5 - distance)


def lerp(a, b, t):
    return a + (b - a) * t


def blend(under, over, alpha):
    return tuple(lerp(u, o, alpha) for u, o in zip(under, over))


def sd_rounded_box(px, py, cx, cy, half, radius):
    qx = abs(px - cx) - (half - radius)
    qy = abs(py - cy) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def sd_triangle(px, py, pts):
    """Signed distance to a triangle (negative inside): the distance to the nearest edge segment."""
    (ax, ay), (bx, by), (cx, cy) = pts
    edges = ((ax, ay, bx - ax, by - ay), (bx, by, cx - bx, cy - by), (cx, cy, ax - cx, ay - cy))
    best = float("inf")
    sides = set()
    for ox, oy, ex, ey in edges:
        vx, vy = px - ox, py - oy
        t = clamp01((vx * ex + vy * ey) / (ex * ex + ey * ey))
        dx, dy = vx - ex * t, vy - ey * t
        best = min(best, dx * dx + dy * dy)
        sides.add(ex * vy - ey * vx >= 0)
    # Inside means the same side of all three edges, whichever way the corners wind.
    d = math.sqrt(best)
    return -d if len(sides) == 1 else d


def play_triangle(cx, cy, size):
    """A right-pointing triangle placed by its centroid rather than its bounding box, which looks centred."""
    h = size * 0.5
    shift = size * 0.08
    return ((cx - h * 0.75 + shift, cy - h), (cx - h * 0.75 + shift, cy + h), (cx + h * 0.95 + shift, cy))


def png(width, height, channels, rows):
    """Encodes rows (bytes of width*channels each) as an 8-bit PNG, using the Up filter for every row."""
    colour_type = {3: 2, 4: 6}[channels]
    raw = bytearray()
    previous = bytes(width * channels)
    for row in rows:
        raw.append(2)
        raw += bytes([(a - b) & 0xFF for a, b in zip(row, previous)])
        previous = row

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def home_screen(width=1743, height=902):
    """A diagonal night-to-teal gradient with a cyan glow, soft rings and a play mark in the centre."""
    cx, cy = width / 2.0, height / 2.0
    rings = ((150.0, 0.30), (215.0, 0.20), (290.0, 0.13), (375.0, 0.08), (470.0, 0.05), (575.0, 0.03))

    # Everything around the mark depends only on the distance to the centre, so it is tabulated once at a
    # quarter-pixel step. Glow (or vignette) and ring fold into one affine map of the gradient colour v:
    # v * scale[i] + offset[channel][i].
    steps = int(math.hypot(cx, cy) * 4) + 2
    scale, offset = [], ([], [], [])
    for i in range(steps):
        r = i / 4.0
        glow = 0.55 * math.exp(-((r / 330.0) ** 2))
        light = glow - 0.35 * clamp01((r - 520.0) / 520.0) ** 2
        keep, towards = (1.0 - light, light) if light > 0 else (1.0 + light, 0.0)
        ring = max(strength * clamp01(1.4 - abs(r - radius)) for radius, strength in rings)
        scale.append(keep * (1.0 - ring))
        for ch in range(3):
            offset[ch].append(GLOW[ch] * towards * (1.0 - ring) + 255.0 * ring + 0.5)

    dx2 = [(x + 0.5 - cx) ** 2 for x in range(width)]
    tx = [0.62 * x / (width - 1) for x in range(width)]
    rows = []
    for y in range(height):
        ty = 0.38 * y / (height - 1)
        dy2 = (y + 0.5 - cy) ** 2
        idx = [int(math.sqrt(d + dy2) * 4) for d in dx2]
        row = bytearray(width * 3)
        for ch in range(3):
            lo, span, add = NIGHT[ch] + (TEAL[ch] - NIGHT[ch]) * ty, TEAL[ch] - NIGHT[ch], offset[ch]
            row[ch::3] = bytes([int((lo + span * t) * scale[i] + add[i]) for t, i in zip(tx, idx)])
        rows.append(row)

    draw_play_badge(rows, cx, cy)
    return png(width, height, 3, rows)


def draw_play_badge(rows, cx, cy):
    """A frosted disc with a bright rim and a rounded play triangle, blended over the background."""
    disc, rim = 104.0, 3.0
    triangle = play_triangle(cx, cy, 92.0)
    box = int(disc + rim + 2)
    for y in range(int(cy) - box, int(cy) + box + 1):
        row = rows[y]
        for x in range(int(cx) - box, int(cx) + box + 1):
            px, py = x + 0.5, y + 0.5
            r = math.hypot(px - cx, py - cy)
            under = tuple(row[x * 3:x * 3 + 3])
            colour = blend(under, MARK, 0.10 * coverage(r - disc))
            colour = blend(colour, MARK, 0.85 * clamp01(rim / 2 + 0.5 - abs(r - disc)))
            colour = blend(colour, MARK, coverage(sd_triangle(px, py, triangle) - 6.0))
            row[x * 3:x * 3 + 3] = bytes(int(c + 0.5) for c in colour)


def app_icon(size=64):
    """A rounded square in the brand gradient with a soft top highlight and a white play triangle (RGBA)."""
    half = size / 2.0
    triangle = play_triangle(half, half, size * 0.40)
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            shape = coverage(sd_rounded_box(px, py, half, half, half - 1.0, size * 0.22))
            t = clamp01((0.45 * px + 0.55 * py) / size)
            colour = blend(NIGHT, TEAL, clamp01(t * 1.15))
            glow = math.exp(-((px - half) ** 2 + (py - half) ** 2) / (size * 0.32) ** 2)
            colour = blend(colour, GLOW, 0.35 * glow)
            colour = blend(colour, MARK, 0.10 * clamp01(1.0 - py / (size * 0.45)))
            colour = blend(colour, MARK, coverage(sd_triangle(px, py, triangle) - size * 0.05))
            row += bytes(int(c + 0.5) for c in colour) + bytes([int(255 * shape + 0.5)])
        rows.append(bytes(row))
    return png(size, size, 4, rows)


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "assets"
    icon = out / "icons" / "hicolor" / "64x64" / "apps" / "sorvane-network.png"
    icon.parent.mkdir(parents=True, exist_ok=True)
    (out / "SVHOMESCREEN.png").write_bytes(home_screen())
    icon.write_bytes(app_icon())


if __name__ == "__main__":
    main()
