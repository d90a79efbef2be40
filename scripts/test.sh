#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
#
# Usage: scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/lib/install-deps.sh linux
jobs=$(python3 scripts/lib/command.py jobs)
# What the folders' builds below need, in place before they run side by side.
scripts/lib/install-deps.sh windows
scripts/lib/install-deps.sh static
scripts/lib/fetch-sources.sh build/sources >/dev/null
. scripts/lib/xvfb.sh

# The test builds of the application folders (preset TARGET-test, each in a
# tree of build-folder.sh's own, scripts/lib/ship.py tree) build in the
# background, each with its own Tcl/Tk (much of which is configure, on one
# core), while the native trees build: for a target that runs natively (the
# static Linux folder) the tree has the tests and runs them against the
# folder it lays out; for one that runs under Wine (the Windows executables,
# 32- and 64-bit) it has the Wine tests' helpers, which the native tree runs.
# Each target is built on each Tcl line (targets.json's tcl_lines), side by
# side: the default line's folders are build/folders/TARGET, another line's
# take its suffix (build/folders/TARGET-tcl9.0). Each one's output goes to
# build/TARGET.log (build/TARGET-tcl9.0.log).
mkdir -p build
targets=$(python3 scripts/lib/targets.py names)
lines=$(python3 scripts/lib/targets.py lines)
default_line=$(echo "$lines" | head -n 1)
suffix_of() { python3 scripts/lib/targets.py line "$1" suffix; }
declare -A folder_pids
# Should a build below fail, the folders' builds still end before this does.
trap wait EXIT
for line in $lines; do
  for target in $targets; do
    folder=$target$(suffix_of "$line")
    {
      scripts/build-folder.sh "$target" "build/folders/$folder" --tests "-DLAUNCHER_TCL=$line" &&
        if [ "$(python3 scripts/lib/targets.py get "$target" runs)" = wine ] &&
          [ "$line" = "$default_line" ]; then
          # The conformance run's folder as well, whose tree it then finds built.
          scripts/build-folder.sh "$target" "build/folders/$target-host" --with-minimal-host
        fi
    } >"build/$folder.log" 2>&1 &
    folder_pids[$folder]=$!
  done
done

for preset in native sanitize fuzz; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
done

for folder in "${!folder_pids[@]}"; do
  echo "== folder $folder (build/$folder.log)"
  if ! wait "${folder_pids[$folder]}"; then
    cat "build/$folder.log"
    echo "error: the $folder folder did not build" >&2
    exit 1
  fi
  grep -x "$root/build/folders/$folder" "build/$folder.log" || true
done
# The native tree runs each Wine target's folder on each line with the
# helpers of its tree (tests/windows_tests.cmake: a line's variables take
# its suffix, ..._TCL9_0).
wine_folders=()
for line in $lines; do
  suffix=$(suffix_of "$line")
  variable_suffix=$(echo "$suffix" | tr 'a-z.-' 'A-Z__')
  for target in $(python3 scripts/lib/targets.py names --runs wine); do
    wine_folders+=(
      "-D$(python3 scripts/lib/targets.py get "$target" wine_tests.folder_variable)$variable_suffix=$root/build/folders/$target$suffix"
      "-D$(python3 scripts/lib/targets.py get "$target" wine_tests.tools_variable)$variable_suffix=$(python3 scripts/lib/ship.py tree "$target" --tests "-DLAUNCHER_TCL=$line")/tests/win")
  done
done
cmake --preset native "${wine_folders[@]}" >/dev/null
cmake --build --preset native -j"$jobs"

# Each step that fails is named again at the end, where a log's tail shows it.
failed=()
failed_trees=()
failed_step() {  # NAME [CTEST_TREE]
  failed+=("$1")
  failed_trees+=("${2-}")
  status=1
}
start_xvfb_if_needed
# A small application shipped for all targets, while the trees' tests run:
# it builds the folders in trees of their own, with settings of its own.
tests/dist_test.sh build/dist-test >build/dist-test.log 2>&1 &
dist_pid=$!
# docs/extensions.md's commands as they stand: an extension from the kit's
# skeleton and a TEA one (Itcl) for every target, shipped and loaded in each
# folder.
tests/extension_kit_test.py build/extension-kit-test >build/extension-kit-test.log 2>&1 &
kit_pid=$!
# One file per target on Tcl 9.0: what its script sees, damaged files, the
# same bytes from another checkout.
tests/one_file_test.py build/one-file-test >build/one-file-test.log 2>&1 &
one_file_pid=$!
status=0
# Tk's files on what Windows does its own way, which every Windows target
# runs: the start, the console and main routine, the windows' manager,
# fonts, clipboard, message boxes and dialogs, send, safe interpreters,
# ttk's own. On 8.6 each of Tk's other files runs under Wine on one target,
# in turn; on 9.0 these are all that run under Wine.
windows_tk_files="main tk cmds safe winfo wm winWm winFont winClipboard winMsgbox winSend msgbox
  clipboard font focus choosedir clrpick filebox dialog ttk/ttk"
echo "== tests in build/native"
ctest --preset native || failed_step "tests in build/native" build/native
for line in $lines; do
  for target in $(python3 scripts/lib/targets.py names --runs native); do
    tree=$(python3 scripts/lib/ship.py tree "$target" --tests "-DLAUNCHER_TCL=$line")
    echo "== tests of the $target folder on Tcl $line in $tree"
    # As its test preset runs them, in the tree build-folder.sh built.
    ctest --test-dir "$tree" --output-on-failure -j4 ||
      failed_step "tests of the $target folder on Tcl $line ($tree)" "$tree"
  done
done
for preset in sanitize fuzz; do
  echo "== tests in build/$preset"
  ctest --preset "$preset" || failed_step "tests in build/$preset" "build/$preset"
done
echo "== a shipped application (build/dist-test.log)"
wait "$dist_pid" || {
  cat build/dist-test.log
  failed_step "a shipped application (build/dist-test.log)"
}
echo "== one file per target, on Tcl 9.0 (build/one-file-test.log)"
wait "$one_file_pid" || {
  cat build/one-file-test.log
  failed_step "one file per target (build/one-file-test.log)"
}
echo "== an extension of one's own, from docs/extensions.md (build/extension-kit-test.log)"
wait "$kit_pid" || {
  cat build/extension-kit-test.log
  failed_step "an extension built as docs/extensions.md says (build/extension-kit-test.log)"
}
echo "== the packages: the table's rules, and each package's tests under the launcher and the minimal host"
python3 tests/packages_test.py || failed_step "the package table's rules"
# Tcl 9.0's packages beside 8.6's: builds, folders and runs of their own.
tests/package_suites_test.py --tcl=9.0 >build/package-suites-tcl9.0.log 2>&1 &
packages9_pid=$!
# And from inside each target's one-file program: Itcl's, Thread's and
# tdom's suites natively, a file of each under Wine (docs/shipping.md).
PACKAGE_SUITES_ONE_FILE_QUICK=1 tests/package_suites_test.py --one-file --tcl=9.0 \
  >build/package-suites-tcl9.0-one-file.log 2>&1 &
packages_one_file_pid=$!
tests/package_suites_test.py || failed_step "the packages' tests (build/package-suites)"
if wait "$packages9_pid"; then
  tail -n 2 build/package-suites-tcl9.0.log
else
  cat build/package-suites-tcl9.0.log
  failed_step "the packages' tests on Tcl 9.0 (build/package-suites-tcl9.0.log)"
fi
if wait "$packages_one_file_pid"; then
  tail -n 1 build/package-suites-tcl9.0-one-file.log
else
  cat build/package-suites-tcl9.0-one-file.log
  failed_step "the packages' tests from one file (build/package-suites-tcl9.0-one-file.log)"
fi
# Both console settings, each launcher judged against the same runs of the
# minimal host; each Tcl line's run beside the other's. Under Wine, within
# CI's time, Tk 9's takes a selection of its files, Tk 8.6's deals its files
# out between the targets (docs/conformance.md).
echo "== Tk's own test files, under the launcher (either console) and the minimal host, on Tcl/Tk 8.6 and 9.0 (build/conformance-tcl9.0.log)"
CONFORMANCE_WINE_FILES="$windows_tk_files" \
  scripts/tk-conformance.sh all -DLAUNCHER_TCL=9.0 -DLAUNCHER_CONSOLE=on-demand \
  >build/conformance-tcl9.0.log 2>&1 &
tk9_pid=$!
# Tk 9's files that a one-file start touches most, under the one-file
# program with the driver inside its archive (the whole by command:
# docs/conformance.md).
CONFORMANCE_JOBS=4 CONFORMANCE_NATIVE_FILES="main tk safe winfo wm bind" \
  CONFORMANCE_WINE_FILES="main safe" \
  scripts/tk-conformance.sh all --one-file -DLAUNCHER_TCL=9.0 \
  >build/conformance-tcl9.0-one-file.log 2>&1 &
tk9_one_file_pid=$!
CONFORMANCE_WINE_EVERY="$windows_tk_files" scripts/tk-conformance.sh all -DLAUNCHER_CONSOLE=on-demand ||
  failed_step "Tk's own test files (build/conformance)"
if wait "$tk9_pid"; then
  tail -n 1 build/conformance-tcl9.0.log
else
  cat build/conformance-tcl9.0.log
  failed_step "Tk 9's own test files (build/conformance-tcl9.0.log)"
fi
if wait "$tk9_one_file_pid"; then
  tail -n 1 build/conformance-tcl9.0-one-file.log
else
  cat build/conformance-tcl9.0-one-file.log
  failed_step "Tk 9's own test files under one file (build/conformance-tcl9.0-one-file.log)"
fi
echo "== summary"
if ((${#failed[@]})); then
  for i in "${!failed[@]}"; do
    echo "FAILED: ${failed[$i]}"
    log=${failed_trees[$i]}/Testing/Temporary/LastTestsFailed.log
    if [ -n "${failed_trees[$i]}" ] && [ -s "$log" ]; then
      sed 's/^/  failed: /' "$log"
    fi
  done
else
  echo "every step passed"
fi
exit $status
