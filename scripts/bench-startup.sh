#!/usr/bin/env bash
# Times the launcher's whole start-up against the least a Tk program does
# (bench/minimal_host.cpp), natively under X and as the Windows build under
# Wine, and sets the launcher's own work (splitting the command line, finding
# its folder; from bench/split_bench.cpp) against it. Prints a Markdown table.
#
# Usage: scripts/bench-startup.sh [all|native]   (default: all; native skips
# the Windows build and Wine)
# RUNS and WINE_RUNS set the timed runs per program (default 40 each).
# Everything goes to build/bench-out/; the Google Benchmark figures are kept
# in build/bench-out/split_bench.txt.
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
runs=${RUNS:-40}
wine_runs=${WINE_RUNS:-40}
jobs=$(nproc)
mkdir -p "$out"

scripts/install-deps.sh bench
[ "$what" = native ] || scripts/install-deps.sh windows

# The script that every timed process runs: Tk is up, its window has been
# mapped once, and the process ends.
startup_script='update; destroy .'

# ---- builds -----------------------------------------------------------------
# A tree of its own, optimised as a release is, so the test trees keep their
# settings.
echo "== native build (build/bench)"
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_BUILD_TESTS=OFF \
  -DLAUNCHER_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build/bench -j"$jobs" >/dev/null
native=$out/native
rm -rf "$native"
cmake --install build/bench --prefix "$native" >/dev/null
cp build/bench/bench/minimal_host "$native/"
printf '%s\n' "$startup_script" >"$native/test.tcl"

if [ "$what" != native ]; then
  echo "== Windows build (scripts/build-windows.sh, minimal host in build/bench-win)"
  scripts/build-windows.sh "$out/windows" >/dev/null
  cmake -S . -B build/bench-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw.cmake \
    -DTCLTK_PREFIX="$root/build/tcltk-windows-x86" -DCMAKE_BUILD_TYPE=Release \
    -DLAUNCHER_BUILD_TESTS=OFF -DLAUNCHER_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build build/bench-win --target minimal_host -j"$jobs" >/dev/null
  windows=$out/windows/launch
  cp build/bench-win/bench/minimal_host.exe "$windows/"
  printf '%s\n' "$startup_script" >"$windows/test.tcl"
fi

# ---- the launcher's own work ------------------------------------------------
echo "== Google Benchmark (bench/split_bench.cpp)"
build/bench/bench/split_bench --benchmark_repetitions=10 \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$out/split_bench.json" --benchmark_out_format=json \
  | tee "$out/split_bench.txt"
# median_ns NAME: the median of the repetitions of benchmark NAME.
median_ns() {
  jq -r --arg n "$1" '.benchmarks[] | select(.run_name == $n and
    .aggregate_name == "median") | .real_time' "$out/split_bench.json"
}
split_ns=$(median_ns BM_SplitTypical)
paths_ns=$(median_ns BM_ComputeInstallPaths)
own_ns=$(awk -v a="$split_ns" -v b="$paths_ns" 'BEGIN { print a + b }')

# ---- whole processes --------------------------------------------------------
# shellcheck disable=SC1091
. scripts/xvfb.sh
start_xvfb_if_needed
wine_started=""
cleanup() {
  if [ -n "$wine_started" ]; then wineserver -k 2>/dev/null || true; fi
  if [ -n "${XVFB_PID:-}" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
}
trap cleanup EXIT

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

# time_pair TAG RUNS LAUNCHER HOST: RUNS timed runs of each command (quoted
# as for a shell, but run without one in between), into $out/TAG.json (the run times in seconds, by program). The
# runs go in rounds that swap the programs' order, so a change in the
# machine's load while the runs go on weighs on both alike.
rounds=4
time_pair() {
  local tag=$1 n=$2 launcher=$3 host=$4 r
  local per=$(((n + rounds - 1) / rounds))
  local a=(-n launcher "$launcher") b=(-n host "$host")
  for r in $(seq 1 "$rounds"); do
    echo "-- round $r of $rounds"
    if [ $((r % 2)) -eq 1 ]; then set -- "${a[@]}" "${b[@]}"; else set -- "${b[@]}" "${a[@]}"; fi
    hyperfine -N --style basic --warmup 3 --runs "$per" \
      --export-json "$out/$tag.round$r.json" "$@"
  done
  jq -s '[.[].results[]] | group_by(.command)
    | map({key: .[0].command, value: (map(.times) | add)}) | from_entries' \
    "$out/$tag".round*.json >"$out/$tag.json"
  rm -f "$out/$tag".round*.json
}
median_s() {
  jq -r --arg p "$2" '.[$p] | sort
    | if length % 2 == 1 then .[length / 2 | floor]
      else (.[length / 2 - 1] + .[length / 2]) / 2 end' "$out/$1.json"
}

rows=()
# row TAG LABEL: a line of the table from $out/TAG.json.
row() {
  local l h
  l=$(median_s "$1" launcher)
  h=$(median_s "$1" host)
  rows+=("$(awk -v label="$2" -v l="$l" -v h="$h" -v own="$own_ns" 'BEGIN {
    printf "| %s | %.1f ms | %.1f ms | %.2f | %+.1f ms | %.3f µs | %.5f %% |",
      label, l * 1e3, h * 1e3, l / h, (l - h) * 1e3, own / 1e3,
      own / (l * 1e9) * 100 }')")
}

echo "== native, under X on $DISPLAY"
check "the launcher" "$native/launch"
check "the minimal host" "$native/minimal_host"
time_pair native "$runs" "$(printf %q "$native/launch")" \
  "$(printf %q "$native/minimal_host")"
row native "Linux (native, Xvfb)"

if [ "$what" != native ]; then
  export WINEPREFIX=$root/build/wine-bench WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  echo "== Windows build under Wine ($WINEPREFIX)"
  wine_started=1
  wineboot --init >/dev/null 2>&1
  # On an X server with no window manager, Wine spends some 2 s on each
  # program's first `update`, which would swamp both programs' times: Wine's
  # own desktop window stands in for the Windows shell instead.
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
  wineserver -k || true
  wineserver -w
  # One server (and desktop) for all the runs, as on a desktop where Windows
  # is already up.
  wineserver -p
  check "launch.exe" wine "$windows/launch.exe"
  check "minimal_host.exe" wine "$windows/minimal_host.exe"
  time_pair wine "$wine_runs" "wine $(printf %q "$windows/launch.exe")" \
    "wine $(printf %q "$windows/minimal_host.exe")"
  row wine "Windows build (Wine, Xvfb)"
fi

echo
echo "| where | launcher | minimal host | ratio | difference | launcher's own work | own work's share |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "| benchmark | bytes | words | time | ns per byte | bytes per second | blocks per call |"
echo "|---|---|---|---|---|---|---|"
jq -r '.benchmarks[] | select(.aggregate_name == "median")
  | "| \(.run_name) | \(.bytes // "") | \(.words // "") | \(.real_time | round) \(.time_unit)"
    + " | \(if .bytes then (.real_time / .bytes * 100 | round / 100) else "" end)"
    + " | \(if .bytes_per_second then (.bytes_per_second / 1e6 | round | tostring) + " MB/s" else "" end)"
    + " | \(.allocs_per_call // "") |"' "$out/split_bench.json"
echo
echo "Medians of $runs runs (Wine: $wine_runs) of each program, after warm-up runs."
printf 'own work: SplitCommandLineText on a typical %s-byte line %.0f ns + ComputeInstallPaths %.0f ns (native medians)\n' \
  "$(jq -r '.benchmarks[] | select(.run_name == "BM_SplitTypical" and .aggregate_name == "median") | .bytes' "$out/split_bench.json")" \
  "$split_ns" "$paths_ns"
