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

# The application folders build in the background, each with its own Tcl/Tk
# (much of which is configure, on one core), while the native trees build:
# the static Linux folder, whose tree has the tests and runs them against
# the folder it lays out; the Windows executables, 32- and 64-bit, which the
# native tree runs under Wine. Each one's output goes to build/TARGET.log.
mkdir -p build
declare -A folder_pids
# Should a build below fail, the folders' builds still end before this does.
trap wait EXIT
start_folder() {
  local target=$1
  shift
  "$@" >"build/$target.log" 2>&1 &
  folder_pids[$target]=$!
}
start_folder linux-x86_64 scripts/build-folder.sh linux-x86_64 build/linux-x86_64-out \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_BUILD_TESTS=ON
start_folder windows-x86 scripts/build-windows.sh build/windows-out
start_folder windows-x64 scripts/build-folder.sh windows-x64 build/windows-x64-out \
  -DLAUNCHER_WINDOWS_TEST_TOOLS=ON

cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native -j"$jobs"
# The same tests once more with AddressSanitizer and UBSan in the launcher.
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DLAUNCHER_SANITIZE=ON >/dev/null
cmake --build build/sanitize -j"$jobs"
# The fuzzers, built with clang's libFuzzer.
cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_BUILD_TESTS=OFF \
  -DLAUNCHER_BUILD_FUZZERS=ON >/dev/null
cmake --build build/fuzz -j"$jobs"

for target in linux-x86_64 windows-x86 windows-x64; do
  echo "== folder $target (build/$target.log)"
  if ! wait "${folder_pids[$target]}"; then
    cat "build/$target.log"
    echo "error: the $target folder did not build" >&2
    exit 1
  fi
  tail -n 1 "build/$target.log"
done
cmake -S . -B build/native -DLAUNCHER_WINDOWS_FOLDER="$root/build/windows-out/launch" \
  -DLAUNCHER_WINDOWS_TOOLS="$root/build/windows-x86/tests/win" \
  -DLAUNCHER_WINDOWS_X64_FOLDER="$root/build/windows-x64-out" \
  -DLAUNCHER_WINDOWS_X64_TOOLS="$root/build/windows-x64/tests/win" >/dev/null
cmake --build build/native -j"$jobs"

start_xvfb_if_needed
status=0
for tree in build/native build/linux-x86_64 build/sanitize build/fuzz; do
  echo "== tests in $tree"
  ctest --test-dir "$tree" --output-on-failure -j4 || status=1
done
# A small application shipped for all three targets, after the trees' own
# tests: it builds the folders with settings of its own.
echo "== a shipped application"
tests/dist_test.sh build/dist-test || status=1
# Both console settings, each launcher judged against the same runs of the
# minimal host.
echo "== Tk's own test files, under the launcher (either console) and the minimal host"
scripts/tk-conformance.sh all -DLAUNCHER_CONSOLE=on-demand || status=1
exit $status
