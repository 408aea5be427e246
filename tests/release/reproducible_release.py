"""Builds the release twice, each from its own copy of the sources in folders of different
lengths, at different times and under different umasks, and checks that both give the same
bytes: the programs, the archive and SHA256SUMS. Arguments: cmake and the source folder."""

import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

CMAKE, SOURCE = sys.argv[1:3]
PRESET = "windows-i686"
# What a build writes, relative to the build folder.
PRODUCTS = ["converter/win32/tovrik.exe", "launcher/win32/launcher.exe",
            "levtool/win32/levtool.exe", "quor-tools-*.zip", "SHA256SUMS"]
NOT_COPIED = shutil.ignore_patterns(".git", "build", "__pycache__")


def build_release(folder, umask):
    source = folder / "src"
    shutil.copytree(SOURCE, source, ignore=NOT_COPIED)

    def run(*arguments):
        subprocess.run([CMAKE, *arguments], cwd=source, check=True,
                       stdout=subprocess.DEVNULL, preexec_fn=lambda: os.umask(umask))

    run("--preset", PRESET)
    run("--build", "--preset", PRESET, "--target", "release_archive", "-j4")
    build = source / "build" / PRESET
    products = {}
    for pattern in PRODUCTS:
        found = list(build.glob(pattern))
        assert len(found) == 1, f"{pattern} in {build}: {found}"
        products[pattern] = hashlib.sha256(found[0].read_bytes()).hexdigest()
    return products


class ReproducibleRelease(unittest.TestCase):
    def test_two_clean_builds_give_the_same_bytes(self):
        with tempfile.TemporaryDirectory(prefix="quor-release-") as scratch:
            first = build_release(pathlib.Path(scratch) / "a", 0o022)
            second = build_release(pathlib.Path(scratch) / "a-much-longer-folder-name", 0o077)
        for name in PRODUCTS:
            with self.subTest(name):
                self.assertEqual(first[name], second[name])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
