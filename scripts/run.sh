#!/usr/bin/env bash
# Installs what is missing, builds, and then:
#   with files given:     carves them from the command line (korvex-cli);
#   with none, a display: starts the window;
#   with none, no display: says so in one line and carves the demo input instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh

if [ $# -gt 0 ]; then
  exec build/cli/korvex-cli "$@"
fi

has_display() {
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then return 0; fi
  if [ -z "${DISPLAY:-}" ]; then return 1; fi
  # A DISPLAY that names no reachable server is no display either.
  if command -v xdpyinfo >/dev/null 2>&1; then xdpyinfo >/dev/null 2>&1; fi
}

if has_display; then
  exec build/ui/korvex
fi

echo "No display found, so no window: carving samples/demo.bin into out/demo/ from the command line instead." >&2
[ -f samples/demo.bin ] || scripts/make-demo.sh
mkdir -p out/demo
exec build/cli/korvex-cli --output-dir out/demo samples/demo.bin
