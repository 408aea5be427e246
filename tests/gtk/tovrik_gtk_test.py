"""The native tovrik end to end in a virtual display: GTK's real dialogs, driven through the
keyboard and read through the accessibility tree, on a session bus of its own.

The program comes from the environment variable TOVRIK. The levels are the committed samples;
the expected bytes of each conversion are the same sample drawn in the other layout by
samples/make_samples.py, so they do not come from the code under test.
"""

import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from gtkharness import GtkSession, run_on_a_private_bus  # noqa: E402
from desktop import DEFAULT_TIMEOUT, SessionTestCase, converted_sample, sample  # noqa: E402

STRACE = shutil.which("strace") or "/usr/bin/strace"
LEVEL_FILTERS = ["All levs (*.lev;*.leb)", "External levs (*.lev)", "Internal levs (*.leb)"]


def getfacl(path):
    """The file's owner, group and access list as getfacl prints them."""
    return subprocess.run(["getfacl", "--absolute-names", str(path)], check=True,
                          capture_output=True, text=True).stdout


class TovrikGtkTest(SessionTestCase):
    @classmethod
    def setUpClass(cls):
        cls.gtk = cls.open_session(GtkSession(), pathlib.Path(os.environ["TOVRIK"]).resolve())

    def assert_exit(self, status):
        """Waits for the program's end; a sanitizer's report comes with a wrong status."""
        self.assertEqual(self.program.wait(), status, self.program.errors()[-20000:])

    def choose_input(self, typed):
        self.gtk.find_window("Open")
        self.gtk.choose_path("Open", typed)

    def save_dialog(self):
        """Waits for the save dialog; returns its proposed name, selected filter and folder."""
        self.gtk.find_window("Save As")
        names, filters = self.gtk.chooser_state("Save As")
        return names[0], filters[0], self.gtk.chooser_folder("Save As")

    def replace_name(self, typed):
        """Types a whole new name into the save dialog's field, which holds the proposal."""
        self.gtk.press("ctrl+a")
        self.gtk.type_text(typed)

    def test_open_dialog_lists_the_level_filters_on_external_levels_and_cancels(self):
        self.put("meadow.lev", sample("meadow.lev"))
        self.start()
        self.gtk.find_window("Open")
        chooser = self.gtk.find_dialog("file chooser", "Open")
        self.assertEqual(self.gtk.chooser_folder("Open"), [self.folder.name])
        (combo,) = self.gtk.descendants(chooser, "combo box")
        self.assertEqual(combo.name, "External levs (*.lev)")
        self.assertEqual([item.name for item in self.gtk.descendants(combo, "menu item")],
                         LEVEL_FILTERS)
        # A cancel ends the run with no message: a message box would keep the program from
        # exiting until dismissed, so the wait would time out.
        self.gtk.press("Escape")
        self.assert_exit(1)
        self.assertEqual(self.files(), {"meadow.lev": sample("meadow.lev")})

    def test_converts_both_ways(self):
        # (sample, its file's name, name typed in the save dialog or None for a bare Return,
        # the name it proposes, the filter it starts on, the file expected)
        cases = [
            ("meadow.lev", "meadow.lev", None, "meadow.leb", "Internal levs (*.leb)",
             "meadow.leb"),
            ("cavern.leb", "cavern.leb", None, "cavern.lev", "External levs (*.lev)",
             "cavern.lev"),
            # No extension is added: a name typed without one is used as typed.
            ("no_tail.lev", "no_tail.lev", "plain", "no_tail.leb", "Internal levs (*.leb)",
             "plain"),
            # A name too short to hold an extension is proposed as it is, on the first filter.
            ("meadow.lev", "m.lv", "other", "m.lv", "All levs (*.lev;*.leb)", "other"),
        ]
        for name, file_name, typed, proposed, filter_name, output in cases:
            with self.subTest(file_name):
                folder = self.folder / file_name.replace(".", "_")
                folder.mkdir()
                self.put(file_name, sample(name), folder)
                self.start(folder)
                self.choose_input(file_name)
                self.assertEqual(self.save_dialog(), (proposed, filter_name, [folder.name]))
                if typed:
                    self.replace_name(typed)
                self.gtk.press("Return")
                self.assert_exit(0)
                self.assertEqual(self.files(folder),
                                 {file_name: sample(name), output: converted_sample(name)})

    def test_path_typed_from_another_folder(self):
        # The chooser leaves the current directory alone; the program moves to the chosen
        # folder so that the bare name opens, and the save dialog starts there.
        levels = self.folder / "levels"
        started_in = self.folder / "elsewhere"
        levels.mkdir()
        started_in.mkdir()
        self.put("meadow.lev", sample("meadow.lev"), levels)
        self.start(started_in)
        self.choose_input(str(levels / "meadow.lev"))
        self.assertEqual(self.save_dialog(), ("meadow.leb", "Internal levs (*.leb)", ["levels"]))
        self.gtk.press("Return")
        self.assert_exit(0)
        self.assertEqual(self.files(levels)["meadow.leb"], converted_sample("meadow.lev"))
        self.assertEqual(self.files(started_in), {})

    def test_a_file_given_starts_at_the_save_dialog(self):
        # As a file manager starts it: the file as though chosen in the open dialog.
        levels = self.folder / "given"
        started_in = self.folder / "given_elsewhere"
        levels.mkdir()
        started_in.mkdir()
        self.put("луг.leb", sample("cavern.leb"), levels)
        self.start(started_in, ["../given/луг.leb"])
        self.assertEqual(self.save_dialog(), ("луг.lev", "External levs (*.lev)", ["given"]))
        self.gtk.press("Return")
        self.assert_exit(0)
        self.assertEqual(self.files(levels), {"луг.leb": sample("cavern.leb"),
                                              "луг.lev": converted_sample("cavern.leb")})
        self.assertEqual(self.files(started_in), {})

    def test_cyrillic_name(self):
        self.put("уровень.lev", sample("meadow.lev"))
        self.start()
        self.choose_input("уровень.lev")
        self.assertEqual(self.save_dialog()[:2], ("уровень.leb", "Internal levs (*.leb)"))
        self.gtk.press("Return")
        self.assert_exit(0)
        self.assertEqual(self.files(), {"уровень.lev": sample("meadow.lev"),
                                        "уровень.leb": converted_sample("meadow.lev")})

    def test_input_chosen_as_output_is_replaced_after_the_question(self):
        self.put("fractional.lev", sample("fractional.lev"))
        self.start()
        self.choose_input("fractional.lev")
        self.save_dialog()
        self.replace_name("fractional.lev")
        self.gtk.press("Return")
        question = " ".join(self.gtk.alert_texts())
        self.assertIn("“fractional.lev” already exists", question)
        self.gtk.press("Return")  # Replace
        self.assert_exit(0)
        self.assertEqual(self.files(), {"fractional.lev": converted_sample("fractional.lev")})

    def test_a_private_level_with_an_access_list_replaced_keeps_its_access(self):
        self.put("meadow.lev", sample("meadow.lev"))
        self.put("meadow.leb", b"old")
        replaced = self.folder / "meadow.leb"
        replaced.chmod(0o600)
        subprocess.run(["setfacl", "-m", "u:nobody:rw", str(replaced)], check=True)
        # The list's mask shows as the group's bits of the mode: rw- here.
        mode, before = replaced.stat().st_mode, getfacl(replaced)
        self.start()
        self.choose_input("meadow.lev")
        self.save_dialog()
        self.gtk.press("Return")
        self.assertIn("“meadow.leb” already exists", " ".join(self.gtk.alert_texts()))
        self.gtk.press("Return")  # Replace
        self.assert_exit(0)
        self.assertEqual(self.files()["meadow.leb"], converted_sample("meadow.lev"))
        self.assertEqual(replaced.stat().st_mode, mode)
        self.assertEqual(getfacl(replaced), before)

    def test_cancel_in_the_save_dialog(self):
        self.put("meadow.lev", sample("meadow.lev"))
        self.start()
        self.choose_input("meadow.lev")
        self.save_dialog()
        self.gtk.press("Escape")
        self.assert_exit(1)
        self.assertEqual(self.files(), {"meadow.lev": sample("meadow.lev")})

    def test_a_signal_during_the_save_removes_its_temporary_file(self):
        self.put("meadow.lev", sample("meadow.lev"))
        # Every flush held, so that the signal comes while the save is under way.
        self.program = self.session.start(
            STRACE, self.folder, ["-f", "-o", "/dev/null", "-e", "inject=fsync:delay_enter=2000000",
                                  str(self.program_path), "meadow.lev"])
        self.save_dialog()
        self.gtk.press("Return")
        deadline = time.monotonic() + 30
        while not (temporaries := list(self.folder.glob(".tovrik-*.tmp"))):
            self.assertLess(time.monotonic(), deadline, "no temporary file showed")
            time.sleep(0.01)
        # .tovrik-PID-RANDOM.tmp: the signal goes to tovrik itself, not to strace.
        os.kill(int(temporaries[0].name.split("-")[1]), signal.SIGTERM)
        self.assert_exit(128 + signal.SIGTERM)
        self.assertEqual(self.files(), {"meadow.lev": sample("meadow.lev")})
        self.assertIn("tovrik: interrupted by SIGTERM: no level was saved", self.program.errors())

    def test_errors_are_shown_titled_tovrik_with_the_file_and_why(self):
        meadow = sample("meadow.lev")
        # (name typed, its bytes or None for no file, the message, why, after the file's path)
        cases = [
            ("bad_header.lev", b"NOPE" + meadow[4:], "Error: header",
             'the file starts with 4E 4F 50 45, neither "POT1" (50 4F 54 31) nor "@@^!" '
             "(40 40 5E 21)"),
            ("short.lev", meadow[:157], "Error: size",
             "the file is 157 bytes long; a level has at least 158"),
            ("notes.lev", b"notes\n", "Error: size",
             "the file is 6 bytes long; a level has at least 158"),
            ("records_cut.lev", meadow[:300], "Error: size",
             "record 5 of 5 at offset 266 has 5 elements and needs 88 bytes, but only 34 "
             "remain"),
            ("missing.lev", None, "Error: open",
             "the file cannot be opened: No such file or directory"),
        ]
        for name, data, message, reason in cases:
            with self.subTest(name):
                folder = self.folder / name.replace(".", "_")
                folder.mkdir()
                if data is not None:
                    self.put(name, data, folder)
                self.start(folder)
                self.choose_input(name)
                box = self.gtk.find_window("tovrik")
                self.assertEqual(self.gtk.alert_texts(),
                                 [message, f"{folder.resolve() / name}: {reason}"])
                # A window manager's title bar shows the whole caption beside its buttons only
                # from about 180 pixels on (openbox's default theme: a box of 150 showed "to…k").
                self.assertGreaterEqual(self.gtk.window_width(box), 200)
                self.gtk.press("Return")
                self.assert_exit(1)
                self.assertEqual(self.files(folder), {} if data is None else {name: data})

    def test_help_version_and_more_than_one_level_need_no_display(self):
        usage = "Usage: tovrik [FILE]\n"
        version = "tovrik (quor tools) "
        one_at_a_time = ("tovrik: tovrik takes one level at a time; to convert many, use "
                         "'levtool convert FILE...'\n")
        # (arguments, status, standard output's start, standard error)
        cases = [
            (["--help"], 0, usage, ""),
            (["--version"], 0, version, ""),
            (["a.lev", "--version"], 0, version, ""),
            (["a.lev", "b.lev"], 2, "", one_at_a_time),
            (["a.lev", "b.lev", "c.leb"], 2, "", one_at_a_time),
        ]
        without_display = {name: value for name, value in self.gtk.environment.items()
                           if name not in ("DISPLAY", "WAYLAND_DISPLAY")}
        for arguments, status, output, errors in cases:
            for display, environment in (("no display", without_display),
                                          ("a display", self.gtk.environment)):
                with self.subTest(arguments=arguments, display=display):
                    run = subprocess.run([str(self.program_path), *arguments], cwd=self.folder,
                                         env=environment, capture_output=True, text=True,
                                         timeout=DEFAULT_TIMEOUT)
                    self.assertEqual((run.returncode, run.stdout[:len(output)], run.stderr),
                                     (status, output, errors))
                    self.assertEqual(run.stdout == "", output == "")
        # Nothing was opened, nor any window shown.
        self.assertEqual(self.files(), {})
        self.assertEqual(self.gtk.windows("tovrik"), [])


def main():
    result = unittest.main(verbosity=2, exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(run_on_a_private_bus(main))
