# Sourced by the scripts: private X servers.

# start_xvfb FIRST [XVFB_OPTION...]: starts an Xvfb on the first free display
# number from FIRST on, without waiting for it; sets XVFB_NUMBER, XVFB_DISPLAY
# and XVFB_PID. The next free number is XVFB_NUMBER + 1 or later.
start_xvfb() {
  local n=$1
  shift
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp "$@" >/dev/null 2>&1 &
  XVFB_PID=$!
  XVFB_NUMBER=$n
  XVFB_DISPLAY=":$n"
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
