#!/usr/bin/python3
"""Writes the sample levels beside this script.

Every opaque byte (header, lead words, elements, moved value, tail) comes from a SHA-256
stream seeded by the file's name, so the files are deterministic but no field is all zero
and a byte that lands in the wrong place shows.
"""

import hashlib
import pathlib
import struct

EXTERNAL_MAGIC = b"POT1\x34"
INTERNAL_MAGIC = b"@@^!\x40"
HEADER_REST = 125


class Opaque:
    """A deterministic stream of bytes that are not all zero."""

    def __init__(self, seed):
        self.seed = seed.encode()
        self.counter = 0
        self.pending = b""

    def take(self, count):
        while len(self.pending) < count:
            block = hashlib.sha256(self.seed + self.counter.to_bytes(4, "little")).digest()
            self.pending += block
            self.counter += 1
        taken, self.pending = self.pending[:count], self.pending[count:]
        return taken


def level(name, internal, record_count, element_counts, tail_length):
    """One level: its records hold the given element counts; record_count is stored as is."""
    opaque = Opaque(name)
    header = (INTERNAL_MAGIC if internal else EXTERNAL_MAGIC) + opaque.take(HEADER_REST)
    count = struct.pack("<d", record_count)
    block = b"".join(
        opaque.take(4) + struct.pack("<i", elements) + opaque.take(16 * elements)
        for elements in element_counts
    )
    moved_value = opaque.take(8)
    tail = opaque.take(tail_length)
    if internal:
        return header + count + moved_value + block + tail
    return header + count + block + moved_value + tail


SAMPLES = {
    # External, five records of 2, 0, 3, 1 and 5 elements, and a tail.
    "meadow.lev": dict(internal=False, record_count=5.0, element_counts=[2, 0, 3, 1, 5],
                       tail_length=40),
    # Internal, four records, and a tail.
    "cavern.leb": dict(internal=True, record_count=4.0, element_counts=[1, 4, 0, 2],
                       tail_length=24),
    # External, record count 0: the moved value stands at 138, as in the Internal layout.
    "empty.lev": dict(internal=False, record_count=0.0, element_counts=[], tail_length=24),
    # External, record count 2.9: two records, then the moved value.
    "fractional.lev": dict(internal=False, record_count=2.9, element_counts=[3, 2],
                           tail_length=16),
    # External without a tail: the file ends with the moved value. The last record has
    # elements, so the Internal form converts back.
    "no_tail.lev": dict(internal=False, record_count=3.0, element_counts=[1, 0, 2],
                        tail_length=0),
}


def main():
    folder = pathlib.Path(__file__).resolve().parent
    for name, fields in SAMPLES.items():
        data = level(name, **fields)
        assert len(data) >= 158, name
        (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
