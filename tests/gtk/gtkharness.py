"""Runs the native tovrik in a virtual display, drives its GTK dialogs and reads them.

A GtkSession owns one Xvfb display and a scratch home. Programs started in it are driven
through the keyboard with xdotool; their windows are found by title and their dialogs read
through the accessibility tree (AT-SPI), which needs a session bus: run the test under
run_on_a_private_bus. Every wait has a time-out, and closing the session ends every process it
started, by pid.

    with GtkSession() as gtk:
        program = gtk.start("tovrik", cwd=folder)
        gtk.find_window("Open")
        gtk.choose_path("Open", "level1.lev")
        assert program.wait() == 0
"""

import ctypes
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

DEFAULT_TIMEOUT = 30
PRIVATE_BUS_VARIABLE = "QUOR_PRIVATE_BUS"
POLL_INTERVAL = 0.1
ACCEPT_RETRY = 3
TYPING_DELAY_MS = 20


class HarnessError(Exception):
    """A wait that timed out or a helper that failed."""


def _die_with_parent():
    """Run in a child before exec: it gets SIGTERM if the harness itself dies."""
    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_pdeathsig = 1
    libc.prctl(pr_set_pdeathsig, signal.SIGTERM)


def _end(process):
    """Ends a process by its pid, first politely."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(DEFAULT_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def run_on_a_private_bus(main):
    """Runs main() in this script started again under dbus-run-session, with a home and a
    runtime folder of its own: the accessibility bus, which the session bus starts, keeps its
    socket there, so that runs side by side do not meet. Returns main's exit status."""
    if os.environ.get(PRIVATE_BUS_VARIABLE):
        return main()
    scratch = tempfile.mkdtemp(prefix="quor-gtk-bus-")
    try:
        environment = dict(os.environ, HOME=scratch, XDG_RUNTIME_DIR=scratch)
        environment[PRIVATE_BUS_VARIABLE] = "1"
        command = ["dbus-run-session", "--", sys.executable, *sys.argv]
        return subprocess.run(command, env=environment, preexec_fn=_die_with_parent).returncode
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


class Program:
    """A program started in a session."""

    def __init__(self, process, errors_path):
        self.process = process
        self.errors_path = errors_path

    def errors(self):
        """What the program wrote to its standard error, less GTK's CRITICAL lines, which an
        accessibility client brings about (they are no fault of the program)."""
        lines = self.errors_path.read_text(errors="replace").splitlines()
        return "\n".join(line for line in lines if "CRITICAL" not in line)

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


def _walk(node, wanted, skipped_roles):
    """Depth first over the accessible tree below node, leaving out whole subtrees of the
    skipped roles (the file list's table alone costs seconds)."""
    try:
        children = [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:  # a dialog that went away while it was walked
        return
    for child in children:
        if child is None:
            continue
        if wanted(child):
            yield child
        if child.getRoleName() not in skipped_roles:
            yield from _walk(child, wanted, skipped_roles)


class GtkSession:
    """One virtual display and a home of its own, with the user's settings kept out."""

    def __init__(self):
        if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
            raise HarnessError("no session bus: start the script through run_on_a_private_bus")
        self.programs = []
        self.xvfb = None
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="quor-gtk-"))
        try:
            self._start_display()
            home = self.folder / "home"
            home.mkdir()
            self.environment = dict(os.environ, DISPLAY=self.display, HOME=str(home),
                                    XDG_CONFIG_HOME=str(home / ".config"),
                                    XDG_DATA_HOME=str(home / ".local/share"),
                                    XDG_CACHE_HOME=str(home / ".cache"),
                                    GSETTINGS_BACKEND="memory")
            for variable in ("NO_AT_BRIDGE", "GTK_USE_PORTAL", "G_DEBUG"):
                self.environment.pop(variable, None)
            import pyatspi  # Debian's python3-pyatspi
            self.atspi = pyatspi
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def _start_display(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=_die_with_parent)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            raise HarnessError("Xvfb did not report a display")
        self.display = f":{number}"

    def start(self, program, cwd):
        """Starts a program in the folder cwd; returns a Program."""
        errors_path = self.folder / f"errors-{len(self.programs)}.txt"
        with open(errors_path, "wb") as errors:
            process = subprocess.Popen([str(program)], cwd=cwd, env=self.environment,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=errors, preexec_fn=_die_with_parent)
        started = Program(process, errors_path)
        self.programs.append(started)
        return started

    # --- the display, through xdotool

    def _xdotool(self, *arguments):
        return subprocess.run(["xdotool", *arguments], env=self.environment,
                              capture_output=True, text=True, timeout=DEFAULT_TIMEOUT)

    def windows(self, title):
        """Ids of the visible windows whose whole title is title."""
        result = self._xdotool("search", "--onlyvisible", "--name", f"^{re.escape(title)}$")
        return result.stdout.split()

    def find_window(self, title, timeout=DEFAULT_TIMEOUT):
        """Waits until a window titled title is visible, gives it the keyboard focus (no
        window manager does) and returns its id."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.windows(title)
            if found and self._xdotool("windowfocus", "--sync", found[-1]).returncode == 0:
                return found[-1]
            time.sleep(POLL_INTERVAL)
        raise HarnessError(f"no window titled {title!r} within {timeout} s; "
                           f"the display then: {self._failure_screenshot()}")

    def wait_window_gone(self, title, timeout=DEFAULT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while self.windows(title):
            if time.monotonic() > deadline:
                raise HarnessError(f"the window titled {title!r} stayed for {timeout} s")
            time.sleep(POLL_INTERVAL)

    def type_text(self, text):
        """Types text into the window that has the focus. Letters beyond ASCII go in through
        GTK's own Unicode entry (Ctrl+Shift+U, the code, space): xdotool, which maps each onto
        a spare key first, drops some of them now and then."""
        for chunk in re.findall(r"[\x20-\x7e]+|[^\x20-\x7e]", text):
            if chunk.isascii():
                self._xdotool("type", "--delay", str(TYPING_DELAY_MS), "--", chunk)
            else:
                self.press("ctrl+shift+u", *f"{ord(chunk):x}", "space")

    def press(self, *keys):
        """Presses keys by their X names (Return, Escape, ctrl+l) in the focused window."""
        self._xdotool("key", "--delay", "50", *keys)

    def choose_path(self, title, typed, timeout=DEFAULT_TIMEOUT):
        """Types a name or path into the location field of the focused chooser titled title
        and accepts it, once the field shows all of it: a Return that comes sooner is now and
        then lost while the field still completes."""
        self.press("ctrl+l")
        deadline = time.monotonic() + timeout
        # Keys sent before the field has the focus go to the file list, which drops them.
        while not self._field_focused(title):
            if time.monotonic() > deadline:
                raise HarnessError(f"the chooser's field did not take the focus in {timeout} s")
            time.sleep(POLL_INTERVAL)
        self.type_text(typed)
        while typed not in (shown := self.chooser_state(title)[0]):
            if time.monotonic() > deadline:
                raise HarnessError(f"the chooser's field showed {shown}, not {typed!r}, "
                                   f"after {timeout} s")
            time.sleep(POLL_INTERVAL)
        self.accept(title, deadline)

    def accept(self, title, deadline=None):
        """Presses Return in the focused chooser until it closes. A Return that comes while the
        chooser still loads the folder of a name it does not list is now and then dropped; one
        that comes after the chooser closed reaches no window, since none takes the focus by
        itself."""
        deadline = deadline or time.monotonic() + DEFAULT_TIMEOUT
        while True:
            self.press("Return")
            retry = time.monotonic() + ACCEPT_RETRY
            while self.windows(title):
                if time.monotonic() > deadline:
                    raise HarnessError(f"the chooser titled {title!r} stayed open")
                if time.monotonic() > retry:
                    break
                time.sleep(POLL_INTERVAL)
            else:
                return

    def screenshot(self, path, window="root"):
        """Saves a picture of the whole display, or of one window given by its id."""
        subprocess.run(["import", "-display", self.display, "-window", window, str(path)],
                       check=True, timeout=DEFAULT_TIMEOUT)

    def _failure_screenshot(self):
        path = pathlib.Path(tempfile.gettempdir()) / f"quor-gtk-{time.time_ns()}.png"
        try:
            self.screenshot(path)
        except (OSError, subprocess.SubprocessError) as error:
            return f"no screenshot ({error})"
        return str(path)

    # --- the dialogs, through AT-SPI

    def _application(self, name):
        desktop = self.atspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            application = desktop.getChildAtIndex(index)
            if application is not None and application.name == name:
                return application
        return None

    def find_dialog(self, role, name=None, application="tovrik", timeout=DEFAULT_TIMEOUT):
        """Waits for a top-level accessible of the role (and name) and returns it."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self._application(application)
            for index in range(found.childCount if found else 0):
                window = found.getChildAtIndex(index)
                if (window is not None and window.getRoleName() == role
                        and name in (None, window.name)):
                    return window
            time.sleep(POLL_INTERVAL)
        raise HarnessError(f"no {role} named {name!r} in {application} within {timeout} s")

    def descendants(self, node, role):
        return list(_walk(node, lambda child: child.getRoleName() == role,
                          {"table", "tree table"}))

    def chooser_state(self, title):
        """The file-name field's text (empty for the open chooser) and the selected filter
        of the chooser titled title."""
        chooser = self.find_dialog("file chooser", title)
        names = [field.queryText().getText(0, -1)
                 for field in self.descendants(chooser, "text") if field.name != "Search"]
        filters = [combo.name for combo in self.descendants(chooser, "combo box")]
        return names, filters

    def chooser_folder(self, title):
        """The name of the folder the chooser titled title shows: its path bar's pressed
        button."""
        chooser = self.find_dialog("file chooser", title)
        return [button.name for button in self.descendants(chooser, "toggle button")
                if button.getState().contains(self.atspi.STATE_CHECKED)]

    def _field_focused(self, title):
        chooser = self.find_dialog("file chooser", title)
        return any(field.getState().contains(self.atspi.STATE_FOCUSED)
                   for field in self.descendants(chooser, "text"))

    def alert_texts(self):
        """The texts of the alert that shows: its labels, from the top."""
        alert = self.find_dialog("alert")
        return [label.name for label in self.descendants(alert, "label") if label.name]

    def close(self):
        """Ends the programs and the display; removes the scratch home."""
        for program in self.programs:
            program.kill()
        if self.xvfb:
            _end(self.xvfb)
            self.xvfb = None
        shutil.rmtree(self.folder, ignore_errors=True)
