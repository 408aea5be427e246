"""What tovrik.exe carries: a GUI program that imports only system DLLs and whose resources
are icon group 101 with its three images and the manifest that makes its code page UTF-8.

The program comes from TOVRIK_EXE and the mingw objdump from OBJDUMP.
"""

import os
import re
import subprocess
import unittest

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "comdlg32.dll", "msvcrt.dll"}

# (width, height, bits per pixel, colours in the table) of the three images, in order.
ICON_IMAGES = [(32, 32, 4, 16), (32, 32, 8, 256), (16, 16, 8, 256)]


def output(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, **options).stdout


class TovrikImageTest(unittest.TestCase):
    program = os.environ["TOVRIK_EXE"]

    def test_gui_program_importing_only_system_dlls(self):
        headers = output(os.environ["OBJDUMP"], "-p", self.program, text=True)
        imported = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers)}
        self.assertTrue(imported, "no import table found")
        self.assertLessEqual(imported, SYSTEM_DLLS)
        self.assertRegex(headers, r"Subsystem\s+00000002\s+\(Windows GUI\)")

    def test_resources_are_icon_group_101_with_three_images_and_the_manifest(self):
        listing = output("wrestool", "-l", self.program, text=True)
        resources = re.findall(r"--type=(\d+) --name=(\S+)", listing)
        kinds = sorted(kind for kind, _ in resources)
        self.assertEqual(kinds, ["14", "24", "3", "3", "3"], listing)
        self.assertIn(("14", "101"), resources)
        self.assertIn(("24", "1"), resources)

        manifest = output("wrestool", "-x", "--raw", "--type=24", "--name=1", self.program)
        self.assertRegex(manifest, rb"<activeCodePage[^>]*>UTF-8</activeCodePage>")

        group = output("wrestool", "-x", "--type=14", "--name=101", self.program)
        images = output("icotool", "-l", "-", input=group).decode()
        found = [tuple(int(value) for value in match) for match in re.findall(
            r"--width=(\d+) --height=(\d+) --bit-depth=(\d+) --palette-size=(\d+)", images)]
        self.assertEqual(found, ICON_IMAGES, images)


if __name__ == "__main__":
    unittest.main(verbosity=2)
