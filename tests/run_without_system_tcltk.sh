#!/usr/bin/env bash
# Usage: tests/run_without_system_tcltk.sh COMMAND [ARG...]
#
# Runs COMMAND as if no Tcl/Tk were installed: in a private mount namespace,
# an empty directory lies over /usr/share/tcltk and /usr/lib/tcltk and an
# empty file over each of the system's libtcl8.6.so* and libtk8.6.so*.
# Ends with COMMAND's status; with 77 (skipped) where a private mount
# namespace cannot be had (not root, no unshare).
set -euo pipefail

if [ "${1:-}" = --inside ]; then
  empty=$2
  shift 2
  libs=()
  while [ "$1" != -- ]; do libs+=("$1"); shift; done
  shift
  for dir in /usr/share/tcltk /usr/lib/tcltk; do
    if [ -d "$dir" ]; then mount --bind "$empty/dir" "$dir"; fi
  done
  for lib in "${libs[@]}"; do mount --bind "$empty/file" "$lib"; done
  exec "$@"
fi

[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }
skip() {
  echo "SKIP: $*" >&2
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "a private mount namespace needs root"
command -v unshare >/dev/null 2>&1 || skip "unshare (util-linux) is not installed"
unshare -m true 2>/dev/null || skip "unshare -m is not permitted here"

# Every name of the system's shared Tcl and Tk that the loader knows.
libs=()
while read -r lib; do
  for file in "$(dirname "$lib")"/libtcl8.6.so* "$(dirname "$lib")"/libtk8.6.so*; do
    [ -e "$file" ] && libs+=("$(realpath "$file")")
  done
done < <(ldconfig -p | awk '$1 ~ /^libt(cl|k)8\.6\.so/ { print $NF }' | sort -u)
[ ${#libs[@]} -eq 0 ] || mapfile -t libs < <(printf '%s\n' "${libs[@]}" | sort -u)

empty=$(mktemp -d "${TMPDIR:-/tmp}/no-tcltk.XXXXXX")
trap 'rm -rf "$empty"' EXIT
mkdir "$empty/dir"
: >"$empty/file"
set +e
unshare -m --propagation private bash "$0" --inside "$empty" "${libs[@]}" -- "$@"
status=$?
exit $status
