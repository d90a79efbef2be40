"""The launcher's build trees: one of its own for each target, Tcl line,
preset and set of settings (build/ship/PRESET-KEY), built under a lock and
installed into a stage with the folder's packages.
"""

import fcntl
import hashlib
import os
import re

from appcopy import copy_entries, copy_file
from archives import ONE_FILE_WORD
import command
from command import Refusal
from files import FOLDER_MARK, lock, read_text, remove
from names import LIB_INDEX, LIB_INDEX_TEXT
from outdir import MARKS_READ, MARK_TEXT
import packages
import targets
from targets import ROOT
from tcltk_lock import run, static_tcltk_prefix, tcltk_ready


# The shipping runs' build trees, one for each target and set of settings.
TREES = os.path.join(ROOT, "build", "ship")
# A run keeps this many of a preset's trees (the most recently used), so
# that a rerun with the same settings finds its tree built.
TREES_KEPT = 4


def tree_words(with_host, words):
    return [f"-DLAUNCHER_BUILD_MINIMAL_HOST={'ON' if with_host else 'OFF'}", *words]


def tree_path(target, tests, with_host, words, tcltk_stamp, tcl=None):
    """The build tree of a folder run: one of its own for each target, Tcl
    line, preset, set of settings and Tcl/Tk build, so that no setting of
    another run (another application, a benchmark's variant, a test build)
    reaches it, and a rerun with the same ones finds it built."""
    preset = targets.preset_name(target, tcl, tests)
    key = hashlib.sha256()
    for part in [preset, *tree_words(with_host, words), tcltk_stamp]:
        key.update(part.encode("utf-8", "surrogateescape") + b"\0")
    for rel in ("targets.json", "CMakePresets.json", "cmake/BasePresets.json",
                "cmake/TargetPresets.json"):
        key.update(read_text(os.path.join(ROOT, rel)).encode("utf-8") + b"\0")
    return os.path.join(TREES, f"{preset}-{key.hexdigest()[:16]}"), preset


def prune_trees(preset, keep):
    """Removes all but the KEEP most recently used trees of PRESET, leaving
    alone any that a run holds."""
    pattern = re.compile(re.escape(preset) + r"-[0-9a-f]{16}\Z")
    try:
        names = [n for n in os.listdir(TREES) if pattern.match(n)]
    except FileNotFoundError:
        return
    def used(name):
        try:
            return os.stat(os.path.join(TREES, name, ".used")).st_mtime
        except OSError:
            return 0
    for name in sorted(names, key=used, reverse=True)[keep:]:
        tree = os.path.join(TREES, name)
        fd = lock(tree + ".lock", fcntl.LOCK_EX | fcntl.LOCK_NB)
        if fd is None:
            continue
        try:
            remove(tree)
            os.unlink(tree + ".lock")
        finally:
            os.close(fd)


def build_into(target, stage, settings, with_host, tests, package_names=(), checked=(),
               app=None, kept=None, deferred=None, tcl=None):
    """Builds TARGET's launcher in its tree and installs the folder in STAGE,
    with the packages PACKAGE_NAMES in its lib/. CHECKED: the digests of
    the settings checks this run passed, which CMake's check need not make
    again. APP: the application directory and its entries as this run
    scanned it, copied from that scan instead of CMake's install scanning
    it again, replacing nothing the install put there; its files that KEPT
    (a Kept) holds unchanged are linked from there. DEFERRED, a list: the
    application's files are listed there instead (copy_entries), and what
    is checked of the folder's files is left to the caller as well. TCL:
    the Tcl line (LAUNCHER_TCL), the default for None."""
    row = targets.target(target)
    env = {"SHIP_CHECKED": " ".join(checked)}
    if app is not None:
        env["SHIP_COPIES_APP"] = "1"
    # A one-file program has Tcl and Tk linked in, on every target.
    static = ONE_FILE_WORD in settings and row["tcltk"] != "static"
    tcltk, stamp = tcltk_ready(target, tcl, static)
    if static:
        settings = [*settings, f"-DTCLTK_PREFIX={static_tcltk_prefix(target, tcl)}"]
    line = targets.line(tcl)["line"]
    try:
        tree, preset = tree_path(target, tests, with_host, settings, stamp, tcl)
        os.makedirs(TREES, exist_ok=True)
        fd = lock(tree + ".lock", fcntl.LOCK_EX)
        try:
            # A tree configured once keeps its settings: its own build
            # reruns CMake when the project's files change.
            if not os.path.isfile(os.path.join(tree, ".configured")):
                run(["cmake", "--preset", preset, "-B", tree,
                     *tree_words(with_host, settings)], quiet=True, env=env)
                with open(os.path.join(tree, ".configured"), "w", encoding="utf-8") as f:
                    f.write("configured by scripts/lib/ship.py\n")
            run(["cmake", "--build", tree, f"-j{command.jobs()}"], env=env)
            run(["cmake", "--install", tree, "--prefix", stage], quiet=True, env=env)
            if app is not None:
                copy_entries(app[1], stage, app[0], True, kept, deferred)
            if with_host:
                suffix = row["exe_suffix"]
                copy_file(os.path.join(tree, "bench", "minimal_host" + suffix),
                          os.path.join(stage, "minimal_host" + suffix), 0o755)
            with open(os.path.join(tree, ".used"), "w", encoding="utf-8") as f:
                f.write("last used by a run of scripts/lib/ship.py\n")
        finally:
            os.close(fd)
        prune_trees(preset, TREES_KEPT)
        # Built through the kit of the Tcl/Tk build this run holds.
        add_packages(target, stage, package_names, line, check=deferred is None,
                     held={(target, line)})
        add_lib_index(stage, app[1] if app else ())
    finally:
        os.close(tcltk)
    MARKS_READ.clear()
    with open(os.path.join(stage, FOLDER_MARK), "w", encoding="utf-8") as f:
        f.write(MARK_TEXT)


def add_lib_index(stage, app_entries):
    """LIB_INDEX in STAGE's lib/, when there is one, unless the application
    (APP_ENTRIES, its scan) or the install put one there."""
    lib = os.path.join(stage, "lib")
    if (os.path.isdir(lib) and not os.path.islink(lib)
            and not os.path.lexists(os.path.join(stage, LIB_INDEX))
            and all(rel != LIB_INDEX for rel, _, _ in app_entries)):
        with open(os.path.join(stage, LIB_INDEX), "w", encoding="utf-8") as f:
            f.write(LIB_INDEX_TEXT)
        os.chmod(os.path.join(stage, LIB_INDEX), 0o644)


def add_packages(target, stage, package_names, tcl, check=True, held=()):
    """The packages of the Tcl line TCL into STAGE's lib/, and
    CHECK_folder_libraries. HELD: the Tcl/Tk builds the caller holds."""
    try:
        if package_names:
            packages.lay_out(target, os.path.join(stage, "lib"), package_names,
                             packages.load_table(tcl=tcl), held)
    except packages.Refusal as e:
        raise Refusal(str(e)) from None
    if check:
        check_folder_libraries(target, stage)


def check_folder_libraries(target, folder):
    """A Linux folder, whose launcher holds Tcl and Tk, refuses any shared
    library that links them again."""
    if targets.target(target)["tcltk"] == "static":
        problems = packages.static_problems(folder)
        if problems:
            raise Refusal(f"the {target} folder cannot hold:\n  " + "\n  ".join(problems))
