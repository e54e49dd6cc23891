#!/usr/bin/env bash
# The system's main job: Quillon headless on the default machine folder (build/machine) and its
# simulated card, for 30 platform seconds or those given, leaving screenshots in build/run/ and a
# recording of the card (the Record key is pressed at 5 s and 5 s before the end) in the
# program's record folder, which ffprobe sums up.
#   tools/run.sh [--show] [seconds]
# With --show the machine's screen also shows in a window of the desktop session (X11 or
# Wayland), whose mouse and keyboard work the machine; without seconds it then runs until the
# window is closed, which logs the user off.
# Sets up first (packages, both builds, the machine folder) when the build or the machine folder
# is missing; settings persist from one run to the next.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
show=0
if [ "${1:-}" = "--show" ]; then
  show=1
  shift
fi
if [ ! -f "$here/build/build.ninja" ] || [ ! -d "$here/build/machine" ]; then
  bash "$here/tools/setup.sh"
fi
if [ "$show" = 1 ]; then
  export WP_DISPLAY=1
  exec bash "$here/tools/run-app.sh" "$here/build/run" "${1:-0}"
fi
exec bash "$here/tools/run-app.sh" "$here/build/run" "${1:-30}"
