"""Builds the release archive the documented way and checks what a player unpacks from it."""

import email.utils
import hashlib
import pathlib
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

CMAKE, BUILD_DIR, ARCHIVE, SUMS, TOVRIK, LAUNCHER, LEVTOOL = sys.argv[1:8]
PE_MACHINE_I386 = 0x14C
VERSION = re.search(r"project\(quortools VERSION ([\d.]+)",
                    (pathlib.Path(__file__).parents[2] / "CMakeLists.txt").read_text()).group(1)


def pe_machine(image):
    pe_offset = struct.unpack_from("<I", image, 0x3C)[0]
    assert image[pe_offset:pe_offset + 4] == b"PE\0\0"
    return struct.unpack_from("<H", image, pe_offset + 4)[0]


def version_blocks(data, offset=0, end=None):
    """The blocks of a Windows version resource (VS_VERSIONINFO) from offset to end, each as
    (key, value bytes, children): a block is its length, its value's length, its type (1 for
    text), its key in UTF-16 ending in a zero, its value and its children, each from a
    4-byte boundary."""
    end = len(data) if end is None else end
    blocks = []
    while offset + 6 <= end:
        length, value_length, text = struct.unpack_from("<HHH", data, offset)
        if length == 0:
            break
        key_end = data.index(b"\0\0", offset + 6)
        while (key_end - offset) % 2:
            key_end = data.index(b"\0\0", key_end + 1)
        key = data[offset + 6:key_end].decode("utf-16-le")
        value_start = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if text else value_length
        value = data[value_start:value_start + value_size]
        children_start = (value_start + value_size + 3) & ~3
        blocks.append((key, value, version_blocks(data, children_start, offset + length)))
        offset = (offset + length + 3) & ~3
    return blocks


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

    def test_only_levtool_carries_a_version_resource(self):
        for built in (TOVRIK, LAUNCHER):
            with self.subTest(pathlib.Path(built).name):
                listing = subprocess.run(["wrestool", "-l", built], capture_output=True,
                                         text=True, check=False).stdout
                self.assertNotIn("--type=16", listing)
        resource = subprocess.run(["wrestool", "-x", "--raw", "--type=16", "--name=1", LEVTOOL],
                                  capture_output=True, check=True).stdout
        [(key, fixed, children)] = version_blocks(resource)
        self.assertEqual(key, "VS_VERSION_INFO")
        signature, _, file_high, file_low, product_high, product_low = struct.unpack_from(
            "<6I", fixed)
        self.assertEqual(signature, 0xFEEF04BD)
        version = [int(number) for number in VERSION.split(".")] + [0]
        for high, low in ((file_high, file_low), (product_high, product_low)):
            self.assertEqual([high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF], version)
        [(_, _, [(language, _, strings)])] = [child for child in children
                                              if child[0] == "StringFileInfo"]
        self.assertEqual(language, "040904B0")
        values = {name: value.decode("utf-16-le").rstrip("\0") for name, value, _ in strings}
        self.assertEqual(values, {
            "CompanyName": "the quor tools authors",
            "FileDescription": "levtool: convert, check and describe quor12 levels",
            "FileVersion": VERSION, "InternalName": "levtool",
            "LegalCopyright": "Copyright (C) 2026 the quor tools authors",
            "OriginalFilename": "levtool.exe", "ProductName": "quor tools",
            "ProductVersion": VERSION})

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

    def test_a_changelog_without_a_date_stops_the_build(self):
        script = pathlib.Path(__file__).parents[2] / "packaging/make_archive.py"
        with tempfile.TemporaryDirectory() as scratch:
            changelog = pathlib.Path(scratch) / "changelog"
            archive = pathlib.Path(scratch) / "release.zip"
            cases = [("no trailer", ""), ("an unreadable date", " -- A <a@b.invalid>  soon\n")]
            for name, trailer in cases:
                with self.subTest(name):
                    changelog.write_text("quor-tools (1.0.0-1) unstable; urgency=medium\n\n"
                                         f"  * A change.\n\n{trailer}")
                    finished = subprocess.run([sys.executable, str(script), str(changelog),
                                               str(archive), str(script)],
                                              capture_output=True, text=True)
                    self.assertEqual(finished.returncode, 1)
                    self.assertIn(f"make_archive.py: {changelog}: the latest entry has no trailer"
                                  " line with a date", finished.stderr)
                    self.assertFalse(archive.exists())

    def test_sums_hold_the_archives_sha256(self):
        digest = hashlib.sha256(pathlib.Path(ARCHIVE).read_bytes()).hexdigest()
        self.assertEqual(pathlib.Path(SUMS).read_text(),
                         f"{digest}  {pathlib.Path(ARCHIVE).name}\n")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
