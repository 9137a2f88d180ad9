#!/usr/bin/python3
"""Draws the welcome page's picture: an abstract 400 x 400 design in the program's palette (a dark field,
interfering rings of green and cyan, a soft glow), saved as a baseline JPEG of about 24 KB.

Usage: scripts/make_portrait.py [OUT]   (default: crates/zomu-gui/assets/portrait.jpg)
Needs ImageMagick's convert for the JPEG encoding; the pixels are computed here, so the result is the same
on every run with the same ImageMagick.
"""
import math
import os
import subprocess
import sys
import tempfile

SIZE = 400
TARGET_BYTES = 24_000
INK = (3, 5, 7)
GREEN = (0, 255, 65)
CYAN = (0, 212, 255)


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def pixel(x, y):
    u, v = (x - SIZE / 2) / (SIZE / 2), (y - SIZE / 2) / (SIZE / 2)
    r = math.hypot(u, v)
    # two sets of rings around off-centre points; where they interfere they make a moiré of lenses
    r1 = math.hypot(u + 0.28, v - 0.18)
    r2 = math.hypot(u - 0.24, v + 0.22)
    rings = 0.5 + 0.5 * math.sin(r1 * 34) * math.sin(r2 * 29)
    sweep = 0.5 + 0.5 * math.sin(math.atan2(v, u) * 3 + r * 6)
    glow = math.exp(-(r * 1.6) ** 2)
    accent = mix(GREEN, CYAN, sweep)
    colour = mix(INK, accent, rings ** 3 * (0.25 + 0.75 * glow))
    colour = mix(colour, (255, 255, 255), 0.35 * math.exp(-((r - 0.55) * 9) ** 2) * sweep)
    return bytes(max(0, min(255, round(c))) for c in colour)


def encode(ppm, out, quality):
    subprocess.run(["/usr/bin/convert", ppm, "-strip", "-interlace", "none", "-sampling-factor", "4:2:0",
                    "-quality", str(quality), out], check=True)
    return os.path.getsize(out)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "crates", "zomu-gui", "assets", "portrait.jpg")
    with tempfile.TemporaryDirectory() as tmp:
        ppm = os.path.join(tmp, "portrait.ppm")
        with open(ppm, "wb") as f:
            f.write(b"P6 %d %d 255\n" % (SIZE, SIZE))
            f.write(b"".join(pixel(x, y) for y in range(SIZE) for x in range(SIZE)))
        # the quality whose file size comes closest to the target
        best = min(range(30, 101), key=lambda q: abs(encode(ppm, os.path.join(tmp, "q.jpg"), q) - TARGET_BYTES))
        size = encode(ppm, out, best)
    print(f"{out}: quality {best}, {size} bytes")


if __name__ == "__main__":
    main()
