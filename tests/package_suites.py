#!/usr/bin/env python3
"""Each package of the table proven under the launcher, target by target.

For every target it builds the folder with all the packages the table has
for it (scripts/build-folder.sh --with-minimal-host -DLAUNCHER_PACKAGES=...)
and runs, file by file, under the launcher and under the minimal host of
the same build, with the Tk conformance run's driver as test.tcl and its
comparison (scripts/lib/conformance.py), all targets side by side: Itcl's
own suite, sqlite3's table of our own (tests/package_tests/sqlite3.test)
and a test file made from every package's smoke test in packages.json. Natively under Xvfb for
linux-x86_64, under Wine for the Windows targets. Fails on what fails only
under the launcher (twice), and when the minimal host runs nothing.

Usage: tests/package_suites.py [TARGET...]     (default: all three)
Environment: PACKAGE_SUITES_JOBS (side-by-side files, default 4),
PACKAGE_SUITES_TIMEOUT (seconds a file may take, default 240).
Output: build/package-suites/ (the folders and runs under native/,
windows-x86/, windows-x64/, as the conformance run names them).
"""

import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.realpath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "scripts", "lib"))
import conformance  # noqa: E402
import packages  # noqa: E402

OUT = os.path.join(ROOT, "build", "package-suites")


CONSTRAINTS = """\
set lib [file join [file dirname [info nameofexecutable]] lib]
if {[lsearch -exact [lmap d $::auto_path {file normalize $d}] [file normalize $lib]] < 0} {
    lappend ::auto_path $lib
}
"""


def smoke_file(table, target):
    """A tcltest file with one test a package: its smoke test succeeds."""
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
                 " -body {interp create pkgchild; pkgchild eval {package require sqlite3;"
                 " package require tinyext; tinyext::twice 2}} -cleanup {interp delete pkgchild}"
                 " -result 4")
    if target in table["packages"].get("Thread", {}).get("targets", ()):
        lines.append("test every-thread {a thread finds the folder's packages} -body {"
                     "package require Thread; set t [thread::create]; thread::send $t {"
                     "package require sqlite3; package require tinyext; tinyext::twice 3}}"
                     " -cleanup {thread::release $t} -result 6")
    lines += ["", "cleanupTests", ""]
    return "\n".join(lines)


def own_files_failing(files):
    """What fails under the launcher in our own test files (the smoke tests,
    sqlite3's table), which must pass outright: a package that works under
    neither host is no less broken. Lines naming platform, file and test."""
    failing = []
    for platform, names in files.items():
        for name in names:
            if not (name.startswith("packages-") or name == "sqlite3"):
                continue
            run = conformance.read_run(os.path.join(OUT, platform, "runs", name, "launcher"))
            if run.state != "ended" or not run.ran():
                failing.append(f"{platform} {name}: {run.state} {run.message}".rstrip())
            failing += [f"{platform} {name}: {test}" for test, outcome in run.outcomes.items()
                        if outcome == "failed"]
    return failing


def platform_of(target):
    """The conformance run's name for the place TARGET's folder runs."""
    return "native" if packages.TARGETS[target] is None else target


def suite_dir(table, targets):
    """Itcl's tests from its source package, our sqlite3 table and each
    target's smoke tests (packages-TARGET.test), in one directory; the
    files each target runs."""
    tests = os.path.join(OUT, "tests")
    shutil.rmtree(tests, ignore_errors=True)
    os.makedirs(OUT, exist_ok=True)
    source = os.path.join(OUT, "itcl-source")
    shutil.rmtree(source, ignore_errors=True)
    subprocess.run(["dpkg-source", "--no-check", "-x",
                    packages.source_package(table["packages"]["Itcl"]["origin"]["source"]),
                    source], check=True, stdout=subprocess.DEVNULL)
    shutil.copytree(os.path.join(source, "tests"), tests)
    shutil.rmtree(source)
    os.unlink(os.path.join(tests, "all.tcl"))
    shutil.copy2(os.path.join(HERE, "package_tests", "sqlite3.test"), tests)
    # What each file loads first (tcltest's loadTestedCommands, the driver's
    # -loadfile): the minimal host knows nothing of the folder's lib/, which
    # the launcher has on auto_path already, so the yardstick is given it.
    with open(os.path.join(tests, "constraints.tcl"), "w", encoding="utf-8") as f:
        f.write(CONSTRAINTS)
    shared = sorted(n[:-5] for n in os.listdir(tests) if n.endswith(".test"))
    files = {}
    for target in targets:
        with open(os.path.join(tests, f"packages-{target}.test"), "w", encoding="utf-8") as f:
            f.write(smoke_file(table, target))
        files[platform_of(target)] = shared + [f"packages-{target}"]
    return tests, files


TINY_BUILD = r"""
set -eu
. "$KIT/lib/tclConfig.sh"
$CC -shared -O2 -Wall -DUSE_TCL_STUBS $TCL_INCLUDE_SPEC "$SRC" $TCL_STUB_LIB_SPEC $EXTRA -o "$OUT"
"""


def application_with_own_extension(target):
    """An application directory whose lib/ holds an extension of its own,
    built through the target's kit as laid out by build-folder.sh --kit."""
    kit = os.path.join(OUT, target, "kit")
    subprocess.run([os.path.join(ROOT, "scripts", "build-folder.sh"), target, kit, "--kit"],
                   check=True, stdout=subprocess.DEVNULL, cwd=ROOT)
    app = os.path.join(OUT, target, "app")
    shutil.rmtree(app, ignore_errors=True)
    lib = os.path.join(app, "lib", "tinyext1.0")
    os.makedirs(lib)
    with open(os.path.join(app, "test.tcl"), "w", encoding="utf-8") as f:
        f.write("# replaced by the conformance driver\n")
    host = packages.TARGETS[target]
    library = "tinyext.dll" if host else "libtinyext.so"
    env = dict(os.environ, KIT=kit, SRC=os.path.join(HERE, "package_tests", "tinyext.c"),
               OUT=os.path.join(lib, library), TCL_BIN_DIR=os.path.join(kit, "lib"),
               CC=f"{host}-gcc" if host else "gcc",
               EXTRA="-static-libgcc" if host else "-fPIC")
    subprocess.run(["sh", "-c", TINY_BUILD], env=env, check=True)
    with open(os.path.join(lib, "pkgIndex.tcl"), "w", encoding="utf-8") as f:
        f.write(f"package ifneeded tinyext 1.0 [list load [file join $dir {library}] Tinyext]\n")
    return app


def build_folder(table, target):
    install = os.path.join(OUT, target, "install")
    names = packages.names_per_target(table)[target]
    app = application_with_own_extension(target)
    subprocess.run([os.path.join(ROOT, "scripts", "build-folder.sh"), target, install,
                    "--with-minimal-host", "-DLAUNCHER_PACKAGES=" + ";".join(names),
                    "-DLAUNCHER_APP_DIR=" + app],
                   check=True, stdout=subprocess.DEVNULL, cwd=ROOT)
    suffix = ".exe" if packages.TARGETS[target] else ""
    folder = os.path.join(OUT, platform_of(target), "folder")
    conformance.lay_out(folder, install, os.path.join(install, "minimal_host" + suffix))
    print(f"== {target}: {' '.join(names)}", flush=True)


def main(argv):
    targets = argv or list(packages.TARGETS)
    if any(t not in packages.TARGETS for t in targets):
        print(__doc__, file=sys.stderr)
        return 2
    table = packages.load_table()
    slots = int(os.environ.get("PACKAGE_SUITES_JOBS") or 4)
    limit = int(os.environ.get("PACKAGE_SUITES_TIMEOUT") or 240)
    started = time.time()
    for target in targets:
        build_folder(table, target)
    tests, files = suite_dir(table, targets)
    servers = conformance.Servers()
    try:
        runner = conformance.Runner(OUT, tests, limit, slots, 0, servers,
                                    {"launcher": "the launcher"}, {})
        if any(platform != "native" for platform in files):
            conformance.prepare_wine(OUT, slots, servers)
        ok = runner.check(files)
    finally:
        servers.stop()
    ours = own_files_failing(files)
    print(f"Run time: {time.time() - started:.0f} s. Results: {OUT}/PLATFORM/")
    print(conformance.verdict_line(runner))
    for line in ours:
        print(f"Failing under the launcher in a test file of our own: {line}")
    ok = ok and not ours
    return 0 if ok else 1


if __name__ == "__main__":
    import tool
    tool.run_main(main)
