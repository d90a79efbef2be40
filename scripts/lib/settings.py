"""The application's settings (cmake/Application.cmake) and their refusals:
the check of each setting's value, the unknown and near-miss setting names,
the application directory's and a target's own directory's problems, and
Settings, a run's -D words with their values.
"""

import difflib
import hashlib
import json
import os
import re
import stat
import subprocess
import sys

from appcopy import app_scan, scan
from command import Refusal
from files import FOLDER_MARK
from names import (
    VERSION_PART_MAX, is_within, name_problem, own_name_clashes, resolve_target, shown)
from outdir import DIST_MARK, marked
import packages
import targets
from targets import ROOT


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
