#!/usr/bin/env bash
# Tk's own test suite as a judge of the launcher: Tk's test files run under
# the application folder and under the minimal Tk host beside it, compared
# test by test (scripts/lib/conformance.py says how). Status 1 when
# something fails only under the launcher.
#
# Usage: scripts/tk-conformance.sh [native|wine|all] [-DLAUNCHER_TCL=LINE] [-DNAME=VALUE ...]
#        (default: all, on the default Tcl line)
set -euo pipefail
exec python3 "$(dirname "$0")/lib/conformance.py" "$@"
