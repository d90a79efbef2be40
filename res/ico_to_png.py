#!/usr/bin/env python3
"""Writes the images of an icon file (.ico) as PNG files, one per size.

    python3 res/ico_to_png.py ICON OUTDIR

OUTDIR (made if need be) gets WIDTHxHEIGHT.png for each size in the icon,
from its image with the most colours; files of other names are left alone,
stale ones of this form removed. Images stored as PNG are copied as they
are; the others (bitmaps of 1, 4, 8, 24 or 32 bits a pixel, with their
transparency mask) are converted to RGBA. Only the standard library is used,
and the output depends on nothing but the icon, so every run gives the same
bytes. Exit status 1, with the reason, for a file that is not a usable icon.
"""

import os
import re
import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class IconError(Exception):
    pass


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def encode_png(width, height, rows):
    """rows: `height` byte strings of RGBA pixels, top row first."""
    raw = b"".join(b"\0" + row for row in rows)
    return (PNG_SIGNATURE +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def decode_bitmap(data, width, height):
    """A device-independent bitmap as an icon stores it: the colour image,
    then the 1-bit mask, both bottom row first, rows padded to 4 bytes."""
    if len(data) < 40:
        raise IconError("an image is cut short")
    (header_size, _, double_height, planes, bits, compression, _, _, _,
     used_colours, _) = struct.unpack_from("<IiiHHIIiiII", data, 0)
    if compression not in (0, 3) or bits not in (1, 4, 8, 24, 32):
        raise IconError("an image has %d bits a pixel, compression %d" %
                        (bits, compression))
    palette_size = (used_colours or (1 << bits)) if bits <= 8 else 0
    offset = header_size + (12 if compression == 3 else 0)
    palette = [data[offset + 4 * i: offset + 4 * i + 3]
               for i in range(palette_size)]  # blue, green, red
    offset += 4 * palette_size
    stride = ((width * bits + 31) // 32) * 4
    mask_stride = ((width + 31) // 32) * 4
    mask_offset = offset + stride * height
    if mask_offset > len(data):
        raise IconError("an image is cut short")
    has_mask = mask_offset + mask_stride * height <= len(data)
    rows = []
    for y in range(height - 1, -1, -1):
        line = data[offset + y * stride: offset + (y + 1) * stride]
        mask = (data[mask_offset + y * mask_stride:
                     mask_offset + (y + 1) * mask_stride] if has_mask else None)
        out = bytearray()
        for x in range(width):
            if bits == 32:
                b, g, r, a = line[4 * x: 4 * x + 4]
            elif bits == 24:
                b, g, r = line[3 * x: 3 * x + 3]
                a = 255
            else:
                per_byte = 8 // bits
                byte = line[x // per_byte]
                shift = 8 - bits * (x % per_byte + 1)
                index = (byte >> shift) & ((1 << bits) - 1)
                if index >= len(palette):
                    raise IconError("an image names a colour its palette lacks")
                b, g, r = palette[index]
                a = 255
            if mask is not None and bits != 32 and (mask[x // 8] >> (7 - x % 8)) & 1:
                a = 0
            out += bytes((r, g, b, a))
        rows.append(bytes(out))
    return encode_png(width, height, rows)


def png_size(data):
    if len(data) < 24 or data[12:16] != b"IHDR":
        raise IconError("an image stored as PNG has no header")
    return struct.unpack_from(">II", data, 16)


def read_icon(path):
    """{(width, height): png bytes}, from each size's deepest image."""
    with open(path, "rb") as f:
        icon = f.read()
    if len(icon) < 6:
        raise IconError("too short")
    reserved, kind, count = struct.unpack_from("<HHH", icon, 0)
    if reserved != 0 or kind != 1 or count == 0:
        raise IconError("not an icon file with images")
    best = {}
    for i in range(count):
        if 6 + 16 * (i + 1) > len(icon):
            raise IconError("its directory is cut short")
        (width, height, _, _, _, bits, size, offset) = struct.unpack_from(
            "<BBBBHHII", icon, 6 + 16 * i)
        data = icon[offset: offset + size]
        if size == 0 or len(data) != size:
            raise IconError("image %d lies outside the file" % (i + 1))
        if data.startswith(PNG_SIGNATURE):
            width, height = png_size(data)
            depth = 32
            png = data
        else:
            width, height = width or 256, height or 256
            depth = struct.unpack_from("<H", data, 14)[0] if len(data) >= 16 else 0
            png = None
        key = (width, height)
        if key not in best or depth > best[key][0]:
            best[key] = (depth, png, data)
    images = {}
    for (width, height), (_, png, data) in best.items():
        images[(width, height)] = png or decode_bitmap(data, width, height)
    return images


def main(argv):
    if len(argv) != 3:
        print("usage: ico_to_png.py ICON OUTDIR", file=sys.stderr)
        return 2
    try:
        images = read_icon(argv[1])
    except (IconError, OSError, struct.error) as error:
        print("ico_to_png.py: %s: %s" % (argv[1], error), file=sys.stderr)
        return 1
    os.makedirs(argv[2], exist_ok=True)
    for name in os.listdir(argv[2]):
        if re.fullmatch(r"[0-9]+x[0-9]+\.png", name):
            os.remove(os.path.join(argv[2], name))
    for (width, height), png in sorted(images.items()):
        with open(os.path.join(argv[2], "%dx%d.png" % (width, height)), "wb") as f:
            f.write(png)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
