#!/usr/bin/env python3
"""Writes two small icon files for the window-icon tests, 32x32 each:

  mask.ico  a 32-bit image whose alpha bytes are all 0, so its AND mask gives
            the transparency. Pixel (x, y), top row first: red x*8, green y*8,
            blue 0x80; the mask is white (transparent) where (x + y) % 3 == 0
            and black (opaque) elsewhere. The test expects exactly this.
  mono.ico  a monochrome (1-bit) image, which has no colour bitmap.

Usage: make_test_icons.py OUTPUT_DIR
"""
import struct
import sys
from pathlib import Path

SIDE = 32


def icon_file(bit_count, palette, pixel_rows, mask_rows):
    """One-image .ico; rows are given top row first and stored bottom-up."""
    header = struct.pack("<IiiHHIIiiII", 40, SIDE, 2 * SIDE, 1, bit_count, 0, 0, 0, 0, 0, 0)
    image = header + palette + b"".join(reversed(pixel_rows)) + b"".join(reversed(mask_rows))
    entry = struct.pack("<BBBBHHII", SIDE, SIDE, 0, 0, 1, bit_count, len(image), 6 + 16)
    return struct.pack("<HHH", 0, 1, 1) + entry + image


def bit_row(bits):
    """A 1-bit row, most significant bit first, padded to 4 bytes."""
    row = bytearray((len(bits) + 31) // 32 * 4)
    for x, bit in enumerate(bits):
        if bit:
            row[x // 8] |= 0x80 >> (x % 8)
    return bytes(row)


def mask_icon():
    pixels = [b"".join(bytes((0x80, y * 8, x * 8, 0)) for x in range(SIDE)) for y in range(SIDE)]
    mask = [bit_row([(x + y) % 3 == 0 for x in range(SIDE)]) for y in range(SIDE)]
    return icon_file(32, b"", pixels, mask)


def mono_icon():
    palette = bytes((0, 0, 0, 0, 255, 255, 255, 0))
    pixels = [bit_row([x < y for x in range(SIDE)]) for y in range(SIDE)]
    mask = [bit_row([False] * SIDE) for _ in range(SIDE)]
    return icon_file(1, palette, pixels, mask)


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    (out / "mask.ico").write_bytes(mask_icon())
    (out / "mono.ico").write_bytes(mono_icon())


if __name__ == "__main__":
    main()
