#!/usr/bin/env python3
"""docs/extensions.md's commands, run as they stand: an extension built from
the kit's skeleton for every target, shipped with build-dist.sh through
LAUNCHER_TARGET_APP_DIR, and loaded in each shipped folder (natively, and
under Wine for the Windows targets).

The block run is the sh block after the line that names this file. It runs
in a scratch directory that stands for the launcher's checkout (its
scripts/ is the checkout's), beside an application directory myapp/ whose
test.tcl loads the extension and writes what it got beside its folder.

Usage: tests/extension_kit_test.py WORKDIR    (needs DISPLAY, and Wine)
"""

import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.realpath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "scripts", "lib"))
import targets  # noqa: E402

DOC = os.path.join(ROOT, "docs", "extensions.md")
MARK = "tests/extension_kit_test.py runs this block"

# Loads the extension, and says what it computed and whether it came from
# the folder's own lib/.
TEST_TCL = r"""
set here [file dirname [file normalize [info script]]]
if {[catch {
    package require example
    set file [lindex [lsearch -inline -index 1 [info loaded] Example] 0]
    set from [expr {[file dirname [file dirname [file normalize $file]]] eq [file join $here lib]}]
    set result "[example::twice 21] from-folder=$from"
} message]} {
    set result "error: $message"
}
set f [open [file join [file dirname $here] "[file tail $here].txt"] w]
puts $f $result
close $f
destroy .
"""
EXPECTED = "42 from-folder=1"


def doc_block(path=DOC):
    """The sh block after the line that holds MARK."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    m = re.search(re.escape(MARK) + r"[^\n]*\n```sh\n(.*?)\n```", text, re.S)
    if not m:
        raise SystemExit(f"error: {path} has no sh block after a line naming {MARK!r}")
    return m.group(1)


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
    block = doc_block()
    print(f"== docs/extensions.md's block, in {work}:\n{block}", flush=True)
    subprocess.run(["bash", "-euo", "pipefail", "-c", block], cwd=work, check=True,
                   stdin=subprocess.DEVNULL)
    failures = []
    wine_env = dict(os.environ, WINEPREFIX=os.path.join(work, "wine"), WINEDEBUG="-all",
                    WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    for row in targets.load():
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
