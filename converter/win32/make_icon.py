#!/usr/bin/python3
"""Writes tovrik.ico beside this script: a level tile crossed by a two-way arrow.

The icon holds three images, each a BITMAPINFOHEADER bitmap with its colour table, its
colour bits and its 1-bit transparency mask: 32x32 in 16 colours, 32x32 in 256 colours and
16x16 in 256 colours. Run it again after changing the drawing; the output is deterministic.
"""

import pathlib
import struct

# The 16-colour images use the classic 16 colours, so they look right on any display.
CLASSIC_16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]

FRAME = (0, 0, 0)
FLOOR = (0, 128, 128)
GRID = (0, 255, 255)
WALL = (128, 128, 0)
WALL_TOP = (255, 255, 0)
ARROW = (255, 255, 255)
ARROW_EDGE = (0, 0, 0)

# Cells of the 4x4 tile that hold a wall block, as (column, row).
WALLS = {(0, 0), (3, 0), (1, 3), (2, 3), (3, 2)}


def in_arrow(x, y):
    """A double-headed horizontal arrow across the tile's middle, in unit coordinates."""
    dy = abs(y - 0.5)
    if 0.32 <= x <= 0.68 and dy <= 0.07:
        return True
    head = 0.32 - x if x < 0.32 else x - 0.68 if x > 0.68 else -1
    return 0 <= head <= 0.18 and dy <= 0.19 - head


def pixel(x, y, size, shaded):
    """The colour at the pixel whose centre is (x, y) in unit coordinates; None is clear."""
    margin = 1.0 / size
    if not (margin <= x <= 1 - margin and margin <= y <= 1 - margin):
        return None
    step = 1.0 / size
    if in_arrow(x, y):
        return ARROW
    if any(in_arrow(x + dx, y + dy) for dx in (-step, 0, step) for dy in (-step, 0, step)):
        return ARROW_EDGE
    if x < 2 * margin or x > 1 - 2 * margin or y < 2 * margin or y > 1 - 2 * margin:
        return FRAME
    cell = (min(int((x - 2 * margin) / (1 - 4 * margin) * 4), 3),
            min(int((y - 2 * margin) / (1 - 4 * margin) * 4), 3))
    if cell in WALLS:
        top = ((y - 2 * margin) / (1 - 4 * margin) * 4) % 1 < 0.3
        colour = WALL_TOP if top else WALL
    else:
        cell_x = ((x - 2 * margin) / (1 - 4 * margin) * 4) % 1
        cell_y = ((y - 2 * margin) / (1 - 4 * margin) * 4) % 1
        on_grid = size >= 32 and (cell_x < 0.12 or cell_y < 0.12)
        colour = GRID if on_grid else FLOOR
    if shaded:
        # Light from the top left: up to a quarter brighter there, darker to the bottom right.
        light = 1.25 - 0.5 * (x + y) / 2
        colour = tuple(min(255, round(channel * light)) for channel in colour)
    return colour


def draw(size, shaded):
    """Rows from the top, each a list of colours or None for clear pixels."""
    return [[pixel((column + 0.5) / size, (row + 0.5) / size, size, shaded)
             for column in range(size)] for row in range(size)]


def padded(row_bytes):
    return row_bytes + b"\0" * (-len(row_bytes) % 4)


def bitmap(rows, bits, palette):
    """One icon image: header, colour table, colour bits and mask, rows bottom up."""
    size = len(rows)
    index = {colour: number for number, colour in enumerate(palette)}
    colour_rows = []
    mask_rows = []
    for row in reversed(rows):
        indices = [index[colour] if colour else 0 for colour in row]
        if bits == 4:
            data = bytes(indices[i] << 4 | indices[i + 1] for i in range(0, size, 2))
        else:
            data = bytes(indices)
        colour_rows.append(padded(data))
        mask = 0
        for colour in row:
            mask = mask << 1 | (colour is None)
        mask_rows.append(padded(mask.to_bytes(size // 8, "big")))
    colours = 1 << bits
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    table += b"\0" * (4 * (colours - len(palette)))
    pixels = b"".join(colour_rows) + b"".join(mask_rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, len(pixels), 0, 0,
                         colours, 0)
    return header + table + pixels


def image(size, bits):
    rows = draw(size, shaded=bits == 8)
    if bits == 4:
        palette = CLASSIC_16
    else:
        palette = sorted({colour for row in rows for colour in row if colour})
        assert len(palette) <= 256
    return size, bits, bitmap(rows, bits, palette)


def icon_file(images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    for size, bits, data in images:
        colour_count = 16 if bits == 4 else 0  # 0 stands for 256 or more
        entries += struct.pack("<BBBBHHII", size, size, colour_count, 0, 1, bits, len(data),
                               offset)
        offset += len(data)
    return directory + entries + b"".join(data for _, _, data in images)


def main():
    images = [image(32, 4), image(32, 8), image(16, 8)]
    target = pathlib.Path(__file__).with_name("tovrik.ico")
    target.write_bytes(icon_file(images))
    print(f"wrote {target}")


if __name__ == "__main__":
    main()
