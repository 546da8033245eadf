#!/usr/bin/env bash
# Installs what is missing, builds, and carves the files given (the demo input when none).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [ $# -eq 0 ]; then
  [ -f samples/demo.bin ] || scripts/make-demo.sh
  mkdir -p out/demo
  echo "Carving samples/demo.bin into out/demo/" >&2
  exec build/cli/korvex-cli --output-dir out/demo samples/demo.bin
fi
exec build/cli/korvex-cli "$@"
