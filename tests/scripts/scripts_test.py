"""The scripts a newcomer runs first, each in a scratch copy of the repository with apt, npm,
cmake and Wine stood in for by stubs that record how they were called: what each script
installs and how it says so, that tovrik's exit status is the script's, that no scratch
folder stays behind, that the session bus's messages stay out of the terminal, and that a
port that is taken is passed over.

Usage: scripts_test.py TOVRIK (the native tovrik, which the copy runs as its own build)
"""

import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
TIMEOUT = 120

# Each stub appends its name and arguments to $STUB_LOG and then does what follows.
STUBS = {
    "dpkg-query": 'echo "$STUB_PACKAGE_STATUS"',
    "dpkg": '[ "${1:-}" != --print-foreign-architectures ] || echo i386',
    "apt-get": 'echo "Get:1 stub $*"; echo "Unpacking stub ..."',
    "npm": 'mkdir -p "$3/node_modules"',  # npm ci --prefix FOLDER
    "sudo": 'exec "$@"',
    # The two archives' targets leave a file where the real build puts the archive.
    "cmake": """case "$*" in
    *"--target release_archive"*) mkdir -p build/windows-i686
        echo windows >build/windows-i686/quor-tools-1.0.0.zip ;;
    *"--target page_archive"*) mkdir -p build/web-page
        echo page >build/web-page/quor-tools-web-1.0.0.zip ;;
esac
exit "${STUB_CMAKE_STATUS:-0}"
""",
    "wine": 'exit "${STUB_WINE_STATUS:-0}"',
}


def fetch(address):
    """The body at address, once the server that was just started listens."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        try:
            with urllib.request.urlopen(address, timeout=TIMEOUT) as response:
                return response.read()
        except urllib.error.URLError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


class ScriptsTest(unittest.TestCase):
    def setUp(self):
        self.scratch = pathlib.Path(tempfile.mkdtemp(prefix="quor-scripts-"))
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.repository = self.scratch / "repository"
        shutil.copytree(REPOSITORY / "scripts", self.repository / "scripts")
        # The demo's harness and the samples are read; the web tests' folder gets the driver.
        (self.repository / "samples").symlink_to(REPOSITORY / "samples")
        (self.repository / "tests/web").mkdir(parents=True)
        for shared in ("gtk", "desktop"):
            (self.repository / "tests" / shared).symlink_to(REPOSITORY / "tests" / shared)
        shutil.copy(REPOSITORY / "tests/web/package-lock.json", self.repository / "tests/web")
        native = self.repository / "build/gtk/converter/gtk"
        native.mkdir(parents=True)
        (native / "tovrik").symlink_to(TOVRIK)
        windows = self.repository / "build/windows-i686/converter/win32"
        windows.mkdir(parents=True)
        (windows / "tovrik.exe").write_bytes(b"MZ")
        stubs = self.scratch / "stubs"
        stubs.mkdir()
        for name, body in STUBS.items():
            (stubs / name).write_text(f'#!/bin/sh\necho "{name} $*" >>"$STUB_LOG"\n{body}\n')
            (stubs / name).chmod(0o755)
        self.log = self.scratch / "calls.log"
        self.log.touch()
        self.temporary = self.scratch / "tmp"
        self.temporary.mkdir()
        self.environment = {
            "PATH": f"{stubs}:{os.environ['PATH']}", "HOME": str(self.scratch),
            "TMPDIR": str(self.temporary), "STUB_LOG": str(self.log),
            "STUB_PACKAGE_STATUS": "installed", "LANG": "C.UTF-8",
        }
        for kept in ("ASAN_OPTIONS", "LSAN_OPTIONS"):
            if kept in os.environ:
                self.environment[kept] = os.environ[kept]

    def run_script(self, name, **variables):
        """Runs a script of the copy; returns its exit status and everything it printed."""
        finished = subprocess.run([str(self.repository / "scripts" / name)],
                                  env=dict(self.environment, **variables),
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  stdin=subprocess.DEVNULL, timeout=TIMEOUT)
        return finished.returncode, finished.stdout.decode(errors="replace")

    def calls(self, program):
        return [line.split(" ", 1)[1] for line in self.log.read_text().splitlines()
                if line.split(" ", 1)[0] == program]

    def test_each_script_installs_what_it_needs_and_shows_the_progress(self):
        # (script, packages it installs among others, packages it leaves alone, npm runs)
        cases = [
            ("tovrik.sh", {"libgtk-3-dev", "xvfb"}, {"wine", "chromium", "emscripten"}, False),
            ("tovrik-wine.sh", {"wine", "wine32:i386", "fonts-wine", "g++-mingw-w64-i686"},
             {"chromium", "emscripten", "libgtk-3-dev"}, False),
            ("demo.sh", {"wine", "wine32:i386", "fonts-wine", "xvfb"},
             {"chromium", "emscripten", "libgtk-3-dev"}, False),
            ("web.sh", {"emscripten"}, {"chromium", "nodejs", "wine", "libgtk-3-dev"}, False),
            ("release.sh", {"emscripten", "g++-mingw-w64-i686", "debhelper", "lintian"},
             {"chromium", "nodejs", "wine"}, False),
            ("setup.sh", {"wine", "emscripten", "lintian", "libgtk-3-dev"}, set(), True),
        ]
        for script, installed, left_alone, npm in cases:
            with self.subTest(script):
                self.log.write_text("")
                # Every package missing; the build stops the script once it has set up.
                status, output = self.run_script(script, STUB_PACKAGE_STATUS="not-installed",
                                                 STUB_CMAKE_STATUS="1")
                self.assertEqual(status, 1 if script != "setup.sh" else 0, output)
                (install,) = [call for call in self.calls("apt-get") if "install" in call]
                asked = set(install.split())
                self.assertLessEqual(installed, asked)
                self.assertFalse(left_alone & asked, install)
                self.assertEqual(bool(self.calls("npm")), npm)
                # A step per line, and apt's own lines as it goes.
                self.assertIn("== setup: updating the package lists\nGet:1 stub update", output)
                self.assertIn("Unpacking stub ...\n== setup: done", output)

    def test_tovrik_scripts_exit_with_tovrik_status_and_leave_no_scratch_folder(self):
        # The native tovrik itself, on a display that cannot be opened; Wine stood in for.
        status, output = self.run_script("tovrik.sh", DISPLAY="unix:/nonexistent/display")
        self.assertEqual(status, 1, output)
        self.assertIn("tovrik exited with 1", output)
        status, output = self.run_script("tovrik-wine.sh", DISPLAY=":0", STUB_WINE_STATUS="3")
        self.assertEqual(status, 3, output)
        self.assertEqual(list(self.temporary.iterdir()), [])

    def test_tovrik_without_a_display_keeps_the_bus_out_of_the_terminal(self):
        status, output = self.run_script("tovrik.sh")
        self.assertEqual(status, 0, output)
        self.assertIn("byte for byte as expected", output)
        self.assertNotRegex(output, r"dbus|SpiRegistry|fd limit|a11y")
        self.assertEqual(list(self.temporary.iterdir()), [])

    def test_release_sums_every_artifact(self):
        # The packages' script stood in for by one that leaves what the real one leaves.
        package = self.repository / "scripts/package.sh"
        package.write_text("#!/bin/sh\nfor name in quor-tools_1.0.0-1.dsc"
                           " quor-tools_1.0.0.orig.tar.gz quor-tools_1.0.0-1.debian.tar.xz"
                           " levtool_1.0.0-1_amd64.deb tovrik_1.0.0-1_amd64.deb; do"
                           ' echo "$name" >"$1/$name"; done\n')
        status, output = self.run_script("release.sh")
        self.assertEqual(status, 0, output)
        release = self.repository / "build/release"
        artifacts = sorted(path.name for path in release.iterdir() if path.name != "SHA256SUMS")
        self.assertEqual(artifacts, [
            "levtool_1.0.0-1_amd64.deb", "quor-tools-1.0.0.zip", "quor-tools-web-1.0.0.zip",
            "quor-tools_1.0.0-1.debian.tar.xz", "quor-tools_1.0.0-1.dsc",
            "quor-tools_1.0.0.orig.tar.gz", "tovrik_1.0.0-1_amd64.deb"])
        sums = (release / "SHA256SUMS").read_text().splitlines()
        self.assertEqual([line.split("  ", 1)[1] for line in sums], artifacts)
        subprocess.run(["sha256sum", "--check", "--strict", "--quiet", "SHA256SUMS"],
                       cwd=release, check=True, timeout=TIMEOUT)
        self.assertIn(f"== the release, in {release}", output)

    def test_web_passes_over_a_port_that_is_taken(self):
        page = self.repository / "build/web-page/page"
        page.mkdir(parents=True)
        (page / "index.html").write_text("the page")
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            server = subprocess.Popen([str(self.repository / "scripts/web.sh")],
                                      env=dict(self.environment, PORT=str(port)),
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL, text=True)
            try:
                printed = []
                for line in server.stdout:
                    printed.append(line)
                    if "== open" in line:
                        break
                self.assertIn(f"== port {port} is taken; using", "".join(printed))
                address = re.search(r"http://127\.0\.0\.1:(\d+)/", printed[-1])
                self.assertIsNotNone(address, printed)
                self.assertNotEqual(int(address.group(1)), port)
                self.assertEqual(fetch(address.group(0) + "index.html"), b"the page")
            finally:
                server.terminate()
                server.wait(TIMEOUT)
                server.stdout.close()


if __name__ == "__main__":
    TOVRIK = pathlib.Path(sys.argv[1]).resolve()
    unittest.main(argv=sys.argv[:1], verbosity=2)
