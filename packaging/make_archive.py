"""Writes a release archive so that the same inputs always give the same bytes: the entries in
the order given, as ordinary files readable by all, all with one fixed time and no owner or
extra fields.

    make_archive.py CHANGELOG ARCHIVE [--sums SUMS] [--root FOLDER --prefix NAME/] FILE...

The entries' time is that of the latest entry in CHANGELOG (debian/changelog), the release's
date, so every way of building one commit gives the same archive. Each entry is named by the
file's bare name, or with --root by its path under FOLDER after NAME/. SUMS gets the archive's
SHA-256 in the format sha256sum reads.
"""

import argparse
import email.utils
import hashlib
import pathlib
import re
import sys
import time
import zipfile

UNIX_REGULAR_FILE = 0o100644
UNIX_SYSTEM = 3


def release_time(changelog):
    """The time of the changelog's latest entry, from its trailer line, as dpkg reads it."""
    for line in changelog.read_text(encoding="utf-8").splitlines():
        trailer = re.match(r"^ -- .*?  (.+)$", line)
        if trailer:
            try:
                return int(email.utils.parsedate_to_datetime(trailer.group(1)).timestamp())
            except (TypeError, ValueError):
                break
    sys.exit(f"make_archive.py: {changelog}: the latest entry has no trailer line with a date"
             " (' -- NAME <ADDRESS>  Fri, 18 Dec 2026 12:00:00 +0000'), which is the release's"
             " time")


def entry(name, epoch):
    # A zip holds local times from 1980 on, to the even second; the release's UTC time is kept.
    info = zipfile.ZipInfo(name, date_time=time.gmtime(epoch)[:6])
    info.create_system = UNIX_SYSTEM
    info.external_attr = UNIX_REGULAR_FILE << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def main():
    parser = argparse.ArgumentParser(prog="make_archive.py")
    parser.add_argument("changelog", type=pathlib.Path)
    parser.add_argument("archive", type=pathlib.Path)
    parser.add_argument("files", nargs="+", type=pathlib.Path)
    parser.add_argument("--sums", type=pathlib.Path)
    parser.add_argument("--root", type=pathlib.Path)
    parser.add_argument("--prefix", default="")
    arguments = parser.parse_args()
    epoch = release_time(arguments.changelog)
    with zipfile.ZipFile(arguments.archive, "w") as output:
        for file in arguments.files:
            name = file.relative_to(arguments.root).as_posix() if arguments.root else file.name
            output.writestr(entry(arguments.prefix + name, epoch), file.read_bytes(),
                            compresslevel=9)
    if arguments.sums:
        digest = hashlib.sha256(arguments.archive.read_bytes()).hexdigest()
        arguments.sums.write_text(f"{digest}  {arguments.archive.name}\n")


if __name__ == "__main__":
    main()
