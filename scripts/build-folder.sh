#!/usr/bin/env bash
# Builds the application folder for one target and lays it out in OUTDIR.
# Prints the folder's path on standard output, and everything else on
# standard error: folder=$(scripts/build-folder.sh ...) works.
#
# Usage: scripts/build-folder.sh TARGET OUTDIR [--with-minimal-host] [--tests] [-DNAME=VALUE ...]
#        scripts/build-folder.sh TARGET OUTDIR --kit [-DLAUNCHER_TCL=LINE]
#        scripts/build-folder.sh TARGET OUTDIR --one-file -DLAUNCHER_TCL=9.0 [-DNAME=VALUE ...]
#   TARGET  a target of targets.json (scripts/lib/targets.py names):
#           linux-x86_64   the launcher with Tcl and Tk linked in statically
#           windows-x86    launch.exe (32-bit) with the Tcl and Tk DLLs
#           windows-x64    launch.exe (64-bit) with the Tcl and Tk DLLs
# -DLAUNCHER_TCL=9.0 builds it on Tcl/Tk 9.0 instead of 8.6 (--kit takes the
# word as well, and has no 9.0 kit yet).
# Installs what is missing and builds Tcl/Tk for the target once
# (scripts/lib/build-tcltk.sh, cached in build/tcltk-TARGET, on 9.0
# build/tcltk-TARGET-tcl9.0, under a lock).
# The launcher is built from the CMake preset TARGET, a Release build without
# the tests; --tests takes the test build, preset TARGET-test (the tests
# natively, the Wine tests' helpers for Windows). Each run builds in a tree
# of its own for its target, preset and words (build/ship/PRESET-KEY), which
# a rerun with the same words finds built.
# Each -D word goes to cmake as it is, after the preset's settings.
# --with-minimal-host also puts the minimal Tk host (bench/minimal_host.cpp),
# built alike, beside the launcher as OUTDIR/minimal_host (minimal_host.exe
# on Windows): the yardstick of the benchmark and of the Tk conformance run.
# It has no lib/ on auto_path (a script adds it to load the folder's packages).
# --one-file makes TARGET's application one executable instead, OUTDIR/NAME
# (NAME.exe on Windows), alone in OUTDIR, and prints its path: the launcher
# with the folder appended as a zip archive (Tcl 9.0 only; docs/shipping.md,
# One file per target).
# --kit lays out TARGET's extension kit in OUTDIR instead of a folder: the
# headers, stub libraries and configuration to build an extension against
# the folder's Tcl and Tk, and a skeleton extension (docs/extensions.md).
#
# OUTDIR, LAUNCHER_APP_DIR and LAUNCHER_ICON are taken from the current
# directory; what may be replaced, what is shipped: scripts/lib/ship.py.
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
{ command -v python3 && command -v cmake; } >/dev/null || "$here/lib/install-deps.sh" linux >&2
# UTF-8 mode: file names are read and archived as UTF-8 whatever the locale.
exec python3 -X utf8 "$here/lib/ship.py" folder "$@"
