"""What the Wine and the GTK harnesses share: a virtual display driven through the keyboard,
the programs started in it, a test case per run of one program, the sample levels, and the
demo scripts' one conversion.

A DisplaySession owns a scratch folder and, once _start_display has run, one Xvfb display.
Windows are found by title and driven with xdotool. Every wait has a time-out, and closing the
session ends every process it started, by pid. WineSession and GtkSession build on it.
"""

import ctypes
import importlib.util
import os
import pathlib
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

DEFAULT_TIMEOUT = 30
POLL_INTERVAL = 0.1
REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
SAMPLES = REPOSITORY / "samples"


class HarnessError(Exception):
    """A wait that timed out or a helper that failed."""


def die_with_parent():
    """Run in a child before exec: it gets SIGTERM if the harness itself dies."""
    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_pdeathsig = 1
    libc.prctl(pr_set_pdeathsig, signal.SIGTERM)


def end_process(process):
    """Ends a process by its pid, first politely."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(DEFAULT_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Program:
    """A program started in a session."""

    def __init__(self, process):
        self.process = process

    def wait(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the program to end and returns its exit status."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"the program did not exit within {timeout} s") from None

    def running(self):
        return self.process.poll() is None

    def kill(self):
        if self.running():
            self.process.kill()
        self.process.wait()


class DisplaySession:
    """A scratch folder, one virtual display and the programs started in them. A subclass sets
    self.environment, with DISPLAY, before it drives the display."""

    def __init__(self, folder_prefix):
        self.programs = []
        self.xvfb = None
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix=folder_prefix))

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def _start_display(self, screen):
        """Starts Xvfb with one screen of the given geometry (1024x768x24) and sets
        self.display."""
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen,
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=die_with_parent)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            raise HarnessError("Xvfb did not report a display")
        self.display = f":{number}"

    def _xdotool(self, *arguments):
        return subprocess.run(["xdotool", *arguments], env=self.environment,
                              capture_output=True, text=True, timeout=DEFAULT_TIMEOUT)

    def windows(self, title):
        """Ids of the visible windows whose whole title is title."""
        result = self._xdotool("search", "--onlyvisible", "--name", f"^{re.escape(title)}$")
        return result.stdout.split()

    def find_window(self, title, timeout=DEFAULT_TIMEOUT):
        """Waits until a window titled title is visible and has the keyboard focus, and
        returns its id."""
        deadline = time.monotonic() + timeout
        first_seen = None
        while time.monotonic() < deadline:
            found = self.windows(title)
            if found:
                first_seen = first_seen or time.monotonic()
                focused = self._focus(found, time.monotonic() - first_seen)
                if focused:
                    return focused
            time.sleep(POLL_INTERVAL)
        raise HarnessError(f"no window titled {title!r} within {timeout} s; "
                           f"the display then: {self._failure_screenshot()}")

    def _focus(self, found, shown_for):
        """The id among found that has the focus, or None for now; found have been visible
        for shown_for seconds. Each platform gives the focus its own way."""
        raise NotImplementedError

    def wait_until(self, condition, what, timeout=DEFAULT_TIMEOUT):
        """Waits until condition() is true; what names it in the error on a time-out."""
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                raise HarnessError(f"not {what} within {timeout} s; "
                                   f"the display then: {self._failure_screenshot()}")
            time.sleep(POLL_INTERVAL)

    def type_text(self, text):
        """Types text into the window that has the focus."""
        self._xdotool("type", "--delay", "20", "--", text)

    def press(self, *keys):
        """Presses keys by their X names (Return, Escape, alt+n) in the focused window."""
        self._xdotool("key", "--delay", "50", *keys)

    def screenshot(self, path, window="root"):
        """Saves a picture of the whole display, or of one window given by its id."""
        subprocess.run(["import", "-display", self.display, "-window", window, str(path)],
                       check=True, timeout=DEFAULT_TIMEOUT)

    def _failure_screenshot(self):
        """A picture of the display kept outside the session's folder, to see what went wrong."""
        path = pathlib.Path(tempfile.gettempdir()) / f"{self.folder.name}-{time.time_ns()}.png"
        try:
            self.screenshot(path)
        except (OSError, subprocess.SubprocessError) as error:
            return f"no screenshot ({error})"
        return str(path)

    def _end_programs(self):
        for program in self.programs:
            if program.running():
                program.kill()

    def close(self):
        """Ends the programs and the display; removes the scratch folder."""
        self._end_programs()
        if self.xvfb:
            end_process(self.xvfb)
            self.xvfb = None
        shutil.rmtree(self.folder, ignore_errors=True)


class SessionTestCase(unittest.TestCase):
    """Cases that each start a program in one session the class shares. Each case has a folder
    of its own, named after it, in the session's folder; a program a failed case left waiting
    in a dialog is ended."""

    @classmethod
    def open_session(cls, session, program_path=None):
        """For setUpClass: keeps the session, closed once the class is done, and the program
        that start() starts; returns the session."""
        cls.session = session
        cls.addClassCleanup(session.close)
        cls.program_path = program_path
        cls.scratch = session.folder / "cases"
        cls.scratch.mkdir()
        return session

    def setUp(self):
        self.folder = self.scratch / self.id().rsplit(".", 1)[-1]
        self.folder.mkdir()
        self.program = None

    def tearDown(self):
        self.end_program()

    def end_program(self):
        """Ends a program that a failed case left waiting in a dialog."""
        if self.program and self.program.running():
            self.program.kill()

    def put(self, name, data, folder=None):
        (folder or self.folder).joinpath(name).write_bytes(data)

    def files(self, folder=None):
        folder = folder or self.folder
        return {path.name: path.read_bytes() for path in folder.iterdir()}

    def start(self, folder=None, arguments=()):
        self.end_program()
        self.program = self.session.start(self.program_path, cwd=folder or self.folder,
                                          arguments=arguments)


def _load_sample_maker():
    module_spec = importlib.util.spec_from_file_location("make_samples",
                                                         SAMPLES / "make_samples.py")
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


make_samples = _load_sample_maker()


def sample(name):
    return (SAMPLES / name).read_bytes()


def converted_sample(name):
    """The sample drawn in the layout it does not have, by the sample maker, so that the
    expected bytes do not come from the code under test."""
    fields = dict(make_samples.SAMPLES[name])
    fields["internal"] = not fields["internal"]
    return make_samples.level(name, **fields)


def demo_arguments(argv):
    """The program and the output folder a demo script is given (PROGRAM OUTPUT_FOLDER); makes
    the output folder."""
    program, output = pathlib.Path(argv[1]).resolve(), pathlib.Path(argv[2]).resolve()
    output.mkdir(parents=True, exist_ok=True)
    return program, output


def copy_samples(levels):
    """Makes the folder levels and copies the sample levels into it; returns it."""
    levels.mkdir()
    for level in sorted(SAMPLES.glob("*.le[vb]")):
        shutil.copy(level, levels)
    return levels


def convert_meadow(session, program, levels, output, choose, accept):
    """Converts meadow.lev in the folder levels through the program's dialogs: choose(name)
    picks the input in the open dialog, accept() the proposed name in the save dialog. Saves a
    screenshot of each dialog in output. Returns the converted level's path, or None after
    saying why the conversion failed."""
    running = session.start(program, cwd=levels)
    session.screenshot(output / "open-dialog.png", session.find_window("Open"))
    choose("meadow.lev")
    session.screenshot(output / "save-dialog.png", session.find_window("Save As"))
    accept()
    status = running.wait()
    converted = levels / "meadow.leb"
    if status != 0 or not converted.exists():
        print(f"the conversion failed: tovrik exited with {status}")
        return None
    return converted


def print_outputs(summary, output):
    print(f"{summary} in {output}:")
    for path in sorted(output.iterdir()):
        print(f"  {path.name}")
