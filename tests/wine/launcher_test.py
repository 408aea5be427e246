"""The real launcher.exe under Wine, with the stand-in game (stand_in_game.cpp) as quor12.exe.

The environment names the programs: QUOR_LAUNCHER the launcher.exe under test,
QUOR_STAND_IN_GAME the stand-in quor12.exe, and QUOR_DIALOG_PROBE the probe, as wineharness
reads it.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from wineharness import WineSession, windows_path  # noqa: E402
from desktop import SessionTestCase  # noqa: E402

LAUNCHER = os.environ["QUOR_LAUNCHER"]
GAME = os.environ["QUOR_STAND_IN_GAME"]
STARTF_USESHOWWINDOW = 0x1
START_TIMEOUT = 30
CPU_WINDOW_SECONDS = 2.5
CPU_LIMIT_SECONDS = 0.05


def launcher_pid(launcher):
    """The pid of the launcher's own Wine process. The game inherits the launcher's tag with
    its environment, so the two are told apart by their command lines."""
    for pid in launcher.pids():
        try:
            command = (pathlib.Path("/proc") / str(pid) / "cmdline").read_bytes()
        except OSError:
            continue
        if command.lower().rstrip(b"\0").endswith(b"launcher.exe"):
            return pid
    raise AssertionError(f"no launcher process tagged {launcher.tag}")


def cpu_seconds(pid):
    """User plus system time of a whole process, all its threads, from /proc."""
    fields = (pathlib.Path("/proc") / str(pid) / "stat").read_text().rsplit(")", 1)[1].split()
    utime, stime = int(fields[11]), int(fields[12])
    return (utime + stime) / os.sysconf("SC_CLK_TCK")


class LauncherUnderWine(SessionTestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = cls.open_session(WineSession())

    def setUp(self):
        super().setUp()
        self.launcher_folder = self.folder / "launcher"
        self.current_folder = self.folder / "current"
        self.launcher_folder.mkdir()
        self.current_folder.mkdir()
        shutil.copy(LAUNCHER, self.launcher_folder / "launcher.exe")
        self.record_path = self.folder / "record.txt"

    def put_game(self, folder):
        shutil.copy(GAME, folder / "quor12.exe")

    def start_launcher(self, arguments=(), game_sleep_ms=0, game_exit_code=0):
        # The game reads these from the environment the launcher passes on.
        self.wine.environment.update(QUOR_GAME_RECORD=windows_path(self.record_path),
                                     QUOR_GAME_SLEEP_MS=str(game_sleep_ms),
                                     QUOR_GAME_EXIT_CODE=str(game_exit_code))
        # A failed case leaves nothing running: tearDown ends the launcher, its box and the game.
        self.program = self.wine.start(self.launcher_folder / "launcher.exe",
                                       cwd=self.current_folder, arguments=arguments)
        return self.program

    def record(self):
        """What the game wrote about its start, or None when it never started."""
        if not self.record_path.exists():
            return None
        lines = self.record_path.read_text().splitlines()
        return dict(line.split("=", 1) for line in lines)

    def screen_saturation(self):
        """The highest colour saturation on the screen, from 0 (all grey) to 1."""
        screenshot = self.record_path.with_name("screen.png")
        self.wine.screenshot(screenshot)
        measured = subprocess.run(["convert", str(screenshot), "-colorspace", "HSL", "-channel",
                                   "G", "-separate", "-format", "%[fx:maxima]", "info:"],
                                  check=True, capture_output=True, text=True, timeout=30)
        return float(measured.stdout)

    def assertSamePath(self, windows, unix):
        self.assertEqual(windows.lower(), windows_path(unix).lower())

    def test_starts_the_game_from_its_own_folder_with_nothing_passed_on(self):
        # A game in the current folder as well: the launcher's folder is searched first.
        self.put_game(self.launcher_folder)
        self.put_game(self.current_folder)
        launcher = self.start_launcher(arguments=["-window", "quor12.exe", "level 3"])
        self.assertEqual(launcher.wait(), 0)
        record = self.record()
        self.assertIsNotNone(record, "the game did not start")
        self.assertEqual(record["command_line"], "quor12.exe")
        self.assertSamePath(record["module"], self.launcher_folder / "quor12.exe")
        self.assertSamePath(record["current_directory"], self.current_folder)
        # Wine hands the launcher a show state; the game must see none of it.
        flags = int(record["startup_flags"])
        self.assertFalse(flags & STARTF_USESHOWWINDOW)
        self.assertEqual((flags, int(record["show_window"])), (0, 0))
        self.assertEqual(record.get("ended"), "yes")

    def test_finds_the_game_through_the_current_directory(self):
        self.put_game(self.current_folder)
        launcher = self.start_launcher()
        self.assertEqual(launcher.wait(), 0)
        record = self.record()
        self.assertIsNotNone(record, "the game did not start")
        self.assertSamePath(record["module"], self.current_folder / "quor12.exe")
        self.assertEqual(record["command_line"], "quor12.exe")

    def test_ends_after_the_game_and_exits_0_after_a_game_that_failed(self):
        self.put_game(self.launcher_folder)
        launcher = self.start_launcher(game_sleep_ms=1500, game_exit_code=7)
        status = launcher.wait()
        record = self.record() or {}
        self.assertEqual(record.get("ended"), "yes", "the launcher ended before the game")
        self.assertEqual(record["exit_code"], "7")
        self.assertEqual(status, 0)

    def test_spends_no_cpu_while_the_game_runs(self):
        self.put_game(self.launcher_folder)
        launcher = self.start_launcher(game_sleep_ms=int(CPU_WINDOW_SECONDS * 1000) + 1500)
        deadline = time.monotonic() + START_TIMEOUT
        while self.record() is None:
            self.assertLess(time.monotonic(), deadline, "the game did not start")
            time.sleep(0.1)
        pid = launcher_pid(launcher)
        before = cpu_seconds(pid)
        time.sleep(CPU_WINDOW_SECONDS)
        spent = cpu_seconds(pid) - before
        print(f"\nlauncher CPU time over {CPU_WINDOW_SECONDS} s of the game's run: "
              f"{spent:.3f} s", file=sys.stderr)
        self.assertTrue(launcher.running())
        self.assertLessEqual(spent, CPU_LIMIT_SECONDS)
        self.assertEqual(launcher.wait(), 0)
        self.assertEqual(self.record().get("ended"), "yes")

    def test_reports_a_game_it_cannot_start_and_exits_0_once_dismissed(self):
        launcher = self.start_launcher()
        self.wine.find_window("Ooops...")
        self.assertEqual(self.wine.message_text("Ooops..."), "Cannot run quor12.exe!")
        visible = [control for control in self.wine.controls("Ooops...") if control.visible]
        buttons = [control.text for control in visible if control.class_name.lower() == "button"]
        self.assertEqual(buttons, ["OK"])
        # Wine keeps the icon's control even without an icon, but every message box icon has
        # colour, and the box alone on the black screen is otherwise drawn in greys.
        self.assertEqual(self.screen_saturation(), 0, "the box shows an icon")
        self.assertTrue(launcher.running(), "the launcher did not wait for the box")
        self.wine.press("Return")
        self.assertEqual(launcher.wait(), 0)
        self.assertIsNone(self.record())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
