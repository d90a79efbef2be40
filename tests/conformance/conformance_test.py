"""The conformance run's comparison (scripts/lib/conformance.py) on small
result files: what counts against the launcher, file by file."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts", "lib"))
import conformance  # noqa: E402
import targets  # noqa: E402

# Every Tcl line of targets.json has its table of known failures.
LINES = [row["line"] for row in targets.load_lines()]

FIXTURES = os.path.join(HERE, "fixtures")

# file in fixtures/runs -> what counts against the launcher
CASES = {
    "agree": [],
    # The minimal host ran a test the launcher never ran, though the
    # launcher's file reached its end.
    "blind-spot": [("blind-spot", "b-1.2 (not run under the launcher)")],
    # c-1.2 fails under both: reported, not counted.
    "failing": [("failing", "c-1.1")],
    # One finding for the whole file, not one for each test it missed.
    "ended-early": [("ended-early", "(ended early)")],
    "launcher-timeout": [("launcher-timeout", "(timeout)")],
    "host-timeout": [],
    # Both stopped by the time limit, but the minimal host got further.
    "both-timeout": [("both-timeout", "g-1.2 (not run under the launcher)")],
    "host-ran-nothing": [("host-ran-nothing", "(nothing ran under the minimal host)")],
    "set-up-differently": [("set-up-differently", "(set up differently: system-encoding)")],
    "flaky": [("flaky", "j-1.1"), ("flaky", "j-1.2")],
}


class ComparisonTest(unittest.TestCase):
    def setUp(self):
        self.comparisons = {c.name: c for c in conformance.compare_runs(
            os.path.join(FIXTURES, "runs"), list(CASES))}

    def test_what_counts_against_the_launcher(self):
        for name, expected in CASES.items():
            with self.subTest(file=name):
                self.assertEqual(self.comparisons[name].keys, expected)

    def test_states(self):
        for name, launcher, host in [
                ("agree", "ended", "ended"),
                ("ended-early", "ended early (status 139)", "ended"),
                ("launcher-timeout", "timeout", "ended"),
                ("host-timeout", "ended", "timeout"),
                ("host-ran-nothing", "ended", "error")]:
            with self.subTest(file=name):
                c = self.comparisons[name]
                self.assertEqual((c.launcher.state, c.host.state), (launcher, host))

    def test_report(self):
        text = conformance.report("native", list(self.comparisons.values()), 240)
        rows = {line.split(" | ")[0][2:]: line for line in text.splitlines()
                if line.startswith("| ") and " | " in line}
        self.assertEqual(rows["agree"], "| agree | 1 / 1 / 0 | 1 / 1 / 0 | 0 |")
        self.assertEqual(rows["blind-spot"], "| blind-spot | 1 / 0 / 0 | 2 / 0 / 0 | 0 + 1 not run |")
        self.assertEqual(rows["launcher-timeout"],
                         "| launcher-timeout | **timeout** (240 s) after 1 / 0 / 0 | 2 / 0 / 0"
                         " | 0 + timeout |")
        self.assertIn("Failing under both:\n  failing: c-1.2\n", text)
        self.assertIn("  blind-spot: b-1.2: not run under the launcher (passed under the minimal host)",
                      text)
        self.assertIn("  host-ran-nothing: h-1.1 (passed)", text)
        self.assertIn("system-encoding: launcher iso8859-1, minimal host utf-8"
                      " (first in set-up-differently)", text)

    def test_a_test_known_to_fail_at_random_is_noted_not_counted(self):
        launcher = conformance.HostRun(outcomes={"t-1": "failed", "t-2": "failed"})
        host = conformance.HostRun(outcomes={"t-1": "passed", "t-2": "passed"})
        c = conformance.compare_file("f", launcher, host, {"t-1": "races the pointer"})
        self.assertEqual(c.keys, [("f", "t-2")])
        self.assertEqual(c.flaky, ["f: t-1 (races the pointer)"])
        self.assertIn("known to fail at random", conformance.report("native", [c], 240))
        # Every one named, on every line, is a test of a file, with its
        # reason, on a platform the run knows.
        for line in LINES:
            for platform, files in conformance.known_failures(line)["flaky"].items():
                self.assertIn(platform, conformance.PLATFORMS)
                for name, tests in files.items():
                    self.assertTrue(tests and all(tests.values()), (line, name))

    def test_a_retried_flaky_test_counts_only_when_it_fails_again(self):
        first = conformance.launcher_only_keys(self.comparisons.values())
        again = conformance.launcher_only_keys(conformance.compare_runs(
            os.path.join(FIXTURES, "runs-again"), ["flaky"]))
        repeated = conformance.confirmed(first, again)
        self.assertEqual(repeated, [("launcher", "flaky", "j-1.2")])

    def test_a_second_launcher_is_judged_against_the_same_host_runs(self):
        comparisons = conformance.compare_runs(os.path.join(FIXTURES, "runs"), ["agree"],
                                               "launcher-settings")
        self.assertEqual(conformance.launcher_only_keys(comparisons, "launcher-settings"),
                         [("launcher-settings", "agree", "a-1.1")])

    def test_a_missing_result_file_is_a_file_that_ended_early(self):
        run = conformance.read_run(os.path.join(FIXTURES, "no-such-run"))
        self.assertEqual((run.state, run.ran()), ("ended early (status )", 0))

    def test_carriage_returns_and_names_with_blanks(self):
        run = conformance.parse_run("test a b-1.1 passed\r\nend\r\n", "0\n")
        self.assertEqual((run.outcomes, run.state), ({"a b-1.1": "passed"}, "ended"))


class FilesAndOrderTest(unittest.TestCase):
    def test_every_test_file_of_tests_and_of_ttk(self):
        self.assertEqual(conformance.tk_test_files(os.path.join(FIXTURES, "tk-tests")),
                         ["top", "ttk/widget"])

    def test_tk_s_whole_suite_less_what_a_platform_leaves_out(self):
        for line in LINES:
            left_out = conformance.known_failures(line)["left_out"]
            for platform, names in [("native", set()), ("windows-x86", {"winDialog"}),
                                    ("windows-x64", {"winDialog"})]:
                with self.subTest(line=line, platform=platform):
                    self.assertEqual(set(left_out[platform]), names)
                    self.assertTrue(all(left_out[platform].values()))

    def test_files_by_platform(self):
        everything = ["a", "b", "c", "d", "e", "win"]
        left_out = {p: {} for p in conformance.PLATFORMS}
        left_out["windows-x64"] = {"c": "left out"}
        wine = conformance.WINE
        for name, args, expected in [
                ("all of every platform's", {}, {"native": everything, wine[0]: everything,
                                                 wine[1]: ["a", "b", "d", "e", "win"]}),
                ("chosen by name", {"native": ["a"], "wine": ["win", "b"]},
                 {"native": ["a"], wine[0]: ["win", "b"], wine[1]: ["win", "b"]}),
                # c goes where it is not left out, and the turns go on after it.
                ("dealt out in turn but those every target runs",
                 {"wine_every": ["win"]},
                 {"native": everything, wine[0]: ["a", "c", "e", "win"],
                  wine[1]: ["b", "d", "win"]}),
                ("named files win over dealing", {"wine": ["b"], "wine_every": ["win"]},
                 {"native": everything, wine[0]: ["b"], wine[1]: ["b"]})]:
            with self.subTest(name):
                self.assertEqual(conformance.files_by_platform(
                    everything, ["native", *wine], left_out, **args), expected)
        # Dealt out, each file runs once under Wine, where it ran before.
        dealt = conformance.files_by_platform(everything, wine, left_out,
                                              wine_every=["win"])
        self.assertEqual(sorted(n for p in wine for n in dealt[p] if n != "win"),
                         ["a", "b", "c", "d", "e"])
        with self.assertRaisesRegex(ValueError, "no such test file of Tk's: nope"):
            conformance.files_by_platform(everything, wine, left_out, wine_every=["nope"])

    def test_the_line_is_the_run_s_and_the_other_words_a_second_launcher_s(self):
        for words, expected in [
                ([], (None, [])),
                (["-DLAUNCHER_CONSOLE=on-demand"], (None, ["-DLAUNCHER_CONSOLE=on-demand"])),
                (["-DLAUNCHER_TCL=9.0", "-DLAUNCHER_CONSOLE=on-demand"],
                 ("9.0", ["-DLAUNCHER_CONSOLE=on-demand"])),
                (["-DLAUNCHER_TCL:STRING=8.6", "-DLAUNCHER_TCL=9.0"], ("9.0", [])),
                (["-DLAUNCHER_TCLX=1"], (None, ["-DLAUNCHER_TCLX=1"]))]:
            with self.subTest(words=words):
                self.assertEqual(conformance.split_line(words), expected)

    def test_a_table_names_platforms_or_wine_for_all_windows_targets(self):
        with tempfile.TemporaryDirectory() as directory:
            for table, expected in [
                    ({"left_out": {"wine": {"a": "why"}, "windows-x64": {"b": "why"}}},
                     {"native": {}, "windows-x86": {"a": "why"},
                      "windows-x64": {"a": "why", "b": "why"}}),
                    ({"left_out": {"nowhere": {"a": "why"}}}, ValueError)]:
                with open(os.path.join(directory, "known-0.0.json"), "w") as f:
                    json.dump(table, f)
                with self.subTest(table=table):
                    if expected is ValueError:
                        with self.assertRaises(ValueError):
                            conformance.known_failures("0.0", directory)
                    else:
                        known = conformance.known_failures("0.0", directory)
                        self.assertEqual(known["left_out"], expected)
                        self.assertEqual(known["flaky"], {p: {} for p in expected})
        self.assertEqual(sorted(p for m in conformance.MODES.values() for p in m),
                         sorted(list(conformance.PLATFORMS) * 2))

    def test_durations(self):
        text = ("# platform file seconds\nnative bind 40\nnative ttk/entry 7.5\n"
                "windows-x86 bind x\nnative too many words here\n\n")
        self.assertEqual(conformance.read_durations(text),
                         {("native", "bind"): 40.0, ("native", "ttk/entry"): 7.5})

    def test_the_checked_in_durations_are_read(self):
        with open(conformance.DURATIONS) as f:
            durations = conformance.read_durations(f.read())
        self.assertGreater(len(durations), 300)

    def test_longest_first_and_unknown_ones_before_them(self):
        durations = {("native", "a"): 5, ("native", "b"): 50, ("windows-x86", "a"): 20}
        jobs = [("native", "a"), ("native", "b"), ("windows-x86", "a"), ("native", "new"),
                ("windows-x64", "a")]
        self.assertEqual(conformance.longest_first(jobs, durations),
                         [("native", "new"), ("windows-x64", "a"), ("native", "b"),
                          ("windows-x86", "a"), ("native", "a")])

    def test_budget(self):
        factors = {"native": 4, "windows-x86": 2, "windows-x64": 2}
        for platforms, cores, expected in [(["native"], 2, (8, 2)),
                                           (["native", "windows-x86"], 2, (8, 2)),
                                           (["windows-x64"], 15, (30, 15)),
                                           (["native"], 0, (1, 1))]:
            with self.subTest(platforms=platforms, cores=cores):
                self.assertEqual(conformance.budget(cores, platforms, factors), expected)

    def test_a_run_fits_when_the_cores_have_room_or_nothing_runs(self):
        for in_use, weight, cores, expected in [(0, 0.5, 1, True), (0.5, 0.5, 1, True),
                                                (0.75, 0.5, 1, False), (0, 4, 1, True),
                                                (1.75, 0.25, 2, True), (2, 0.25, 2, False)]:
            with self.subTest(in_use=in_use, weight=weight, cores=cores):
                self.assertEqual(conformance.fits(in_use, weight, cores), expected)

    def test_the_first_run_in_the_order_that_fits(self):
        for weights, in_use, cores, expected in [
                ([0.5, 0.25], 0, 1, 0),            # the longest first
                ([0.5, 0.5, 0.25], 0.75, 1, 2),    # a lighter one fills what is left
                ([0.5, 0.5], 0.75, 1, None),       # none fits: the slot waits
                ([], 0, 1, None)]:
            with self.subTest(weights=weights, in_use=in_use):
                self.assertEqual(conformance.first_fitting(weights, in_use, cores), expected)


class SchedulingTest(unittest.TestCase):
    """The slots' shared queue, with the runs recorded instead of made."""

    class Recorder(conformance.Runner):
        def __init__(self, out, slots, cores, durations):
            class NoServers:
                def start(self, slots, kinds):
                    pass
            super().__init__(out, "", 240, slots, cores, NoServers(), {"launcher": ""},
                             durations)
            self.lock = threading.Lock()
            self.running = {}
            self.started = []
            self.order = []
            self.most = 0.0

        def run_file(self, platform, runs, slot, name, host):
            with self.lock:
                self.order.append((platform, name, host))
                if host == "launcher":
                    self.started.append((platform, name))
                self.running[slot] = 1.0 / conformance.SLOTS_A_CORE[platform]
                self.most = max(self.most, sum(self.running.values()))
            time.sleep(0.02)
            with self.lock:
                del self.running[slot]
            return 1.0, 0.5

    def test_the_longest_first_within_the_cores(self):
        jobs = [("native", "n%d" % i) for i in range(8)] + [
            ("windows-x86", "w%d" % i) for i in range(4)]
        durations = {job: i for i, job in enumerate(jobs)}
        with tempfile.TemporaryDirectory() as out:
            runner = self.Recorder(out, 8, 1, durations)
            runner.run_set("runs", jobs)
        self.assertLessEqual(runner.most, 1.0)
        # One slot at a time gives the exact order; more may swap neighbours.
        self.assertEqual(runner.started[:2], [("windows-x86", "w3"), ("windows-x86", "w2")])
        self.assertEqual(set(runner.started), set(jobs))
        self.assertEqual(runner.measured[("runs", "native", "n0")], (2.0, 1.0))

    def test_a_file_s_runs_under_the_hosts_follow_each_other(self):
        jobs = [("native", "short"), ("windows-x64", "long"), ("native", "unknown")]
        durations = {("native", "short"): 1, ("windows-x64", "long"): 9}
        with tempfile.TemporaryDirectory() as out:
            runner = self.Recorder(out, 1, 0, durations)
            runner.run_set("runs", jobs)
        self.assertEqual(runner.order, [
            ("native", "unknown", "launcher"), ("native", "unknown", "host"),
            ("windows-x64", "long", "launcher"), ("windows-x64", "long", "host"),
            ("native", "short", "launcher"), ("native", "short", "host")])

    def test_a_fixed_number_side_by_side_has_no_budget(self):
        jobs = [("windows-x64", "w%d" % i) for i in range(6)]
        with tempfile.TemporaryDirectory() as out:
            runner = self.Recorder(out, 6, 0, {})
            runner.run_set("runs", jobs)
        self.assertEqual(len(runner.measured), 6)
        self.assertGreater(runner.most, 1.0)


def minimal_host():
    host = os.path.join(HERE, "..", "..", "build", "native", "bench", "minimal_host")
    return host if os.path.exists(host) else None


def display_answers():
    return bool(os.environ.get("DISPLAY")) and subprocess.run(
        ["xdpyinfo"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


@unittest.skipUnless(minimal_host() and display_answers(),
                     "needs build/native's minimal host and an X display")
class DriverTest(unittest.TestCase):
    """The driver, under the system-linked minimal host and a real Tk, on
    test files laid out as Tk's tests/ and tests/ttk/ are."""

    def run_driver(self, tests, name):
        with tempfile.TemporaryDirectory() as folder:
            shutil.copy2(minimal_host(), folder)
            shutil.copy(os.path.join(HERE, "driver.tcl"), os.path.join(folder, "test.tcl"))
            result = os.path.join(folder, "result.txt")
            status = subprocess.run(
                [os.path.join(folder, "minimal_host"), "--", "-tk-conformance",
                 os.path.join(FIXTURES, tests, name + ".test"), result],
                cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, timeout=60).returncode
            with open(result) as f:
                return conformance.parse_run(f.read(), str(status)), status

    def test_a_ttk_file_takes_the_set_up_of_the_directory_above(self):
        run, status = self.run_driver("tk-tests", "ttk/widget")
        self.assertEqual((status, run.state), (0, "ended"))
        self.assertEqual(run.outcomes, {"widget-1.1": "passed", "widget-1.2": "passed",
                                        "widget-1.3": "skipped"})

    def test_a_file_takes_the_set_up_beside_it(self):
        run, status = self.run_driver("tk-tests", "top")
        self.assertEqual(run.outcomes, {"top-1.1": "passed", "top-1.2": "failed"})

    def test_without_a_set_up_the_driver_fails_and_says_so(self):
        run, status = self.run_driver("tk-tests-no-constraints", "ttk/widget")
        self.assertEqual((status, run.state, run.ran()), (2, "error", 0))
        self.assertIn("no constraints.tcl", run.message)

    def test_as_a_shell_it_ends_with_its_script_only_when_asked_to_be_a_tclsh(self):
        # Tk's tests start it as a wish, which goes on serving events after
        # its script; tcllib's as a tclsh, which ends there.
        for shell, ends in (("tclsh", True), ("wish", False), (None, False)):
            with self.subTest(shell=shell), tempfile.TemporaryDirectory() as folder:
                shutil.copy2(minimal_host(), folder)
                shutil.copy(os.path.join(HERE, "driver.tcl"), os.path.join(folder, "test.tcl"))
                script = os.path.join(folder, "child.tcl")
                with open(script, "w") as f:
                    f.write("puts ran-$argv\n")
                env = {k: v for k, v in os.environ.items() if k != "LAUNCHER_TESTS_SHELL"}
                if shell:
                    env["LAUNCHER_TESTS_SHELL"] = shell
                child = subprocess.Popen([os.path.join(folder, "minimal_host"), script, "x"],
                                         cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                try:
                    out, _ = child.communicate(timeout=5)
                    self.assertTrue(ends, "the shell ended after its script")
                    self.assertEqual((child.returncode, out.strip()), (0, b"ran-x"))
                except subprocess.TimeoutExpired:
                    self.assertFalse(ends, "the shell went on after its script")
                finally:
                    child.kill()
                    child.communicate()


if __name__ == "__main__":
    unittest.main()
