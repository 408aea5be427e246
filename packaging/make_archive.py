"""Writes the release archive and its SHA256SUMS so that the same inputs always give the same
bytes: the entries in the order given, each under its bare name, as ordinary files readable by
all, all with one fixed time and no owner or extra fields.

    make_archive.py EPOCH ARCHIVE SUMS FILE...

EPOCH is the entries' time in seconds since 1970 (a zip holds times from 1980 on, to the even
second); SUMS gets the archive's SHA-256 in the format sha256sum reads.
"""

import hashlib
import pathlib
import sys
import time
import zipfile

ZIP_EARLIEST = 315532800  # 1980-01-01 00:00:00 UTC
UNIX_REGULAR_FILE = 0o100644
UNIX_SYSTEM = 3


def entry(name, epoch):
    info = zipfile.ZipInfo(name, date_time=time.gmtime(max(epoch, ZIP_EARLIEST))[:6])
    info.create_system = UNIX_SYSTEM
    info.external_attr = UNIX_REGULAR_FILE << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def main(epoch, archive, sums, *files):
    archive = pathlib.Path(archive)
    with zipfile.ZipFile(archive, "w") as output:
        for file in map(pathlib.Path, files):
            output.writestr(entry(file.name, int(epoch)), file.read_bytes(), compresslevel=9)
    digest = hashlib.sha256(archive.read_bytes()).hexdigest()
    pathlib.Path(sums).write_text(f"{digest}  {archive.name}\n")


if __name__ == "__main__":
    main(*sys.argv[1:])
