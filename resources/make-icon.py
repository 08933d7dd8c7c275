#!/usr/bin/env python3
"""Draws the program's icon and packs it as a Windows icon group.

    python3 resources/make-icon.py OUT.ico [PNG_DIR]

The picture is a full Moon on a night-blue tile with a signal arc going up to
it and coming back: the path of an EME contact. Every size is drawn from the
same shapes at its own resolution (edges anti-aliased by the distance to each
shape), so the small sizes stay sharp instead of being scaled down from the
large one. Each image is stored as a 32-bit RGBA PNG inside the .ico; with
PNG_DIR the PNGs are also written there one by one (icon-16.png, ...).

Only the standard library is used, so the Windows build needs nothing but
Debian's python3.
"""
import math
import os
import struct
import sys
import zlib

SIZES = (16, 32, 48, 64, 256)

TILE = (16, 38, 72)        # night blue
TILE_EDGE = (40, 78, 130)
MOON = (236, 232, 214)
CRATER = (196, 190, 170)
SIGNAL = (255, 176, 48)    # amber, the transmitter's colour


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def rounded_box(x, y, cx, cy, half, radius):
    """Signed distance to a square of half-width `half` with rounded corners."""
    qx = abs(x - cx) - (half - radius)
    qy = abs(y - cy) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def circle(x, y, cx, cy, r):
    return math.hypot(x - cx, y - cy) - r


def arc(x, y, cx, cy, r, width, a0, a1):
    """Signed distance to a stroked circular arc between angles a0..a1 (radians, y down)."""
    a = math.atan2(y - cy, x - cx)
    if a0 <= a <= a1:
        return abs(math.hypot(x - cx, y - cy) - r) - width / 2
    ends = [(cx + r * math.cos(t), cy + r * math.sin(t)) for t in (a0, a1)]
    return min(math.hypot(x - ex, y - ey) for ex, ey in ends) - width / 2


def over(dst, color, alpha):
    """Paints `color` with coverage `alpha` over the premultiplied pixel `dst`."""
    r, g, b, a = dst
    return (color[0] * alpha + r * (1 - alpha),
            color[1] * alpha + g * (1 - alpha),
            color[2] * alpha + b * (1 - alpha),
            alpha + a * (1 - alpha))


def draw(size):
    s = float(size)
    # Small sizes get thicker strokes relative to the tile, or they vanish.
    stroke = max(s * 0.055, 1.15)
    edge = max(s * 0.03, 0.9)
    moon_c, moon_r = (s * 0.62, s * 0.38), s * 0.25
    craters = [(0.55, 0.33, 0.055), (0.70, 0.45, 0.04), (0.58, 0.50, 0.03)] if size >= 32 else []
    station = (s * 0.2, s * 0.8)
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            x, y = px + 0.5, py + 0.5
            pix = (0.0, 0.0, 0.0, 0.0)
            d = rounded_box(x, y, s / 2, s / 2, s / 2 - 0.25, s * 0.18)
            cov = clamp(0.5 - d)
            if cov > 0:
                pix = over(pix, TILE_EDGE, cov)
                inner = clamp(0.5 - (d + edge))
                pix = over(pix, TILE, inner)
            # Two waves rising from the station toward the Moon; the Moon is
            # drawn over them, as if they reached it.
            for radius, strength in ((0.47, 1.0), (0.33, 0.8)):
                d = arc(x, y, station[0], station[1], s * radius, stroke, -math.pi / 2 + 0.05, -0.12)
                pix = over(pix, SIGNAL, clamp(0.5 - d) * strength)
            d = circle(x, y, moon_c[0], moon_c[1], moon_r)
            cov = clamp(0.5 - d)
            if cov > 0:
                pix = over(pix, MOON, cov)
                for cx, cy, cr in craters:
                    pix = over(pix, CRATER, clamp(0.5 - circle(x, y, s * cx, s * cy, s * cr)) * cov)
            d = circle(x, y, station[0], station[1], max(s * 0.07, 1.3))
            pix = over(pix, SIGNAL, clamp(0.5 - d))
            r, g, b, a = pix
            if a > 0:
                r, g, b = r / a, g / a, b / a
            row += bytes((int(round(clamp(r, 0, 255))), int(round(clamp(g, 0, 255))),
                          int(round(clamp(b, 0, 255))), int(round(a * 255))))
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """images: list of (size, png bytes). ICONDIR, then one entry per image, then the data."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, blob in images:
        dim = 0 if size >= 256 else size  # 0 stands for 256
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return out + data


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    images = [(size, png(size, draw(size))) for size in SIZES]
    if len(sys.argv) == 3:
        os.makedirs(sys.argv[2], exist_ok=True)
        for size, blob in images:
            with open(os.path.join(sys.argv[2], "icon-%d.png" % size), "wb") as f:
                f.write(blob)
    tmp = sys.argv[1] + ".tmp"
    with open(tmp, "wb") as f:
        f.write(ico(images))
    os.replace(tmp, sys.argv[1])


if __name__ == "__main__":
    main()
