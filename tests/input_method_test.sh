#!/usr/bin/env bash
# Usage: tests/input_method_test.sh STATIC_FOLDER SYSTEM_FOLDER SCRATCH
#
# Tk's X input method in the folder with Tcl and Tk linked in (STATIC_FOLDER,
# whose Tk carries patches/tk8.6/0001-open-the-input-method-once.patch) and
# in the system-linked one (SYSTEM_FOLDER, Debian's Tk as it is), on an X
# server of the test's own with a Compose key (right Alt) and a Compose file
# of the test's own (XCOMPOSEFILE) holding a sequence no system file has:
#   - a Compose sequence typed with xdotool into an entry gives the composed
#     character, with XMODIFIERS unset and with @im=none, in both folders;
#   - the static launcher reads the Compose file once (strace);
#   - with XMODIFIERS naming an input method server that is not there yet,
#     the static launcher still connects to it when it appears (uim-xim,
#     whose trace shows the launcher opening the input method and asking
#     for its styles).
# The folders are copied into SCRATCH first.
set -euo pipefail
static=$(realpath "$1")
system=$(realpath "$2")
scratch=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../scripts/lib/xvfb.sh
. "$here/../scripts/lib/xvfb.sh"

for tool in xdotool setxkbmap strace uim-xim stdbuf; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done

rm -rf "$scratch"
mkdir -p "$scratch"
scratch=$(realpath "$scratch")
cp -a "$static" "$scratch/static"
cp -a "$system" "$scratch/system"

# The entry takes the keys; Return writes what it holds and ends the program.
# "ready" says the entry has the focus.
for folder in static system; do
  cat >"$scratch/$folder/test.tcl" <<'EOF'
set out $env(IM_TEST_OUT)
entry .e
pack .e
wm title . im-test
bind .e <Return> {
    set f [open $out.tmp w]
    fconfigure $f -encoding utf-8
    puts -nonewline $f [.e get]
    close $f
    file rename -force $out.tmp $out
    exit 0
}
update
focus -force .e
update
close [open $out.ready w]
EOF
done

compose="$scratch/Compose"
printf '%s\n' '<Multi_key> <q> <z> : "Ж" U0416' '<Multi_key> <o> <c> : "©" copyright' >"$compose"

start_xvfb 180
add_exit_trap "kill $XVFB_PID 2>/dev/null || true"
export DISPLAY=$XVFB_DISPLAY
wait_for_display "$DISPLAY"
# The Compose key is on the keyboard before any client starts, so xdotool
# need not map it on the fly (which a client may see only after the key).
setxkbmap -option compose:ralt
export LANG=C.UTF-8 LC_ALL=C.UTF-8 XCOMPOSEFILE="$compose" IM_TEST_OUT="$scratch/out"
unset GTK_IM_MODULE QT_IM_MODULE

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# wait_for FILE: until FILE exists, 10 s at most.
wait_for() {
  local _
  for _ in $(seq 1 100); do
    [ -e "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# start NAME FOLDER: the folder's launcher under strace, in the background
# (pid in launcher_pid), until its entry has the focus.
start() {
  local name=$1 folder=$2
  rm -f "$IM_TEST_OUT" "$IM_TEST_OUT.ready"
  timeout 30 strace -f -qq -e trace=open,openat -o "$scratch/$name.strace" \
    "$scratch/$folder/launch" >"$scratch/$name.log" 2>&1 &
  launcher_pid=$!
  wait_for "$IM_TEST_OUT.ready" || {
    fail "$name: the launcher did not come up"
    cat "$scratch/$name.log" >&2
    return 1
  }
}

# finish NAME: waits for the launcher; what its entry held goes to got.
finish() {
  local name=$1 status=0
  got=""
  wait "$launcher_pid" || status=$?
  if [ "$status" -ne 0 ] || [ ! -f "$IM_TEST_OUT" ]; then
    fail "$name: the launcher ended with status $status"
    cat "$scratch/$name.log" >&2
    return 1
  fi
  got=$(cat "$IM_TEST_OUT")
}

# compose_reads NAME: how often the launcher opened the Compose file.
compose_reads() {
  grep -F "\"$compose\"" "$scratch/$1.strace" | grep -vc ENOENT || true
}

# A Compose sequence, before and after the patch, without a server.
# name | folder | XMODIFIERS (- for unset) | Compose file reads
cases=(
  "static-unset static - 1"
  "static-none static @im=none 1"
  "system-unset system - any"
  "system-none system @im=none any"
)
for row in "${cases[@]}"; do
  read -r name folder modifiers reads <<<"$row"
  if [ "$modifiers" = - ]; then unset XMODIFIERS; else export XMODIFIERS=$modifiers; fi
  start "$name" "$folder" || continue
  xdotool key --delay 20 a Multi_key q z b Return
  finish "$name" || continue
  if [ "$got" = "aЖb" ]; then
    echo "OK: $name: Compose q z gives Ж ($got)"
  else
    fail "$name: the entry holds '$got', not 'aЖb'"
  fi
  n=$(compose_reads "$name")
  echo "   $name: the Compose file was opened $n times"
  if [ "$reads" != any ] && [ "$n" != "$reads" ]; then
    fail "$name: the Compose file was opened $n times, not $reads"
  fi
done

# An input method server that starts after the launcher.
export XMODIFIERS=@im=uim
name="static-late-server"
if start "$name" static; then
  trace="$scratch/uim.log"
  stdbuf -oL -eL uim-xim --trace --trace-xim >"$trace" 2>&1 &
  uim_pid=$!
  add_exit_trap "kill $uim_pid 2>/dev/null || true"
  # Tk asks an input method it has opened for its input styles.
  for _ in $(seq 1 100); do
    grep -q 'XIM_GET_IM_VALUES\.' "$trace" && break
    sleep 0.1
  done
  if grep -q 'XIM_GET_IM_VALUES\.' "$trace"; then
    echo "OK: $name: the launcher opened the input method of a server that started after it"
  else
    fail "$name: the launcher did not connect to uim-xim, which started after it"
    tail -n 20 "$trace" >&2
  fi
  xdotool key Return
  finish "$name" || true
  kill "$uim_pid" 2>/dev/null || true
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all input method cases passed"
