#!/usr/bin/python3
"""Writes the crafted fuzz seeds into corpus/: levels at the edges of the record walk, which
random mutation of the sample levels reaches only slowly."""

import pathlib
import struct
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "samples"))
from make_samples import level  # noqa: E402

COUNT_OFFSET = 130


def with_count(data, record_count):
    data = bytearray(data)
    struct.pack_into("<d", data, COUNT_OFFSET, record_count)
    return bytes(data)


def with_elements(data, offset, elements):
    data = bytearray(data)
    struct.pack_into("<i", data, offset, elements)
    return bytes(data)


SEEDS = {
    # No tail, last record without elements: converts once, not back.
    "one_way.lev": level("one_way.lev", False, 3.0, [2, 1, 0], 0),
    # The record block ends exactly at the end of the file.
    "exact_end.leb": level("exact_end.leb", True, 2.0, [1, 2], 0),
    # Second record's element count (at 138 + 24 + 4) is 2^28: 16 times it is 2^32.
    "huge_elements.lev": with_elements(level("huge_elements.lev", False, 3.0, [1, 1, 1], 8),
                                       166, 1 << 28),
    # Second record's element count (at 146 + 8 + 4) is negative.
    "negative_elements.leb": with_elements(level("negative_elements.leb", True, 2.0, [0, 1], 8),
                                           158, -1),
    "infinite_count.lev": with_count(level("infinite_count.lev", False, 2.0, [1, 0], 16),
                                     float("inf")),
    "nan_count.leb": with_count(level("nan_count.leb", True, 1.0, [1], 16), float("nan")),
    "huge_count.leb": with_count(level("huge_count.leb", True, 2.0, [0, 0], 16), 1e300),
}


def main():
    folder = HERE / "corpus"
    folder.mkdir(exist_ok=True)
    for name, data in SEEDS.items():
        (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
