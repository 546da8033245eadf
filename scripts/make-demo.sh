#!/usr/bin/env bash
# Writes samples/demo.bin, the demo input: real JPEG pictures in several header layouts,
# planted in filler. The generator is built from samples/; its output is always the same.
# Usage: scripts/make-demo.sh [OUTPUT_FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${KORVEX_BUILD_DIR:-build}"
output="${1:-samples/demo.bin}"
scripts/install-deps.sh
cmake --preset default -B "$build_dir" >/dev/null
cmake --build "$build_dir" --target korvex-make-demo >/dev/null
"$build_dir/samples/korvex-make-demo" "$output"
