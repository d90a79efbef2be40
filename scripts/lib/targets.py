#!/usr/bin/env python3
"""The table of targets (targets.json at the checkout's top), for the
programs that need a target's facts, and the target presets made from it.
The table also names the Tcl/Tk lines (LAUNCHER_TCL) each target can be
built on: a line is a dimension of every target, with a Tcl/Tk build and
presets of its own.

  targets.py names [--runs native|wine]   the targets' names, one a line
  targets.py get NAME FIELD[.KEY]         one fact of a target ('' for none)
  targets.py of-triple TRIPLE FIELD       one fact of the target built for TRIPLE
  targets.py lines                        the Tcl lines, the default first
  targets.py line LINE FIELD[.KEY]        one fact of a Tcl line
  targets.py prefix NAME [LINE]           where build-tcltk.sh puts NAME's Tcl/Tk
  targets.py presets [--check]            writes cmake/TargetPresets.json, or
                                          checks that it is what the table gives
"""

import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
TABLE = os.path.join(ROOT, "targets.json")
PRESETS = os.path.join(ROOT, "cmake", "TargetPresets.json")
FIELDS = {"name", "description", "triple", "tcltk", "toolchain", "runs", "exe_suffix", "archive",
          "binary_format", "pe_magic", "windows_names", "wine_tests", "installer"}
# What a value may be, for the fields that name a choice.
CHOICES = {"tcltk": {"static", "windows-dll"}, "runs": {"native", "wine"},
           "archive": {"tar.gz", "zip"}}


LINE_FIELDS = {"line", "default", "suffix", "sources", "static", "dlls", "modules", "packages"}


class TableError(Exception):
    pass


def load(path=TABLE):
    """The targets, in the table's order (the order of build-dist.sh's
    outputs), each a dict of FIELDS."""
    with open(path, encoding="utf-8") as f:
        rows = json.load(f)["targets"]
    seen = {}
    for row in rows:
        name = row.get("name", "?")
        if set(row) != FIELDS:
            raise TableError(f"{name}: fields {sorted(set(row) ^ FIELDS)} missing or unknown")
        for field, allowed in CHOICES.items():
            if row[field] not in allowed:
                raise TableError(f"{name}: {field} is {row[field]!r}, not one of {sorted(allowed)}")
        if row["installer"]["kind"] not in ("msi", "deb"):
            raise TableError(f"{name}: installer kind {row['installer']['kind']!r}, not msi or deb")
        if (row["runs"] == "wine") != (row["wine_tests"] is not None):
            raise TableError(f"{name}: wine_tests are given exactly for the targets run under Wine")
        for key in ("name", "triple"):
            if row[key] in seen.setdefault(key, set()):
                raise TableError(f"{name}: two targets have the {key} {row[key]}")
            seen[key].add(row[key])
    return rows


def load_lines(path=TABLE):
    """The Tcl lines, the default first, each a dict of LINE_FIELDS."""
    with open(path, encoding="utf-8") as f:
        rows = json.load(f)["tcl_lines"]
    for row in rows:
        if set(row) != LINE_FIELDS:
            raise TableError(f"Tcl line {row.get('line', '?')}: fields"
                             f" {sorted(set(row) ^ LINE_FIELDS)} missing or unknown")
    defaults = [row["line"] for row in rows if row["default"]]
    if len(defaults) != 1:
        raise TableError(f"exactly one Tcl line is the default, not {defaults or 'none'}")
    # A run that names no line finds the default line's builds under the
    # plain names (build/tcltk-TARGET, the presets TARGET and TARGET-test);
    # every other line's are apart from them and from each other.
    suffixes = [row["suffix"] for row in rows]
    if len(set(suffixes)) != len(suffixes) or any(
            bool(row["suffix"]) == row["default"] for row in rows):
        raise TableError("each Tcl line but the default has a suffix of its own")
    return sorted(rows, key=lambda row: not row["default"])


def line(name=None, rows=None):
    """The Tcl line NAME (the default for None or '')."""
    for row in rows or load_lines():
        if row["line"] == name or (not name and row["default"]):
            return row
    raise TableError(f"no Tcl line {name} in {TABLE}: the lines are"
                     f" {', '.join(r['line'] for r in rows or load_lines())}")


def target(name, rows=None):
    for row in rows or load():
        if row["name"] == name:
            return row
    raise TableError(f"no target {name} in {TABLE}")


def names(rows=None):
    return [row["name"] for row in rows or load()]


def tcltk_prefix(name, root=ROOT, tcl=None):
    """Where scripts/lib/build-tcltk.sh puts the target's Tcl/Tk of the
    line TCL (the default for None)."""
    return os.path.join(root, "build", f"tcltk-{name}{line(tcl)['suffix']}")


def preset_name(name, tcl=None, tests=False):
    """The configure preset of target NAME on the line TCL."""
    return f"{name}{line(tcl)['suffix']}" + ("-test" if tests else "")


def fact(row, field):
    value = row
    for key in field.split("."):
        if not isinstance(value, dict) or key not in value:
            raise TableError(f"{row.get('name', row.get('line'))}: no field {field}")
        value = value[key]
    if value is None:
        return ""
    if isinstance(value, bool):
        return "1" if value else "0"
    return value if isinstance(value, str) else json.dumps(value)


# ---- The target presets ------------------------------------------------------
# Each target gets the configure presets TARGET (the shipping build) and
# TARGET-test (natively its tests, under Wine the helpers of the Wine
# tests), with build, test and workflow presets of the same names. The
# shared blocks are the hidden presets of cmake/BasePresets.json.

def presets_of(row, tcl, configure, build, test, workflow):
    """The presets of the target ROW on the Tcl line TCL, appended."""
    name = preset_name(row["name"], tcl["line"])
    on = "" if tcl["default"] else f" on Tcl/Tk {tcl['line']}"
    hidden = {"name": f"target-{name}", "hidden": True, "inherits": "base",
              "cacheVariables": {"TCLTK_PREFIX": f"${{sourceDir}}/build/tcltk-{name}",
                                 "LAUNCHER_TCL": tcl["line"]}}
    if row["toolchain"]:
        hidden["toolchainFile"] = "${sourceDir}/" + row["toolchain"]["file"]
        hidden["cacheVariables"][row["toolchain"]["triple_variable"]] = row["triple"]
    configure.append(hidden)
    configure.append({"name": name, "inherits": ["shipping", f"target-{name}"],
                      "displayName": f"Shipping build: {row['description']}{on}"})
    tests = "the tests" if row["runs"] == "native" else "the Wine tests' helpers"
    configure.append({"name": f"{name}-test",
                      "inherits": [f"tests-{row['runs']}", f"target-{name}"],
                      "displayName": f"Test build: {row['description']}{on}, with {tests}"})
    for preset in (name, f"{name}-test"):
        build.append({"name": preset, "configurePreset": preset})
        test.append({"name": preset, "inherits": "test-base", "configurePreset": preset})
        steps = [{"type": "configure", "name": preset}, {"type": "build", "name": preset}]
        if preset.endswith("-test") and row["runs"] == "native":
            steps.append({"type": "test", "name": preset})
        workflow.append({"name": preset, "steps": steps})


def presets(rows, lines):
    configure, build, test, workflow = [], [], [], []
    for tcl in lines:
        for row in rows:
            presets_of(row, tcl, configure, build, test, workflow)
    return {"version": 6,
            "cmakeMinimumRequired": {"major": 3, "minor": 25, "patch": 0},
            "include": ["BasePresets.json"],
            "vendor": {"launch": "Written by scripts/lib/targets.py presets from targets.json:"
                                 " edit the table, not this file."},
            "configurePresets": configure, "buildPresets": build, "testPresets": test,
            "workflowPresets": workflow}


def presets_text(rows, lines):
    return json.dumps(presets(rows, lines), indent=2) + "\n"


def main(argv):
    try:
        rows = load()
        lines = load_lines()
        if argv[:1] == ["names"] and len(argv) in (1, 3) and argv[1:2] in ([], ["--runs"]):
            for row in rows:
                if len(argv) == 1 or row["runs"] == argv[2]:
                    print(row["name"])
        elif argv[:1] == ["get"] and len(argv) == 3:
            print(fact(target(argv[1], rows), argv[2]))
        elif argv[:1] == ["of-triple"] and len(argv) == 3:
            row = next((r for r in rows if r["triple"] == argv[1]), None)
            if row is None:
                raise TableError(f"no target is built for {argv[1]} in {TABLE}")
            print(fact(row, argv[2]))
        elif argv == ["lines"]:
            for tcl in lines:
                print(tcl["line"])
        elif argv[:1] == ["line"] and len(argv) == 3:
            print(fact(line(argv[1], lines), argv[2]))
        elif argv[:1] == ["prefix"] and len(argv) in (2, 3):
            target(argv[1], rows)
            print(tcltk_prefix(argv[1], tcl=(argv[2:] or [None])[0]))
        elif argv == ["presets"]:
            with open(PRESETS + ".new", "w", encoding="utf-8") as f:
                f.write(presets_text(rows, lines))
            os.replace(PRESETS + ".new", PRESETS)
        elif argv == ["presets", "--check"]:
            with open(PRESETS, encoding="utf-8") as f:
                if f.read() != presets_text(rows, lines):
                    raise TableError(f"{PRESETS} is not what {TABLE} gives:"
                                     " run scripts/lib/targets.py presets")
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except (TableError, OSError, ValueError, KeyError) as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
