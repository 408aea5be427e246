"""The web page's folder as a release archive: built the documented way, it holds every file of
the folder and only those, under one folder, each dated as debian/changelog's latest entry; the
folder carries the project's licence, which the footer links; and a second build from another
copy of the sources, in a folder of another length and under another umask, gives the same
bytes.

Usage: page_archive_test.py CMAKE BUILD_DIR
"""

import email.utils
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
NOT_COPIED = shutil.ignore_patterns(".git", "build", "__pycache__", "node_modules")
TIMEOUT = 600


def build_archive(cmake, build, umask=None):
    """Builds page_archive in build; returns the archive's path."""
    subprocess.run([cmake, "--build", str(build), "--target", "page_archive"], check=True,
                   stdout=subprocess.DEVNULL, timeout=TIMEOUT,
                   preexec_fn=None if umask is None else lambda: os.umask(umask))
    [archive] = build.glob("quor-tools-web-*.zip")
    return archive


class PageArchive(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.archive = build_archive(CMAKE, BUILD)
        cls.page = BUILD / "page"

    def test_holds_the_folder_under_one_name_at_the_release_date(self):
        files = sorted(path.relative_to(self.page).as_posix()
                       for path in self.page.rglob("*") if path.is_file())
        top = self.archive.name.removesuffix(".zip")
        trailer = re.search(r"^ -- .*?  (.+)$", (REPOSITORY / "debian/changelog").read_text(),
                            re.MULTILINE).group(1)
        released = email.utils.parsedate_to_datetime(trailer).timetuple()[:6]
        with zipfile.ZipFile(self.archive) as archive:
            self.assertEqual(sorted(archive.namelist()), [f"{top}/{name}" for name in files])
            for entry in archive.infolist():
                with self.subTest(entry.filename):
                    name = entry.filename.removeprefix(f"{top}/")
                    self.assertEqual(archive.read(entry), (self.page / name).read_bytes())
                    self.assertEqual(entry.date_time, released)
                    self.assertEqual(entry.external_attr >> 16, 0o100644)
        for tool in (["unzip", "-tq"], ["python3", "-m", "zipfile", "-t"]):
            with self.subTest(tool[0]):
                subprocess.run([*tool, str(self.archive)], check=True, capture_output=True,
                               timeout=TIMEOUT)

    def test_footer_links_the_projects_licence(self):
        self.assertEqual((self.page / "LICENSE.txt").read_bytes(),
                         (REPOSITORY / "LICENSE").read_bytes())
        footer = re.search(r"<footer>(.*?)</footer>", (self.page / "index.html").read_text(),
                           re.S).group(1)
        self.assertIn('<a href="LICENSE.txt">MIT licence</a>', footer)

    def test_a_build_elsewhere_gives_the_same_bytes(self):
        with tempfile.TemporaryDirectory(prefix="quor-page-archive-") as scratch:
            source = pathlib.Path(scratch) / "a-much-longer-folder-name" / "src"
            shutil.copytree(REPOSITORY, source, ignore=NOT_COPIED)
            subprocess.run([CMAKE, "--preset", "web-page"], cwd=source, check=True,
                           stdout=subprocess.DEVNULL, timeout=TIMEOUT)
            again = build_archive(CMAKE, source / "build/web-page", umask=0o077)
            self.assertEqual(again.read_bytes(), self.archive.read_bytes())


if __name__ == "__main__":
    CMAKE, BUILD = sys.argv[1], pathlib.Path(sys.argv[2]).resolve()
    unittest.main(argv=sys.argv[:1], verbosity=2)
