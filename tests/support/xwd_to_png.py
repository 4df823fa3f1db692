#!/usr/bin/env python3
"""Turns an X window dump (xwd, 24/32-bit TrueColor) into a PNG and checks that it is
a real picture: more than one colour and no single colour covering nearly all of it.

    xwd_to_png.py IN.xwd OUT.png

Exits 1 (and says why) for a dump it cannot read or a picture that shows nothing.
"""
import struct
import sys
import zlib
from collections import Counter

HEADER_FIELDS = 25  # CARD32 fields of the fixed header


def read_xwd(data):
    if len(data) < HEADER_FIELDS * 4:
        raise ValueError("too short for an xwd header")
    # The header is written in the dumping client's byte order; the version field (7)
    # tells which.
    order = ">" if struct.unpack(">I", data[4:8])[0] == 7 else "<"
    fields = struct.unpack(order + "25I", data[: HEADER_FIELDS * 4])
    (header_size, version, pixmap_format, depth, width, height, _xoffset, byte_order,
     _unit, _bit_order, _pad, bits_per_pixel, bytes_per_line, visual_class,
     red_mask, green_mask, blue_mask, _bits_per_rgb, _entries, ncolors) = fields[:20]
    if version != 7 or pixmap_format != 2:
        raise ValueError(f"unsupported dump: version {version}, format {pixmap_format}")
    if bits_per_pixel != 32 or depth < 24 or visual_class not in (4, 5):
        raise ValueError(f"unsupported pixels: {bits_per_pixel} bpp, depth {depth}, class {visual_class}")
    start = header_size + ncolors * 12
    if len(data) < start + bytes_per_line * height:
        raise ValueError("the dump ends before its pixels do")
    pixel_order = "<" if byte_order == 0 else ">"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    shifts = (shift(red_mask), shift(green_mask), shift(blue_mask))
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line: start + y * bytes_per_line + width * 4]
        values = struct.unpack(pixel_order + f"{width}I", line)
        row = bytearray()
        for value in values:
            row += bytes(((value >> shifts[0]) & 0xFF, (value >> shifts[1]) & 0xFF, (value >> shifts[2]) & 0xFF))
        rows.append(bytes(row))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        out.write(chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 3:
        print("usage: xwd_to_png.py IN.xwd OUT.png")
        return 2
    try:
        with open(sys.argv[1], "rb") as dump:
            width, height, rows = read_xwd(dump.read())
    except (OSError, ValueError, struct.error) as error:
        print(f"cannot read the window dump: {error}")
        return 1
    write_png(sys.argv[2], width, height, rows)
    colours = Counter()
    for row in rows[::4]:
        for x in range(0, len(row), 12):
            colours[row[x: x + 3]] += 1
    total = sum(colours.values())
    most = colours.most_common(1)[0][1] if colours else 0
    if len(colours) < 8 or most > total * 0.98:
        print(f"the picture shows nothing: {len(colours)} colours, the commonest covers {most} of {total} samples")
        return 1
    print(f"{width}x{height} picture, {len(colours)} colours sampled")
    return 0


if __name__ == "__main__":
    sys.exit(main())
