#!/usr/bin/env python3
"""Draws the two pictures of the built-in wizard pages and writes them as GIF files:
waiting.gif (32 x 32, a turning ring of dots) and completed.gif (48 x 48, a green tick).

The GIF writer is deliberately plain: a 128-colour table and LZW codes of a fixed 8 bits
(a clear code before the code table would need a ninth bit), so every code is one byte.
Run it from this folder: python3 make_gifs.py
"""
import math
import struct


def lzw_literal(indices):
    clear, end = 128, 129
    codes = [clear]
    run = 0
    for i in indices:
        if run == 120:
            codes.append(clear)
            run = 0
        codes.append(i)
        run += 1
    codes.append(end)
    data = bytes(codes)
    out = bytearray([7])  # minimum code size
    for k in range(0, len(data), 255):
        chunk = data[k:k + 255]
        out += bytes([len(chunk)]) + chunk
    out += b"\x00"
    return bytes(out)


def write_gif(path, width, height, palette, frames, delay_cs=0):
    table = list(palette) + [(0, 0, 0)] * (128 - len(palette))
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0xF6, 0, 0)  # global table of 128 colours
    for r, g, b in table:
        out += bytes([r, g, b])
    if len(frames) > 1:
        out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    for pixels in frames:
        out += b"\x21\xF9\x04" + struct.pack("<BHBB", 0x04, delay_cs, 0, 0)
        out += b"\x2C" + struct.pack("<HHHHB", 0, 0, width, height, 0)
        out += lzw_literal(pixels)
    out += b"\x3B"
    with open(path, "wb") as f:
        f.write(out)


def blend(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


WHITE = (255, 255, 255)
BLUE = (40, 96, 200)
GREEN = (40, 160, 60)
DARK_GREEN = (18, 96, 30)


def waiting():
    # palette: 0 white, 1..16 shades from white to blue
    palette = [WHITE] + [blend(WHITE, BLUE, k / 16) for k in range(1, 17)]
    size, dots, frames = 32, 8, []
    for f in range(dots):
        pixels = []
        for y in range(size):
            for x in range(size):
                shade = 0
                for d in range(dots):
                    a = 2 * math.pi * d / dots
                    cx, cy = 16 + 10.5 * math.cos(a), 16 + 10.5 * math.sin(a)
                    if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= 3.2 ** 2:
                        age = (f - d) % dots
                        shade = max(shade, 16 - age * 2)
                pixels.append(shade)
        frames.append(pixels)
    write_gif("waiting.gif", size, size, palette, frames, delay_cs=10)


def completed():
    palette = [WHITE, GREEN, DARK_GREEN, blend(WHITE, GREEN, 0.25)]
    size = 48
    pixels = []

    def near_segment(px, py, ax, ay, bx, by, r):
        vx, vy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)))
        dx, dy = px - (ax + t * vx), py - (ay + t * vy)
        return dx * dx + dy * dy <= r * r

    for y in range(size):
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            d = math.hypot(px - 24, py - 24)
            tick = near_segment(px, py, 13, 25, 21, 33, 3.2) or near_segment(px, py, 21, 33, 36, 15, 3.2)
            if tick:
                pixels.append(0)
            elif d <= 20:
                pixels.append(1)
            elif d <= 22:
                pixels.append(2)
            elif d <= 23:
                pixels.append(3)
            else:
                pixels.append(0)
    write_gif("completed.gif", size, size, palette, [pixels])


if __name__ == "__main__":
    waiting()
    completed()
