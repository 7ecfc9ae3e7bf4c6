#!/usr/bin/python3
# Draws kqxplayer.png, the 256x256 application icon: a dark rounded square, a light pair of
# beamed notes and a blue waveform beneath them. Drawn four times larger and scaled down, which
# is PIL's way to smooth edges.
# Usage: app/packaging/make_icon.py [OUT.png]   (default: kqxplayer.png beside this script)
import math
import os
import sys

from PIL import Image, ImageDraw

SIZE = 256
S = 4  # supersampling factor
N = SIZE * S

BLUE = (90, 170, 255, 255)
BLUE_DEEP = (50, 110, 210, 255)
NOTE = (236, 240, 246, 255)


def rounded_square():
    """The body: a vertical gradient clipped to a rounded square, with a thin blue rim."""
    margin, radius = 10 * S, 52 * S
    gradient = Image.new("RGBA", (N, N))
    top, bottom = (40, 45, 54), (14, 16, 20)
    draw = ImageDraw.Draw(gradient)
    for y in range(N):
        t = y / (N - 1)
        draw.line([(0, y), (N, y)], fill=tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)))
    mask = Image.new("L", (N, N), 0)
    ImageDraw.Draw(mask).rounded_rectangle(
        [margin, margin, N - margin, N - margin], radius=radius, fill=255)
    image = Image.new("RGBA", (N, N), (0, 0, 0, 0))
    image.paste(gradient, (0, 0), mask)
    ImageDraw.Draw(image).rounded_rectangle(
        [margin, margin, N - margin, N - margin], radius=radius, outline=BLUE_DEEP, width=3 * S)
    return image


def notes(draw):
    """Two eighth notes joined by a beam."""
    heads = [(92, 150), (164, 134)]
    stem_top = [(h[0] + 17, 62 + (h[1] - 150)) for h in heads]
    for (x, y), (sx, sy) in zip(heads, stem_top):
        # A slanted oval head whose right edge carries the stem.
        head = Image.new("L", (60 * S, 44 * S), 0)
        ImageDraw.Draw(head).ellipse([4 * S, 6 * S, 56 * S, 38 * S], fill=255)
        head = head.rotate(22, resample=Image.BICUBIC, expand=False)
        draw.bitmap(((x - 30) * S, (y - 22) * S), head, fill=NOTE)
        draw.rectangle([(sx - 5) * S, sy * S, (sx + 2) * S, (y - 4) * S], fill=NOTE)
    (x0, y0), (x1, y1) = stem_top
    beam = 16
    draw.polygon([((x0 - 5) * S, y0 * S), ((x1 + 2) * S, y1 * S),
                  ((x1 + 2) * S, (y1 + beam) * S), ((x0 - 5) * S, (y0 + beam) * S)], fill=NOTE)


def waveform(draw):
    """A decaying wave across the lower part, the player's sound."""
    points = []
    for i in range(0, 169):
        x = 44 + i
        t = i / 168
        amplitude = 22 * math.sin(math.pi * t) * (0.55 + 0.45 * math.cos(5 * math.pi * t) ** 2)
        y = 200 + amplitude * math.sin(2 * math.pi * 5.5 * t)
        points.append((x * S, y * S))
    draw.line(points, fill=BLUE, width=7 * S, joint="curve")
    for x, y in (points[0], points[-1]):
        r = 3.5 * S
        draw.ellipse([x - r, y - r, x + r, y + r], fill=BLUE)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "kqxplayer.png")
    image = rounded_square()
    draw = ImageDraw.Draw(image)
    notes(draw)
    waveform(draw)
    image.resize((SIZE, SIZE), Image.LANCZOS).save(out, optimize=True)


if __name__ == "__main__":
    main()
