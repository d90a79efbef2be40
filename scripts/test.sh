#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

scripts/install-deps.sh linux
. scripts/xvfb.sh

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
# The static Linux folder (Tcl and Tk built from Debian's sources and linked
# in), with the tests, which run against the folder that its tree lays out.
scripts/build-folder.sh linux-x86_64 build/linux-x86_64-out \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLAUNCHER_BUILD_TESTS=ON >/dev/null
# The Windows executables, 32- and 64-bit, cross-built; the native tree runs
# them under Wine.
scripts/build-windows.sh build/windows-out
scripts/build-folder.sh windows-x64 build/windows-x64-out -DLAUNCHER_WINDOWS_TEST_TOOLS=ON >/dev/null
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
exit $status
