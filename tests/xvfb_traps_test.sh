#!/usr/bin/env bash
# Usage: tests/xvfb_traps_test.sh SCRATCH
#
# scripts/lib/xvfb.sh's private X server ends with the script that started
# it, and what the script itself set up to run at its end still runs: after
# the X server has gone, so that a `wait` there does not wait on it.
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
[ $status -ne 0 ] || echo "ok: both traps ran, the X server has gone"
exit $status
