"""Where levtool's buffers stand against the file's bytes in the page.

The kernel copies between the page cache and a buffer at a fraction of its speed on some
processors when the buffer's place in its page is 1 to 31 bytes off the file's, either way.
Each read and write of a page or more of the level's bytes that levtool makes (pread64 and pwrite64, seen through
strace with their raw arguments) must be at a distance of 0 or of 32 to 4064 bytes. A level held
whole, one read in windows, and the copy of a large level's moved block, both ways. check reads a
large level in windows only on one processor: on more, it walks the level where the system maps
it, and reads none of it.

The program's path comes from LEVTOOL."""

import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "desktop"))
from desktop import make_samples  # noqa: E402

LEVTOOL = os.environ["LEVTOOL"]
STRACE = shutil.which("strace") or "/usr/bin/strace"
PAGE = 4096
BAND = 32
CALL = re.compile(r"^(?:\[pid +\d+\] )?(pread64|pwrite64)\((0x[0-9a-f]+|\d+), (0x[0-9a-f]+), "
                  r"(0x[0-9a-f]+), (0x[0-9a-f]+|\d+)\) = (0x[0-9a-f]+|-?\d+)")


def level(records, internal):
    """A level of records (element counts), above levtool's 16 MiB held whole when large."""
    header = bytes(range(125)) + struct.pack("<d", float(len(records)))
    block = b"".join(b"LEAD" + struct.pack("<i", n) + b"e" * (16 * n) for n in records)
    moved, tail = b"MOVEDVAL", b"tail" * 10
    if internal:
        return make_samples.INTERNAL_MAGIC + header + moved + block + tail
    return make_samples.EXTERNAL_MAGIC + header + block + moved + tail


def distances(arguments, cwd, processors=()):
    """Each pread64 and pwrite64 of levtool's run, on the given processors if any: (call,
    distance of its buffer from its offset's place in the page)."""
    pinned = ["taskset", "-c", ",".join(map(str, processors))] if processors else []
    trace = subprocess.run([*pinned, STRACE, "-f", "-qq", "-e", "trace=pread64,pwrite64",
                            "-e", "raw=pread64,pwrite64", LEVTOOL, *arguments],
                           cwd=cwd, capture_output=True, text=True, timeout=120)
    if trace.returncode != 0:
        raise AssertionError(f"levtool {' '.join(arguments)}: {trace.stderr}")
    found = []
    for line in trace.stderr.splitlines():
        match = CALL.match(line)
        # A page or more: the few bytes of a header or of the dynamic loader's reads cost nothing.
        if match and int(match.group(4), 16) >= PAGE:
            buffer, offset = int(match.group(3), 16), int(match.group(5), 0)
            found.append((match.group(1), (buffer - offset) % PAGE))
    return found


class BufferPlaces(unittest.TestCase):
    def test_no_copy_is_in_the_band(self):
        held = [1 << 16, 0, 3]  # 1 MiB, from its own mapping as large blocks are
        large = [1 << 20, 3, 0, 1] * 2
        cases = [
            ("a level held whole", "held.lev", level(held, internal=False)),
            ("an External level read in windows", "big.lev", level(large, internal=False)),
            ("an Internal level read in windows", "big.leb", level(large, internal=True)),
        ]
        for case, name, data in cases:
            for command in (["check", name], ["convert", "-o", "out", name]):
                with self.subTest(case=case, command=command[0]), \
                        tempfile.TemporaryDirectory() as folder:
                    (pathlib.Path(folder) / name).write_bytes(data)
                    if case != "a level held whole" and command[0] == "check":
                        self.assertEqual(distances(command, folder, (0, 1)), [])
                        calls = distances(command, folder, (0,))
                    else:
                        calls = distances(command, folder)
                    self.assertTrue(calls, "levtool made no pread64 or pwrite64")
                    for call, distance in calls:
                        self.assertFalse(0 < distance < BAND or distance > PAGE - BAND,
                                         f"{call} at {distance} bytes off its offset's place")


if __name__ == "__main__":
    unittest.main()
