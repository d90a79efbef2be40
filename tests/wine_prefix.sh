#!/bin/sh
# Usage: tests/wine_prefix.sh PREFIX
# Makes the Wine prefix that the Windows tests share: a 64-bit one, which runs
# the 32-bit programs too. A complete one is kept across runs; one that a
# stopped run left half made, or a 32-bit one, is made anew.
set -eu
prefix=$1
stamp="$prefix/.launcher-tests-ready"
[ -f "$stamp" ] && [ -d "$prefix/drive_c/windows/syswow64" ] && exit 0
export WINEPREFIX="$prefix" WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$prefix"
# Wine makes the prefix's own directory, not the ones above it.
mkdir -p "$(dirname "$prefix")"
wineboot -i
# The registry reaches the disk only when the prefix's server ends.
wineserver -w
[ -d "$prefix/drive_c/windows/syswow64" ] || {
  echo "error: Wine made a 32-bit prefix; is wine64 installed (scripts/lib/install-deps.sh windows)?" >&2
  exit 1
}
touch "$stamp"
