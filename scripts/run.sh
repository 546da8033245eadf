#!/usr/bin/env bash
# Installs what is missing, builds in the repository, and then, from the folder it was
# called in (so that file names resolve there and images land there, or where -o says):
#   with files given:     carves them from the command line (korvex-cli);
#   with none, a display: starts the window;
#   with none, no display: says so in one line and carves the demo input into out/demo/.
# Works from any folder: ~/korvex/scripts/run.sh disk.img
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${KORVEX_BUILD_DIR:-build}"
case "$build_dir" in
  /*) ;;
  *) build_dir="$repo/$build_dir" ;;
esac
"$repo/scripts/install-deps.sh"
# The build's progress goes to standard error: standard output is the program's own.
KORVEX_BUILD_DIR="$build_dir" "$repo/scripts/build.sh" >&2

if [ $# -gt 0 ]; then
  exec "$build_dir/cli/korvex-cli" "$@"
fi

has_display() {
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then return 0; fi
  if [ -z "${DISPLAY:-}" ]; then return 1; fi
  # A DISPLAY that names no reachable server is no display either.
  if command -v xdpyinfo >/dev/null 2>&1; then xdpyinfo >/dev/null 2>&1; fi
}

if has_display; then
  exec "$build_dir/ui/korvex"
fi

echo "No display found, so no window: carving samples/demo.bin into out/demo/ from the command line instead." >&2
demo="$repo/samples/demo.bin"
[ -f "$demo" ] || KORVEX_BUILD_DIR="$build_dir" "$repo/scripts/make-demo.sh" "$demo"
mkdir -p out/demo
exec "$build_dir/cli/korvex-cli" --output-dir out/demo "$demo"
