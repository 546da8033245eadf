#!/usr/bin/env bash
# Configures (once) and builds incrementally into build/.
# Usage: scripts/build.sh [cmake -D options ...]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${KORVEX_BUILD_DIR:-build}"
if [ ! -f "$build_dir/build.ninja" ] || [ $# -gt 0 ]; then
  cmake -S . -B "$build_dir" -G Ninja "$@" >/dev/null
fi
cmake --build "$build_dir"
