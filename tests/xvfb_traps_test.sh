#!/usr/bin/env bash
# Usage: tests/xvfb_traps_test.sh SCRATCH
#
# scripts/lib/xvfb.sh's private X server ends with the script that started
# it, and what the script itself set up to run at its end still runs: after
# the X server has gone, so that a `wait` there does not wait on it. Servers
# started at once from the same first number (two runs of the suite side by
# side) each get a display of their own.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scratch=$1
rm -rf "$scratch" && mkdir -p "$scratch"
# shellcheck disable=SC2016 # run by the inner shell
env -u DISPLAY bash -c '
  set -euo pipefail
  trap "echo \"first trap, quoted: it'\''s here\" >>\"$1/ran\"; wait" EXIT
  . "$2/../scripts/lib/xvfb.sh"
  start_xvfb_if_needed
  echo "$XVFB_PID" >"$1/pid"
' _ "$scratch" "$here"
status=0
if [ "$(cat "$scratch/ran" 2>/dev/null)" != "first trap, quoted: it's here" ]; then
  echo "FAIL: the script's own EXIT trap did not run as it was set" >&2
  status=1
fi
if kill -0 "$(cat "$scratch/pid")" 2>/dev/null; then
  echo "FAIL: the private Xvfb outlived the script" >&2
  kill "$(cat "$scratch/pid")"
  status=1
fi
# Six at once: each server must hold the lock of the number it was given.
# shellcheck disable=SC2016 # run by the inner shells
for i in 1 2 3 4 5 6; do
  env -u DISPLAY bash -c '
    . "$2/../scripts/lib/xvfb.sh"
    start_xvfb 400
    echo "$XVFB_NUMBER $XVFB_PID" >"$1/server$3"
  ' _ "$scratch" "$here" "$i" &
done
wait
for i in 1 2 3 4 5 6; do
  read -r number pid <"$scratch/server$i"
  if [ "$(tr -d ' ' <"/tmp/.X$number-lock")" != "$pid" ]; then
    echo "FAIL: server $i was given :$number, which another server holds" >&2
    status=1
  fi
done
numbers=$(cut -d ' ' -f 1 "$scratch"/server* | sort -u | wc -l)
if [ "$numbers" -ne 6 ]; then
  echo "FAIL: six servers started at once got $numbers displays" >&2
  status=1
fi
for i in 1 2 3 4 5 6; do kill "$(cut -d ' ' -f 2 "$scratch/server$i")" 2>/dev/null || true; done
[ $status -ne 0 ] || echo "ok: both traps ran, the X server has gone; six servers, six displays"
exit $status
