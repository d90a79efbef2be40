#!/usr/bin/env bash
# Builds an application's three self-contained folders and their archives:
#
#   OUTDIR/NAME-linux-x86_64/   and OUTDIR/NAME-linux-x86_64.tar.gz
#   OUTDIR/NAME-windows-x86/    and OUTDIR/NAME-windows-x86.zip
#   OUTDIR/NAME-windows-x64/    and OUTDIR/NAME-windows-x64.zip
#
# Usage: scripts/build-dist.sh OUTDIR [-DSETTING=VALUE ...]
# The settings go to CMake as they stand, one word each, e.g.
#   scripts/build-dist.sh out -DLAUNCHER_APP_DIR="$PWD/myapp" \
#     -DLAUNCHER_NAME="My App" -DLAUNCHER_ICON="$PWD/myapp.ico"
# NAME is LAUNCHER_NAME ("launch" by default). Installs what is missing and
# builds Tcl/Tk for each target once (cached under build/).
set -euo pipefail
[ $# -ge 1 ] && [ -n "$1" ] || {
  echo "usage: $0 OUTDIR [-DSETTING=VALUE ...]" >&2
  exit 2
}
mkdir -p "$1"
out=$(cd "$1" && pwd)
shift
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

name=launch
for setting in "$@"; do
  case $setting in
    -DLAUNCHER_NAME=* | -DLAUNCHER_NAME:*=*) name=${setting#*=} ;;
    -D*) ;;
    *) echo "error: not a -DSETTING=VALUE word: $setting" >&2; exit 2 ;;
  esac
done

for target in linux-x86_64 windows-x86 windows-x64; do
  folder="$out/$name-$target"
  echo "== $target: $folder"
  "$here/build-folder.sh" "$target" "$folder" "$@" >/dev/null
  rm -f "$folder.tar.gz" "$folder.zip"
  case $target in
    # tar keeps the executable bit that a zip would lose on unpacking.
    linux-*) tar -C "$out" -czf "$folder.tar.gz" "$name-$target" ;;
    windows-*) (cd "$out" && zip -qr "$name-$target.zip" "$name-$target") ;;
  esac
done
echo "Folders and archives in $out:"
(cd "$out" && du -sh "$name"-* | sed 's/^/  /')
