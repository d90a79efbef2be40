"""The helpers every Python command of scripts/lib shares
(scripts/lib/command.py, scripts/lib/servers.py): the job count from the
usable cores, how a command ends, and the private servers a run starts and
stops, a real Xvfb among them.

  python3 -m unittest command_test     (from tests/)
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
LIB = os.path.join(os.path.dirname(HERE), "scripts", "lib")
sys.path.insert(0, LIB)
import command  # noqa: E402
import servers  # noqa: E402


def run_command(body, *args):
    """A command whose main is BODY, ended by command.run_main: its status
    and standard error."""
    program = textwrap.dedent("""\
        import subprocess, sys
        sys.path.insert(0, %r)
        import command

        class Refusal(Exception):
            pass

        def main(argv):
        %s

        command.run_main(main, refusals=(Refusal, OSError))
        """) % (LIB, textwrap.indent(textwrap.dedent(body), "    "))
    done = subprocess.run([sys.executable, "-c", program, *args], capture_output=True, text=True)
    return done.returncode, done.stderr


class JobsTest(unittest.TestCase):
    def test_the_usable_cores_not_the_machines(self):
        cores = sorted(os.sched_getaffinity(0))
        for pinned in ([cores[0]], cores[:2]):
            with self.subTest(cores=pinned):
                done = subprocess.run(["taskset", "-c", ",".join(map(str, pinned)),
                                       sys.executable, os.path.join(LIB, "command.py"), "jobs"],
                                      capture_output=True, text=True, check=True)
                self.assertEqual(done.stdout, "%d\n" % len(pinned))
        self.assertEqual(command.jobs(), len(cores))

    def test_the_command_line_takes_jobs_only(self):
        done = subprocess.run([sys.executable, os.path.join(LIB, "command.py"), "cores"],
                              capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stdout), (1, ""))
        self.assertIn("usage", done.stderr)


class RunMainTest(unittest.TestCase):
    def test_each_way_a_command_ends(self):
        # (main's body, arguments, status, what standard error says; None
        # for nothing)
        cases = [
            ("return len(argv)", ("a", "b"), 2, None),
            ("return 0", (), 0, None),
            ("raise Refusal('OUTDIR: not a folder of ours')", (), 1,
             "error: OUTDIR: not a folder of ours\n"),
            ("open('/nonexistent/x')", (), 1, "error: [Errno 2] No such file or directory"),
            ("subprocess.run(['sh', '-c', 'exit 3'], check=True)", (), 1,
             "error: sh -c exit 3 failed (status 3)\n"),
            ("subprocess.run('exit 4', shell=True, check=True)", (), 1,
             "error: exit 4 failed (status 4)\n"),
            ("sys.exit('error: its own words')", (), 1, "error: its own words\n"),
        ]
        for body, args, status, says in cases:
            with self.subTest(body=body):
                got_status, stderr = run_command(body, *args)
                self.assertEqual(got_status, status, stderr)
                if says is None:
                    self.assertEqual(stderr, "")
                else:
                    self.assertTrue(stderr.startswith(says), stderr)
                    self.assertNotIn("Traceback", stderr)

    def test_an_error_it_does_not_know_keeps_its_trace(self):
        status, stderr = run_command("raise ValueError('a fault of the code')")
        self.assertEqual(status, 1)
        self.assertIn("Traceback", stderr)
        self.assertIn("ValueError: a fault of the code", stderr)


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xdpyinfo"), "needs Xvfb and xdpyinfo")
class ServersTest(unittest.TestCase):
    def answers(self, display):
        return subprocess.run(["xdpyinfo"], env=dict(os.environ, DISPLAY=display),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0

    def test_x_servers_start_apart_and_all_stop(self):
        run = servers.Servers(first_display=170)
        try:
            first, first_pid = run.start_x()
            second, _ = run.start_x("-noreset")
            run.wait_for(first, second)
            self.assertNotEqual(first, second)
            self.assertGreaterEqual(int(first[1:]), 170)
            self.assertGreater(int(second[1:]), int(first[1:]))
            self.assertEqual(run.x_pids[0], first_pid)
            self.assertTrue(self.answers(first) and self.answers(second))
        finally:
            run.stop()
        for display in (first, second):
            for _ in range(50):
                if not self.answers(display):
                    break
                subprocess.run(["sleep", "0.1"])
            self.assertFalse(self.answers(display), display)

    def test_what_is_kept_ends_and_each_wine_server(self):
        # A wineserver of the test's that notes its calls: which prefix's
        # server is told to end.
        with tempfile.TemporaryDirectory() as scratch:
            log = os.path.join(scratch, "calls")
            fake = os.path.join(scratch, "wineserver")
            kept = subprocess.Popen(["sleep", "60"])
            with open(fake, "w") as f:
                f.write('#!/bin/sh\necho "$* $WINEPREFIX" >>%s\n' % log)
            os.chmod(fake, stat.S_IRWXU)
            run = servers.Servers()
            run.keep(kept)
            run.add_wine("/prefix/a")
            run.add_wine("/prefix/b")
            path = os.environ["PATH"]
            os.environ["PATH"] = scratch + os.pathsep + path
            try:
                run.stop()
            finally:
                os.environ["PATH"] = path
            kept.wait()
            with open(log) as f:
                calls = f.read().splitlines()
            self.assertEqual(calls, ["-k /prefix/a", "-k /prefix/b"])
            self.assertLess(kept.returncode, 0)


if __name__ == "__main__":
    unittest.main()
