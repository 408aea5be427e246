"""Drives tovrik.exe through one conversion in a virtual display and screenshots each dialog.

Usage: demo.py TOVRIK_EXE OUTPUT_FOLDER
"""

import pathlib
import shutil
import sys

REPOSITORY = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPOSITORY / "tests" / "wine"))
from wineharness import WineSession  # noqa: E402


def main():
    program, output = pathlib.Path(sys.argv[1]).resolve(), pathlib.Path(sys.argv[2]).resolve()
    output.mkdir(parents=True, exist_ok=True)
    with WineSession() as wine:
        levels = wine.folder / "levels"
        levels.mkdir()
        for sample in sorted(REPOSITORY.glob("samples/*.le[vb]")):
            shutil.copy(sample, levels)
        running = wine.start(program, cwd=levels)

        wine.screenshot(output / "open-dialog.png", wine.find_window("Open"))
        wine.type_text("meadow.lev")
        wine.press("Return")
        wine.screenshot(output / "save-dialog.png", wine.find_window("Save As"))
        wine.press("Return")
        status = running.wait()

        converted = levels / "meadow.leb"
        if status != 0 or not converted.exists():
            print(f"the conversion failed: tovrik exited with {status}")
            return 1
        shutil.copy(converted, output)
    print(f"converted meadow.lev to meadow.leb; the screenshots and the converted level are"
          f" in {output}:")
    for path in sorted(output.iterdir()):
        print(f"  {path.name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
