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
# The Windows executable, cross-built; the native tree runs it under Wine.
scripts/build-windows.sh build/windows-out
cmake -S . -B build/native -DLAUNCHER_WINDOWS_FOLDER="$root/build/windows-out/launch" \
  -DLAUNCHER_WINDOWS_TOOLS="$root/build/win/tests/win" >/dev/null
cmake --build build/native -j"$jobs"

start_xvfb_if_needed
status=0
for tree in build/native build/sanitize build/fuzz; do
  echo "== tests in $tree"
  ctest --test-dir "$tree" --output-on-failure -j4 || status=1
done
echo "== Tk's own test files, under the launcher and the minimal host"
scripts/tk-conformance.sh || status=1
exit $status
