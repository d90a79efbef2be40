"""The conformance run's comparison (scripts/lib/conformance.py) on small
result files: what counts against the launcher, file by file."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts", "lib"))
import conformance  # noqa: E402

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


if __name__ == "__main__":
    unittest.main()
