"""Drives the native tovrik through one conversion in a virtual display, checks the converted
level byte for byte, then opens a file that is no level to show the error box; saves a
screenshot of each dialog. Exits 0 only when the conversion gave exactly the expected bytes.

Usage: native_demo.py TOVRIK OUTPUT_FOLDER
"""

import importlib.util
import pathlib
import shutil
import sys
import tempfile

REPOSITORY = pathlib.Path(__file__).resolve().parents[1]
SAMPLES = REPOSITORY / "samples"
sys.path.insert(0, str(REPOSITORY / "tests" / "gtk"))
from gtkharness import GtkSession, run_on_a_private_bus  # noqa: E402


def expected_conversion(name):
    """The sample drawn in the layout it does not have, by the sample maker."""
    module_spec = importlib.util.spec_from_file_location("make_samples", SAMPLES / "make_samples.py")
    make_samples = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(make_samples)
    fields = dict(make_samples.SAMPLES[name])
    fields["internal"] = not fields["internal"]
    return make_samples.level(name, **fields)


def main():
    program, output = pathlib.Path(sys.argv[1]).resolve(), pathlib.Path(sys.argv[2]).resolve()
    output.mkdir(parents=True, exist_ok=True)
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="tovrik-demo-"))
    levels = scratch / "levels"
    levels.mkdir()
    try:
        for sample in sorted(SAMPLES.glob("*.le[vb]")):
            shutil.copy(sample, levels)
        (levels / "notes.lev").write_text("not a level, only notes about one\n" * 8)
        with GtkSession() as gtk:
            running = gtk.start(program, cwd=levels)
            gtk.screenshot(output / "open-dialog.png", gtk.find_window("Open"))
            gtk.choose_path("Open", "meadow.lev")
            gtk.screenshot(output / "save-dialog.png", gtk.find_window("Save As"))
            gtk.accept("Save As")
            status = running.wait()

            converted = levels / "meadow.leb"
            if status != 0 or not converted.exists():
                print(f"the conversion failed: tovrik exited with {status}")
                return 1
            if converted.read_bytes() != expected_conversion("meadow.lev"):
                print("the conversion failed: meadow.leb does not hold the expected bytes")
                return 1
            shutil.copy(converted, output)

            running = gtk.start(program, cwd=levels)
            gtk.find_window("Open")
            gtk.choose_path("Open", "notes.lev")
            gtk.screenshot(output / "error-box.png", gtk.find_window("tovrik"))
            gtk.press("Return")
            running.wait()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"converted meadow.lev to meadow.leb, byte for byte as expected; the converted level"
          f" and the screenshots are in {output}:")
    for path in sorted(output.iterdir()):
        print(f"  {path.name}")
    return 0


if __name__ == "__main__":
    sys.exit(run_on_a_private_bus(main))
