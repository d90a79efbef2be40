#!/usr/bin/env python3
"""The table of targets (targets.json): what scripts/lib/targets.py refuses
in it, and the presets made from it, as CMake reads them."""

import copy
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "scripts", "lib"))
import targets  # noqa: E402


class Table(unittest.TestCase):
    def test_broken_tables_are_refused(self):
        with open(targets.TABLE, encoding="utf-8") as f:
            table = json.load(f)
        rows = [
            ("a field missing", lambda t: t[0].pop("archive"), "missing or unknown"),
            ("an unknown field", lambda t: t[0].update(colour="red"), "missing or unknown"),
            ("an unknown archive", lambda t: t[1].update(archive="rar"), "archive is 'rar'"),
            ("an unknown Tcl/Tk build", lambda t: t[0].update(tcltk="shared"), "tcltk is"),
            ("two names alike", lambda t: t[2].update(name=t[1]["name"]), "two targets have the name"),
            ("two triples alike", lambda t: t[2].update(triple=t[1]["triple"]), "the triple"),
            ("Wine without its tests' variables",
             lambda t: t[1].update(wine_tests=None), "wine_tests are given exactly"),
        ]
        self.check_refused(table, "targets", targets.load, rows)

    def check_refused(self, table, part, load, rows):
        """Each row's CHANGE to TABLE's PART makes LOAD refuse the table,
        saying SAYS."""
        for what, change, says in rows:
            with self.subTest(what), tempfile.TemporaryDirectory() as scratch:
                broken = copy.deepcopy(table)
                change(broken[part])
                path = os.path.join(scratch, "targets.json")
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(broken, f)
                with self.assertRaises(targets.TableError) as caught:
                    load(path)
                self.assertIn(says, str(caught.exception))

    def test_broken_lines_are_refused(self):
        with open(targets.TABLE, encoding="utf-8") as f:
            table = json.load(f)
        rows = [
            ("a field missing", lambda t: t[1].pop("dlls"), "missing or unknown"),
            ("two defaults", lambda t: t[1].update(default=True), "exactly one Tcl line"),
            ("no default", lambda t: t[0].update(default=False), "exactly one Tcl line"),
            ("the default with a suffix", lambda t: t[0].update(suffix="-tcl8.6"),
             "a suffix of its own"),
            ("two lines' builds in one place", lambda t: t[1].update(suffix=""),
             "a suffix of its own"),
        ]
        self.check_refused(table, "tcl_lines", targets.load_lines, rows)

    def test_each_line_builds_apart(self):
        lines = targets.load_lines()
        self.assertTrue(lines[0]["default"])
        for name in targets.names():
            prefixes = {targets.tcltk_prefix(name, tcl=line["line"]) for line in lines}
            presets = {targets.preset_name(name, line["line"], tests)
                       for line in lines for tests in (False, True)}
            self.assertEqual(len(prefixes), len(lines), name)
            self.assertEqual(len(presets), 2 * len(lines), name)
            # The default line's take the plain names.
            self.assertEqual(targets.tcltk_prefix(name), os.path.join(ROOT, "build", f"tcltk-{name}"))
            self.assertEqual(targets.preset_name(name, tests=True), f"{name}-test")
        with self.assertRaises(targets.TableError) as caught:
            targets.line("7.6")
        self.assertIn("no Tcl line 7.6", str(caught.exception))

    def test_facts_on_the_command_line(self):
        def ask(*args):
            return subprocess.run([sys.executable, os.path.join(ROOT, "scripts/lib/targets.py"),
                                   *args], capture_output=True, text=True)
        names = targets.names()
        self.assertEqual(ask("names").stdout.split(), names)
        wine = [t["name"] for t in targets.load() if t["runs"] == "wine"]
        self.assertEqual(ask("names", "--runs", "wine").stdout.split(), wine)
        for row in targets.load():
            with self.subTest(row["name"]):
                self.assertEqual(ask("get", row["name"], "exe_suffix").stdout, row["exe_suffix"] + "\n")
                self.assertEqual(ask("of-triple", row["triple"], "name").stdout, row["name"] + "\n")
                self.assertEqual(ask("get", row["name"], "windows_names").stdout,
                                 "1\n" if row["windows_names"] else "0\n")
        result = ask("of-triple", "sparc-sun-solaris", "name")
        self.assertEqual(result.returncode, 1)
        self.assertIn("no target is built for sparc-sun-solaris", result.stderr)


class Presets(unittest.TestCase):
    def test_target_presets_are_the_tables(self):
        result = subprocess.run([sys.executable, os.path.join(ROOT, "scripts/lib/targets.py"),
                                 "presets", "--check"], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_cmake_reads_each_targets_presets(self):
        listed = subprocess.run(["cmake", "--list-presets=all"], cwd=ROOT, capture_output=True,
                                text=True, check=True).stdout
        for row, line in [(r, l) for r in targets.load() for l in targets.load_lines()]:
            for preset in (targets.preset_name(row["name"], line["line"], tests)
                           for tests in (False, True)):
                with self.subTest(preset):
                    self.assertIn(f'"{preset}"', listed)
                    shown = subprocess.run(["cmake", "--preset", preset, "-N"], cwd=ROOT,
                                           capture_output=True, text=True, check=True).stdout
                    prefix = targets.tcltk_prefix(row["name"], tcl=line["line"])
                    self.assertIn(f'TCLTK_PREFIX="{prefix}"', shown)
                    self.assertIn(f'LAUNCHER_TCL="{line["line"]}"', shown)
                    if row["toolchain"]:
                        self.assertIn(f'{row["toolchain"]["triple_variable"]}="{row["triple"]}"',
                                      shown)


if __name__ == "__main__":
    unittest.main()
