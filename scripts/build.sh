#!/usr/bin/env bash
# Installs what is missing (as root), then configures and builds a preset
# (default: dev) into build/<preset>.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-dev}
scripts/setup-debian.sh
# The start page's tests drive Chromium through playwright-core (no browser
# download). A locked package that wants a newer Node than this one fails here,
# not later in the tests.
if [ ! -f tests/page/node_modules/.package-lock.json ] ||
   [ tests/page/package-lock.json -nt tests/page/node_modules/.package-lock.json ]; then
  (cd tests/page && npm ci --engine-strict --no-audit --no-fund --loglevel=error)
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
