#!/usr/bin/env bash
# Times the launcher's start-up against the minimal Tk host in paired,
# interleaved rounds, and prints Markdown tables (scripts/lib/startup_bench.py
# says what it measures and how). Measurements, not tests.
#
# Usage: scripts/bench-startup.sh [all|native|wine|require|carried|lines|requests|onefile]   (default: all;
#        require: only the pairs that load packages; carried: only the folders with
#        every package against those without; lines: only the Tcl lines side by side,
#        LINES="8.6 9.0"; onefile: only the one-file program against the same
#        launcher from a folder; STEPS=1: where the time goes)
set -euo pipefail
exec python3 "$(dirname "$0")/lib/startup_bench.py" "$@"
