"""Drives the native tovrik through one conversion in a virtual display, checks the converted
level byte for byte, then opens a file that is no level to show the error box; saves a
screenshot of each dialog. Exits 0 only when the conversion gave exactly the expected bytes.

Usage: native_demo.py TOVRIK OUTPUT_FOLDER
"""

import pathlib
import shutil
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "gtk"))
from gtkharness import GtkSession, run_on_a_private_bus  # noqa: E402
from desktop import (convert_meadow, converted_sample, copy_samples, demo_arguments,  # noqa: E402
                     print_outputs)


def main():
    program, output = demo_arguments(sys.argv)
    with GtkSession() as gtk:
        levels = copy_samples(gtk.folder / "levels")
        (levels / "notes.lev").write_text("not a level, only notes about one\n" * 8)
        converted = convert_meadow(gtk, program, levels, output,
                                   lambda name: gtk.choose_path("Open", name),
                                   lambda: gtk.accept("Save As"))
        if converted is None:
            return 1
        if converted.read_bytes() != converted_sample("meadow.lev"):
            print("the conversion failed: meadow.leb does not hold the expected bytes")
            return 1
        shutil.copy(converted, output)

        running = gtk.start(program, cwd=levels)
        gtk.find_window("Open")
        gtk.choose_path("Open", "notes.lev")
        gtk.screenshot(output / "error-box.png", gtk.find_window("tovrik"))
        gtk.press("Return")
        running.wait()
    print_outputs("converted meadow.lev to meadow.leb, byte for byte as expected; the converted"
                  " level and the screenshots are", output)
    return 0


if __name__ == "__main__":
    sys.exit(run_on_a_private_bus(main))
