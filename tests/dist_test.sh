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
# The same application is built a second time, at once, from a copy of the
# checkout at another path, under another umask, locale (Latin-1) and time
# zone, with Tcl/Tk built anew from the sources for each target: the
# archives must be the same bytes. The shipped binaries must be lean: no
# debug data or symbols, no link time, no path of the machine that built
# them, the 32-bit launcher large-address-aware.
#
# Needs an X server (DISPLAY) and root for the private mount namespace.
set -euo pipefail
work=$(realpath -m -- "${1:?usage: $0 WORKDIR}")
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
name="My App"
table="$root/scripts/lib/targets.py"
mapfile -t targets < <(python3 "$table" names)
archives=()
for target in "${targets[@]}"; do
  archives+=("$name-$target.$(python3 "$table" get "$target" archive)")
done
copy="$work/elsewhere/copy-of-the-checkout"

rm -rf "$work/app" "$work/out" "$work/run" "$work/elsewhere"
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
# A name beyond ASCII, which must reach both archives in UTF-8 whatever the
# locale of the build.
echo data >"$work/app/café.txt"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# --- build, here and in a copy of the checkout elsewhere ----------------------
# With installers, signed with a code-signing key made here, whose password
# comes from the environment.
rm -rf "$work/key"
mkdir -p "$work/key"
password=$(python3 -c 'import secrets; print("pw-" + secrets.token_hex(12))')
(cd "$here" && python3 -c 'import sys, installers_test as t; t.make_test_certificate(sys.argv[1], sys.argv[2])' \
  "$work/key" "$password")
# A DLL its vendor signed, which must keep the vendor's signature.
mkdir -p "$work/key/vendor"
(cd "$here" && python3 -c 'import sys, installers_test as t
pfx, pw = t.make_test_certificate(sys.argv[1], "vendor-pw")
with t.signing_env({"LAUNCHER_SIGN_PFX": pfx, "LAUNCHER_SIGN_PASSWORD": pw}), \
        t.installers.signer() as keys:
    t.shutil.copyfile(t.WINE_DLL, sys.argv[2])
    t.installers.sign_file(sys.argv[2], "Vendor", 0, keys)' "$work/key/vendor" "$work/app/bin/vendor.dll")
cp "$work/app/bin/vendor.dll" "$work/key/vendor/vendor.dll"
version=1.2.3
company="Test & Sons"
maintainer="Test Maintainer <maintainer@example.org>"
app_settings=(-DLAUNCHER_APP_DIR="$work/app" -DLAUNCHER_NAME="$name"
  -DLAUNCHER_VERSION="$version" -DLAUNCHER_COMPANY="$company"
  -DLAUNCHER_MAINTAINER="$maintainer")
# The copy holds the checkout's files as they are now (tracked or new, not
# ignored) and the downloaded sources, nothing it built. Its Tcl/Tk builds run
# side by side (build-folder.sh builds each target's folder), then
# build-dist.sh. Its icon file first holds the sample's icon, and then, for
# build-dist.sh, the application's with an older time, as unzip or cp -p
# leave a file: what the build makes from the icon must follow the content.
build_in_copy() {
  umask 077
  export LC_ALL=en_US.ISO-8859-1 TZ=Pacific/Chatham
  export LAUNCHER_SIGN_PFX="$work/key/test.pfx" LAUNCHER_SIGN_PASSWORD="$password"
  mkdir -p "$copy/build"
  if git -C "$root" rev-parse --show-toplevel >/dev/null 2>&1; then
    git -C "$root" ls-files -z --cached --others --exclude-standard |
      (cd "$root" && tar --null -T - --ignore-failed-read -cf -) |
      tar -C "$copy" --no-same-permissions -xf -
  else
    tar -C "$root" --exclude=./build -cf - . | tar -C "$copy" --no-same-permissions -xf -
  fi
  cp -R "$root/build/sources" "$copy/build/"
  local icon="$work/elsewhere/icon.ico"
  local copy_settings=("${app_settings[@]}" -DLAUNCHER_ICON="$icon")
  cp "$root/res/launch.ico" "$icon"
  local target pids=() status=0
  for target in "${targets[@]}"; do
    "$copy/scripts/build-folder.sh" "$target" "$work/elsewhere/folders/$target" \
      "${copy_settings[@]}" >"$work/elsewhere/$target.log" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  [ $status -eq 0 ] || { tail -n 30 "$work/elsewhere"/*.log; return 1; }
  cp "$work/app.ico" "$icon"
  touch -d 2000-01-01 "$icon"
  (cd "$work/elsewhere" &&
    "$copy/scripts/build-dist.sh" out --installers --sign "${copy_settings[@]}")
}
started=$SECONDS
mkdir -p "$work/elsewhere"
build_in_copy >"$work/elsewhere/build.log" 2>&1 &
copy_pid=$!
if ! LAUNCHER_SIGN_PFX="$work/key/test.pfx" LAUNCHER_SIGN_PASSWORD="$password" \
  "$root/scripts/build-dist.sh" "$work/out" --installers --sign "${app_settings[@]}" \
  -DLAUNCHER_ICON="$work/app.ico" 2>&1 | tee "$work/build.log"; then
  wait "$copy_pid" || true
  echo "FAIL: build-dist.sh failed in the checkout" >&2
  exit 1
fi
if wait "$copy_pid"; then
  echo "The copy of the checkout built its archives (in $((SECONDS - started)) s," \
    "both builds together)."
  # The archives, and the installers beside them.
  mapfile -t installers < <(cd "$work/out" && find . -maxdepth 1 -type f \
    \( -name '*.deb' -o -name '*.msi' \) -printf '%f\n' | sort)
  for archive in "${archives[@]}" "${installers[@]}"; do
    if cmp "$work/out/$archive" "$work/elsewhere/out/$archive"; then
      echo "ok: $archive is the same from both checkouts"
    elif [[ $archive == *.deb || $archive == *.msi ]]; then
      fail "$archive differs between the checkout and its copy at another path"
    else
      fail "$archive differs between the checkout and its copy at another path:" \
        "$(python3 "$here/archive_diff.py" "$work/out/$archive" "$work/elsewhere/out/$archive")"
    fi
  done
else
  tail -n 40 "$work/elsewhere/build.log" >&2
  fail "the copy of the checkout did not build (log: $work/elsewhere/build.log)"
fi
# The name beyond ASCII, as UTF-8 (and with the zip's UTF-8 flag).
for out in "$work/out" "$work/elsewhere/out"; do
  for archive in "${archives[@]}"; do
    [ -f "$out/$archive" ] || continue
    problem=$(python3 - "$out/$archive" "${archive%%.*}/café.txt" <<'PY'
import sys, tarfile, zipfile
path, member = sys.argv[1:]
if path.endswith(".zip"):
    with zipfile.ZipFile(path) as z:
        info = {i.filename: i for i in z.infolist()}.get(member)
        ok = info is not None and info.flag_bits & 0x800
else:
    with tarfile.open(path, encoding="utf-8") as t:
        ok = member in t.getnames()
if not ok:
    print(f"no member {member!r} with a UTF-8 name")
PY
    )
    [ -z "$problem" ] || fail "$out/$archive: $problem"
  done
done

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

# check_lean TARGET FOLDER LAUNCHER: the shipped binaries (the launcher, and
# the DLLs on Windows) carry no debug data and no symbols, no path of either
# checkout, of this run or of the distribution's builds (/build/), and on
# Windows no link time; the 32-bit launcher is large-address-aware. Their
# sizes are shown.
check_lean() {
  local target=$1 folder=$2 launcher=$3 f headers leaked
  local binaries=("$launcher") pe_magic
  pe_magic=$(python3 "$table" get "$target" pe_magic)
  if [ -n "$pe_magic" ]; then
    # The vendor's DLL is the application's, as its vendor made it.
    mapfile -t -O 1 binaries < <(find "$folder" -name '*.dll' ! -name vendor.dll | sort)
  fi
  for f in "${binaries[@]}"; do
    headers=$(TZ=UTC objdump -h -p "$f")
    if grep -q '[[:space:]]\.debug' <<<"$headers"; then
      fail "$target: ${f#"$folder"/} carries debug sections"
    fi
    if objdump -t "$f" | sed '1,/^SYMBOL TABLE:/d' | grep -q -v -e '^$' -e '^no symbols$'; then
      fail "$target: ${f#"$folder"/} carries symbols"
    fi
    leaked=$(strings -a "$f" | grep -F -e "$root" -e "$copy" -e "$work" -e /build/ |
      sort -u | head -n 5 || true)
    [ -z "$leaked" ] || fail "$target: ${f#"$folder"/} names paths: $leaked"
    if [ -n "$pe_magic" ]; then
      grep -q '^Time/Date[[:space:]]*Thu Jan  1 00:00:00 1970$' <<<"$headers" ||
        fail "$target: ${f#"$folder"/} carries a link time: $(grep -m 1 "^Time/Date" <<<"$headers")"
    fi
    echo "size: $target ${f#"$folder"/} $(stat -c %s "$f") bytes"
  done
  headers=$(objdump -p "$launcher")
  if [ "$pe_magic" = PE32 ] && ! grep -q 'large address aware' <<<"$headers"; then
    fail "$target: the launcher is not large-address-aware"
  fi
}

# --- Linux: where no Tcl/Tk is installed -------------------------------------
run="$work/run/linux"
mkdir -p "$run"
tar -C "$run" -xzf "$work/out/$name-linux-x86_64.tar.gz"
folder="$run/$name-linux-x86_64"
[ -x "$folder/$name" ] || fail "linux: the archive lost the executable bit"
timeout 60 "$here/run_without_system_tcltk.sh" "$folder/$name" || fail "linux: exit status $?"
check_record linux "$folder" "$name"
check_lean linux-x86_64 "$folder" "$folder/$name"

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
  check_lean "$target" "$folder" "$folder/$name.exe"
  "$here/check_icon_resources.sh" "$folder/$name.exe" "$work/app.ico" ||
    fail "$target: the executable's icon is not the application's"
done

# --- the installers and signatures ----------------------------------------------
deb=$(find "$work/out" -maxdepth 1 -name '*.deb' | head -n 1)
got=$(dpkg-deb --field "$deb" Maintainer)
[ "$got" = "$maintainer" ] || fail "$deb: its Maintainer is \"$got\", not LAUNCHER_MAINTAINER's \"$maintainer\""
python3 "$here/check_installers.py" "$work/out" "$name" "$version" "$company" "" \
  "$work/key/cert.pem" "$work/key/test.pfx" "$password" "$work/build.log" \
  bin/vendor.dll "$work/key/vendor/cert.pem" "$work/key/vendor/vendor.dll" ||
  fail "the installers"

# --- reruns: the installers remade only when what they are made from changed ---
installer_inodes() {
  find "$work/out" -maxdepth 1 -type f \( -name '*.msi' -o -name '*.deb' \) -printf '%f\t%i\n' | sort
}
rerun() {
  LAUNCHER_SIGN_PFX="$work/key/test.pfx" LAUNCHER_SIGN_PASSWORD="$password" \
    "$root/scripts/build-dist.sh" "$work/out" --installers --sign "${app_settings[@]}" \
    -DLAUNCHER_ICON="$work/app.ico" >"$work/rerun.log" 2>&1 || fail "a rerun failed: $(tail -n 5 "$work/rerun.log")"
}
before=$(installer_inodes)
started=$SECONDS
rerun
if [ "$(installer_inodes)" = "$before" ]; then
  echo "ok: a rerun with nothing changed left the installers as they were ($((SECONDS - started)) s)"
else
  fail "a rerun with nothing changed remade installers: $before -> $(installer_inodes)"
fi
echo changed >"$work/app/changed.txt"
rerun
rm -f "$work/app/changed.txt"
changed=$(join -t $'\t' <(echo "$before") <(installer_inodes) | awk -F'\t' '$2 == $3 {print $1}')
[ -z "$changed" ] || fail "a rerun after the application changed kept the installers $changed"
[ -n "$changed" ] || echo "ok: a rerun after the application changed remade every installer"

if [ $failures -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "All three folders ran as \"$name\"."
