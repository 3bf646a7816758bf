#!/usr/bin/env bash
# Sets up, builds and runs every test (labels unit, window, process, e2e, page,
# win32; README.md says what each holds); arguments go to ctest. Window
# tests start their own Xvfb; no display is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh dev
ctest --preset dev "$@"
