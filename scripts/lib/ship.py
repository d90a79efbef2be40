#!/usr/bin/env python3
"""Builds an application's folders and archives, by the shipping rules.

  ship.py folder TARGET OUTDIR [--with-minimal-host] [--tests] [--kit] [--one-file] [-DNAME=VALUE ...]
  ship.py dist OUTDIR [--installers] [--sign] [--targets=TARGET,...] [--one-file] [-DNAME=VALUE ...]
  ship.py tree TARGET [--with-minimal-host] [--tests] [-DNAME=VALUE ...]
                                (the build tree such a folder run uses)
  ship.py check-settings        (CMake, at configure time: SHIP_* variables)
  ship.py check-setting-names   (CMake, at the end of the configuration)
  ship.py copy-app SRC DEST [--windows]   (CMake, at install time)

The rules, in the order a run meets them:

Where output may go. Relative paths are the caller's. OUTDIR may not be /,
the home directory, the application directory (or lie in it, or hold it),
the checkout or a part of it (only new directories under build/, or new
ones beside the checkout's own files), and an existing OUTDIR must be empty
or carry this program's mark. Output is built beside the old one, in a
stage that carries the mark and is locked while the run lasts, and renamed
into place, so a failed run leaves the old one as it was; a stage whose run
has ended is removed by the next run. A mount point is built in a stage
inside it, and its entries are swapped.

Whose names. The folder's own files' names (FOLDER_OWN_NAMES) are refused
in the application directory, in a target's own (LAUNCHER_TARGET_APP_DIR,
@TARGET@ replaced by the target's name, copied after it; an entry both hold
is refused, a directory both hold merges) and as LAUNCHER_NAME, as are an application
directory that is a shipped folder or holds the checkout.

Whose data. A folder's mark lists what the command put in it; a rebuild
that finds anything else there, or a file changed since, refuses.

What is shipped. Regular files and directories, the owner's executable bit
kept and group/other normalised to read (and execute). A link to something
inside the application directory is shipped as a copy of it; one that
points outside, dangles or loops is refused, as are FIFOs, sockets, devices
and unreadable files; .git, .hg and .svn are left out. Windows folders
refuse names Windows cannot hold.

Where it builds. Each run builds the launcher in a tree of its own for its
target, preset and words (build/ship/PRESET-KEY), under a lock; a rerun
with the same words finds it built. A run reads the application directory
once, for its checks and its copy, and a rerun keeps the files that did
not change: the same files, linked from the folder it replaces. The target's Tcl/Tk is built under a
lock that each run holds shared while it reads it. A target's facts come
from targets.json, the application settings from cmake/Application.cmake.

Archives. Sorted UTF-8 member names (the zip's UTF-8 flag set), owner 0/0,
every timestamp SOURCE_DATE_EPOCH or a fixed one: the same inputs give the
same bytes. Files of any size (zip64 where needed), trees of any depth; a
Windows zip's path longer than Explorer extracts is warned of.
"""

import concurrent.futures
import contextlib
import difflib
import hashlib
import json
import os
import re
import signal
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
from appcopy import app_only_dirs, app_scan, copy_app, copy_deferred, scan  # noqa: E402
from archives import (  # noqa: E402
    ONE_FILE_WORD, archive_epoch, one_file_name, one_file_problems, write_archive,
    write_one_file)
import command  # noqa: E402
from command import Refusal  # noqa: E402
from files import FOLDER_MARK, read_text, remove, walk  # noqa: E402
import installers  # noqa: E402
from names import TARGETS, is_windows, own_name_clashes, shown  # noqa: E402
from outdir import (  # noqa: E402
    DIST_MARK, Kept, MADE_FROM, check_outdir, check_replaceable_file, close_stage,
    installer_left, marked, open_output_stage, open_stage, put_in_place, read_record,
    refuse_users_entries, replace_recorded, seal_folder_mark, unchanged, write_folder_mark,
    write_manifest)
import packages  # noqa: E402
from settings import (  # noqa: E402
    Settings, lib_index_warnings, settings_digest, settings_problems, unknown_setting_problems)
import targets  # noqa: E402
from targets import ROOT  # noqa: E402
from tcltk_lock import tcltk_ready  # noqa: E402
from trees import build_into, check_folder_libraries, tree_path  # noqa: E402

# The rules above live one job a module, each importing only the ones before
# it (tests/check_layers.py): names.py (Windows' names, the folder's own),
# settings.py (the application settings and their refusals), appcopy.py
# (reading and copying the application directory), archives.py, outdir.py
# (where output may go: marks, records, stages, Kept, the dist manifest),
# trees.py (the launcher's build trees) and tcltk_lock.py (the Tcl/Tk build
# and its lock, which packages.py takes too). This module holds the commands.


def kit(target, outdir, tcl=None):
    """TARGET's extension kit, laid out in OUTDIR by the folder's rules."""
    try:
        line = targets.line(tcl)
    except targets.TableError as e:
        raise Refusal(f"LAUNCHER_TCL: {e}") from None
    if not line["packages"]:
        raise Refusal(f"--kit: the extension kit is made for Tcl {targets.line()['line']};"
                      f" Tcl {line['line']}'s comes with its packages")
    out = check_outdir(os.path.abspath(outdir), os.path.join(ROOT, "app"),
                       os.path.join(ROOT, "res", "launch.ico"), FOLDER_MARK)
    stage, lock, inside = open_output_stage(out)
    try:
        ours = (os.path.basename(stage),)
        refuse_users_entries(out, ours)
        new = os.path.join(stage, "new")
        tcltk, _ = tcltk_ready(target, tcl)
        try:
            packages.lay_out_kit(target, new, line["line"], held={(target, line["line"])})
        finally:
            os.close(tcltk)
        packages.fill_kit_place(new, out, new)
        write_folder_mark(new)
        refuse_users_entries(out, ours, read_record(new))
        put_in_place(new, out, os.path.join(stage, "old"), inside)
    except packages.Refusal as e:
        raise Refusal(str(e)) from None
    finally:
        close_stage(stage, lock)
    print(out)


def folder(target, outdir, options, words):
    if "--kit" in options:
        line = [w for w in words if re.match(r"-DLAUNCHER_TCL(:[A-Z]+)?=", w)]
        ignored = [o for o in options if o != "--kit"] + [
            shown(w) for w in words if w not in line]
        if ignored:
            raise Refusal("--kit lays out Tcl/Tk's kit for building extensions, with no"
                          " application: it takes no " + ", ".join(ignored))
        return kit(target, outdir, Settings(line).tcl)
    windows = targets.target(target)["windows_names"]
    settings = Settings(words)
    one_file = "--one-file" in options
    if one_file:
        others = [o for o in options if o != "--one-file"]
        if others:
            raise Refusal("--one-file makes the shipped program alone: it takes no "
                          + ", ".join(others))
        problems = one_file_problems([target], settings.tcl)
        if problems:
            raise Refusal("\n".join(problems))
    settings.check(windows, target)
    settings.check_packages([target])
    with_host = "--with-minimal-host" in options
    if with_host:
        problems = []
        for setting, directory in (("LAUNCHER_APP_DIR", settings.app_dir),
                                   ("LAUNCHER_TARGET_APP_DIR", settings.target_dir(target))):
            if directory:
                problems += own_name_clashes(app_scan(directory, windows)[0], settings.name,
                                             windows, with_host, setting)
        if problems:
            raise Refusal("\n".join(problems))
    out = check_outdir(os.path.abspath(outdir), settings.app_dir, settings.icon, FOLDER_MARK,
                       [settings.target_dir(target)])
    stage, lock, inside = open_output_stage(out)
    try:
        ours = (os.path.basename(stage),)
        refuse_users_entries(out, ours)
        new = os.path.join(stage, "new")
        os.mkdir(new, 0o755)
        os.chmod(new, 0o755)
        app_entries = app_scan(settings.app_dir, windows)[0]
        # The application's files wait until the rest is built: when the
        # folder already holds all that and them as they are, it stays.
        deferred = []
        build_into(target, new, settings.words_for(target) + ([ONE_FILE_WORD] if one_file else []),
                   with_host, "--tests" in options,
                   settings.packages, settings.checked, (settings.app_dir, app_entries),
                   deferred=deferred, tcl=settings.tcl)
        if one_file:
            print(put_one_file_in_place(target, settings, new, deferred, stage, out, inside))
            return
        if unchanged(out, new, deferred):
            print(out)
            return
        kept = Kept(out, ours)
        sources = copy_deferred(deferred, new, settings.app_dir, kept)
        check_folder_libraries(target, new)
        # The application's own directories were checked as its scan read
        # them (a target's own directory may join them: then the whole stage).
        apps = () if settings.target_dir(target) else app_only_dirs(app_entries)
        problems = scan(new, windows, leave_out=(FOLDER_MARK, *apps))[1]
        if problems:
            raise Refusal(f"the {target} folder cannot be shipped:\n  " + "\n  ".join(problems))
        kept.settle(new, os.path.join(stage, "kept"), apps)
        write_folder_mark(new, sources)
        refuse_users_entries(out, ours, read_record(new))
        put_in_place(new, out, os.path.join(stage, "old"), inside)
        remove(os.path.join(stage, "old"))
        seal_folder_mark(out, os.path.join(stage, "seal"))
    finally:
        close_stage(stage, lock)
    print(out)


def put_one_file_in_place(target, settings, new, deferred, stage, out, inside):
    """The folder NEW, built with ONE_FILE_WORD and the application's files
    still DEFERRED, made one file, alone in OUT (through the STAGE of OUT,
    INSIDE it when it is a mount point); returns the file's path."""
    windows = targets.target(target)["windows_names"]
    copy_deferred(deferred, new, settings.app_dir)
    check_folder_libraries(target, new)
    launcher = settings.name + targets.target(target)["exe_suffix"]
    one = os.path.join(stage, "one")
    os.mkdir(one, 0o755)
    os.chmod(one, 0o755)
    write_one_file(os.path.join(one, launcher), new, launcher, windows)
    write_folder_mark(one)
    ours = (os.path.basename(stage),)
    refuse_users_entries(out, ours, read_record(one))
    put_in_place(one, out, os.path.join(stage, "old"), inside)
    remove(os.path.join(stage, "old"))
    seal_folder_mark(out, os.path.join(stage, "seal"))
    return os.path.join(out, launcher)


def make_one_file(target, settings, stage):
    """TARGET's one-file program, built in a folder of its own in STAGE
    (the launcher built with ONE_FILE_WORD); returns the file's path."""
    row = targets.target(target)
    new = os.path.join(stage, f"one-file-{target}")
    os.mkdir(new, 0o755)
    os.chmod(new, 0o755)
    app_entries = app_scan(settings.app_dir, row["windows_names"])[0]
    build_into(target, new, settings.words_for(target) + [ONE_FILE_WORD], False, False,
               settings.packages, settings.checked, (settings.app_dir, app_entries),
               tcl=settings.tcl)
    path = os.path.join(stage, one_file_name(settings.name, target))
    write_one_file(path, new, settings.name + row["exe_suffix"], row["windows_names"])
    remove(new)
    return path


def tree(target, options, words):
    """Prints the tree a folder run with these arguments builds in (once the
    target's Tcl/Tk is built: the tree is that build's too)."""
    settings = Settings(words)
    stamp = read_text(os.path.join(targets.tcltk_prefix(target, ROOT, settings.tcl), ".complete"))
    print(tree_path(target, "--tests" in options, "--with-minimal-host" in options,
                    settings.words_for(target), stamp, settings.tcl)[0])


def dist(outdir, words, options=()):
    chosen = chosen_targets(options)
    settings = Settings(words)
    # Every target's rules: the Windows names, each platform's own names,
    # and each target's own directory.
    for target in sorted(chosen, key=lambda t: not is_windows(t)):
        settings.check(is_windows(target), target)
    settings.check_packages(chosen, dist=True)
    make_installers = "--installers" in options
    sign = "--sign" in options
    one_file = "--one-file" in options
    if one_file:
        problems = one_file_problems(chosen, settings.tcl)
        if problems:
            raise Refusal("\n".join(problems))
    epoch = archive_epoch()
    if make_installers or sign:
        kinds = {targets.target(t)["installer"]["kind"] for t in chosen} if make_installers else ()
        names = []
        if "msi" in kinds:
            msi_targets = [t for t in chosen if targets.target(t)["installer"]["kind"] == "msi"]
            for setting, directory in [("LAUNCHER_APP_DIR", settings.app_dir)] + [
                    ("LAUNCHER_TARGET_APP_DIR", settings.target_dir(t))
                    for t in msi_targets if settings.target_dir(t)]:
                names += [f"{setting}: {shown(rel)}" for rel, _, _ in app_scan(directory, True)[0]]
        installers.check(settings.name, settings.version, sign, settings.company,
                         settings.deb_package, names, kinds)
    out = check_outdir(os.path.abspath(outdir), settings.app_dir, settings.icon, DIST_MARK,
                       [settings.target_dir(t) for t in chosen])
    mark = os.path.join(out, DIST_MARK)
    manifest, made_from = {}, {}
    if os.path.isfile(mark):
        try:
            with open(mark, encoding="utf-8") as f:
                recorded = json.load(f)
            manifest = recorded.get("archives", {})
            made_from = recorded.get(MADE_FROM, {})
        except (ValueError, AttributeError):
            manifest, made_from = {}, {}
    if not isinstance(made_from, dict):
        made_from = {}
    outputs = []
    singles = {}  # a target's one-file program, with --one-file
    for target in chosen:
        base = os.path.join(out, f"{settings.name}-{target}")
        archive = f"{base}.{targets.target(target)['archive']}"
        if os.path.lexists(base) and (os.path.islink(base) or not os.path.isdir(base) or (
                os.listdir(base) and not marked(base, FOLDER_MARK))):
            raise Refusal(f"{base} exists and was not made by this command"
                          f" (it holds no {FOLDER_MARK}); move it away first")
        refuse_users_entries(base)
        check_replaceable_file(archive, manifest)
        single = None
        if one_file:
            single = os.path.join(out, one_file_name(settings.name, target))
            check_replaceable_file(single, manifest)
        installer = None
        if make_installers:
            installer = os.path.join(out, installers.file_name(
                targets.target(target), settings.name, settings.version, settings.deb_package))
            check_replaceable_file(installer, manifest)
        outputs.append((target, base, archive, installer))
        if single:
            singles[target] = single
    os.makedirs(out, exist_ok=True)
    if not os.path.lexists(mark):
        write_manifest(mark, {})
    # One stage for every run into OUTDIR, whatever its application's
    # name: two runs at once would each write the manifest.
    stage, lock = open_stage(out, "build-dist", f"OUTDIR {out}")
    # The installers that were made from the same inputs as the ones there,
    # left as they are.
    unchanged_installers = set()
    try:
        with (installers.signer() if sign else contextlib.nullcontext()) as keys:
            made = []  # (folder, archive, installer) built in the stage
            made_singles = {}  # the one-file programs built in the stage
            for target, base, archive, installer in outputs:
                print(f"== {target}: {base}", file=sys.stderr)
                new = os.path.join(stage, os.path.basename(base))
                os.mkdir(new, 0o755)
                os.chmod(new, 0o755)
                kept = Kept(base)
                app_entries = app_scan(settings.app_dir, is_windows(target))[0]
                build_into(target, new, settings.words_for(target), False, False,
                           settings.packages, settings.checked, (settings.app_dir, app_entries),
                           kept, tcl=settings.tcl)
                if target in singles:
                    made_singles[target] = make_one_file(target, settings, stage)
                    # Last: the signature covers the appended archive.
                    if sign and targets.target(target)["installer"]["kind"] == "msi":
                        installers.sign_file(made_singles[target], settings.name, epoch, keys)
                if sign and targets.target(target)["installer"]["kind"] == "msi":
                    installers.sign_folder(new, settings.name, epoch, keys)
                kept.settle(new, os.path.join(stage, "kept"), () if settings.target_dir(target)
                            else app_only_dirs(app_entries))
                write_folder_mark(new)
                made.append((new, os.path.join(stage, os.path.basename(archive)),
                             installer and os.path.join(stage, os.path.basename(installer))))
            # The archives side by side: a large file costs the time of one.
            with concurrent.futures.ThreadPoolExecutor(len(outputs)) as pool:
                for job in [pool.submit(write_archive, new_archive, os.path.basename(new), new,
                                        targets.target(target)["archive"], is_windows(target))
                            for (target, *_), (new, new_archive, _) in zip(outputs, made)]:
                    job.result()
            for (target, *_, installer), (new, _, new_installer) in zip(outputs, made):
                if not new_installer:
                    continue
                inputs = installer_inputs(targets.target(target), new, settings, epoch, sign)
                name = os.path.basename(installer)
                if made_from.get(name) == inputs and installer_left(installer, manifest):
                    unchanged_installers.add(name)
                    continue
                installers.make(targets.target(target), new, new_installer, settings, epoch,
                                keys)
                made_from[name] = inputs
        for (target, base, *_), (new, *_) in zip(outputs, made):
            refuse_users_entries(base, new_record=read_record(new))
        # Everything is built: only now is anything replaced, and the
        # manifest knows each archive before and after it is renamed, so
        # that a run that ends between them leaves one the next run takes.
        for (target, base, archive, installer), (new, new_archive, new_installer) in zip(
                outputs, made):
            put_in_place(new, base, os.path.join(stage, "old-" + target))
            replace_recorded(new_archive, archive, manifest, mark, made_from)
            if installer and os.path.basename(installer) not in unchanged_installers:
                replace_recorded(new_installer, installer, manifest, mark, made_from)
            if target in singles:
                replace_recorded(made_singles[target], singles[target], manifest, mark, made_from)
    finally:
        close_stage(stage, lock)
    print(f"Folders and archives in {out}:")
    for target, base, archive, installer in outputs:
        for path in [archive] + [p for p in (installer, singles.get(target)) if p]:
            print(f"  {os.path.basename(path)}  {os.path.getsize(path) / 1e6:.1f} MB")


def installer_inputs(row, folder, settings, epoch, sign):
    """A digest of all that the installer of the target ROW's FOLDER is made
    from: every file of the folder as the installer takes it (its path, mode
    and bytes; the mark left out), the settings it reads, the time it is
    dated, the signing key, and the program that makes it. The same digest
    and the same file as the run that made it: a rerun leaves it alone."""
    h = hashlib.sha256()

    def add(*parts):
        for part in parts:
            h.update(str(part).encode("utf-8", "surrogateescape") + b"\0")

    add(json.dumps(row, sort_keys=True), settings.name, settings.version, settings.company,
        settings.copyright, settings.maintainer, settings.deb_package, epoch)
    for rel, st in walk(folder):
        if rel == FOLDER_MARK:
            continue
        add(rel, oct(st.st_mode))
        if stat.S_ISREG(st.st_mode):
            add(packages.file_hash(os.path.join(folder, rel)))
    tools = [installers.__file__] + ([os.environ.get("LAUNCHER_SIGN_PFX", "")] if sign else [])
    for path in tools:
        add(packages.file_hash(os.path.realpath(path)))
    return h.hexdigest()


# ---- Commands ----------------------------------------------------------------

USAGE = {
    "folder": f"build-folder.sh {'|'.join(TARGETS)} OUTDIR"
              " [--with-minimal-host] [--tests] [--kit] [--one-file] [-DNAME=VALUE ...]",
    "dist": "build-dist.sh OUTDIR [--installers] [--sign] [--targets=TARGET,...] [--one-file]"
            " [-DSETTING=VALUE ...]",
}
# Each command's options, and which command has the ones it has not.
OPTIONS = {
    "folder": ("--with-minimal-host", "--tests", "--kit", "--one-file"),
    "dist": ("--installers", "--sign", "--targets=", "--one-file"),
}
COMMAND_NAMES = {"folder": "build-folder.sh", "dist": "build-dist.sh"}


def option_name(word):
    return word.split("=", 1)[0] + "=" if word.startswith("--targets=") else word


def argument_problems(command, args):
    """What is wrong with the words of COMMAND (folder or dist): each word
    that is out of place named, with where it belongs."""
    name = COMMAND_NAMES[command]
    positional = 2 if command == "folder" else 1
    problems = []
    heads = args[:positional]
    if len(heads) < positional or any(not h or h.startswith("-") for h in heads):
        what = "TARGET OUTDIR" if command == "folder" else "OUTDIR"
        problems.append(f"{name} takes {what} first, then its options and settings")
        return problems
    if command == "folder" and args[0] not in TARGETS:
        near = difflib.get_close_matches(args[0], TARGETS, 1, 0.5)
        problems.append(f"{shown(args[0])} is not a target ({', '.join(TARGETS)})"
                        + (f"; did you mean {near[0]}?" if near else ""))
    for word in args[positional:]:
        if word.startswith("-D") and re.match(r"-D[A-Za-z_0-9]+(:[A-Z]+)?=", word):
            continue
        option = option_name(word)
        if option in OPTIONS[command]:
            continue
        other = next((c for c, opts in OPTIONS.items() if c != command and option in opts), None)
        if other:
            problems.append(f"{shown(word)}: {name} has no such option; it is"
                            f" {COMMAND_NAMES[other]}'s ({USAGE[other]})")
        elif word == "-D" or word.startswith("-D"):
            problems.append(f"{shown(word)}: a setting is one word, -DNAME=VALUE")
        elif re.match(r"[A-Za-z_][A-Za-z_0-9]*(:[A-Z]+)?=", word):
            problems.append(f"{shown(word)}: a setting is given with -D: -D{shown(word)}")
        elif word.startswith("-"):
            problems.append(f"{shown(word)}: {name} has no such option"
                            f" (it has {', '.join(OPTIONS[command])})")
        else:
            problems.append(f"{shown(word)}: a word too many; {name} takes"
                            f" {'TARGET OUTDIR' if command == 'folder' else 'OUTDIR'}"
                            " once, then options and -D settings")
    return problems


def chosen_targets(options):
    """The targets --targets=A,B names (all of them by default), in the table's order."""
    given = [o.split("=", 1)[1] for o in options if o.startswith("--targets=")]
    if not given:
        return TARGETS
    names = [n for value in given for n in value.split(",") if n]
    unknown = [n for n in names if n not in TARGETS]
    if unknown or not names:
        raise Refusal(f"--targets: {', '.join(map(shown, unknown)) or 'nothing'} is not a"
                      f" target ({', '.join(TARGETS)})")
    return tuple(t for t in TARGETS if t in names)


def main(argv):
    # No child inherits the signing password (installers.signer reads it).
    installers.take_password()
    # An interrupted run ends through the clean-ups, as on Ctrl-C.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    command, args = (argv[0], argv[1:]) if argv else ("", [])
    try:
        if command in ("folder", "dist"):
            problems = argument_problems(command, args)
            if problems:
                for problem in problems:
                    print(f"error: {problem}", file=sys.stderr)
                return usage(command)
        if command == "folder":
            options = [a for a in args[2:] if not a.startswith("-D")]
            folder(args[0], args[1], options, [a for a in args[2:] if a.startswith("-D")])
        elif command == "tree" and args and args[0] in TARGETS:
            options = [a for a in args[1:] if not a.startswith("-D")]
            if set(options) - {"--with-minimal-host", "--tests"}:
                print(__doc__, file=sys.stderr)
                return 2
            tree(args[0], options, [a for a in args[1:] if a.startswith("-D")])
        elif command == "dist":
            options = [a for a in args[1:] if not a.startswith("-D")]
            dist(args[0], [a for a in args[1:] if a.startswith("-D")], options)
        elif command == "check-settings":
            env = os.environ
            declared = json.loads(env.get("SHIP_SETTINGS", "[]"))
            values = {d["name"]: env.get("SHIP_" + d["name"], "") for d in declared}
            windows = env.get("SHIP_WINDOWS") == "1"
            if settings_digest(declared, values, windows) in env.get("SHIP_CHECKED", "").split():
                return 0  # the run that configures has checked these very values
            problems = settings_problems(declared, values, windows)
            if problems:
                print("\n".join(problems), file=sys.stderr)
                return 1
            by_check = {d["check"]: values[d["name"]] for d in declared}
            # On standard output: CMake shows it as a warning.
            print("\n".join(lib_index_warnings(by_check["app-dir"],
                                               by_check["target-app-dir"], windows)))
        elif command == "check-setting-names":
            # CMake, at the end of the configuration: the LAUNCHER_* names it
            # was given on its command line (SHIP_GIVEN) and the ones the
            # project's own code declared (SHIP_BUILD), ';'-separated.
            env = os.environ
            declared = json.loads(env.get("SHIP_SETTINGS", "[]"))
            build = [n for n in env.get("SHIP_BUILD", "").split(";") if n]
            given = [n for n in env.get("SHIP_GIVEN", "").split(";") if n]
            problems = unknown_setting_problems(given, declared, build)
            if problems:
                # The names, for CMake to take out of the cache again.
                print(";".join(n for n in given if unknown_setting_problems([n], declared, build)))
                print("\n".join(problems), file=sys.stderr)
                return 1
        elif (command == "copy-app" and len(args) >= 2
              and set(args[2:]) <= {"--windows", "--join"}):
            copy_app(args[0], args[1], "--windows" in args[2:], "--join" in args[2:])
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except KeyboardInterrupt:
        return 130
    return 0


def usage(command):
    print(f"usage: {USAGE[command]}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    # File names are read, compared and archived as UTF-8 whatever the locale
    # (under a Latin-1 one "café" would be archived as "cafÃ©"): a run
    # started without UTF-8 mode, from CMake or by hand, starts again in it.
    if not sys.flags.utf8_mode:
        os.execv(sys.executable, [sys.executable, "-X", "utf8", *sys.argv])
    command.run_main(main, (Refusal, installers.Refusal, OSError))
