#!/usr/bin/env python3
"""Draws the tray program's three icons as PNG files at the sizes a tray and a dialog ask for.

normal:       a blue disc with a white T, the server watched and nothing to report;
report_ready: an orange triangle with a white exclamation mark, a technical report is ready;
program:      a green rounded square with a white check mark, the program's own icon.
Each shape has a dark rim so that it stands out on light and dark panels alike. The shapes are
sampled 4 x 4 times per pixel, so small sizes stay smooth. Run from anywhere; writes beside itself.
"""
import os
import struct
import zlib

SIZES = (16, 22, 24, 32, 48, 64)
SAMPLES = 4


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def rounded(x0, y0, x1, y1, r):
    def inside(x, y):
        dx = max(x0 + r - x, 0, x - (x1 - r))
        dy = max(y0 + r - y, 0, y - (y1 - r))
        return dx * dx + dy * dy <= r * r and x0 <= x <= x1 and y0 <= y <= y1
    return inside


def triangle(points):
    (ax, ay), (bx, by), (cx, cy) = points

    def side(px, py, qx, qy, x, y):
        return (qx - px) * (y - py) - (qy - py) * (x - px)

    def inside(x, y):
        s1, s2, s3 = side(ax, ay, bx, by, x, y), side(bx, by, cx, cy, x, y), side(cx, cy, ax, ay, x, y)
        return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)
    return inside


def stroke(x0, y0, x1, y1, width):
    """A segment with round ends."""
    length2 = (x1 - x0) ** 2 + (y1 - y0) ** 2

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x0) * (x1 - x0) + (y - y0) * (y1 - y0)) / length2))
        px, py = x0 + t * (x1 - x0), y0 + t * (y1 - y0)
        return (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2
    return inside


def inset_triangle(points, by):
    cx = sum(p[0] for p in points) / 3
    cy = sum(p[1] for p in points) / 3
    return [(cx + (px - cx) * by, cy + (py - cy) * by) for px, py in points]


RIM = (20, 30, 45)
WHITE = (255, 255, 255)

# Layers on a unit square (0..1), drawn in order: (shape, colour).
TRIANGLE = [(0.5, 0.04), (0.98, 0.93), (0.02, 0.93)]
ICONS = {
    "normal": [
        (disc(0.5, 0.5, 0.48), RIM),
        (disc(0.5, 0.5, 0.42), (30, 110, 220)),
        (rect(0.24, 0.24, 0.76, 0.38), WHITE),
        (rect(0.43, 0.24, 0.57, 0.78), WHITE),
    ],
    "report_ready": [
        (triangle(TRIANGLE), RIM),
        (triangle(inset_triangle(TRIANGLE, 0.86)), (245, 120, 0)),
        (rect(0.43, 0.32, 0.57, 0.64), WHITE),
        (rect(0.43, 0.71, 0.57, 0.83), WHITE),
    ],
    "program": [
        (rounded(0.02, 0.02, 0.98, 0.98, 0.2), RIM),
        (rounded(0.08, 0.08, 0.92, 0.92, 0.16), (40, 160, 70)),
        (stroke(0.25, 0.52, 0.43, 0.70, 0.14), WHITE),
        (stroke(0.43, 0.70, 0.76, 0.30, 0.14), WHITE),
    ],
}


def render(layers, size):
    pixels = bytearray()
    for row in range(size):
        pixels.append(0)  # PNG filter: none
        for col in range(size):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (col + (sx + 0.5) / SAMPLES) / size
                    y = (row + (sy + 0.5) / SAMPLES) / size
                    colour = None
                    for inside, fill in layers:
                        if inside(x, y):
                            colour = fill
                    if colour is not None:
                        r, g, b, a = r + colour[0], g + colour[1], b + colour[2], a + 1
            n = SAMPLES * SAMPLES
            if a == 0:
                pixels += bytes(4)
            else:
                pixels += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
    return bytes(pixels)


def png(size, data):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(data, 9)) + chunk(b"IEND", b"")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, layers in ICONS.items():
        for size in SIZES:
            with open(os.path.join(here, f"{name}_{size}.png"), "wb") as out:
                out.write(png(size, render(layers, size)))


if __name__ == "__main__":
    main()
