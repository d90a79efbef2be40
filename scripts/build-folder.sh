#!/usr/bin/env bash
# Builds the application folder for one target and lays it out in OUTDIR
# (made anew). Prints the folder's path on standard output, and everything
# else on standard error: folder=$(scripts/build-folder.sh ...) works.
#
# Usage: scripts/build-folder.sh TARGET OUTDIR [--with-minimal-host] [-DNAME=VALUE ...]
#   TARGET  linux-x86_64   the launcher with Tcl and Tk linked in statically
#           windows-x86    launch.exe (32-bit) with tcl86.dll and tk86.dll
#           windows-x64    the same, 64-bit
# Installs what is missing and builds Tcl/Tk for the target once
# (scripts/lib/build-tcltk.sh, cached in build/tcltk-TARGET). The launcher is
# built in build/TARGET (or the tree LAUNCHER_BUILD_TREE names, for a build
# whose settings must not stay in that one's cache), a Release tree without
# the tests; each further word
# goes to cmake as it is, after the script's own settings, so it may
# override them (-DLAUNCHER_BUILD_TESTS=ON, -DCMAKE_BUILD_TYPE=...).
# --with-minimal-host also puts the minimal Tk host (bench/minimal_host.cpp),
# built alike, beside the launcher: the yardstick of the benchmark and of
# the Tk conformance run.
set -euo pipefail
usage() {
  echo "usage: $0 linux-x86_64|windows-x86|windows-x64 OUTDIR [-DNAME=VALUE ...]" >&2
  exit 2
}
[ $# -ge 2 ] || usage
target=$1
out=$2
shift 2
with_host=OFF
if [ "${1:-}" = --with-minimal-host ]; then
  with_host=ON
  shift
fi
for word in "$@"; do
  case $word in -D*) ;; *) usage ;; esac
done
cd "$(dirname "$0")/.."
root=$PWD
out=$(realpath -m -- "$out")
case $root/ in
  "$out"/*)
    echo "error: $out holds the sources; it would be removed" >&2
    exit 1
    ;;
esac

toolchain=()
case $target in
  linux-x86_64) host=x86_64-linux-gnu ;;
  windows-x86) host=i686-w64-mingw32 ;;
  windows-x64) host=x86_64-w64-mingw32 ;;
  *) usage ;;
esac
case $host in
  *-mingw32)
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw.cmake" -DLAUNCHER_MINGW_HOST="$host")
    ;;
esac

prefix=$root/build/tcltk-$target
tree=$(realpath -m -- "${LAUNCHER_BUILD_TREE:-$root/build/$target}")
scripts/lib/build-tcltk.sh "$host" "$prefix" >&2

# The application's settings are the ones given now or the defaults, never
# those a build of another application left in the tree's cache.
cmake -S . -B "$tree" "${toolchain[@]}" -DTCLTK_PREFIX="$prefix" \
  -ULAUNCHER_APP_DIR -ULAUNCHER_NAME -ULAUNCHER_ICON -ULAUNCHER_VERSION -ULAUNCHER_COMPANY \
  -ULAUNCHER_COPYRIGHT -ULAUNCHER_CODE_PAGE -ULAUNCHER_CONSOLE \
  -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_BUILD_TESTS=OFF \
  -DLAUNCHER_BUILD_MINIMAL_HOST="$with_host" "$@" >/dev/null
cmake --build "$tree" -j"$(nproc)" >&2

rm -rf "$out"
cmake --install "$tree" --prefix "$out" >/dev/null
if [ "$with_host" = ON ]; then
  suffix=""
  case $host in *-mingw32) suffix=.exe ;; esac
  cp "$tree/bench/minimal_host$suffix" "$out/"
fi
echo "$out"
