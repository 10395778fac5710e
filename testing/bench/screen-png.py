#!/usr/bin/env python3
"""Writes an Xvfb screen file (XWD, 24-bit colour in 32 bits a pixel) as a PNG.

    screen-png.py Xvfb_screen0 out.png
"""
import struct
import sys
import zlib


def main(screen_path, png_path):
    with open(screen_path, "rb") as screen:
        data = screen.read()
    header_size, _, _, depth, width, height = struct.unpack(">6I", data[:24])
    bits_per_pixel, bytes_per_line = struct.unpack(">2I", data[44:52])
    colours = struct.unpack(">I", data[76:80])[0]
    pixels = header_size + colours * 12
    if bits_per_pixel != 32:
        sys.exit("screen-png: %d bits a pixel, not 32" % bits_per_pixel)
    rows = []
    for y in range(height):
        line = data[pixels + y * bytes_per_line : pixels + y * bytes_per_line + width * 4]
        row = bytearray(b"\0")
        for x in range(0, len(line), 4):
            blue, green, red = line[x], line[x + 1], line[x + 2]
            row += bytes((red, green, blue))
        rows.append(bytes(row))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(png_path, "wb") as png:
        png.write(b"\x89PNG\r\n\x1a\n")
        png.write(chunk(b"IHDR", struct.pack(">2I5B", width, height, 8, 2, 0, 0, 0)))
        png.write(chunk(b"IDAT", zlib.compress(b"".join(rows))))
        png.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
