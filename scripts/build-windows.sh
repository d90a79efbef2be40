#!/usr/bin/env bash
# Cross-builds the 32-bit Windows launcher and lays out the application
# folder OUTDIR/launch/, with its zip beside it (OUTDIR/launch.zip). Installs
# what is missing; Tcl and Tk for Windows are built once and cached under
# build/tcltk-win.
set -euo pipefail
out=${1:?usage: scripts/build-windows.sh OUTDIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh windows
scripts/build-tcltk-windows.sh "$root/build/tcltk-win"

cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DTCLTK_PREFIX="$root/build/tcltk-win" -DCMAKE_BUILD_TYPE=Release \
  -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_WINDOWS_TEST_TOOLS=ON >/dev/null
cmake --build build/win -j"$(nproc)"

rm -rf "$out/launch" "$out/launch.zip"
cmake --install build/win --prefix "$out/launch" >/dev/null
(cd "$out" && zip -qr launch.zip launch)
echo "Windows application folder: $out/launch (zipped: $out/launch.zip)"
