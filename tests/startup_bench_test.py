"""The start-up benchmark's statistics (scripts/lib/startup_bench.py) on
data whose answers are known."""

import os
import sys
import unittest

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
                ("library-presets", "if (library != nullptr", 1)]:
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


if __name__ == "__main__":
    unittest.main()
