#!/usr/bin/env bash
# Tk's own test suite as a judge of the launcher: runs a set of Tk's test
# files, one process a file, through the application folder and through the
# minimal Tk host (bench/minimal_host.cpp) beside it, both with the same
# start-up script (tests/conformance/driver.tcl), and compares them test by
# test. Fails (status 1) on any test that fails only under the launcher, and
# on a file that times out or ends early only under the launcher, when what
# the script finds set up (the system encoding, the standard channels'
# encodings) differs between the hosts, and when the minimal host runs no
# test of a file; what fails under both is reported, not fatal.
#
# Usage: scripts/tk-conformance.sh [native|wine|all]   (default: all)
#   native  the Linux build under Xvfb
#   wine    the Windows build under Wine (a smaller set)
# Environment:
#   CONFORMANCE_JOBS       files run side by side (default: nproc)
#   CONFORMANCE_TIMEOUT    seconds one process may take (default: 240)
#   CONFORMANCE_NATIVE_FILES, CONFORMANCE_WINE_FILES
#                          the test files to run (names without .test)
# Everything goes to build/conformance/: the folders, and for every file and
# host its results, tcltest's report (result.log) and standard error.
set -euo pipefail
what=${1:-all}
case $what in native | wine | all) ;; *)
  echo "usage: $0 [native|wine|all]" >&2
  exit 2
  ;;
esac
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/conformance
jobs=${CONFORMANCE_JOBS:-$(nproc)}
limit=${CONFORMANCE_TIMEOUT:-240}
started=$(date +%s)

# The longest files first, so that side-by-side runs end together.
native_files=(${CONFORMANCE_NATIVE_FILES:-unixWm event wm text bind menu listbox entry font
  grid pack canvas imgPhoto send winfo safePrimarySelection image place
  tk window safe main})
# Without Tk's test commands, the files with native dialogs (winDialog,
# winMsgbox, msgbox, filebox, clrpick, choosedir, fontchooser) wait for ever
# under Windows.
wine_files=(${CONFORMANCE_WINE_FILES:-event safePrimarySelection window safe bind winfo tk
  entry place grid pack})

# Tk's test files come from Debian's source package, which needs the deb-src
# entry of the Windows dependencies.
scripts/lib/install-deps.sh windows >/dev/null
mkdir -p "$out"

# ---- Tk's tests/ --------------------------------------------------------------
# Only tests/ of the source is kept; the rest is removed unread.
tests=$out/tk-tests
scripts/lib/fetch-sources.sh build/sources
dsc=$(printf '%s\n' build/sources/tk8.6_*.dsc | sort -V | tail -n 1)
if [ "$(cat "$tests/.source" 2>/dev/null)" != "$(basename "$dsc")" ]; then
  scripts/lib/fetch-sources.sh build/sources tk8.6 "$out/tk-source"
  rm -rf "$tests"
  cp -r "$out/tk-source/tests" "$tests"
  rm -rf "$out/tk-source"
  basename "$dsc" >"$tests/.source"
fi

# ---- the folders ------------------------------------------------------------
# lay_out FOLDER SOURCE HOST: a copy of the application folder SOURCE with
# the minimal host HOST beside the launcher and the driver as test.tcl.
lay_out() {
  rm -rf "$1"
  mkdir -p "$(dirname "$1")"
  cp -r "$2" "$1"
  cp "$3" "$1/"
  cp tests/conformance/driver.tcl "$1/test.tcl"
}
if [ "$what" != wine ]; then
  echo "== native build (build/native)"
  cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/native -j"$(nproc)" --target launch minimal_host >/dev/null
  rm -rf "$out/native-install"
  cmake --install build/native --prefix "$out/native-install" >/dev/null
  lay_out "$out/native/folder" "$out/native-install" build/native/bench/minimal_host
  rm -rf "$out/native-install"
fi
if [ "$what" != native ]; then
  echo "== Windows build with its host (scripts/build-folder.sh windows-x86)"
  scripts/build-folder.sh windows-x86 "$out/wine-install" --with-minimal-host >/dev/null
  lay_out "$out/wine/folder" "$out/wine-install" "$out/wine-install/minimal_host.exe"
  rm -rf "$out/wine-install"
fi

# ---- X servers ----------------------------------------------------------------
# Each side-by-side slot has an X server of its own, set up as
# scripts/lib/xvfb.sh sets up the tests' one: Tk's tests take the keyboard focus,
# move the pointer and own the selection, which runs sharing a server would
# take from each other. The launcher and the minimal host run a file one
# after the other on the same slot's server.
. scripts/lib/xvfb.sh
xvfb_pids=()
wine_prefixes=()
cleanup() {
  local p
  for p in "${wine_prefixes[@]}"; do WINEPREFIX=$p wineserver -k 2>/dev/null || true; done
  for p in "${xvfb_pids[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT
displays=()
start_servers() {
  local count=$1 n=90 display
  while [ ${#displays[@]} -lt "$count" ]; do
    start_xvfb "$n"
    xvfb_pids+=("$XVFB_PID")
    displays+=("$XVFB_DISPLAY")
    n=$((XVFB_NUMBER + 1))
  done
  for display in "${displays[@]}"; do wait_for_display "$display" || exit 1; done
}

# ---- one run ------------------------------------------------------------------
# run_file PLATFORM RUNS SLOT FILE HOST: runs FILE.test under HOST (launcher
# or host) into $out/PLATFORM/RUNS/FILE/HOST/, with the slot's X server.
run_file() {
  local platform=$1 runs=$2 slot=$3 file=$4 host=$5
  local dir=$out/$platform/$runs/$file/$host folder=$out/$platform/folder
  local display=${displays[$slot]} status=0 command
  rm -rf "$dir"
  mkdir -p "$dir"
  # The same starting point for both hosts: the pointer where a new server
  # puts it.
  DISPLAY=$display xdotool mousemove 640 512 >/dev/null 2>&1 || true
  if [ "$platform" = native ]; then
    case $host in launcher) command=("$folder/launch") ;; host) command=("$folder/minimal_host") ;; esac
    (cd "$dir" && DISPLAY=$display timeout -k 10 "$limit" "${command[@]}" \
      -- -tk-conformance "$tests/$file.test" "$dir/result.txt" \
      </dev/null >"$dir/stdout.txt" 2>"$dir/stderr.txt") || status=$?
  else
    case $host in launcher) command=(wine "$folder/launch.exe") ;; host) command=(wine "$folder/minimal_host.exe") ;; esac
    # Wine's Z: drive is the root; Tcl takes forward slashes.
    (cd "$dir" && DISPLAY=$display WINEPREFIX=${wine_prefixes[$slot]} \
      timeout -k 10 "$limit" "${command[@]}" \
      -- -tk-conformance "Z:$tests/$file.test" "Z:$dir/result.txt" \
      </dev/null >"$dir/stdout.txt" 2>"$dir/stderr.txt") || status=$?
  fi
  echo "$status" >"$dir/status"
}

# slot_worker PLATFORM RUNS SLOT FILE...: takes the next file from the
# shared queue until none is left; the two hosts take turns going first.
slot_worker() {
  local platform=$1 runs=$2 slot=$3 index
  shift 3
  local files=("$@") queue=$out/$platform/$runs/queue
  while :; do
    index=$(flock "$queue" sh -c 'n=$(cat "$1"); echo $((n + 1)) >"$1"; echo "$n"' _ "$queue")
    [ "$index" -lt ${#files[@]} ] || return 0
    if [ $((index % 2)) -eq 0 ]; then
      run_file "$platform" "$runs" "$slot" "${files[$index]}" launcher
      run_file "$platform" "$runs" "$slot" "${files[$index]}" host
    else
      run_file "$platform" "$runs" "$slot" "${files[$index]}" host
      run_file "$platform" "$runs" "$slot" "${files[$index]}" launcher
    fi
  done
}

# run_set PLATFORM RUNS FILE...: all files, side by side, into
# $out/PLATFORM/RUNS/.
run_set() {
  local platform=$1 runs=$2 slots slot
  shift 2
  slots=$jobs
  [ "$slots" -le $# ] || slots=$#
  [ "$slots" -ge 1 ] || slots=1
  start_servers "$slots"
  rm -rf "${out:?}/$platform/$runs"
  mkdir -p "$out/$platform/$runs"
  echo 0 >"$out/$platform/$runs/queue"
  local pids=()
  for slot in $(seq 0 $((slots - 1))); do
    slot_worker "$platform" "$runs" "$slot" "$@" &
    pids+=($!)
  done
  wait "${pids[@]}"
}

# ---- the comparison -----------------------------------------------------------
# compare PLATFORM RUNS FILE...: prints the table of $out/PLATFORM/RUNS/ and
# the tests that differ, and writes what failed only under the launcher to
# $out/PLATFORM/RUNS/launcher-only.txt, a "FILE TEST" line each (TEST is
# "(timeout)" or "(ended early)" for a whole file, or says that nothing ran
# under the minimal host).
compare() {
  local platform=$1 runs=$2
  shift 2
  awk -v limit="$limit" -v runs="$out/$platform/$runs" -v platform="$platform" '
    function load(file, host,   path, line, n, words, name, i, kind, status, ended, error) {
      path = runs "/" file "/" host
      ended = 0; error = ""
      counts[host, "passed"] = counts[host, "skipped"] = counts[host, "failed"] = 0
      while ((getline line < (path "/result.txt")) > 0) {
        sub(/\r$/, "", line)
        n = split(line, words, " ")
        kind = words[1]
        if (kind == "test") {
          name = words[2]
          for (i = 3; i < n; i++) name = name " " words[i]
          outcome[host, name] = words[n]
          counts[host, words[n]]++
          if (!(name in order)) { order[name] = ++tests; names[tests] = name }
        } else if (kind == "fact") {
          fact[host, words[2]] = words[3]
          if (!(words[2] in factSeen)) { factSeen[words[2]] = 1; factNames[++facts] = words[2] }
        } else if (kind == "end") {
          ended = 1
        } else if (kind == "error" || kind == "driver-error") {
          error = substr(line, length(kind) + 2)
        }
      }
      close(path "/result.txt")
      status = ""
      getline status < (path "/status"); close(path "/status")
      if (status == 124 || status == 137) state[host] = "timeout"
      else if (error != "") state[host] = "error"
      else if (!ended) state[host] = "ended early (status " status ")"
      else state[host] = "ended"
      message[host] = error
    }
    function cell(host,   text) {
      text = counts[host, "passed"] " / " counts[host, "skipped"] " / " counts[host, "failed"]
      if (state[host] == "timeout") return "**timeout** (" limit " s) after " text
      if (state[host] != "ended") return "**" state[host] "** after " text
      return text
    }
    function note(list, text) { return list "\n  " text }
    BEGIN {
      print "| " platform " file | launcher: passed / skipped / failed | minimal host: passed / skipped / failed | launcher only |"
      print "|---|---|---|---|"
      keys = runs "/launcher-only.txt"
      printf "" > keys
    }
    {
      file = $0
      split("", outcome); split("", order); split("", names); tests = 0
      split("", fact); split("", factSeen); split("", factNames); facts = 0
      load(file, "launcher"); load(file, "host")
      only = 0
      for (i = 1; i <= tests; i++) {
        name = names[i]
        l = outcome["launcher", name]; h = outcome["host", name]
        if (l == "failed" && (h == "passed" || h == "skipped")) {
          only++; onlyList = note(onlyList, file ": " name); print file " " name > keys
        } else if (l == "failed" && h == "failed") {
          bothList = note(bothList, file ": " name)
        } else if (l == "failed") {
          unrunList = note(unrunList, file ": " name)
        } else if (h == "failed" && (l == "passed" || l == "skipped")) {
          hostList = note(hostList, file ": " name)
        } else if (l != h && l != "" && h != "") {
          otherList = note(otherList, file ": " name " (launcher " l ", minimal host " h ")")
        }
      }
      verdict = only
      if (state["launcher"] != "ended" && state["host"] == "ended") {
        verdict = verdict " + " state["launcher"]
        onlyList = note(onlyList, file ": " state["launcher"] " only under the launcher" \
          (message["launcher"] != "" ? ": " message["launcher"] : ""))
        print file " (" (state["launcher"] == "timeout" ? "timeout" : "ended early") ")" > keys
      }
      # A yardstick that ran nothing judges nothing: the check itself is
      # broken (no X server, a fault in the driver), which must not pass.
      if (counts["host", "passed"] + counts["host", "skipped"] + counts["host", "failed"] == 0) {
        verdict = verdict " + nothing ran under the minimal host"
        onlyList = note(onlyList, file ": nothing ran under the minimal host")
        print file " (nothing ran under the minimal host)" > keys
      }
      if (state["launcher"] != "ended" || state["host"] != "ended")
        endNotes = note(endNotes, file ": launcher " state["launcher"] \
          (message["launcher"] != "" ? " (" message["launcher"] ")" : "") \
          ", minimal host " state["host"] (message["host"] != "" ? " (" message["host"] ")" : ""))
      for (i = 1; i <= facts; i++) {
        f = factNames[i]
        if (fact["launcher", f] != fact["host", f] && !((f, fact["launcher", f], fact["host", f]) in factNoted)) {
          factNoted[f, fact["launcher", f], fact["host", f]] = 1
          factList = note(factList, f ": launcher " fact["launcher", f] ", minimal host " fact["host", f] " (first in " file ")")
        }
        # What a script finds set up (the system encoding, the encoding of
        # each standard channel) must be the same under both hosts.
        if (fact["launcher", f] != fact["host", f]) {
          verdict = verdict " + " f
          print file " (set up differently: " f ")" > keys
        }
      }
      print "| " file " | " cell("launcher") " | " cell("host") " | " verdict " |"
    }
    END {
      print ""
      print "Failing only under the launcher:" (onlyList == "" ? " none" : onlyList)
      print "Failing under both:" (bothList == "" ? " none" : bothList)
      if (unrunList != "")
        print "Failing under the launcher, not reached under the minimal host:" unrunList
      print "Failing only under the minimal host:" (hostList == "" ? " none" : hostList)
      if (otherList != "") print "Passed under one, skipped under the other:" otherList
      if (endNotes != "") print "Files that did not run to their end:" endNotes
      if (factList != "") print "Set up differently before the script:" factList
    }' < <(printf '%s\n' "$@")
}

# check PLATFORM FILE...: runs and compares the set; whatever fails only
# under the launcher is run once more, under both hosts, and counts only when
# it fails only under the launcher again: a difference the launcher makes
# comes back every time, a test that loses a race now and then does not.
# Returns 1 when something fails only under the launcher.
check() {
  local platform=$1
  shift
  run_set "$platform" runs "$@"
  compare "$platform" runs "$@"
  local first=$out/$platform/runs/launcher-only.txt
  [ -s "$first" ] || return 0
  local again=()
  mapfile -t again < <(cut -d' ' -f1 "$first" | uniq)
  echo
  echo "== $platform: once more, ${#again[@]} files with launcher-only failures"
  run_set "$platform" runs-again "${again[@]}"
  compare "$platform" runs-again "${again[@]}"
  local repeated
  repeated=$(sort "$first" | comm -12 - <(sort "$out/$platform/runs-again/launcher-only.txt"))
  echo
  if [ -z "$repeated" ]; then
    echo "Failing only under the launcher in both runs: none (the first run's were not repeated)"
    return 0
  fi
  echo "Failing only under the launcher in both runs:"
  sed 's/^\([^ ]*\) /  \1: /' <<<"$repeated"
  return 1
}

status=0
if [ "$what" != wine ]; then
  echo "== native: ${#native_files[@]} files, up to $jobs side by side"
  check native "${native_files[@]}" || status=1
  echo
fi
if [ "$what" != native ]; then
  echo "== Wine: ${#wine_files[@]} files, up to $jobs side by side"
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
  unset LC_ALL LC_CTYPE LANGUAGE
  base=$out/wine/prefix
  tests/wine_prefix.sh "$base" >/dev/null 2>&1
  # Wine's own desktop window stands in for the Windows shell: on an X
  # server with no window manager, Wine otherwise spends about 2 s on the
  # first update of every new toplevel, which Tk's tests make by the
  # hundred. Its size is the X server's.
  if [ ! -f "$base/.conformance-desktop" ]; then
    WINEPREFIX=$base wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
    WINEPREFIX=$base wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1280x1024 /f >/dev/null 2>&1
    WINEPREFIX=$base wineserver -w
    touch "$base/.conformance-desktop"
  fi
  # One prefix, and so one Wine server, a slot: Wine keeps a desktop and a
  # clipboard per server, tied to one X display. Linked, not copied: Wine
  # only reads the prefix's files, except the registry, which it rewrites
  # and each copy has to own.
  slots=$jobs
  [ "$slots" -le ${#wine_files[@]} ] || slots=${#wine_files[@]}
  for slot in $(seq 0 $((slots - 1))); do
    p=$out/wine/prefix-$slot
    rm -rf "$p"
    cp -al "$base" "$p"
    for f in "$p"/*.reg; do cp --remove-destination "$base/${f##*/}" "$f"; done
    wine_prefixes+=("$p")
  done
  check wine "${wine_files[@]}" || status=1
  echo
fi
echo "Run time: $(($(date +%s) - started)) s. Results: $out/{native,wine}/runs/FILE/{launcher,host}/"
exit $status
