#!/usr/bin/env bash
# Sets up, builds and starts the launcher. Without a display it starts the
# launcher under xvfb-run and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh dev
launcher=build/dev/src/pelro
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run-launcher: no display; starting the launcher under xvfb-run (a virtual screen nobody sees)" >&2
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$launcher"
fi
exec "$launcher"
