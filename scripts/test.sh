#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
#
# Usage: scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

scripts/lib/install-deps.sh linux
# What the folders' builds below need, in place before they run side by side.
scripts/lib/install-deps.sh windows
scripts/lib/install-deps.sh static
scripts/lib/fetch-sources.sh build/sources >/dev/null
. scripts/lib/xvfb.sh

# The test builds of the application folders (CMakePresets.json: TARGET-test,
# trees of their own beside the shipping builds) build in the background,
# each with its own Tcl/Tk (much of which is configure, on one core), while
# the native trees build: the static Linux folder, whose tree has the tests
# and runs them against the folder it lays out; the Windows executables,
# 32- and 64-bit, with the Wine tests' helpers, which the native tree runs
# under Wine. Each one's output goes to build/TARGET.log.
mkdir -p build
declare -A folder_pids
# Should a build below fail, the folders' builds still end before this does.
trap wait EXIT
for target in linux-x86_64 windows-x86 windows-x64; do
  {
    scripts/build-folder.sh "$target" "build/folders/$target" --tests &&
      # The shipping tree as well, which the shipped application and the
      # conformance run below take up.
      cmake --preset "$target" >/dev/null && cmake --build --preset "$target" -j"$jobs"
  } >"build/$target.log" 2>&1 &
  folder_pids[$target]=$!
done

for preset in native sanitize fuzz; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
done

for target in linux-x86_64 windows-x86 windows-x64; do
  echo "== folder $target (build/$target.log)"
  if ! wait "${folder_pids[$target]}"; then
    cat "build/$target.log"
    echo "error: the $target folder did not build" >&2
    exit 1
  fi
  grep -x "$root/build/folders/$target" "build/$target.log" || true
done
cmake --preset native -DLAUNCHER_WINDOWS_FOLDER="$root/build/folders/windows-x86" \
  -DLAUNCHER_WINDOWS_TOOLS="$root/build/windows-x86-test/tests/win" \
  -DLAUNCHER_WINDOWS_X64_FOLDER="$root/build/folders/windows-x64" \
  -DLAUNCHER_WINDOWS_X64_TOOLS="$root/build/windows-x64-test/tests/win" >/dev/null
cmake --build --preset native -j"$jobs"

start_xvfb_if_needed
status=0
for preset in native linux-x86_64-test sanitize fuzz; do
  echo "== tests in build/$preset"
  ctest --preset "$preset" || status=1
done
# A small application shipped for all three targets, after the trees' own
# tests: it builds the folders with settings of its own.
echo "== a shipped application"
tests/dist_test.sh build/dist-test || status=1
echo "== the packages: the table's rules, and each package's tests under the launcher and the minimal host"
python3 tests/packages_test.py && tests/package_suites.py || status=1
# Both console settings, each launcher judged against the same runs of the
# minimal host.
echo "== Tk's own test files, under the launcher (either console) and the minimal host"
scripts/tk-conformance.sh all -DLAUNCHER_CONSOLE=on-demand || status=1
exit $status
