#!/usr/bin/env python3
"""Each package of the table proven under the launcher, target by target.

For every target it builds the folder with all the packages the table has
for it (scripts/build-folder.sh --with-minimal-host -DLAUNCHER_PACKAGES=...)
and runs, file by file, under the launcher and under the minimal host of
the same build, with the Tk conformance run's driver as test.tcl and its
comparison (scripts/lib/conformance.py), all targets side by side: each
package's own suite (test.suite in packages.json: Itcl's, Thread's, ...,
tcllib's), sqlite3's table of our own (tests/package_tests/sqlite3.test)
and a test file made from every package's smoke test in packages.json. Natively under Xvfb for
linux-x86_64, under Wine for the Windows targets. Fails on what fails only
under the launcher (twice), and when the minimal host runs nothing.

Usage: tests/package_suites_test.py [--one-file] [--tcl=LINE] [TARGET...]     (default: all three)
With --one-file (on a Tcl 9 line, --tcl=9.0), in build/package-suites-tcl9.0-
one-file/, each target's one-file program (build-folder.sh --one-file, the
same packages and application, the driver as its test.tcl inside the
archive) runs in place of the folder's launcher, alone in a directory of
its own, against the folder's minimal host: ONE_FILE_PACKAGES' suites,
natively whole, under Wine their first LATER_LINE_WINE_FILES files on both
Windows targets (PACKAGE_SUITES_ONE_FILE_QUICK=1, the test command's: each
package's first file on one Windows target, in turn), and on every target
(the quick run: natively and on windows-x64) ONE_FILE_TEST, which proves
their libraries the archive's. The test files stay outside the archive (tcltest writes
beside them and in the current directory; the archive is read-only).
On a Tcl line other than the default (--tcl=9.0), in a directory of its own
(build/package-suites-tcl9.0/), the run is a smaller one, within the test
command's time: natively each package's suite but tcllib's, of which the
modules run under Wine on the default line; under Wine each package on one
architecture (the two take turns through the table), its first
LATER_LINE_WINE_FILES files of those it runs under Wine.
Environment: PACKAGE_SUITES_JOBS (side-by-side runs, default: the usable
cores and four), PACKAGE_SUITES_TIMEOUT (seconds a file may take, default 480),
PACKAGE_SUITES_FILES (a regular expression: only the files whose names
have a match run, such as ^Thread/ or ^packages-), PACKAGE_SUITES_LONG
(1: tcllib's longest files, TCLLIB_LONG, run too).
Output: build/package-suites/ (the folders and runs under native/,
windows-x86/, windows-x64/, as the conformance run names them; each file's
seconds in durations.txt, which package_tests/durations.txt copies).
"""

import concurrent.futures
import contextlib
import fnmatch
import os
import re
import shutil
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.realpath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "scripts", "lib"))
import conformance  # noqa: E402
import packages  # noqa: E402

OUT = os.path.join(ROOT, "build", "package-suites")
# Under Wine, on a line other than the default, so many files of a package.
LATER_LINE_WINE_FILES = 3
# The seconds each file took under both hosts together, from a run's
# durations.txt: the longest start first, so that the slots end together.
DURATIONS = os.path.join(HERE, "package_tests", "durations.txt")


CONSTRAINTS = """\
set lib [file join [file dirname [info nameofexecutable]] lib]
if {[lsearch -exact [lmap d $::auto_path {file normalize $d}] [file normalize $lib]] < 0} {
    lappend ::auto_path $lib
}
"""


# Per interpreter, how many elements of its auto_path are the folder's lib/
# and how many of those are spelled as [file normalize] spells it; a safe
# interpreter's auto_path is its access path, in the parent's spelling, as
# tokens, which lib/pkgIndex.tcl leaves alone (safe-lib: an element that is
# a token's lib/, as another spelling of it would be).
LIB_ONCE_TEST = """\
test lib-once {{the folder's lib/ on every interpreter's auto_path once, normalised}} -setup {{
    set lib [file normalize [file join [file dirname [info nameofexecutable]] lib]]
    proc libOnce {{paths}} {{
        set found [lmap p $paths {{
            if {{[file normalize $p] ne $::lib}} continue
            expr {{$p eq $::lib}}
        }}]
        list [llength $found] [llength [lsearch -all $found 1]]
    }}
}} -body {{
    catch {{package require launcher-no-such-package}}
    set seen [list main [libOnce $::auto_path]]
    interp create libchild
    catch {{libchild eval {{package require launcher-no-such-package}}}}
    lappend seen child [libOnce [libchild eval {{set ::auto_path}}]]
    set safe [safe::interpCreate]
    catch {{$safe eval {{package require launcher-no-such-package}}}}
    lappend seen safe [libOnce [dict get [safe::interpConfigure $safe -accessPath] -accessPath]] \\
        safe-lib [lsearch -all -inline -regexp [$safe eval {{set ::auto_path}}] {{/lib$}}]
    catch {{console eval {{package require launcher-no-such-package}}}}
    lappend seen console [libOnce [console eval {{set ::auto_path}}]]
{thread}    set seen
}} -cleanup {{
    interp delete libchild
    safe::interpDelete $safe
    rename libOnce {{}}
}} -result {{main {{1 1}} child {{1 1}} safe {{1 1}} safe-lib {{}} console {{1 1}}{thread_result}}}
"""
LIB_ONCE_THREAD = """\
    package require Thread
    set t [thread::create]
    thread::send $t {catch {package require launcher-no-such-package}}
    lappend seen thread [libOnce [thread::send $t {set ::auto_path}]]
    thread::release $t
"""

def compiled_package(table, target):
    """The package the interpreter and thread tests load: sqlite3 where the
    line has it, else a compiled package that every line has."""
    return next(n for n in ("sqlite3", "tdom") if target in table["packages"].get(n, {}).get(
        "targets", ()))


def smoke_file(table, target):
    """A tcltest file with one test a package: its smoke test succeeds."""
    compiled = compiled_package(table, target)
    lines = ["package require tcltest 2.2", "namespace import ::tcltest::*",
             "tcltest::loadTestedCommands", ""]
    for name, row in sorted(table["packages"].items()):
        if target in row["targets"]:
            body = row["test"]["smoke"]
            lines.append(f"test smoke-{name} {{{name} {row['version']} loads and works}}"
                         f" -body {{{body}}} -match glob -result *")
    lines.append("test own-extension {the application's own extension in its lib/, built"
                 " through the kit} -body {package require tinyext; tinyext::twice 21} -result 42")
    # Not only the first interpreter: a child's and a thread's find the
    # folder's packages too.
    lines.append("test every-interpreter {a child interpreter finds the folder's packages}"
                 " -body {interp create pkgchild; pkgchild eval {package require " + compiled +
                 "; package require tinyext; tinyext::twice 2}} -cleanup {interp delete pkgchild}"
                 " -result 4")
    if target in table["packages"].get("Thread", {}).get("targets", ()):
        lines.append("test every-thread {a thread finds the folder's packages} -body {"
                     "package require Thread; set t [thread::create]; thread::send $t {"
                     "package require " + compiled + "; package require tinyext; tinyext::twice 3}}"
                     " -cleanup {thread::release $t} -result 6")
    # Each interpreter has the folder's lib/ on its auto_path once, in Tcl's
    # normalised form, after a package search: each other spelling of it is
    # one more walk of lib/ for every search.
    threads = target in table["packages"].get("Thread", {}).get("targets", ())
    lines.append(LIB_ONCE_TEST.format(thread=LIB_ONCE_THREAD if threads else "",
                                      thread_result=" thread {1 1}" if threads else ""))
    if all(target in table["packages"].get(n, {}).get("targets", ()) for n in
           ("Thread", "tdom", "tdbc")):
        lines.append("test thread-tdom-tdbc {a thread loads tdom and tdbc::sqlite3 and uses both}"
                     " -body {package require Thread; set t [thread::create]; thread::send $t {"
                     "package require tdom; package require tdbc::sqlite3;"
                     " set d [dom parse {<r><v>7</v></r>}]; set v [$d selectNodes {string(/r/v)}];"
                     " $d delete; tdbc::sqlite3::connection create c :memory:;"
                     " set r [c allrows -as lists {select 6 * 7}]; c close; list $v $r}}"
                     " -cleanup {thread::release $t} -result {7 42}")
    lines += ["", "cleanupTests", ""]
    return "\n".join(lines)


# Test files of our own in package_tests/, beside each target's smoke tests,
# each with the package it tests: sqlite3's table, https through tls.
OUR_FILES = {"sqlite3": "sqlite3", "https": "tls"}


def own_files_failing(files, launcher="launcher"):
    """What fails under the launcher in our own test files (the smoke tests,
    sqlite3's table), which must pass outright: a package that works under
    neither host is no less broken. Lines naming platform, file and test."""
    failing = []
    for platform, names in files.items():
        for name in names:
            if not (name.startswith("packages-") or name in OUR_FILES or name == ONE_FILE_TEST):
                continue
            run = conformance.read_run(os.path.join(OUT, platform, "runs", name, launcher))
            if run.state != "ended" or not run.ran():
                failing.append(f"{platform} {name}: {run.state} {run.message}".rstrip())
            failing += [f"{platform} {name}: {test}" for test, outcome in run.outcomes.items()
                        if outcome == "failed"]
    return failing


def platform_of(target):
    """The conformance run's name for the place TARGET's folder runs."""
    return "native" if packages.TARGETS[target] is None else target


def suite_dir(table, targets, later_line=False, only=None):
    """Each package's own suite (package_suite), our sqlite3 table and each
    target's smoke tests (packages-TARGET.test), in one directory; the
    files each target runs (LATER_LINE: the smaller run of a line other
    than the default). ONLY: the packages whose suites are wanted (all for
    None), the others' sources left unread."""
    tests = os.path.join(OUT, "tests")
    shutil.rmtree(tests, ignore_errors=True)
    os.makedirs(tests)
    ours = [name for name, package in OUR_FILES.items() if package in table["packages"]]
    for name in ours:
        shutil.copy2(os.path.join(HERE, "package_tests", name + ".test"), tests)
    # What each file loads first (tcltest's loadTestedCommands, the driver's
    # -loadfile): the minimal host knows nothing of the folder's lib/, which
    # the launcher has on auto_path already, so the yardstick is given it.
    with open(os.path.join(tests, "constraints.tcl"), "w", encoding="utf-8") as f:
        f.write(CONSTRAINTS)
    suites = {name: package_suite(name, row, tests, table, targets[0])
              for name, row in sorted(table["packages"].items())
              if row["test"].get("suite") and name != "tcllib" and (only is None or name in only)}
    tcllib = tcllib_tests(table, tests, targets[0]) if only is None or "tcllib" in only else []
    files = {}
    for target in targets:
        with open(os.path.join(tests, f"packages-{target}.test"), "w", encoding="utf-8") as f:
            f.write(smoke_file(table, target))
        chosen = {name: suite_selection(table["packages"][name], names, target)
                  for name, names in suites.items() if target in table["packages"][name]["targets"]}
        if tcllib:
            chosen["tcllib"] = tcllib_selection(tcllib, target, later_line)
        if later_line:
            chosen = later_line_selection(chosen, target, targets)
        own = sorted(n for name, names in chosen.items() if name != "tcllib" for n in names)
        files[platform_of(target)] = sorted(own + ours + [f"packages-{target}"]) + \
            chosen.get("tcllib", [])
    return tests, files


def later_line_selection(chosen, target, targets):
    """Of CHOSEN ({package: its files TARGET runs}), what TARGET runs on a
    line other than the default: natively all; under Wine each package on
    one of the Wine targets of TARGETS (in turn, by the packages' order), its
    first LATER_LINE_WINE_FILES files."""
    if packages.TARGETS[target] is None:
        return chosen
    wine = [t for t in targets if packages.TARGETS[t] is not None]
    return {name: names[:LATER_LINE_WINE_FILES] for i, (name, names)
            in enumerate(sorted(chosen.items(), key=lambda item: item[0].lower()))
            if wine[i % len(wine)] == target}


def package_suite(name, row, tests, table, target):
    """ROW's own test files and what they read (the directories test.suite
    names in its source packages) in TESTS/NAME/, each at its path in its
    source package ("tdom/tests" as TESTS/tdom/tests): the names the run
    gives the files ("tdom/tests/dom"). What test.skip names is skipped
    under both hosts where it says. Where test.forward says, the suite's
    scripts that the folder's copy holds (TARGET's) source that copy."""
    source = os.path.join(OUT, f"{name}-source")
    shutil.rmtree(source, ignore_errors=True)
    unpacked(row, source)
    tree = os.path.join(tests, name)
    for suite in row["test"]["suite"]:
        shutil.copytree(os.path.join(source, suite), os.path.join(tree, suite.split("/", 1)[1]),
                        symlinks=True, dirs_exist_ok=True)
        if row["test"].get("forward"):
            forward_to_shipped(os.path.join(packages.build(target, name, table), row["files"][0]),
                               row["files"][0], os.path.join(tree, suite.split("/", 1)[1]))
    shutil.rmtree(source)
    # The driver's -loadfile for the files, in the directory above them;
    # for a suite whose files lie a level deeper (tklib's, in
    # modules/MODULE/), in its directory too. A suite's own constraints.tcl
    # beside its files (Img's) is theirs.
    tops = [tree] + [d for d in (os.path.join(tree, s.split("/", 1)[1])
                                 for s in row["test"]["suite"])
                     if not any(n.endswith(".test") or n == "constraints.tcl"
                                for n in os.listdir(d))]
    for top in tops:
        with open(os.path.join(top, "constraints.tcl"), "w", encoding="utf-8") as f:
            f.write(CONSTRAINTS + skip_script(row["test"].get("skip", {})))
    names = []
    for directory, _, files in os.walk(tree):
        # Each file runs in a process of its own, as the driver runs it.
        if "all.tcl" in files:
            os.unlink(os.path.join(directory, "all.tcl"))
        names += [os.path.relpath(os.path.join(directory, n[:-5]), tests)
                  for n in files if n.endswith(".test")]
    for relative in names:
        preludes = [p for pattern, p in SUITE_PRELUDES.items() if fnmatch.fnmatch(relative, pattern)]
        if preludes:
            path = os.path.join(tests, relative + ".test")
            with open(path, encoding="utf-8") as f:
                text = f.read()
            with open(path, "w", encoding="utf-8") as f:
                f.write("".join(preludes) + text)
    return sorted(names)


# Test files (patterns of their names) that count on what their suite's
# all.tcl or their directory did for them, with that put first (BWidget's
# loads no constraints.tcl, where its skips are, unless told). Img's read
# and write testimgs/ in the current directory, which is each run's own,
# and load no constraints.tcl of ours: the minimal host is given lib/ here.
SUITE_PRELUDES = {
    "tdbc/tests/tdbcsqlite3": "namespace import -force ::tcltest::*\n",
    "tls/tests/*": "namespace import -force ::tcltest::*\n",
    "BWidget/tests/*": "namespace import -force ::tcltest::*\ntcltest::loadTestedCommands\n",
    "tklib/modules/plotchart/*": "namespace import -force ::tcltest::*\n",
    "Img/tests/*": CONSTRAINTS + "file copy [file join [file dirname [info script]] testimgs] .\n",
}


def skip_script(skip):
    """What skips the tests SKIP names ({test: {"platform": unix, windows
    or both, "why": ...}}) on their platform."""
    lines = []
    for platform in ("unix", "windows"):
        names = sorted(t for t, how in skip.items() if how["platform"] in (platform, "both"))
        if names:
            lines.append(f"if {{$::tcl_platform(platform) eq \"{platform}\"}} {{\n"
                         f"    tcltest::configure -skip [concat [tcltest::configure -skip]"
                         f" {{{' '.join(names)}}}]\n}}\n")
    return "".join(lines)


def unpacked(row, source):
    """ROW's source packages, each in SOURCE/ under its name."""
    os.makedirs(source)
    for dsc in packages.row_sources(row):
        subprocess.run(["dpkg-source", "--no-check", "-x", dsc,
                        os.path.join(source, packages.source_name(dsc))],
                       check=True, stdout=subprocess.DEVNULL)


def suite_selection(row, names, target):
    """The files of ROW's suite (NAMES) that TARGET runs: none of
    test.left_out ({file: why}, run under neither host); under Wine only
    those of test.wine ({file: what it exercises}) when the row names any.
    Refuses a name of either that the suite has not got."""
    left_out = row["test"].get("left_out", {})
    wine_files = row["test"].get("wine")
    stale = sorted((set(left_out) | set(wine_files or ())) - set(names))
    if stale:
        raise RuntimeError(f"the suite has no {', '.join(stale)}, which packages.json names")
    wine = packages.TARGETS[target] is not None
    return [n for n in names if n not in left_out
            and (not wine or wine_files is None or n in wine_files)]


FORWARD = """\
# The folder's copy is the one tested (tests/package_suites_test.py).
source [file join [file dirname [info nameofexecutable]] lib {shipped} {path}]
"""


# tcllib's test files that the run changes, each with a pattern, what
# replaces it and a script put first. docstrip's test of itself reads its
# module's docstrip.tcl as data, which in the tree only forwards: it reads
# the folder's.
TCLLIB_REWRITES = {
    "docstrip/docstrip.test": (r"\[file join \$docstrip_sources_dir docstrip\.tcl\]",
                               "[localPath docstrip.tcl]", ""),
}
# tcllib's test files whose servers listen on fixed ports, which a file's
# runs under the two hosts, side by side, would take from each other: each
# process takes free ports in their place.
TCLLIB_FIXED_PORTS = {
    "httpd/httpd.test": [10001, 10002, 10003],
    "multiplexer/multiplexer.test": [37465],
}
FREE_PORTS = """\
# tests/package_suites_test.py: free ports in place of fixed ones.
foreach port {{{ports}}} {{
    set s [socket -server {{apply {{args {{}}}}}} -myaddr localhost 0]
    set ::tcllibTestPort($port) [lindex [fconfigure $s -sockname] 2]
    lappend ::tcllibTestSockets $s
}}
foreach s $::tcllibTestSockets {{close $s}}
unset s port
"""


def forward_to_shipped(shipped, directory, tree):
    """Each script of the test tree TREE that the folder's copy SHIPPED
    (lib/DIRECTORY) holds at the same path becomes one that sources the
    folder's: what loads a module by a path of the tree (tklib's
    plotchart tests, the comm server of tcllib's harness) gets the copy
    that ships. Data files stay, the same as the folder's."""
    for top, _, names in os.walk(shipped):
        for name in names:
            relative = os.path.relpath(os.path.join(top, name), shipped)
            path = os.path.join(tree, relative)
            if name.endswith(".tcl") and os.path.isfile(path):
                with open(path, "w", encoding="utf-8") as f:
                    f.write(FORWARD.format(shipped=directory, path=relative))


def tcllib_rewrites():
    """{test file: (pattern, replacement, script put first)}: the rewrites
    and the fixed ports' together."""
    rewrites = dict(TCLLIB_REWRITES)
    for relative, ports in TCLLIB_FIXED_PORTS.items():
        rewrites[relative] = (r"\b(" + "|".join(map(str, ports)) + r")\b",
                              r"$::tcllibTestPort(\1)",
                              FREE_PORTS.format(ports=" ".join(map(str, ports))))
    return rewrites


def tcllib_tests(table, tests, target):
    """tcllib's own test files (modules/*/*.test of its source package) in
    TESTS/tcllib/, by the names the run gives them ("tcllib/json/json").
    They load their modules by path from the tree they lie in: the harness
    (package_tests/tcllib-testutilities.tcl) takes the folder's copy
    instead, and each script of the folder's copy is, in the
    tree, one that sources the folder's: what is tested is what ships."""
    row = table["packages"]["tcllib"]
    source = os.path.join(OUT, "tcllib-source")
    shutil.rmtree(source, ignore_errors=True)
    unpacked(row, source)
    tree = os.path.join(tests, "tcllib")
    shutil.copytree(os.path.join(source, row["test"]["suite"][0]), tree, symlinks=True)
    shutil.rmtree(source)
    forward_to_shipped(os.path.join(packages.build(target, "tcllib", table), row["files"][0]),
                       row["files"][0], tree)
    for relative, (pattern, replacement, prelude) in tcllib_rewrites().items():
        path = os.path.join(tree, relative)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        text, count = re.subn(pattern, replacement, text)
        if not count:
            raise RuntimeError(f"{relative}: nothing matches {pattern}, which the run rewrites")
        with open(path, "w", encoding="utf-8") as f:
            f.write(prelude + text)
    devtools = os.path.join(tree, "devtools")
    os.rename(os.path.join(devtools, "testutilities.tcl"),
              os.path.join(devtools, "testutilities-tcllib.tcl"))
    shutil.copy2(os.path.join(HERE, "package_tests", "tcllib-testutilities.tcl"),
                 os.path.join(devtools, "testutilities.tcl"))
    with open(os.path.join(devtools, "shipped-directory.txt"), "w", encoding="utf-8") as f:
        f.write(row["files"][0] + "\n")
    with open(os.path.join(devtools, "skipped-tests.txt"), "w", encoding="utf-8") as f:
        f.write("".join(f"{name}\n" for name in sorted(TCLLIB_SKIP)))
    # The driver's -loadfile, which tcllib's files never load: the harness
    # puts lib/ on the minimal host's auto_path itself.
    with open(os.path.join(tree, "constraints.tcl"), "w", encoding="utf-8") as f:
        f.write(CONSTRAINTS)
    return sorted(f"tcllib/{module}/{name[:-5]}" for module in os.listdir(tree)
                  if os.path.isdir(os.path.join(tree, module))
                  for name in os.listdir(os.path.join(tree, module)) if name.endswith(".test"))


# tcllib's test files that run nothing under either host, with the reason.
TCLLIB_LEFT_OUT = {
    "tcllib/amazon-s3/S3": "needs TclXML (package xml), which the table has not got",
    "tcllib/amazon-s3/xsxp": "needs TclXML (package xml), which the table has not got",
    "tcllib/udpcluster/udpcluster": "needs udp, which the table has not got",
}
# tcllib's files that run only with PACKAGE_SUITES_LONG=1: each takes 30 s
# to 66 s of CPU time under one host (together some 450 s, close to four
# minutes of a two-core run), computing in tcllib's own parsers and
# containers; what they read and write goes through the same commands as
# the shorter files of their modules (parse, export), which always run.
TCLLIB_LONG = {
    "tcllib/doctools2toc/import": "doctools2's table-of-contents import, 65 s a host",
    "tcllib/doctools2idx/import": "doctools2's index import, 56 s a host",
    "tcllib/doctools2toc/container": "doctools2's table-of-contents container, 38 s a host",
    "tcllib/doctools2idx/container": "doctools2's index container, 34 s a host",
    "tcllib/pt/pt_peg_interp": "the PEG interpreter, 32 s a host",
}
# tcllib's tests that the run skips under both hosts, with the reason.
TCLLIB_SKIP = {
    "comm-6.0": "its certificates (devtools/receiver.crt, transmitter.crt) name no host, and the"
                " folder's tls::socket checks that a server's certificate is for the host it"
                " connects to (localhost): the handshake fails, and the test then waits for an"
                " answer under both hosts until the run's time limit",
    "pop3-7.0": "the same certificates for a server on localhost: refused by the folder's"
                " tls::socket under both hosts",
    **{f"port-allocate-000{n}": "expects ::nettool::allocate_port 7790 to claim a fixed port"
                                " (7790 to 7792), which the two hosts' runs of nettool, side by"
                                " side, and any other program on the machine take from each"
                                " other: it failed only under whichever host came second"
       for n in (4, 5, 6)},
}
# The modules whose files run under Wine, where a process start costs
# seconds and the whole suite would take about three times the run's time:
# those that touch what a host sets up or what Windows does otherwise.
TCLLIB_WINE_MODULES = {
    "cmdline": "argv0, [info nameofexecutable], a child shell's output through a pipe",
    "comm": "sockets and the event loop, child shells started as [interpreter]",
    "fileutil": "paths, drive letters, file attributes, temporary files",
    "log": "writing to stdout and stderr, which a GUI executable may not have",
    "clock": "time zones and the clock's locale",
    "base64": "binary data through channels",
    "mime": "encodings and channels",
    "virtchannel_base": "reflected channels and their events",
    "tar": "files and binary channels",
    "zip": "files and binary channels",
    "csv": "channels and line ends",
    "inifile": "files and line ends",
    "json": "strings in the system encoding",
    "uri": "file URLs and Windows paths",
    "ncgi": "the environment",
    "uuid": "the host's name and the environment",
    "md5": "the common code path of the hashes (md5, sha1 and the like)",
    "sha1": "the common code path of the hashes (md5, sha1 and the like)",
    "snit": "Tk widgets made through snit",
}


def tcllib_selection(names, target, later_line=False):
    """The tcllib test files TARGET runs: natively every one on the default
    line (TCLLIB_LONG's only with PACKAGE_SUITES_LONG=1), those of
    TCLLIB_WINE_MODULES on a line other than the default (LATER_LINE); under
    Wine those of TCLLIB_WINE_MODULES, each module on one Windows target, in
    turn (tcllib is Tcl only: what a module meets under Wine is the same
    for either word size, which the compiled packages' suites and the
    launcher's own Wine tests cover on each); none of TCLLIB_LEFT_OUT.
    Refuses a name of either that the suite has not got (a new tcllib drops
    or renames)."""
    modules = {n.split("/")[1] for n in names}
    stale = sorted((set(TCLLIB_LEFT_OUT) | set(TCLLIB_LONG)) - set(names)) + \
        sorted(set(TCLLIB_WINE_MODULES) - modules)
    if stale:
        raise RuntimeError(f"tcllib's suite has no {', '.join(stale)}, which the run names")
    wine_targets = [t for t in packages.TARGETS if packages.TARGETS[t] is not None]
    if target in wine_targets:
        ours = {m for i, m in enumerate(sorted(TCLLIB_WINE_MODULES))
                if wine_targets[i % len(wine_targets)] == target}
    elif later_line:
        ours = set(TCLLIB_WINE_MODULES)
    else:
        ours = modules
    long_too = os.environ.get("PACKAGE_SUITES_LONG") == "1"
    return [n for n in names if n not in TCLLIB_LEFT_OUT and n.split("/")[1] in ours
            and (long_too or n not in TCLLIB_LONG)]


# The page tests/package_tests/https.test fetches, a whole HTTP reply as
# s_server -HTTP sends a file: with its length, without which Tcl 8.6.13's
# http (2.9.8) takes a reply that says neither its length nor "Connection:
# close" for one without a body, and HTTP/1.0 replies, s_server -WWW's
# among them, may say neither.
HTTPS_BODY = "served over https by openssl s_server\n"
HTTPS_PAGE = ("HTTP/1.0 200 ok\r\nContent-Type: text/plain\r\n"
              f"Content-Length: {len(HTTPS_BODY)}\r\n\r\n{HTTPS_BODY}")


def start_https_server(directory):
    """A local https server (openssl s_server on 127.0.0.1, serving files of
    DIRECTORY) with a certificate for localhost that a CA made here signs;
    a second CA that signed nothing; the page. Returns the process and the
    environment's PACKAGE_SUITES_HTTPS ("PORT DIRECTORY"), which
    https.test reads."""
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)

    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=directory, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{ca}.key",
                "-out", f"{ca}.pem", "-days", "2", "-subj", f"/CN=package suites {ca}")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out",
            "server.csr", "-subj", "/CN=localhost")
    with open(os.path.join(directory, "server.ext"), "w", encoding="ascii") as f:
        f.write("subjectAltName=DNS:localhost\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    with open(os.path.join(directory, "page.txt"), "w", encoding="ascii", newline="") as f:
        f.write(HTTPS_PAGE)
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    server = subprocess.Popen(["openssl", "s_server", "-accept", f"127.0.0.1:{port}",
                               "-cert", "server.pem", "-key", "server.key", "-HTTP", "-quiet"],
                              cwd=directory, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", port)) == 0:
                break
        time.sleep(0.1)
    return server, f"{port} {directory}"


TINY_BUILD = r"""
set -eu
. "$KIT/lib/tclConfig.sh"
$CC -shared -O2 -Wall -DUSE_TCL_STUBS $TCL_INCLUDE_SPEC "$SRC" $TCL_STUB_LIB_SPEC $EXTRA -o "$OUT"
"""


def application_with_own_extension(target, line):
    """An application directory whose lib/ holds an extension of its own,
    built through the target's kit of the Tcl line LINE as laid out by
    build-folder.sh --kit."""
    kit = os.path.join(OUT, target, "kit")
    subprocess.run([os.path.join(ROOT, "scripts", "build-folder.sh"), target, kit, "--kit",
                    f"-DLAUNCHER_TCL={line}"], check=True, stdout=subprocess.DEVNULL, cwd=ROOT)
    # Read without TEA's configure, the config files name the kit where it
    # lies, not the checkout's copy it was laid out from.
    for name in ("tclConfig.sh", "tkConfig.sh"):
        with open(os.path.join(kit, "lib", name), encoding="utf-8") as f:
            text = f.read()
        if os.path.join(ROOT, "build", "kit-") in text or f'="${{{name[:-9].upper()}_KIT_DIR:-{kit}}}"' not in text:
            raise RuntimeError(f"{kit}/lib/{name} names another kit than itself")
    app = os.path.join(OUT, target, "app")
    shutil.rmtree(app, ignore_errors=True)
    lib = os.path.join(app, "lib", "tinyext1.0")
    os.makedirs(lib)
    with open(os.path.join(app, "test.tcl"), "w", encoding="utf-8") as f:
        f.write("# replaced by the conformance driver\n")
    host = packages.TARGETS[target]
    library = "tinyext.dll" if host else "libtinyext.so"
    env = dict(os.environ, KIT=kit, SRC=os.path.join(HERE, "package_tests", "tinyext.c"),
               OUT=os.path.join(lib, library),
               CC=f"{host}-gcc" if host else "gcc",
               EXTRA="-static-libgcc" if host else "-fPIC")
    subprocess.run(["sh", "-c", TINY_BUILD], env=env, check=True)
    with open(os.path.join(lib, "pkgIndex.tcl"), "w", encoding="utf-8") as f:
        f.write(f"package ifneeded tinyext 1.0 [list load [file join $dir {library}] Tinyext]\n")
    return app


def build_folder(table, target, one_file=False):
    """TARGET's folder with the packages and its minimal host; ONE_FILE:
    the one-file program of the same content beside it as well."""
    install = os.path.join(OUT, target, "install")
    names = packages.names_per_target(table)[target]
    app = application_with_own_extension(target, table["line"])
    words = ["-DLAUNCHER_PACKAGES=" + ";".join(names), f"-DLAUNCHER_TCL={table['line']}"]
    subprocess.run([os.path.join(ROOT, "scripts", "build-folder.sh"), target, install,
                    "--with-minimal-host", *words, "-DLAUNCHER_APP_DIR=" + app],
                   check=True, stdout=subprocess.DEVNULL, cwd=ROOT)
    suffix = ".exe" if packages.TARGETS[target] else ""
    folder = os.path.join(OUT, platform_of(target), "folder")
    conformance.lay_out(folder, install, os.path.join(install, "minimal_host" + suffix))
    if one_file:
        conformance.add_one_file(OUT, platform_of(target), app, words)
    print(f"== {target}: {' '.join(names)}", flush=True)


# What --one-file runs: these packages' suites, natively whole, under Wine
# their first LATER_LINE_WINE_FILES files of those they run under Wine, on
# both Windows targets: the compiled packages whose libraries a start loads
# from the archive (Itcl's, Thread's, tdom's, sqlite3's where the line has
# it), in every interpreter and thread.
ONE_FILE_PACKAGES = ("Itcl", "Thread", "tdom", "sqlite3")


# A test file of our own beside them under --one-file: each compiled
# package's library comes from inside the archive, in the first
# interpreter and in a thread (skipped where nothing is mounted: under the
# minimal host, which takes the folder's).
ONE_FILE_TEST = "one-file"
ONE_FILE_TEST_TEXT = """\
package require tcltest 2.2
namespace import ::tcltest::*
tcltest::loadTestedCommands
testConstraint mounted [file isdirectory //zipfs:/app/lib]
# Loaded from the archive: under the mount point, or on Windows the
# launcher's one copy per content (launch/libraries/HASH/NAME in the
# user's local application data) of a library of the archive's lib/.
proc fromArchive {path} {
    if {[string match //zipfs:/app/lib/* $path]} {return 1}
    if {![string match -nocase */launch/libraries/*/* $path]} {return 0}
    foreach original [glob -nocomplain //zipfs:/app/lib/*/[file tail $path]] {
        set a [open $original rb]; set b [open $path rb]
        set same [expr {[read $a] eq [read $b]}]
        close $a; close $b
        if {$same} {return 1}
    }
    return 0
}
proc loadedFrom {name} {
    package require $name
    set seen [lmap entry [info loaded] {
        if {![string equal -nocase [string map {: {}} $name] [lindex $entry 1]]} continue
        fromArchive [lindex $entry 0]
    }]
    expr {[llength $seen] > 0 && 0 ni $seen}
}
@TESTS@
test one-file-thread {a thread loads its packages from the archive} -constraints mounted -body {
    package require Thread
    set t [thread::create]
    foreach p {fromArchive loadedFrom} {
        thread::send $t [list proc $p [info args $p] [info body $p]]
    }
    thread::send $t {loadedFrom tdom}
} -cleanup {thread::release $t} -result 1
cleanupTests
"""


def one_file_test_text(table):
    """ONE_FILE_TEST's text for the packages of ONE_FILE_PACKAGES that TABLE has."""
    tests = "".join(f"test one-file-{name} {{{name}'s library is the archive's}} -constraints"
                    f" mounted -body {{loadedFrom {name}}} -result 1\n"
                    for name in ONE_FILE_PACKAGES if name in table["packages"])
    return ONE_FILE_TEST_TEXT.replace("@TESTS@", tests)


def one_file_selection(files, table, quick=False):
    """Of FILES ({platform: names}), what --one-file runs; QUICK (the test
    command's, PACKAGE_SUITES_ONE_FILE_QUICK=1): under Wine each package's
    first file on one Windows target, in turn, by ONE_FILE_PACKAGES' order."""
    chosen = [n for n in ONE_FILE_PACKAGES if n in table["packages"]]
    wine = [p for p in files if p != "native"]
    picked = {}
    for platform, names in files.items():
        by_package = {n: [f for f in names if f.split("/")[0] == n or f == n] for n in chosen}
        if platform != "native" and quick:
            by_package = {n: f[:1] for i, (n, f) in enumerate(by_package.items())
                          if wine[i % len(wine)] == platform}
        elif platform != "native":
            by_package = {n: f[:LATER_LINE_WINE_FILES] for n, f in by_package.items()}
        picked[platform] = sorted(name for found in by_package.values() for name in found)
    return picked


def main(argv):
    global OUT
    line = None
    one_file = "--one-file" in argv
    argv = [a for a in argv if a != "--one-file"]
    if argv and argv[0].startswith("--tcl="):
        line, argv = argv[0][len("--tcl="):], argv[1:]
    targets = argv or list(packages.TARGETS)
    if any(t not in packages.TARGETS for t in targets):
        print(__doc__, file=sys.stderr)
        return 2
    table = packages.load_table(tcl=line)
    later_line = not packages.targets.line(line)["default"]
    OUT += packages.targets.line(line)["suffix"] + ("-one-file" if one_file else "")
    if one_file and int(table["line"].split(".")[0]) < 9:
        print("--one-file needs a Tcl 9 line (--tcl=9.0)", file=sys.stderr)
        return 2
    launcher = conformance.ONE_FILE if one_file else "launcher"
    # A file's runs under both hosts start together, a slot each. Many files
    # mostly wait (on timers, sockets, Wine: pop3d's 57 s take 0.4 s of CPU
    # time): four runs more than the cores keep the cores busy while they
    # do (with one file at a time on two cores, half the run's time passed
    # idle).
    slots = int(os.environ.get("PACKAGE_SUITES_JOBS") or len(os.sched_getaffinity(0)) + 4)
    limit = int(os.environ.get("PACKAGE_SUITES_TIMEOUT") or 480)
    started = time.time()
    # tcllib's tool module reads the user's name from USER (or a misspelt
    # "user") and fails to load without either.
    os.environ.setdefault("USER", "package-suites")
    # Side by side: most of a package's build is its configure, on one core.
    with concurrent.futures.ThreadPoolExecutor(len(targets)) as pool:
        for done in [pool.submit(build_folder, table, t, one_file) for t in targets]:
            done.result()
    tests, files = suite_dir(table, targets, later_line and not one_file,
                             ONE_FILE_PACKAGES if one_file else None)
    if one_file:
        quick = os.environ.get("PACKAGE_SUITES_ONE_FILE_QUICK") == "1"
        files = one_file_selection(files, table, quick)
        with open(os.path.join(tests, ONE_FILE_TEST + ".test"), "w", encoding="utf-8") as f:
            f.write(one_file_test_text(table))
        # The test command's takes it under Wine on the last Windows target
        # only, where Thread's file runs too.
        wine = [p for p in files if p != "native"]
        files = {p: sorted(names + ([ONE_FILE_TEST] if not quick or p == "native" or
                                    p == wine[-1] else []))
                 for p, names in files.items()}
    chosen = os.environ.get("PACKAGE_SUITES_FILES")
    if chosen:
        files = {p: [n for n in names if re.search(chosen, n)] for p, names in files.items()}
    servers = conformance.SlotServers()
    https, os.environ["PACKAGE_SUITES_HTTPS"] = start_https_server(os.path.join(OUT, "https"))
    try:
        with open(DURATIONS, encoding="utf-8") as f:
            durations = conformance.read_durations(f.read())
        runner = conformance.Runner(OUT, tests, limit, slots, 0, servers,
                                    {launcher: f"the {'one-file ' if one_file else ''}launcher"},
                                    durations)
        if any(platform != "native" for platform in files):
            conformance.prepare_wine(OUT, slots, servers)
        ok = runner.check(files)
    finally:
        servers.stop()
        https.terminate()
    ours = own_files_failing(files, launcher)
    measured = os.path.join(OUT, "durations.txt")
    with open(measured, "w", encoding="utf-8") as f:
        f.writelines(f"{p} {n} {wall:.0f}\n" for (runs, p, n), (wall, _)
                     in sorted(runner.measured.items()) if runs == "runs")
    print(f"Run time: {time.time() - started:.0f} s. Results: {OUT}/PLATFORM/;"
          f" each file's seconds: {measured}")
    print(conformance.verdict_line(runner))
    for line in ours:
        print(f"Failing under the launcher in a test file of our own: {line}")
    ok = ok and not ours
    return 0 if ok else 1


if __name__ == "__main__":
    import command
    command.run_main(main)
