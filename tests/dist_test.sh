#!/usr/bin/env bash
# Usage: tests/dist_test.sh WORKDIR
#
# Ships a small application the way a developer would: its own start-up
# script that loads a package from a subdirectory, a name with a blank and an
# icon of its own, built by scripts/build-dist.sh for the three targets. Each
# archive is unpacked into a fresh directory and run: the Linux folder where
# no Tcl/Tk is installed, the Windows folders under Wine. Each must run as
# the application, with its name, its package and its icon.
#
# Needs an X server (DISPLAY) and root for the private mount namespace.
set -euo pipefail
work=$(realpath -m -- "${1:?usage: $0 WORKDIR}")
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
name="My App"

rm -rf "$work/app" "$work/out" "$work/run"
mkdir -p "$work/app/lib/greeting" "$work/run"

# --- the application -----------------------------------------------------------
cat >"$work/app/test.tcl" <<'EOF'
set here [file dirname [info script]]
lappend auto_path [file join $here lib]
set record [dict create]
if {[catch {
    package require greeting
    dict set record greeting [greeting::hello]
    dict set record package [file normalize [lindex [package ifneeded greeting 1.0] end]]
    dict set record exe [file tail [info nameofexecutable]]
    dict set record appname [tk appname]
    dict set record tk [package provide Tk]
} message]} {
    dict set record error $message
}
# One KEY=VALUE line each, in UTF-8.
set f [open [file join $here ran.txt] w]
fconfigure $f -encoding utf-8 -translation lf
dict for {key value} $record {
    puts $f "$key=[string map {\n { }} $value]"
}
close $f
destroy .
EOF
cat >"$work/app/lib/greeting/pkgIndex.tcl" <<'EOF'
package ifneeded greeting 1.0 [list source [file join $dir greeting.tcl]]
EOF
cat >"$work/app/lib/greeting/greeting.tcl" <<'EOF'
package provide greeting 1.0
namespace eval greeting {
    proc hello {} { return "hello from the package" }
}
EOF
mkdir -p "$work/app/bin"
printf '#!/bin/sh\necho helper\n' >"$work/app/bin/helper.sh"
chmod 755 "$work/app/bin/helper.sh"
# An icon of the application's own: two sizes, drawn here.
convert -size 32x32 xc:'#2060c0' -fill '#f0c020' -draw 'circle 16,16 16,4' "$work/icon32.png"
convert -size 16x16 xc:'#c02020' "$work/icon16.png"
icotool -c -o "$work/app.ico" "$work/icon32.png" "$work/icon16.png"

# --- build ---------------------------------------------------------------------
# With installers, signed with a code-signing key made here, whose password
# comes from the environment.
rm -rf "$work/key"
mkdir -p "$work/key"
password=$(python3 -c 'import secrets; print("pw-" + secrets.token_hex(12))')
(cd "$here" && python3 -c 'import sys, installers_test as t; t.make_test_certificate(sys.argv[1], sys.argv[2])' \
  "$work/key" "$password")
version=1.2.3
company="Test & Sons"
LAUNCHER_SIGN_PFX="$work/key/test.pfx" LAUNCHER_SIGN_PASSWORD="$password" \
  "$root/scripts/build-dist.sh" "$work/out" --installers --sign -DLAUNCHER_APP_DIR="$work/app" \
  -DLAUNCHER_NAME="$name" -DLAUNCHER_ICON="$work/app.ico" -DLAUNCHER_VERSION="$version" \
  -DLAUNCHER_COMPANY="$company" 2>&1 | tee "$work/build.log"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# check_record TARGET FOLDER EXE [DRIVE]: the application ran as itself,
# with the package from its own folder (on DRIVE, for Wine's Z:).
check_record() {
  local target=$1 folder=$2 exe=$3 drive=${4:-} problems
  [ -f "$folder/ran.txt" ] || {
    fail "$target: the application did not run"
    return
  }
  problems=$(python3 - "$folder/ran.txt" "$exe" "$name" "$drive$(realpath "$folder")" <<'PY'
import sys
path, exe, name, folder = sys.argv[1:]
with open(path, encoding="utf-8") as f:
    record = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
if "error" in record:
    sys.exit(print("error: " + record["error"]))
for key, value in (("greeting", "hello from the package"), ("exe", exe), ("appname", name)):
    if record.get(key) != value:
        print(f"{key} is {record.get(key)}, not {value}")
if not record.get("package", "").startswith(folder + "/lib/greeting/"):
    print(f"the package came from {record.get('package')}")
PY
  )
  [ -z "$problems" ] || fail "$target: $problems (record: $(tr '\n' ' ' <"$folder/ran.txt"))"
  [ -n "$problems" ] || echo "ok: $target ran as \"$exe\": $(tr '\n' ' ' <"$folder/ran.txt")"
  # A helper the application ships keeps its executable bit.
  [ -x "$folder/bin/helper.sh" ] || fail "$target: bin/helper.sh lost its executable bit"
}

# --- Linux: where no Tcl/Tk is installed -------------------------------------
run="$work/run/linux"
mkdir -p "$run"
tar -C "$run" -xzf "$work/out/$name-linux-x86_64.tar.gz"
folder="$run/$name-linux-x86_64"
[ -x "$folder/$name" ] || fail "linux: the archive lost the executable bit"
timeout 60 "$here/without_system_tcltk.sh" "$folder/$name" || fail "linux: exit status $?"
check_record linux "$folder" "$name"

# --- Windows, both architectures, under Wine ----------------------------------
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
sh "$here/wine_prefix.sh" "$WINEPREFIX"
for target in windows-x86 windows-x64; do
  run="$work/run/$target"
  mkdir -p "$run"
  (cd "$run" && unzip -q "$work/out/$name-$target.zip")
  folder="$run/$name-$target"
  timeout 120 wine "$folder/$name.exe" || fail "$target: exit status $?"
  check_record "$target" "$folder" "$name.exe" Z:
  "$here/check_icon_resources.sh" "$folder/$name.exe" "$work/app.ico" ||
    fail "$target: the executable's icon is not the application's"
done

# --- the installers and signatures ----------------------------------------------
python3 "$here/installers_check.py" "$work/out" "$name" "$version" "$company" "" \
  "$work/key/cert.pem" "$work/key/test.pfx" "$password" "$work/build.log" ||
  fail "the installers"

if [ $failures -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "All three folders ran as \"$name\"."
