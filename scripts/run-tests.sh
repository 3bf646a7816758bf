#!/usr/bin/env bash
# Sets up, builds and runs every test (unit, url, window, process). Window
# tests start their own Xvfb; no display is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh dev
ctest --preset dev "$@"
