#!/usr/bin/env python3
"""Regenerate res/launch.ico from the pixel art below.

The design: an application window (dark blue title bar with three small
buttons, white client area, drop shadow) with a green "play" arrow in it,
i.e. "start this program".

The .ico is committed, so building the launcher never needs Python; run
this only after changing the art:

    python3 res/make_icon.py            # rewrite res/launch.ico
    python3 res/make_icon.py --check    # exit 1 if launch.ico is stale
    python3 res/make_icon.py OUT.ico    # write somewhere else

Only the standard library is used and nothing time- or host-dependent goes
into the file, so every run produces the same bytes.
"""

import os
import struct
import sys

# In every grid '.' is a transparent pixel: AND-mask bit set, colour index 0.
# Index 0 is black in every palette, so the XOR pass leaves the desktop
# untouched where the mask is set.
TRANSPARENT = "."

# The classic 16-colour system palette.  A 16-colour icon is shown with
# these exact colours on 4-bit displays, so using them avoids dithering.
VGA16 = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]

KEY16 = {
    "K": 0,   # outline
    "T": 4,   # title bar (navy)
    "C": 14,  # title-bar button (aqua)
    "Y": 11,  # title-bar button (yellow)
    "R": 9,   # title-bar button (red)
    "W": 15,  # client area
    "D": 2,   # arrow outline (green)
    "L": 10,  # arrow fill (lime)
    "S": 8,   # drop shadow
}

MONO = [(0x00, 0x00, 0x00), (0xFF, 0xFF, 0xFF)]
KEY2 = {"K": 0, "W": 1}

# The 256-colour image uses its own palette for smooth shading; only the
# listed entries are referenced, the rest of the 256 slots stay black.
KEY256 = [
    ("K", (0x1E, 0x22, 0x2C)),  # outline
    ("1", (0x5A, 0x8C, 0xE6)),  # title bar, lightest at the top
    ("2", (0x46, 0x78, 0xD7)),
    ("3", (0x37, 0x64, 0xC3)),
    ("4", (0x2A, 0x52, 0xAD)),
    ("5", (0x20, 0x42, 0x96)),
    ("C", (0x4C, 0xD2, 0xE0)),  # title-bar buttons
    ("Y", (0xF5, 0xC8, 0x3C)),
    ("R", (0xE6, 0x4B, 0x41)),
    ("W", (0xFF, 0xFF, 0xFF)),  # client area, fading to a cool grey
    ("v", (0xF5, 0xF7, 0xFB)),
    ("w", (0xE9, 0xED, 0xF5)),
    ("D", (0x19, 0x6E, 0x2D)),  # arrow outline
    ("b", (0x8C, 0xE6, 0x82)),  # arrow fill, light at the top
    ("c", (0x82, 0xE0, 0x78)),
    ("d", (0x78, 0xDA, 0x6E)),
    ("e", (0x6E, 0xD2, 0x64)),
    ("f", (0x64, 0xCA, 0x5A)),
    ("g", (0x5A, 0xC2, 0x50)),
    ("h", (0x50, 0xB9, 0x48)),
    ("i", (0x46, 0xB0, 0x40)),
    ("j", (0x3C, 0xA6, 0x38)),
    ("k", (0x34, 0x9C, 0x32)),
    ("l", (0x2C, 0x92, 0x2C)),
    ("S", (0x8C, 0x8C, 0x8C)),  # drop shadow
]

ART_32_16 = [
    "................................",
    "................................",
    "..KKKKKKKKKKKKKKKKKKKKKKKKKKK...",
    ".KTTTTTTTTTTTTTTTTTTTTTTTTTTTKS.",
    ".KTTTTTTTTTTTTTTTCCCTYYYTRRRTKS.",
    ".KTTTTTTTTTTTTTTTCCCTYYYTRRRTKS.",
    ".KTTTTTTTTTTTTTTTCCCTYYYTRRRTKS.",
    ".KTTTTTTTTTTTTTTTTTTTTTTTTTTTKS.",
    ".KKKKKKKKKKKKKKKKKKKKKKKKKKKKKS.",
    ".KWWWWWWWWWWWWWWWWWWWWWWWWWWWKS.",
    ".KWWWWWWWWWWWWWWWWWWWWWWWWWWWKS.",
    ".KWWWWWWWWWDWWWWWWWWWWWWWWWWWKS.",
    ".KWWWWWWWWWDDDWWWWWWWWWWWWWWWKS.",
    ".KWWWWWWWWWDLLDDWWWWWWWWWWWWWKS.",
    ".KWWWWWWWWWDLLLLDDWWWWWWWWWWWKS.",
    ".KWWWWWWWWWDLLLLLLDWWWWWWWWWWKS.",
    ".KWWWWWWWWWDLLLLLLLDDWWWWWWWWKS.",
    ".KWWWWWWWWWDLLLLLLLLLDDWWWWWWKS.",
    ".KWWWWWWWWWDLLLLLLLLLLLDDWWWWKS.",
    ".KWWWWWWWWWDLLLLLLLLLDDWWWWWWKS.",
    ".KWWWWWWWWWDLLLLLLLDDWWWWWWWWKS.",
    ".KWWWWWWWWWDLLLLLLDWWWWWWWWWWKS.",
    ".KWWWWWWWWWDLLLLDDWWWWWWWWWWWKS.",
    ".KWWWWWWWWWDLLDDWWWWWWWWWWWWWKS.",
    ".KWWWWWWWWWDDDWWWWWWWWWWWWWWWKS.",
    ".KWWWWWWWWWDWWWWWWWWWWWWWWWWWKS.",
    ".KWWWWWWWWWWWWWWWWWWWWWWWWWWWKS.",
    ".KWWWWWWWWWWWWWWWWWWWWWWWWWWWKS.",
    "..KKKKKKKKKKKKKKKKKKKKKKKKKKK.S.",
    "..SSSSSSSSSSSSSSSSSSSSSSSSSSSSS.",
    "................................",
    "................................",
]

# Monochrome: no shadow (a black one would just thicken the frame) and a
# solid arrow, so the shape still reads without colour.
ART_32_2 = [
    "................................",
    "................................",
    "..KKKKKKKKKKKKKKKKKKKKKKKKKKK...",
    ".KKKKKKKKKKKKKKKKKKKKKKKKKKKKK..",
    ".KKKKKKKKKKKKKKKKWWWKWWWKWWWKK..",
    ".KKKKKKKKKKKKKKKKWWWKWWWKWWWKK..",
    ".KKKKKKKKKKKKKKKKWWWKWWWKWWWKK..",
    ".KKKKKKKKKKKKKKKKKKKKKKKKKKKKK..",
    ".KKKKKKKKKKKKKKKKKKKKKKKKKKKKK..",
    ".KWWWWWWWWWWWWWWWWWWWWWWWWWWWK..",
    ".KWWWWWWWWWWWWWWWWWWWWWWWWWWWK..",
    ".KWWWWWWWWWKWWWWWWWWWWWWWWWWWK..",
    ".KWWWWWWWWWKKKWWWWWWWWWWWWWWWK..",
    ".KWWWWWWWWWKKKKKWWWWWWWWWWWWWK..",
    ".KWWWWWWWWWKKKKKKKWWWWWWWWWWWK..",
    ".KWWWWWWWWWKKKKKKKKWWWWWWWWWWK..",
    ".KWWWWWWWWWKKKKKKKKKKWWWWWWWWK..",
    ".KWWWWWWWWWKKKKKKKKKKKKWWWWWWK..",
    ".KWWWWWWWWWKKKKKKKKKKKKKKWWWWK..",
    ".KWWWWWWWWWKKKKKKKKKKKKWWWWWWK..",
    ".KWWWWWWWWWKKKKKKKKKKWWWWWWWWK..",
    ".KWWWWWWWWWKKKKKKKKWWWWWWWWWWK..",
    ".KWWWWWWWWWKKKKKKKWWWWWWWWWWWK..",
    ".KWWWWWWWWWKKKKKWWWWWWWWWWWWWK..",
    ".KWWWWWWWWWKKKWWWWWWWWWWWWWWWK..",
    ".KWWWWWWWWWKWWWWWWWWWWWWWWWWWK..",
    ".KWWWWWWWWWWWWWWWWWWWWWWWWWWWK..",
    ".KWWWWWWWWWWWWWWWWWWWWWWWWWWWK..",
    "..KKKKKKKKKKKKKKKKKKKKKKKKKKK...",
    "................................",
    "................................",
    "................................",
]

# 16x16: one-pixel buttons, and no line under the title bar so the arrow
# keeps a sharp tip and a pixel of space above and below.
ART_16_16 = [
    "................",
    ".KKKKKKKKKKKKK..",
    "KTTTTTTTTTTTTTKS",
    "KTTTTTTTCTYTRTKS",
    "KTTTTTTTTTTTTTKS",
    "KWWWWWWWWWWWWWKS",
    "KWWWWDWWWWWWWWKS",
    "KWWWWDDDWWWWWWKS",
    "KWWWWDLLDDWWWWKS",
    "KWWWWDLLLLDWWWKS",
    "KWWWWDLLDDWWWWKS",
    "KWWWWDDDWWWWWWKS",
    "KWWWWDWWWWWWWWKS",
    "KWWWWWWWWWWWWWKS",
    ".KKKKKKKKKKKKK.S",
    "..SSSSSSSSSSSSSS",
]

ART_32_256 = [
    "................................",
    "................................",
    "..KKKKKKKKKKKKKKKKKKKKKKKKKKK...",
    ".K111111111111111111111111111KS.",
    ".K222222222222222CCC2YYY2RRR2KS.",
    ".K333333333333333CCC3YYY3RRR3KS.",
    ".K444444444444444CCC4YYY4RRR4KS.",
    ".K555555555555555555555555555KS.",
    ".KKKKKKKKKKKKKKKKKKKKKKKKKKKKKS.",
    ".KWWWWWWWWWWWWWWWWWWWWWWWWWWWKS.",
    ".KWWWWWWWWWWWWWWWWWWWWWWWWWWWKS.",
    ".KWWWWWWWWWDWWWWWWWWWWWWWWWWWKS.",
    ".KWWWWWWWWWDDDWWWWWWWWWWWWWWWKS.",
    ".KvvvvvvvvvDbbDDvvvvvvvvvvvvvKS.",
    ".KvvvvvvvvvDccccDDvvvvvvvvvvvKS.",
    ".KvvvvvvvvvDddddddDvvvvvvvvvvKS.",
    ".KvvvvvvvvvDeeeeeeeDDvvvvvvvvKS.",
    ".KvvvvvvvvvDfffffffffDDvvvvvvKS.",
    ".KvvvvvvvvvDgggggggggggDDvvvvKS.",
    ".KvvvvvvvvvDhhhhhhhhhDDvvvvvvKS.",
    ".KvvvvvvvvvDiiiiiiiDDvvvvvvvvKS.",
    ".KvvvvvvvvvDjjjjjjDvvvvvvvvvvKS.",
    ".KvvvvvvvvvDkkkkDDvvvvvvvvvvvKS.",
    ".KwwwwwwwwwDllDDwwwwwwwwwwwwwKS.",
    ".KwwwwwwwwwDDDwwwwwwwwwwwwwwwKS.",
    ".KwwwwwwwwwDwwwwwwwwwwwwwwwwwKS.",
    ".KwwwwwwwwwwwwwwwwwwwwwwwwwwwKS.",
    ".KwwwwwwwwwwwwwwwwwwwwwwwwwwwKS.",
    "..KKKKKKKKKKKKKKKKKKKKKKKKKKK.S.",
    "..SSSSSSSSSSSSSSSSSSSSSSSSSSSSS.",
    "................................",
    "................................",
]


def palette_256():
    colours = [(0, 0, 0)]  # index 0 stays black for transparent pixels
    key = {}
    for char, rgb in KEY256:
        key[char] = len(colours)
        colours.append(rgb)
    colours += [(0, 0, 0)] * (256 - len(colours))
    return colours, key


def _row_bytes(bits):
    # DIB scan lines are padded to a 32-bit boundary.
    return (bits + 31) // 32 * 4


def _pack_row(values, bpp):
    out = bytearray(_row_bytes(len(values) * bpp))
    per_byte = 8 // bpp
    for x, v in enumerate(values):
        shift = 8 - bpp * (x % per_byte + 1)
        out[x // per_byte] |= v << shift
    return bytes(out)


def dib(art, bpp, colours, key):
    """One icon image: BITMAPINFOHEADER, palette, XOR bitmap, AND mask."""
    height = len(art)
    width = len(art[0])
    if any(len(row) != width for row in art):
        raise ValueError("ragged art grid")
    if len(colours) != 1 << bpp or colours[0] != (0, 0, 0):
        raise ValueError("palette must have 2**bpp entries, index 0 black")
    xor = bytearray()
    mask = bytearray()
    for row in reversed(art):  # DIBs are stored bottom-up
        indices, bits = [], []
        for ch in row:
            if ch == TRANSPARENT:
                indices.append(0)
                bits.append(1)
            elif ch in key:
                indices.append(key[ch])
                bits.append(0)
            else:
                raise ValueError("character %r has no palette entry" % ch)
        xor += _pack_row(indices, bpp)
        mask += _pack_row(bits, 1)
    header = struct.pack(
        "<IiiHHIIiiII",
        40,               # biSize
        width,
        height * 2,       # XOR bitmap and AND mask stacked
        1,                # biPlanes
        bpp,
        0,                # BI_RGB
        len(xor) + len(mask),
        0, 0,             # no resolution
        0, 0,             # full palette, all important
    )
    pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in colours)
    return width, height, header + pal + bytes(xor) + bytes(mask)


def images():
    colours256, key256 = palette_256()
    # The order is deliberate: the launcher's resource is checked for it.
    return [
        (4, dib(ART_32_16, 4, VGA16, KEY16)),
        (1, dib(ART_32_2, 1, MONO, KEY2)),
        (4, dib(ART_16_16, 4, VGA16, KEY16)),
        (8, dib(ART_32_256, 8, colours256, key256)),
    ]


def build_ico():
    imgs = images()
    out = bytearray(struct.pack("<HHH", 0, 1, len(imgs)))
    offset = 6 + 16 * len(imgs)
    blobs = []
    for bpp, (width, height, blob) in imgs:
        # bColorCount is 0 when the image has 256 or more colours.
        count = (1 << bpp) if bpp < 8 else 0
        out += struct.pack("<BBBBHHII", width, height, count, 0, 1, bpp,
                           len(blob), offset)
        offset += len(blob)
        blobs.append(blob)
    for blob in blobs:
        out += blob
    return bytes(out)


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "launch.ico")
    data = build_ico()
    if argv[1:2] == ["--check"]:
        try:
            with open(default, "rb") as f:
                same = f.read() == data
        except OSError:
            same = False
        if not same:
            print("res/launch.ico is out of date; run res/make_icon.py",
                  file=sys.stderr)
            return 1
        return 0
    target = argv[1] if len(argv) > 1 else default
    with open(target, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
