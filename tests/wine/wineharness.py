"""Runs Windows programs under Wine in a virtual display and drives their windows.

A WineSession, a desktop.DisplaySession, owns one Xvfb display and one private Wine prefix
in a temporary folder. Programs started in it are driven through the keyboard with xdotool,
their windows are found by title, and dialog_probe.exe, run in the same prefix, reads a
window's controls. Every wait has a time-out, and closing the session ends every process it
started, by pid.

    with WineSession() as wine:
        program = wine.start("tovrik.exe", cwd=folder)
        wine.find_window("Open")
        wine.type_text("level1.lev")
        wine.press("Return")
        assert program.wait() == 0

The probe's path comes from the argument or from the environment variable QUOR_DIALOG_PROBE.
"""

import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "desktop"))
import desktop  # noqa: E402
from desktop import DEFAULT_TIMEOUT, HarnessError  # noqa: E402

PREFIX_TIMEOUT = 180
TAG_VARIABLE = "QUOR_WINE_TAG"
SERVER_LINGER = 60
FOCUS_GRACE = 1.0
PROBE_ATTEMPTS = 3
PROBE_RETRY_PAUSE = 0.5


class Control:
    """One control of a window as dialog_probe saw it."""

    def __init__(self, line):
        fields = line.split("\t")
        self.id = int(fields[0])
        self.class_name = fields[1]
        self.visible = fields[2] == "1"
        self.text = _unescape(fields[3])
        self.selection = int(fields[4]) if len(fields) > 4 else None

    def __repr__(self):
        return f"Control({self.id}, {self.class_name!r}, {self.text!r}, {self.selection})"


def _unescape(text):
    replacements = {"t": "\t", "n": "\n", "r": "\r", "\\": "\\"}
    return re.sub(r"\\(.)", lambda match: replacements.get(match[1], match[1]), text)


def _pids_tagged(tag):
    """Pids of the processes whose environment holds tag, or a tag made from it (tag-N)."""
    exact = f"{TAG_VARIABLE}={tag}".encode()
    pids = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            environment = (entry / "environ").read_bytes()
        except OSError:
            continue
        if any(item == exact or item.startswith(exact + b"-")
               for item in environment.split(b"\0")):
            pids.append(int(entry.name))
    return pids


def _kill_pids(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def windows_path(path):
    """The path under which Wine's drive Z: shows a Unix path."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


MARLETT = pathlib.Path("/usr/share/wine/fonts/marlett.ttf")  # from fonts-wine


class Program(desktop.Program):
    """A program started with `wine` in a session."""

    def __init__(self, process, tag):
        super().__init__(process)
        self.tag = tag

    def pids(self):
        """The pids that carry the program's tag: its own Wine process (a 64-bit one is not our
        child) and whatever it started with its environment."""
        return _pids_tagged(self.tag)

    def kill(self):
        """Ends the program by the pids that carry its tag."""
        _kill_pids(self.pids())
        super().kill()


class WineSession(desktop.DisplaySession):
    """One virtual display and one private, initialised Wine prefix."""

    def __init__(self, probe=None, display=True):
        """display=False makes a session for console programs only, with no Xvfb."""
        super().__init__("quor-wine-")
        self.probe = probe or os.environ.get("QUOR_DIALOG_PROBE")
        self.tag = uuid.uuid4().hex
        try:
            self.environment = dict(
                os.environ,
                WINEPREFIX=str(self.folder / "prefix"),
                WINEDEBUG="-all",
                WINEDLLOVERRIDES="mscoree,mshtml=",  # no offer to install Mono or Gecko
                # Wine reads Unix file names outside ASCII only under a UTF-8 locale; under C
                # such a current folder is lost and the dialogs open elsewhere.
                LC_ALL="C.UTF-8",
            )
            self.environment[TAG_VARIABLE] = self.tag
            if display:
                self._start_display("1024x768x24")
                self.environment["DISPLAY"] = self.display
            else:
                self.environment.pop("DISPLAY", None)
            self._make_prefix()
        except BaseException:
            self.close()
            raise

    def _run(self, command, timeout):
        """Runs a command to its end and returns its output. The output goes through files,
        not pipes: Wine's background processes inherit them and would hold a pipe open."""
        with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors:
            status = subprocess.run(command, env=self.environment, stdin=subprocess.DEVNULL,
                                    stdout=output, stderr=errors, timeout=timeout).returncode
            output.seek(0)
            errors.seek(0)
            if status != 0:
                message = errors.read().decode(errors="replace").strip()
                raise HarnessError(f"{command} exited with {status}: {message}")
            return output.read().decode(errors="replace")

    def _make_prefix(self):
        # A server that outlives each program by a minute saves a restart per program; should
        # the harness be killed, the display dies with it, then the programs, then the server.
        (self.folder / "prefix").mkdir()
        self._run(["wineserver", f"-p{SERVER_LINGER}"], PREFIX_TIMEOUT)
        self._run(["wine", "wineboot", "-i"], PREFIX_TIMEOUT)
        # Without a window manager, Wine waits for each closing managed window; unmanaged
        # ones close at once.
        self._run(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed",
                   "/d", "N", "/f"], PREFIX_TIMEOUT)
        # Debian's Wine does not find the symbol font of fonts-wine by itself; without it a
        # title bar's close button is drawn as the letter "r".
        shutil.copy(MARLETT, self.folder / "prefix/drive_c/windows/Fonts")

    def _spawn(self, command, **options):
        tag = f"{self.tag}-{len(self.programs)}"
        environment = dict(self.environment)
        environment[TAG_VARIABLE] = tag
        options.setdefault("stderr", subprocess.DEVNULL)
        process = subprocess.Popen(command, env=environment, **options)
        program = Program(process, tag)
        self.programs.append(program)
        return program

    def start(self, program, cwd, arguments=()):
        """Starts a program under Wine in the folder cwd; returns a Program."""
        return self._spawn(["wine", str(program), *arguments], cwd=cwd,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

    def run_console(self, program, cwd, arguments=(), stdin=b"", timeout=DEFAULT_TIMEOUT):
        """Runs a console program to its end with stdin as its input; returns its exit status,
        standard output and standard error as bytes. The streams go through files, not pipes,
        and a program that outlives the time-out is ended by its tag."""
        with tempfile.TemporaryFile() as given, tempfile.TemporaryFile() as output, \
                tempfile.TemporaryFile() as errors:
            given.write(stdin)
            given.seek(0)
            program = self._spawn(["wine", str(program), *arguments], cwd=cwd, stdin=given,
                                  stdout=output, stderr=errors)
            try:
                status = program.wait(timeout)
            finally:
                if program.running():
                    program.kill()
            output.seek(0)
            errors.seek(0)
            return status, output.read(), errors.read()

    def _focus(self, found, shown_for):
        """Wine gives a new window the focus itself; one that shows without it, as happens now
        and then under load, is given it."""
        focused = self._xdotool("getwindowfocus").stdout.strip()
        if focused in found:
            return focused
        if shown_for > FOCUS_GRACE:
            self._xdotool("windowfocus", found[0])
        return None

    def controls(self, title):
        """The controls of the visible window titled title, read by dialog_probe. A probe
        started under load now and then exits at once with nothing said, so it is tried a few
        times before its last failure is reported."""
        if not self.probe:
            raise HarnessError("no dialog probe: set QUOR_DIALOG_PROBE")
        for attempt in range(PROBE_ATTEMPTS):
            try:
                output = self._run(["wine", self.probe, "controls", title], DEFAULT_TIMEOUT)
                return [Control(line) for line in output.splitlines() if line]
            except HarnessError:
                if attempt == PROBE_ATTEMPTS - 1:
                    raise
                time.sleep(PROBE_RETRY_PAUSE)

    def message_text(self, title):
        """The text of a message box, its static control with id 0xFFFF."""
        texts = [control.text for control in self.controls(title) if control.id == 0xFFFF]
        if not texts:
            raise HarnessError(f"the window titled {title!r} is not a message box")
        return texts[0]

    def hold_file(self, path):
        """Opens path from a Wine process for writing, letting others only read it. The
        returned Program holds it until release_file."""
        holder = self._spawn(["wine", self.probe, "hold", windows_path(path)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if holder.process.stdout.readline().strip() != "held":
            raise HarnessError(f"could not hold {path}")
        return holder

    @staticmethod
    def release_file(holder):
        holder.process.stdin.close()
        holder.wait()

    def close(self):
        """Ends the programs, the prefix's wineserver and the display; removes the prefix."""
        self._end_programs()
        if hasattr(self, "environment"):
            subprocess.run(["wineserver", "-k"], env=self.environment,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=DEFAULT_TIMEOUT)
            # wineserver, services and whatever else Wine started carry the session's tag.
            _kill_pids(_pids_tagged(self.tag))
        super().close()
