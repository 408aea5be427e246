"""The real levtool under failing system calls, races, closed streams and odd files.

The fault sweep runs levtool under strace once without faults, numbers each call of the save
path (the calls of every kind that touch the case's folder), then runs it again for each of
those calls failed with ENOSPC, EIO and EINTR (strace -e inject=CALL:error=ERRNO:when=N), for
one level, a batch and a level above the in-memory limit. After each run every target must hold
its old bytes or its new ones, no temporary file may be left, a failure must exit with 1 and
say which file failed and the system's reason, and an interrupted call must be tried again.
The kill sweep ends a batch with SIGKILL at each of those calls instead.

The table of cases below holds the rest: a stat that fails, outputs that appear while a save is
held open by an injected delay, standard output that cannot be written, closed standard
streams, endless standard input, modes, owners, device nodes, pipes, folders, symbolic links,
outputs named through /dev/fd, a level that grows or is written over while it is read, whole
message lines, the reasons of write failures, a batch ended by a signal, access lists and user
attributes, what a second user (uid 65534) can open while a save is held, and a temporary file
swapped for a link while it is.

The program's path comes from LEVTOOL."""

import concurrent.futures
import dataclasses
import errno
import os
import pathlib
import queue
import re
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "desktop"))
from desktop import converted_sample, make_samples, sample  # noqa: E402

LEVTOOL = os.environ["LEVTOOL"]
STRACE = shutil.which("strace") or "/usr/bin/strace"
TIMEOUT = 30
# Runs of the sweeps at once; each is one short process under strace.
WORKERS = min(6, os.cpu_count() or 1)
AS_ROOT = os.geteuid() == 0

# The calls of the save path as x86-64 Linux names them: open, stat, write, copy, flush, move,
# remove, attributes and access lists, close. A kind the program does not make is not swept.
SAVE_CALLS = ["openat", "newfstatat", "statx", "readlink", "write", "pwrite64",
              "copy_file_range", "fsync", "fdatasync", "syncfs", "rename", "renameat",
              "renameat2", "link", "linkat", "unlink", "unlinkat", "fchmod", "fchown",
              "getxattr", "listxattr", "fsetxattr", "fremovexattr", "close"]
FAULTS = ["ENOSPC", "EIO", "EINTR"]
TEMPORARY = re.compile(r"^\.levtool-(\d+)-[0-9a-z]+\.tmp$")
MESSAGE = re.compile(r"^levtool: (.+?): Error: (open|read|write|size|header): .+$")


def small_level(name, internal=False):
    return make_samples.level(name, internal=internal, record_count=3.0,
                              element_counts=[2, 0, 5], tail_length=24)


def large_level(internal=False):
    """Above the 16 MiB levtool reads whole: one record of a million elements and a small one."""
    header = bytes(range(125)) + struct.pack("<d", 2.0)
    block = (b"LEAD" + struct.pack("<i", 1 << 20) + b"\x5a" * (16 << 20)
             + b"lead" + struct.pack("<i", 1) + b"e" * 16)
    moved, tail = b"MOVEDVAL", b"tail" * 10
    if internal:
        return make_samples.INTERNAL_MAGIC + header + moved + block + tail
    return make_samples.EXTERNAL_MAGIC + header + block + moved + tail


def folder_files(folder):
    """Every file below folder, by its path relative to it, with its bytes (None for one that
    is not a regular file)."""
    files = {}
    for path in sorted(folder.rglob("*")):
        if path.is_dir() and not path.is_symlink():
            continue
        relative = path.relative_to(folder).as_posix()
        files[relative] = path.read_bytes() if path.is_file() and not path.is_symlink() else None
    return files


@dataclasses.dataclass
class Scenario:
    """A run of levtool convert over files in a folder of its own: the files put there, the
    arguments ({} stands for the folder's path), and each target's old bytes (None: absent)
    and new bytes; base, injections made in every run of it."""
    name: str
    inputs: dict
    arguments: list
    targets: dict
    base: list = dataclasses.field(default_factory=list)

    def prepare(self, folder):
        folder.mkdir(parents=True)
        for name, data in self.inputs.items():
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
            (folder / name).write_bytes(data)
        for name, (old, _) in self.targets.items():
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
            if old is not None:
                (folder / name).write_bytes(old)

    def command(self, folder):
        return [LEVTOOL, "convert", *[argument.format(folder) for argument in self.arguments]]


def scenarios():
    large = large_level()
    batch_inputs = {f"level{i}.lev": small_level(f"level{i}") for i in range(3)}
    batch_inputs["back.leb"] = small_level("back", internal=True)
    batch_targets = {f"out/level{i}.leb": (b"old" if i == 1 else None,
                                           small_level(f"level{i}", internal=True))
                     for i in range(3)}
    batch_targets["out/back.lev"] = (b"old back", small_level("back"))
    return [
        Scenario("one level", {"meadow.lev": sample("meadow.lev")}, ["-f", "{}/meadow.lev"],
                 {"meadow.leb": (b"keep me", converted_sample("meadow.lev"))}),
        Scenario("one new level", {"cavern.leb": sample("cavern.leb")}, ["{}/cavern.leb"],
                 {"cavern.lev": (None, converted_sample("cavern.leb"))}),
        # A file system without renameat2's RENAME_NOREPLACE: a hard link, then an unlink.
        Scenario("one new level by a link", {"cavern.leb": sample("cavern.leb")},
                 ["{}/cavern.leb"], {"cavern.lev": (None, converted_sample("cavern.leb"))},
                 base=["renameat2:error=EINVAL"]),
        Scenario("batch", batch_inputs,
                 ["-f", "-d", "{}/out", *[f"{{}}/{name}" for name in batch_inputs]],
                 batch_targets),
        Scenario("large level", {"large.lev": large}, ["-f", "{}/large.lev"],
                 {"large.leb": (b"old large", large_level(internal=True))}),
    ]


@dataclasses.dataclass
class Outcome:
    status: int
    out: bytes
    err: bytes
    trace: str


def run_traced(command, cwd, injection=None, base=()):
    """Runs command under strace with the base injections: without injection, tracing the save
    path's calls with each descriptor's file named (-y); with one (CALL:what), tracing only
    the injected calls."""
    with tempfile.NamedTemporaryFile("r", suffix=".trace") as log:
        injections = [*base, *([injection] if injection else [])]
        calls = ",".join(one.split(":")[0] for one in injections) if injection \
            else ",".join(SAVE_CALLS)
        strace = [STRACE, "-y", "-o", log.name, "-e", f"trace={calls}", "-e", "signal=none"]
        for one in injections:
            strace += ["-e", f"inject={one}"]
        process = subprocess.run(strace + command, cwd=cwd, stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=TIMEOUT)
        return Outcome(process.returncode, process.stdout, process.stderr, log.read())


def save_path_calls(trace, folder):
    """(call, N) for each call of the trace that touches folder: the Nth call of its kind."""
    seen = {}
    touching = []
    marker = re.compile(r"<" + re.escape(str(folder)) + r"[/>]|\"" + re.escape(str(folder)))
    for line in trace.splitlines():
        match = re.match(r"^(\w+)\(", line)
        if not match:
            continue
        call = match[1]
        seen[call] = seen.get(call, 0) + 1
        if marker.search(line):
            touching.append((call, seen[call]))
    return touching


class Sweep:
    """One scenario's clean run and the save-path calls it made."""

    def __init__(self, scenario, root):
        self.scenario = scenario
        self.root = root
        folder = root / "clean"
        scenario.prepare(folder)
        outcome = run_traced(scenario.command(folder), root, base=scenario.base)
        if outcome.status != 0:
            raise AssertionError(f"{scenario.name}: the run without faults failed: {outcome.err}")
        injected = {one.split(":")[0] for one in scenario.base}
        self.calls = [(call, when) for call, when in save_path_calls(outcome.trace, folder)
                      if call not in injected]


class FaultSweep(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = pathlib.Path(tempfile.mkdtemp(prefix="levtool-faults-"))
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
        cls.sweeps = [Sweep(scenario, cls.root / scenario.name.replace(" ", "-"))
                      for scenario in scenarios()]

    def check_targets(self, scenario, folder, where):
        """Every target old or new, and nothing else beside the inputs; the names of files
        that should not be there."""
        files = folder_files(folder)
        for name, (old, new) in scenario.targets.items():
            self.assertIn(files.get(name), (old, new), f"{where}: {name} is neither old nor new")
        return sorted(set(files) - set(scenario.inputs) - set(scenario.targets))

    def sweep(self, sweeps, faults, check):
        """Runs each scenario once per save-path call and fault, a few at once; check(scenario,
        folder, where, outcome) judges each; gives the number of runs."""
        jobs = []
        for sweep in sweeps:
            for call, when in sweep.calls:
                for fault in faults:
                    jobs.append((sweep, call, when, fault))

        def one(job):
            sweep, call, when, fault = job
            folder = sweep.root / f"{call}-{when}-{fault.split('=')[-1]}"
            sweep.scenario.prepare(folder)
            outcome = run_traced(sweep.scenario.command(folder), sweep.root,
                                 f"{call}:{fault}:when={when}", sweep.scenario.base)
            return sweep.scenario, folder, f"{sweep.scenario.name}, {call} #{when}, {fault}", \
                outcome

        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            for scenario, folder, where, outcome in pool.map(one, jobs):
                with self.subTest(where):
                    check(scenario, folder, where, outcome)
                shutil.rmtree(folder, ignore_errors=True)
        return len(jobs)

    def test_every_save_path_call_failed_in_turn(self):
        def check(scenario, folder, where, outcome):
            err = outcome.err.decode(errors="replace")
            # A file that cannot be removed is left only with a message that names it.
            strays = [name for name in self.check_targets(scenario, folder, where)
                      if outcome.status == 0 or str(folder / name) not in err]
            self.assertEqual(strays, [], f"{where}: left behind")
            fault = where.rsplit("=", 1)[-1]
            if fault == "EINTR":
                # An interrupted call is made again: the run goes on as if nothing happened.
                self.assertEqual((outcome.status, err), (0, ""), where)
                for name, (_, new) in scenario.targets.items():
                    self.assertEqual((folder / name).read_bytes(), new, f"{where}: {name}")
                return
            self.assertIn(outcome.status, (0, 1), f"{where}: {err}")
            if outcome.status == 0:
                self.assertEqual(err, "", where)
                for name, (_, new) in scenario.targets.items():
                    self.assertEqual((folder / name).read_bytes(), new, f"{where}: {name}")
                return
            reason = os.strerror(getattr(errno, fault))
            lines = err.splitlines()
            self.assertTrue(lines, f"{where}: failed without a word")
            inputs = {str(folder / name) for name in scenario.inputs}
            for line in lines:
                self.assertRegex(line, MESSAGE, where)
                self.assertIn(MESSAGE.match(line)[1], inputs, where)
            self.assertTrue(any(line.endswith(": " + reason) for line in lines),
                            f"{where}: no line ends with the reason: {err}")

        runs = self.sweep(self.sweeps, [f"error={fault}" for fault in FAULTS], check)
        print(f"\n{runs} runs with a failed call", file=sys.stderr)

    def test_a_batch_killed_at_every_save_path_call(self):
        batch = [sweep for sweep in self.sweeps if sweep.scenario.name == "batch"]
        leftovers = 0

        def check(scenario, folder, where, outcome):
            nonlocal leftovers
            self.assertEqual(outcome.status, -9, f"{where}: {outcome.err}")
            strays = self.check_targets(scenario, folder, where)
            pids = set()
            for name in strays:
                found = TEMPORARY.match(pathlib.PurePosixPath(name).name)
                self.assertIsNotNone(found, f"{where}: {name} is not a temporary file")
                pids.add(found[1])
            self.assertLessEqual(len(pids), 1, where)
            leftovers += len(strays)
            # A later run finishes the work and leaves the killed run's files alone.
            again = subprocess.run(scenario.command(folder), capture_output=True,
                                   timeout=TIMEOUT)
            self.assertEqual((again.returncode, again.stderr), (0, b""), where)
            for name, (_, new) in scenario.targets.items():
                self.assertEqual((folder / name).read_bytes(), new, f"{where}: {name}")
            self.assertEqual(self.check_targets(scenario, folder, where), strays, where)

        runs = self.sweep(batch, ["signal=SIGKILL"], check)
        print(f"\n{runs} runs killed, {leftovers} temporary files left", file=sys.stderr)


# The table of cases. Each prepares a folder, runs levtool in it (under strace when it injects
# something) and checks what it said and what it left.

@dataclasses.dataclass
class Case:
    name: str
    arguments: list                 # levtool's arguments, run in the case's folder
    files: dict = dataclasses.field(default_factory=dict)  # name -> bytes, put first
    prepare: object = None          # prepare(folder), after files
    injections: list = dataclasses.field(default_factory=list)
    strace: list = dataclasses.field(default_factory=list)  # more strace options
    stdin: object = None            # a path, or None for /dev/null; "closed" closes it
    stdout: object = None           # a path, or None for a pipe; "closed" closes it, "socket"
                                    # is one end of a pair of sockets, read from the other
    stderr: object = None           # "closed" closes it
    meanwhile: object = None        # meanwhile(folder), once a temporary file shows
    status: int = 0
    err: str = ""                   # a regular expression the whole standard error matches
    check: object = None            # check(test, folder, outcome)
    root: bool = False              # needs to run as root
    held: int = 1                   # the temporary files that show before meanwhile
    timeout: float = TIMEOUT
    umask: int = 0o022
    user: int = None                # the user that runs levtool, when not this one


def closing(which):
    """A preexec_fn that closes the given standard streams in the child."""
    def close():
        for fd in which:
            os.close(fd)
    return close


def run_case(case, folder):
    command = [LEVTOOL, *case.arguments]
    if case.injections or case.strace:
        log = [] if "-o" in case.strace else ["-o", "/dev/null"]
        command = [STRACE, "-f", *log, *[option.format(folder) for option in case.strace],
                   *[part for injection in case.injections for part in ("-e", "inject=" + injection)],
                   *command]
    closed = [fd for fd, how in ((0, case.stdin), (1, case.stdout), (2, case.stderr))
              if how == "closed"]
    stdin = open(folder / case.stdin, "rb") if case.stdin not in (None, "closed") else subprocess.DEVNULL
    sockets = socket.socketpair() if case.stdout == "socket" else None
    stdout = sockets[0] if sockets else \
        open(folder / case.stdout, "wb") if case.stdout not in (None, "closed") \
        else subprocess.PIPE
    process = subprocess.Popen(command, cwd=folder, stdin=stdin, stdout=stdout,
                               stderr=subprocess.PIPE, preexec_fn=closing(closed),
                               umask=case.umask, user=case.user, group=case.user,
                               extra_groups=None if case.user is None else [])
    if sockets:
        # Only levtool holds the writing end, so the reading end ends when levtool does.
        sockets[0].close()
        received = []
        reader = threading.Thread(target=lambda: received.extend(
            iter(lambda: sockets[1].recv(1 << 16), b"")))
        reader.start()
    if case.meanwhile:
        deadline = time.monotonic() + TIMEOUT
        while sum(1 for path in folder.rglob(".*") if TEMPORARY.match(path.name)) < case.held:
            if time.monotonic() > deadline or process.poll() is not None:
                raise AssertionError(f"{case.name}: no temporary file showed")
            time.sleep(0.01)
        case.meanwhile(folder)
    try:
        out, err = process.communicate(timeout=case.timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise AssertionError(f"{case.name}: still running after {case.timeout} s")
    for stream in (stdin, stdout):
        if hasattr(stream, "close"):
            stream.close()
    if sockets:
        reader.join()
        sockets[1].close()
        out = b"".join(received)
    # strace's own notes, such as where -P found the path.
    err = b"".join(line for line in err.splitlines(keepends=True)
                   if not line.startswith((b"strace: ", STRACE.encode() + b": ")))
    return Outcome(process.returncode, out or b"", err, "")


def mode_of(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def check_mode(name, mode, owner=None):
    def check(test, folder, outcome):
        status = os.lstat(folder / name)
        test.assertTrue(stat.S_ISREG(status.st_mode))
        test.assertEqual(stat.S_IMODE(status.st_mode), mode)
        if owner:
            test.assertEqual((status.st_uid, status.st_gid), owner)
    return check


def check_files(expected):
    """The folder holds exactly these files (None for one that is not a regular file)."""
    def check(test, folder, outcome):
        test.assertEqual(folder_files(folder), expected)
    return check


def checks(*all_of):
    def check(test, folder, outcome):
        for one in all_of:
            one(test, folder, outcome)
    return check


MEADOW = sample("meadow.lev")
MEADOW_LEB = converted_sample("meadow.lev")
CAVERN = sample("cavern.leb")
CAVERN_LEV = converted_sample("cavern.leb")


def chmod(name, mode):
    return lambda folder: os.chmod(folder / name, mode)


def make_node(name, kind, device=0):
    return lambda folder: os.mknod(folder / name, kind | 0o666, device)


def symlink(name, to):
    def prepare(folder):
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        os.symlink(to, folder / name)
    return prepare


def all_of(*steps):
    def prepare(folder):
        for step in steps:
            step(folder)
    return prepare


def check_link(name, to, data):
    def check(test, folder, outcome):
        test.assertEqual(os.readlink(folder / name), to)
        test.assertEqual((folder / name).read_bytes(), data)
    return check


def check_one_write_per_line(test, folder, outcome):
    # The trace of writes to standard error, one line each, against the lines written.
    writes = [line for line in (folder / "writes.trace").read_text().splitlines()
              if re.match(r"^\d+ +write\(2,", line)]
    test.assertEqual(len(writes), len(outcome.err.decode().splitlines()), writes)
    for line in writes:
        test.assertRegex(line, r'\\n", \d+\) = \d+$')


def append(name, data):
    def meanwhile(folder):
        with open(folder / name, "ab") as file:
            file.write(data)
    return meanwhile


def put(name, data):
    return lambda folder: (folder / name).write_bytes(data)


def read_fifo(name, into):
    """Makes the pipe name and reads whatever is written into it, into the queue into, once the
    writer has closed it."""
    def prepare(folder):
        os.mkfifo(folder / name)

        def reader():
            with open(folder / name, "rb") as pipe:
                into.put(pipe.read())
        threading.Thread(target=reader, daemon=True).start()
    return prepare


def overwrite(name, offset, data):
    """Writes data over the bytes of name at offset, in place, so that its size stays."""
    def meanwhile(folder):
        with open(folder / name, "r+b") as file:
            file.seek(offset)
            file.write(data)
    return meanwhile


def wait_for(condition, what):
    deadline = time.monotonic() + TIMEOUT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"still waiting for {what}")
        time.sleep(0.01)


def interrupt(signal_number, once=None):
    """Sends the signal to the run whose temporary files show, once the file once shows too."""
    def meanwhile(folder):
        if once:
            wait_for((folder / once).exists, once)
        pid = next(int(found[1]) for path in folder.rglob(".*")
                   if (found := TEMPORARY.match(path.name)))
        os.kill(pid, signal_number)
    return meanwhile


def check_out(data):
    def check(test, folder, outcome):
        test.assertEqual(outcome.out, data)
    return check


def getfacl(path):
    """The file's owner, group and access list as getfacl prints them."""
    return subprocess.run(["getfacl", "--absolute-names", str(path)], check=True,
                          capture_output=True, text=True).stdout


def setfacl(name, *arguments):
    return lambda folder: subprocess.run(["setfacl", *arguments, str(folder / name)], check=True)


def set_attribute(name, attribute, value):
    return lambda folder: os.setxattr(folder / name, attribute, value)


class KeptAccess:
    """prepare records what getfacl says of the file, and check tests that it says the same
    after the run, and that the user attributes are there still."""

    def __init__(self, name, attributes=None):
        self.name = name
        self.attributes = attributes or {}
        self.before = {}

    def prepare(self, folder):
        self.before[folder] = getfacl(folder / self.name)

    def check(self, test, folder, outcome):
        test.assertEqual(getfacl(folder / self.name), self.before[folder])
        for attribute, value in self.attributes.items():
            test.assertEqual(os.getxattr(folder / self.name, attribute), value)


def check_new_file_access(name, umask):
    """The output has the owner, group, mode and access list of a file that touch makes beside
    it under the same umask."""
    def check(test, folder, outcome):
        subprocess.run(["touch", str(folder / "made by touch")], check=True, umask=umask)
        test.assertEqual(getfacl(folder / name).replace(name, "made by touch"),
                         getfacl(folder / "made by touch"))
    return check


def as_user(uid, code, *arguments):
    """Runs the Python code as the user uid (its group the same number), with arguments, in
    the system's Python, which every user can run."""
    return subprocess.run(["/usr/bin/python3", "-c", code, *map(str, arguments)], user=uid,
                          group=uid, extra_groups=[], check=True, capture_output=True,
                          text=True, timeout=TIMEOUT).stdout


NOBODY = 65534
OPEN_EVERY_FILE = """
import os, sys
for name in sorted(os.listdir(sys.argv[1])):
    try:
        os.close(os.open(os.path.join(sys.argv[1], name), os.O_RDONLY | os.O_NONBLOCK))
        print("opened", name)
    except OSError:
        print("refused", name)
"""


FSYNC = 74  # x86-64 Linux


def wait_for_flush(folder):
    """Waits until the run whose temporary file is in folder has entered its fsync, where the
    case's injection holds it, once the file is written and closed."""
    (pid,) = {TEMPORARY.match(path.name)[1] for path in folder.iterdir()
              if TEMPORARY.match(path.name)}
    deadline = time.monotonic() + TIMEOUT
    while pathlib.Path(f"/proc/{pid}/syscall").read_text().split()[0] != str(FSYNC):
        if time.monotonic() > deadline:
            raise AssertionError(f"{folder}: the run did not reach its flush")
        time.sleep(0.01)


class SecondUser:
    """meanwhile: once the run is held at its flush, uid 65534 tries to open every file in the
    folder; check: it opened none of the run's temporary files, and only the names given."""

    def __init__(self, openable):
        self.openable = openable
        self.seen = {}

    def meanwhile(self, folder):
        wait_for_flush(folder)
        self.seen[folder] = as_user(NOBODY, OPEN_EVERY_FILE, folder).splitlines()

    def check(self, test, folder, outcome):
        seen = self.seen[folder]
        test.assertTrue(any(TEMPORARY.match(line.split(" ", 1)[1]) for line in seen), seen)
        test.assertEqual(sorted(line.split(" ", 1)[1] for line in seen
                                if line.startswith("opened ")), sorted(self.openable), seen)


SWAP_OWNER = 1000
# The temporary file taken away, and a link to root's file put under its name.
SWAP_FOR_LINK = """
import os, re, sys
folder, to, temporary = sys.argv[1:]
(name,) = [name for name in os.listdir(folder) if re.match(temporary, name)]
os.rename(os.path.join(folder, name), os.path.join(folder, "taken"))
os.symlink(to, os.path.join(folder, name))
"""


def swap_folder(folder):
    (folder / "swap").mkdir()
    (folder / "swap/a.leb").write_bytes(b"old")
    for path in (folder / "swap", folder / "swap/a.leb"):
        os.chown(path, SWAP_OWNER, SWAP_OWNER)
    (folder / "secret").write_bytes(b"root's own")
    os.chmod(folder / "secret", 0o600)


def check_secret_untouched(test, folder, outcome):
    status = os.stat(folder / "secret")
    test.assertEqual((status.st_uid, status.st_gid, stat.S_IMODE(status.st_mode)), (0, 0, 0o600))
    test.assertEqual((folder / "secret").read_bytes(), b"root's own")
    # The swap was made while the save was held.
    test.assertEqual(os.readlink(folder / "swap/a.leb"), str(folder / "secret"))


FIFO_BYTES = queue.Queue()
# A batch of small levels, long enough to be ended in the middle.
BATCH = {f"l{i:03}.lev": small_level(f"l{i:03}") for i in range(300)}


def batch_saved(count):
    """The batch's folder once the first count outputs were saved into out/."""
    saved = {f"out/{name[:-4]}.leb": small_level(name[:-4], internal=True)
             for name in list(BATCH)[:count]}
    return check_files({**BATCH, **saved})


LARGE = large_level()
LARGE_LEB = large_level(internal=True)
STAT_FAILS = "%%stat:error=EIO"
HELD = "fsync:delay_enter=1000000:when=1"
# Long enough for a second user's program to start and look at the folder.
LONG_HELD = "fsync:delay_enter=2000000:when=1"
KEPT_ACL = [KeptAccess("a.leb", {"user.origin": b"drawn by hand"}),
            KeptAccess("x.leb", {"user.origin": b"drawn by hand"}), KeptAccess("a.leb")]
PRIVATE = [SecondUser(["a.lev"]), SecondUser([])]
BATCH_HELD = "syncfs:delay_enter=1000000:when=1"

CASES = [
    # 1: a stat that fails for any reason but "no such file" is an error.
    Case("1 the output's stat fails", ["convert", "a.lev"], {"a.lev": MEADOW, "a.leb": b"keep me"},
         strace=["-P", "a.leb"], injections=[STAT_FAILS + ":when=1"], status=1,
         err=r"levtool: a\.lev: Error: write: cannot tell whether a\.leb exists: "
             r"Input/output error\n",
         check=check_files({"a.lev": MEADOW, "a.leb": b"keep me"})),
    # a.leb's stats: the input's two (opened, then read whole), the output's, then the
    # identity test's.
    Case("1 the identity test's stat fails", ["convert", "-f", "a.leb"], {"a.leb": MEADOW},
         strace=["-P", "a.leb"], injections=[STAT_FAILS + ":when=4+"], status=1,
         err=r"levtool: a\.leb: Error: write: cannot tell whether a\.leb .*: "
             r"Input/output error\n",
         check=check_files({"a.leb": MEADOW})),
    # 2: without -f the final step itself refuses to replace a file that appeared meanwhile.
    Case("2 an output made while the save is held", ["convert", "a.lev"], {"a.lev": MEADOW},
         injections=[HELD], meanwhile=put("a.leb", b"made meanwhile"), status=1,
         err=r"levtool: a\.lev: not replacing a\.leb, which exists; -f replaces it\n",
         check=check_files({"a.lev": MEADOW, "a.leb": b"made meanwhile"})),
    Case("2 an output of a batch made while the batch is held",
         ["convert", "-d", "out", "a.lev", "b.leb"], {"a.lev": MEADOW, "b.leb": CAVERN},
         prepare=lambda folder: (folder / "out").mkdir(), injections=[BATCH_HELD],
         meanwhile=put("out/b.lev", b"made meanwhile"), held=2, status=1,
         err=r"levtool: b\.leb: not replacing out/b\.lev, which exists; -f replaces it\n",
         check=check_files({"a.lev": MEADOW, "b.leb": CAVERN, "out/a.leb": MEADOW_LEB,
                            "out/b.lev": b"made meanwhile"})),
    Case("2 with -f the output made meanwhile is replaced", ["convert", "-f", "a.lev"],
         {"a.lev": MEADOW}, injections=[HELD], meanwhile=put("a.leb", b"made meanwhile"),
         check=check_files({"a.lev": MEADOW, "a.leb": MEADOW_LEB})),
    # 3: standard output that cannot be written fails the run with one message.
    *[Case(f"3 {' '.join(arguments)} > /dev/full", arguments, {"a.lev": MEADOW},
           stdout="/dev/full", status=1,
           err=r"levtool: Error: write: standard output cannot be written: "
               r"No space left on device\n")
      for arguments in (["check", "a.lev"], ["info", "a.lev"], ["info", "--json", "a.lev"],
                        ["convert", "-v", "a.lev"])],
    # 4: a closed standard stream is found before anything is opened.
    Case("4 a small level to a closed standard output", ["convert", "-"], stdin="a.lev",
         files={"a.lev": MEADOW}, stdout="closed", status=1,
         err=r"levtool: -: Error: write: .*: Bad file descriptor\n"),
    Case("4 a large level to a closed standard output", ["convert", "-"], stdin="large.lev",
         files={"large.lev": LARGE}, stdout="closed", status=1,
         err=r"levtool: -: Error: write: .*: Bad file descriptor\n"),
    Case("4 a closed standard input", ["convert", "-"], stdin="closed", status=1,
         err=r"levtool: -: Error: read: standard input cannot be read: Bad file descriptor\n"),
    Case("4 a closed standard error", ["convert", "-d", "out", "a.lev", "missing.lev"],
         {"a.lev": MEADOW}, prepare=lambda folder: (folder / "out").mkdir(), stderr="closed",
         status=1, check=check_files({"a.lev": MEADOW, "out/a.leb": MEADOW_LEB})),
    # 5: the first bytes decide.
    Case("5 endless zeros on standard input", ["convert", "-"], stdin="/dev/zero", timeout=5,
         status=1,
         err=r"levtool: -: Error: header: .*\n"),
    # 6: a replaced file keeps its mode, and its owner and group.
    Case("6 -i keeps the mode", ["convert", "-i", "x.leb"], {"x.leb": MEADOW},
         prepare=chmod("x.leb", 0o600), check=check_mode("x.leb", 0o600)),
    Case("6 -f keeps the mode of the output", ["convert", "-f", "a.lev"],
         {"a.lev": MEADOW, "a.leb": b"old"}, prepare=chmod("a.leb", 0o640),
         check=check_mode("a.leb", 0o640)),
    Case("6 -f keeps the owner and group", ["convert", "-f", "a.lev"],
         {"a.lev": MEADOW, "a.leb": b"old"},
         prepare=all_of(chmod("a.leb", 0o640),
                        lambda folder: os.chown(folder / "a.leb", 1234, 5678)),
         check=check_mode("a.leb", 0o640, (1234, 5678)), root=True),
    # 7: an output that is not a regular file is written into as a stream, or refused.
    Case("7 a character device is written into", ["convert", "-f", "-o", "null.leb", "a.lev"],
         {"a.lev": MEADOW}, prepare=make_node("null.leb", stat.S_IFCHR, os.makedev(1, 3)),
         check=lambda test, folder, _: test.assertTrue(
             stat.S_ISCHR(os.lstat(folder / "null.leb").st_mode)), root=True),
    Case("7 a pipe is written into", ["convert", "-o", "pipe.leb", "a.lev"], {"a.lev": MEADOW},
         prepare=read_fifo("pipe.leb", FIFO_BYTES),
         check=lambda test, folder, _: (
             test.assertTrue(stat.S_ISFIFO(os.lstat(folder / "pipe.leb").st_mode)),
             # The reader may still be on its way from the pipe's end: wait for what it read.
             test.assertEqual(FIFO_BYTES.get(timeout=60), MEADOW_LEB))),
    Case("7 a folder is refused", ["convert", "-f", "-o", "dir.leb", "a.lev"], {"a.lev": MEADOW},
         prepare=lambda folder: (folder / "dir.leb").mkdir(), status=1,
         err=r"levtool: a\.lev: not replacing dir\.leb, which is a folder\n",
         check=check_files({"a.lev": MEADOW})),
    # 8: symbolic links are followed and kept.
    Case("8 -i through a link", ["convert", "-i", "link.lev"], {"real/level.lev": MEADOW},
         prepare=all_of(symlink("link.lev", "real/level.lev"), chmod("real/level.lev", 0o600)),
         check=checks(check_link("link.lev", "real/level.lev", MEADOW_LEB),
                      check_mode("real/level.lev", 0o600),
                      check_files({"link.lev": None, "real/level.lev": MEADOW_LEB}))),
    Case("8 -f onto a linked output", ["convert", "-f", "a.lev"],
         {"a.lev": MEADOW, "there/a.leb": b"old"},
         prepare=symlink("a.leb", "there/a.leb"),
         check=checks(check_link("a.leb", "there/a.leb", MEADOW_LEB),
                      check_files({"a.lev": MEADOW, "a.leb": None,
                                   "there/a.leb": MEADOW_LEB}))),
    Case("8 a link of a link into another folder", ["convert", "-i", "a/one.leb"],
         {"b/level.leb": CAVERN},
         prepare=all_of(symlink("a/one.leb", "two.leb"), symlink("a/two.leb", "../b/level.leb")),
         check=checks(check_link("a/one.leb", "two.leb", CAVERN_LEV),
                      check_files({"a/one.leb": None, "a/two.leb": None,
                                   "b/level.leb": CAVERN_LEV}))),
    # 9: a large level that grows while it is converted.
    Case("9 a large level grows while it is converted", ["convert", "large.lev"],
         {"large.lev": LARGE}, injections=["pwrite64:delay_enter=500000:when=1"],
         meanwhile=append("large.lev", b"grown"), status=1,
         err=r"levtool: large\.lev: Error: read: the file changed while it was read\n",
         check=check_files({"large.lev": LARGE + b"grown"})),
    # 10: each message line is one write.
    Case("10 one write per message line",
         ["convert", "missing.lev", "a.lev", "bad.lev", "gone.leb"],
         {"a.lev": MEADOW, "a.leb": b"old", "bad.lev": MEADOW[:100]},
         strace=["-o", "writes.trace", "-s", "1000", "-e", "trace=write"], status=1, err=None,
         check=check_one_write_per_line),
    # 11: every write-side message ends with the system's reason.
    Case("11 a missing folder", ["convert", "-o", "missing/a.leb", "a.lev"], {"a.lev": MEADOW},
         status=1, err=r"levtool: a\.lev: Error: write: .*missing/a\.leb: "
                       r"No such file or directory\n"),
    Case("11 a full device", ["convert", "-o", "full.leb", "a.lev"], {"a.lev": MEADOW},
         prepare=make_node("full.leb", stat.S_IFCHR, os.makedev(1, 7)), status=1,
         err=r"levtool: a\.lev: Error: write: .*: No space left on device\n", root=True),
    Case("11 a write refused", ["convert", "a.lev"], {"a.lev": MEADOW},
         injections=["pwrite64:error=ENOSPC"], status=1,
         err=r"levtool: a\.lev: Error: write: the output cannot be written: "
             r"No space left on device\n", check=check_files({"a.lev": MEADOW})),
    Case("11 a move refused", ["convert", "a.lev"], {"a.lev": MEADOW},
         injections=["rename,renameat,renameat2,link,linkat:error=EROFS"], status=1,
         err=r"levtool: a\.lev: Error: write: .*a\.leb: Read-only file system\n",
         check=check_files({"a.lev": MEADOW})),
    # Names that the system resolves to a pipe or a socket are written into as streams; "-"
    # is standard output.
    *[Case(f"-o {output} with standard output a {kind}", ["convert", "-o", output, "a.lev"],
           {"a.lev": MEADOW}, stdout="socket" if kind == "socket" else None,
           check=checks(check_out(MEADOW_LEB), check_files({"a.lev": MEADOW})))
      for output, kind in (("/dev/stdout", "pipe"), ("/dev/fd/1", "pipe"), ("-", "pipe"),
                           ("/dev/stdout", "socket"), ("-", "socket"))],
    Case("-o - -v tells the file on standard error", ["convert", "-v", "-o", "-", "a.leb"],
         {"a.leb": CAVERN}, err=r"a\.leb -> -\n", check=check_out(CAVERN_LEV)),
    Case("-o - with a file named -", ["convert", "-f", "-o", "-", "a.lev"],
         {"a.lev": MEADOW, "-": b"keep me"},
         check=checks(check_out(MEADOW_LEB), check_files({"a.lev": MEADOW, "-": b"keep me"}))),
    # A large level written over in place while it is read: its size stays, its times do not.
    Case("a large level overwritten at its size while it is converted", ["convert", "large.lev"],
         {"large.lev": LARGE}, injections=["pread64:delay_enter=1000000:when=4"],
         meanwhile=overwrite("large.lev", 1 << 20, b"\xa5" * 16), status=1,
         err=r"levtool: large\.lev: Error: read: the file changed while it was read\n",
         check=check_files({"large.lev": LARGE[:1 << 20] + b"\xa5" * 16
                            + LARGE[(1 << 20) + 16:]})),
    # A run ended by a signal removes its temporary files and says how far it came: held at
    # the batch's flush, before any move, or at its second move.
    *[Case(f"a batch ended by {signal.Signals(number).name}", ["convert", "-d", "out", *BATCH],
           BATCH, prepare=lambda folder: (folder / "out").mkdir(), injections=[BATCH_HELD],
           meanwhile=interrupt(number), status=128 + number,
           err=rf"levtool: interrupted by {signal.Signals(number).name}: no output was saved\n",
           check=batch_saved(0))
      for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)],
    Case("a batch ended in the middle of its moves", ["convert", "-d", "out", *BATCH], BATCH,
         prepare=lambda folder: (folder / "out").mkdir(),
         injections=["renameat2:delay_enter=1000000:when=2"],
         meanwhile=interrupt(signal.SIGTERM, once="out/l000.leb"), status=128 + signal.SIGTERM,
         err=r"levtool: interrupted by SIGTERM: only 2 outputs were saved, out/l000\.leb to "
             r"out/l001\.leb in the order given\n",
         check=batch_saved(2)),
    # 12: a replaced file grants no one access it did not have, and takes none away.
    Case("12 -f keeps the access list and user attributes", ["convert", "-f", "a.lev"],
         {"a.lev": MEADOW, "a.leb": b"old"},
         prepare=all_of(chmod("a.leb", 0o600), setfacl("a.leb", "-m", "u:nobody:rw"),
                        set_attribute("a.leb", "user.origin", b"drawn by hand"),
                        KEPT_ACL[0].prepare),
         check=checks(KEPT_ACL[0].check, check_files({"a.lev": MEADOW, "a.leb": MEADOW_LEB}))),
    Case("12 -i keeps the access list and user attributes", ["convert", "-i", "x.leb"],
         {"x.leb": MEADOW},
         prepare=all_of(chmod("x.leb", 0o640), setfacl("x.leb", "-m", "u:nobody:r,g::-"),
                        set_attribute("x.leb", "user.origin", b"drawn by hand"),
                        KEPT_ACL[1].prepare),
         check=checks(KEPT_ACL[1].check, check_files({"x.leb": MEADOW_LEB}))),
    # A folder's default list gives a new file one; the replaced file had none.
    Case("12 a file without a list stays without one in a folder with a default list",
         ["convert", "-f", "a.lev"], {"a.lev": MEADOW, "a.leb": b"old"},
         prepare=all_of(chmod("a.leb", 0o600), lambda folder: subprocess.run(
             ["setfacl", "-d", "-m", "u:nobody:rw", str(folder)], check=True),
             KEPT_ACL[2].prepare),
         check=KEPT_ACL[2].check),
    # 13: the temporary file is private until it has its final access; a new output gets
    # what any new file gets there.
    Case("13 -f over a private level held at its flush", ["convert", "-f", "a.lev"],
         {"a.lev": MEADOW, "a.leb": b"old"}, prepare=chmod("a.leb", 0o600),
         injections=[LONG_HELD], meanwhile=PRIVATE[0].meanwhile,
         check=checks(PRIVATE[0].check, check_mode("a.leb", 0o600)), root=True),
    Case("13 -i of a private level held at its flush", ["convert", "-i", "x.leb"],
         {"x.leb": MEADOW}, prepare=chmod("x.leb", 0o600),
         injections=[LONG_HELD], meanwhile=PRIVATE[1].meanwhile,
         check=checks(PRIVATE[1].check, check_mode("x.leb", 0o600)), root=True),
    # Its final mode may keep even its owner from opening it to flush it.
    Case("13 -f over a level that its owner may not open, by that owner",
         ["convert", "-f", "a.lev"], {"a.lev": MEADOW, "a.leb": b"old"},
         prepare=all_of(chmod("a.leb", 0), lambda folder: [
             os.chown(path, NOBODY, NOBODY) for path in (folder, folder / "a.leb")]),
         user=NOBODY, check=checks(check_mode("a.leb", 0, (NOBODY, NOBODY)),
                                   check_files({"a.lev": MEADOW, "a.leb": MEADOW_LEB})),
         root=True),
    Case("13 a new output under umask 027", ["convert", "a.lev"], {"a.lev": MEADOW},
         umask=0o027, check=checks(check_mode("a.leb", 0o640),
                                   check_new_file_access("a.leb", 0o027))),
    Case("13 a new output in a folder with a default list", ["convert", "a.lev"],
         {"a.lev": MEADOW},
         prepare=lambda folder: subprocess.run(
             ["setfacl", "-d", "-m", "u:nobody:rw,g::r,o::-", str(folder)], check=True),
         check=check_new_file_access("a.leb", 0o022)),
    # 14: the owner, group, mode and list are set through the descriptor, so a link put under
    # the temporary file's name meanwhile redirects none of them.
    Case("14 a temporary file swapped for a link while the save is held",
         ["convert", "-f", "-o", "swap/a.leb", "a.lev"], {"a.lev": MEADOW},
         prepare=swap_folder, injections=[LONG_HELD],
         meanwhile=lambda folder: (wait_for_flush(folder / "swap"), as_user(
             SWAP_OWNER, SWAP_FOR_LINK, folder / "swap", folder / "secret", TEMPORARY.pattern)),
         check=check_secret_untouched, root=True),
]


class Promises(unittest.TestCase):
    def test_cases(self):
        root = pathlib.Path(tempfile.mkdtemp(prefix="levtool-cases-"))
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        # So that a second user can reach a case's folder.
        os.chmod(root, 0o711)
        for number, case in enumerate(CASES):
            with self.subTest(case.name):
                if case.root and not AS_ROOT:
                    self.skipTest("needs root")
                folder = root / str(number)
                folder.mkdir()
                for name, data in case.files.items():
                    (folder / name).parent.mkdir(parents=True, exist_ok=True)
                    (folder / name).write_bytes(data)
                if case.prepare:
                    case.prepare(folder)
                started = time.monotonic()
                outcome = run_case(case, folder)
                err = outcome.err.decode(errors="replace")
                self.assertEqual(outcome.status, case.status, f"{case.name}: {err}")
                if case.err is not None and case.stderr != "closed":
                    self.assertRegex(err, "^" + case.err + "$" if case.err else "^$", case.name)
                if case.check:
                    case.check(self, folder, outcome)
                self.assertLess(time.monotonic() - started, 10, case.name)


if __name__ == "__main__":
    unittest.main()
