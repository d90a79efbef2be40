#!/usr/bin/env python3
"""Times the launcher's whole start-up against the least a Tk program does
(bench/minimal_host.cpp), in pairs built alike:

  a  the launcher and the host, both linked to the system's Tcl/Tk
  b  the launcher with static Tcl/Tk against the host built the same way
     and against the system-linked host
  c  the 32-bit Windows launcher and host under Wine
  d  the same for 64-bit Windows

The pairs a, b, c and d run each of SHOWN_SCRIPTS, whose window stays up
until it is visible (one label; 50 ttk widgets and a 1,000-line text), and
then STARTUP_SCRIPT, which shows no window, as a secondary row.
Where the launcher can build its console on first use (the LAUNCHER_CONSOLE
setting), each pair also has that launcher against the same host; b, c and
d also time the launcher in a folder with every package of the table
(LAUNCHER_PACKAGES) against the one without. Each of a, b, c and d also
has a pair that loads packages, as an application does: the launcher in a
folder with REQUIRED_PACKAGES running REQUIRE_SCRIPT, against the host of
the same folder running it too. A pair
whose build is not available says so and is skipped. It also runs the Google
Benchmark of the launcher's own work (bench/split_bench.cpp). Prints Markdown
tables. Measurements, not tests: nothing fails on a time.

Usage: scripts/bench-startup.sh [all|native|wine|require|carried|lines|requests|onefile]
(default: all; native skips the Windows builds and Wine, wine the Linux pairs;
require times only the pairs that load packages, carried only b, c and d's
folders with every package against the same launcher without; lines only b,
c and d, each with every Tcl line's folders in the same rounds, and without
the folders with packages; onefile only e, the one-file program against the
same launcher from a folder, on Tcl/Tk 9.0)
LINES: the Tcl lines (targets.json) whose static and Windows folders b, c and d
time besides the default line's (default: every line).
requests: no timing; the Wine server requests that each of the 32-bit
Windows launcher, its step copies and the host makes in one start, counted
from the trace of a Wine server started with -d1 (the same every run, where
a time under Wine varies by several per cent).
STEPS=1: instead of the pairs, where the launcher's extra time goes: the
launcher against copies of itself that each leave out one more step of its
start-up (built from a copy of the sources with the steps edited out, in the
benchmark's own trees build/bench-steps/; natively and, unless native, as
the 32-bit Windows build under Wine), and against its start-up as it was
before it preset tcl_library and tk_library.
Environment: SCRIPTS (which of the scripts the pairs and the requests
mode run: label, realistic, no-window; default all three), ROUNDS (native
rounds, default 200), WINE_ROUNDS (default 60),
WARMUP (native warm-up rounds, default 10), WINE_WARMUP (default 4), CPU
(the core every timed process runs on) and SERVER_CPU (the core of the X
server and of Wine's server and desktop); by default the two least busy of
the cores this process may use, over one second.
Everything goes to build/bench-out/: per pair TAG.tsv (every round's
figures) and split_bench.txt/json; the builds to build/bench*.
"""

import collections
import fcntl
import glob
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import command  # noqa: E402
from servers import Servers  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.path.join(ROOT, "build/bench-out")

# The script that every timed process runs: Tk is up, its window has been
# mapped once, and the process ends.
STARTUP_SCRIPT = "update; destroy .\n"

# The scripts of the headline pairs, whose window stays up until it is
# visible, as the user sees the start: one label, and a window as an
# application's (50 ttk widgets and a 1,000-line text). Each ends with its
# window in the event loop, after what the launcher does once the script has
# returned (the main window's icon under Windows); `exit`, or `after idle
# exit` before the window is up, would end a process before it. The pairs
# also run STARTUP_SCRIPT, as a secondary row named for what it does.
# name -> (what the row says, script)
SHOWN_SCRIPTS = {
    "label": ("one label, shown", """\
label .l -text "Hello, world"
pack .l
tkwait visibility .l
after idle {destroy .}
"""),
    "realistic": ("50 ttk widgets and a 1,000-line text, shown", """\
ttk::frame .f
pack .f -side left -fill y
for {set i 0} {$i < 50} {incr i} {
    switch [expr {$i % 5}] {
        0 {ttk::label .f.w$i -text "Label $i"}
        1 {ttk::button .f.w$i -text "Button $i"}
        2 {ttk::entry .f.w$i; .f.w$i insert 0 "Entry $i"}
        3 {ttk::checkbutton .f.w$i -text "Check $i"}
        4 {ttk::combobox .f.w$i -values {one two three}}
    }
    grid .f.w$i -row [expr {$i / 2}] -column [expr {$i % 2}] -sticky ew
}
text .t
pack .t -side right -fill both -expand 1
for {set i 1} {$i <= 1000} {incr i} {.t insert end "Line $i of the text\n"}
tkwait visibility .t
after idle {destroy .}
"""),
}
NO_WINDOW = "no window (update; destroy .)"
# The pairs timed with every script (their measure tags), the others with
# their own alone.
SHOWN_TAGS = ("native", "static", "one-file", "wine32", "wine64", "steps-native", "steps-wine32")

# (script, measured, yardstick) -> (time ratio target, peak memory ratio
# target), for the shown scripts; TARGETS below hold for NO_WINDOW.
SHOWN_TARGETS = {
    ("label", "launcher", "host"): ("<= 1.01", None),
    ("label", "static-launcher", "system-host"): ("<= 0.82", None),
    ("label", "static-on-demand", "system-host"): ("<= 0.47", None),
    ("realistic", "launcher", "host"): ("<= 1.01", None),
    ("realistic", "static-launcher", "system-host"): ("<= 0.82", None),
    ("realistic", "static-on-demand", "system-host"): ("<= 0.55", None),
    ("realistic", "launcher-win32", "host-win32"): ("<= 1.03", None),
    ("realistic", "launcher-win64", "host-win64"): ("<= 1.03", None),
    ("realistic", "on-demand-win32", "host-win32"): ("<= 0.80", None),
    ("realistic", "on-demand-win64", "host-win64"): ("<= 0.80", None),
}

# The packages of the pairs that load them, and the script those pairs run:
# what an application with a database, a table, BWidget's widgets, classes
# and a tcllib module loads before its window is up. The minimal host has
# no lib/ on auto_path: the script gives it the folder's, as an application
# started by another host would, which leaves the launcher's as it is.
REQUIRED_PACKAGES = ["sqlite3", "tklib", "BWidget", "Itcl", "tcllib"]
REQUIRE_SCRIPT = """\
set lib [file join [file dirname [info nameofexecutable]] lib]
if {[file normalize $lib] ni [lmap d $::auto_path {file normalize $d}]} {
    lappend ::auto_path $lib
}
package require sqlite3
package require tablelist_tile
package require BWidget
package require Itcl
package require json
label .ready -text ready
pack .ready
tkwait visibility .ready
destroy .
"""

# (measured, yardstick) -> (time ratio target, peak memory ratio target)
TARGETS = {
    ("launcher", "host"): ("<= 1.02", None),
    ("static-launcher", "static-host"): ("<= 1.01", None),
    ("static-launcher", "system-host"): ("<= 0.85", None),
    ("static-launcher", "unpatched-static-host"): ("<= 0.85", None),
    ("launcher-win32", "host-win32"): ("<= 1.02", None),
    ("launcher-win64", "host-win64"): ("<= 1.02", None),
    ("on-demand", "host"): ("<= 0.65", "<= 0.85"),
    ("static-on-demand", "static-host"): ("<= 0.65", "<= 0.85"),
    ("static-on-demand", "system-host"): ("<= 0.45", "<= 0.85"),
    ("static-on-demand", "unpatched-static-host"): ("<= 0.45", "<= 0.85"),
    ("on-demand-win32", "host-win32"): ("<= 0.70", "<= 0.85"),
    ("on-demand-win64", "host-win64"): ("<= 0.70", "<= 0.85"),
    # Carrying packages costs nothing until the script asks for one.
    ("static-packages", "static-launcher"): ("<= 1.01", "<= 1.01"),
    ("packages-win32", "launcher-win32"): ("<= 1.01", "<= 1.01"),
    ("packages-win64", "launcher-win64"): ("<= 1.01", "<= 1.01"),
    # Loading them takes the launcher no longer than the host.
    ("require-launcher", "require-host"): ("<= 1.00", None),
    ("require-static-launcher", "require-static-host"): ("<= 1.00", None),
    ("require-launcher-win32", "require-host-win32"): ("<= 1.00", None),
    ("require-launcher-win64", "require-host-win64"): ("<= 1.00", None),
}

# The copies' start-up steps left out, each adding to the one before it but
# the last, which stands alone.
STEPS = [
    ("no-delete", ["delete-interp"]),
    ("one-interp", ["delete-interp", "own-interp"]),
    ("no-main-routine", ["delete-interp", "own-interp", "tk-main-routine"]),
    ("no-presets", ["library-presets"]),
    ("no-icon", ["icon"]),
    ("no-icon-refresh", ["icon-refresh"]),
    ("no-folder-check", ["folder-check"]),
]

# How a copy leaves each step out: edits of the start-up sequence's source,
# (text, replacement), each text found exactly once. They are made only in
# the benchmark's own copy of the sources, so no launcher that ships has a
# trace of them; a change of src/launcher.cpp that they no longer fit stops
# the benchmark (and tests/startup_bench_test.py) with the step's name.
SEQUENCE_SOURCE = "src/launcher.cpp"
LEAVE_OUT = {
    # Tcl_DeleteInterp before Tcl_Exit.
    "delete-interp": [("  Tcl_DeleteInterp(interp);\n  Tcl_Exit(0);",
                       "  Tcl_Exit(0);")],
    # The script's interpreter apart from Tk's main routine's.
    "own-interp": [("  Tcl_Interp* interp = Tcl_CreateInterp();\n  if (RequireTclLine",
                    "  Tcl_Interp* interp = mainInterp;\n  if (RequireTclLine")],
    # Tk_MainEx around AppInit.
    "tk-main-routine": [("  Tk_MainEx(processArgc, processArgv, AppInit, mainInterp);\n",
                         "  AppInit(mainInterp);\n")],
    # tcl_library and tk_library preset, and the folder's spelling of the
    # library in auto_path in place of Tcl's.
    "library-presets": [
        ("const char* systemPath) {\n  Tcl_DString utf;\n  Tcl_Obj* path =",
         "const char* systemPath) {\n  return;\n  Tcl_DString utf;\n  Tcl_Obj* path ="),
        ("  if (library != nullptr && autoPath != nullptr &&",
         "  if (false && library != nullptr && autoPath != nullptr &&"),
    ],
    # The application's icon as every toplevel's default.
    "icon": [("  ApplyApplicationIcon(interp, paths.baseDir);\n", ""),
             ("  ShowMainWindowIcon(interp);\n", "")],
    # The main window's icons read again after the script, alone.
    "icon-refresh": [("  ShowMainWindowIcon(interp);\n", "")],
    # Only the folder's own directories on the search paths.
    "folder-check": [("  KeepOnlyTheFoldersCode(interp, paths.baseDir);\n", "")],
}


# ---- statistics ---------------------------------------------------------------------

def median(values):
    ordered = sorted(values)
    n = len(ordered)
    if n % 2:
        return ordered[n // 2]
    return (ordered[n // 2 - 1] + ordered[n // 2]) / 2


def bootstrap_median(values, resamples=10000, seed=20261218):
    """The 95 % percentile bootstrap interval of the median: resamples with
    replacement, with a fixed seed so that a given set of rounds always gives
    the same interval."""
    rng = random.Random(seed)
    n = len(values)
    medians = sorted(median(rng.choices(values, k=n)) for _ in range(resamples))
    return medians[int(resamples * 0.025)], medians[int(resamples * 0.975) - 1]


def bootstrap_ratio_of_medians(measured, yardstick, resamples=10000, seed=20261218):
    """The 95 % percentile bootstrap interval of median(MEASURED) /
    median(YARDSTICK), resampling whole rounds, so that each resample keeps
    the two programs of a round together."""
    rng = random.Random(seed)
    n = len(measured)
    rounds = range(n)
    pick_m, pick_y = measured.__getitem__, yardstick.__getitem__
    ratios = []
    for _ in range(resamples):
        picks = rng.choices(rounds, k=n)
        ratios.append(median(list(map(pick_m, picks))) / median(list(map(pick_y, picks))))
    ratios.sort()
    return ratios[int(resamples * 0.025)], ratios[int(resamples * 0.975) - 1]


def paired(measured, yardstick):
    """Median and interval of the rounds' ratios and differences, and the
    ratio of the two medians with its interval."""
    ratios = [m / y for m, y in zip(measured, yardstick)]
    differences = [m - y for m, y in zip(measured, yardstick)]
    return {"ratio": (median(ratios),) + bootstrap_median(ratios),
            "ratio_of_medians": (median(measured) / median(yardstick),)
            + bootstrap_ratio_of_medians(measured, yardstick),
            "difference": (median(differences),) + bootstrap_median(differences)}


def ratio_median(measured, yardstick):
    """The median of the rounds' ratios and its interval alone."""
    ratios = [m / y for m, y in zip(measured, yardstick)]
    return (median(ratios),) + bootstrap_median(ratios)


def overlap(a, b):
    """Whether the intervals A and B, (low, high) each, share a point."""
    return a[0] <= b[1] and b[0] <= a[1]


def verdict(target, low, high):
    """Met when the whole interval is within TARGET ("<= 1.02", "< 1.00"),
    missed when none of it is, undecided otherwise."""
    op, value = target.split()
    value = float(value)
    if op == "<=":
        met, missed = high <= value, low > value
    else:
        met, missed = high < value, low >= value
    return "met" if met else "missed" if missed else "undecided"


def orders(count):
    """The rotations of the programs' order and of its reverse, in turn:
    each program takes each place equally often, and follows each other
    program as often as it precedes it. For three programs these are all
    six orders."""
    found = []
    for reverse in (False, True):
        for shift in range(count):
            order = [(p + shift) % count for p in range(count)]
            if reverse:
                order = [count - 1 - place for place in order]
            if order not in found:
                found.append(order)
    return found


# ---- timing -----------------------------------------------------------------------

RUN_ONCE = os.path.join(ROOT, "build/bench/bench/run_once")


def run_once(argv, cpu):
    """One start of ARGV on core CPU (bench/run_once.cpp): wall ns, CPU ns,
    peak resident kB."""
    out = subprocess.run([RUN_ONCE, str(cpu)] + argv, stdout=subprocess.PIPE, text=True)
    if out.returncode != 0:
        raise RuntimeError("%s did not end with status 0" % " ".join(argv))
    return tuple(int(v) for v in out.stdout.split())


def time_rounds(programs, rounds, warmup, cpu, tsv, pause=0.02):
    """Paired, rotated rounds of PROGRAMS ([(name, argv)]), every process on
    core CPU: ({name: {"wall": [...], "cpu": [...], "rss": [...]}}, rounds),
    and every round's figures in TSV."""
    cycle = orders(len(programs))
    rounds = -(-rounds // len(cycle)) * len(cycle)
    figures = {name: {"wall": [], "cpu": [], "rss": []} for name, _ in programs}
    with open(tsv, "w") as f:
        f.write("round\torder" + "".join("\t%s_ns\t%s_cpu_ns\t%s_rss_kb" % (n, n, n)
                                         for n, _ in programs) + "\n")
        for r in range(-warmup, rounds):
            order = cycle[(r + warmup) % len(cycle)]
            now = {}
            for p in order:
                time.sleep(pause)
                now[p] = run_once(programs[p][1], cpu)
            if r < 0:
                continue
            for p, (name, _) in enumerate(programs):
                for metric, value in zip(("wall", "cpu", "rss"), now[p]):
                    figures[name][metric].append(value)
            f.write("%d\t%s" % (r, "".join(str(p + 1) for p in order)) +
                    "".join("\t%d\t%d\t%d" % now[p] for p in range(len(programs))) + "\n")
            if (r + 1) % 50 == 0:
                print("  %d of %d rounds" % (r + 1, rounds), file=sys.stderr, flush=True)
    return figures, rounds


def shown_label(label, script):
    """The row label of LABEL's pair run with the shown SCRIPT."""
    return "%s; %s" % (label, SHOWN_SCRIPTS[script][0])


def targets_of(label, measured, yardstick):
    """The targets of the row LABEL: MEASURED / YARDSTICK, by the script
    its label names."""
    for script in SHOWN_SCRIPTS:
        if label.endswith("; " + SHOWN_SCRIPTS[script][0]):
            return SHOWN_TARGETS.get((script, measured, yardstick), (None, None))
    return TARGETS.get((measured, yardstick), (None, None))


def shown_scripts():
    """The names of the shown scripts this run times (SCRIPTS, a list of
    names of SHOWN_SCRIPTS and "no-window"; all of them by default), and
    whether it times NO_WINDOW."""
    names = (os.environ.get("SCRIPTS") or " ".join(list(SHOWN_SCRIPTS) + ["no-window"])).split()
    unknown = [n for n in names if n != "no-window" and n not in SHOWN_SCRIPTS]
    if unknown:
        raise SystemExit("error: SCRIPTS names %s; it takes %s and no-window"
                         % (", ".join(unknown), ", ".join(SHOWN_SCRIPTS)))
    return [n for n in SHOWN_SCRIPTS if n in names], "no-window" in names


def with_script(programs, script):
    """PROGRAMS ([(name, argv)]) started from copies of their folders that
    run the shown SCRIPT, at the folders' depth (under Wine each directory
    above a folder costs its programs; see windows_folder): OUT/NAME as
    OUT/NAME-SCRIPT, OUT/DIR/NAME (the Windows folders, the step copies) as
    OUT/DIR-SCRIPT/NAME."""
    copies, made = {}, set()
    shown = []
    for name, argv in programs:
        program = argv[-1]
        folder = os.path.dirname(program)
        if folder not in copies:
            parent, base = os.path.split(folder)
            if os.path.dirname(parent) == OUT:
                copy = os.path.join(parent + "-" + script, base)
            else:
                copy = folder + "-" + script
            # Only the benchmark's own output is made anew, once a run.
            top = copy if parent == OUT else os.path.dirname(copy)
            if os.path.dirname(top) != OUT or os.path.islink(top):
                raise SystemExit("error: %s is not a folder of the benchmark's own, in %s"
                                 % (top, OUT))
            if top not in made:
                shutil.rmtree(top, ignore_errors=True)
                made.add(top)
            shutil.copytree(folder, copy, symlinks=True)
            with open(os.path.join(copy, "test.tcl"), "w") as f:
                f.write(SHOWN_SCRIPTS[script][1])
            copies[folder] = copy
        shown.append((name, argv[:-1] + [os.path.join(copies[folder], os.path.basename(program))]))
    return shown


# The programs made one file each (their names' start): the folder's copy
# with its script, its launcher built with ship.py's ONE_FILE_WORD.
ONE_FILE = "one-file"


# The launcher of the one-file programs, taken from build-folder.sh
# --one-file's file (one_file_launcher).
ONE_FILE_LAUNCHER = os.path.join(OUT, "one-file-launcher")


def one_files(programs):
    """PROGRAMS with each one-file program's folder, as laid out with its
    script, made one file FOLDER.one/LAUNCHER as build-folder.sh --one-file
    makes it (the minimal host left out), at the folder's depth, its
    launcher ONE_FILE_LAUNCHER."""
    import ship
    made = []
    for name, argv in programs:
        if name.startswith(ONE_FILE):
            folder, launcher = os.path.split(argv[-1])
            one = folder + ".one"
            shutil.rmtree(one, ignore_errors=True)
            os.mkdir(one)
            ship.write_one_file(os.path.join(one, launcher), folder, launcher, False,
                                leave_out=("minimal_host",), program=ONE_FILE_LAUNCHER)
            argv = argv[:-1] + [os.path.join(one, launcher)]
        made.append((name, argv))
    return made


def rows_for(label, figures, rounds, pairs):
    """Table rows for the (measured, yardstick) PAIRS."""
    rows = []
    for measured, yardstick in pairs:
        m, y = figures[measured], figures[yardstick]
        wall = paired(m["wall"], y["wall"])
        cpu = ratio_median(m["cpu"], y["cpu"])
        rss = ratio_median(m["rss"], y["rss"])
        ratio, difference = wall["ratio"], wall["difference"]
        of_medians = wall["ratio_of_medians"]
        target, memory_target = targets_of(label, measured, yardstick)
        goals = []
        verdicts = []
        if target:
            goals.append(target)
            verdicts.append(verdict(target, ratio[1], ratio[2]))
        if memory_target:
            goals.append("peak memory " + memory_target)
            verdicts.append(verdict(memory_target, rss[1], rss[2]))
        rows.append(
            "| %s | %s / %s | %d | %.1f ms | %.1f ms | %.3f [%.3f, %.3f] | %.3f [%.3f, %.3f] "
            "| %+.1f ms [%+.1f, %+.1f] | %.3f [%.3f, %.3f] | %.3f [%.3f, %.3f] | %s | %s |" % (
                label, measured, yardstick, rounds, median(m["wall"]) / 1e6,
                median(y["wall"]) / 1e6, *ratio, *of_medians, *(d / 1e6 for d in difference),
                *cpu, *rss, "; ".join(goals) or "-", "; ".join(verdicts) or "-"))
    return rows


TABLE_HEAD = ("| pair | measured / yardstick | rounds | measured | yardstick | ratio [95 % CI] "
              "| ratio of medians [95 % CI] | difference [95 % CI] | CPU-time ratio [95 % CI] "
              "| peak-memory ratio [95 % CI] | target | |\n"
              "|---|---|---|---|---|---|---|---|---|---|---|---|")


# ---- the raw rounds and the report checked against them ---------------------------

ROUNDS_HEAD = "pair\tprogram\tround\twall_ns\tcpu_ns\trss_kb"


def write_rounds(path, measured):
    """Every timed round of the run, MEASURED being [(pair label, figures)]
    as time_rounds gives them: one line per program and round."""
    with open(path, "w") as f:
        f.write(ROUNDS_HEAD + "\n")
        for label, figures in measured:
            for program, values in figures.items():
                for r, row in enumerate(zip(values["wall"], values["cpu"], values["rss"])):
                    f.write("%s\t%s\t%d\t%d\t%d\t%d\n" % ((label, program, r) + row))


def read_rounds(path):
    """write_rounds' file: {(pair label, program): {"wall"|"cpu"|"rss": [...]}}."""
    rounds = {}
    with open(path) as f:
        if f.readline().rstrip("\n") != ROUNDS_HEAD:
            raise ValueError("%s: not a file of rounds" % path)
        for line in f:
            label, program, _, wall, cpu, rss = line.rstrip("\n").split("\t")
            figures = rounds.setdefault((label, program), {"wall": [], "cpu": [], "rss": []})
            for metric, value in zip(("wall", "cpu", "rss"), (wall, cpu, rss)):
                figures[metric].append(int(value))
    return rounds


def parse_interval(cell):
    """"1.020 [1.018, 1.022]" or "+1.6 ms [+1.5, +1.8]" -> three floats."""
    value, rest = cell.replace(" ms", "").split("[")
    low, high = rest.rstrip("]").split(",")
    return float(value), float(low), float(high)


def parse_report(text):
    """The rows of TABLE_HEAD's tables in TEXT, as dicts of the cells."""
    rows = []
    for line in text.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 12 or " / " not in cells[1] or not cells[2].isdigit():
            continue
        measured, yardstick = cells[1].split(" / ")
        rows.append({"pair": cells[0], "measured": measured, "yardstick": yardstick,
                     "rounds": int(cells[2]), "measured_ms": float(cells[3].split()[0]),
                     "yardstick_ms": float(cells[4].split()[0]),
                     "ratio": parse_interval(cells[5]),
                     "ratio_of_medians": parse_interval(cells[6]),
                     "difference_ms": parse_interval(cells[7]),
                     "cpu": parse_interval(cells[8]), "rss": parse_interval(cells[9])})
    return rows


def check_report(rows, rounds):
    """What is wrong with the report's ROWS (parse_report) against the raw
    ROUNDS (read_rounds): every figure recomputed and compared at the
    precision printed, and the median of the rounds' ratios and the ratio of
    the medians, which estimate the same thing, must agree within their
    intervals. [] when all holds."""
    problems = []
    for row in rows:
        name = "%s: %s / %s" % (row["pair"], row["measured"], row["yardstick"])
        m = rounds.get((row["pair"], row["measured"]))
        y = rounds.get((row["pair"], row["yardstick"]))
        if m is None or y is None:
            problems.append("%s: no rounds recorded" % name)
            continue
        if not len(m["wall"]) == len(y["wall"]) == row["rounds"]:
            problems.append("%s: %d rounds reported, %d and %d recorded"
                            % (name, row["rounds"], len(m["wall"]), len(y["wall"])))
            continue
        wall = paired(m["wall"], y["wall"])
        expected = {
            "measured_ms": (round(median(m["wall"]) / 1e6, 1),),
            "yardstick_ms": (round(median(y["wall"]) / 1e6, 1),),
            "ratio": tuple(round(v, 3) for v in wall["ratio"]),
            "ratio_of_medians": tuple(round(v, 3) for v in wall["ratio_of_medians"]),
            "difference_ms": tuple(round(v / 1e6, 1) for v in wall["difference"]),
            "cpu": tuple(round(v, 3) for v in ratio_median(m["cpu"], y["cpu"])),
            "rss": tuple(round(v, 3) for v in ratio_median(m["rss"], y["rss"])),
        }
        for key, values in expected.items():
            reported = row[key] if isinstance(row[key], tuple) else (row[key],)
            # One unit in the last place printed: the report rounds once,
            # the recomputation again.
            unit = 0.1 if key.endswith("_ms") else 0.001
            if any(abs(a - b) > unit * 1.01 for a, b in zip(reported, values)):
                problems.append("%s: %s is reported as %s, the rounds give %s"
                                % (name, key, reported, values))
        if not overlap(wall["ratio"][1:], wall["ratio_of_medians"][1:]):
            problems.append("%s: the median of the ratios %.3f [%.3f, %.3f] and the ratio of "
                            "the medians %.3f [%.3f, %.3f] disagree"
                            % ((name,) + wall["ratio"] + wall["ratio_of_medians"]))
    return problems


# ---- cores ------------------------------------------------------------------------

def cpu_times():
    times = {}
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith("cpu") and line[3].isdigit():
                words = line.split()
                values = [int(v) for v in words[1:]]
                times[int(words[0][3:])] = (sum(values), values[3] + values[4])
    return times


def quiet_cores(usable):
    """The cores this process may use, least busy over one second first: the
    machine may be shared."""
    before = cpu_times()
    time.sleep(1)
    after = cpu_times()

    def busy(core):
        total = after[core][0] - before[core][0]
        idle = after[core][1] - before[core][1]
        return (total - idle) / total if total > 0 else 0
    return sorted(usable, key=lambda c: (busy(c), -c))


def cores_summary(usable):
    """The usable cores as a list of ranges, e.g. "4-5" or "0-14"."""
    parts = []
    for core in sorted(usable):
        if parts and core == parts[-1][1] + 1:
            parts[-1][1] = core
        else:
            parts.append([core, core])
    return ",".join(str(a) if a == b else "%d-%d" % (a, b) for a, b in parts)


# ---- builds -----------------------------------------------------------------------

def sh(*command, env=None):
    subprocess.run(command, cwd=ROOT, check=True, stdout=subprocess.DEVNULL, env=env)


def lay_out(folder, script=STARTUP_SCRIPT):
    with open(os.path.join(folder, "test.tcl"), "w") as f:
        f.write(script)


def build_native(tree, folder, settings=(), host=False):
    """A Release tree linked to the system's Tcl/Tk, laid out in FOLDER,
    with the minimal host beside the launcher when HOST."""
    sh("cmake", "-S", ".", "-B", tree, "-DCMAKE_BUILD_TYPE=Release", "-DLAUNCHER_BUILD_TESTS=OFF",
       "-DLAUNCHER_BUILD_MINIMAL_HOST=" + ("ON" if host else "OFF"), *settings)
    sh("cmake", "--build", tree, "-j%d" % command.jobs())
    shutil.rmtree(folder, ignore_errors=True)
    sh("cmake", "--install", tree, "--prefix", folder)
    if host:
        shutil.copy2(os.path.join(tree, "bench/minimal_host"), folder)
    lay_out(folder)


def build_folder(target, folder, settings=(), script=STARTUP_SCRIPT):
    """scripts/build-folder.sh TARGET with the minimal host (its release
    tree, which forgets the settings of the build before), SCRIPT as its
    test.tcl; None when it fails."""
    print("== %s folder with its host (scripts/build-folder.sh %s %s)"
          % (target, target, " ".join(settings)), flush=True)
    # The benchmark's own output, made anew: build-folder.sh replaces only
    # what carries its mark.
    shutil.rmtree(folder, ignore_errors=True)
    try:
        sh("scripts/build-folder.sh", target, folder, "--with-minimal-host", *settings)
    except subprocess.CalledProcessError:
        return None
    lay_out(folder, script)
    return folder


def require_folder(target, folder):
    """TARGET's folder with REQUIRED_PACKAGES, running REQUIRE_SCRIPT."""
    return build_folder(target, folder, ["-DLAUNCHER_PACKAGES=" + ";".join(REQUIRED_PACKAGES)],
                        REQUIRE_SCRIPT)


def idle_copy(folder, copy):
    """A copy of FOLDER in COPY (as deep, the benchmark's own output) that
    runs STARTUP_SCRIPT: the same launcher, host and packages, none loaded."""
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(folder, copy, symlinks=True)
    lay_out(copy, STARTUP_SCRIPT)
    return copy


def require_programs(folder, copy, exe, loader, suffix, prefix=""):
    """The programs and pairs of a pair that loads packages, FOLDER's
    launcher and host, and in the same rounds those of its idle copy in
    COPY, as [(name, argv)] and [(measured, yardstick)]."""
    idle = idle_copy(folder, copy)
    host = exe.replace("launch", "minimal_host")
    programs = [("require-%slauncher%s" % (prefix, suffix), loader + [os.path.join(folder, exe)]),
                ("require-%shost%s" % (prefix, suffix), loader + [os.path.join(folder, host)]),
                ("%slauncher%s" % (prefix, suffix), loader + [os.path.join(idle, exe)]),
                ("%shost%s" % (prefix, suffix), loader + [os.path.join(idle, host)])]
    for name, argv in programs:
        check(name, argv)
    return programs, [(programs[0][0], programs[1][0]), (programs[2][0], programs[3][0])]


def require_system_linked(native, static_require, folder):
    """The system-linked folder NATIVE (launcher and host) in FOLDER with the
    packages of the static folder STATIC_REQUIRE, which reach Tcl and Tk
    through stubs only and load into the system's Tcl/Tk of the same line
    too."""
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(native, folder, symlinks=True)
    shutil.copytree(os.path.join(static_require, "lib"), os.path.join(folder, "lib"),
                    symlinks=True)
    lay_out(folder, REQUIRE_SCRIPT)
    return folder


# ---- Wine server requests ------------------------------------------------------

REQUEST = re.compile(r"^([0-9a-f]{4,8}): ([a-z_]+)\( ")
# A create_file request whose name ends in a backslash opens a directory:
# Tcl's normalisation of a path opens each directory above it this way.
DIRECTORY_OPEN = re.compile(r'^[0-9a-f]+: create_file\( .*name=L"[^"]*\\\\"')


def program_requests(lines):
    """From the lines a Wine server's trace (wineserver -d1) gained while one
    program ran: the requests of its busiest thread, the program's main
    thread (the desktop's threads ask far less), by name, and how many of
    them opened a directory."""
    threads = {}
    directories = collections.Counter()
    for line in lines:
        found = REQUEST.match(line)
        if not found:
            continue
        threads.setdefault(found.group(1), collections.Counter())[found.group(2)] += 1
        if DIRECTORY_OPEN.match(line):
            directories[found.group(1)] += 1
    if not threads:
        return collections.Counter(), 0
    thread = max(threads, key=lambda t: sum(threads[t].values()))
    return threads[thread], directories[thread]


def count_requests(programs, trace, runs=3):
    """{name: (requests, directory opens, {request: count})} for each of
    PROGRAMS ([(name, argv)]), the median run of RUNS by requests."""
    counted = {}
    for name, argv in programs:
        results = []
        for _ in range(runs):
            with open(trace, errors="replace") as f:
                f.seek(0, os.SEEK_END)
                start = f.tell()
            check(name, argv)
            time.sleep(0.5)  # the server writes the program's last requests
            with open(trace, errors="replace") as f:
                f.seek(start)
                requests, directories = program_requests(f.readlines())
            if not requests:
                raise SystemExit("error: the Wine server's trace (%s) holds no request of %s: "
                                 "it ran on another server" % (trace, name))
            results.append((sum(requests.values()), directories, requests))
        results.sort(key=lambda r: r[0])
        counted[name] = results[len(results) // 2]
    return counted


def requests_table(counted, yardstick):
    """Markdown rows: each program's requests and directory opens, and the
    difference to YARDSTICK's, with the request kinds that differ most."""
    base_total, _, base = counted[yardstick]
    rows = ["| program | requests | directory opens | requests - %s | kinds that differ most |"
            % yardstick, "|---|---|---|---|---|"]
    for name, (total, directories, requests) in counted.items():
        differences = collections.Counter(requests)
        differences.subtract(base)
        most = sorted((kind for kind in differences if differences[kind]),
                      key=lambda kind: (-abs(differences[kind]), kind))[:4]
        rows.append("| %s | %d | %d | %+d | %s |" % (
            name, total, directories, total - base_total,
            ", ".join("%s %+d" % (kind, differences[kind]) for kind in most)))
    return rows


def windows_folder(bits, kind=""):
    """Where the benchmark lays out a Windows folder: every one at the same
    depth under the same name. Under Wine each directory above the folder
    costs Tcl a walk of it for every path it normalises, some 7 % of a start
    for each level in one run, so two folders compared must sit equally
    deep."""
    return os.path.join(OUT, "windows-%s%s" % (bits, "-" + kind if kind else ""), "launch")


def build_unpatched_static_host(line=None):
    """The minimal host linked with a static Tcl/Tk of the Tcl line LINE (the
    default for None) built from Debian's sources without our patches
    (build/tcltk-linux-x86_64[-tclLINE]-unpatched), laid out in its own
    folder: the yardstick of a Tk as others ship it. Its path, or None when
    it does not build."""
    suffix = line_suffix(line)
    prefix = os.path.join(ROOT, "build/tcltk-linux-x86_64%s-unpatched" % suffix)
    folder = os.path.join(OUT, "static-unpatched" + suffix)
    print("== static Tcl/Tk without our patches (%s) and its host" % prefix, flush=True)
    try:
        sh("bash", "scripts/lib/build-tcltk.sh", "x86_64-linux-gnu", prefix,
           *([line] if line else []), env=dict(os.environ, LAUNCHER_TCLTK_UNPATCHED="1"))
        build_native("build/bench-unpatched" + suffix, folder,
                     ["-DTCLTK_PREFIX=" + prefix] + line_words(line), host=True)
    except subprocess.CalledProcessError:
        return None
    host = os.path.join(folder, "minimal_host")
    check("the unpatched static minimal host", [host])
    return host


def leave_out(text, steps):
    """TEXT, the start-up sequence's source, with STEPS left out."""
    for step in steps:
        for old, new in LEAVE_OUT[step]:
            found = text.count(old)
            if found != 1:
                raise SystemExit("error: %s has changed: the edit that leaves out %s finds its "
                                 "text %d times, not once; update LEAVE_OUT in %s"
                                 % (SEQUENCE_SOURCE, step, found, os.path.relpath(__file__, ROOT)))
            text = text.replace(old, new)
    return text


def copy_sources(source, steps):
    """The checkout's sources (without build/ and .git) in SOURCE, the
    start-up sequence with STEPS left out."""
    shutil.rmtree(source, ignore_errors=True)
    shutil.copytree(ROOT, source, symlinks=True,
                    ignore=lambda d, names: ["build", ".git"] if d == ROOT else [])
    path = os.path.join(source, SEQUENCE_SOURCE)
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(leave_out(text, steps))


def build_step_copy(kind, name, steps, base, exe):
    """A copy of the folder BASE whose launcher EXE leaves STEPS out of its
    start-up, built in the benchmark's own tree build/bench-steps/KIND/NAME
    (natively linked to the system's Tcl/Tk, or as the 32-bit Windows
    build)."""
    work = os.path.join(ROOT, "build/bench-steps", kind, name)
    source, tree = os.path.join(work, "source"), os.path.join(work, "tree")
    print("== %s copy without %s (%s)" % (kind, ", ".join(steps), os.path.relpath(work, ROOT)),
          flush=True)
    copy_sources(source, steps)
    configure = ["cmake", "-S", source, "-B", tree, "-DCMAKE_BUILD_TYPE=Release",
                 "-DLAUNCHER_BUILD_TESTS=OFF"]
    if kind == "windows":
        configure += ["--preset", "windows-x86",
                      "-DTCLTK_PREFIX=" + os.path.join(ROOT, "build/tcltk-windows-x86")]
    sh(*configure)
    sh("cmake", "--build", tree, "--target", "launch", "-j%d" % command.jobs())
    folder = os.path.join(OUT, "steps-%s/%s" % (kind, name))
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(base, folder, symlinks=True)
    shutil.copy2(os.path.join(tree, exe), os.path.join(folder, exe))
    return folder


def step_copies(kind, base, exe, loader):
    """The launcher, its step copies and the host, as [(name, argv)]."""
    programs = [("launcher", loader + [os.path.join(base, exe)])]
    for name, left_out in STEPS:
        folder = build_step_copy(kind, name, left_out, base, exe)
        programs.append((name, loader + [os.path.join(folder, exe)]))
    programs.append(("host", loader + [os.path.join(base, exe.replace("launch", "minimal_host"))]))
    return programs


def links_shared_tcltk(*programs):
    out = subprocess.run(["ldd", *programs], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True).stdout
    return "libtcl" in out or "libtk" in out


def console_setting_available():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return "LAUNCHER_CONSOLE" in f.read()


ON_DEMAND = ["-DLAUNCHER_CONSOLE=on-demand"]


def other_lines():
    """The Tcl lines besides the default one (targets.json) whose folders
    the pairs b, c and d time in the same rounds as the default's:
    LINES, or every line but the default."""
    import targets
    lines = [row["line"] for row in targets.load_lines()]
    chosen = (os.environ.get("LINES") or " ".join(lines)).split()
    unknown = [l for l in chosen if l not in lines]
    if unknown:
        raise SystemExit("error: LINES names %s; targets.json has the lines %s"
                         % (", ".join(unknown), ", ".join(lines)))
    return [l for l in chosen if l != lines[0]]


def line_suffix(line):
    """The suffix of LINE's programs, folders and builds ("-tcl9.0"), none
    for the default line (None)."""
    import targets
    return targets.line(line)["suffix"] if line else ""


def line_words(line):
    """build-folder.sh's setting of the Tcl line LINE, none for None."""
    return ["-DLAUNCHER_TCL=" + line] if line else []


def every_package(target):
    """The setting that puts every package the table has for TARGET into
    the folder's lib/."""
    import packages
    table = packages.load_table()
    names = sorted(n for n, row in table["packages"].items() if target in row["targets"])
    return ["-DLAUNCHER_PACKAGES=" + ";".join(names)]


# ---- the other Tcl lines, in the same rounds ----------------------------------------

def one_file_launcher(line):
    """ONE_FILE_LAUNCHER: the launcher of build-folder.sh linux-x86_64 OUT
    --one-file on LINE, the file up to its archive; False when it fails."""
    import zipfile
    out = os.path.join(OUT, ONE_FILE + "-build")
    clear_earlier_layout(out)
    shutil.rmtree(out, ignore_errors=True)
    try:
        sh("scripts/build-folder.sh", "linux-x86_64", out, "--one-file", *line_words(line))
    except subprocess.CalledProcessError:
        return False
    program = os.path.join(out, "launch")
    with zipfile.ZipFile(program) as z:
        start = min(info.header_offset for info in z.infolist())
    with open(program, "rb") as f, open(ONE_FILE_LAUNCHER, "wb") as launcher:
        launcher.write(f.read(start))
    os.chmod(ONE_FILE_LAUNCHER, 0o755)
    return True


def one_file_pair(measure, skip, rounds, warmup):
    """e: the one-file program against the same launcher from a folder, on
    the Tcl line that has one-file programs: the static folder's launcher,
    the same sources and Tcl/Tk, which reads its files from the folder.
    Both run from the same folder, laid out with each script: the one file
    is made of it (one_files)."""
    line, label = "9.0", "e: Linux, one file on Tcl/Tk 9.0"
    folder = build_folder("linux-x86_64", os.path.join(OUT, "static-tcl9.0"), line_words(line))
    if folder is None or not one_file_launcher(line):
        skip(label, "scripts/build-folder.sh linux-x86_64 -DLAUNCHER_TCL=%s failed" % line)
        return
    check("the static launcher on %s" % line, [folder + "/launch"])
    check("the one-file launcher on %s" % line,
          [one_files([(ONE_FILE, [folder + "/launch"])])[0][1][0]])
    measure("one-file", label, rounds, warmup,
            [("static-launcher-tcl9.0", [folder + "/launch"]),
             (ONE_FILE + "-tcl9.0", [folder + "/launch"])],
            [(ONE_FILE + "-tcl9.0", "static-launcher-tcl9.0")])


def static_line_programs(tcl, on_demand, skip):
    """The static folder's programs on the Tcl line TCL, for pair b's
    rounds: its launcher against its own host, against the default line's
    launcher, its host against the host of its Tcl/Tk without our patches
    (what the patches save), and the on-demand launcher."""
    suffix = line_suffix(tcl)
    label = "b: Linux, static Tcl/Tk %s" % tcl
    folder = build_folder("linux-x86_64", os.path.join(OUT, "static" + suffix), line_words(tcl))
    if folder is None:
        skip(label, "scripts/build-folder.sh linux-x86_64 %s failed" % " ".join(line_words(tcl)))
        return [], []
    launcher, host = "static-launcher" + suffix, "static-host" + suffix
    check("the static launcher on %s" % tcl, [folder + "/launch"])
    check("the static minimal host on %s" % tcl, [folder + "/minimal_host"])
    programs = [(launcher, [folder + "/launch"]), (host, [folder + "/minimal_host"])]
    pairs = [(launcher, host), (launcher, "static-launcher"), (host, "static-host")]
    unpatched = build_unpatched_static_host(tcl)
    if unpatched:
        programs.append(("unpatched-static-host" + suffix, [unpatched]))
        pairs.append((host, "unpatched-static-host" + suffix))
    if on_demand:
        other = build_folder("linux-x86_64", os.path.join(OUT, "static-on-demand" + suffix),
                             line_words(tcl) + ON_DEMAND)
        if other:
            programs.append(("static-on-demand" + suffix, [other + "/launch"]))
            pairs.append(("static-on-demand" + suffix, host))
    return programs, pairs


def wine_line_programs(target, bits, load, tcl, on_demand, skip):
    """TARGET's folder on the Tcl line TCL, for its pair's rounds under
    Wine: its launcher against its own host and against the default line's
    launcher, and the on-demand launcher. Every folder lies as deep as the
    others (windows_folder)."""
    suffix = line_suffix(tcl)
    folder = build_folder(target, windows_folder(bits, suffix[1:]), line_words(tcl))
    if folder is None:
        skip("Windows %s-bit on Tcl/Tk %s" % (bits, tcl),
             "scripts/build-folder.sh %s %s failed" % (target, " ".join(line_words(tcl))))
        return [], []
    launcher, host = "launcher-win%s%s" % (bits, suffix), "host-win%s%s" % (bits, suffix)
    check(launcher, [load, folder + "/launch.exe"])
    check(host, [load, folder + "/minimal_host.exe"])
    programs = [(launcher, [load, folder + "/launch.exe"]),
                (host, [load, folder + "/minimal_host.exe"])]
    pairs = [(launcher, host), (launcher, "launcher-win" + bits), (host, "host-win" + bits)]
    if on_demand:
        other = build_folder(target, windows_folder(bits, "on-demand" + suffix),
                             line_words(tcl) + ON_DEMAND)
        if other:
            programs.append(("on-demand-win%s%s" % (bits, suffix), [load, other + "/launch.exe"]))
            pairs.append(("on-demand-win%s%s" % (bits, suffix), host))
    return programs, pairs


# ---- Wine ---------------------------------------------------------------------------

def wine_loader(bits="32"):
    """Wine's loader for a BITS-bit program: Debian's own when it is there,
    which starts without the wine script's shell."""
    loader = "/usr/lib/wine/wine" if bits == "32" else "/usr/lib/wine/wine64"
    return loader if os.access(loader, os.X_OK) else "wine"


def wine_pids(prefix, pattern):
    """This prefix's processes whose command line holds PATTERN."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace")
            with open("/proc/%s/environ" % pid, "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if pattern in command and ("WINEPREFIX=" + prefix).encode() in environ:
            found.append(int(pid))
    return sorted(found)


def start_x(servers, server_cpu):
    """The benchmark's X server, on SERVER_CPU, as DISPLAY. One that resets
    after its last client makes the next client wait for the reset in some
    runs and not in others: -noreset."""
    display, pid = servers.start_x("-noreset")
    os.sched_setaffinity(pid, {server_cpu})
    os.environ["DISPLAY"] = display
    servers.wait_for(display)


def start_wine(servers, server_cpu, desktop_folder, trace=None):
    """One Wine server and one desktop for every run, as on a desktop where
    Windows is already up, on SERVER_CPU; with TRACE, the server traces
    every request into that file. Returns the prefix, the server's and the
    desktop's pids and the traced server's process (None untraced)."""
    prefix = os.path.join(ROOT, "build/wine-bench")
    os.environ.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    print("== Wine (%s)" % prefix, flush=True)
    # A 64-bit prefix, which runs the 32-bit programs too; made once.
    if not os.path.exists(os.path.join(prefix, ".bench-ready")):
        shutil.rmtree(prefix, ignore_errors=True)
        subprocess.run(["wineboot", "-i"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # On an X server with no window manager, Wine spends some 2 s on
        # each program's first `update`: Wine's own desktop window
        # stands in for the Windows shell instead.
        for key, value, data in (("Explorer", "Desktop", "Default"),
                                 ("Explorer\\Desktops", "Default", "1024x768")):
            subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Wine\\" + key, "/v", value,
                            "/d", data, "/f"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"])
        open(os.path.join(prefix, ".bench-ready"), "w").close()
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"])
    # The server stays (-p) and a withdrawn Tk application keeps the
    # desktop, which Wine otherwise closes after its last program.
    servers.add_wine(prefix)
    traced = None
    if trace:
        # In the foreground, so that its trace of every request goes to
        # the file.
        with open(trace, "w") as f:
            traced = subprocess.Popen(
                ["taskset", "-c", str(server_cpu), "wineserver", "-f", "-p", "-d1"],
                stdout=subprocess.DEVNULL, stderr=f)
        # Until its socket is up a program would start a server of its
        # own, untraced; the traced one would then end.
        info = os.stat(prefix)
        server_dir = "server-%x-%x" % (info.st_dev, info.st_ino)
        for _ in range(100):
            if traced.poll() is not None:
                raise SystemExit("error: the traced Wine server ended at its start")
            # Under /tmp/.wine-UID, or a directory of Wine's own making.
            if glob.glob("/tmp/.wine-*/%s/socket" % server_dir) + \
                    glob.glob("/tmp/wine-*/%s/socket" % server_dir):
                break
            time.sleep(0.1)
        else:
            raise SystemExit("error: the traced Wine server made no socket (%s)" % server_dir)
    else:
        subprocess.run(["taskset", "-c", str(server_cpu), "wineserver", "-p"], check=True)
    keep = os.path.join(OUT, "wine-desktop")
    shutil.rmtree(keep, ignore_errors=True)
    shutil.copytree(desktop_folder, keep)
    os.unlink(os.path.join(keep, "minimal_host.exe"))
    with open(os.path.join(keep, "test.tcl"), "w") as f:
        f.write("wm withdraw .\n")
    servers.keep(subprocess.Popen(["taskset", "-c", str(server_cpu), "wine",
                                   os.path.join(keep, "launch.exe")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    for _ in range(100):
        desktop = wine_pids(prefix, "explorer.exe /desktop")
        if desktop:
            break
        time.sleep(0.1)
    else:
        raise RuntimeError("Wine's desktop did not start")
    server = wine_pids(prefix, "wineserver")
    print("== Wine's server (pid %s) and desktop (pid %s) are up"
          % (",".join(map(str, server)), ",".join(map(str, desktop))), flush=True)
    return prefix, server, desktop, traced


# ---- the run ----------------------------------------------------------------------

def check(name, argv):
    """One untimed run, so a broken start shows its message instead of a
    timing of it."""
    if subprocess.run(argv).returncode != 0:
        raise SystemExit("error: %s did not start and end cleanly" % name)


def main_requests(server_cpu):
    """scripts/bench-startup.sh requests: the Wine server requests of one
    start of the 32-bit Windows launcher, of its step copies and of the
    host, laid out alike."""
    w32 = build_folder("windows-x86", windows_folder("32"))
    if w32 is None:
        raise SystemExit("error: the 32-bit Windows folder did not build")
    programs = step_copies("windows", w32, "launch.exe", [wine_loader()])
    shown, no_window = shown_scripts()
    runs = [(SHOWN_SCRIPTS[script][0], with_script(programs, script)) for script in shown]
    if no_window:
        runs.append((NO_WINDOW, programs))
    trace = os.path.join(OUT, "wine-requests.log")
    servers = Servers(150)
    tables = []
    try:
        start_x(servers, server_cpu)
        traced = start_wine(servers, server_cpu, w32, trace=trace)[3]
        for title, run in runs:
            tables.append((title, count_requests(run, trace)))
        if traced.poll() is not None:
            raise SystemExit("error: the traced Wine server ended before the count did")
    finally:
        servers.stop()
    for title, counted in tables:
        print()
        print("The script: %s." % title)
        print()
        print("\n".join(requests_table(counted, "host")))
    print()
    print("Requests of each program's main thread in one start, the median of three by "
          "requests, from the trace in %s; the step copies as in STEPS=1; %s."
          % (os.path.relpath(trace, ROOT), time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())))
    return 0


def usage():
    print("usage: scripts/bench-startup.sh"
          " [all|native|wine|require|carried|lines|requests|onefile]",
          file=sys.stderr)
    sys.exit(2)


def main(argv):
    if len(argv) > 1 or (argv and argv[0] not in ("all", "native", "wine", "require", "carried",
                                                  "lines", "requests", "onefile")):
        usage()
    what = argv[0] if argv else "all"
    steps = bool(os.environ.get("STEPS"))
    rounds = int(os.environ.get("ROUNDS") or 200)
    wine_rounds = int(os.environ.get("WINE_ROUNDS") or 60)
    warmup = int(os.environ.get("WARMUP") or 10)
    wine_warmup = int(os.environ.get("WINE_WARMUP") or 4)
    started = time.time()
    os.makedirs(OUT, exist_ok=True)
    # One run at a time: runs share the output, the X server's cores and
    # the Wine prefix, whose server each run stops and starts.
    lock = open(os.path.join(OUT, ".lock"), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        raise SystemExit("error: another run of the benchmark holds %s; it runs one at a time"
                         % os.path.relpath(OUT, ROOT))
    sh("scripts/lib/install-deps.sh", "bench")
    if what not in ("native", "onefile"):
        sh("scripts/lib/install-deps.sh", "windows")

    usable = sorted(os.sched_getaffinity(0))
    cores = quiet_cores(usable)
    cpu = int(os.environ.get("CPU") or cores[0])
    others = [c for c in cores if c != cpu]
    server_cpu = int(os.environ.get("SERVER_CPU") or (others[0] if others else cpu))
    print("== timed processes on core %d, X server and Wine's server on core %d"
          % (cpu, server_cpu), flush=True)
    if what == "requests":
        return main_requests(server_cpu)

    on_demand = console_setting_available() and not steps
    print("== native build (build/bench)", flush=True)
    native = os.path.join(OUT, "native")
    build_native("build/bench", native, ["-DLAUNCHER_BUILD_BENCHMARKS=ON"], host=True)

    rows, notes, recorded = [], [], []

    def skip(label, reason):
        print("== skipped: %s: %s" % (label, reason), flush=True)
        notes.append("%s: skipped, %s" % (label, reason))

    def measure(tag, label, n, w, programs, pairs):
        if tag in SHOWN_TAGS:
            # The shown scripts first, then the one without a window.
            shown, no_window = shown_scripts()
            for script in shown:
                measure(tag + "-" + script, shown_label(label, script), n, w,
                        with_script(programs, script), pairs)
            if not no_window:
                return
            tag, label = tag + "-no-window", "%s; %s" % (label, NO_WINDOW)
        print("== %s: %d rounds after %d warm-up rounds" % (label, n, w), flush=True)
        figures, done = time_rounds(one_files(programs), n, w, cpu,
                                    os.path.join(OUT, tag + ".tsv"))
        rows.extend(rows_for(label, figures, done, pairs))
        recorded.append((label, figures))

    def measure_require_wine(bits, target, label, load):
        label += ", packages required"
        folder = require_folder(target, windows_folder(bits, "require"))
        if folder is None:
            skip(label, "scripts/build-folder.sh %s failed" % target)
            return
        measure("require-wine" + bits, label, wine_rounds, wine_warmup,
                *require_programs(folder, windows_folder(bits, "require-idle"), "launch.exe",
                                  [load], "-win" + bits))

    servers = Servers(150)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        # ---- the launcher's own work
        print("== Google Benchmark (bench/split_bench.cpp)", flush=True)
        with open(os.path.join(OUT, "split_bench.txt"), "w") as f:
            subprocess.run([os.path.join(ROOT, "build/bench/bench/split_bench"),
                            "--benchmark_repetitions=10", "--benchmark_report_aggregates_only=true",
                            "--benchmark_out=" + os.path.join(OUT, "split_bench.json"),
                            "--benchmark_out_format=json"], stdout=f, stderr=f, check=True)
        start_x(servers, server_cpu)

        check("the launcher", [os.path.join(native, "launch")])
        check("the minimal host", [os.path.join(native, "minimal_host")])
        if steps and what != "wine":
            measure("steps-native", "Linux, system Tcl/Tk", rounds, warmup,
                    step_copies("native", native, "launch", []),
                    [("launcher", name) for name, _ in STEPS] + [("launcher", "host")])
        elif what == "onefile":
            one_file_pair(measure, skip, rounds, warmup)
        elif what == "carried":
            static = build_folder("linux-x86_64", os.path.join(OUT, "static"))
            folder = build_folder("linux-x86_64", os.path.join(OUT, "static-packages"),
                                  every_package("linux-x86_64"))
            if static is None or folder is None:
                skip("b: Linux, static Tcl/Tk", "scripts/build-folder.sh linux-x86_64 failed")
            else:
                measure("static", "b: Linux, static Tcl/Tk", rounds, warmup,
                        [("static-launcher", [static + "/launch"]),
                         ("static-packages", [folder + "/launch"])],
                        [("static-packages", "static-launcher")])
        elif what not in ("wine", "require"):
            # (a)
            programs = [("launcher", [native + "/launch"]), ("host", [native + "/minimal_host"])]
            if what == "lines":
                programs = []
            pairs = [("launcher", "host")]
            if on_demand and programs:
                folder = os.path.join(OUT, "on-demand")
                build_native("build/bench-on-demand", folder, ON_DEMAND)
                programs.append(("on-demand", [folder + "/launch"]))
                pairs.append(("on-demand", "host"))
            if programs:
                measure("native", "a: Linux, system Tcl/Tk", rounds, warmup, programs, pairs)
            # (b)
            static = build_folder("linux-x86_64", os.path.join(OUT, "static"))
            if static is None:
                skip("b: Linux, static Tcl/Tk", "scripts/build-folder.sh linux-x86_64 failed")
            elif links_shared_tcltk(static + "/launch", static + "/minimal_host"):
                skip("b: Linux, static Tcl/Tk", "the static folder still links the system's libtcl/libtk")
            else:
                check("the static launcher", [static + "/launch"])
                check("the static minimal host", [static + "/minimal_host"])
                programs = [("static-launcher", [static + "/launch"]),
                            ("static-host", [static + "/minimal_host"]),
                            ("system-host", [native + "/minimal_host"])]
                pairs = [("static-launcher", "static-host"), ("static-launcher", "system-host")]
                unpatched = build_unpatched_static_host()
                if unpatched:
                    programs.append(("unpatched-static-host", [unpatched]))
                    pairs.append(("static-launcher", "unpatched-static-host"))
                folder = what != "lines" and build_folder(
                    "linux-x86_64", os.path.join(OUT, "static-packages"),
                    every_package("linux-x86_64"))
                if folder:
                    programs.append(("static-packages", [folder + "/launch"]))
                    pairs.append(("static-packages", "static-launcher"))
                if on_demand:
                    folder = build_folder("linux-x86_64", os.path.join(OUT, "static-on-demand"), ON_DEMAND)
                    if folder:
                        programs.append(("static-on-demand", [folder + "/launch"]))
                        pairs.extend([("static-on-demand", "static-host"),
                                      ("static-on-demand", "system-host")])
                        if unpatched:
                            pairs.append(("static-on-demand", "unpatched-static-host"))
                for tcl in other_lines():
                    line_programs, line_pairs = static_line_programs(tcl, on_demand, skip)
                    programs += line_programs
                    pairs += line_pairs
                measure("static", "b: Linux, static Tcl/Tk", rounds, warmup, programs, pairs)
        if what in ("all", "native") and not steps:
            one_file_pair(measure, skip, rounds, warmup)
        if what in ("all", "native", "require") and not steps:
            # (a) and (b), the folder's packages required
            static = require_folder("linux-x86_64", os.path.join(OUT, "require-static"))
            if static is None:
                skip("a and b, packages required", "scripts/build-folder.sh linux-x86_64 failed")
            else:
                system = require_system_linked(native, static, os.path.join(OUT, "require-native"))
                for label, tag, folder, prefix in (
                        ("a: Linux, system Tcl/Tk, packages required", "require-native", system, ""),
                        ("b: Linux, static Tcl/Tk, packages required", "require-static", static,
                         "static-")):
                    measure(tag, label, rounds, warmup,
                            *require_programs(folder, folder + "-idle", "launch", [], "", prefix))

        if what not in ("native", "onefile"):
            w32 = build_folder("windows-x86", windows_folder("32"))
            if w32 is None:
                raise SystemExit("error: the 32-bit Windows folder did not build")
            w64 = None
            if not steps:
                w64 = build_folder("windows-x64", windows_folder("64"))
            prefix, server, desktop, _ = start_wine(servers, server_cpu, w32)
            loader, loader64 = wine_loader("32"), wine_loader("64")
            # (c)
            check("launch.exe", [loader, w32 + "/launch.exe"])
            check("minimal_host.exe", [loader, w32 + "/minimal_host.exe"])
            if steps:
                measure("steps-wine32", "Windows 32-bit, Wine", wine_rounds, wine_warmup,
                        step_copies("windows", w32, "launch.exe", [loader]),
                        [("launcher", name) for name, _ in STEPS] + [("launcher", "host")])
            for bits, folder, load in (("32", w32, loader), ("64", w64, loader64)):
                if steps:
                    break
                label = "%s: Windows %s-bit, Wine" % ("c" if bits == "32" else "d", bits)
                if folder is None:
                    skip(label, "scripts/build-folder.sh windows-x64 failed")
                    continue
                target = "windows-x86" if bits == "32" else "windows-x64"
                if what == "require":
                    measure_require_wine(bits, target, label, load)
                    continue
                check("launch.exe (%s-bit)" % bits, [load, folder + "/launch.exe"])
                programs = [("launcher-win" + bits, [load, folder + "/launch.exe"])]
                pairs = []
                if what != "carried":
                    programs.append(("host-win" + bits, [load, folder + "/minimal_host.exe"]))
                    pairs.append(("launcher-win" + bits, "host-win" + bits))
                other = what != "lines" and build_folder(
                    target, windows_folder(bits, "packages"), every_package(target))
                if other:
                    programs.append(("packages-win" + bits, [load, other + "/launch.exe"]))
                    pairs.append(("packages-win" + bits, "launcher-win" + bits))
                if on_demand and what != "carried":
                    other = build_folder(target, windows_folder(bits, "on-demand"), ON_DEMAND)
                    if other:
                        programs.append(("on-demand-win" + bits, [load, other + "/launch.exe"]))
                        pairs.append(("on-demand-win" + bits, "host-win" + bits))
                for tcl in other_lines() if what != "carried" else ():
                    line_programs, line_pairs = wine_line_programs(target, bits, load, tcl,
                                                                   on_demand, skip)
                    programs += line_programs
                    pairs += line_pairs
                measure("wine" + bits, label, wine_rounds, wine_warmup, programs, pairs)
                if what not in ("carried", "lines"):
                    measure_require_wine(bits, target, label, load)
            if (wine_pids(prefix, "explorer.exe /desktop") != desktop
                    or wine_pids(prefix, "wineserver") != server):
                print("warning: Wine's server or desktop did not stay up for the whole "
                      "measurement", file=sys.stderr)
            else:
                notes.append("Wine's server (pid %s) and desktop (pid %s) stayed up for every run."
                             % (",".join(map(str, server)), ",".join(map(str, desktop))))
    finally:
        servers.stop()

    with open("/proc/cpuinfo") as f:
        model = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "?")
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    rounds_file = os.path.join(OUT, "rounds.tsv")
    write_rounds(rounds_file, recorded)
    problems = check_report(parse_report("\n".join(rows)), read_rounds(rounds_file))
    print()
    print(TABLE_HEAD)
    print("\n".join(rows))
    for problem in problems:
        print("- warning: " + problem)
    notes.append("Every round's figures: %s (tests/startup_bench_test.py recomputes the "
                 "table from it once it is copied to docs/startup-rounds.tsv)."
                 % os.path.relpath(rounds_file, ROOT))
    for note in notes:
        print("- " + note)
    print()
    print("Medians of the rounds; the ratios are the medians of each round's ratio, with a")
    print("95 % bootstrap interval. Timed processes on core {} of the cores {} this run may use"
          .format(cpu, cores_summary(usable)))
    print("({} on the machine; {}), ".format(os.cpu_count(), model), end="")
    print("servers on core %d; load average at the end: %s; %s; %d s in all."
          % (server_cpu, load, time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
             time.time() - started))
    print()
    split_table()
    return 0


def count(value):
    return "" if value is None else "%g" % value


def split_table():
    with open(os.path.join(OUT, "split_bench.json")) as f:
        results = [b for b in json.load(f)["benchmarks"] if b.get("aggregate_name") == "median"]
    print("| benchmark | bytes | words | time | ns per byte | bytes per second | blocks per call |")
    print("|---|---|---|---|---|---|---|")
    for b in results:
        print("| %s | %s | %s | %d %s | %s | %s | %s |" % (
            b["run_name"], count(b.get("bytes")), count(b.get("words")), round(b["real_time"]),
            b["time_unit"], round(b["real_time"] / b["bytes"], 2) if b.get("bytes") else "",
            "%d MB/s" % round(b["bytes_per_second"] / 1e6) if b.get("bytes_per_second") else "",
            b.get("allocs_per_call", "")))
    by_name = {b["run_name"]: b for b in results}
    split, paths = by_name.get("BM_SplitTypical"), by_name.get("BM_ComputeInstallPaths")
    if split and paths:
        print()
        print("The launcher's own work: SplitCommandLineText on a typical %s-byte line %.0f ns + "
              "ComputeInstallPaths %.0f ns (native medians)."
              % (count(split.get("bytes")), split["real_time"], paths["real_time"]))


if __name__ == "__main__":
    command.run_main(main)
