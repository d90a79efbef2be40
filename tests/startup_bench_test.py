"""The start-up benchmark's statistics (scripts/lib/startup_bench.py) on
data whose answers are known."""

import os
import re
import shutil
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "lib"))
import startup_bench as bench  # noqa: E402


class StatisticsTest(unittest.TestCase):
    def test_median(self):
        for values, expected in [([5], 5), ([3, 1, 2], 2), ([4, 1, 3, 2], 2.5),
                                 ([1, 1, 100], 1), ([2.0, 1.0], 1.5)]:
            with self.subTest(values=values):
                self.assertEqual(bench.median(values), expected)

    def test_bootstrap_of_a_constant_is_the_constant(self):
        # One outlier in 100 cannot move a median of resamples.
        self.assertEqual(bench.bootstrap_median([10.0] * 99 + [1000.0]), (10.0, 10.0))

    def test_bootstrap_of_evenly_spread_values(self):
        # For 1..101 the median of a resample has a standard deviation of
        # about sqrt(101)/2 = 5 places around 51: the 95 % interval is some
        # 10 places either side.
        low, high = bench.bootstrap_median(list(range(1, 102)))
        self.assertTrue(39 <= low <= 44 and 58 <= high <= 63, (low, high))
        self.assertEqual(bench.bootstrap_median(list(range(1, 102))), (low, high))

    def test_paired_rounds(self):
        # Every round the measured program takes 10 % longer.
        yardstick = [100.0 + i for i in range(40)]
        measured = [1.1 * y for y in yardstick]
        figures = bench.paired(measured, yardstick)
        for value in figures["ratio"]:
            self.assertAlmostEqual(value, 1.1)
        self.assertAlmostEqual(figures["difference"][0], 0.1 * bench.median(yardstick))

    def test_verdict(self):
        for target, low, high, expected in [
                ("<= 1.02", 1.00, 1.02, "met"), ("<= 1.02", 1.01, 1.03, "undecided"),
                ("<= 1.02", 1.021, 1.03, "missed"), ("< 1.00", 0.98, 1.00, "undecided"),
                ("< 1.00", 0.97, 0.99, "met"), ("< 1.00", 1.00, 1.01, "missed")]:
            with self.subTest(target=target, interval=(low, high)):
                self.assertEqual(bench.verdict(target, low, high), expected)

    def test_orders_balance_places(self):
        for count, expected in [(2, 2), (3, 6), (4, 8)]:
            with self.subTest(programs=count):
                orders = bench.orders(count)
                self.assertEqual(len(orders), expected)
                for place in range(count):
                    self.assertEqual(sorted(o[place] for o in orders),
                                     sorted(list(range(count)) * (expected // count)))

    def test_cores_summary(self):
        self.assertEqual(bench.cores_summary({4, 5}), "4-5")
        self.assertEqual(bench.cores_summary({0, 2, 3, 4, 9}), "0,2-4,9")


def rounds_of(pairs):
    """{(label, program): figures} from [(label, program, walls)], with CPU
    times equal to the wall times and a fixed peak memory."""
    return {(label, program): {"wall": list(walls), "cpu": list(walls), "rss": [1000] * len(walls)}
            for label, program, walls in pairs}


class RatioOfMediansTest(unittest.TestCase):
    def test_constant_ratio(self):
        yardstick = [100.0 + 3 * i for i in range(50)]
        figures = bench.paired([1.25 * y for y in yardstick], yardstick)
        for value in figures["ratio_of_medians"]:
            self.assertAlmostEqual(value, 1.25)

    def test_resamples_keep_rounds_together(self):
        # The yardstick drifts with the round and the measured program
        # follows it: resampling the programs apart would widen the interval.
        yardstick = [100.0 + i for i in range(100)]
        measured = [y + 10.0 for y in yardstick]
        low, high = bench.bootstrap_ratio_of_medians(measured, yardstick)
        self.assertLess(high - low, 0.01, (low, high))
        self.assertLess(low, 10.0 / 150 + 1, high)

    def test_overlap(self):
        for a, b, expected in [((1, 2), (2, 3), True), ((1, 2), (2.1, 3), False),
                               ((1, 5), (2, 3), True), ((3, 4), (1, 2.9), False)]:
            with self.subTest(a=a, b=b):
                self.assertEqual(bench.overlap(a, b), expected)
                self.assertEqual(bench.overlap(b, a), expected)


class ReportCheckTest(unittest.TestCase):
    """check_report against rows that rows_for printed from known rounds."""

    def setUp(self):
        yardstick = [1e6 * (80 + (i * 7) % 11) for i in range(60)]
        measured = [0.6 * y + 1e6 * ((i * 5) % 3) for i, y in enumerate(yardstick)]
        self.rounds = rounds_of([("a: test", "launcher", measured), ("a: test", "host", yardstick)])
        figures = {program: f for (_, program), f in self.rounds.items()}
        self.text = "\n".join([bench.TABLE_HEAD] + bench.rows_for(
            "a: test", figures, 60, [("launcher", "host")]))

    def test_rows_as_printed_agree_with_their_rounds(self):
        rows = bench.parse_report(self.text)
        self.assertEqual(len(rows), 1)
        self.assertEqual(bench.check_report(rows, self.rounds), [])

    def test_a_figure_changed_by_hand_is_found(self):
        row = bench.parse_report(self.text)[0]
        for key, value in [("ratio", (0.59, 0.58, 0.6)), ("measured_ms", 1.0),
                           ("rss", (0.9, 0.9, 0.9)), ("rounds", 59)]:
            with self.subTest(key=key):
                changed = dict(row, **{key: value})
                self.assertTrue(bench.check_report([changed], self.rounds))

    def test_rounds_missing_for_a_row(self):
        row = bench.parse_report(self.text)[0]
        self.assertIn("no rounds recorded",
                      bench.check_report([dict(row, yardstick="other")], self.rounds)[0])

    def test_ratio_of_medians_that_disagrees_with_the_median_of_ratios(self):
        # 40 % of the rounds run both alike, 30 % the measured program
        # twice as long, 30 % a third as long on slow rounds: the typical
        # round's ratio is 1, but the medians give 100 / 200.
        yardstick = [100] * 40 + [200] * 30 + [300] * 30
        measured = [100] * 40 + [400] * 30 + [100] * 30
        rounds = rounds_of([("x", "m", measured), ("x", "y", yardstick)])
        figures = bench.paired(measured, yardstick)
        self.assertEqual(figures["ratio"][0], 1.0)
        self.assertEqual(figures["ratio_of_medians"][0], 0.5)
        text = "\n".join(bench.rows_for("x", {"m": rounds[("x", "m")], "y": rounds[("x", "y")]},
                                       100, [("m", "y")]))
        problems = bench.check_report(bench.parse_report(text), rounds)
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("disagree", problems[0])

    def test_rounds_file_round_trip(self):
        path = os.path.join(os.environ.get("TMPDIR", "/tmp"), "startup-bench-test-%d.tsv" % os.getpid())
        figures = {program: f for (_, program), f in self.rounds.items()}
        try:
            bench.write_rounds(path, [("a: test", figures)])
            self.assertEqual(bench.read_rounds(path), self.rounds)
        finally:
            os.unlink(path)


DOCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs")


class RecordedRunTest(unittest.TestCase):
    """The start-up tables of docs/cost.md (the latest runs) and
    docs/cost-history.md (the earlier ones) whose rounds are recorded, each
    recomputed from its run's rounds (docs/startup-rounds*.tsv)."""

    def test_cost_md_matches_its_rounds(self):
        named = []
        for page in ("cost.md", "cost-history.md"):
            with open(os.path.join(DOCS, page)) as f:
                text = f.read()
            # Each such table follows the line that names its file.
            markers = list(re.finditer(r"\[docs/(startup-rounds[\w-]*\.tsv)\]", text))
            named += [m.group(1) for m in markers]
            # A text names its file twice, as a link and as the marker, before
            # the same tables: each table once (10,000 resamples a row).
            checked = set()
            for m in markers:
                with self.subTest(page=page, rounds=m.group(1)):
                    section = text[m.start():].split("\n## ", 1)[0]
                    rows = bench.parse_report(section)
                    if (m.group(1), repr(rows)) in checked:
                        continue
                    checked.add((m.group(1), repr(rows)))
                    self.assertGreaterEqual(len(rows), 4)
                    rounds = bench.read_rounds(os.path.join(DOCS, m.group(1)))
                    self.assertEqual(bench.check_report(rows, rounds), [])
        self.assertIn("startup-rounds.tsv", named)
        # Every round file beside the pages is one a page's table names.
        kept = {n for n in os.listdir(DOCS) if re.fullmatch(r"startup-rounds[\w-]*\.tsv", n)}
        self.assertEqual(kept - set(named), set())


class StepCopiesTest(unittest.TestCase):
    """The edits that make the benchmark's copies of the launcher, on the
    start-up sequence as it is now."""

    def setUp(self):
        with open(os.path.join(bench.ROOT, bench.SEQUENCE_SOURCE)) as f:
            self.source = f.read()

    def test_every_step_has_its_edits(self):
        for name, steps in bench.STEPS:
            for step in steps:
                self.assertIn(step, bench.LEAVE_OUT, name)

    def test_each_step_takes_out_what_it_names(self):
        # (step, a text of the sequence, how many fewer times it occurs)
        for step, text, fewer in [
                ("delete-interp", "Tcl_DeleteInterp(", 1),
                ("own-interp", "Tcl_CreateInterp()", 1),
                ("tk-main-routine", "Tk_MainEx(", 1),
                ("library-presets", "if (library != nullptr", 1),
                ("icon", "ApplyApplicationIcon(interp, paths", 1),
                ("icon", "ShowMainWindowIcon(interp)", 1),
                ("icon-refresh", "ShowMainWindowIcon(interp)", 1),
                ("folder-check", "KeepOnlyTheFoldersCode(interp, paths", 1)]:
            with self.subTest(step=step):
                copy = bench.leave_out(self.source, [step])
                self.assertEqual(self.source.count(text) - copy.count(text), fewer)

    def test_steps_add_up(self):
        # The copies leave out one more step each: every edit still fits
        # after the ones before it.
        for name, steps in bench.STEPS:
            with self.subTest(copy=name):
                copy = bench.leave_out(self.source, steps)
                for step in steps:
                    for old, new in bench.LEAVE_OUT[step]:
                        self.assertIn(new, copy)

    def test_a_changed_sequence_stops_the_benchmark_with_the_step(self):
        changed = self.source.replace("Tcl_DeleteInterp(interp);", "Tcl_DeleteInterp(interp); ")
        with self.assertRaises(SystemExit) as stop:
            bench.leave_out(changed, ["delete-interp"])
        self.assertIn("delete-interp", str(stop.exception))


class RequestCountTest(unittest.TestCase):
    """Reading a Wine server's trace: the program's main thread and the
    directories it opens."""

    TRACE = [
        "0024: get_message( flags=00000000, get_win=00000000 )",
        "0024: get_message() = PENDING { win=00000000 }",
        "010c: init_first_thread( unix_pid=1, unix_tid=1, debug_level=0 )",
        "010c: init_first_thread() = 0 { pid=0108, tid=010c }",
        '010c: create_file( access=00100001, sharing=00000003, objattr={rootdir=0000,'
        r'attributes=00000040,sd={},name=L"\\??\\Z:\\tmp\\"}, filename="/tmp/" )',
        "010c: create_file() = 0 { handle=0040 }",
        '010c: create_file( access=80100080, sharing=00000007, objattr={rootdir=0000,'
        r'attributes=00000040,sd={},name=L"\\??\\Z:\\tmp\\init.tcl"}, filename="/tmp/init.tcl" )',
        "010c: close_handle( handle=0040 )",
        "0024: select( flags=00000002, cookie=0022f4d0 )",
        "010c: *fd* 0040 -> 95",
    ]

    def test_the_busiest_thread_is_the_program(self):
        requests, directories = bench.program_requests(self.TRACE)
        self.assertEqual(requests, {"init_first_thread": 1, "create_file": 2, "close_handle": 1})
        # Only the request that names a directory, not the file in it.
        self.assertEqual(directories, 1)

    def test_nothing_traced(self):
        self.assertEqual(bench.program_requests(["wineserver: starting"]), ({}, 0))

    def test_table_against_the_yardstick(self):
        counted = {"launcher": (7, 2, {"create_file": 5, "close_handle": 2}),
                   "host": (4, 1, {"create_file": 3, "close_handle": 1})}
        rows = bench.requests_table(counted, "host")
        self.assertEqual(rows[2], "| launcher | 7 | 2 | +3 | create_file +2, close_handle +1 |")
        self.assertEqual(rows[3], "| host | 4 | 1 | +0 |  |")

    def test_a_program_the_trace_does_not_show_stops_the_count(self):
        with tempfile.TemporaryDirectory() as scratch:
            trace = os.path.join(scratch, "trace.log")
            open(trace, "w").close()
            with mock.patch.object(bench, "check"), mock.patch.object(bench.time, "sleep"):
                with self.assertRaises(SystemExit) as stop:
                    bench.count_requests([("launcher", ["true"])], trace)
            self.assertIn("no request of launcher", str(stop.exception))


class LinesTest(unittest.TestCase):
    """The other Tcl lines whose folders b, c and d time beside the
    default's (LINES)."""

    def test_every_other_line_by_default_or_those_named(self):
        for value, expected in [(None, ["9.0"]), ("9.0", ["9.0"]), ("8.6", []),
                                ("8.6 9.0", ["9.0"])]:
            with self.subTest(LINES=value), mock.patch.dict(os.environ, clear=False):
                os.environ.pop("LINES", None)
                if value is not None:
                    os.environ["LINES"] = value
                self.assertEqual(bench.other_lines(), expected)

    def test_an_unknown_line_stops_the_run(self):
        with mock.patch.dict(os.environ, {"LINES": "9.1"}):
            with self.assertRaises(SystemExit) as stop:
                bench.other_lines()
        self.assertIn("9.1", str(stop.exception))

    def test_a_line_s_names_and_setting(self):
        self.assertEqual((bench.line_suffix(None), bench.line_words(None)), ("", []))
        self.assertEqual((bench.line_suffix("9.0"), bench.line_words("9.0")),
                         ("-tcl9.0", ["-DLAUNCHER_TCL=9.0"]))


class ShownScriptsTest(unittest.TestCase):
    """The headline pairs' scripts: folder copies that run them, and the
    targets each row takes by the script its label names."""

    def test_copies_run_the_script_at_the_folders_depth(self):
        with tempfile.TemporaryDirectory() as scratch, mock.patch.object(bench, "OUT", scratch):
            windows = bench.windows_folder("32")
            native = os.path.join(scratch, "native")
            for folder in (windows, native):
                os.makedirs(folder)
                with open(os.path.join(folder, "test.tcl"), "w") as f:
                    f.write(bench.STARTUP_SCRIPT)
            programs = [("launcher-win32", ["wine", windows + "/launch.exe"]),
                        ("host-win32", ["wine", windows + "/minimal_host.exe"]),
                        ("launcher", [native + "/launch"]),
                        ("host", [native + "/minimal_host"])]
            shown = bench.with_script(programs, "label")
            copy = bench.windows_folder("32", "label")
            self.assertEqual(shown, [
                ("launcher-win32", ["wine", copy + "/launch.exe"]),
                ("host-win32", ["wine", copy + "/minimal_host.exe"]),
                ("launcher", [native + "-label/launch"]),
                ("host", [native + "-label/minimal_host"])])
            self.assertEqual(copy.count(os.sep), windows.count(os.sep))
            for folder in (copy, native + "-label"):
                with open(os.path.join(folder, "test.tcl")) as f:
                    self.assertEqual(f.read(), bench.SHOWN_SCRIPTS["label"][1])
            # The folders themselves keep their script; a second run makes
            # the copies anew.
            with open(os.path.join(windows, "test.tcl")) as f:
                self.assertEqual(f.read(), bench.STARTUP_SCRIPT)
            open(os.path.join(copy, "stale"), "w").close()
            bench.with_script(programs, "label")
            self.assertFalse(os.path.exists(os.path.join(copy, "stale")))

    def test_step_copies_side_by_side(self):
        # OUT/steps-windows/NAME, each a folder of its own: every copy stays.
        with tempfile.TemporaryDirectory() as scratch, mock.patch.object(bench, "OUT", scratch):
            programs = []
            for name in ("launcher", "no-icon"):
                folder = os.path.join(scratch, "steps-windows", name)
                os.makedirs(folder)
                programs.append((name, ["wine", folder + "/launch.exe"]))
            shown = bench.with_script(programs, "realistic")
            self.assertEqual([argv[-1] for _, argv in shown],
                             [os.path.join(scratch, "steps-windows-realistic", name, "launch.exe")
                              for name in ("launcher", "no-icon")])
            for _, argv in shown:
                self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(argv[-1]), "test.tcl")))

    def test_a_copy_outside_the_output_is_refused(self):
        with tempfile.TemporaryDirectory() as scratch, mock.patch.object(bench, "OUT", scratch):
            outside = tempfile.mkdtemp()
            try:
                with self.assertRaises(SystemExit):
                    bench.with_script([("launcher", [outside + "/launch"])], "label")
                self.assertFalse(os.path.exists(outside + "-label"))
            finally:
                shutil.rmtree(outside)

    def test_targets_by_script(self):
        realistic = bench.shown_label("c: Windows 32-bit, Wine", "realistic")
        label = bench.shown_label("b: Linux, static Tcl/Tk", "label")
        no_window = "a: Linux, system Tcl/Tk; " + bench.NO_WINDOW
        for row, measured, yardstick, target in [
                (realistic, "launcher-win32", "host-win32", "<= 1.03"),
                (realistic, "on-demand-win32", "host-win32", "<= 0.80"),
                (label, "static-on-demand", "system-host", "<= 0.47"),
                (bench.shown_label("b: Linux, static Tcl/Tk", "realistic"),
                 "static-on-demand", "system-host", "<= 0.55"),
                (label, "static-launcher", "system-host", "<= 0.82"),
                (no_window, "launcher", "host", "<= 1.02"),
                # No target of the shown scripts for this pair.
                (label, "launcher-win32", "host-win32", None)]:
            with self.subTest(row=row, measured=measured):
                self.assertEqual(bench.targets_of(row, measured, yardstick)[0], target)

    def test_scripts_chosen(self):
        for setting, expected in [("", (["label", "realistic"], True)),
                                  ("realistic", (["realistic"], False)),
                                  ("no-window label", (["label"], True))]:
            with self.subTest(setting=setting), mock.patch.dict(os.environ, {"SCRIPTS": setting}):
                self.assertEqual(bench.shown_scripts(), expected)
        with mock.patch.dict(os.environ, {"SCRIPTS": "label shwon"}):
            with self.assertRaises(SystemExit) as stop:
                bench.shown_scripts()
            self.assertIn("shwon", str(stop.exception))


class RequirePairTest(unittest.TestCase):
    """The pairs that load packages ask only for what every target they
    time carries."""

    def test_its_packages_are_in_the_table_for_every_target_timed(self):
        import packages
        table = packages.load_table()["packages"]
        for name in bench.REQUIRED_PACKAGES:
            for target in ("linux-x86_64", "windows-x86", "windows-x64"):
                with self.subTest(package=name, target=target):
                    self.assertIn(target, table[name]["targets"])


if __name__ == "__main__":
    unittest.main()
