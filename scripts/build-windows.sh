#!/usr/bin/env bash
# Cross-builds the 32-bit Windows launcher and lays out the application
# folder OUTDIR/launch/, with its zip beside it (OUTDIR/launch.zip); the Wine
# tests' helpers are built beside the launcher (build/windows-x86/tests/win).
# Installs what is missing; Tcl and Tk for Windows are built once and cached
# under build/tcltk-windows-x86 (see scripts/build-folder.sh).
#
# Usage: scripts/build-windows.sh OUTDIR
set -euo pipefail
out=${1:?usage: scripts/build-windows.sh OUTDIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
cd "$(dirname "$0")/.."

scripts/lib/install-deps.sh windows
rm -f "$out/launch.zip"
scripts/build-folder.sh windows-x86 "$out/launch" -DLAUNCHER_WINDOWS_TEST_TOOLS=ON >/dev/null
(cd "$out" && zip -qr launch.zip launch)
echo "Windows application folder: $out/launch (zipped: $out/launch.zip)"
