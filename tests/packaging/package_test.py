"""The Debian source package and the two binary packages: built by scripts/package.sh
(dpkg-buildpackage, and lintian on all three) twice, from two copies of the sources in folders
of different lengths and with different file modes, which must give the same bytes; then
unpacked into a scratch root and run from there, and the autopkgtests run against that root.
Each package's Depends must name the package of every library its programs need (a root clean
enough to install them into cannot be made in a test's time), levtool's only the C and C++
runtimes. The man pages must tell every command and option levtool's help lists, and the
version. The desktop entry is validated, and the MIME
types are checked with xdg-mime against a data folder that holds only the package's MIME
database: both layouts are told by their content, whatever their names say.

Usage: package_test.py
"""

import email.utils
import io
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
from xml.etree import ElementTree

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
SAMPLES = REPOSITORY / "samples"
TIMEOUT = 120
EXTERNAL = "application/x-quor-external-level"
INTERNAL = "application/x-quor-internal-level"
RUNTIMES = {"libc6", "libgcc-s1", "libstdc++6"}
PACKAGE_TIMEOUT = 600
NOT_COPIED = shutil.ignore_patterns(".git", "build", "__pycache__", "node_modules")


def run(command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, timeout=TIMEOUT,
                          **options).stdout


def depends(package):
    """The package names in a package's Depends, without their versions."""
    field = run(["dpkg-deb", "-f", str(package), "Depends"])
    return {re.match(r"\s*([^\s(]+)", part).group(1) for part in field.split(",")}


def owner(path):
    """The package that holds a file, under either of its names on a merged /usr."""
    for name in (path, re.sub(r"^/usr/lib/", "/lib/", path), re.sub(r"^/lib/", "/usr/lib/", path)):
        found = subprocess.run(["dpkg", "-S", name], capture_output=True, text=True,
                               timeout=TIMEOUT)
        if found.returncode == 0:
            return found.stdout.split(":")[0]
    raise AssertionError(f"no package holds {path}")


def needed_packages(program):
    """The packages that hold the shared libraries a program names, as this system has them."""
    named = set(re.findall(r"NEEDED\s+(\S+)", run(["objdump", "-p", str(program)])))
    packages = set()
    for line in run(["ldd", str(program)]).splitlines():
        found = re.match(r"\s*(\S+) => (\S+)", line)
        if found and found.group(1) in named:
            if found.group(2) == "not":
                raise AssertionError(f"{program}: {found.group(1)} not found")
            packages.add(owner(found.group(2)))
    return packages


def build_packages(folder, file_mode):
    """Runs scripts/package.sh in a fresh copy of the sources whose files have the given mode
    (and the owner's execute bit where they had it); returns the folder it filled."""
    source = folder / "src"
    shutil.copytree(REPOSITORY, source, ignore=NOT_COPIED)
    for path in source.rglob("*"):
        if path.is_file() and not path.is_symlink():
            path.chmod(file_mode | (path.stat().st_mode & 0o111))
    output = folder / "packages"
    finished = subprocess.run([str(source / "scripts/package.sh"), str(output)],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              timeout=PACKAGE_TIMEOUT)
    if finished.returncode != 0:
        raise AssertionError(f"scripts/package.sh exited with {finished.returncode}:\n"
                             + finished.stdout[-5000:])
    return output


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = pathlib.Path(tempfile.mkdtemp(prefix="quor-package-"))
        # Removed even when the build below fails, which skips tearDownClass.
        cls.addClassCleanup(shutil.rmtree, cls.scratch, ignore_errors=True)
        cls.output = build_packages(cls.scratch / "a", 0o644)
        cls.second_output = build_packages(cls.scratch / "a-much-longer-folder-name", 0o664)
        (cls.levtool,) = cls.output.glob("levtool_*.deb")
        (cls.tovrik,) = cls.output.glob("tovrik_*.deb")
        cls.root = cls.scratch / "root"
        for package in (cls.levtool, cls.tovrik):
            run(["dpkg-deb", "-x", str(package), str(cls.root)])

    def test_two_builds_give_the_same_bytes(self):
        names = sorted(path.name for path in self.output.iterdir())
        self.assertEqual(len(names), 5, names)  # .dsc, .orig.tar.gz, .debian.tar.xz, two .deb
        self.assertEqual(names, sorted(path.name for path in self.second_output.iterdir()))
        for name in names:
            with self.subTest(name):
                self.assertEqual((self.output / name).read_bytes(),
                                 (self.second_output / name).read_bytes())

    def test_files_carry_the_changelogs_time(self):
        changelog = run(["dpkg-parsechangelog", "-l", str(REPOSITORY / "debian/changelog"),
                         "-STimestamp"]).strip()
        for package in (self.levtool, self.tovrik):
            with self.subTest(package.name):
                tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(package)], check=True,
                                     capture_output=True, timeout=TIMEOUT).stdout
                with tarfile.open(fileobj=io.BytesIO(tar)) as entries:
                    self.assertEqual({entry.mtime for entry in entries}, {int(changelog)})

    def test_lintian_finds_nothing_on_the_source_and_both_packages(self):
        [source] = self.output.glob("*.dsc")
        report = subprocess.run(["lintian", "--pedantic", str(source), str(self.levtool),
                                 str(self.tovrik)],
                                capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual([line for line in report.stdout.splitlines()
                          if line[:2] in ("E:", "W:", "P:")], [], report.stdout + report.stderr)

    def test_each_package_holds_its_own_files(self):
        def contents(package):
            listing = run(["dpkg-deb", "-c", str(package)])
            return {line.split()[-1][1:] for line in listing.splitlines()
                    if not line.startswith("d")}

        for package, name in ((self.levtool, "levtool"), (self.tovrik, "tovrik")):
            with self.subTest(name):
                files = contents(package)
                self.assertLessEqual({f"/usr/bin/{name}", f"/usr/share/man/man1/{name}.1.gz",
                                      f"/usr/share/doc/{name}/copyright",
                                      f"/usr/share/doc/{name}/changelog.Debian.gz"}, files)
                self.assertIn("Format: https://www.debian.org/doc/packaging-manuals/"
                              "copyright-format/1.0/",
                              (self.root / f"usr/share/doc/{name}/copyright").read_text())
                other = "tovrik" if name == "levtool" else "levtool"
                self.assertEqual([path for path in files if other in path], [])
        self.assertLessEqual({"/usr/share/bash-completion/completions/levtool",
                              "/usr/share/zsh/vendor-completions/_levtool",
                              "/usr/share/fish/vendor_completions.d/levtool.fish"},
                             contents(self.levtool))
        self.assertFalse({path for path in contents(self.levtool)
                          if path.startswith(("/usr/share/icons", "/usr/share/applications",
                                              "/usr/share/mime", "/usr/share/metainfo"))})
        icons = self.root / "usr/share/icons/hicolor"
        for size in (16, 32, 48, 256):
            with self.subTest(size=size):
                image = (icons / f"{size}x{size}/apps/tovrik.png").read_bytes()
                self.assertEqual(image[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(int.from_bytes(image[16:20], "big"), size)  # IHDR width
        self.assertIn(b"<svg", (icons / "scalable/apps/tovrik.svg").read_bytes())

    def test_copyright_holds_the_licence(self):
        """The copyright's Expat paragraph is LICENSE after its copyright line, written as
        Debian's format writes a text: each line indented by one space, an empty one as " .".
        """
        licence = (REPOSITORY / "LICENSE").read_text()
        body = re.sub(r"^.*?\nCopyright[^\n]*\n\n", "", licence, flags=re.S).strip()
        expected = "\n".join(f" {line}" if line else " ." for line in body.split("\n"))
        copyright_text = (self.root / "usr/share/doc/levtool/copyright").read_text()
        self.assertIn(f"License: Expat\n{expected}\n", copyright_text)
        self.assertTrue(copyright_text.endswith(f"{expected}\n"))

    def test_autopkgtests_pass_against_the_unpacked_packages(self):
        control = (REPOSITORY / "debian/tests/control").read_text()
        names = re.findall(r"^Tests: (.+)$", control, re.MULTILINE)
        self.assertEqual(names, ["levtool", "tovrik"])
        path = f"{self.root / 'usr/bin'}:{os.environ['PATH']}"
        for name in names:
            with self.subTest(name):
                scratch = self.scratch / f"autopkgtest-{name}"
                scratch.mkdir()
                finished = subprocess.run(
                    [str(REPOSITORY / "debian/tests" / name)], cwd=REPOSITORY,
                    env=dict(os.environ, PATH=path, AUTOPKGTEST_TMP=str(scratch)),
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                    timeout=TIMEOUT)
                self.assertEqual(finished.returncode, 0, finished.stdout)

    def test_depends_names_what_the_programs_need(self):
        for package, name in ((self.levtool, "levtool"), (self.tovrik, "tovrik")):
            with self.subTest(name):
                needed = needed_packages(self.root / "usr/bin" / name)
                self.assertLessEqual(needed, depends(package))
        self.assertEqual(depends(self.levtool), RUNTIMES)
        self.assertIn("libgtk-3-0", depends(self.tovrik))

    def test_levtool_runs_from_the_package(self):
        levtool = str(self.root / "usr/bin/levtool")
        self.assertEqual(run([levtool, "--version"]).splitlines()[0], "levtool (quor tools) 1.0.0")
        converted = run([levtool, "check", str(SAMPLES / "meadow.lev")])
        self.assertTrue(converted.endswith("External level, converts to Internal\n"), converted)

    def test_man_pages_are_current_and_render_cleanly(self):
        levtool = str(self.root / "usr/bin/levtool")
        help_text = run([levtool, "--help"])
        options = set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", help_text))
        commands = set(re.findall(r"^  ([a-z]+)  ", help_text, re.MULTILINE))
        self.assertEqual(commands, {"convert", "check", "info"})
        version = run([levtool, "--version"]).split()[3]
        for name in ("levtool", "tovrik"):
            with self.subTest(name):
                page = (REPOSITORY / "packaging/man" / f"{name}.1").read_text()
                self.assertRegex(page.splitlines()[0], rf'^\.TH {name.upper()} 1 "[-\d]+" '
                                                       rf'"quor tools {re.escape(version)}"')
                rendered = subprocess.run(
                    ["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z",
                     str(self.root / f"usr/share/man/man1/{name}.1.gz")],
                    capture_output=True, text=True, timeout=TIMEOUT,
                    env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80"))
                self.assertEqual((rendered.returncode, rendered.stderr), (0, ""))
        page = run(["man", "-l", str(REPOSITORY / "packaging/man/levtool.1")],
                   env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80"))
        for word in sorted(options | commands):
            with self.subTest(word):
                self.assertRegex(page, rf"(?<![\w-]){re.escape(word)}(?![\w-])")

    def test_desktop_entry_opens_both_layouts(self):
        desktop = self.root / "usr/share/applications/tovrik.desktop"
        run(["desktop-file-validate", str(desktop)])
        entry = desktop.read_text()
        self.assertIn("Exec=tovrik %f\n", entry)
        self.assertIn(f"MimeType={EXTERNAL};{INTERNAL};\n", entry)

    def test_software_centres_list_tovrik(self):
        """The metainfo validates (offline: its addresses are placeholders), and what it says
        matches the package: the desktop entry it launches, the MIME types that entry opens,
        the screenshots in docs/, and the changelog's version and date."""
        metainfo = self.root / "usr/share/metainfo/invalid.quor_tools.tovrik.metainfo.xml"
        report = subprocess.run(["appstreamcli", "validate", "--pedantic", "--no-net",
                                 str(metainfo)], capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(report.returncode, 0, report.stdout + report.stderr)
        self.assertEqual([line for line in report.stdout.splitlines()
                          if line[:2] in ("E:", "W:", "P:")], [], report.stdout)
        component = ElementTree.parse(metainfo).getroot()
        self.assertEqual(metainfo.name, component.findtext("id") + ".metainfo.xml")
        launched = component.findtext("launchable")
        entry = (self.root / "usr/share/applications" / launched).read_text()
        opened = re.search(r"^MimeType=(.*);$", entry, re.MULTILINE).group(1).split(";")
        self.assertEqual([media.text for media in component.iter("mediatype")], opened)
        for image in component.iter("image"):
            with self.subTest(image.text):
                self.assertTrue((REPOSITORY / "docs" / image.text.rsplit("/", 1)[1]).is_file())
        changelog = REPOSITORY / "debian/changelog"
        version = run(["dpkg-parsechangelog", "-l", str(changelog), "-SVersion"]).strip()
        date = run(["dpkg-parsechangelog", "-l", str(changelog), "-SDate"]).strip()
        release = component.find("releases/release")
        self.assertEqual(release.get("version"), version.split("-")[0])
        self.assertEqual(release.get("date"),
                         email.utils.parsedate_to_datetime(date).date().isoformat())

    def test_levels_are_recognised_by_content(self):
        data = self.root / "usr/share"
        run(["update-mime-database", str(data / "mime")])
        levels = self.scratch / "levels"
        levels.mkdir()
        # (file name, the sample it holds, the type expected)
        cases = [
            ("meadow.lev", "meadow.lev", EXTERNAL),
            ("cavern.leb", "cavern.leb", INTERNAL),
            ("renamed.leb", "meadow.lev", EXTERNAL),
            ("renamed.lev", "cavern.leb", INTERNAL),
            ("no_extension", "meadow.lev", EXTERNAL),
        ]
        # Only the scratch data folder: no desktop's own lookup, no user's database.
        environment = {"PATH": os.environ["PATH"], "HOME": str(self.scratch),
                       "XDG_DATA_DIRS": str(data), "XDG_DATA_HOME": str(self.scratch / "none")}
        for name, sample, expected in cases:
            with self.subTest(name):
                shutil.copy(SAMPLES / sample, levels / name)
                found = run(["xdg-mime", "query", "filetype", str(levels / name)],
                            env=environment).strip()
                self.assertEqual(found, expected)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
