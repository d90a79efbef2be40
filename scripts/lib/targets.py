#!/usr/bin/env python3
"""The table of targets (targets.json at the checkout's top), for the
programs that need a target's facts, and the target presets made from it.

  targets.py names [--runs native|wine]   the targets' names, one a line
  targets.py get NAME FIELD[.KEY]         one fact of a target ('' for none)
  targets.py of-triple TRIPLE FIELD       one fact of the target built for TRIPLE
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


def target(name, rows=None):
    for row in rows or load():
        if row["name"] == name:
            return row
    raise TableError(f"no target {name} in {TABLE}")


def names(rows=None):
    return [row["name"] for row in rows or load()]


def tcltk_prefix(name, root=ROOT):
    """Where scripts/lib/build-tcltk.sh puts the target's Tcl/Tk."""
    return os.path.join(root, "build", f"tcltk-{name}")


def fact(row, field):
    value = row
    for key in field.split("."):
        if not isinstance(value, dict) or key not in value:
            raise TableError(f"{row['name']}: no field {field}")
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

def presets(rows):
    configure, build, test, workflow = [], [], [], []
    for row in rows:
        name = row["name"]
        hidden = {"name": f"target-{name}", "hidden": True, "inherits": "base",
                  "cacheVariables": {"TCLTK_PREFIX": f"${{sourceDir}}/build/tcltk-{name}"}}
        if row["toolchain"]:
            hidden["toolchainFile"] = "${sourceDir}/" + row["toolchain"]["file"]
            hidden["cacheVariables"][row["toolchain"]["triple_variable"]] = row["triple"]
        configure.append(hidden)
        configure.append({"name": name, "inherits": ["shipping", f"target-{name}"],
                          "displayName": f"Shipping build: {row['description']}"})
        tests = "the tests" if row["runs"] == "native" else "the Wine tests' helpers"
        configure.append({"name": f"{name}-test",
                          "inherits": [f"tests-{row['runs']}", f"target-{name}"],
                          "displayName": f"Test build: {row['description']}, with {tests}"})
        for preset in (name, f"{name}-test"):
            build.append({"name": preset, "configurePreset": preset})
            test.append({"name": preset, "inherits": "test-base", "configurePreset": preset})
            steps = [{"type": "configure", "name": preset}, {"type": "build", "name": preset}]
            if preset.endswith("-test") and row["runs"] == "native":
                steps.append({"type": "test", "name": preset})
            workflow.append({"name": preset, "steps": steps})
    return {"version": 6,
            "cmakeMinimumRequired": {"major": 3, "minor": 25, "patch": 0},
            "include": ["BasePresets.json"],
            "vendor": {"launch": "Written by scripts/lib/targets.py presets from targets.json:"
                                 " edit the table, not this file."},
            "configurePresets": configure, "buildPresets": build, "testPresets": test,
            "workflowPresets": workflow}


def presets_text(rows):
    return json.dumps(presets(rows), indent=2) + "\n"


def main(argv):
    try:
        rows = load()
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
        elif argv == ["presets"]:
            with open(PRESETS + ".new", "w", encoding="utf-8") as f:
                f.write(presets_text(rows))
            os.replace(PRESETS + ".new", PRESETS)
        elif argv == ["presets", "--check"]:
            with open(PRESETS, encoding="utf-8") as f:
                if f.read() != presets_text(rows):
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
