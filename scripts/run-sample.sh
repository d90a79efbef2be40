#!/usr/bin/env bash
# Installs what is missing, builds, lays out the application folder in
# build/app and runs the sample application. Without a display it runs under
# Xvfb, saves a screenshot to build/screenshot.png and closes the window.
#
# Usage: scripts/run-sample.sh [ARG...]   (ARGs go to the sample when there is a display)
set -euo pipefail
cd "$(dirname "$0")/.."
folder=build/app

scripts/lib/install-deps.sh linux
cmake --preset native >/dev/null
cmake --build --preset native -j"$(python3 scripts/lib/command.py jobs)"
rm -rf "$folder"
cmake --install build/native --prefix "$folder" >/dev/null
echo "application folder: $folder"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$folder/launch" "$@"
fi

. scripts/lib/xvfb.sh
start_xvfb_if_needed
"$folder/launch" "first argument" second &
app=$!
for i in $(seq 1 100); do
  xdotool search --name "Launcher sample" >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 1
import -window "$(xdotool search --name 'Launcher sample' | head -1)" build/screenshot.png
echo "screenshot: build/screenshot.png"
kill "$app"
wait "$app" 2>/dev/null || true
