"""tovrik.exe end to end under Wine: the real dialogs, driven through the keyboard.

The program comes from the environment variable TOVRIK_EXE. The levels are the committed
samples; the expected bytes of each conversion are the same sample drawn in the other layout
by samples/make_samples.py, so they do not come from the code under test.
"""

import os
import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from wineharness import WineSession, windows_path  # noqa: E402
from desktop import SessionTestCase, converted_sample, sample  # noqa: E402

# Control ids in the common file dialogs.
FILE_NAME_EDIT = 0x47C  # the edit inside the file-name combo box
FILE_TYPE_COMBO = 0x470
FOLDER_COMBO = 0x471


def folder_of_length(parent, length):
    """A folder path below parent whose Windows path has exactly length characters."""
    folder = parent
    while len(windows_path(folder)) < length:
        room = length - len(windows_path(folder)) - 1
        # Leave at least two characters for the last name and its separator.
        folder = folder / ("d" * (room if room <= 100 else min(100, room - 2)))
    assert len(windows_path(folder)) == length
    return folder


def control(controls, control_id, class_name="ComboBox"):
    matches = [c for c in controls if c.id == control_id and c.class_name == class_name]
    assert matches, f"no {class_name} {control_id:#x} in {controls}"
    return matches[0]


class TovrikTest(SessionTestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = cls.open_session(WineSession(), pathlib.Path(os.environ["TOVRIK_EXE"]))

    def choose_input(self, typed):
        self.wine.find_window("Open")
        self.wine.type_text(typed)
        self.wine.press("Return")

    def dialog_text(self, title, control_id, class_name):
        return control(self.wine.controls(title), control_id, class_name).text

    def choose_from_list(self, title, name):
        """Picks the first entry of the file list in the dialog titled title, which must be
        name, and opens it; the focus must be in the list. Typing text outside ASCII does not
        reach Wine intact, choosing from the list does."""
        self.wine.press("Home")
        self.wine.wait_until(
            lambda: self.dialog_text(title, FILE_NAME_EDIT, "Edit") == name, f"{name} chosen")
        self.wine.press("Return")

    def save_dialog(self):
        """Waits for the save dialog; returns its proposed name, filter and folder name."""
        self.wine.find_window("Save As")
        controls = self.wine.controls("Save As")
        file_type = control(controls, FILE_TYPE_COMBO)
        return (control(controls, FILE_NAME_EDIT, "Edit").text, file_type.text,
                control(controls, FOLDER_COMBO).text)

    def test_open_dialog_starts_on_external_levels_without_read_only_box(self):
        self.start()
        self.wine.find_window("Open")
        controls = self.wine.controls("Open")
        file_type = control(controls, FILE_TYPE_COMBO)
        self.assertEqual((file_type.selection, file_type.text), (1, "External levs (*.lev)"))
        self.assertEqual(control(controls, FOLDER_COMBO).text, self.folder.name)
        read_only = [c for c in controls if c.text == "Open as &read-only"]
        self.assertFalse(any(c.visible for c in read_only))
        self.wine.press("Escape")
        self.assertEqual(self.program.wait(), 1)

    def test_converts_both_ways(self):
        # (sample, keys typed in the save dialog or None for a bare Return, the name it
        # proposes, the filter it starts on, the file expected)
        cases = [
            ("meadow.lev", None, "meadow.leb", "Internal levs (*.leb)", "meadow.leb"),
            ("cavern.leb", None, "cavern.lev", "External levs (*.lev)", "cavern.lev"),
            # No default extension: a name typed without one is used as typed.
            ("no_tail.lev", "plain", "no_tail.leb", "Internal levs (*.leb)", "plain"),
        ]
        for name, typed, proposed, filter_text, output in cases:
            with self.subTest(name):
                folder = self.folder / name.replace(".", "_")
                folder.mkdir()
                self.put(name, sample(name), folder)
                self.start(folder)
                self.choose_input(name)
                self.assertEqual(self.save_dialog(), (proposed, filter_text, folder.name))
                if typed:
                    self.wine.type_text(typed)
                self.wine.press("Return")
                self.assertEqual(self.program.wait(), 0)
                self.assertEqual(self.files(folder),
                                 {name: sample(name), output: converted_sample(name)})

    def test_names_in_any_script(self):
        # The accent as a combining character, as macOS writes it, and as one character;
        # Cyrillic; CJK.
        names = ["cafe\u0301.lev", "caf\u00e9.lev", "уровень.lev", "关卡.lev"]
        for number, name in enumerate(names):
            with self.subTest(name):
                folder = self.folder / f"name{number}"
                folder.mkdir()
                self.put(name, sample("meadow.lev"), folder)
                self.start(folder)
                self.wine.find_window("Open")
                self.wine.press("shift+Tab")  # from the file-name field to the list
                self.choose_from_list("Open", name)
                proposed = name.removesuffix(".lev") + ".leb"
                self.assertEqual(self.save_dialog(),
                                 (proposed, "Internal levs (*.leb)", folder.name))
                self.wine.press("Return")
                self.assertEqual(self.program.wait(), 0)
                self.assertEqual(self.files(folder), {name: sample("meadow.lev"),
                                                      proposed: converted_sample("meadow.lev")})

    def test_level_in_a_folder_with_a_cyrillic_name(self):
        levels = self.folder / "мои уровни"
        levels.mkdir()
        self.put("meadow.lev", sample("meadow.lev"), levels)
        self.start()
        self.wine.find_window("Open")
        self.wine.press("shift+Tab", "Home", "Return")  # into the only folder listed
        self.wine.wait_until(
            lambda: self.dialog_text("Open", FOLDER_COMBO, "ComboBox") == levels.name,
            "in the folder")
        self.choose_from_list("Open", "meadow.lev")
        self.assertEqual(self.save_dialog(), ("meadow.leb", "Internal levs (*.leb)", levels.name))
        self.wine.press("Return")
        self.assertEqual(self.program.wait(), 0)
        self.assertEqual(self.files(levels), {"meadow.lev": sample("meadow.lev"),
                                              "meadow.leb": converted_sample("meadow.lev")})

    def test_folder_paths_near_max_path(self):
        # The temporary file, tov1A2C.tmp, has a longer name than the target a.leb. With the
        # folder's path 247 characters long both fit within MAX_PATH; at 252 only the target
        # would, and the temporary name is cut to fit.
        for length in (247, 252):
            with self.subTest(length):
                folder = folder_of_length(self.folder / str(length), length)
                folder.mkdir(parents=True)
                self.put("a.lev", sample("meadow.lev"), folder)
                self.start(folder)
                self.choose_input("a.lev")
                self.assertEqual(self.save_dialog()[0], "a.leb")
                self.wine.press("Return")
                self.assertEqual(self.program.wait(), 0)
                self.assertEqual(self.files(folder), {"a.lev": sample("meadow.lev"),
                                                      "a.leb": converted_sample("meadow.lev")})

    def test_path_typed_from_another_folder(self):
        # Wine keeps the current directory when a path is typed; the program itself moves
        # to the chosen folder so that the bare name opens, and saves there.
        levels = self.folder / "levels"
        started_in = self.folder / "elsewhere"
        levels.mkdir()
        started_in.mkdir()
        self.put("meadow.lev", sample("meadow.lev"), levels)
        self.start(started_in)
        self.choose_input(windows_path(levels / "meadow.lev"))
        self.assertEqual(self.save_dialog(), ("meadow.leb", "Internal levs (*.leb)", "levels"))
        self.wine.press("Return")
        self.assertEqual(self.program.wait(), 0)
        self.assertEqual(self.files(levels)["meadow.leb"], converted_sample("meadow.lev"))
        self.assertEqual(self.files(started_in), {})

    def test_input_chosen_as_output_is_replaced_after_the_prompt(self):
        self.put("fractional.lev", sample("fractional.lev"))
        self.start()
        self.choose_input("fractional.lev")
        self.save_dialog()
        self.wine.type_text("fractional.lev")
        self.wine.press("Return")
        self.wine.find_window("Error")
        self.assertIn("already exists", self.wine.message_text("Error"))
        self.wine.press("Return")  # Yes is the default
        self.assertEqual(self.program.wait(), 0)
        self.assertEqual(self.files(), {"fractional.lev": converted_sample("fractional.lev")})

    # A cancel ends the run with no message: a message box would keep the program from
    # exiting until dismissed, so the wait would time out.
    def test_cancel_in_the_open_dialog(self):
        self.put("meadow.lev", sample("meadow.lev"))
        self.start()
        self.wine.find_window("Open")
        self.wine.press("Escape")
        self.assertEqual(self.program.wait(), 1)
        self.assertEqual(self.files(), {"meadow.lev": sample("meadow.lev")})

    def test_cancel_in_the_save_dialog(self):
        self.put("meadow.lev", sample("meadow.lev"))
        self.start()
        self.choose_input("meadow.lev")
        self.save_dialog()
        self.wine.press("Escape")
        self.assertEqual(self.program.wait(), 1)
        self.assertEqual(self.files(), {"meadow.lev": sample("meadow.lev")})

    def test_errors_are_shown_captioned_tovrik(self):
        meadow = sample("meadow.lev")
        cases = [
            ("bad_header.lev", b"NOPE" + meadow[4:], "Error: header"),
            ("short.lev", meadow[:157], "Error: size"),
            ("records_cut.lev", meadow[:300], "Error: size"),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                folder = self.folder / name.replace(".", "_")
                folder.mkdir()
                self.put(name, data, folder)
                self.start(folder)
                self.choose_input(name)
                self.wine.find_window("tovrik")
                self.assertEqual(self.wine.message_text("tovrik"), message)
                self.wine.press("Return")
                self.assertEqual(self.program.wait(), 1)
                self.assertEqual(self.files(folder), {name: data})

    def test_file_held_open_for_writing_cannot_be_opened(self):
        # The size probe lets others only read the file, so a writer elsewhere refuses it.
        self.put("meadow.lev", sample("meadow.lev"))
        holder = self.wine.hold_file(self.folder / "meadow.lev")
        try:
            self.start()
            self.choose_input("meadow.lev")
            self.wine.find_window("tovrik")
            self.assertEqual(self.wine.message_text("tovrik"), "Error: open")
            self.wine.press("Return")
            self.assertEqual(self.program.wait(), 1)
        finally:
            self.wine.release_file(holder)
        self.assertEqual(self.files(), {"meadow.lev": sample("meadow.lev")})

    def test_a_failed_save_leaves_the_target_and_nothing_beside_it(self):
        # A target held open by another program cannot be replaced: the written temporary file
        # is removed, and the target keeps its bytes.
        self.put("meadow.lev", sample("meadow.lev"))
        self.put("meadow.leb", b"old")
        holder = self.wine.hold_file(self.folder / "meadow.leb")
        try:
            self.start()
            self.choose_input("meadow.lev")
            self.assertEqual(self.save_dialog()[0], "meadow.leb")
            self.wine.press("Return")
            self.wine.find_window("Error")
            self.wine.press("Return")  # Yes is the default
            self.wine.find_window("tovrik")
            self.assertEqual(self.wine.message_text("tovrik"), "Error: write")
            self.wine.press("Return")
            self.assertEqual(self.program.wait(), 1)
        finally:
            self.wine.release_file(holder)
        self.assertEqual(self.files(), {"meadow.lev": sample("meadow.lev"), "meadow.leb": b"old"})

if __name__ == "__main__":
    unittest.main(verbosity=2)
