#!/usr/bin/env bash
# Times the launcher's whole start-up against the least a Tk program does
# (bench/minimal_host.cpp), in pairs built alike:
#   a  the launcher and the host, both linked to the system's Tcl/Tk
#   b  the launcher with static Tcl/Tk against the host built the same way
#      and against the system-linked host
#   c  the 32-bit Windows launcher and host under Wine
#   d  the same for 64-bit Windows
# A pair whose build is not available says so and is skipped. It also runs
# the Google Benchmark of the launcher's own work (bench/split_bench.cpp).
# Prints Markdown tables. Measurements, not tests: nothing fails on a time.
#
# Usage: scripts/bench-startup.sh [all|native]   (default: all; native skips
# the Windows builds and Wine)
# STEPS=1: instead of the pairs, where the launcher's extra time goes: the
# launcher against copies of itself that each leave out one more step of its
# start-up (natively and, unless native, as the 32-bit Windows build under
# Wine), and against its start-up as it was before it preset tcl_library and
# tk_library.
# Environment: ROUNDS (native rounds, default 200), WINE_ROUNDS (default 60),
# WARMUP (native warm-up rounds, default 10), WINE_WARMUP (default 4),
# CPU (the core every timed process runs on) and SERVER_CPU (the core of the
# X server and of Wine's server and desktop); by default the two least busy
# cores over one second.
# Everything goes to build/bench-out/: per pair TAG.tsv (every round's times)
# and TAG.summary, and split_bench.txt/json; the step builds to
# build/bench-steps/.
set -euo pipefail
what=${1:-all}
case $what in native | all) ;; *)
  echo "usage: $0 [all|native]" >&2
  exit 2
  ;;
esac
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/bench-out
rounds=${ROUNDS:-200}
wine_rounds=${WINE_ROUNDS:-60}
warmup=${WARMUP:-10}
wine_warmup=${WINE_WARMUP:-4}
jobs=$(nproc)
mkdir -p "$out"
started=$SECONDS

scripts/lib/install-deps.sh bench
[ "$what" = native ] || scripts/lib/install-deps.sh windows

# The script that every timed process runs: Tk is up, its window has been
# mapped once, and the process ends.
startup_script='update; destroy .'

# ---- cores ------------------------------------------------------------------
# The machine may be shared: take the cores that were least busy just now,
# one for the timed processes and one for the servers they talk to.
quiet_cores() {
  local a b
  a=$(grep '^cpu[0-9]' /proc/stat)
  sleep 1
  b=$(grep '^cpu[0-9]' /proc/stat)
  paste <(echo "$a") <(echo "$b") | awk '{
    n = NF / 2; total = 0; idle = 0
    for (i = 2; i <= n; i++) total += $(i + n) - $i
    idle = ($(5 + n) - $5) + ($(6 + n) - $6)
    print (total > 0 ? (total - idle) / total : 0), substr($1, 4) }' |
    sort -g -k1,1 -k2,2nr | awk '{ print $2 }'
}
if [ -z "${CPU:-}" ] || [ -z "${SERVER_CPU:-}" ]; then
  mapfile -t cores < <(quiet_cores)
  CPU=${CPU:-${cores[0]}}
  for c in "${cores[@]}"; do
    if [ "$c" != "$CPU" ]; then SERVER_CPU=${SERVER_CPU:-$c}; break; fi
  done
  SERVER_CPU=${SERVER_CPU:-$CPU}
fi
echo "== timed processes on core $CPU, X server and Wine's server on core $SERVER_CPU"

# ---- builds -----------------------------------------------------------------
# lay_out DIR: the start-up script in an application folder.
lay_out() { printf '%s\n' "$startup_script" >"$1/test.tcl"; }

# A tree of its own, optimised as a release is, so the test trees keep their
# settings.
echo "== native build (build/bench)"
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_BUILD_TESTS=OFF \
  -DLAUNCHER_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build/bench -j"$jobs" >/dev/null
timer=$root/build/bench/bench/startup_timer
native=$out/native
rm -rf "$native"
cmake --install build/bench --prefix "$native" >/dev/null
cp build/bench/bench/minimal_host "$native/"
lay_out "$native"

skip_reason=""
# build_static: the launcher and the host linked to Tcl/Tk built as static
# libraries, in the folder $out/static.
build_static() {
  echo "== static folder with its host (scripts/build-folder.sh linux-x86_64)"
  scripts/build-folder.sh linux-x86_64 "$out/static" --with-minimal-host >/dev/null ||
    { skip_reason="scripts/build-folder.sh linux-x86_64 failed"; return 1; }
  local static=$out/static
  lay_out "$static"
  # ldd fails on a program that is not dynamically linked at all.
  if { ldd "$static/launch" "$static/minimal_host" 2>/dev/null || true; } | grep -q 'libt[ck]'; then
    skip_reason="the static folder still links the system's libtcl/libtk"
    return 1
  fi
}

# build_windows BITS: the Windows folder and the host built beside it, in
# $out/windows-BITS/launch.
build_windows() {
  local bits=$1 target=windows-x86
  [ "$bits" = 32 ] || target=windows-x64
  echo "== $bits-bit Windows folder with its host (scripts/build-folder.sh $target)"
  scripts/build-folder.sh "$target" "$out/windows-$bits/launch" --with-minimal-host >/dev/null ||
    { skip_reason="scripts/build-folder.sh $target failed"; return 1; }
  lay_out "$out/windows-$bits/launch"
}

# The steps the copies leave out, each as a sed script on src/launcher.cpp
# that adds to the one before it; the last is a copy of its own.
step_names=(no-delete one-interp no-main-routine no-presets)
step_sed=(
  # the interpreter is not deleted before Tcl_Exit
  '/^  Tcl_DeleteInterp(interp);$/d'
  # ... and the script runs in Tk's main routine's interpreter
  's/^  Tcl_Interp\* interp = Tcl_CreateInterp();$/  Tcl_Interp* interp = mainInterp;/'
  # ... and the start-up goes on without Tk's main routine
  's/^  Tk_MainEx(processArgc, processArgv, AppInit, mainInterp);$/  AppInit(mainInterp);/'
  # the launcher as it is, but without the library presets, and with its
  # library joining auto_path beside Tcl's own spelling of it
  '/^  PresetLibrary(interp, "t\(cl\|k\)_library", paths.t\(cl\|k\)LibraryDir);$/d; s/^  AddLibraryToAutoPath(interp, paths.tclLibraryDir);$/  SetGlobal(interp, "auto_path", paths.tclLibraryDir, TCL_GLOBAL_ONLY | TCL_APPEND_VALUE | TCL_LIST_ELEMENT);/'
)
# step_sources NAME: a copy of the sources with src/launcher.cpp changed
# for step NAME, in build/bench-steps/NAME/src; fails when a sed script no
# longer matches the code.
step_sources() {
  local name=$1 dir=$root/build/bench-steps/$1/src i before
  rm -rf "$dir"
  mkdir -p "$dir"
  cp -r CMakeLists.txt src bench cmake res app "$dir/"
  for i in "${!step_names[@]}"; do
    # no-presets stands alone; the others add up to NAME.
    if [ "$name" = no-presets ] && [ "${step_names[$i]}" != no-presets ]; then continue; fi
    before=$(md5sum <"$dir/src/launcher.cpp")
    sed -i "${step_sed[$i]}" "$dir/src/launcher.cpp"
    if [ "$before" = "$(md5sum <"$dir/src/launcher.cpp")" ]; then
      echo "error: step ${step_names[$i]} no longer matches src/launcher.cpp" >&2
      return 1
    fi
    [ "${step_names[$i]}" != "$name" ] || break
  done
}
# build_steps native|windows: each step's launcher, as
# $out/steps-KIND/NAME/launch(.exe) in a copy of the pair's folder.
build_steps() {
  local kind=$1 name dir folder
  for name in "${step_names[@]}"; do
    step_sources "$name"
    dir=$root/build/bench-steps/$name
    folder=$out/steps-$kind/$name
    rm -rf "$folder"
    mkdir -p "$(dirname "$folder")"
    if [ "$kind" = native ]; then
      cmake -S "$dir/src" -B "$dir/native" -DCMAKE_BUILD_TYPE=Release \
        -DLAUNCHER_BUILD_TESTS=OFF >/dev/null
      cmake --build "$dir/native" --target launch -j"$jobs" >/dev/null
      cp -r "$native" "$folder"
      cp "$dir/native/launch" "$folder/launch"
    else
      cmake -S "$dir/src" -B "$dir/win" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw.cmake \
        -DTCLTK_PREFIX="$root/build/tcltk-windows-x86" -DCMAKE_BUILD_TYPE=Release \
        -DLAUNCHER_BUILD_TESTS=OFF >/dev/null
      cmake --build "$dir/win" --target launch -j"$jobs" >/dev/null
      cp -r "$out/windows-32/launch" "$folder"
      cp "$dir/win/launch.exe" "$folder/launch.exe"
    fi
  done
}
# step_programs native|windows LOADER: the timer's program list.
step_programs() {
  local kind=$1 loader=$2 name exe=launch
  [ "$kind" = native ] || exe=launch.exe
  local base=$native
  [ "$kind" = native ] || base=$out/windows-32/launch
  printf '%s\n' launcher $loader "$base/$exe"
  for name in "${step_names[@]}"; do
    printf '%s\n' -- "$name" $loader "$out/steps-$kind/$name/$exe"
  done
  printf '%s\n' -- host $loader "$base/minimal_host${exe#launch}"
}

# ---- the launcher's own work ------------------------------------------------
echo "== Google Benchmark (bench/split_bench.cpp)"
build/bench/bench/split_bench --benchmark_repetitions=10 \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$out/split_bench.json" --benchmark_out_format=json \
  >"$out/split_bench.txt" 2>&1
# median_ns NAME: the median of the repetitions of benchmark NAME.
median_ns() {
  jq -r --arg n "$1" '.benchmarks[] | select(.run_name == $n and
    .aggregate_name == "median") | .real_time' "$out/split_bench.json"
}
split_ns=$(median_ns BM_SplitTypical)
paths_ns=$(median_ns BM_ComputeInstallPaths)

# ---- servers ----------------------------------------------------------------
# An X server of the benchmark's own: one that resets after its last client
# makes the next client wait for the reset in some runs and not in others.
xvfb_pid=""
keep_pid=""
wine_up=""
cleanup() {
  [ -z "$keep_pid" ] || kill "$keep_pid" 2>/dev/null || true
  [ -z "$wine_up" ] || wineserver -k 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
. scripts/lib/xvfb.sh
start_xvfb 150 -noreset
xvfb_pid=$XVFB_PID
taskset -cp "$SERVER_CPU" "$xvfb_pid" >/dev/null
export DISPLAY=$XVFB_DISPLAY
wait_for_display "$DISPLAY"

# ---- timing -----------------------------------------------------------------
# check NAME CMD...: one untimed run, so a broken start shows its message
# instead of a timing of it.
check() {
  local name=$1
  shift
  if ! "$@"; then
    echo "error: $name did not start and end cleanly" >&2
    exit 1
  fi
}

rows=()
skipped=()
wine_note=""
# target MEASURED YARDSTICK: the ratio aimed at, as "<= 1.02" or "< 1.00".
target() {
  case $1/$2 in
    launcher/host) echo "<= 1.02" ;;
    static-launcher/static-host) echo "<= 1.01" ;;
    static-launcher/system-host) echo "< 1.00" ;;
    launcher-win32/host-win32 | launcher-win64/host-win64) echo "<= 1.02" ;;
    *) echo "" ;;
  esac
}
# verdict TARGET LOW HIGH: met when the whole interval is within the target,
# missed when none of it is, undecided otherwise.
verdict() {
  awk -v t="$1" -v lo="$2" -v hi="$3" 'BEGIN {
    split(t, w, " "); op = w[1]; v = w[2] + 0
    if (op == "<=") { met = hi <= v; missed = lo > v }
    else { met = hi < v; missed = lo >= v }
    print met ? "met" : missed ? "missed" : "undecided" }'
}
# time_pair TAG LABEL ROUNDS WARMUP NAME CMD... -- NAME CMD...: paired,
# rotated rounds of the programs (the first is measured against each other
# one), every round's times in $out/TAG.tsv, a table row per yardstick.
time_pair() {
  local tag=$1 label=$2 n=$3 w=$4
  shift 4
  echo "== $label: $n rounds after $w warm-up rounds"
  "$timer" -r "$n" -w "$w" -c "$CPU" -o "$out/$tag.tsv" -- "$@" \
    >"$out/$tag.summary"
  local metric measured yardstick count mm ym ratio lo hi diff dlo dhi
  local cpu_ratio cpu_lo cpu_hi t
  while IFS=$'\t' read -r metric measured yardstick count mm ym ratio lo hi diff dlo dhi; do
    [ "$metric" = wall ] || continue
    read -r cpu_ratio cpu_lo cpu_hi < <(awk -F'\t' -v y="$yardstick" \
      '$1 == "cpu" && $3 == y { print $7, $8, $9 }' "$out/$tag.summary")
    t=$(target "$measured" "$yardstick")
    rows+=("$(printf '| %s | %s / %s | %s | %.1f ms | %.1f ms | %.3f [%.3f, %.3f] | %+.1f ms [%+.1f, %+.1f] | %.3f [%.3f, %.3f] | %s | %s |' \
      "$label" "$measured" "$yardstick" "$count" "$mm" "$ym" "$ratio" "$lo" "$hi" \
      "$diff" "$dlo" "$dhi" "$cpu_ratio" "$cpu_lo" "$cpu_hi" "${t:--}" \
      "$([ -n "$t" ] && verdict "$t" "$lo" "$hi" || echo -)")")
  done <"$out/$tag.summary"
}
skip() {
  echo "== skipped: $1: $2"
  skipped+=("$1: skipped, $2")
}

check "the launcher" "$native/launch"
check "the minimal host" "$native/minimal_host"
if [ -n "${STEPS:-}" ]; then
  echo "== the step copies (build/bench-steps)"
  build_steps native
  mapfile -t programs < <(step_programs native "")
  time_pair steps-native "Linux, system Tcl/Tk" "$rounds" "$warmup" "${programs[@]}"
fi

# (a)
if [ -z "${STEPS:-}" ]; then
  time_pair native "a: Linux, system Tcl/Tk" "$rounds" "$warmup" \
    launcher "$native/launch" -- host "$native/minimal_host"
fi

# (b)
if [ -n "${STEPS:-}" ]; then
  :
elif build_static; then
  check "the static launcher" "$out/static/launch"
  check "the static minimal host" "$out/static/minimal_host"
  time_pair static "b: Linux, static Tcl/Tk" "$rounds" "$warmup" \
    static-launcher "$out/static/launch" -- static-host "$out/static/minimal_host" \
    -- system-host "$native/minimal_host"
else
  skip "b: Linux, static Tcl/Tk" "$skip_reason"
fi

if [ "$what" != native ]; then
  build_windows 32
  win64_built=""
  if [ -n "${STEPS:-}" ]; then
    build_steps windows
  elif build_windows 64; then
    win64_built=1
  fi
  win64_skip=$skip_reason
  export WINEPREFIX=$root/build/wine-bench WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  echo "== Wine ($WINEPREFIX)"
  # A 64-bit prefix, which runs the 32-bit programs too; made once.
  if [ ! -f "$WINEPREFIX/.bench-ready" ]; then
    rm -rf "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    # On an X server with no window manager, Wine spends some 2 s on each
    # program's first `update`: Wine's own desktop window stands in for the
    # Windows shell instead.
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.bench-ready"
  fi
  wineserver -k 2>/dev/null || true
  wineserver -w
  # One server and one desktop for every run, as on a desktop where Windows
  # is already up: the server stays (-p) and a withdrawn Tk application
  # keeps the desktop, which Wine otherwise closes after its last program.
  wine_up=1
  taskset -c "$SERVER_CPU" wineserver -p
  keep=$out/wine-desktop
  rm -rf "$keep"
  cp -r "$out/windows-32/launch" "$keep"
  rm -f "$keep/minimal_host.exe"
  printf 'wm withdraw .\n' >"$keep/test.tcl"
  taskset -c "$SERVER_CPU" wine "$keep/launch.exe" >/dev/null 2>&1 &
  keep_pid=$!
  # wine_pids PATTERN: this prefix's processes whose command line matches.
  wine_pids() {
    local pid
    for pid in $(pgrep -f "$1"); do
      tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" |
        grep -qx "WINEPREFIX=$WINEPREFIX" && echo "$pid"
    done
    return 0
  }
  desktop=""
  for _ in $(seq 1 100); do
    desktop=$(wine_pids 'explorer.exe /desktop')
    [ -n "$desktop" ] && break
    sleep 0.1
  done
  server=$(wine_pids wineserver)
  [ -n "$desktop" ] || { echo "error: Wine's desktop did not start" >&2; exit 1; }
  echo "== Wine's server (pid $server) and desktop (pid $desktop) are up"
  loader=wine
  [ -x /usr/lib/wine/wine ] && loader=/usr/lib/wine/wine

  # (c)
  w32=$out/windows-32/launch
  check "launch.exe" "$loader" "$w32/launch.exe"
  check "minimal_host.exe" "$loader" "$w32/minimal_host.exe"
  if [ -n "${STEPS:-}" ]; then
    mapfile -t programs < <(step_programs windows "$loader")
    time_pair steps-wine32 "Windows 32-bit, Wine" "$wine_rounds" "$wine_warmup" "${programs[@]}"
  else
    time_pair wine32 "c: Windows 32-bit, Wine" "$wine_rounds" "$wine_warmup" \
      launcher-win32 "$loader" "$w32/launch.exe" -- host-win32 "$loader" "$w32/minimal_host.exe"
  fi
  # (d)
  if [ -n "${STEPS:-}" ]; then
    :
  elif [ -n "$win64_built" ]; then
    w64=$out/windows-64/launch
    loader64=wine
    [ -x /usr/lib/wine/wine64 ] && loader64=/usr/lib/wine/wine64
    check "launch.exe (64-bit)" "$loader64" "$w64/launch.exe"
    check "minimal_host.exe (64-bit)" "$loader64" "$w64/minimal_host.exe"
    time_pair wine64 "d: Windows 64-bit, Wine" "$wine_rounds" "$wine_warmup" \
      launcher-win64 "$loader64" "$w64/launch.exe" -- host-win64 "$loader64" "$w64/minimal_host.exe"
  else
    skip "d: Windows 64-bit, Wine" "$win64_skip"
  fi

  if [ "$(wine_pids 'explorer.exe /desktop')" != "$desktop" ] ||
    [ "$(wine_pids wineserver)" != "$server" ]; then
    echo "warning: Wine's server or desktop did not stay up for the whole measurement" >&2
  else
    echo "== Wine's server and desktop stayed up for the whole measurement"
    wine_note="Wine's server (pid $server) and desktop (pid $desktop) stayed up for every run."
  fi
fi

echo
echo "| pair | measured / yardstick | rounds | measured | yardstick | ratio [95 % CI] | difference [95 % CI] | CPU-time ratio [95 % CI] | target | |"
echo "|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
for s in "${skipped[@]}"; do echo "- $s"; done
[ -z "${wine_note:-}" ] || echo "- $wine_note"
echo
echo "Medians of the rounds; the ratio is the median of each round's ratio, with a"
echo "95 % bootstrap interval. Timed processes on core $CPU of $(nproc) ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')),"
echo "servers on core $SERVER_CPU; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg); $((SECONDS - started)) s in all."
echo
echo "| benchmark | bytes | words | time | ns per byte | bytes per second | blocks per call |"
echo "|---|---|---|---|---|---|---|"
jq -r '.benchmarks[] | select(.aggregate_name == "median")
  | "| \(.run_name) | \(.bytes // "") | \(.words // "") | \(.real_time | round) \(.time_unit)"
    + " | \(if .bytes then (.real_time / .bytes * 100 | round / 100) else "" end)"
    + " | \(if .bytes_per_second then (.bytes_per_second / 1e6 | round | tostring) + " MB/s" else "" end)"
    + " | \(.allocs_per_call // "") |"' "$out/split_bench.json"
echo
printf "The launcher's own work: SplitCommandLineText on a typical %s-byte line %.0f ns + ComputeInstallPaths %.0f ns (native medians).\n" \
  "$(jq -r '.benchmarks[] | select(.run_name == "BM_SplitTypical" and .aggregate_name == "median") | .bytes' "$out/split_bench.json")" \
  "$split_ns" "$paths_ns"
