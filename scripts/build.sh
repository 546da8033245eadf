#!/usr/bin/env bash
# Configures build/ from the default preset (CMakePresets.json) and builds it incrementally.
# The configure step runs every time: it is cheap when nothing changed, and a changed preset
# or option given here takes effect instead of being ignored by an older configuration.
# Usage: scripts/build.sh [cmake -D options ...]
#   KORVEX_BUILD_DIR=DIR   build into DIR (relative to the repository) instead of build/
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${KORVEX_BUILD_DIR:-build}"
cmake --preset default -B "$build_dir" "$@" >/dev/null
cmake --build "$build_dir"
