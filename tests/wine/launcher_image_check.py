"""Checks the built launcher.exe as a file: a GUI program that imports only system DLLs, winmm
among them, and carries no resources. Arguments: the mingw objdump and launcher.exe."""

import re
import subprocess
import sys
import unittest

OBJDUMP, LAUNCHER = sys.argv[1:3]
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "winmm.dll", "msvcrt.dll"}


def objdump(option):
    return subprocess.run([OBJDUMP, option, LAUNCHER], check=True, capture_output=True,
                          text=True).stdout


class LauncherImage(unittest.TestCase):
    def test_imports_only_system_dlls_winmm_among_them(self):
        imported = {name.lower() for name in re.findall(r"DLL Name: (\S+)", objdump("-p"))}
        self.assertLessEqual(imported, SYSTEM_DLLS)
        self.assertIn("winmm.dll", imported)

    def test_is_a_gui_program(self):
        self.assertRegex(objdump("-p"), r"Subsystem\s+00000002")

    def test_has_no_resource_section(self):
        sections = re.findall(r"^\s*\d+\s+(\S+)", objdump("-h"), re.MULTILINE)
        self.assertIn(".text", sections)
        self.assertNotIn(".rsrc", sections)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
