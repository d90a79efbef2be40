#!/usr/bin/env python3
"""Tests of console_fuzz.py's sequences: the same seed gives the same script,
and no line changes channel more often than both settings show alike."""
import os
import random
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_fuzz  # noqa: E402


def changes_per_line(script):
    """The most changes between stdout and stderr within one line of output,
    counting every write as the generator sees it."""
    most, changes, last = 0, 0, None
    for match in re.finditer(r'step \{puts (-nonewline )?(stdout|stderr) ', script):
        flag, channel = match.groups()
        if channel != last:
            changes += 1
        last = channel
        most = max(most, changes)
        if not flag:
            changes, last = 0, None
    return most


class SequenceTest(unittest.TestCase):
    def test_same_seed_same_script(self):
        for seed in range(20):
            a = console_fuzz.Sequence(random.Random(seed)).script(30)
            b = console_fuzz.Sequence(random.Random(seed)).script(30)
            self.assertEqual(a, b)

    def test_changes_of_channel_in_a_line_stay_below_the_held_bound(self):
        # A console built on demand shows the last 16 runs of a line; the
        # generator, even one that never ends a line of its own accord,
        # stays below that.
        for seed in range(50):
            sequence = console_fuzz.Sequence(random.Random(seed))
            sequence.newline_odds = 0
            script = "".join(f"step {{{sequence.write()}}}\n" for _ in range(300))
            self.assertLessEqual(changes_per_line(script), 16, script)
            self.assertGreater(changes_per_line(script), 1)

    def test_traces_and_redefinitions_come_up(self):
        scripts = "".join(console_fuzz.Sequence(random.Random(seed)).script(30)
                          for seed in range(30))
        for step in ("trace add variable ::tcl_interactive", "trace add execution console",
                     "trace add command console", "proc ::history", "proc ::console"):
            self.assertIn(step, scripts)

    def test_every_step_is_caught(self):
        script = console_fuzz.Sequence(random.Random(7)).script(50)
        body = script[len(console_fuzz.PROLOGUE):-len(console_fuzz.EPILOGUE)]
        self.assertTrue(all(line.startswith("step {") for line in body.splitlines()))


if __name__ == "__main__":
    unittest.main()
