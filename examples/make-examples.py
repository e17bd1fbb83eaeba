#!/usr/bin/env python3
"""Writes the example trees examples/old and examples/new (run once; the
files are committed). Deterministic: the same bytes on every run.

old/ and new/ hold two releases of a small application: a program image
whose functions call each other by relative offsets (a function added in the
middle shifts everything behind it and changes every call across it), a
bitmap with one region repainted, text files edited here and there, a
data file that did not change, and in new/ a translation in folders that
old/ lacks.
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def program(rng_seed, extra_function):
    """A toy program image: a header, then functions of pseudo-instructions,
    each with calls (E8 + 32-bit relative offset) to other functions."""
    rng = random.Random(rng_seed)
    bodies = []
    for i in range(160):
        body = bytearray()
        for _ in range(rng.randint(20, 90)):
            kind = rng.random()
            if kind < 0.15:
                body += b"\xE8" + b"CALL" + bytes([rng.randrange(160)])  # patched below
            elif kind < 0.5:
                body += bytes([0x48, 0x89, rng.choice([0xC7, 0xE5, 0x45, 0xD8])])
            elif kind < 0.7:
                body += bytes([0x8B, 0x45, rng.randrange(0, 128, 4)])
            else:
                body += bytes(rng.randrange(256) for _ in range(rng.randint(1, 4)))
        body += b"\xC3"
        bodies.append(body)
    if extra_function:
        bodies.insert(70, bytearray(b"\x55\x48\x89\xE5" + bytes(range(40, 200)) + b"\xC3"))
    starts, at = [], 64
    for body in bodies:
        starts.append(at)
        at += len(body) + (-len(body) % 16)
    image = bytearray(b"\x7fTOY" + struct.pack("<II", len(bodies), at) + bytes(56))
    for index, body in enumerate(bodies):
        body = bytearray(body)
        pos = body.find(b"\xE8CALL")
        while pos >= 0:
            target = starts[body[pos + 5] % len(bodies)]
            rel = target - (starts[index] + pos + 5)
            body[pos + 1:pos + 6] = struct.pack("<i", rel) + b"\x90"
            pos = body.find(b"\xE8CALL", pos + 6)
        image += body + b"\xCC" * (-len(body) % 16)
    return bytes(image)


def bitmap(repaint):
    """A 96x64 picture, 3 bytes a pixel; NEW repaints a rectangle."""
    rows = []
    for y in range(64):
        row = bytearray()
        for x in range(96):
            inside = repaint and 20 <= x < 50 and 10 <= y < 30
            row += bytes([x * 2 % 256, y * 4 % 256, 200 if inside else (x ^ y) % 256])
        rows.append(row)
    return b"BM" + struct.pack("<IHH", 96, 64, 24) + b"".join(rows)


README_OLD = """Toy Application 2.3
===================

Start the program with `toy --config config/settings.ini`.

Changes in 2.3:
- faster start-up
- the status line shows the time
"""

README_NEW = """Toy Application 2.4
===================

Start the program with `toy --config config/settings.ini`.

Changes in 2.4:
- pictures load in the background
- the picture viewer keeps its zoom

Changes in 2.3:
- faster start-up
- the status line shows the time
"""

SETTINGS_OLD = "[window]\nwidth=800\nheight=600\n\n[viewer]\nzoom=fit\ncache=16\n"
SETTINGS_NEW = "[window]\nwidth=1024\nheight=768\n\n[viewer]\nzoom=fit\nkeep-zoom=yes\ncache=32\n"

MESSAGES_DE = """[viewer]
loading=Bilder werden im Hintergrund geladen
zoom=Zoom bleibt erhalten
"""


def write(tree, name, data):
    path = os.path.join(HERE, tree, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def main():
    table = bytes(random.Random(5).randrange(256) for _ in range(8192))
    for tree, new in (("old", False), ("new", True)):
        write(tree, "bin/toy", program(1, new))
        write(tree, "share/splash.bmp", bitmap(new))
        write(tree, "README.txt", README_NEW if new else README_OLD)
        write(tree, "config/settings.ini", SETTINGS_NEW if new else SETTINGS_OLD)
        write(tree, "share/table.dat", table)
    write("new", "share/locale/de/messages.ini", MESSAGES_DE)


if __name__ == "__main__":
    main()
