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
import errno
import fcntl
import gzip
import hashlib
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import command  # noqa: E402
from files import FOLDER_MARK, remove, walk  # noqa: E402
import installers  # noqa: E402
import targets  # noqa: E402
import packages  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
TARGETS = tuple(targets.names())
DIST_MARK = ".made-by-build-dist"
MARK_TEXT = "Made by scripts/build-folder.sh, which replaces what carries this file.\n"
VCS_DIRS = {".git", ".hg", ".svn"}
FIXED_EPOCH = 946684800  # 2000-01-01 00:00:00 UTC
ZIP_EPOCH_MIN = 315532800  # 1980-01-01, the first time a zip can hold
EPOCH_MAX = 2**32 - 1
NAME_MAX_BYTES = 200
VERSION_PART_MAX = 65535
# The shipping runs' build trees, one for each target and set of settings.
TREES = os.path.join(ROOT, "build", "ship")
# A run keeps this many of a preset's trees (the most recently used), so
# that a rerun with the same settings finds its tree built.
TREES_KEPT = 4
WINDOWS_RESERVED = {"CON", "PRN", "AUX", "NUL"} | {
    f"{d}{i}" for d in ("COM", "LPT") for i in range(1, 10)}
WINDOWS_BAD_CHARS = set('<>:"/\\|?*')
# The names the folder's own files take beside the application's, by the
# system the target runs on: {name} is LAUNCHER_NAME, {exe} the
# executables' suffix, a trailing / a directory. An application entry that
# is or lies under one of them would replace the folder's own file or mix
# with it. lib/ is shared: the application's packages go there beside the
# folder's own, which are the entries FOLDER_PACKAGES names.
def line_own_names(lines):
    """The names of each Tcl line's libraries in a folder (targets.json):
    an application holds none of them, on any line."""
    names = []
    for line in lines:
        names += [(line["dlls"]["tcl"], "Tcl's library", ("windows",)),
                  (line["dlls"]["tk"], "Tk's library", ("windows",)),
                  (f"tcl{line['line']}/", "Tcl's script library", ("linux", "windows")),
                  (f"{line['modules']}/", "Tcl's modules", ("linux", "windows")),
                  (f"tk{line['line']}/", "Tk's script library", ("linux", "windows"))]
    return tuple(names)


FOLDER_OWN_NAMES = (
    # name, what it is, the systems whose folders hold it
    ("{name}{exe}", "the launcher", ("linux", "windows")),
    *line_own_names(targets.load_lines()),
    ("dde1.4/", "Tcl's dde package", ("windows",)),
    ("reg1.3/", "Tcl's registry package", ("windows",)),
    ("app-icon/", "the windows' icon", ("linux", "windows")),
    ("install-desktop-entry", "the menu entry's installer", ("linux",)),
    (FOLDER_MARK, "the mark of the folders these commands make", ("linux", "windows")),
    ("lib/", "the packages' directory", ("linux", "windows")),
)
SHARED_OWN_DIRS = ("lib/",)
# lib/pkgIndex.tcl, unless the application brings its own: the launcher puts
# lib/ on its interpreter's auto_path; every other interpreter (a child, a
# thread's) has the folder there, beside Tcl's library, and a package search
# there reads this file, which puts lib/ on that interpreter's auto_path too.
LIB_INDEX = "lib/pkgIndex.tcl"
LIB_INDEX_TEXT = """\
# The folder's packages: a package search from the folder reads this file,
# which puts this directory on the interpreter's auto_path, once and in
# Tcl's normalised form, so that every interpreter finds the packages below
# it and no search walks them twice. A safe interpreter's auto_path is its
# access path, which holds this directory already, below the folder.
if {![interp issafe]} {
    apply {{dir} {
        set lib [file normalize $dir]
        foreach known $::auto_path {
            if {[catch {file normalize $known} spelled] == 0 && $spelled eq $lib} return
        }
        lappend ::auto_path $lib
    }} $dir
}
"""
FOLDER_PACKAGES = ()  # what the folder itself puts into lib/
MINIMAL_HOST = ("minimal_host{exe}", "the minimal Tk host (--with-minimal-host)")
# A Windows zip's member path longer than this cannot be extracted by Explorer.
WINDOWS_PATH_MAX = 260


class Refusal(Exception):
    """A rule says no: the message names the path or setting and why."""


def shown(text):
    """TEXT with control characters spelled out, for a one-line message."""
    return "".join(c if c.isprintable() or c == " " else repr(c)[1:-1] for c in text)


def is_within(path, top):
    """True when PATH (real, absolute) lies strictly inside TOP."""
    return path != top and path.startswith(top.rstrip("/") + "/")


def is_windows(target):
    """Whether Windows' file name rules apply to TARGET's folder."""
    return targets.target(target)["windows_names"]


# ---- Names -------------------------------------------------------------------

def windows_reserved(name):
    stem = name.split(".", 1)[0].rstrip(" ")
    return stem.upper() in WINDOWS_RESERVED


def windows_name_problem(name):
    """Why Windows cannot hold a file called NAME, or None."""
    if windows_reserved(name):
        return "is a name Windows reserves for a device"
    if name.endswith((".", " ")):
        return "ends with a dot or a blank, which Windows drops"
    bad = sorted({c for c in name if c in WINDOWS_BAD_CHARS or ord(c) < 32})
    if bad:
        return "holds " + " ".join(shown(c) for c in bad) + ", which Windows file names cannot"
    return None


def name_problem(name):
    """Why NAME cannot be the executable's and the archives' name, or None."""
    try:
        size = len(name.encode("utf-8"))
    except UnicodeEncodeError:
        return "is not UTF-8"
    if name == "":
        return "is empty"
    if name in (".", ".."):
        return "is . or .."
    if name[0] in "- ":
        return "starts with - or a blank"
    if name[-1] in ". ":
        return "ends with a dot or a blank"
    if any(ord(c) < 32 or ord(c) == 127 for c in name):
        return "holds a control character"
    bad = sorted({c for c in name if c in WINDOWS_BAD_CHARS or c == ";"})
    if bad:
        return "holds " + " ".join(bad) + " (none of / \\ : * ? \" < > | ; may appear)"
    if windows_reserved(name):
        return "is a name Windows reserves for a device"
    if size > NAME_MAX_BYTES:
        return f"is longer than {NAME_MAX_BYTES} bytes ({size})"
    # A shipped Windows folder names it twice, NAME-windows-x64\NAME.exe,
    # and Windows lets a program's path have fewer than 260 characters
    # (UTF-16 units): this leaves the location of the folder 113 of them.
    max_characters = 64
    characters = len(name.encode("utf-16-le")) // 2
    if characters > max_characters:
        return (f"is longer than {max_characters} characters ({characters}): a Windows"
                f" folder holds it twice, as NAME-windows-x64\\NAME.exe, and its path"
                f" must stay under 260 characters")
    return None


# ---- The folder's own names ----------------------------------------------------

def own_names(name, windows, with_host=False):
    """The folder's own names (FOLDER_OWN_NAMES) for LAUNCHER_NAME NAME:
    (name, is a directory, what it is), the launcher's first."""
    exe = ".exe" if windows else ""
    rows = [r[:2] for r in FOLDER_OWN_NAMES if ("windows" if windows else "linux") in r[2]]
    if with_host:
        rows.append(MINIMAL_HOST)
    result = []
    for pattern, what in rows:
        own = pattern.format(name=name, exe=exe)
        result.append((own.rstrip("/"), own.endswith("/"), what))
    return result


def own_name_clashes(entries, name, windows, with_host=False, setting="LAUNCHER_APP_DIR"):
    """What in the application directory's ENTRIES (as scan gives them; the
    directory that SETTING names) or in LAUNCHER_NAME would take the place
    of the folder's own files, each clash named: on Windows, names that
    differ only in case are one."""
    fold = str.casefold if windows else str

    def case_note(a, b):
        return "; on Windows, names that differ only in case are one" if a != b else ""

    own = own_names(name, windows, with_host)
    launcher, others = own[0], own[1:]
    problems = []
    # The launcher's name against the folder's other names, said once.
    for other, is_dir, what in others if setting == "LAUNCHER_APP_DIR" else ():
        if fold(other) == fold(launcher[0]):
            problems.append(f'LAUNCHER_NAME: "{shown(name)}" names the launcher {launcher[0]}'
                            f" like the folder's own {other}{'/' if is_dir else ''} ({what})"
                            + case_note(other, launcher[0]))
    shared = {fold(d.rstrip("/")) for d in SHARED_OWN_DIRS}
    packages = {fold(p) for p in FOLDER_PACKAGES}
    by_name = {fold(row[0]): row for row in others + [launcher]}
    kinds = {rel: os.path.isdir(path) for rel, path, _ in entries}
    for rel, path, _ in entries:
        parts = rel.split("/")
        top = fold(parts[0])
        if top not in by_name:
            continue
        o, is_dir, what = by_name[top]
        if top in shared and kinds[parts[0]] and is_dir:
            # The application's own packages may join the folder's.
            if len(parts) == 2 and fold(parts[1]) in packages:
                problems.append(f"{setting}: {shown(rel)}/ takes the place of the"
                                f" folder's own package {o}/{parts[1]}")
            continue
        if len(parts) > 1:
            continue  # named once, at the top
        entry = shown(rel) + ("/" if kinds[rel] else "")
        if by_name[top] is launcher:
            problems.append(f'LAUNCHER_NAME: "{shown(name)}" is the name of the application\'s'
                            f" own {entry}, and the launcher {o} would take its place"
                            + case_note(rel, o) + "; rename the entry or choose another name")
        else:
            problems.append(f"{setting}: {entry} takes the place of the folder's own"
                            f" {o}{'/' if is_dir else ''} ({what})" + case_note(rel, o))
    return problems


def app_dir_problems(app_dir, name, windows, setting="LAUNCHER_APP_DIR"):
    """Why the application directory APP_DIR (which SETTING names) cannot
    be shipped as it is: what scan refuses, a folder these commands made,
    the checkout, and names the folder's own files take."""
    app = os.path.realpath(app_dir)
    for mark, command in ((FOLDER_MARK, "build-folder.sh"), (DIST_MARK, "build-dist.sh")):
        if marked(app, mark):
            return [f"{setting}: {app_dir} is a folder that {command} made (it holds"
                    f" {mark}); ship the original application directory instead"]
    for what, path in (("the checkout", ROOT), ("the checkout's build directory",
                                                os.path.join(ROOT, "build"))):
        real = os.path.realpath(path)
        if real == app or is_within(real, app):
            return [f"{setting}: {app_dir} holds {what} {real}; ship an application"
                    " directory of its own, beside the checkout"]
    entries, problems = app_scan(app_dir, windows)
    problems = [f"{setting}: {p}" for p in problems]
    clashes = own_name_clashes(entries, name, windows, setting=setting)
    fold = str.casefold if windows else str
    tops = {fold(rel) for rel, path, _ in entries if "/" not in rel and os.path.isdir(path)}
    if "tcl8.6" in tops:
        clashes.append(f"{setting}: {app_dir} holds tcl8.6/ as the folders these"
                       " commands make do: if it is one of them, or an unpacked archive of one,"
                       " ship the original application directory instead")
    return problems + clashes


def target_app_dir_problems(target_dir, app_dir, name, windows):
    """Why TARGET_DIR cannot join the application directory APP_DIR in a
    folder: the application directory's own rules, and an entry that both
    hold, of which one would replace the other (directories in both merge)."""
    setting = "LAUNCHER_TARGET_APP_DIR"
    problems = app_dir_problems(target_dir, name, windows, setting)
    if problems or not os.path.isdir(app_dir):
        return problems
    fold = str.casefold if windows else str
    app_entries = {fold(rel): os.path.isdir(path) for rel, path, _ in app_scan(app_dir, windows)[0]}
    for rel, path, _ in scan(target_dir, windows)[0]:
        is_dir = app_entries.get(fold(rel))
        if is_dir is None or (is_dir and os.path.isdir(path)):
            continue
        # Named once: what lies below a file of the other is not looked at.
        parent = fold(rel).rpartition("/")[0]
        if parent and app_entries.get(parent) is False:
            continue
        problems.append(f"{setting}: {shown(rel)}{'/' if os.path.isdir(path) else ''} is in"
                        f" both {target_dir} and LAUNCHER_APP_DIR {app_dir}, and one would"
                        " replace the other; keep it in one of them")
    return problems


def resolve_target(value, target):
    """LAUNCHER_TARGET_APP_DIR's VALUE for TARGET: @TARGET@ is its name."""
    return value.replace("@TARGET@", target)


# ---- Settings ----------------------------------------------------------------

def icon_problem(path):
    """Why PATH is not an icon file windres can take, or None."""
    try:
        st = os.stat(path)
    except OSError:
        st = None
    if st is None or not stat.S_ISREG(st.st_mode):
        return "does not exist or is not a file"
    with open(path, "rb") as f:
        data = f.read()

    def u16(at):
        return int.from_bytes(data[at:at + 2], "little")

    def u32(at):
        return int.from_bytes(data[at:at + 4], "little")

    size = len(data)
    if size < 22:
        return f"is not an icon file: too short ({size} bytes)"
    if u16(0) != 0 or u16(2) != 1:
        return f"is not an icon file (.ico): its header says reserved={u16(0)}, type={u16(2)}"
    count = u16(4)
    if count < 1:
        return "holds no image"
    directory_end = 6 + 16 * count
    if directory_end > size:
        return (f"is cut short: its directory of {count} images does not fit"
                f" in {size} bytes")
    for i in range(count):
        entry = 6 + 16 * i
        image_size, offset = u32(entry + 8), u32(entry + 12)
        if image_size == 0 or offset < directory_end or offset + image_size > size:
            return (f"is damaged: image {i + 1} ({image_size} bytes at {offset})"
                    f" lies outside the file's {size} bytes")
        image = data[offset:offset + image_size]
        png = image.startswith(b"\x89PNG\r\n\x1a\n")
        header = int.from_bytes(image[0:4], "little")
        dib = (len(image) >= 40 and header in (40, 52, 56, 108, 124)
               and int.from_bytes(image[12:14], "little") == 1
               and int.from_bytes(image[14:16], "little") in (1, 4, 8, 16, 24, 32))
        if not png and not dib:
            return (f"is damaged: image {i + 1} is neither a PNG nor a BMP (a DIB"
                    " header with one plane and 1, 4, 8, 16, 24 or 32 bits a pixel)")
    return None


def version_problem(version):
    """Why VERSION cannot be the version resource's (after a colon, what in
    it is wrong), or None."""
    if not re.fullmatch(r"[0-9]+(\.[0-9]+){0,3}", version):
        return "is not a version: one to four numbers joined by dots, such as 1.2.3"
    for part in version.split("."):
        # Leading zeros would not change the value; their count could.
        if len(part) > 5 or int(part) > VERSION_PART_MAX:
            return (f": {part} is more than {VERSION_PART_MAX}, the largest number"
                    " a version part holds")
    return None


def maintainer_problem(value):
    """Why VALUE cannot be a Debian package's Maintainer, a name and an
    address ("Jane Doe <jane@example.org>"), or None; empty is none given."""
    if value == "":
        return None
    if any(ord(c) < 32 or ord(c) == 127 for c in value):
        return "holds a line break or another control character"
    if not re.fullmatch(r"[^<>,@]*[^<>,@ ] <[^<>@\s]+@[^<>@\s]+\.[^<>@\s.]+>", value):
        return ("is not a name and an address, such as Jane Doe <jane@example.org>"
                " (no , < > or @ in the name)")
    return None


def choice_problem(value, choices):
    if value in choices:
        return None
    if len(choices) == 2:
        return f"is neither {choices[0]} nor {choices[1]}"
    return "is none of " + ", ".join(choices)


def declared_settings():
    """The application settings as cmake/Application.cmake declares them:
    name, type, default, check and choices of each, in its order."""
    result = subprocess.run(["cmake", "-P", os.path.join(ROOT, "cmake", "Application.cmake")],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != 0:
        raise Refusal(f"cmake/Application.cmake does not list its settings:\n{result.stderr}")
    return json.loads(result.stdout)


def settings_digest(declared, values, windows):
    """What names one check of the settings VALUES, as settings_problems
    takes them: the configure-time check is left out when the run that
    configures has made the same one (SHIP_CHECKED lists its digests)."""
    text = json.dumps([declared, {d["name"]: values.get(d["name"], d["default"])
                                  for d in declared}, bool(windows)], sort_keys=True)
    return hashlib.sha256(text.encode("utf-8", "surrogateescape")).hexdigest()


def settings_problems(declared, values, windows, target=None):
    """The problems of the application settings VALUES (name -> value), one
    a line, each naming its setting; WINDOWS, for a Windows folder, adds the
    names Windows cannot hold. TARGET names the target whose folder it is,
    when it is known. A path is shown as it is, a text in quotes, control
    characters spelled out."""
    problems = []

    def value_of(check):
        return next((values.get(d["name"], d["default"]) for d in declared
                     if d["check"] == check), "")

    name = value_of("name")
    for setting in declared:
        key, check = setting["name"], setting["check"]
        value = values.get(key, setting["default"])
        path = setting["type"] in ("PATH", "FILEPATH")
        if check == "app-dir":
            if os.path.isfile(value):
                why = "is a file, not a directory: name the directory that holds test.tcl"
            elif not os.path.isdir(value) or not os.path.isfile(os.path.join(value, "test.tcl")):
                why = "holds no test.tcl, the start-up script the launcher runs"
            else:
                problems += app_dir_problems(value, name, windows)
                why = None
        elif check == "target-app-dir":
            why = None
            if "@TARGET@" in value:
                why = ("holds @TARGET@, which only build-folder.sh and build-dist.sh replace;"
                       " configure with one target's directory")
            elif value and os.path.isfile(value):
                why = ("is a file, not a directory"
                       + (f" (the {target} target's)" if target else ""))
            elif value and not os.path.isdir(value):
                why = ("does not exist or is not a directory"
                       + (f" (the {target} target's)" if target else ""))
            elif value and (os.path.realpath(value) == os.path.realpath(value_of("app-dir"))
                            or is_within(os.path.realpath(value),
                                         os.path.realpath(value_of("app-dir")))):
                # Its files would ship in every target's folder as the
                # application directory's.
                why = (f"lies inside LAUNCHER_APP_DIR {value_of('app-dir')}, whose whole"
                       " contents every target's folder takes; keep the targets' own"
                       " directories beside it")
            elif value:
                problems += target_app_dir_problems(value, value_of("app-dir"), name, windows)
        elif check == "name":
            why = name_problem(value)
            why = why and f"is not a usable file name: it {why}"
        elif check == "icon":
            why = icon_problem(value)
        elif check == "version":
            why = version_problem(value)
        elif check == "text":
            why = (any(0 < ord(c) < 32 for c in value)
                   and "holds a line break or another control character")
        elif check == "choice":
            why = choice_problem(value, setting["choices"])
        elif check == "maintainer":
            why = maintainer_problem(value)
        else:
            raise Refusal(f"{key}: cmake/Application.cmake names no check ship.py knows ({check})")
        if why:
            # A detail of the value follows it after a colon, a reason after a blank.
            why = why if why.startswith(":") else " " + why
            problems.append(f"{key}: {shown(value)}{why}" if path
                            else f'{key}: "{shown(value)}"{why}')
    return problems


# The LAUNCHER_* names that are no setting of cmake/Application.cmake and
# still no mistake: build-folder.sh's and build-dist.sh's own, and the
# build's that targets.json names (a toolchain's triple, the Wine tests'
# folders and helpers).
SHIP_OWN_SETTINGS = ("LAUNCHER_PACKAGES", "LAUNCHER_DEB_PACKAGE")


def table_settings():
    names = []
    for row in targets.load():
        if row.get("toolchain"):
            names.append(row["toolchain"]["triple_variable"])
        names += (row.get("wine_tests") or {}).values()
    return names


def unknown_setting_problems(given, declared, build=()):
    """The names in GIVEN (LAUNCHER_* names a run or a configuration was
    given) that no one takes: neither an application setting (DECLARED),
    nor ship.py's own, nor the table's, nor one of BUILD (the names the
    project's CMake code declares). Each named, with the nearest known name,
    and the application settings listed."""
    application = [d["name"] for d in declared]
    known = set(application) | set(SHIP_OWN_SETTINGS) | set(table_settings()) | set(build)
    problems = []
    for name in dict.fromkeys(given):
        if name in known:
            continue
        near = nearest_setting(name, known, 0.6)
        problems.append(f"{shown(name)}: no such setting"
                        + (f"; did you mean {near}?" if near else ""))
    if problems:
        own = sorted(set(build) - set(application))
        problems.append("The application settings: " + ", ".join(application + list(
            SHIP_OWN_SETTINGS)) + " (the README, Shipping an application)"
            + (f"; the build's own: {', '.join(own)}" if own else ""))
    return problems


def nearest_setting(name, known, cutoff):
    """The name of KNOWN nearest to NAME, compared without the LAUNCHER_
    they all share, or None when none is as near as CUTOFF."""
    stem = {k.removeprefix("LAUNCHER_"): k for k in known}
    near = difflib.get_close_matches(name.removeprefix("LAUNCHER_"), sorted(stem), 1, cutoff)
    return stem[near[0]] if near else None


def near_miss_settings(given, declared):
    """The names in GIVEN that are no setting but so near an application
    setting that they are one misspelt: a run refuses them before it
    builds (CMake's configuration refuses every other unknown one)."""
    names = [d["name"] for d in declared] + list(SHIP_OWN_SETTINGS)
    return [n for n in given
            if n not in names and n not in table_settings() and nearest_setting(n, names, 0.8)]


def lib_index_warnings(app_dir, target_dir, windows):
    """The directories of lib/ that the application directory APP_DIR and
    the target's own TARGET_DIR (or "") ship without a pkgIndex.tcl, in
    either, and without a Tcl module (.tm) below them: package require
    finds nothing there, and without a word the mistake shows only at run
    time, as "can't find package". Data of the application's own may lie
    there on purpose, so it is a warning, naming each."""
    dirs, indexed, modules = {}, set(), set()
    for setting, top in (("LAUNCHER_APP_DIR", app_dir), ("LAUNCHER_TARGET_APP_DIR", target_dir)):
        if not top or not os.path.isdir(top):
            continue
        for rel, path, _ in app_scan(top, windows)[0]:
            parts = rel.split("/")
            if parts[0] != "lib" or len(parts) < 2:
                continue
            if len(parts) == 2 and os.path.isdir(path):
                dirs.setdefault(parts[1], setting)
            elif len(parts) == 3 and parts[2] == "pkgIndex.tcl":
                indexed.add(parts[1])
            elif rel.endswith(".tm"):
                modules.add(parts[1])
    return [f"{setting}: lib/{shown(d)}/ holds no pkgIndex.tcl, so package require finds"
            f" nothing in it (a package of lib/ is lib/NAME/pkgIndex.tcl and what it loads)"
            for d, setting in sorted(dirs.items()) if d not in indexed and d not in modules]


WARNED = set()  # the warnings this process has given


def warn_once(lines):
    for line in lines:
        if line not in WARNED:
            WARNED.add(line)
            print(f"warning: {line}", file=sys.stderr)


# ---- What is shipped ---------------------------------------------------------

# Where a run notes each tree it scans, one real path a line, when this
# variable names a file: a test counts how often a run reads a tree.
SCAN_LOG = "SHIP_SCAN_LOG"
# The application directories this process has scanned, by (real path,
# Windows rules): one run reads a directory of any size once, for its
# checks and for its copy.
APP_SCANS = {}


def app_scan(app_dir, windows):
    """scan(APP_DIR, WINDOWS), read once a process."""
    key = (os.path.realpath(app_dir), windows)
    if key not in APP_SCANS:
        APP_SCANS[key] = scan(app_dir, windows)
    return APP_SCANS[key]


def scan(top, windows, leave_out=()):
    """What TOP ships: (entries, problems). An entry is (relative path,
    source path, mode), the mode a directory's or a file's as shipped;
    links inside TOP are taken as what they point to. Nothing is opened
    but directories and regular files, so a FIFO cannot block the scan."""
    top_real = os.path.realpath(top)
    if os.environ.get(SCAN_LOG):
        with open(os.environ[SCAN_LOG], "a", encoding="utf-8", errors="surrogateescape") as f:
            f.write(top_real + "\n")
    entries, problems = [], []

    # The directories still to read, as (path, relative path, the real
    # paths of the directories that hold it); a path beside a link's
    # target is real already, since links are taken as their targets.
    pending = [(top_real, "", frozenset({top_real}))]
    while pending:
        directory, rel, chain = pending.pop()
        try:
            names = sorted(os.listdir(directory))
        except OSError as e:
            problems.append(f"{rel or '.'}/ cannot be read ({e.strerror})")
            continue
        names = [n for n in names if n not in VCS_DIRS and (rel or n not in leave_out)]
        if windows:
            seen = {}
            for n in names:
                other = seen.setdefault(n.casefold(), n)
                if other != n:
                    problems.append(f"{rel}/{n}".lstrip("/") + f" and {other} differ only in"
                                    " case, which Windows cannot tell apart")
        below = []
        for n in names:
            path = os.path.join(directory, n)
            r = f"{rel}/{n}" if rel else n
            try:
                n.encode("utf-8")
            except UnicodeEncodeError:
                problems.append(f"{shown(r)}: the name is not UTF-8")
                continue
            why = windows and windows_name_problem(n)
            if why:
                problems.append(f"{shown(r)}: the name {why}")
                continue
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                try:
                    target = os.path.realpath(path, strict=True)
                except OSError:
                    problems.append(f"{r}: the link dangles or loops ({os.readlink(path)})")
                    continue
                if target != top_real and not is_within(target, top_real):
                    problems.append(f"{r}: the link points outside the application"
                                    f" directory ({os.readlink(path)})")
                    continue
                st = os.stat(target)
                if stat.S_ISDIR(st.st_mode) and target in chain:
                    problems.append(f"{r}: the link loops back to a directory"
                                    f" that holds it ({os.readlink(path)})")
                    continue
                path = target
            if stat.S_ISDIR(st.st_mode):
                entries.append((r, path, 0o755))
                below.append((path, r, chain | {path}))
            elif stat.S_ISREG(st.st_mode):
                try:
                    os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK))
                except OSError as e:
                    problems.append(f"{r}: cannot be read ({e.strerror})")
                    continue
                entries.append((r, path, 0o755 if st.st_mode & stat.S_IXUSR else 0o644))
            else:
                kind = ("a FIFO" if stat.S_ISFIFO(st.st_mode) else
                        "a socket" if stat.S_ISSOCK(st.st_mode) else "a device")
                problems.append(f"{r}: is {kind}, not a file or directory")
        # Depth first, each directory before what it holds, at any depth.
        pending.extend(reversed(below))
    return entries, problems


def copy_file(source, dest, mode):
    """Copies the regular file SOURCE; never opens another kind of file or
    writes through a link at DEST."""
    src = os.open(source, os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW)
    try:
        if not stat.S_ISREG(os.fstat(src).st_mode):
            raise Refusal(f"{source}: is no longer a regular file")
        dst = os.open(dest, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, mode)
        try:
            # Only the data: a sparse file's holes stay holes in the copy.
            size = os.fstat(src).st_size
            at = 0
            while at < size:
                try:
                    at = os.lseek(src, at, os.SEEK_DATA)
                    end = os.lseek(src, at, os.SEEK_HOLE)
                except OSError as e:
                    if e.errno == errno.ENXIO:  # nothing but a hole up to the end
                        break
                    end = size  # no holes on this file system
                os.lseek(dst, at, os.SEEK_SET)
                while at < end:
                    block = os.pread(src, min(1 << 20, end - at), at)
                    if not block:  # it has shrunk meanwhile
                        size = end = at
                        break
                    os.write(dst, block)
                    at += len(block)
            os.ftruncate(dst, size)
            os.fchmod(dst, mode)
        finally:
            os.close(dst)
    finally:
        os.close(src)


def copy_app(source, dest, windows, join=False):
    """Copies what SOURCE ships into DEST. JOIN: DEST holds another
    directory's copy, of which nothing but a directory may be met again."""
    entries, problems = scan(source, windows)
    if problems:
        raise Refusal(f"the application directory {source} cannot be shipped:\n  "
                      + "\n  ".join(problems))
    copy_entries(entries, dest, source, join)


def app_only_dirs(entries):
    """The top directories of an application directory's scan (ENTRIES)
    that hold nothing of the folder's own: all but the shared ones, in any
    case (on Windows, one)."""
    shared = {d.rstrip("/").casefold() for d in SHARED_OWN_DIRS}
    return tuple(rel for rel, path, _ in entries
                 if "/" not in rel and rel.casefold() not in shared and os.path.isdir(path))


def copy_entries(entries, dest, source, join=False, kept=None, deferred=None):
    """Copies what a scan of SOURCE found (ENTRIES) into DEST; JOIN as
    copy_app's. A file that KEPT (a Kept) holds unchanged is linked from
    there instead. DEFERRED, a list: the directories are made, the files
    only listed there, for copy_deferred."""
    os.makedirs(dest, exist_ok=True)
    for rel, path, mode in entries:
        target = os.path.join(dest, rel)
        if os.path.isdir(path):
            if os.path.islink(target):
                raise Refusal(f"{target}: is a link, not a directory")
            if join and os.path.lexists(target) and not os.path.isdir(target):
                raise Refusal(f"{target}: {source} holds {rel}/, which would replace a file")
            os.makedirs(target, exist_ok=True)
            os.chmod(target, mode)
        elif deferred is not None:
            deferred.append((rel, path, mode))  # copy_deferred checks its place
        else:
            if join and os.path.lexists(target):
                raise Refusal(f"{target}: {source} holds {rel}, which would replace what is"
                              " there")
            if not (kept and kept.take(rel, path, mode, target)):
                copy_file(path, target, mode)


def source_record(st):
    """What a folder's mark notes of the application's file it copied: a
    write, a chmod, a rename over it or a new file in its place changes it."""
    return [st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns]


def copy_deferred(deferred, dest, source, kept=None):
    """Copies the files copy_entries listed in DEFERRED into DEST (or takes
    them from KEPT): {relative path: source_record} of each, as it was
    before it was read, so that a change while it is copied shows next time."""
    sources = {}
    for rel, path, mode in deferred:
        target = os.path.join(dest, rel)
        if os.path.lexists(target):
            raise Refusal(f"{target}: {source} holds {rel}, which would replace what is there")
        st = os.stat(path)
        if not (kept and kept.take(rel, path, mode, target)):
            copy_file(path, target, mode)
        sources[rel] = source_record(st)
    return sources


# ---- Archives ----------------------------------------------------------------

def archive_epoch():
    value = os.environ.get("SOURCE_DATE_EPOCH", "")
    if value:
        # A gzip header holds the time in 32 bits.
        if not value.isdigit() or int(value) > EPOCH_MAX:
            raise Refusal(f"SOURCE_DATE_EPOCH: {value!r} is not a number of seconds"
                          f" from 0 to {EPOCH_MAX} (2106-02-07)")
        return int(value)
    return FIXED_EPOCH


def members(prefix, entries, directory_slash):
    """(member name, source, mode, is a directory), sorted by name."""
    result = []
    for rel, source, mode in entries:
        folder = os.path.isdir(source)
        name = (f"{prefix}/{rel}".rstrip("/") if prefix else rel) + (
            "/" if folder and directory_slash else "")
        result.append((name, source, mode, folder))
    return sorted(result)


def write_tar(path, prefix, entries, epoch):
    with open(path, "wb") as raw, \
            gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=epoch, compresslevel=6) as gz, \
            tarfile.open(fileobj=gz, mode="w", format=tarfile.PAX_FORMAT,
                         encoding="utf-8") as tar:
        for name, source, mode, folder in members(prefix, entries, False):
            info = tarfile.TarInfo(name)
            info.mtime, info.mode, info.uid, info.gid = epoch, mode, 0, 0
            info.uname = info.gname = "root"
            if folder:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                info.size = os.stat(source).st_size
                with open(source, "rb") as f:
                    tar.addfile(info, f)


def write_zip(path, prefix, entries, epoch):
    with zipfile.ZipFile(path, "w") as z:
        add_zip_members(z, prefix, entries, epoch)


def add_zip_members(z, prefix, entries, epoch, stored=lambda name: False):
    """ENTRIES into the open zip Z under PREFIX/, dated EPOCH; the members
    whose names STORED takes are stored as they are, the others deflated."""
    date_time = time.gmtime(max(epoch, ZIP_EPOCH_MIN))[:6]
    for name, source, mode, folder in members(prefix, entries, True):
        info = zipfile.ZipInfo(name, date_time)
        info.create_system = 3  # Unix, so that unzip restores the modes
        info.flag_bits |= 0x800  # the name is UTF-8
        info.external_attr = ((stat.S_IFDIR if folder else stat.S_IFREG) | mode) << 16
        if folder:
            info.external_attr |= 0x10  # the MS-DOS directory attribute
            z.writestr(info, b"")
        else:
            info.compress_type = zipfile.ZIP_STORED if stored(name) else zipfile.ZIP_DEFLATED
            # Known before writing, so that a file too large for a
            # plain zip entry gets its zip64 one.
            info.file_size = os.stat(source).st_size
            with open(source, "rb") as f, z.open(info, "w") as out:
                shutil.copyfileobj(f, out, 1 << 20)


ARCHIVE_WRITERS = {"zip": write_zip, "tar.gz": write_tar}


def write_archive(path, prefix, folder, kind, windows):
    """The archive of FOLDER (built already, with its mark) at PATH, of KIND
    (targets.json's "archive"), its members under PREFIX/."""
    entries, problems = scan(folder, windows, leave_out=(FOLDER_MARK,))
    if problems:
        raise Refusal(f"{folder} cannot be archived:\n  " + "\n  ".join(problems))
    entries.insert(0, ("", folder, 0o755))
    ARCHIVE_WRITERS[kind](path, prefix, entries, archive_epoch())
    if windows:
        warn_long_paths(f"{prefix}.zip", [n for n, *_ in members(prefix, entries, True)])


# A one-file program (--one-file): the launcher built with this word, which
# mounts the zip archive appended to it with Tcl 9's zip filesystem, and
# the rest of the folder in that archive.
ONE_FILE_WORD = "-DLAUNCHER_ONE_FILE=ON"


def one_file_problems(chosen, tcl):
    """Why the targets CHOSEN cannot be made one file each on the Tcl line
    TCL: the zip filesystem is Tcl 9's. (Every target links Tcl and Tk in
    for it: a Windows one from a static build of its own.)"""
    line = targets.line(tcl)["line"]
    if int(line.split(".")[0]) < 9:
        return [f"--one-file needs the Tcl 9.0 line (-DLAUNCHER_TCL=9.0): Tcl {line}"
                " has no zip filesystem"]
    return []


def read_at_start(name):
    """Whether a one-file program's member NAME is a script that a start
    reads (Tcl's and Tk's libraries, the application's, the packages'
    indexes): stored, as inflating them costs the start more than their
    bytes cost the file; the rest (encodings, time zones, messages, images)
    is deflated."""
    return name.endswith(".tcl") or os.path.basename(name) == "tclIndex"


def one_file_name(name, target):
    """The one-file program's name beside the folders: a Linux one may not
    take the folder's name."""
    return f"{name}-{target}{targets.target(target)['exe_suffix'] or '.run'}"


def write_one_file(path, folder, launcher, windows, leave_out=(), program=None):
    """PATH: the launcher FOLDER/LAUNCHER, as built (stripped), with the rest
    of FOLDER (but the top's LEAVE_OUT) appended to it as a zip archive whose
    members are named from the folder's top, dated and ordered as the
    archives are. PROGRAM: the launcher's file, when it is not that one."""
    entries, problems = scan(folder, windows, leave_out=(FOLDER_MARK, launcher, *leave_out))
    if problems:
        raise Refusal(f"{folder} cannot be made one file:\n  " + "\n  ".join(problems))
    with open(path, "xb") as out:
        with open(program or os.path.join(folder, launcher), "rb") as f:
            shutil.copyfileobj(f, out, 1 << 20)
        # Written from the launcher's end on: the archive's offsets count
        # from the file's start, as Tcl's zip filesystem reads them.
        with zipfile.ZipFile(out, "w") as z:
            add_zip_members(z, "", entries, archive_epoch(), read_at_start)
    os.chmod(path, 0o755)


def warn_long_paths(archive, names, shown_at_most=20):
    """Warns of the member paths of the Windows zip ARCHIVE that Explorer
    cannot extract, naming them (the first SHOWN_AT_MOST, and how many more)."""
    long = [n for n in names if len(n.rstrip("/")) > WINDOWS_PATH_MAX]
    for name in long[:shown_at_most]:
        print(f"warning: {archive}: {shown(name)} is {len(name.rstrip('/'))} characters long;"
              f" Windows Explorer cannot extract a path longer than {WINDOWS_PATH_MAX}",
              file=sys.stderr)
    if len(long) > shown_at_most:
        print(f"warning: {archive}: and {len(long) - shown_at_most} more paths longer than"
              f" {WINDOWS_PATH_MAX} characters", file=sys.stderr)


# ---- Where output may go -----------------------------------------------------

def marked(path, mark):
    try:
        st = os.lstat(os.path.join(path, mark))
    except OSError:
        return False
    return stat.S_ISREG(st.st_mode)


def check_outdir(outdir, app_dir, icon, mark, target_dirs=()):
    """Refuses OUTDIR (absolute) unless the rules let this run replace it;
    TARGET_DIRS, the targets' own directories (LAUNCHER_TARGET_APP_DIR)."""
    what = f"OUTDIR {outdir}"
    if os.path.islink(outdir):
        raise Refusal(f"{what} is a symbolic link; name the directory it points to")
    real = os.path.realpath(outdir)
    home = os.path.realpath(os.path.expanduser("~"))
    if real == "/":
        raise Refusal(f"{what} is the root directory")
    if real == home or is_within(home, real):
        raise Refusal(f"{what} is or holds the home directory {home}")
    app = os.path.realpath(app_dir)
    if real == app:
        raise Refusal(f"{what} is the application directory")
    if is_within(real, app):
        raise Refusal(f"{what} lies inside the application directory {app}")
    if is_within(app, real):
        raise Refusal(f"{what} holds the application directory {app}")
    for directory in filter(None, target_dirs):
        own = os.path.realpath(directory)
        if real == own or is_within(real, own) or is_within(own, real):
            raise Refusal(f"{what} is, lies inside or holds the target's application"
                          f" directory {own} (LAUNCHER_TARGET_APP_DIR)")
    root = os.path.realpath(ROOT)
    if real == root or is_within(root, real):
        raise Refusal(f"{what} is or holds the checkout {root}")
    if is_within(os.path.realpath(icon), real):
        raise Refusal(f"{what} holds the icon file {icon}")
    if is_within(real, root):
        parts = os.path.relpath(real, root).split(os.sep)
        if parts == ["build"]:
            raise Refusal(f"{what} is the checkout's build directory; name a new directory in it")
        if parts[0] != "build":
            for i in range(1, len(parts)):
                part = os.path.join(root, *parts[:i])
                if os.path.lexists(part) and not marked(part, DIST_MARK):
                    raise Refusal(f"{what} lies inside the checkout's {os.path.join(*parts[:i])};"
                                  " in the checkout, output goes to a new directory under build/")
    if os.path.lexists(real):
        if not os.path.isdir(real):
            raise Refusal(f"{what} exists and is not a directory")
        # A stage inside it is a run's that built in a mount point.
        held = [n for n in os.listdir(real) if not is_stage(real, n, os.path.basename(real))]
        if held and not marked(real, mark):
            raise Refusal(f"{what} exists, is not empty and was not made by this command"
                          f" (it holds no {mark}); name a new or empty directory")
    return real


def check_replaceable_file(path, manifest):
    """Refuses PATH if it exists and is not the archive this command left
    (the manifest holds each archive's digest, or the two digests of one
    that was being replaced when a run ended)."""
    if not os.path.lexists(path):
        return
    known = manifest.get(os.path.basename(path))
    known = set(known) if isinstance(known, list) else {known}
    if os.path.islink(path) or not os.path.isfile(path) or packages.file_hash(path) not in known:
        raise Refusal(f"{path} exists and is not the archive build-dist.sh left there;"
                      " move it away first")


# ---- What a folder holds -------------------------------------------------------

def entry_record(st):
    """What the mark records of an entry: a directory, or a file's size
    and modification time, which any change of it changes."""
    if stat.S_ISDIR(st.st_mode):
        return "dir"
    if stat.S_ISREG(st.st_mode):
        return [st.st_size, st.st_mtime_ns]
    return "other"


def folder_record(folder):
    return {rel: entry_record(st) for rel, st in walk(folder) if rel != FOLDER_MARK}


MARK_MADE_BY = ("scripts/build-folder.sh or scripts/build-dist.sh, which replace this folder"
                " only while it holds nothing but what is listed here")


def write_mark(path, mark):
    MARKS_READ.clear()
    with open(path, "w", encoding="utf-8") as f:
        json.dump(mark, f, indent=0, sort_keys=True)


def write_folder_mark(folder, sources=None):
    """FOLDER's mark, which lists what the command put in it; SOURCES, the
    source_record of each file copied from the application directory."""
    mark = {"made by": MARK_MADE_BY, "entries": folder_record(folder)}
    if sources is not None:
        mark.update({"sources": sources, "rules": rules_digest()})
    write_mark(os.path.join(folder, FOLDER_MARK), mark)


MARKS_READ = {}  # the marks this process read, by the identity of the file


def read_mark(folder):
    """FOLDER's mark as a dict, or None for a mark that lists nothing (one
    made before marks listed entries)."""
    try:
        fd = os.open(os.path.join(folder, FOLDER_MARK),
                     os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except OSError:
        return None
    with os.fdopen(fd, encoding="utf-8", errors="replace") as f:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            return None
        # A run reads a mark more than once: again only when it changed.
        key = (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)
        if key not in MARKS_READ:
            try:
                mark = json.load(f)
            except ValueError:
                mark = None
            if not (isinstance(mark, dict) and isinstance(mark.get("entries"), dict)):
                mark = None
            MARKS_READ[key] = mark
    return MARKS_READ[key]


def read_record(folder):
    """What FOLDER's mark lists, or None for a mark that lists nothing."""
    mark = read_mark(folder)
    return mark["entries"] if mark else None


def rules_digest():
    """A digest of the programs whose rules made a folder: a folder made by
    other rules is made anew."""
    h = hashlib.sha256()
    for name in ("ship.py", "packages.py", "targets.py"):
        with open(os.path.join(os.path.dirname(os.path.realpath(__file__)), name), "rb") as f:
            h.update(f.read())
    return h.hexdigest()[:16]


def seal_folder_mark(folder, spare):
    """Notes in FOLDER's mark each listed file's inode and change time as
    the run leaves them, which any later change of the file changes, even
    one that keeps its size and time: a rerun that finds them as noted need
    not read the files again. The mark is written at SPARE, a free path on
    FOLDER's file system, and renamed into place."""
    mark = dict(read_mark(folder) or {})
    if not mark:
        return
    seal = {}
    for rel, what in mark["entries"].items():
        if not isinstance(what, list):
            continue
        try:
            st = os.lstat(os.path.join(folder, rel))
        except OSError:
            continue
        if stat.S_ISREG(st.st_mode) and entry_record(st) == what:
            seal[rel] = [st.st_ino, st.st_ctime_ns]
    mark["seal"] = seal
    write_mark(spare, mark)
    os.replace(spare, os.path.join(folder, FOLDER_MARK))


def unchanged(final, new, deferred):
    """Whether FINAL, the folder a run replaces, is already what the run
    would put in its place: the stage NEW (all but the application's files)
    with the application's files DEFERRED (copy_entries' list). Each of
    FINAL's entries is one of these, of the same kind and mode and no other;
    a file of the stage has the same bytes; the application's files have
    not changed since FINAL's run copied them, nor FINAL's copies since that
    run ended (its seal); the same rules made FINAL."""
    mark = read_mark(final)
    if not mark or not all(isinstance(mark.get(k), dict) for k in ("sources", "seal")):
        return False
    if mark.get("rules") != rules_digest():
        return False
    entries, sources, seal = mark["entries"], mark["sources"], mark["seal"]
    expected = {rel: st for rel, st in walk(new) if rel != FOLDER_MARK}
    if len(entries) != len(expected) + len(deferred):
        return False

    def same_kind_and_mode(rel, want):
        try:
            have = os.lstat(os.path.join(final, rel))
        except OSError:
            return None
        if stat.S_IFMT(have.st_mode) != stat.S_IFMT(want.st_mode):
            return None
        if stat.S_IMODE(have.st_mode) != stat.S_IMODE(want.st_mode):
            return None
        return have

    for rel, st in expected.items():
        if rel not in entries:
            return False
        have = same_kind_and_mode(rel, st)
        if have is None:
            return False
        if stat.S_ISREG(st.st_mode):
            if have.st_size != st.st_size or not same_file_bytes(os.path.join(final, rel),
                                                                 os.path.join(new, rel)):
                return False
        elif not stat.S_ISDIR(st.st_mode):
            return False
    for rel, path, mode in deferred:
        if rel in expected or not isinstance(entries.get(rel), list):
            return False
        try:
            have = os.lstat(os.path.join(final, rel))
            now = os.stat(path)
        except OSError:
            return False
        if (not stat.S_ISREG(have.st_mode) or stat.S_IMODE(have.st_mode) != mode
                or entry_record(have) != entries[rel]
                or seal.get(rel) != [have.st_ino, have.st_ctime_ns]
                or sources.get(rel) != source_record(now)):
            return False
    return True


def users_entries(folder, ignore=(), new_record=None):
    """What in FOLDER, an output this command made (or nothing yet), the
    command did not put there: the topmost path of each, a file changed
    since the build noted. A mark that lists nothing is compared, by name
    only, with NEW_RECORD, what the build now puts there (none: nothing
    found). Names in IGNORE, at the top, are this run's own."""
    if os.path.islink(folder) or not os.path.isdir(folder):
        return []
    record = read_record(folder)
    names_only = record is None
    if record is None:
        if new_record is None:
            return []
        record = new_record
    found = []

    def known(rel, st):
        want = record.get(rel)
        have = entry_record(st)
        if want is None or (want == "dir") != (have == "dir") or have == "other":
            found.append(shown(rel) + ("/" if have == "dir" else ""))
            return False
        if have != "dir" and not names_only and want != have:
            found.append(f"{shown(rel)} (changed since it was built)")
        return True

    for rel, st in walk(folder, descend=lambda rel, st: record.get(rel) == "dir"):
        if rel == FOLDER_MARK or ("/" not in rel and rel in ignore):
            continue
        known(rel, st)
    return found


def refuse_users_entries(folder, ignore=(), new_record=None):
    found = users_entries(folder, ignore, new_record)
    if found:
        raise Refusal(f"{folder} holds what this command did not put there, which replacing"
                      " the folder would delete:\n  " + "\n  ".join(found) +
                      "\nMove it out of the folder (an application keeps its data beside its"
                      " folder or in the user's profile, see the README), then run again;"
                      " nothing was changed")


# ---- Stages --------------------------------------------------------------------

STAGE_TEXT = ("A stage of a run of scripts/build-folder.sh or build-dist.sh, locked while"
              " the run lasts; the next run removes it once the lock is gone.\n")


def is_stage(parent, entry, name):
    """True when ENTRY of PARENT is a stage of a run making NAME: a real
    directory of the stages' name that carries the mark."""
    path = os.path.join(parent, entry)
    return (entry.startswith(f".{name}.new-") and not os.path.islink(path)
            and os.path.isdir(path) and marked(path, FOLDER_MARK))


def open_stage(parent, name, what=None):
    """A new directory in PARENT to build the output NAME in, with the mark
    in it, locked while this run lasts (the lock ends with the process,
    however it ends): (its path, the lock). Stages of runs that have ended
    are removed; a stage still locked is another run's, at work on NAME
    now, and this one refuses, so that two runs never mix. WHAT names the
    output in that refusal (by default PARENT/NAME)."""
    stage = tempfile.mkdtemp(prefix=f".{name}.new-", dir=parent)
    os.chmod(stage, 0o755)
    lock = os.open(os.path.join(stage, FOLDER_MARK),
                   os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        os.write(lock, STAGE_TEXT.encode())
        # Each run lists the others only once its own stage is locked: of
        # two that start together, at least the later one sees the other.
        for other in sorted(os.listdir(parent)):
            path = os.path.join(parent, other)
            if path == stage or not is_stage(parent, other, name):
                continue
            try:
                fd = os.open(os.path.join(path, FOLDER_MARK),
                             os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
            except OSError:
                continue
            try:
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    raise Refusal(f"another run is at work on {what or os.path.join(parent, name)}"
                                  f" now (its stage {other}); run again when it has ended"
                                  ) from None
                remove_stage(path)
            finally:
                os.close(fd)
    except BaseException:
        os.close(lock)
        remove_stage(stage)
        raise
    return stage, lock


def open_output_stage(out):
    """open_stage for the folder OUT (checked): (stage, lock, whether the
    stage lies inside OUT). A mount point cannot be renamed: its stage lies
    inside it, and the entries are swapped."""
    parent = os.path.dirname(out)
    os.makedirs(parent, exist_ok=True)
    inside = os.path.isdir(out) and is_mount_point(out)
    stage, lock = open_stage(out if inside else parent, os.path.basename(out))
    return stage, lock, inside


def close_stage(stage, lock):
    remove_stage(stage)
    os.close(lock)


def remove_stage(stage):
    """Removes STAGE, its mark last: a run killed on the way leaves a stage
    that the next run still knows as one, and removes."""
    for name in os.listdir(stage):
        if name != FOLDER_MARK:
            remove(os.path.join(stage, name))
    remove(stage)


def is_mount_point(path):
    """True when PATH is a mount point, a bind mount of a directory of the
    same file system included, which a rename cannot move."""
    if os.path.ismount(path):
        return True
    try:
        with open("/proc/self/mountinfo", encoding="utf-8", errors="surrogateescape") as f:
            points = {re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)),
                             line.split()[4]) for line in f}
    except OSError:
        return False
    return os.path.realpath(path) in points


def same_file_bytes(a, b):
    """Whether the regular files at A and B hold the same bytes."""
    fds = []
    try:
        for path in (a, b):
            fds.append(os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK))
        sa, sb = (os.fstat(fd) for fd in fds)
        return (stat.S_ISREG(sa.st_mode) and stat.S_ISREG(sb.st_mode)
                and sa.st_size == sb.st_size and same_bytes(fds[0], fds[1], sa.st_size))
    except OSError:
        return False
    finally:
        for fd in fds:
            os.close(fd)


def same_bytes(a, b, size):
    """Whether the open files A and B, of SIZE bytes each, hold the same bytes."""
    at = 0
    while at < size:
        block = os.pread(a, 1 << 20, at)
        if not block or block != os.pread(b, len(block), at):
            return False
        at += len(block)
    return True


class Kept:
    """The files of FINAL, the folder a run replaces, that the new one
    takes over as they are: a rerun leaves unchanged files as they were,
    with their inodes, and the swap stays one rename. They are the files
    FINAL's mark lists (what it holds was checked against the mark before
    the build: this command's files, unchanged); names in OURS, at FINAL's
    top, are this run's stage. A file that cannot be linked (another file
    system, too many links) is copied, or stays the new copy."""

    def __init__(self, final, ours=()):
        self.final, self.files = final, set()
        if os.path.islink(final) or not os.path.isdir(final):
            return
        record = read_record(final) or {}
        self.files = {rel for rel, what in record.items()
                      if isinstance(what, list) and rel.split("/")[0] not in ours}

    def take(self, rel, source, mode, target, spare=None):
        """Puts FINAL's REL at TARGET when it is a regular file of mode MODE
        with the bytes of the regular file SOURCE: True when it did. TARGET
        does not exist, or is SOURCE and SPARE a free path beside it for
        the link on its way."""
        if rel not in self.files:
            return False
        old_path = os.path.join(self.final, rel)
        fds = []
        try:
            for path in (old_path, source):
                fds.append(os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK))
            old, new = (os.fstat(fd) for fd in fds)
            if (not stat.S_ISREG(old.st_mode) or not stat.S_ISREG(new.st_mode)
                    or stat.S_IMODE(old.st_mode) != mode):
                return False
            if (old.st_dev, old.st_ino) == (new.st_dev, new.st_ino):
                if source == target:
                    return True  # taken already
            elif old.st_size != new.st_size or not same_bytes(fds[0], fds[1], old.st_size):
                return False
            link = spare or target
            os.link(old_path, link, follow_symlinks=False)
            if os.lstat(link).st_ino != old.st_ino:  # replaced since it was compared
                os.unlink(link)
                return False
            if spare:
                os.replace(spare, target)
            return True
        except OSError:
            return False
        finally:
            for fd in fds:
                os.close(fd)

    def settle(self, new, spare, skip=()):
        """Gives each regular file of the stage NEW that equals FINAL's at
        the same path that file itself; the top directories SKIP (the
        application's own, taken while they were copied) are left out."""
        for rel, st in walk(new, descend=lambda rel, st: rel not in skip):
            if stat.S_ISREG(st.st_mode) and rel in self.files:
                path = os.path.join(new, rel)
                self.take(rel, path, stat.S_IMODE(st.st_mode), path, spare)


def put_in_place(new, final, old, inside=False):
    """Puts the finished NEW in the place of FINAL, which this command made,
    the old one moved to OLD in the run's stage (which the caller removes).
    Ctrl-C and SIGTERM wait until both moves are done, so that one of the
    two is always in place. INSIDE: FINAL is a mount point, which no rename
    can move; the stage lies inside it, and the entries are moved instead,
    the old mark first and the new one last, so that a run killed between
    leaves a folder without a mark, which the next one refuses to touch."""
    signals = {signal.SIGINT, signal.SIGTERM}
    signal.pthread_sigmask(signal.SIG_BLOCK, signals)
    try:
        if inside:
            os.mkdir(old)
            keep = os.path.basename(os.path.dirname(old))
            names = [n for n in os.listdir(final) if n != keep]
            for n in sorted(names, key=lambda n: n != FOLDER_MARK):
                os.rename(os.path.join(final, n), os.path.join(old, n))
            for n in sorted(os.listdir(new), key=lambda n: n == FOLDER_MARK):
                os.rename(os.path.join(new, n), os.path.join(final, n))
        else:
            if os.path.lexists(final):
                os.rename(final, old)
            os.rename(new, final)
    finally:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, signals)


# ---- Building ----------------------------------------------------------------

def run(command, quiet=False, env=None):
    """Runs COMMAND in the checkout, its output on standard error; ENV is
    added to the environment."""
    result = subprocess.run(command, cwd=ROOT, stdin=subprocess.DEVNULL,
                            env=dict(os.environ, **env) if env else None,
                            stdout=subprocess.DEVNULL if quiet else sys.stderr)
    if result.returncode != 0:
        raise Refusal(f"{' '.join(command[:3])} ... failed (status {result.returncode})")


def read_text(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return ""


def lock(path, how):
    """An open file descriptor of PATH (made if need be) locked with flock
    HOW, or None when HOW holds LOCK_NB and another process has it. The
    lock is on the file that PATH names at the time it is held, not one a
    clean-up has just removed."""
    while True:
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644)
        try:
            fcntl.flock(fd, how)
        except BlockingIOError:
            os.close(fd)
            return None
        try:
            same = os.stat(path, follow_symlinks=False).st_ino == os.fstat(fd).st_ino
        except FileNotFoundError:
            same = False
        if same:
            return fd
        os.close(fd)


def static_tcltk_prefix(target, tcl=None):
    """Where a target that loads Tcl and Tk as DLLs has them as static
    libraries for its one-file program (build-tcltk.sh --static), a build
    of its own beside the DLLs'."""
    return targets.tcltk_prefix(target, ROOT, tcl) + "-static"


def tcltk_ready(target, row, tcl=None, static=False):
    """Builds TARGET's Tcl/Tk of the line TCL (the default for None) unless
    it is built, and returns a descriptor holding a shared lock on it, which
    keeps another run from rebuilding it while this one reads it, and the
    build's stamp. The build itself holds the lock alone, so that no run
    reads a half-made one. STATIC: the static libraries of a target that
    otherwise has DLLs (static_tcltk_prefix)."""
    prefix = static_tcltk_prefix(target, tcl) if static else targets.tcltk_prefix(target, ROOT, tcl)
    script = os.path.join(ROOT, "scripts/lib/build-tcltk.sh")
    line = targets.line(tcl)["line"]
    kind = ["--static"] if static else []
    # What build-tcltk.sh writes into PREFIX/.complete when it is done, as
    # the script itself says; on a mismatch it is run, under the lock alone.
    expected = subprocess.run([script, "--stamp", *kind, row["triple"], prefix, line], check=True,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              text=True).stdout
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    fd = lock(prefix + ".lock", fcntl.LOCK_SH)
    try:
        if read_text(os.path.join(prefix, ".complete")) != expected:
            fcntl.flock(fd, fcntl.LOCK_EX)
            run([script, *kind, row["triple"], prefix, line])
            fcntl.flock(fd, fcntl.LOCK_SH)
        return fd, read_text(os.path.join(prefix, ".complete"))
    except BaseException:
        os.close(fd)
        raise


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
    tcltk, stamp = tcltk_ready(target, row, tcl, static)
    if static:
        settings = [*settings, f"-DTCLTK_PREFIX={static_tcltk_prefix(target, tcl)}"]
    line = targets.line(tcl)["line"]
    # The packages' builds read this Tcl/Tk under the lock held here.
    packages.HELD_TCLTK[target, line] = tcltk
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
        add_packages(target, stage, package_names, line, check=deferred is None)
        add_lib_index(stage, app[1] if app else ())
    finally:
        packages.HELD_TCLTK.pop((target, line), None)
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


def add_packages(target, stage, package_names, tcl, check=True):
    """The packages of the Tcl line TCL into STAGE's lib/, and
    CHECK_folder_libraries."""
    try:
        if package_names:
            packages.lay_out(target, os.path.join(stage, "lib"), package_names,
                             packages.load_table(tcl=tcl))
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


class Settings:
    """The -D words, with the paths among the application settings made
    absolute from the caller's current directory, and the application
    settings' values (the declared defaults where no word gives one)."""

    def __init__(self, words):
        self.declared = declared_settings()
        types = {d["name"]: d["type"] for d in self.declared}
        self.values = {d["name"]: d["default"] for d in self.declared}
        self.words = []
        self.packages = []
        self.deb_package = ""
        self.checked = []  # the digests of the checks passed
        for word in words:
            m = re.match(r"-D([A-Za-z_0-9]+)(:[A-Z]+)?=(.*)\Z", word, re.S)
            if not m:
                raise Refusal(f"not a -DSETTING=VALUE word: {shown(word)}")
            key, kind, value = m.groups()
            if key == "LAUNCHER_PACKAGES":
                # Laid out by this program after the install, not by CMake:
                # the tree stays the one of the other settings.
                self.packages = packages.parse_names(value)
                continue
            if key == "LAUNCHER_DEB_PACKAGE":
                self.deb_package = value  # the .deb's alone, as above
                continue
            if key == "LAUNCHER_ONE_FILE":
                # Its launcher starts only with the archive appended.
                raise Refusal(f"{shown(word)}: a one-file program is made by --one-file,"
                              " which builds its launcher so")
            if key == "LAUNCHER_TCL":
                # The line's preset carries it: the tree is the line's own
                # whether the word is given or the default taken.
                self.values[key] = value
                continue
            if types.get(key) in ("PATH", "FILEPATH") and value:
                value = os.path.abspath(value)
                word = f"-D{key}{kind or ''}={value}"
            if key in types:
                self.values[key] = value
            self.words.append(word)
        given = [re.match(r"-D([A-Za-z_0-9]+)", w).group(1) for w in words]
        misspelt = near_miss_settings([n for n in given if n.startswith("LAUNCHER_")],
                                      self.declared)
        if misspelt:
            raise Refusal("\n".join(unknown_setting_problems(misspelt, self.declared)))
        by_check = {d["check"]: self.values[d["name"]] for d in self.declared}
        self.app_dir, self.icon, self.name = by_check["app-dir"], by_check["icon"], by_check["name"]
        self.target_app_dir = self.values["LAUNCHER_TARGET_APP_DIR"]
        self.version = self.values["LAUNCHER_VERSION"]
        self.company = self.values["LAUNCHER_COMPANY"]
        self.copyright = self.values["LAUNCHER_COPYRIGHT"]
        self.maintainer = self.values["LAUNCHER_MAINTAINER"]
        self.tcl = self.values["LAUNCHER_TCL"]

    def target_dir(self, target):
        """LAUNCHER_TARGET_APP_DIR for TARGET, or "" when none is given."""
        return resolve_target(self.target_app_dir, target)

    def words_for(self, target):
        """The -D words of TARGET's tree: LAUNCHER_TARGET_APP_DIR resolved."""
        return [re.sub(r"\A(-DLAUNCHER_TARGET_APP_DIR(:[A-Z]+)?=)(.*)\Z",
                       lambda m: m.group(1) + resolve_target(m.group(3), target), w, flags=re.S)
                for w in self.words]

    def check(self, windows, target=None):
        values = dict(self.values)
        if target:
            values["LAUNCHER_TARGET_APP_DIR"] = self.target_dir(target)
        problems = settings_problems(self.declared, values, windows, target)
        if problems:
            raise Refusal("\n".join(problems))
        warn_once(lib_index_warnings(self.app_dir, values["LAUNCHER_TARGET_APP_DIR"], windows))
        self.checked.append(settings_digest(self.declared, values, windows))

    def check_packages(self, for_targets, dist=False):
        """A package a target has not got stops the run before anything is
        built: every such package of every target named at once. DIST: the
        run is build-dist.sh's, which may leave such a target out."""
        try:
            line = targets.line(self.tcl)
        except targets.TableError as e:
            raise Refusal(str(e)) from None
        try:
            table = packages.load_table(tcl=line["line"])
        except packages.Refusal as e:
            raise Refusal(str(e)) from None
        if self.packages and not line["packages"]:
            raise Refusal(f"LAUNCHER_PACKAGES: no package is built for Tcl {line['line']} yet"
                          f" (LAUNCHER_TCL={line['line']}); ship the packages on Tcl"
                          f" {targets.line()['line']}, or none")
        problems, lacking = [], []
        for target in for_targets:
            try:
                packages.select(table, self.packages, target)
            except packages.Refusal as e:
                # What the line refuses is said once, not once a target.
                problems += [p for p in str(e).splitlines() if p not in problems]
                lacking.append(target)
        if problems:
            others = [t for t in for_targets if t not in lacking]
            if dist and others:
                problems.append("To ship for the other targets only: build-dist.sh OUTDIR"
                                f" --targets={','.join(others)} ... (the README, Packages)")
            raise Refusal("\n".join(problems))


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
        tcltk, _ = tcltk_ready(target, targets.target(target), tcl)
        packages.HELD_TCLTK[target, line["line"]] = tcltk
        try:
            packages.lay_out_kit(target, new, line["line"])
        finally:
            packages.HELD_TCLTK.pop((target, line["line"]), None)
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


def replace_recorded(new, final, manifest, mark, made_from=None):
    """Renames NEW over FINAL, which the manifest MANIFEST (written to MARK)
    lists before the rename with both digests and after it with the new
    one."""
    name = os.path.basename(final)
    digest = packages.file_hash(new)
    before = manifest.get(name)
    manifest[name] = [d for d in (before if isinstance(before, list) else [before]) if d] + [digest]
    write_manifest(mark, manifest, made_from)
    os.replace(new, final)
    manifest[name] = digest
    write_manifest(mark, manifest, made_from)


# The manifest's record of what each installer was made from (installer_inputs).
MADE_FROM = "installers made from"


def write_manifest(path, archives, made_from=None):
    record = {"made by": "scripts/build-dist.sh, which replaces only what it lists here",
              "archives": archives}
    if made_from:
        record[MADE_FROM] = {n: d for n, d in made_from.items() if n in archives}
    with open(path + ".new", "w", encoding="utf-8") as f:
        json.dump(record, f, indent=1, sort_keys=True)
    os.replace(path + ".new", path)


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


def installer_left(path, manifest):
    """Whether the installer at PATH is the very file this command left there."""
    digest = manifest.get(os.path.basename(path))
    return (isinstance(digest, str) and os.path.isfile(path) and not os.path.islink(path)
            and packages.file_hash(path) == digest)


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
    except (Refusal, installers.Refusal, OSError) as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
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
    sys.exit(main(sys.argv[1:]))
