#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: key sequences for read_line_fuzz and small BMP files of
1, 4, 8 and 24 bits per pixel (plain, RLE8 and top-down) for logo_fuzz. Run it again after changing it:
python3 tests/fuzz/make_corpus.py"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ENTER, STOP = b"\xff", b"\x00"


def keys_file(row, col, prompt_len, colour, keys):
    return bytes([row, col, prompt_len, colour]) + keys


READ_LINE = {
    "plain": keys_file(4, 0, 12, 15, b"hello world" + ENTER),
    "commas_refused": keys_file(0, 0, 0, 7, b"a,b,,c" + ENTER),
    "quoted": keys_file(10, 3, 5, 9, b'"one, two" three' + ENTER + b'x"y,z"' + ENTER),
    "unclosed_quote": keys_file(2, 40, 30, 10, b'"abc, def'),
    "tabs_backspaces": keys_file(6, 70, 20, 11, b"ab\tcd\x08\x08\t\t\x08x" + ENTER),
    "backspace_quote": keys_file(1, 1, 0, 15, b'"a\x08\x08b,c' + ENTER),
    "long_line": keys_file(29, 79, 99, 15, b"x" * 300 + b"\t,\"" + ENTER),
    "tab_at_limit": keys_file(15, 0, 3, 15, b"y" * 250 + b"\t\t" + ENTER),
    "ignored_codes": keys_file(3, 0, 8, 12, b"a\x0a\x0b\x0c\x1c\x1d\x1e\x1fb\x0d\x1b\x7f\xfe" + ENTER),
    "stop": keys_file(20, 10, 15, 15, STOP + b"abc" + ENTER + b"next" + STOP),
    "many_lines": keys_file(25, 0, 40, 14, (b"line\tend" + ENTER) * 12),
}


def bmp(width, height, bits, palette, rows, compression=0, top_down=False):
    """rows: one list of palette indices (or (r, g, b) tuples for 24 bits) per row, top row first."""
    if compression == 1:
        data = b"".join(rle8_row(r) for r in reversed(rows)) + b"\x00\x01"
    else:
        data = b""
        for r in rows if top_down else reversed(rows):
            if bits == 24:
                line = b"".join(bytes([b, g, rr]) for rr, g, b in r)
            else:
                per_byte = 8 // bits
                line = bytearray((width * bits + 7) // 8)
                for x, v in enumerate(r):
                    shift = 8 - bits * (x % per_byte + 1)
                    line[x // per_byte] |= v << shift
                line = bytes(line)
            data += line + b"\x00" * (-len(line) % 4)
    table = b"".join(bytes([b, g, r, 0]) for r, g, b in palette)
    offset = 14 + 40 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bits, compression,
                       len(data), 2835, 2835, len(palette), 0)
    return header + info + table + data


def rle8_row(row):
    out = b""
    x = 0
    while x < len(row):
        run = 1
        while x + run < len(row) and row[x + run] == row[x] and run < 255:
            run += 1
        out += bytes([run, row[x]])
        x += run
    return out + b"\x00\x00"


VGA16 = [(0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170), (170, 85, 0),
         (170, 170, 170), (85, 85, 85), (85, 85, 255), (85, 255, 85), (85, 255, 255), (255, 85, 85),
         (255, 85, 255), (255, 255, 85), (255, 255, 255)]
GREY = [(i, i, i) for i in range(256)]


def checker(w, h, colours):
    return [[colours[(x // 2 + y // 2) % len(colours)] for x in range(w)] for y in range(h)]


LOGO = {
    "mono_1bit.bmp": bmp(16, 8, 1, [(0, 0, 0), (255, 255, 255)], checker(16, 8, [0, 1])),
    "vga_4bit.bmp": bmp(23, 10, 4, VGA16, [[(x + y) % 16 for x in range(23)] for y in range(10)]),
    "grey_8bit.bmp": bmp(32, 16, 8, GREY, [[(x * 8 + y) % 256 for x in range(32)] for y in range(16)]),
    "rle_8bit.bmp": bmp(24, 6, 8, VGA16, checker(24, 6, [15, 4, 15, 1]), compression=1),
    "top_down_8bit.bmp": bmp(17, 5, 8, VGA16, [[x % 16 for x in range(17)] for _ in range(5)], top_down=True),
    "rgb_24bit.bmp": bmp(21, 12, 24, [], [[(x * 12, y * 20, 255 - x * 12) for x in range(21)] for y in range(12)]),
    "one_pixel_24bit.bmp": bmp(1, 1, 24, [], [[(255, 255, 255)]]),
    "too_wide_8bit.bmp": bmp(456, 2, 8, VGA16, [[x % 16 for x in range(456)] for _ in range(2)]),
}


def write(folder, files):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("read_line", READ_LINE)
    write("logo", LOGO)
