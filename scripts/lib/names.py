"""The names a folder may hold, for the shipping commands (ship.py): Windows'
name rules, the folder's own files' names (FOLDER_OWN_NAMES) that no
application entry takes, and the small text helpers their messages share.
"""

import os

from files import FOLDER_MARK
import targets


TARGETS = tuple(targets.names())
NAME_MAX_BYTES = 200
VERSION_PART_MAX = 65535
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


def resolve_target(value, target):
    """LAUNCHER_TARGET_APP_DIR's VALUE for TARGET: @TARGET@ is its name."""
    return value.replace("@TARGET@", target)
