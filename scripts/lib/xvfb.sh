# Sourced by the scripts: private X servers.

# start_xvfb FIRST [XVFB_OPTION...]: starts an Xvfb on the first free display
# number from FIRST on, without waiting until it answers; sets XVFB_NUMBER,
# XVFB_DISPLAY and XVFB_PID. The next free number is XVFB_NUMBER + 1 or later.
#
# Two scripts (or two runs of the suite) may pick the same free number at
# once: only one server gets the lock file, and the other would then answer
# for the loser, until it ends. So the number counts as ours only once the
# lock names our server; a server that ended before that lost, and the next
# number is tried.
start_xvfb() {
  local n=$1 i
  shift
  while :; do
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp "$@" >/dev/null 2>&1 &
    XVFB_PID=$!
    for i in $(seq 1 500); do
      if [ "$({ tr -d ' ' <"/tmp/.X$n-lock"; } 2>/dev/null)" = "$XVFB_PID" ]; then
        XVFB_NUMBER=$n
        XVFB_DISPLAY=":$n"
        return 0
      fi
      xvfb_alive "$XVFB_PID" || break
      sleep 0.02
    done
    kill "$XVFB_PID" 2>/dev/null || true
    n=$((n + 1))
  done
}

# xvfb_alive PID: whether the process runs (an ended child not yet reaped
# still answers kill -0).
xvfb_alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# wait_for_display DISPLAY: until the X server there answers, 10 s at most.
wait_for_display() {
  local i
  for i in $(seq 1 100); do
    DISPLAY=$1 xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "Xvfb did not start on $1" >&2
  return 1
}

# add_exit_trap COMMAND: runs COMMAND when the script ends, before whatever
# the script's EXIT trap ran until now (the last set up is the first undone).
add_exit_trap() {
  local command=$1 previous
  eval "set -- $(trap -p EXIT)"
  previous=${3:-}
  trap "$command${previous:+
$previous}" EXIT
}

# start_xvfb_if_needed: a private Xvfb when there is no display, stopped
# when the script ends.
start_xvfb_if_needed() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return 0; fi
  start_xvfb 90
  add_exit_trap "kill $XVFB_PID 2>/dev/null || true"
  export DISPLAY=$XVFB_DISPLAY
  wait_for_display "$DISPLAY"
}
