#!/usr/bin/env python3
"""Tk 9's scaling at start without a process forked
(patches/tk9.0/0010-scaling-without-forking-processes.patch), in a folder
whose Tk carries the patch, on an X server of the test's own:

  - no process is started while the program starts and ends, the Tk
    console's interpreter included (strace -f, every execve but the
    program's own), with no desktop session and with Xft.dpi set;
  - in every case of CASES (no desktop; Xft.dpi alone; Xfce, MATE and
    GNOME sessions with their tools' answers; Cinnamon, which the probe
    leaves to Xft.dpi) the patched Tk arrives at the same [tk scaling],
    ::tk::scalingPct and font scaling factor as the procedures of Debian's
    own scaling.tcl, run in a child interpreter of the same process on a
    display connection of its own: they find the session through ps (a
    stand-in on PATH lists the session's process, and must have been
    asked), the patched Tk through the session's environment. The desktops'
    own tools (xfconf-query, gsettings, xrandr) are stand-ins on PATH for
    both. X resources are loaded into the server with xrdb.

Usage: tests/scaling_probe_test.py FOLDER PROGRAM SCRATCH
  FOLDER   an application folder on Tk 9 (copied into SCRATCH first)
  PROGRAM  the program in it that runs the folder's test.tcl (launch,
           minimal_host)
"""

import os
import shlex
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "scripts", "lib"))
import packages  # noqa: E402  (Debian's tk9.0 source, as the builds fetch it)

# Whatever the machine's session says is not the case's to inherit.
SESSION_VARIABLES = ["XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "MATE_DESKTOP_SESSION_ID",
                     "GNOME_DESKTOP_SESSION_ID", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"]
XFCE = {"XDG_CURRENT_DESKTOP": "XFCE"}
MATE = {"XDG_CURRENT_DESKTOP": "MATE", "MATE_DESKTOP_SESSION_ID": "this-is-deprecated"}
GNOME = {"XDG_CURRENT_DESKTOP": "ubuntu:GNOME", "GNOME_DESKTOP_SESSION_ID": "this-is-deprecated"}
XFCONF = "xfconf-query -c xsettings -p /Gdk/WindowScalingFactor"
MATE_FACTOR = "gsettings get org.mate.interface window-scaling-factor"
MATE_CURSOR = "gsettings get org.mate.peripherals-mouse cursor-size"
GNOME_OVERRIDES = "gsettings get org.gnome.settings-daemon.plugins.xsettings overrides"

# name -> (the session's environment, its manager's process as ps lists it,
# the X resources, the desktop tools' answers {command line: output}, the
# ::tk::scalingPct both must reach)
CASES = {
    "no desktop, no resources": ({}, None, "", {}, 100),
    "Xft.dpi 144": ({}, None, "Xft.dpi: 144\n", {}, 150),
    "Xft.dpi 192, wildcard resources besides": ({}, None, "*background: grey\nXft.dpi: 192\n",
                                                {}, 200),
    "Xfce, window scaling factor 2": (XFCE, "xfce4-session", "", {XFCONF: "2"}, 200),
    "Xfce, factor 1, Xft.dpi 120": (XFCE, "xfce4-session", "Xft.dpi: 120\n", {XFCONF: "1"}, 125),
    "Xfce, no xfconf-query answer": (XFCE, "xfce4-session", "", {}, 100),
    "MATE, factor from the cursor size": (MATE, "mate-session", "Xcursor.size: 48\n",
                                          {MATE_FACTOR: "0", MATE_CURSOR: "24"}, 200),
    "MATE, factor 1, Xft.dpi 144": (MATE, "mate-session", "Xft.dpi: 144\n",
                                    {MATE_FACTOR: "1"}, 150),
    "GNOME, window scaling factor 2": (GNOME, "gnome-session-b", "",
                                       {GNOME_OVERRIDES: "{'Gdk/WindowScalingFactor': <2>}"}, 200),
    "GNOME, no override, Xft.dpi 96": (GNOME, "gnome-session-b", "Xft.dpi: 96\n",
                                       {GNOME_OVERRIDES: "@a{sv} {}"}, 100),
    "Cinnamon, Xft.dpi 144": ({"XDG_CURRENT_DESKTOP": "X-Cinnamon"}, "cinnamon-sessio",
                              "Xft.dpi: 144\n", {}, 150),
}

# The case's program: the patched Tk's own result from its start, then the
# stock procedures' in a child interpreter on a second connection to the
# same server ("unix:N" is another display to Tk than ":N"), whose
# [tk scaling] is its own.
CASE_SCRIPT = r"""
set out [open $env(SCALING_TEST_OUT) w]
proc result {} {
    list [tk scaling] $::tk::scalingPct [::tk::FontScalingFactor]
}
puts $out [list patched [result]]
interp create stock
stock eval [list set argv [list -display unix$env(DISPLAY)]]
stock eval [list namespace eval ::tk {}]
stock eval [list source $env(SCALING_TEST_STOCK)]
if {[catch {load {} Tk stock} message]} {
    puts $out [list stock-error $message]
} else {
    puts $out [list stock [stock eval [info body result]]]
}
close $out
# The event loop runs while any interpreter's main window is up.
interp delete stock
destroy .
"""

IDLE_SCRIPT = "update\ndestroy .\n"


def stock_scaling_tcl(scratch):
    """library/scaling.tcl of Debian's tk9.0 source package, with Debian's
    patches, as the 9.0 builds start from."""
    dsc = packages.source_package("tk9.0", "9.0.1", release="13")
    source = os.path.join(scratch, "tk9.0-source")
    shutil.rmtree(source, ignore_errors=True)
    subprocess.run(["dpkg-source", "--no-check", "-x", dsc, source], check=True,
                   stdout=subprocess.DEVNULL)
    stock = os.path.join(scratch, "stock-scaling.tcl")
    shutil.copy(os.path.join(source, "library", "scaling.tcl"), stock)
    shutil.rmtree(source)
    return stock


def stand_in(path, log, answers):
    """An executable at PATH that notes each call in LOG and prints the
    answer its command line has in ANSWERS, failing for any other."""
    tool = os.path.basename(path)
    lines = ["#!/bin/sh", 'echo "%s $*" >>%s' % (tool, shlex.quote(log)), 'case "$*" in']
    for command, output in answers.items():
        words = command.split(" ", 1)
        if words[0] == tool:
            lines.append("  %s) printf '%%s\\n' %s ;;" % (shlex.quote(words[1] if len(words) > 1
                                                                    else ""),
                                                       shlex.quote(output)))
    lines += ["  *) exit 1 ;;", "esac"]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(path, 0o755)


def process_list(session):
    rows = ["    PID TTY          TIME CMD", "      1 ?        00:00:02 systemd",
            "    812 ?        00:00:00 Xorg"]
    if session:
        rows.append("   4242 ?        00:00:00 %s" % session)
    return "\n".join(rows)


class ScalingProbeTest(unittest.TestCase):
    folder = program = scratch = None

    @classmethod
    def setUpClass(cls):
        for tool in ("xrdb", "strace", "Xvfb", "dpkg-source"):
            if not shutil.which(tool):
                raise unittest.SkipTest("%s is not installed" % tool)
        cls.copy = os.path.join(cls.scratch, "folder")
        shutil.rmtree(cls.copy, ignore_errors=True)
        shutil.copytree(cls.folder, cls.copy, symlinks=True)
        cls.stock = stock_scaling_tcl(cls.scratch)
        # A server that resets after its last client drops the resources
        # xrdb loaded into it: -noreset.
        out = subprocess.run(
            ["bash", "-c", '. scripts/lib/xvfb.sh && start_xvfb 120 -noreset && '
             'echo "$XVFB_PID $XVFB_DISPLAY" && wait_for_display "$XVFB_DISPLAY" >&2'],
            cwd=ROOT, check=True, stdout=subprocess.PIPE, text=True).stdout.split()
        cls.xvfb, cls.display = int(out[0]), out[1]

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "xvfb", None):
            os.kill(cls.xvfb, 15)

    def environment(self, session_env, path_dir, home):
        env = {k: v for k, v in os.environ.items() if k not in SESSION_VARIABLES}
        env.update(session_env, DISPLAY=self.display, HOME=home,
                   PATH=path_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"))
        return env

    def load_resources(self, resources):
        env = dict(os.environ, DISPLAY=self.display)
        if resources:
            subprocess.run(["xrdb", "-nocpp", "-load", "-"], input=resources, text=True,
                           env=env, check=True)
        else:
            subprocess.run(["xrdb", "-remove"], env=env, check=True)

    def start(self, script, env, strace_log=None):
        with open(os.path.join(self.copy, "test.tcl"), "w") as f:
            f.write(script)
        command = [os.path.join(self.copy, self.program)]
        if strace_log:
            command = ["strace", "-f", "-qq", "-e", "trace=execve", "-o", strace_log] + command
        return subprocess.run(command, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=60)

    def case_dirs(self, name):
        work = os.path.join(self.scratch, "cases", name.replace(" ", "-").replace(",", ""))
        shutil.rmtree(work, ignore_errors=True)
        path_dir, home = os.path.join(work, "bin"), os.path.join(work, "home")
        os.makedirs(path_dir)
        os.makedirs(home)
        return work, path_dir, home

    def test_no_process_is_started(self):
        for name, resources in [("no desktop", ""), ("Xft.dpi 144", "Xft.dpi: 144\n")]:
            with self.subTest(case=name):
                work, path_dir, home = self.case_dirs("start " + name)
                self.load_resources(resources)
                log = os.path.join(work, "strace.log")
                run = self.start(IDLE_SCRIPT, self.environment({}, path_dir, home), log)
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(log) as f:
                    started = [line for line in f if "execve(" in line]
                self.assertTrue(started and self.program in started[0], started)
                self.assertEqual(started[1:], [], "processes started at the start")

    def test_the_scaling_is_the_stock_procedures(self):
        for name, (session_env, session, resources, answers, pct) in CASES.items():
            with self.subTest(case=name):
                work, path_dir, home = self.case_dirs(name)
                calls = os.path.join(work, "calls.log")
                stand_in(os.path.join(path_dir, "ps"), calls,
                         {"ps -e": process_list(session)})
                for tool in ("xfconf-query", "gsettings", "xrandr"):
                    stand_in(os.path.join(path_dir, tool), calls, answers)
                self.load_resources(resources)
                out = os.path.join(work, "result.txt")
                env = self.environment(session_env, path_dir, home)
                env.update(SCALING_TEST_OUT=out, SCALING_TEST_STOCK=self.stock)
                run = self.start(CASE_SCRIPT, env)
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(out) as f:
                    results = dict(line.split(" ", 1) for line in f.read().splitlines())
                self.assertIn("stock", results, results)
                self.assertEqual(results["patched"], results["stock"])
                self.assertEqual(int(results["patched"].split()[1]), pct, results)
                # The stock procedures did look for the session with ps.
                with open(calls) as f:
                    self.assertIn("ps -e", f.read())


def main(argv):
    if len(argv) != 4:
        print(__doc__.split("\n\n")[-1], file=sys.stderr)
        return 2
    ScalingProbeTest.folder = os.path.realpath(argv[1])
    ScalingProbeTest.program = argv[2]
    ScalingProbeTest.scratch = os.path.realpath(argv[3])
    os.makedirs(ScalingProbeTest.scratch, exist_ok=True)
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(ScalingProbeTest)
    return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
