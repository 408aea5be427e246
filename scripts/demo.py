"""Drives tovrik.exe through one conversion in a virtual display and screenshots each dialog.

Usage: demo.py TOVRIK_EXE OUTPUT_FOLDER
"""

import pathlib
import shutil
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "wine"))
from wineharness import WineSession  # noqa: E402
from desktop import convert_meadow, copy_samples, demo_arguments, print_outputs  # noqa: E402


def main():
    program, output = demo_arguments(sys.argv)
    with WineSession() as wine:

        def choose(name):
            wine.type_text(name)
            wine.press("Return")

        levels = copy_samples(wine.folder / "levels")
        converted = convert_meadow(wine, program, levels, output, choose,
                                   lambda: wine.press("Return"))
        if converted is None:
            return 1
        shutil.copy(converted, output)
    print_outputs("converted meadow.lev to meadow.leb; the screenshots and the converted level"
                  " are", output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
