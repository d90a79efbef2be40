#!/bin/sh
# Usage: tests/wine_prefix.sh PREFIX
# Makes the Wine prefix that the Windows tests share. A complete one is kept
# across runs; one that a stopped run left half made is made anew.
set -eu
prefix=$1
stamp="$prefix/.launcher-tests-ready"
[ -f "$stamp" ] && exit 0
export WINEPREFIX="$prefix" WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$prefix"
wineboot -i
# The registry reaches the disk only when the prefix's server ends.
wineserver -w
touch "$stamp"
