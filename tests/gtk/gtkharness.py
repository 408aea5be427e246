"""Runs the native tovrik in a virtual display, drives its GTK dialogs and reads them.

A GtkSession, a desktop.DisplaySession, owns one Xvfb display and a scratch home. Programs
started in it are driven through the keyboard with xdotool; their windows are found by title
and their dialogs read through the accessibility tree (AT-SPI), which needs a session bus: run
the test under run_on_a_private_bus. Every wait has a time-out, and closing the session ends
every process it started, by pid.

    with GtkSession() as gtk:
        program = gtk.start("tovrik", cwd=folder)
        gtk.find_window("Open")
        gtk.choose_path("Open", "level1.lev")
        assert program.wait() == 0
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "desktop"))
import desktop  # noqa: E402
from desktop import DEFAULT_TIMEOUT, POLL_INTERVAL, HarnessError  # noqa: E402

PRIVATE_BUS_VARIABLE = "QUOR_PRIVATE_BUS"
ACCEPT_RETRY = 3


def run_on_a_private_bus(main):
    """Runs main() in this script started again under dbus-run-session, with a home and a
    runtime folder of its own: the accessibility bus, which the session bus starts, keeps its
    socket there, so that runs side by side do not meet. The buses' own messages go to a log,
    shown only when the run fails; the script keeps its own standard output and error.
    Returns main's exit status."""
    if os.environ.get(PRIVATE_BUS_VARIABLE):
        streams = os.environ.pop(PRIVATE_BUS_VARIABLE).split(",")
        for stream, descriptor in zip((sys.stdout, sys.stderr), streams):
            os.dup2(int(descriptor), stream.fileno())
        return main()
    scratch = tempfile.mkdtemp(prefix="quor-gtk-bus-")
    sys.stdout.flush()
    own_streams = (os.dup(sys.stdout.fileno()), os.dup(sys.stderr.fileno()))
    try:
        environment = dict(os.environ, HOME=scratch, XDG_RUNTIME_DIR=scratch)
        environment[PRIVATE_BUS_VARIABLE] = ",".join(map(str, own_streams))
        command = ["dbus-run-session", "--", sys.executable, *sys.argv]
        with open(pathlib.Path(scratch) / "bus.log", "w+") as bus_log:
            status = subprocess.run(command, env=environment, stdout=bus_log, stderr=bus_log,
                                    pass_fds=own_streams,
                                    preexec_fn=desktop.die_with_parent).returncode
            if status != 0:
                bus_log.seek(0)
                sys.stderr.write(bus_log.read())
        return status
    finally:
        for descriptor in own_streams:
            os.close(descriptor)
        shutil.rmtree(scratch, ignore_errors=True)


class Program(desktop.Program):
    """A program started in a session, its standard error kept in a file."""

    def __init__(self, process, errors_path):
        super().__init__(process)
        self.errors_path = errors_path

    def errors(self):
        """What the program wrote to its standard error, less GTK's CRITICAL lines, which an
        accessibility client brings about (they are no fault of the program)."""
        lines = self.errors_path.read_text(errors="replace").splitlines()
        return "\n".join(line for line in lines if "CRITICAL" not in line)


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


class GtkSession(desktop.DisplaySession):
    """One virtual display and a home of its own, with the user's settings kept out."""

    def __init__(self):
        if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
            raise HarnessError("no session bus: start the script through run_on_a_private_bus")
        super().__init__("quor-gtk-")
        try:
            self._start_display("1280x1024x24")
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

    def start(self, program, cwd, arguments=()):
        """Starts a program in the folder cwd; returns a Program."""
        errors_path = self.folder / f"errors-{len(self.programs)}.txt"
        with open(errors_path, "wb") as errors:
            process = subprocess.Popen([str(program), *arguments], cwd=cwd, env=self.environment,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=errors, preexec_fn=desktop.die_with_parent)
        started = Program(process, errors_path)
        self.programs.append(started)
        return started

    # --- the display, through xdotool

    def _focus(self, found, shown_for):
        """No window manager gives a window the focus: the newest one found is given it."""
        if self._xdotool("windowfocus", "--sync", found[-1]).returncode == 0:
            return found[-1]
        return None

    def type_text(self, text):
        """Types text into the window that has the focus. Letters beyond ASCII go in through
        GTK's own Unicode entry (Ctrl+Shift+U, the code, space): xdotool, which maps each onto
        a spare key first, drops some of them now and then."""
        for chunk in re.findall(r"[\x20-\x7e]+|[^\x20-\x7e]", text):
            if chunk.isascii():
                super().type_text(chunk)
            else:
                self.press("ctrl+shift+u", *f"{ord(chunk):x}", "space")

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

    def window_width(self, window):
        """The width of the window's own area, in pixels, without a frame."""
        result = self._xdotool("getwindowgeometry", "--shell", window)
        return int(re.search(r"^WIDTH=(\d+)$", result.stdout, re.MULTILINE).group(1))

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
