"""levtool.exe, the Windows console program, under Wine with no display: names in Cyrillic and
CJK passed on the command line, both directions, a folder, the refusals, standard input to
standard output as raw bytes, a damaged level's diagnosis and JSON lines.

The program's path comes from LEVTOOL_EXE."""

import json
import os
import pathlib
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from wineharness import WineSession, windows_path  # noqa: E402
from desktop import SessionTestCase, converted_sample, sample  # noqa: E402

LEVTOOL = os.environ["LEVTOOL_EXE"]
MEADOW = "луг.lev"
CAVERN = "洞窟.leb"


class LevtoolUnderWine(SessionTestCase):
    @classmethod
    def setUpClass(cls):
        # Non-ASCII arguments reach Wine intact only from a UTF-8 locale, which the session's
        # environment sets.
        cls.wine = cls.open_session(WineSession(display=False))

    def paths(self):
        """The paths of the files and folders below the case's folder, relative to it."""
        return sorted(p.relative_to(self.folder).as_posix() for p in self.folder.rglob("*"))

    def levtool(self, *arguments, stdin=b""):
        return self.wine.run_console(LEVTOOL, self.folder, arguments, stdin)

    def test_converts_names_in_cyrillic_and_cjk_both_ways(self):
        self.put(MEADOW, sample("meadow.lev"))
        self.put(CAVERN, sample("cavern.leb"))
        status, out, err = self.levtool("convert", "-v", MEADOW, CAVERN)
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out.decode().splitlines(),
                         [f"{MEADOW} -> луг.leb", f"{CAVERN} -> 洞窟.lev"])
        self.assertEqual((self.folder / "луг.leb").read_bytes(), converted_sample("meadow.lev"))
        self.assertEqual((self.folder / "洞窟.lev").read_bytes(), converted_sample("cavern.leb"))
        self.assertEqual(self.paths(), sorted([MEADOW, CAVERN, "луг.leb", "洞窟.lev"]))

    def test_the_folder_of_d_is_made_with_its_parents(self):
        self.put(MEADOW, sample("meadow.lev"))
        self.assertEqual(self.in_prompt("convert", "-d", r"набор\уровни", MEADOW), (0, b"", b""))
        self.assertEqual((self.folder / "набор/уровни/луг.leb").read_bytes(),
                         converted_sample("meadow.lev"))
        self.put("файл", b"x")
        status, out, err = self.in_prompt("convert", "-d", "файл", MEADOW)
        self.assertEqual((status, out), (1, b""))
        self.assertEqual(err.decode().splitlines(),
                         ["levtool: файл: Error: write: the folder cannot be made: "
                          "it is not a folder"])
        status, _, err = self.in_prompt("convert", "-d", r"файл\уровни", MEADOW)
        self.assertEqual(status, 1)
        self.assertRegex(err.decode(), r"^levtool: файл\\уровни: Error: write: the folder "
                                       r"cannot be made: \S.*\r?\n$")
        self.assertEqual(self.paths(), sorted([MEADOW, "файл", "набор", "набор/уровни",
                                               "набор/уровни/луг.leb"]))

    def test_into_a_folder_and_the_refusals(self):
        (self.folder / "уровни").mkdir()
        self.put(MEADOW, sample("meadow.lev"))
        self.assertEqual(self.levtool("convert", "-d", "уровни", MEADOW), (0, b"", b""))
        self.assertEqual((self.folder / "уровни" / "луг.leb").read_bytes(),
                         converted_sample("meadow.lev"))

        self.put("луг.leb", b"old")
        status, _, err = self.levtool("convert", MEADOW)
        self.assertEqual(status, 1)
        self.assertIn("levtool: луг.lev: not replacing луг.leb, which exists", err.decode())
        self.assertEqual((self.folder / "луг.leb").read_bytes(), b"old")
        self.assertEqual(self.levtool("convert", "-f", MEADOW), (0, b"", b""))
        self.assertEqual((self.folder / "луг.leb").read_bytes(), converted_sample("meadow.lev"))

        self.put("名前.leb", sample("meadow.lev"))
        status, _, err = self.levtool("convert", "名前.leb")
        self.assertEqual(status, 1)
        self.assertIn("not replacing 名前.leb, which is the input itself", err.decode())
        self.assertEqual(self.levtool("convert", "-i", "名前.leb"), (0, b"", b""))
        self.assertEqual((self.folder / "名前.leb").read_bytes(), converted_sample("meadow.lev"))
        # No temporary file stays behind.
        self.assertEqual(self.paths(), sorted([MEADOW, "луг.leb", "名前.leb", "уровни",
                                               "уровни/луг.leb"]))

    def in_prompt(self, *arguments, folder=None):
        """levtool run from the command prompt, which passes wildcards on as they are."""
        return self.wine.run_console("cmd", folder or self.folder,
                                     ("/c", windows_path(LEVTOOL), *arguments))

    def test_wildcards_are_expanded_in_the_last_part_only(self):
        (self.folder / "уровни").mkdir()
        (self.folder / "pack").mkdir()
        self.put("уровни/луг.lev", sample("meadow.lev"))
        self.put("уровни/a1.lev", sample("meadow.lev"))
        self.put("уровни/b.leb", sample("cavern.leb"))
        status, out, err = self.in_prompt("convert", "-v", "-d", "pack", r"уровни\*.lev",
                                          r"уровни\?.leb")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out.decode().splitlines(), [r"уровни\a1.lev -> pack\a1.leb",
                                                     r"уровни\луг.lev -> pack\луг.leb",
                                                     r"уровни\b.leb -> pack\b.lev"])
        self.assertEqual(sorted(p.name for p in (self.folder / "pack").iterdir()),
                         ["a1.leb", "b.lev", "луг.leb"])

    def test_a_pattern_that_matches_nothing_is_named_once(self):
        self.put("a.lev", sample("meadow.lev"))
        status, out, err = self.in_prompt("convert", "*.leb", "a.lev", "no?.lev")
        self.assertEqual((status, out), (1, b""))
        self.assertEqual(err.decode().splitlines(),
                         ["levtool: *.leb: Error: open: the file cannot be opened: no file matches",
                          "levtool: no?.lev: Error: open: the file cannot be opened: no file matches"])
        self.assertEqual(self.paths(), ["a.leb", "a.lev"])
        # A folder part is never expanded, and a name without wildcards is taken as it is.
        status, _, err = self.in_prompt("check", r"*\a.lev", "a.leb")
        self.assertEqual(status, 1)
        self.assertEqual(len(err.decode().splitlines()), 1, err)
        self.assertIn("levtool: *\\a.lev: Error: open", err.decode())

    def test_what_a_wildcard_matches_is_a_name_never_an_option(self):
        level, converted = sample("meadow.lev"), converted_sample("meadow.lev")
        text = b"not a level"
        # (files, the lines levtool writes to standard error, or their start, and the files after)
        cases = [
            # -f among the names replaces nothing.
            ({"a.lev": level, "a.leb": b"old", "-f": text},
             ["levtool: -f: Error: size: ", "levtool: a.leb: Error: size: ",
              "levtool: a.lev: not replacing a.leb, which exists; -f replaces it"],
             {"a.lev": level, "a.leb": b"old", "-f": text}),
            # -i among the names converts nothing into itself.
            ({"a.lev": level, "-i": text}, ["levtool: -i: Error: size: "],
             {"a.lev": level, "a.leb": converted, "-i": text}),
            # A file named - is that file, not standard input.
            ({"-": level}, [], {"-": level, "-.leb": converted}),
        ]
        for number, (files, errors, after) in enumerate(cases):
            with self.subTest(files=sorted(files)):
                folder = self.folder / str(number)
                folder.mkdir()
                for name, data in files.items():
                    self.put(name, data, folder)
                status, out, err = self.in_prompt("convert", "*", folder=folder)
                self.assertEqual((status, out), (1 if errors else 0, b""), err)
                lines = err.decode().splitlines()
                self.assertEqual(len(lines), len(errors), lines)
                for line, start in zip(lines, errors):
                    self.assertTrue(line.startswith(start), (line, start))
                self.assertEqual(self.files(folder), after)
        # A pattern that matches three names gives three FILEs, and -o takes one.
        status, _, err = self.in_prompt("convert", "-o", "out.leb", "*", folder=self.folder / "0")
        self.assertEqual(status, 2)
        self.assertIn("levtool: -o takes one FILE", err.decode())

    def test_a_pattern_matches_long_names_only_in_either_case(self):
        level, converted = sample("cavern.leb"), converted_sample("cavern.leb")
        external = sample("meadow.lev")
        # Windows makes up short names such as X~1.LEB for x.lebak, and *.leb would match it.
        self.put("x.lebak", level)
        self.put("a.leb", level)
        self.put("B.LEB", level)
        self.put("notes.levels", external)
        self.put("ЛУГ.LEV", external)
        status, out, err = self.in_prompt("convert", "-v", "-i", "*.leb")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out.decode().splitlines(), ["B.LEB -> B.LEB", "a.leb -> a.leb"])
        self.assertEqual((self.folder / "x.lebak").read_bytes(), level)
        self.assertEqual((self.folder / "a.leb").read_bytes(), converted)

        status, out, err = self.in_prompt("convert", "-v", "*.lev")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out.decode().splitlines(), ["ЛУГ.LEV -> ЛУГ.LEB"])
        status, out, err = self.in_prompt("check", "л?г.lev")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out.decode().splitlines(), ["ЛУГ.LEV: External level, converts to Internal"])
        self.assertEqual(sorted(self.files()),
                         sorted(["x.lebak", "a.leb", "B.LEB", "notes.levels", "ЛУГ.LEV",
                                 "ЛУГ.LEB"]))

    def test_a_temporary_name_fits_wherever_the_output_does(self):
        self.put("a.lev", sample("meadow.lev"))
        before = len(windows_path(self.folder)) + 1
        # Windows takes a path of 259 characters at most (Wine one more). The output's name and
        # the length of its full path: lev1A2C.tmp beside it would be too long in each.
        for name, length in [("a.leb", 255), ("a.leb", 259), ("abcd", 259), ("abc", 259)]:
            with self.subTest(name=name, length=length):
                deep = "d" * (length - before - 1 - len(name))
                (self.folder / deep).mkdir()
                # The full path, since Wine, unlike Windows, measures a relative one as given.
                output = windows_path(self.folder / deep / name)
                self.assertEqual(len(output), length)
                status, out, err = self.levtool("convert", "-o", output, "a.lev")
                if len(name) >= 4:
                    self.assertEqual((status, out, err), (0, b"", b""))
                    self.assertEqual(self.files(self.folder / deep),
                                     {name: converted_sample("meadow.lev")})
                else:
                    # Where it stops: no name of ours is as short as three characters.
                    self.assertEqual((status, out), (1, b""))
                    self.assertRegex(err.decode(), r"^levtool: a\.lev: Error: write: no new file "
                                                   r"can be made beside Z:.*\\abc: \S.*\n$")
                    self.assertEqual(self.files(self.folder / deep), {})

    def test_standard_input_to_standard_output_as_raw_bytes(self):
        # The tail is opaque: line ends and the end-of-file mark pass through unchanged.
        tail = b"\n\r\n\x1a\r"
        status, out, err = self.levtool("convert", "-", stdin=sample("meadow.lev") + tail)
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, converted_sample("meadow.lev") + tail)

    def test_damaged_level_is_diagnosed_and_the_others_go_on(self):
        self.put(CAVERN, sample("cavern.leb"))
        self.put("повреждён.lev", sample("meadow.lev")[:200])
        status, out, err = self.levtool("check", "повреждён.lev", CAVERN)
        self.assertEqual(status, 1)
        self.assertEqual(out.decode().splitlines(), [f"{CAVERN}: Internal level, converts to External"])
        self.assertRegex(err.decode(), r"^levtool: повреждён\.lev: Error: size: record \d+ ")

        status, out, _ = self.levtool("info", "--json", CAVERN, "повреждён.lev")
        self.assertEqual(status, 1)
        lines = [json.loads(line) for line in out.decode().splitlines()]
        self.assertEqual([line["file"] for line in lines], [CAVERN, "повреждён.lev"])
        self.assertEqual(lines[0]["layout"], "Internal")
        self.assertEqual(lines[0]["size"], len(sample("cavern.leb")))
        self.assertEqual(lines[1]["error"], "Error: size")

    def test_a_level_larger_than_memory_is_converted_by_pieces(self):
        # Above the 16 MiB that levtool reads whole: two records, one of a million elements.
        header = b"POT1\x34" + bytes(range(125)) + struct.pack("<d", 2.0)
        records = (b"LEAD" + struct.pack("<i", 1 << 20) + b"\x5a" * (16 << 20)
                   + b"lead" + struct.pack("<i", 1) + b"e" * 16)
        moved, tail = b"MOVEDVAL", b"tail" * 10
        self.put("большой.lev", header + records + moved + tail)
        self.assertEqual(self.levtool("convert", "большой.lev"), (0, b"", b""))
        self.assertEqual((self.folder / "большой.leb").read_bytes(),
                         b"@@^!\x40" + header[5:] + moved + records + tail)
        self.assertEqual(self.levtool("convert", "-o", "назад.lev", "большой.leb"), (0, b"", b""))
        self.assertEqual((self.folder / "назад.lev").read_bytes(), header + records + moved + tail)
        # From standard input, kept in a scratch file beyond what is held in memory.
        status, out, err = self.levtool("convert", "-", stdin=header + records + moved + tail)
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, b"@@^!\x40" + header[5:] + moved + records + tail)

    def test_a_large_level_of_small_records_is_walked_window_after_window(self):
        # Above the 16 MiB that levtool reads whole, its windows are read ahead of the walk.
        count = 800_000
        header = b"POT1\x34" + bytes(range(125)) + struct.pack("<d", float(count))
        record = b"LEAD" + struct.pack("<i", 1) + b"e" * 16
        self.put("many.lev", header + record * count + b"MOVEDVAL")
        self.put("bad.lev", header + record * (count - 1) + b"LEAD" + struct.pack("<i", -1)
                 + b"MOVEDVAL")
        status, out, err = self.levtool("check", "many.lev", "bad.lev")
        self.assertEqual(status, 1)
        self.assertEqual(out.decode().splitlines(), ["many.lev: External level, converts to Internal"])
        self.assertRegex(err.decode(), r"^levtool: bad\.lev: Error: size: record 800000 of 800000 "
                                       r".*negative element count \(-1\)")

    def test_slash_f_is_a_path_not_an_option(self):
        # Options start with '-' on Windows too: /f names a file, and a.leb stays as it was.
        self.put("a.lev", sample("meadow.lev"))
        self.put("a.leb", b"old")
        status, _, err = self.levtool("convert", "/f", "a.lev")
        self.assertEqual(status, 1)
        self.assertIn("levtool: /f: Error: open: ", err.decode())
        self.assertIn("levtool: a.lev: not replacing a.leb, which exists; -f replaces it",
                      err.decode())
        self.assertEqual((self.folder / "a.leb").read_bytes(), b"old")

    def test_endless_standard_input_is_refused_from_its_first_bytes(self):
        status, out, err = self.wine.run_console(LEVTOOL, self.folder, ["convert", "-"],
                                                 stdin=pathlib.Path("/dev/zero"), timeout=20)
        self.assertEqual((status, out), (1, b""))
        self.assertRegex(err.decode(), r"^levtool: -: Error: header: the file starts with 00 00")

    def test_a_full_disk_is_reported_with_the_system_reason(self):
        # A 64 KiB file system, filled: the Windows twin of /dev/full.
        small = self.folder / "small"
        small.mkdir()
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(small)],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest(f"no tmpfs can be mounted: {mounted.stderr.decode().strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", str(small)], check=True)
        try:
            with open(small / "filler", "wb") as filler:
                while True:
                    filler.write(b"\0" * 4096)
                    filler.flush()
        except OSError:
            pass
        self.put("a.lev", sample("meadow.lev"))

        status, _, err = self.levtool("convert", "-o", "small\\a.leb", "a.lev")
        self.assertEqual(status, 1)
        self.assertRegex(err.decode(),
                         r"^levtool: a\.lev: Error: write: the output cannot be written: \S.*\n$")
        self.assertEqual(sorted(path.name for path in small.iterdir()), ["filler"])

        for arguments in (["check", "a.lev"], ["info", "--json", "a.lev"]):
            status, _, err = self.wine.run_console(LEVTOOL, self.folder, arguments,
                                                   output_path=small / "out.txt")
            self.assertEqual(status, 1, arguments)
            self.assertRegex(err.decode(), r"^levtool: Error: write: standard output cannot be "
                                           r"written: \S.*\n$", arguments)

    def test_words_are_those_of_the_linux_program(self):
        """Each case from the command prompt: its arguments, status and lines on each stream."""
        (self.folder / "pack").mkdir()
        self.put("meadow.lev", sample("meadow.lev"))
        self.put("meadow.leb", b"old")
        try_help = "Try 'levtool --help' for more information."
        cases = [
            ([], 2, [], ["levtool: missing command (convert, check or info)", try_help]),
            (["--foo"], 2, [], ["levtool: unrecognized option '--foo'", try_help]),
            (["-V"], 2, [], ["levtool: invalid option -- 'V'", try_help]),
            (["--vers"], 0, ["levtool (quor tools) 1.0.0",
                             "Copyright (C) 2026 the quor tools authors",
                             "License MIT: <https://opensource.org/license/mit>",
                             "This is free software: you are free to change and redistribute it.",
                             "There is NO WARRANTY, to the extent permitted by law."], []),
            (["convert", "-o"], 2, [], ["levtool: option requires an argument -- 'o'", try_help]),
            (["convert", "-o", "x", "a", "b"], 2, [], ["levtool: -o takes one FILE", try_help]),
            (["convert"], 2, [], ["levtool: missing file operand", try_help]),
            (["convert", "meadow.lev"], 1, [],
             ["levtool: meadow.lev: not replacing meadow.leb, which exists; -f replaces it"]),
            (["check", "."], 1, [],
             ["levtool: .: Error: open: the file cannot be opened: it is a folder"]),
            (["convert", "-d", r"pack\sub", "-v", "m*.lev"], 0,
             [r"meadow.lev -> pack\sub\meadow.leb"], []),
            (["convert", "-d", "pack/", "-v", "meadow.lev"], 0, ["meadow.lev -> pack/meadow.leb"],
             []),
        ]
        for arguments, status, out, err in cases:
            with self.subTest(arguments=arguments):
                got_status, got_out, got_err = self.in_prompt(*arguments)
                self.assertEqual((got_status, got_out.decode().splitlines(),
                                  got_err.decode().splitlines()), (status, out, err))
        self.assertEqual((self.folder / "pack/sub/meadow.leb").read_bytes(),
                         converted_sample("meadow.lev"))


if __name__ == "__main__":
    unittest.main()
