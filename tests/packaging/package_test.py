"""The Debian package: built with cpack from the configured build, unpacked into a scratch
root, its desktop entry validated, and its MIME types checked with xdg-mime against a data
folder that holds only the package's MIME database: both layouts are told by their content,
whatever their names say.

Usage: package_test.py CPACK BUILD_DIR PROGRAM...
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
SAMPLES = REPOSITORY / "samples"
TIMEOUT = 120
EXTERNAL = "application/x-quor-external-level"
INTERNAL = "application/x-quor-internal-level"


def run(command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, timeout=TIMEOUT,
                          **options).stdout


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = pathlib.Path(tempfile.mkdtemp(prefix="quor-package-"))
        # Removed even when the build below fails, which skips tearDownClass.
        cls.addClassCleanup(shutil.rmtree, cls.scratch, ignore_errors=True)
        output = cls.scratch / "package"
        run([CPACK, "-G", "DEB", "--config", str(BUILD / "CPackConfig.cmake"), "-B",
             str(output)], cwd=cls.scratch)
        (cls.package,) = output.glob("*.deb")
        cls.root = cls.scratch / "root"
        run(["dpkg-deb", "-x", str(cls.package), str(cls.root)])

    def test_holds_the_programs_desktop_entry_and_icons(self):
        for program in PROGRAMS:
            self.assertTrue(os.access(self.root / "usr/bin" / program, os.X_OK), program)
        icons = self.root / "usr/share/icons/hicolor"
        for size in (16, 32, 48, 256):
            with self.subTest(size=size):
                image = (icons / f"{size}x{size}/apps/tovrik.png").read_bytes()
                self.assertEqual(image[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(int.from_bytes(image[16:20], "big"), size)  # IHDR width
        self.assertIn(b"<svg", (icons / "scalable/apps/tovrik.svg").read_bytes())
        self.assertIn("libgtk-3-0", run(["dpkg-deb", "-f", str(self.package), "Depends"]))
        desktop = self.root / "usr/share/applications/tovrik.desktop"
        run(["desktop-file-validate", str(desktop)])
        self.assertIn("Exec=tovrik\n", desktop.read_text())

    def test_levels_are_recognised_by_content(self):
        data = self.root / "usr/share"
        run(["update-mime-database", str(data / "mime")])
        levels = self.scratch / "levels"
        levels.mkdir()
        # (file name, the sample it holds, the type expected)
        cases = [
            ("meadow.lev", "meadow.lev", EXTERNAL),
            ("cavern.leb", "cavern.leb", INTERNAL),
            ("renamed.leb", "meadow.lev", EXTERNAL),
            ("renamed.lev", "cavern.leb", INTERNAL),
            ("no_extension", "meadow.lev", EXTERNAL),
        ]
        # Only the scratch data folder: no desktop's own lookup, no user's database.
        environment = {"PATH": os.environ["PATH"], "HOME": str(self.scratch),
                       "XDG_DATA_DIRS": str(data), "XDG_DATA_HOME": str(self.scratch / "none")}
        for name, sample, expected in cases:
            with self.subTest(name):
                shutil.copy(SAMPLES / sample, levels / name)
                found = run(["xdg-mime", "query", "filetype", str(levels / name)],
                            env=environment).strip()
                self.assertEqual(found, expected)


if __name__ == "__main__":
    CPACK, BUILD, PROGRAMS = sys.argv[1], pathlib.Path(sys.argv[2]).resolve(), sys.argv[3:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
