#!/usr/bin/env python3
"""docs/extensions.md's commands, run as they stand: an extension built from
the kit's skeleton for every target, and a TEA extension (Itcl, from the
source package the package table builds it from) built with the section
"A TEA extension"'s commands, both shipped with build-dist.sh through
LAUNCHER_TARGET_APP_DIR, and loaded in each shipped folder (natively, and
under Wine for the Windows targets).

The TEA commands run first, for the three targets side by side, each in its
own unpacked sources against a kit of its own, KIT and DIR replaced by
their paths: the configure line of the target (the one whose --host is the
target's triple, or the one without --host), the install line after the
block, and the block that tells Itcl where its Tcl files are. The package
must land in DIR/lib/NAMEVERSION/, and nothing in the kit; that directory
goes into myapp-TARGET/lib/. Then the skeleton's block runs: the sh block
after the line that names this file and "runs this block". It runs in a
scratch directory that stands for the launcher's checkout (its scripts/ is
the checkout's), beside an application directory myapp/ whose test.tcl
loads both extensions and writes what it got beside its folder.

Usage: tests/extension_kit_test.py WORKDIR    (needs DISPLAY, and Wine)
"""

import concurrent.futures
import os
import re
import shlex
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.realpath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "scripts", "lib"))
import packages  # noqa: E402
import targets  # noqa: E402

DOC = os.path.join(ROOT, "docs", "extensions.md")
MARK = "tests/extension_kit_test.py runs this block"
TEA_MARK = "tests/extension_kit_test.py runs these commands"
# What the TEA package built needs after the install, for its index.
TEA_INDEX_MARK = "tests/extension_kit_test.py runs this for Itcl"
# The TEA extension built, as the package table names it (its sources and
# the directory it installs, NAMEVERSION).
TEA_PACKAGE = "Itcl"

# Loads the extensions, and says what each computed and whether it came
# from the folder's own lib/.
TEST_TCL = r"""
set here [file dirname [file normalize [info script]]]
proc from_folder {package} {
    set file [lindex [lsearch -inline -index 1 [info loaded] $package] 0]
    expr {[file dirname [file dirname [file normalize $file]]] eq [file join $::here lib]}
}
if {[catch {
    package require example
    set result "[example::twice 21] from-folder=[from_folder Example]"
    package require Itcl
    itcl::class Counter {
        variable n 0
        method add {k} { incr n $k }
    }
    Counter c
    c add 2
    append result " itcl=[c add 3] from-folder=[from_folder Itcl]"
} message]} {
    append result " error: $message"
}
set f [open [file join [file dirname $here] "[file tail $here].txt"] w]
puts $f $result
close $f
destroy .
"""
EXPECTED = "42 from-folder=1 itcl=5 from-folder=1"


def doc_block(path=DOC, mark=MARK):
    """The sh block after the line that holds MARK."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    m = re.search(re.escape(mark) + r"[^\n]*\n```sh\n(.*?)\n```", text, re.S)
    if not m:
        raise SystemExit(f"error: {path} has no sh block after a line naming {mark!r}")
    return m.group(1)


def tea_commands(triple, path=DOC):
    """The TEA section's commands for the target of TRIPLE (None for the
    native one): its configure line of the block after TEA_MARK, the
    install line (the first `make install...` after the block), and the
    block after TEA_INDEX_MARK."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    block = doc_block(path, TEA_MARK)
    lines = [line for line in block.splitlines() if line.strip() and not line.startswith("#")]
    mine = [line for line in lines
            if (f"--host={triple}" in line if triple else "--host=" not in line)]
    if len(mine) != 1:
        raise SystemExit(f"error: {path}: {len(mine)} lines of the block after {TEA_MARK!r}"
                         f" are for {triple or 'the native target'}, not one")
    m = re.search(r"`(make install[^`]*)`", text[text.index(block) + len(block):])
    if not m:
        raise SystemExit(f"error: {path}: no `make install...` after the block after {TEA_MARK!r}")
    return [mine[0], m.group(1), doc_block(path, TEA_INDEX_MARK)]


def fill(command, kit, directory):
    """COMMAND with the doc's placeholders KIT and DIR replaced."""
    command = re.sub(r"\bKIT\b", lambda _: shlex.quote(kit), command)
    return re.sub(r"\bDIR\b", lambda _: shlex.quote(directory), command)


def tree_listing(top):
    return sorted(os.path.relpath(os.path.join(d, f), top)
                  for d, _, files in os.walk(top) for f in files)


def build_tea(work, row, commands, source, files):
    """The TEA section's COMMANDS (tea_commands') for ROW's target in a
    fresh copy of the sources SOURCE, against a kit of its own; FILES, the
    directory they install, put into myapp-TARGET/lib/. Returns the
    problems found."""
    target = row["name"]
    top = os.path.join(work, "tea", target)
    os.makedirs(top)
    kit, directory, src = (os.path.join(top, n) for n in ("kit", "dir", "src"))
    log = os.path.join(top, "log")
    with open(log, "w", encoding="utf-8") as out:
        def sh(command, cwd):
            out.write(f"== {command}\n")
            out.flush()
            return subprocess.run(["bash", "-euo", "pipefail", "-c", command], cwd=cwd,
                                  stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.STDOUT).returncode == 0
        if not sh(f"{shlex.quote(os.path.join(ROOT, 'scripts', 'build-folder.sh'))}"
                  f" {target} {shlex.quote(kit)} --kit", work):
            return [f"the {target} kit was not laid out (see {log})"]
        shutil.copytree(source, src, symlinks=True)
        kit_before = tree_listing(kit)
        configure, install, index = commands
        problems = []
        for command in (configure, install):
            if not sh(fill(command, kit, directory), src):
                problems.append(f"{target}: {command} failed (see {log})")
                break
        # The install's mistakes show in the kit even when it fails.
        added = sorted(set(tree_listing(kit)) - set(kit_before))
        if added:
            problems.append(f"{target}: the install put files into the kit:"
                            f" {', '.join(added[:5])}")
        lib = os.path.join(directory, "lib")
        for f in files if not problems else []:
            if not os.path.isfile(os.path.join(lib, f, "pkgIndex.tcl")):
                problems.append(f"{target}: no DIR/lib/{f}/pkgIndex.tcl (DIR/lib/ holds"
                                f" {sorted(os.listdir(lib)) if os.path.isdir(lib) else 'nothing'})")
        if not problems and not sh(fill(index, kit, directory), src):
            problems.append(f"{target}: the block after {TEA_INDEX_MARK!r} failed (see {log})")
    for f in files if not problems else []:
        shutil.copytree(os.path.join(lib, f), os.path.join(work, f"myapp-{target}", "lib", f))
    return problems


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    work = os.path.abspath(argv[0])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "myapp"))
    os.symlink(os.path.join(ROOT, "scripts"), os.path.join(work, "scripts"))
    with open(os.path.join(work, "myapp", "test.tcl"), "w", encoding="utf-8") as f:
        f.write(TEST_TCL)
    # The TEA builds, for the three targets at once; each configure runs
    # on one core.
    table = packages.load_table()
    tea = table["packages"][TEA_PACKAGE]
    # dpkg-source leaves the original tarballs beside the tree it unpacks.
    source = os.path.join(work, "tea", "source", "tree")
    os.makedirs(os.path.dirname(source))
    try:
        packages.unpack_source(packages.row_sources(tea)[0], source)
    except packages.Refusal as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    rows = targets.load()
    commands = [tea_commands(r["triple"] if r["toolchain"] else None) for r in rows]
    print(f"== docs/extensions.md's TEA commands, in {TEA_PACKAGE}'s sources, for"
          f" {', '.join(r['name'] for r in rows)}:", flush=True)
    with concurrent.futures.ThreadPoolExecutor(len(rows)) as pool:
        results = list(pool.map(lambda r, c: build_tea(work, r, c, source, tea["files"]),
                                rows, commands))
    for row, problems in zip(rows, results):
        for line in problems:
            print(f"FAIL: {line}", flush=True)
        if not problems:
            print(f"ok: {row['name']}: {', '.join(tea['files'])} in DIR/lib/, none in the kit",
                  flush=True)
    if any(results):
        for row in rows:
            log = os.path.join(work, "tea", row["name"], "log")
            if os.path.isfile(log):
                with open(log, encoding="utf-8", errors="replace") as f:
                    print(f"== the end of {log}:\n" + "".join(f.readlines()[-30:]), flush=True)
        return 1
    block = doc_block()
    print(f"== docs/extensions.md's block, in {work}:\n{block}", flush=True)
    subprocess.run(["bash", "-euo", "pipefail", "-c", block], cwd=work, check=True,
                   stdin=subprocess.DEVNULL)
    failures = []
    wine_env = dict(os.environ, WINEPREFIX=os.path.join(work, "wine"), WINEDEBUG="-all",
                    WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    for row in rows:
        target = row["name"]
        folder = os.path.join(work, "out", f"launch-{target}")
        exe = os.path.join(folder, "launch" + row["exe_suffix"])
        if row["runs"] == "wine":
            subprocess.run(["sh", os.path.join(HERE, "wine_prefix.sh"), wine_env["WINEPREFIX"]],
                           env=wine_env, check=True)
            command, env = ["wine", exe], wine_env
        else:
            command, env = [exe], None
        subprocess.run(["timeout", "120", *command], env=env, stdin=subprocess.DEVNULL)
        try:
            with open(folder + ".txt", encoding="utf-8") as f:
                got = f.read().strip()
        except OSError:
            got = "(nothing: the application did not run)"
        print(f"{'ok' if got == EXPECTED else 'FAIL'}: {target}: {got}", flush=True)
        if got != EXPECTED:
            failures.append(target)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
