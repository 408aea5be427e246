#!/usr/bin/python3
"""Writes tovrik's desktop icons under icons/hicolor beside this script: PNGs at the usual
sizes and a scalable SVG, drawn from the artwork of the Windows icon (converter/win32/
make_icon.py): a level tile crossed by a two-way arrow.

The small sizes are that artwork drawn at their own size, as the Windows icon's are; from
32 pixels up the 32-pixel drawing is scaled, so the frame and the floor's grid keep their
proportions. Run it again after changing the drawing; the output is deterministic.
"""

import importlib.util
import pathlib
import struct
import zlib

HERE = pathlib.Path(__file__).resolve().parent
ARTWORK = HERE.parent / "converter" / "win32" / "make_icon.py"
SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
# The size whose proportions the larger icons keep.
DRAWING_SIZE = 32


def _load_artwork():
    module_spec = importlib.util.spec_from_file_location("make_icon", ARTWORK)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


art = _load_artwork()


def rows(size):
    """Rows from the top, each a list of RGBA tuples."""
    drawn_at = size if size < DRAWING_SIZE else DRAWING_SIZE
    return [[(*colour, 255) if colour else (0, 0, 0, 0)
             for colour in (art.pixel((column + 0.5) / size, (row + 0.5) / size, drawn_at,
                                      shaded=True)
                            for column in range(size))]
            for row in range(size)]


def png(pixels):
    """A PNG of 8-bit RGBA pixels, each row unfiltered."""
    height, width = len(pixels), len(pixels[0])

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data)))

    raw = b"".join(b"\0" + bytes(channel for pixel in row for channel in pixel)
                   for row in pixels)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def hex_colour(colour):
    return "#%02x%02x%02x" % colour


def arrow_points():
    """The arrow's outline in the 32-unit square: a shaft and two heads (make_icon.in_arrow)."""
    outline = [(0.14, 0.5), (0.32, 0.31), (0.32, 0.43), (0.68, 0.43), (0.68, 0.31),
               (0.86, 0.5), (0.68, 0.69), (0.68, 0.57), (0.32, 0.57), (0.32, 0.69)]
    return " ".join(f"{x * DRAWING_SIZE:g},{y * DRAWING_SIZE:g}" for x, y in outline)


def svg():
    """The 32-pixel drawing as shapes: frame, floor cells with their grid, wall blocks with
    their lit tops, the light from the top left, and the arrow with its dark edge."""
    unit = DRAWING_SIZE
    inner, cell = 2, (unit - 4) / 4
    grid = 0.12 * cell
    shapes = [f'<rect x="1" y="1" width="{unit - 2}" height="{unit - 2}" '
              f'fill="{hex_colour(art.FRAME)}"/>']
    for row in range(4):
        for column in range(4):
            x, y = inner + column * cell, inner + row * cell
            if (column, row) in art.WALLS:
                shapes.append(f'<rect x="{x:g}" y="{y:g}" width="{cell:g}" height="{cell:g}" '
                              f'fill="{hex_colour(art.WALL)}"/>')
                shapes.append(f'<rect x="{x:g}" y="{y:g}" width="{cell:g}" '
                              f'height="{0.3 * cell:g}" fill="{hex_colour(art.WALL_TOP)}"/>')
            else:
                shapes.append(f'<rect x="{x:g}" y="{y:g}" width="{cell:g}" height="{cell:g}" '
                              f'fill="{hex_colour(art.GRID)}"/>')
                shapes.append(f'<rect x="{x + grid:g}" y="{y + grid:g}" '
                              f'width="{cell - grid:g}" height="{cell - grid:g}" '
                              f'fill="{hex_colour(art.FLOOR)}"/>')
    shapes.append(f'<rect x="1" y="1" width="{unit - 2}" height="{unit - 2}" '
                  f'fill="url(#light)"/>')
    points = arrow_points()
    shapes.append(f'<polygon points="{points}" fill="{hex_colour(art.ARROW_EDGE)}" '
                  f'stroke="{hex_colour(art.ARROW_EDGE)}" stroke-width="2" '
                  f'stroke-linejoin="round"/>')
    shapes.append(f'<polygon points="{points}" fill="{hex_colour(art.ARROW)}"/>')
    body = "\n  ".join(shapes)
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="{unit}" height="{unit}" viewBox="0 0 {unit} {unit}">
  <defs>
    <linearGradient id="light" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#ffffff" stop-opacity="0.2"/>
      <stop offset="0.5" stop-color="#ffffff" stop-opacity="0"/>
      <stop offset="0.5" stop-color="#000000" stop-opacity="0"/>
      <stop offset="1" stop-color="#000000" stop-opacity="0.25"/>
    </linearGradient>
  </defs>
  {body}
</svg>
"""


def main():
    theme = HERE / "icons" / "hicolor"
    for size in SIZES:
        target = theme / f"{size}x{size}" / "apps" / "tovrik.png"
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(png(rows(size)))
        print(f"wrote {target}")
    target = theme / "scalable" / "apps" / "tovrik.svg"
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_text(svg())
    print(f"wrote {target}")


if __name__ == "__main__":
    main()
