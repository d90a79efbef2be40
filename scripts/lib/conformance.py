#!/usr/bin/env python3
"""Tk's own test suite as a judge of the launcher.

Runs a set of Tk's test files, one process a file, through the application
folder and through the minimal Tk host (bench/minimal_host.cpp) beside it,
both with the same start-up script (tests/conformance/driver.tcl), and
compares them test by test. Given settings, a second launcher built with them
runs from the same folder too and is compared with the same runs of the
minimal host. Fails (status 1) on any test that fails only
under the launcher or runs only under the minimal host, on a file that times
out or ends early only under the launcher, when what the script finds set up
(the system encoding, the standard channels' encodings) differs between the
hosts, and when the minimal host runs no test of a file; what fails under
both is reported, not fatal. Whatever fails only under the launcher is run
once more and counts only when it does so again.

Usage: scripts/tk-conformance.sh [native|wine|all] [--one-file] [-DLAUNCHER_TCL=LINE] [-DNAME=VALUE ...]
  native  the Linux build under Xvfb (on 8.6 linked to the system's Tcl/Tk,
          on any other line the static folder): all of Tk's test files
  wine    the Windows builds, 32- and 64-bit, under Wine: all but those
          the line's table of known failures leaves out
  -DLAUNCHER_TCL=LINE
          the Tcl/Tk line of the whole run (targets.json; default 8.6):
          its folders, its Tk's tests, its table of known failures
          (tests/conformance/known-LINE.json), its own output directory
  -D...   settings of a second launcher, run beside the first, e.g.
          -DLAUNCHER_CONSOLE=on-demand (not LAUNCHER_NAME)
  --one-file
          on the Tcl 9.0 line: the one-file program (build-folder.sh
          --one-file, with the settings given) in place of the folder's
          launchers, the driver inside its archive, against the same
          folder's minimal host; output in build/conformance-tclLINE-one-file
Environment:
  CONFORMANCE_JOBS       files run side by side (default: SLOTS_A_CORE times
                         the usable cores)
  CONFORMANCE_TIMEOUT    seconds one process may take (default: 240)
  CONFORMANCE_NATIVE_FILES, CONFORMANCE_WINE_FILES
                         the test files to run (names without .test, such
                         as bind or ttk/entry)
  CONFORMANCE_WINE_EVERY the test files every Windows target runs; each of
                         the others then runs on one of them, in turn
Everything goes to the output directory (build/conformance, on another
line build/conformance-tclLINE): the folders, for every file and
host its results, tcltest's report (result.log), standard error and its
seconds, and each file's seconds in durations.txt (tests/conformance/
durations.txt, a copy of it, orders the files).
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field

import command
import packages
import targets
from servers import Servers

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The programs a platform's runs start, by the name of their results'
# directory, at their path in the platform's directory: the folder's, and
# the one-file program (--one-file) alone in a directory of its own, where
# no folder's lib/ or library beside it could stand in for its archive's.
PROGRAMS = {"launcher": "folder/launch", "host": "folder/minimal_host",
            "launcher-settings": "folder/launch-settings",
            "launcher-one-file": "one-file/launch"}
ONE_FILE = "launcher-one-file"



# ---- one host's results for one file ------------------------------------------

@dataclass
class HostRun:
    """What one host left behind for one test file."""
    outcomes: dict = field(default_factory=dict)  # test name -> outcome, in order
    facts: dict = field(default_factory=dict)     # what was set up -> value
    state: str = "ended"   # ended, timeout, error, or "ended early (status N)"
    message: str = ""

    def count(self, outcome):
        return sum(1 for o in self.outcomes.values() if o == outcome)

    def ran(self):
        return len(self.outcomes)


def parse_run(result_text, status_text):
    """A HostRun from the driver's result file and the process's status."""
    run = HostRun()
    ended = False
    error = ""
    for line in result_text.splitlines():
        words = line.rstrip("\r").split(" ")
        kind = words[0]
        if kind == "test" and len(words) >= 3:
            run.outcomes[" ".join(words[1:-1])] = words[-1]
        elif kind == "fact" and len(words) >= 3:
            run.facts[words[1]] = words[2]
        elif kind == "end":
            ended = True
        elif kind in ("error", "driver-error"):
            error = line.rstrip("\r")[len(kind) + 1:]
    status = status_text.strip()
    if status in ("124", "137"):
        run.state = "timeout"
    elif error:
        run.state = "error"
    elif not ended:
        run.state = "ended early (status %s)" % status
    run.message = error
    return run


def read_run(directory):
    """The HostRun a host left in DIRECTORY (result.txt and status)."""
    def text(name):
        try:
            with open(os.path.join(directory, name), encoding="utf-8",
                      errors="replace") as f:
                return f.read()
        except OSError:
            return ""
    return parse_run(text("result.txt"), text("status"))


# ---- the comparison ---------------------------------------------------------------

@dataclass
class FileComparison:
    name: str
    launcher: HostRun
    host: HostRun
    # What counts against the launcher: (file, what) pairs, "what" being a
    # test's name or a whole-file finding in parentheses.
    keys: list = field(default_factory=list)
    only: list = field(default_factory=list)       # lines for the report
    both: list = field(default_factory=list)
    unreached: list = field(default_factory=list)  # launcher ran, host did not
    host_only: list = field(default_factory=list)
    other: list = field(default_factory=list)
    flaky: list = field(default_factory=list)      # known flaky, failed under the launcher
    verdict: str = "0"


def compare_file(name, launcher, host, flaky=None):
    """Test by test, what differs between the two hosts' runs of file NAME.
    FLAKY: {test: why} of the tests known to fail at random on the platform
    under either host, whose failure under the launcher alone is noted, not
    counted."""
    flaky = flaky or {}
    c = FileComparison(name, launcher, host)
    launcher_only = 0
    # A launcher that ends early is judged once, as a whole file; one that
    # ran to its end, or stopped where the minimal host stopped too, is
    # judged on every test the minimal host ran.
    whole_file = launcher.state != "ended" and host.state == "ended"
    missing = 0
    names = list(launcher.outcomes)
    names += [n for n in host.outcomes if n not in launcher.outcomes]
    for test in names:
        l = launcher.outcomes.get(test, "")
        h = host.outcomes.get(test, "")
        where = "%s: %s" % (name, test)
        if l == "failed" and h in ("passed", "skipped") and test in flaky:
            c.flaky.append("%s (%s)" % (where, flaky[test]))
        elif l == "failed" and h in ("passed", "skipped"):
            launcher_only += 1
            c.only.append(where)
            c.keys.append((name, test))
        elif l == "failed" and h == "failed":
            c.both.append(where)
        elif l and not h:
            c.unreached.append("%s (%s)" % (where, l))
        elif h and not l:
            if not whole_file:
                missing += 1
                c.only.append("%s: not run under the launcher (%s under the minimal host)"
                              % (where, h))
                c.keys.append((name, test + " (not run under the launcher)"))
        elif h == "failed":
            c.host_only.append(where)
        elif l != h:
            c.other.append("%s (launcher %s, minimal host %s)" % (where, l, h))
    parts = [str(launcher_only)]
    if missing:
        parts.append("%d not run" % missing)
    if whole_file:
        parts.append(launcher.state)
        c.only.append("%s: %s only under the launcher%s" % (
            name, launcher.state, ": " + launcher.message if launcher.message else ""))
        c.keys.append((name, "(timeout)" if launcher.state == "timeout" else "(ended early)"))
    # A yardstick that ran nothing judges nothing: the check itself is
    # broken (no X server, a fault in the driver), which must not pass.
    if host.ran() == 0:
        parts.append("nothing ran under the minimal host")
        c.only.append("%s: nothing ran under the minimal host" % name)
        c.keys.append((name, "(nothing ran under the minimal host)"))
    # What a script finds set up (the system encoding, the encoding of each
    # standard channel) must be the same under both hosts.
    for fact in list(launcher.facts) + [f for f in host.facts if f not in launcher.facts]:
        if launcher.facts.get(fact) != host.facts.get(fact):
            parts.append(fact)
            c.keys.append((name, "(set up differently: %s)" % fact))
    c.verdict = " + ".join(parts)
    return c


def cell(run, limit):
    text = "%d / %d / %d" % (run.count("passed"), run.count("skipped"), run.count("failed"))
    if run.state == "timeout":
        return "**timeout** (%s s) after %s" % (limit, text)
    if run.state != "ended":
        return "**%s** after %s" % (run.state, text)
    return text


def report(platform, comparisons, limit):
    """The Markdown table and the lists of differing tests, as text."""
    lines = ["| %s file | launcher: passed / skipped / failed | minimal host: passed / "
             "skipped / failed | launcher only |" % platform, "|---|---|---|---|"]
    for c in comparisons:
        lines.append("| %s | %s | %s | %s |" % (c.name, cell(c.launcher, limit),
                                               cell(c.host, limit), c.verdict))

    def section(title, items, always=True):
        if items:
            lines.append(title + ":" + "".join("\n  " + i for i in items))
        elif always:
            lines.append(title + ": none")

    def gather(attribute):
        return [item for c in comparisons for item in getattr(c, attribute)]
    lines.append("")
    section("Failing only under the launcher", gather("only"))
    section("Failing under both", gather("both"))
    section("Run under the launcher, not reached under the minimal host",
            gather("unreached"), always=False)
    section("Failing only under the minimal host", gather("host_only"))
    section("Passed under one, skipped under the other", gather("other"), always=False)
    section("Failing only under the launcher this time, not counted: known to fail at random"
            " under either host", gather("flaky"), always=False)
    ends = []
    for c in comparisons:
        if c.launcher.state != "ended" or c.host.state != "ended":
            def state(run):
                return run.state + (" (%s)" % run.message if run.message else "")
            ends.append("%s: launcher %s, minimal host %s"
                        % (c.name, state(c.launcher), state(c.host)))
    section("Files that did not run to their end", ends, always=False)
    facts = []
    seen = set()
    for c in comparisons:
        for fact in c.launcher.facts.keys() | c.host.facts.keys():
            pair = (fact, c.launcher.facts.get(fact), c.host.facts.get(fact))
            if pair[1] != pair[2] and pair not in seen:
                seen.add(pair)
                facts.append("%s: launcher %s, minimal host %s (first in %s)"
                             % (fact, pair[1], pair[2], c.name))
    section("Set up differently before the script", sorted(facts), always=False)
    return "\n".join(lines)


def compare_runs(runs_dir, files, launcher="launcher", flaky=None):
    """The comparison of every file's runs under RUNS_DIR: LAUNCHER's
    against the minimal host's; FLAKY: {file: {test: why}}."""
    flaky = flaky or {}
    return [compare_file(f, read_run(os.path.join(runs_dir, f, launcher)),
                         read_run(os.path.join(runs_dir, f, "host")), flaky.get(f))
            for f in files]


def launcher_only_keys(comparisons, launcher="launcher"):
    return [(launcher,) + key for c in comparisons for key in c.keys]


def confirmed(first, again):
    """What counts against the launcher in both runs: a difference the
    launcher makes comes back every time, a test that loses a race now and
    then does not."""
    repeated = set(again)
    return [key for key in first if key in repeated]


# ---- which files run, in which order ---------------------------------------------

# The platforms: the system-linked native tree, and each target of the
# table (targets.json) that runs under Wine, by its name, with the suffix
# of its executables; its folder comes from scripts/build-folder.sh.
PLATFORMS = {"native": None}
PLATFORMS.update((row["name"], row["exe_suffix"]) for row in targets.load()
                 if row["runs"] == "wine")
WINE = [p for p in PLATFORMS if PLATFORMS[p] is not None]
MODES = {"native": ["native"], "wine": WINE, "all": list(PLATFORMS)}
# The native target that stands for "native" on a line the system has no
# Tcl/Tk of: its folder, with Tcl and Tk linked in, from build-folder.sh.
NATIVE_TARGET = [row["name"] for row in targets.load() if row["runs"] == "native"][0]
# The Tcl line whose native platform is the tests' tree linked to the
# system's Tcl/Tk (build/native); every other line's is NATIVE_TARGET's folder.
SYSTEM_LINE = targets.line()["line"]


def known_failures(line, directory=os.path.join(ROOT, "tests/conformance")):
    """The line's table of known failures (known-LINE.json), by platform:
    {"left_out": {platform: {file: why}}, "flaky": {platform: {file: {test:
    why}}}}. The table names a platform, "native" or "wine" (every target
    that runs under Wine). Left out: Tk's test files a platform does not
    run. Flaky: Tk's tests that fail at random on a platform under the
    minimal host as under the launcher, whose failure under the launcher
    alone is reported, not counted, since a run and its retry can each lose
    the race under the launcher while the host wins."""
    with open(os.path.join(directory, "known-%s.json" % line), encoding="utf-8") as f:
        table = json.load(f)
    known = {}
    for kind in ("left_out", "flaky"):
        by_platform = {p: {} for p in PLATFORMS}
        for name, entries in table.get(kind, {}).items():
            chosen = WINE if name == "wine" else [name]
            if not set(chosen) <= set(PLATFORMS):
                raise ValueError("known-%s.json: %s names no platform: %s" % (line, kind, name))
            for platform in chosen:
                by_platform[platform].update(entries)
        known[kind] = by_platform
    return known
def files_by_platform(everything, platforms, left_out, native=(), wine=(), wine_every=()):
    """The test files each of PLATFORMS runs: NATIVE's or WINE's names where
    given, otherwise EVERYTHING less what the platform leaves out. With
    WINE_EVERY, every Wine platform runs those, and each of the other files
    runs on one Wine platform only, dealt out in turn: the Windows targets
    differ in their word size, which the files that WINE_EVERY names (what
    Windows does its own way) and the launcher's own tests under Wine cover
    on each, while most of Tk's files judge what the two share."""
    files = {}
    wine_platforms = [p for p in platforms if PLATFORMS[p] is not None]
    for platform in platforms:
        chosen = native if PLATFORMS[platform] is None else wine
        files[platform] = list(chosen) or [f for f in everything
                                           if f not in left_out[platform]]
    if wine_every and not wine and wine_platforms:
        unknown = sorted(set(wine_every) - set(everything))
        if unknown:
            raise ValueError("no such test file of Tk's: " + " ".join(unknown))
        dealt = {p: [] for p in wine_platforms}
        turn = 0
        for name in everything:
            takers = [p for p in wine_platforms if name in files[p]]
            if name in wine_every:
                for p in takers:
                    dealt[p].append(name)
            elif takers:
                dealt[takers[turn % len(takers)]].append(name)
                turn += 1
        files.update(dealt)
    return files


# The seconds each file took (the launcher's, the second launcher's and the
# minimal host's runs together): the longest start first, so that the slots
# end together. A file not listed counts as the longest.
DURATIONS = os.path.join(ROOT, "tests/conformance/durations.txt")


def tk_test_files(tests):
    """Every test file of Tk's tests/ and tests/ttk/, by the name the run
    gives it: "bind", "ttk/entry"."""
    names = []
    for sub in ("", "ttk"):
        directory = os.path.join(tests, sub)
        names += sorted(os.path.join(sub, f[:-len(".test")]) for f in os.listdir(directory)
                        if f.endswith(".test"))
    return names


def read_durations(text):
    """{(platform, file): seconds} from lines "PLATFORM FILE SECONDS"."""
    durations = {}
    for line in text.splitlines():
        words = line.split()
        if len(words) == 3 and not line.startswith("#"):
            try:
                durations[(words[0], words[1])] = float(words[2])
            except ValueError:
                pass
    return durations


def longest_first(jobs, durations):
    """JOBS, (platform, file) pairs, the longest first; those of unknown
    length before all others, in their given order."""
    return sorted(jobs, key=lambda job: -durations.get(job, float("inf")))


# Runs a core serves side by side: Tk's tests mostly wait (for the X
# server, for timers), natively more than under Wine, whose runs also keep
# its servers busy. A platform's run takes 1/SLOTS_A_CORE of a core from
# the run's budget of the usable cores.
SLOTS_A_CORE = {"native": 4, "windows-x86": 2, "windows-x64": 2}


def budget(cores, platforms, factors):
    """The most runs side by side (the slots, each with its servers) and
    the cores they share, for PLATFORMS' runs."""
    return max(1, int(cores * max(factors[p] for p in platforms))), max(1, cores)


def fits(in_use, weight, cores):
    """Whether a run that takes WEIGHT of a core may start while IN_USE of
    the CORES is taken: always on an idle budget, else within it."""
    return in_use == 0 or in_use + weight <= cores + 1e-9


def first_fitting(weights, in_use, cores):
    """The index of the first run, of the WEIGHTS in the queue's order,
    that may start while IN_USE of the CORES is taken; None when none may."""
    return next((i for i, w in enumerate(weights) if fits(in_use, w, cores)), None)


# ---- running the files ------------------------------------------------------------

def run(command, **kwargs):
    return subprocess.run(command, check=True, cwd=ROOT, **kwargs)


def quiet(command, **kwargs):
    return run(command, stdout=subprocess.DEVNULL, **kwargs)


class SlotServers(Servers):
    """The slots' private X servers and Wine servers; all end with the run.
    A slot has an X server for the native runs and one for the Wine runs
    (whose desktop window stays on its server a while after a run), and a
    Wine prefix of its own (prepare_wine)."""

    def __init__(self, first_display=90):
        super().__init__(first_display)
        self.displays = {}  # (slot, "native" or "wine") -> display

    def start(self, slots, kinds):
        started = []
        for slot in range(slots):
            for kind in kinds:
                if (slot, kind) not in self.displays:
                    self.displays[(slot, kind)] = self.start_x()[0]
                    started.append(self.displays[(slot, kind)])
        self.wait_for(*started)


class Runner:
    def __init__(self, out, tests, limit, slots, cores, servers, launchers, durations,
                 flaky=None):
        self.launchers = launchers  # {results' directory: description}
        self.flaky = flaky or {}    # platform -> {file: {test: why}}
        self.cores = cores          # the cores the runs share; 0: no budget
        self.out = out
        self.tests = tests
        self.limit = limit
        self.slots = slots
        self.servers = servers
        self.durations = durations  # (platform, file) -> expected seconds
        # (runs, platform, file) -> wall-clock and CPU seconds, all hosts'
        self.measured = {}
        # What failed only under the launcher in both runs: (platform,
        # launcher, file, test).
        self.repeated = []

    def run_file(self, platform, runs, slot, name, host):
        """Runs NAME.test under HOST into OUT/PLATFORM/RUNS/NAME/HOST/;
        returns the run's wall-clock and CPU seconds."""
        directory = os.path.join(self.out, platform, runs, name, host)
        program = os.path.join(self.out, platform, PROGRAMS[host])
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)
        wine = PLATFORMS[platform] is not None
        env = dict(os.environ, DISPLAY=self.servers.displays[(slot, "wine" if wine else "native")])
        # The same starting point for both hosts: the pointer where a new
        # server puts it.
        subprocess.run(["xdotool", "mousemove", "640", "512"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        test_file = os.path.join(self.tests, name + ".test")
        result = os.path.join(directory, "result.txt")
        if not wine:
            command = [program]
        else:
            command = ["wine", program + PLATFORMS[platform]]
            env["WINEPREFIX"] = self.servers.wine_prefixes[slot]
            # Wine's Z: drive is the root; Tcl takes forward slashes.
            test_file, result = "Z:" + test_file, "Z:" + result
        command = ["timeout", "-k", "10", str(self.limit)] + command + [
            "--", "-tk-conformance", test_file, result]
        started = time.monotonic()
        with open(os.path.join(directory, "stdout.txt"), "wb") as stdout, \
                open(os.path.join(directory, "stderr.txt"), "wb") as stderr:
            process = subprocess.Popen(command, cwd=directory, env=env,
                                       stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)
            # The process's own resource use, which the other slots' runs
            # do not muddle (a thread's children share the process's totals).
            _, wait_status, usage = os.wait4(process.pid, 0)
            process.returncode = os.waitstatus_to_exitcode(wait_status)
        wall = time.monotonic() - started
        cpu = usage.ru_utime + usage.ru_stime
        status = process.returncode
        with open(os.path.join(directory, "status"), "w") as f:
            f.write("%d\n" % (status if status >= 0 else 128 - status))
        with open(os.path.join(directory, "seconds"), "w") as f:
            f.write("wall %.1f cpu %.1f\n" % (wall, cpu))
        return wall, cpu

    def run_set(self, runs, jobs):
        """All JOBS, (platform, file) pairs, under every host into
        OUT/PLATFORM/RUNS/: each slot takes the next run from a shared
        queue, the longest file first, until none is left. A file's runs
        under the hosts follow each other in the queue, so they start
        together on slots alike and meet the same load."""
        started = time.monotonic()
        hosts = list(self.launchers) + ["host"]
        queue = [(job, host) for job in longest_first(jobs, self.durations) for host in hosts]
        slots = max(1, min(self.slots, len(queue)))
        kinds = sorted({"native" if PLATFORMS[p] is None else "wine" for p, _ in jobs})
        self.servers.start(slots, kinds)
        for platform in dict.fromkeys(p for p, _ in jobs):
            shutil.rmtree(os.path.join(self.out, platform, runs), ignore_errors=True)
            os.makedirs(os.path.join(self.out, platform, runs))
        ready = threading.Condition()
        in_use = [0.0]
        failures = []

        def weight(job):
            return 1.0 / SLOTS_A_CORE[job[0]] if self.cores else 0.0

        def worker(slot):
            try:
                while True:
                    # The first run in the order that the cores have room
                    # for: while the longest files' runs wait for room, a
                    # lighter one may fill what is left.
                    with ready:
                        while True:
                            index = first_fitting([weight(job) for job, _ in queue],
                                                  in_use[0], self.cores or 1)
                            if index is not None or not queue:
                                break
                            ready.wait()
                        if not queue:
                            return
                        job, host = queue.pop(index)
                        in_use[0] += weight(job)
                    try:
                        seconds = self.run_file(job[0], runs, slot, job[1], host)
                    finally:
                        with ready:
                            in_use[0] -= weight(job)
                            ready.notify_all()
                    with ready:
                        key = (runs,) + job
                        wall, cpu = self.measured.get(key, (0.0, 0.0))
                        self.measured[key] = (wall + seconds[0], cpu + seconds[1])
            except Exception as e:  # reported once all slots have ended
                failures.append(e)
                with ready:
                    queue.clear()
                    ready.notify_all()
        threads = [threading.Thread(target=worker, args=(s,), daemon=True)
                   for s in range(slots)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if failures:
            raise failures[0]
        print("   (%s: %d runs, %d s)" % (runs, len(jobs) * len(hosts), time.monotonic() - started),
              flush=True)

    def compare(self, platform, runs, files):
        runs_dir = os.path.join(self.out, platform, runs)
        keys = []
        for launcher, description in self.launchers.items():
            comparisons = compare_runs(runs_dir, files, launcher, self.flaky.get(platform))
            print("-- %s%s" % (platform, ", " + description if len(self.launchers) > 1 else ""))
            print(report(platform, comparisons, self.limit), flush=True)
            keys += launcher_only_keys(comparisons, launcher)
        with open(os.path.join(runs_dir, "launcher-only.txt"), "w") as f:
            f.writelines("%s %s %s\n" % key for key in keys)
        return [(platform,) + key for key in keys]

    def check(self, files):
        """Runs and compares FILES ({platform: test files}), and once more
        whatever failed only under the launcher; True when nothing did so
        twice."""
        self.run_set("runs", [(p, f) for p, names in files.items() for f in names])
        first = []
        for platform, names in files.items():
            first += self.compare(platform, "runs", names)
            print()
        if not first:
            return True
        again = {}
        for platform, _, name, _ in first:
            again.setdefault(platform, {})[name] = None
        print("== once more, the files with launcher-only failures: %s" % ", ".join(
            "%s %s" % (p, n) for p, names in again.items() for n in names), flush=True)
        self.run_set("runs-again", [(p, n) for p, names in again.items() for n in names])
        second = []
        for platform, names in again.items():
            second += self.compare(platform, "runs-again", list(names))
        repeated = confirmed(first, second)
        self.repeated = repeated
        print()
        if not repeated:
            print("Failing only under the launcher in both runs: none "
                  "(the first run's were not repeated)")
            return True
        print("Failing only under the launcher in both runs:" + "".join(
            "\n  %s %s: %s (%s)" % (platform, name, test, self.launchers[launcher])
            for platform, launcher, name, test in repeated))
        return False


def summary(out, files, limit, launcher="launcher"):
    """One table of every file on every platform: the launcher's passed /
    skipped / failed, and the minimal host's where they differ."""
    platforms = list(files)
    names = list(dict.fromkeys(n for p in platforms for n in files[p]))
    lines = ["| file | %s |" % " | ".join(platforms), "|---|" + "---|" * len(platforms)]
    for name in names:
        cells = []
        for platform in platforms:
            if name not in files[platform]:
                cells.append("left out")
                continue
            runs_dir = os.path.join(out, platform, "runs", name)
            c = compare_file(name, read_run(os.path.join(runs_dir, launcher)),
                             read_run(os.path.join(runs_dir, "host")))
            text = cell(c.launcher, limit)
            host = cell(c.host, limit)
            cells.append(text if host == text else "%s (host %s)" % (text, host))
        lines.append("| %s | %s |" % (name, " | ".join(cells)))
    return "\n".join(lines)


# ---- the folders ------------------------------------------------------------------

def lay_out(folder, source, host):
    """A copy of the application folder SOURCE with the minimal host HOST
    beside the launcher and the driver as test.tcl."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.dirname(folder), exist_ok=True)
    shutil.copytree(source, folder, symlinks=True)
    shutil.copy2(host, folder)
    shutil.copy(os.path.join(ROOT, "tests/conformance/driver.tcl"),
                os.path.join(folder, "test.tcl"))


def add_one_file(out, platform, app, words):
    """PLATFORM's one-file program (scripts/build-folder.sh --one-file, with
    the -D WORDS) in OUT/PLATFORM/one-file/, alone: the application
    directory APP with the driver as its test.tcl, inside the archive as a
    one-file application's script is. The test files stay outside, named
    on the command line: tcltest writes beside them and in the current
    directory, and the archive is read-only."""
    target = platform if PLATFORMS[platform] is not None else NATIVE_TARGET
    print("== %s one file (scripts/build-folder.sh %s --one-file %s)"
          % (platform, target, " ".join(words)), flush=True)
    copy = os.path.join(out, platform + "-one-file-app")
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(app, copy, symlinks=True)
    shutil.copy(os.path.join(ROOT, "tests/conformance/driver.tcl"), os.path.join(copy, "test.tcl"))
    quiet(["scripts/build-folder.sh", target, os.path.join(out, platform, "one-file"),
           "--one-file", "-DLAUNCHER_APP_DIR=" + copy] + list(words))
    shutil.rmtree(copy)


def build_native(out, settings):
    """The Linux folder linked to the system's Tcl/Tk, from the tests' tree
    build/native; with SETTINGS, a second launcher from a tree of its own."""
    print("== native build (build/native)", flush=True)
    trees = [os.path.join(ROOT, "build/native")]
    if settings:
        trees.append(os.path.join(out, "native-settings-tree"))
    jobs = "-j%d" % command.jobs()
    # The folder is installed from the whole tree (the launcher, the host,
    # the icon's images); of the second only the launcher is taken.
    quiet(["cmake", "-S", ".", "-B", trees[0], "-DCMAKE_BUILD_TYPE=RelWithDebInfo"])
    quiet(["cmake", "--build", trees[0], jobs])
    if settings:
        quiet(["cmake", "-S", ".", "-B", trees[1], "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
               "-DLAUNCHER_BUILD_TESTS=OFF"] + settings)
        quiet(["cmake", "--build", trees[1], jobs, "--target", "launch"])
    install = os.path.join(out, "native-install")
    shutil.rmtree(install, ignore_errors=True)
    quiet(["cmake", "--install", trees[0], "--prefix", install])
    folder = os.path.join(out, "native/folder")
    lay_out(folder, install, os.path.join(trees[0], "bench/minimal_host"))
    shutil.rmtree(install)
    if settings:
        shutil.copy2(os.path.join(trees[1], "launch"), os.path.join(folder, "launch-settings"))


def line_words(line):
    """build-folder.sh's words for the Tcl line LINE: none for the default."""
    return [] if line == SYSTEM_LINE else ["-DLAUNCHER_TCL=" + line]


def build_folder(out, platform, settings, line):
    """PLATFORM's folder and its host (scripts/build-folder.sh; natively
    NATIVE_TARGET's) on the Tcl line LINE; with SETTINGS, a second launcher
    built so."""
    suffix = PLATFORMS[platform] or ""
    target = platform if PLATFORMS[platform] is not None else NATIVE_TARGET
    print("== %s build with its host (scripts/build-folder.sh %s %s)"
          % (platform, target, " ".join(line_words(line))), flush=True)
    install = os.path.join(out, platform + "-install")
    # The run's own scratch, left behind by a run that was stopped:
    # build-folder.sh replaces only what carries its mark.
    shutil.rmtree(install, ignore_errors=True)
    quiet(["scripts/build-folder.sh", target, install, "--with-minimal-host"] + line_words(line))
    folder = os.path.join(out, platform, "folder")
    lay_out(folder, install, os.path.join(install, "minimal_host" + suffix))
    if settings:
        quiet(["scripts/build-folder.sh", target, install] + line_words(line) + settings)
        shutil.copy2(os.path.join(install, "launch" + suffix),
                     os.path.join(folder, "launch-settings" + suffix))
    shutil.rmtree(install)


def fetch_tk_tests(out, line):
    """Tk's tests/ from Debian's source package of the Tcl line LINE (as
    targets.json names it, fetched as the builds fetch it); the rest of the
    source is removed unread."""
    tests = os.path.join(out, "tk-tests")
    tk = targets.line(line)["sources"]["tk"]
    dsc = os.path.basename(packages.source_package(tk["package"], tk["version"], tk["release"]))
    stamp = os.path.join(tests, ".source")
    try:
        with open(stamp) as f:
            current = f.read().strip()
    except OSError:
        current = ""
    if current != dsc:
        source = os.path.join(out, "tk-source")
        shutil.rmtree(source, ignore_errors=True)
        quiet(["dpkg-source", "--no-check", "-x", os.path.join(packages.sources_dir(), dsc),
               source])
        shutil.rmtree(tests, ignore_errors=True)
        shutil.copytree(os.path.join(source, "tests"), tests)
        shutil.rmtree(source)
        with open(stamp, "w") as f:
            f.write(dsc + "\n")
    return tests


def prepare_wine(out, slots, servers):
    """One prefix, and so one Wine server, a slot: Wine keeps a desktop and
    a clipboard per server, tied to one X display."""
    os.environ.update(WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", LANG="C.UTF-8")
    for name in ("LC_ALL", "LC_CTYPE", "LANGUAGE"):
        os.environ.pop(name, None)
    base = os.path.join(out, "wine/prefix")
    subprocess.run(["tests/wine_prefix.sh", base], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Wine's own desktop window stands in for the Windows shell: on an X
    # server with no window manager, Wine otherwise spends about 2 s on the
    # first update of every new toplevel, which Tk's tests make by the
    # hundred. Its size is the X server's.
    if not os.path.exists(os.path.join(base, ".conformance-desktop")):
        env = dict(os.environ, WINEPREFIX=base)
        for key, value, data in (("Explorer", "Desktop", "Default"),
                                 ("Explorer\\Desktops", "Default", "1280x1024")):
            subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Wine\\" + key, "/v", value,
                            "/d", data, "/f"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env)
        open(os.path.join(base, ".conformance-desktop"), "w").close()
    # Linked, not copied: Wine only reads the prefix's files, except the
    # registry, which it rewrites and each copy has to own.
    for slot in range(slots):
        prefix = os.path.join(out, "wine/prefix-%d" % slot)
        shutil.rmtree(prefix, ignore_errors=True)
        run(["cp", "-al", base, prefix])
        for name in os.listdir(prefix):
            if name.endswith(".reg"):
                os.unlink(os.path.join(prefix, name))
                shutil.copy2(os.path.join(base, name), os.path.join(prefix, name))
        servers.add_wine(prefix)


def split_line(words):
    """The Tcl line the -D words name (the last -DLAUNCHER_TCL, None for
    none) and the other words, a second launcher's settings: the line is
    the whole run's."""
    line = re.compile(r"-DLAUNCHER_TCL(:[A-Z]+)?=(.*)$")
    named = [line.match(w).group(2) for w in words if line.match(w)]
    return (named[-1] if named else None), [w for w in words if not line.match(w)]


def usage():
    print("usage: scripts/tk-conformance.sh [native|wine|all] [--one-file] [-DLAUNCHER_TCL=LINE]"
          " [-DNAME=VALUE ...]",
          file=sys.stderr)
    sys.exit(2)


def main(argv):
    words = list(argv)
    one_file = "--one-file" in words
    words = [w for w in words if w != "--one-file"]
    what = "all"
    if words and not words[0].startswith("-D"):
        what = words.pop(0)
    if what not in MODES or any(
            not w.startswith("-D") or w.startswith("-DLAUNCHER_NAME") for w in words):
        usage()
    chosen_line, settings = split_line(words)
    try:
        line = targets.line(chosen_line)
    except targets.TableError as e:
        print("error: %s" % e, file=sys.stderr)
        return 2
    started = time.time()
    out = os.path.join(ROOT, "build/conformance" + line["suffix"] + ("-one-file" if one_file else ""))
    line = line["line"]
    if one_file and int(line.split(".")[0]) < 9:
        print("error: --one-file needs the Tcl 9.0 line (-DLAUNCHER_TCL=9.0)", file=sys.stderr)
        return 2
    known = known_failures(line)
    cores = len(os.sched_getaffinity(0))
    limit = int(os.environ.get("CONFORMANCE_TIMEOUT") or 240)
    platforms = MODES[what]
    # CONFORMANCE_JOBS fixes the number side by side, whatever the platform.
    slots, shared = budget(cores, platforms, SLOTS_A_CORE)
    if os.environ.get("CONFORMANCE_JOBS"):
        slots, shared = int(os.environ["CONFORMANCE_JOBS"]), 0

    # Tk's test files come from Debian's source package, which needs the
    # deb-src entry of the Windows dependencies.
    quiet(["scripts/lib/install-deps.sh", "windows"])
    os.makedirs(out, exist_ok=True)
    tests = fetch_tk_tests(out, line)
    everything = tk_test_files(tests)
    files = files_by_platform(everything, platforms, known["left_out"],
                              os.environ.get("CONFORMANCE_NATIVE_FILES", "").split(),
                              os.environ.get("CONFORMANCE_WINE_FILES", "").split(),
                              os.environ.get("CONFORMANCE_WINE_EVERY", "").split())
    launchers = {"launcher": "the launcher"}
    if one_file:
        # The folder's launcher is the ordinary run's; here the one file,
        # with the settings given, against the same folder's minimal host.
        launchers = {ONE_FILE: "the one-file launcher" + (
            " built with " + " ".join(settings) if settings else "")}
    elif settings:
        launchers["launcher-settings"] = "the launcher built with " + " ".join(settings)
    for platform in platforms:
        if one_file:
            build_folder(out, platform, [], line)
            add_one_file(out, platform, os.path.join(ROOT, "app"),
                         line_words(line) + settings)
        elif PLATFORMS[platform] is None and line == SYSTEM_LINE:
            build_native(out, settings)
        else:
            build_folder(out, platform, settings, line)

    # Each side-by-side slot has X servers of its own: Tk's tests take the
    # keyboard focus, move the pointer and own the selection, which runs
    # sharing a server would take from each other. The launchers' and the
    # minimal host's runs of a file start side by side, each on its own
    # slot's servers, all made alike.
    slot_servers = SlotServers(90 + 100 * [row["line"] for row in targets.load_lines()].index(line)
                               + (50 if one_file else 0))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        with open(DURATIONS) as f:
            durations = read_durations(f.read())
    except OSError:
        durations = {}
    ok = True
    try:
        runner = Runner(out, tests, limit, slots, shared, slot_servers, launchers, durations,
                        known["flaky"])
        print("== Tcl/Tk %s; %s, up to %d side by side" % (line, ", ".join(
            "%s: %d files" % (p, len(files[p])) for p in platforms), slots), flush=True)
        if any(PLATFORMS[p] is not None for p in platforms):
            prepare_wine(out, slots, slot_servers)
        ok = runner.check(files)
    finally:
        slot_servers.stop()
    for launcher, description in launchers.items():
        print("\n-- every file, %s (the minimal host's counts where they differ)" % description)
        print(summary(out, files, limit, launcher))
    measured = os.path.join(out, "durations.txt")
    seconds = {}
    if os.path.exists(measured):
        with open(measured) as f:
            seconds = read_durations(f.read())
    seconds.update({(p, n): wall for (runs, p, n), (wall, _) in runner.measured.items()
                    if runs == "runs"})
    with open(measured, "w") as f:
        f.writelines("%s %s %.0f\n" % (p, n, s) for (p, n), s in sorted(seconds.items()))
    wall = sum(w for w, _ in runner.measured.values())
    cpu = sum(c for _, c in runner.measured.values())
    print("\nRun time: %d s; the runs' own %d s of wall-clock time and %d s of CPU time. "
          "Results: %s/PLATFORM/runs/FILE/{%s}/; each file's seconds: %s"
          % (time.time() - started, wall, cpu, out, ",".join(list(launchers) + ["host"]),
             measured))
    # Last, where a log's tail shows it.
    print(verdict_line(runner))
    return 0 if ok else 1


def verdict_line(runner):
    if not runner.repeated:
        return "Verdict: nothing fails only under the launcher"
    return "Verdict: failing only under the launcher in both runs: " + ", ".join(
        "%s %s: %s (%s)" % (platform, name, test, runner.launchers[launcher])
        for platform, launcher, name, test in runner.repeated)


if __name__ == "__main__":
    command.run_main(main)
