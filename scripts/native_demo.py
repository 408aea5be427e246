"""Drives the native tovrik through one conversion in a virtual display, checks the converted
level byte for byte, then opens a file that is no level to show the error box; saves a
screenshot of each dialog. Exits 0 only when the conversion gave exactly the expected bytes.

The dialogs look as a user sees them once the tovrik package is installed: the level types
and their icon come from the package's MIME database and icons, put in a scratch data folder,
and a window manager (openbox) draws each window's frame and title, so the pictures show the
error box's caption.

Usage: native_demo.py TOVRIK OUTPUT_FOLDER
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "gtk"))
from gtkharness import GtkSession, run_on_a_private_bus  # noqa: E402
from desktop import (REPOSITORY, convert_meadow, converted_sample, copy_samples,  # noqa: E402
                     demo_arguments, print_outputs)


# Only the label and the close button in a title bar, so that a small box's caption fits.
OPENBOX_SETTINGS = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <theme><titleLayout>LC</titleLayout></theme>
</openbox_config>
"""


def install_level_types(gtk):
    """The package's MIME types and icons in a data folder of the session's own, ahead of the
    system's."""
    data = gtk.folder / "data"
    (data / "mime/packages").mkdir(parents=True)
    shutil.copy(REPOSITORY / "packaging/tovrik-levels.xml", data / "mime/packages")
    shutil.copytree(REPOSITORY / "packaging/icons", data / "icons")
    subprocess.run(["update-mime-database", str(data / "mime")], check=True)
    system = os.environ.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share"
    gtk.environment["XDG_DATA_DIRS"] = f"{data}:{system}"


def start_window_manager(gtk):
    settings = gtk.folder / "openbox.xml"
    settings.write_text(OPENBOX_SETTINGS)
    gtk.start("openbox", cwd=gtk.folder, arguments=["--config-file", str(settings)])


def frame_of(gtk, window):
    """The window manager's frame around a window, title bar included."""
    tree = subprocess.run(["xwininfo", "-display", gtk.display, "-tree", "-id", window],
                          check=True, capture_output=True, text=True).stdout
    parent = re.search(r"Parent window id: (0x[0-9a-f]+)(.*)", tree)
    return window if parent is None or "root window" in parent.group(2) else parent.group(1)


class FramedScreenshots:
    """The session, with its screenshots of a window taken of the window's frame."""

    def __init__(self, gtk):
        self.gtk = gtk

    def __getattr__(self, name):
        return getattr(self.gtk, name)

    def screenshot(self, path, window="root"):
        self.gtk.screenshot(path, window if window == "root" else frame_of(self.gtk, window))


def main():
    program, output = demo_arguments(sys.argv)
    with GtkSession() as gtk:
        install_level_types(gtk)
        start_window_manager(gtk)
        levels = copy_samples(gtk.folder / "levels")
        converted = convert_meadow(FramedScreenshots(gtk), program, levels, output,
                                   lambda name: gtk.choose_path("Open", name),
                                   lambda: gtk.accept("Save As"))
        if converted is None:
            return 1
        if converted.read_bytes() != converted_sample("meadow.lev"):
            print("the conversion failed: meadow.leb does not hold the expected bytes")
            return 1
        shutil.copy(converted, output)

        (levels / "notes.lev").write_text("not a level, only notes about one\n" * 8)
        running = gtk.start(program, cwd=levels)
        gtk.find_window("Open")
        gtk.choose_path("Open", "notes.lev")
        gtk.screenshot(output / "error-box.png", frame_of(gtk, gtk.find_window("tovrik")))
        gtk.press("Return")
        running.wait()
    print_outputs("converted meadow.lev to meadow.leb, byte for byte as expected; the converted"
                  " level and the screenshots are", output)
    return 0


if __name__ == "__main__":
    sys.exit(run_on_a_private_bus(main))
