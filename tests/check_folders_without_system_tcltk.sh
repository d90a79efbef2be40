#!/usr/bin/env bash
# Usage: tests/check_folders_without_system_tcltk.sh STATIC_FOLDER SYSTEM_FOLDER FIXTURES SCRATCH
#
# Runs two application folders where no Tcl/Tk is installed (see
# run_without_system_tcltk.sh). The folder with Tcl and Tk linked in (STATIC_FOLDER) must
# start, and find its modules and Tk in itself; the system-linked one
# (SYSTEM_FOLDER) must fail, which shows that the system's Tcl/Tk was indeed
# out of reach. Both folders are copied into SCRATCH first.
#
# Needs root and unshare (util-linux); exits with 77 (skipped) without them.
set -euo pipefail

if [ "${1:-}" = --inside ]; then
  scratch=$2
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
  # The folder's own modules, in its line's module directory (tcl8/8.5/,
  # tcl9/9.0/).
  for want in "$scratch/static/tcl[89]/*/msgcat-*.tm" \
    "$scratch/static/tcl[89]/*/tcltest-*.tm" "ifneeded {load {} Tk}"; do
    # shellcheck disable=SC2254 # a pattern, on purpose
    case $seen in
      *$want*) ;;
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
: "${DISPLAY:?needs an X server}"
# Not `ldd | grep -q`: the loader writes its list a line at a time, and a
# grep that has seen enough ends before the last lines, so that ldd dies of
# SIGPIPE now and then, which pipefail takes for a failure.
linked=$(ldd "$system/launch")
grep -q 'libt\(cl\|k\)8' <<<"$linked" ||
  { echo "FAIL: $system/launch uses no shared Tcl or Tk" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch/static" "$scratch/system"
cp -a "$static/." "$scratch/static/"
cp -a "$system/." "$scratch/system/"
cp "$fixtures/record.tcl" "$fixtures/packages.tcl" "$scratch/"
# The runner skips (77) where it cannot make a private mount namespace.
exec "$(dirname "$0")/run_without_system_tcltk.sh" bash "$0" --inside "$scratch"
