#!/usr/bin/env bash
# Installs what is missing (as root), then configures and builds a preset
# (default: dev) into build/<preset>.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-dev}
scripts/setup-debian.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
