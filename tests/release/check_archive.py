"""Builds the release archive the documented way and checks what a player unpacks from it."""

import email.utils
import hashlib
import pathlib
import re
import struct
import subprocess
import sys
import unittest
import zipfile

CMAKE, BUILD_DIR, ARCHIVE, SUMS, TOVRIK, LAUNCHER, LEVTOOL = sys.argv[1:8]
PE_MACHINE_I386 = 0x14C


def pe_machine(image):
    pe_offset = struct.unpack_from("<I", image, 0x3C)[0]
    assert image[pe_offset:pe_offset + 4] == b"PE\0\0"
    return struct.unpack_from("<H", image, pe_offset + 4)[0]


class ReleaseArchive(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        subprocess.run([CMAKE, "--build", BUILD_DIR, "--target", "release_archive"],
                       check=True, stdout=subprocess.DEVNULL)
        with zipfile.ZipFile(ARCHIVE) as archive:
            cls.names = archive.namelist()
            cls.entries = archive.infolist()
            cls.contents = {name: archive.read(name) for name in cls.names}

    def test_holds_the_three_programs_the_text_and_the_licence_at_its_top(self):
        self.assertCountEqual(self.names, ["tovrik.exe", "launcher.exe", "levtool.exe",
                                           "README.txt", "LICENSE.txt"])

    def test_programs_are_the_built_32_bit_ones(self):
        for name, built in (("tovrik.exe", TOVRIK), ("launcher.exe", LAUNCHER),
                            ("levtool.exe", LEVTOOL)):
            with self.subTest(name):
                with open(built, "rb") as file:
                    self.assertEqual(self.contents[name], file.read())
                self.assertEqual(pe_machine(self.contents[name]), PE_MACHINE_I386)

    def test_texts_have_windows_line_endings(self):
        text = self.contents["README.txt"]
        self.assertNotIn(b"@", text)
        self.assertRegex(text.splitlines()[0], rb"^quor tools \d+\.\d+\.\d+$")
        licence = self.contents["LICENSE.txt"]
        self.assertEqual(licence.replace(b"\r\n", b"\n"),
                         (pathlib.Path(__file__).parents[2] / "LICENSE").read_bytes())
        for name in ("README.txt", "LICENSE.txt"):
            with self.subTest(name):
                text = self.contents[name]
                self.assertEqual(text.count(b"\n"), text.count(b"\r\n"))

    def test_entries_are_plain_files_dated_as_the_changelog(self):
        """Whatever builds it, git or no git, the time is the changelog's latest entry's."""
        changelog = (pathlib.Path(__file__).parents[2] / "debian/changelog").read_text()
        trailer = re.search(r"^ -- .*?  (.+)$", changelog, re.MULTILINE).group(1)
        released = email.utils.parsedate_to_datetime(trailer).timetuple()[:6]
        for entry in self.entries:
            with self.subTest(entry.filename):
                self.assertEqual(entry.external_attr >> 16, 0o100644)
                self.assertEqual(entry.date_time, released)
                self.assertEqual(entry.extra, b"")

    def test_sums_hold_the_archives_sha256(self):
        digest = hashlib.sha256(pathlib.Path(ARCHIVE).read_bytes()).hexdigest()
        self.assertEqual(pathlib.Path(SUMS).read_text(),
                         f"{digest}  {pathlib.Path(ARCHIVE).name}\n")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
