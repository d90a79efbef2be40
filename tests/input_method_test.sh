#!/usr/bin/env bash
# Usage: tests/input_method_test.sh STATIC_FOLDER SYSTEM_FOLDER SCRATCH
#
# Tk's X input method in the folder with Tcl and Tk linked in (STATIC_FOLDER,
# whose Tk carries patches/tk8.6/0001-open-the-input-method-once.patch and
# 0002-no-input-context-of-a-dead-input-method.patch) and in the
# system-linked one (SYSTEM_FOLDER, Debian's Tk as it is), on an X
# server of the test's own with a Compose key (right Alt) and a Compose file
# of the test's own (XCOMPOSEFILE) holding a sequence no system file has:
#   - a Compose sequence typed with xdotool into an entry gives the composed
#     character, with XMODIFIERS unset and with @im=none, in both folders;
#   - the static launcher reads the Compose file once (strace);
#   - with XMODIFIERS naming an input method server that is not there yet,
#     the static launcher still connects to it when it appears (uim-xim,
#     whose trace shows the launcher opening the input method and asking
#     for its styles);
#   - with uim-xim up before the launcher, killed while the entry has the
#     focus and started again, keys typed before, in between and after all
#     reach the entry
#     (patches/tk8.6/0002-no-input-context-of-a-dead-input-method.patch),
#     and the launcher connects to the new server.
# The folders are copied into SCRATCH first.
set -euo pipefail
static=$(realpath "$1")
system=$(realpath "$2")
scratch=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../scripts/lib/xvfb.sh
. "$here/../scripts/lib/xvfb.sh"

for tool in xdotool setxkbmap strace uim-xim stdbuf xprop; do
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

# Tk's input method style with a preedit position needs a font set of a
# 14-pixel font, which a bare Xvfb lacks: without one Tk makes no input
# context and never uses a server's. One blank character of the test's own
# is enough.
fonts="$scratch/fonts"
mkdir -p "$fonts"
xlfd=-launcher-test-medium-r-normal--14-130-75-75-c-80-iso10646-1
{
  printf '%s\n' 'STARTFONT 2.1' "FONT $xlfd" 'SIZE 14 75 75' 'FONTBOUNDINGBOX 8 14 0 -3'
  printf '%s\n' 'STARTPROPERTIES 2' 'FONT_ASCENT 11' 'FONT_DESCENT 3' 'ENDPROPERTIES'
  printf '%s\n' 'CHARS 1' 'STARTCHAR space' 'ENCODING 32' 'SWIDTH 571 0' 'DWIDTH 8 0'
  printf '%s\n' 'BBX 8 14 0 -3' BITMAP
  for _ in $(seq 14); do echo 00; done
  printf '%s\n' ENDCHAR ENDFONT
} >"$fonts/blank14.bdf"
printf '1\nblank14.bdf %s\n' "$xlfd" >"$fonts/fonts.dir"

start_xvfb 180 -fp "built-ins,$fonts"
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

# wait_for_im_open TRACE: until uim-xim's TRACE shows a client opening its
# input method and asking for its styles (as Tk does), 10 s at most.
wait_for_im_open() {
  local _
  for _ in $(seq 1 100); do
    grep -q 'XIM_GET_IM_VALUES\.' "$1" && return 0
    sleep 0.1
  done
  return 1
}

# start_uim TRACE: uim-xim in the background (pid in uim_pid), tracing to
# TRACE, until it owns its selection on the display, 30 s at most (a loaded
# machine starts it slowly).
start_uim() {
  local _
  stdbuf -oL -eL uim-xim --trace --trace-xim >"$1" 2>&1 &
  uim_pid=$!
  add_exit_trap "kill $uim_pid 2>/dev/null || true"
  for _ in $(seq 1 300); do
    xprop -root XIM_SERVERS 2>/dev/null | grep -q '@server=uim' && return 0
    sleep 0.1
  done
  return 1
}

# The input method server dies while the entry has the focus, and comes
# back: every key reaches the entry, the launcher does not crash, and it
# connects to the server again. Debian's Tk is run alike, for the record
# only: it crashes on the first key after the server died.
# name | folder | whether the outcome counts
for row in "static-server-restart static yes" "system-server-restart system no"; do
  read -r name folder counts <<<"$row"
  export XMODIFIERS=@im=uim
  if ! start_uim "$scratch/$name.uim1.log"; then
    fail "$name: uim-xim did not come up"
    continue
  fi
  start "$name" "$folder" || { kill "$uim_pid" 2>/dev/null || true; continue; }
  wait_for_im_open "$scratch/$name.uim1.log" ||
    fail "$name: the launcher did not open uim-xim's input method"
  xdotool key --delay 20 a
  kill -KILL "$uim_pid"
  wait "$uim_pid" 2>/dev/null || true
  sleep 0.3
  xdotool key --delay 20 b
  if ! start_uim "$scratch/$name.uim2.log"; then
    # Only a counted row's restart is the launcher's business.
    if [ "$counts" = yes ]; then
      fail "$name: uim-xim did not come up again"
    else
      echo "   $name (not judged): uim-xim did not come up again"
    fi
  fi
  reconnected=no
  if kill -0 "$launcher_pid" 2>/dev/null && wait_for_im_open "$scratch/$name.uim2.log"; then
    reconnected=yes
  fi
  xdotool key --delay 20 c Return
  status=0
  wait "$launcher_pid" || status=$?
  kill "$uim_pid" 2>/dev/null || true
  got=$(cat "$IM_TEST_OUT" 2>/dev/null || true)
  summary="status $status, the entry holds '$got', reconnected: $reconnected"
  if [ "$counts" = no ]; then
    echo "   $name (not judged): $summary"
  elif [ "$status" -eq 0 ] && [ "$got" = abc ] && [ "$reconnected" = yes ]; then
    echo "OK: $name: a, b with the server gone and c after it came back: $summary"
  else
    fail "$name: $summary, not status 0, 'abc' and reconnected"
    cat "$scratch/$name.log" >&2
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all input method cases passed"
