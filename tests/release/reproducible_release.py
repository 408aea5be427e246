"""Builds the release twice, each from its own copy of the sources in folders of different
lengths, at different times and under different umasks, and checks that both give the same
bytes: the archive, each program and text in it, and SHA256SUMS. Arguments: cmake and the
source folder."""

import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

CMAKE, SOURCE = sys.argv[1:3]
PRESET = "windows-i686"
NOT_COPIED = shutil.ignore_patterns(".git", "build", "__pycache__", "node_modules")


def digest(data):
    return hashlib.sha256(data).hexdigest()


def build_release(folder, umask):
    """Builds the release from a fresh copy of the sources; returns the digests of the
    archive, of SHA256SUMS and of each entry in the archive, by name."""
    source = folder / "src"
    shutil.copytree(SOURCE, source, ignore=NOT_COPIED)

    def run(*arguments):
        subprocess.run([CMAKE, *arguments], cwd=source, check=True,
                       stdout=subprocess.DEVNULL, preexec_fn=lambda: os.umask(umask))

    run("--preset", PRESET)
    run("--build", "--preset", PRESET, "--target", "release_archive", "-j4")
    build = source / "build" / PRESET
    [archive] = build.glob("quor-tools-*.zip")
    digests = {"archive": digest(archive.read_bytes()),
               "SHA256SUMS": digest((build / "SHA256SUMS").read_bytes())}
    with zipfile.ZipFile(archive) as entries:
        digests.update((name, digest(entries.read(name))) for name in entries.namelist())
    return digests


class ReproducibleRelease(unittest.TestCase):
    def test_two_clean_builds_give_the_same_bytes(self):
        with tempfile.TemporaryDirectory(prefix="quor-release-") as scratch:
            first = build_release(pathlib.Path(scratch) / "a", 0o022)
            second = build_release(pathlib.Path(scratch) / "a-much-longer-folder-name", 0o077)
        self.assertEqual(first.keys(), second.keys())
        for name in first:
            with self.subTest(name):
                self.assertEqual(first[name], second[name])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
