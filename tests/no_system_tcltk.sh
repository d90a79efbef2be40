#!/usr/bin/env bash
# Usage: tests/no_system_tcltk.sh STATIC_FOLDER SYSTEM_FOLDER FIXTURES SCRATCH
#
# Runs two application folders where no Tcl/Tk is installed: in a private
# mount namespace, empty directories lie over /usr/share/tcltk and
# /usr/lib/tcltk and an empty file over each of the system's libtcl8.6.so*
# and libtk8.6.so*. The folder with Tcl and Tk linked in (STATIC_FOLDER) must
# start, and find its modules and Tk in itself; the system-linked one
# (SYSTEM_FOLDER) must fail, which shows that the system's Tcl/Tk was indeed
# out of reach. Both folders are copied into SCRATCH first.
#
# Needs root and unshare (util-linux); exits with 77 (skipped) without them.
set -euo pipefail

if [ "${1:-}" = --inside ]; then
  shift
  scratch=$1
  shift
  empty_dir=$scratch/empty-dir
  empty_file=$scratch/empty-file
  for dir in /usr/share/tcltk /usr/lib/tcltk; do
    if [ -d "$dir" ]; then mount --bind "$empty_dir" "$dir"; fi
  done
  for lib in "$@"; do mount --bind "$empty_file" "$lib"; done
  for dir in /usr/share/tcltk /usr/lib/tcltk; do
    if [ -n "$(ls -A "$dir" 2>/dev/null)" ]; then
      echo "FAIL: $dir is still there" >&2
      exit 1
    fi
  done

  status=0
  # run NAME DIR ARGS...: the folder's launcher, its output kept.
  run() {
    local name=$1 dir=$2
    shift 2
    rm -f "$dir/seen.txt"
    set +e
    timeout 30 "$dir/launch" "$@" >"$scratch/$name.out" 2>&1
    echo $? >"$scratch/$name.status"
    set -e
  }
  cp "$scratch/record.tcl" "$scratch/static/test.tcl"
  run static-record "$scratch/static"
  if [ "$(cat "$scratch/static-record.status")" -ne 0 ] || [ ! -s "$scratch/static/seen.txt" ]; then
    echo "FAIL: the static folder did not start:" >&2
    cat "$scratch/static-record.out" >&2
    status=1
  else
    echo "OK: the static folder starts"
  fi

  cp "$scratch/packages.tcl" "$scratch/static/test.tcl"
  run static-packages "$scratch/static" msgcat tcltest
  seen=$(cat "$scratch/static/seen.txt" 2>/dev/null || true)
  for want in "$scratch/static/tcl8/8.5/msgcat-1.6.1.tm" \
    "$scratch/static/tcl8/8.5/tcltest-2.5.5.tm" "ifneeded {load {} Tk}"; do
    case $seen in
      *"$want"*) ;;
      *)
        echo "FAIL: the static folder's packages: no '$want' in: $seen" >&2
        cat "$scratch/static-packages.out" >&2
        status=1
        ;;
    esac
  done
  [ $status -ne 0 ] || echo "OK: msgcat, tcltest and Tk come from the static folder"

  cp "$scratch/record.tcl" "$scratch/system/test.tcl"
  run system-record "$scratch/system"
  if [ "$(cat "$scratch/system-record.status")" -eq 0 ] || [ -e "$scratch/system/seen.txt" ]; then
    echo "FAIL: the system-linked folder started: the system's Tcl/Tk was not hidden" >&2
    status=1
  else
    echo "OK: the system-linked folder fails: $(head -n 1 "$scratch/system-record.out")"
  fi
  exit $status
fi

[ $# -eq 4 ] || { echo "usage: $0 STATIC_FOLDER SYSTEM_FOLDER FIXTURES SCRATCH" >&2; exit 2; }
static=$1 system=$2 fixtures=$3 scratch=$4
skip() {
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "a private mount namespace needs root"
command -v unshare >/dev/null 2>&1 || skip "unshare (util-linux) is not installed"
unshare -m true 2>/dev/null || skip "unshare -m is not permitted here"
: "${DISPLAY:?needs an X server}"

# The system's shared Tcl and Tk: where the system-linked launcher finds
# them, where ldconfig knows them, and every name they have beside.
found=$( (ldd "$system/launch" | awk '$1 ~ /^libt(cl|k)[0-9.]*\.so/ { print $3 }'
  ldconfig -p | awk '$1 ~ /^libt(cl|k)8\.6\.so/ { print $NF }') | sort -u)
[ -n "$found" ] || { echo "FAIL: $system/launch uses no shared Tcl or Tk" >&2; exit 1; }
libs=()
while read -r lib; do
  for file in "$(dirname "$lib")"/libtcl8.6.so* "$(dirname "$lib")"/libtk8.6.so*; do
    [ -e "$file" ] && libs+=("$(realpath "$file")")
  done
done <<<"$found"
mapfile -t libs < <(printf '%s\n' "${libs[@]}" | sort -u)
echo "hiding /usr/share/tcltk /usr/lib/tcltk ${libs[*]}"

rm -rf "$scratch"
mkdir -p "$scratch/empty-dir" "$scratch/static" "$scratch/system"
: >"$scratch/empty-file"
cp -a "$static/." "$scratch/static/"
cp -a "$system/." "$scratch/system/"
cp "$fixtures/record.tcl" "$fixtures/packages.tcl" "$scratch/"
exec unshare -m --propagation private bash "$0" --inside "$scratch" "${libs[@]}"
