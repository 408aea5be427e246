"""levtool's completion in bash, zsh and fish: what each shell offers after a command line,
in a folder of levels, other files and folders; and where the install puts the scripts.

bash's completion function is called in a subshell with COMP_WORDS and COMP_CWORD set, as
bash sets them on a Tab; fish answers `complete -C`; zsh completes only in its line editor,
which zsh_candidates.zsh drives on a pseudo-terminal.

Usage: completion_test.py CMAKE BUILD_FOLDER
"""

import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
SCRIPTS = HERE.parents[1] / "packaging" / "completion"
TIMEOUT = 30

LEVELS = {"a.lev", "B.LEB", "with space.lev", "sub", "my levels"}
EVERY_FILE = LEVELS | {"notes.txt"}
# (command line up to the cursor, what is offered: folders without their trailing "/", and
# names without the folder typed before them)
CASES = [
    ("levtool ", {"convert", "check", "info"}),
    ("levtool c", {"convert", "check"}),
    ("levtool -", {"-h", "--help", "--version"}),
    ("levtool check ", LEVELS),
    ("levtool check sub/", {"x.lev"}),
    ("levtool info ", LEVELS),
    ("levtool info --", {"--json"}),
    ("levtool convert -", {"-f", "-v", "-i", "-o", "-d",
                           "--force", "--verbose", "--in-place", "--output", "--directory"}),
    ("levtool convert -f a.lev w", {"with space.lev"}),
    ("levtool convert -o ", EVERY_FILE),
    ("levtool convert --output ", EVERY_FILE),
    ("levtool convert -d ", {"sub", "my levels"}),
    ("levtool convert --directory m", {"my levels"}),
    ("levtool frobnicate ", set()),
]


def bash_candidates(line, folder):
    words = line.split(" ")
    script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); '
              '_levtool; printf "%s\\n" "${COMPREPLY[@]}"')
    return run(["bash", "--norc", "-c", script, "bash", str(SCRIPTS / "levtool.bash"), *words],
               folder)


def zsh_candidates(line, folder):
    return run(["zsh", "-f", str(HERE / "zsh_candidates.zsh"), line, str(SCRIPTS)], folder)


def fish_candidates(line, folder):
    script = f'source {SCRIPTS / "levtool.fish"}; complete -C "{line}"'
    # Each candidate is followed by a tab and its description.
    return [candidate.split("\t")[0]
            for candidate in run(["fish", "--no-config", "-c", script], folder)]


def run(command, folder):
    result = subprocess.run(command, cwd=folder, capture_output=True, text=True, check=True,
                            timeout=TIMEOUT, env=dict(os.environ, HOME=str(folder)))
    return [line for line in result.stdout.split("\n") if line]


def offered(candidates):
    """The candidates as names: zsh's escaped spaces unescaped, folders' "/" and the folder
    typed before a name taken off."""
    return {os.path.basename(candidate.replace("\\ ", " ").rstrip("/"))
            for candidate in candidates}


class CompletionTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="quor-completion-")
        self.addCleanup(scratch.cleanup)
        self.folder = pathlib.Path(scratch.name)
        for name in ("a.lev", "B.LEB", "with space.lev", "notes.txt", "sub/x.lev",
                     "sub/y.txt"):
            path = self.folder / name
            path.parent.mkdir(exist_ok=True)
            path.write_bytes(b"")
        (self.folder / "my levels").mkdir()

    def test_each_shell_offers_the_commands_options_and_levels(self):
        for shell, candidates in (("bash", bash_candidates), ("zsh", zsh_candidates),
                                  ("fish", fish_candidates)):
            for line, expected in CASES:
                with self.subTest(shell=shell, line=line):
                    self.assertEqual(offered(candidates(line, self.folder)), expected)

    def test_installed_where_each_shell_looks(self):
        cmake, build = sys.argv[1:3]
        with tempfile.TemporaryDirectory(prefix="quor-completion-install-") as root:
            subprocess.run([cmake, "--install", build, "--component", "levtool", "--prefix",
                            f"{root}/usr"], check=True, capture_output=True, timeout=TIMEOUT)
            for installed, source in (
                    ("usr/share/bash-completion/completions/levtool", "levtool.bash"),
                    ("usr/share/zsh/vendor-completions/_levtool", "_levtool"),
                    ("usr/share/fish/vendor_completions.d/levtool.fish", "levtool.fish")):
                with self.subTest(installed):
                    self.assertEqual(pathlib.Path(root, installed).read_bytes(),
                                     (SCRIPTS / source).read_bytes())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
