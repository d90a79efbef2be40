#!/usr/bin/env bash
# Builds an application's three self-contained folders and their archives:
#
#   OUTDIR/NAME-linux-x86_64/   and OUTDIR/NAME-linux-x86_64.tar.gz
#   OUTDIR/NAME-windows-x86/    and OUTDIR/NAME-windows-x86.zip
#   OUTDIR/NAME-windows-x64/    and OUTDIR/NAME-windows-x64.zip
#
# Usage: scripts/build-dist.sh OUTDIR [--installers] [--sign] [--targets=TARGET,...] [--one-file] [-DSETTING=VALUE ...]
# The settings go to CMake as they stand, one word each, e.g.
#   scripts/build-dist.sh out -DLAUNCHER_APP_DIR=myapp \
#     -DLAUNCHER_NAME="My App" -DLAUNCHER_ICON=myapp.ico
# --installers adds NAME-VERSION-windows-x86.msi, NAME-VERSION-windows-x64.msi
# and PKG_VERSION_amd64.deb; --sign signs the Windows executables, DLLs and
# MSIs with the PKCS#12 file LAUNCHER_SIGN_PFX, whose password comes from the
# file LAUNCHER_SIGN_PASSWORD_FILE or from LAUNCHER_SIGN_PASSWORD (environment
# variables all three: scripts/lib/installers.py). --targets=linux-x86_64 (a
# list, joined by commas) builds only those targets' folders, archives and
# installers, for an application whose packages only some targets have.
# --one-file (Tcl 9.0 only) adds OUTDIR/NAME-linux-x86_64.run,
# OUTDIR/NAME-windows-x86.exe and OUTDIR/NAME-windows-x64.exe: each target's
# application as one executable (--sign signs the Windows ones last).
# An extension kit: scripts/build-folder.sh TARGET OUTDIR --kit.
# NAME is LAUNCHER_NAME ("launch" by default); relative paths are taken from
# the current directory. Installs what is missing and builds Tcl/Tk for each
# target once (cached under build/). What may be replaced, what is shipped
# and how the archives are made: scripts/lib/ship.py.
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
# The signing password goes to ship.py alone, which keeps it from its children.
{ command -v python3 && command -v cmake; } >/dev/null ||
  env -u LAUNCHER_SIGN_PASSWORD "$here/lib/install-deps.sh" linux >&2
# UTF-8 mode: file names are read and archived as UTF-8 whatever the locale.
exec python3 -X utf8 "$here/lib/ship.py" dist "$@"
