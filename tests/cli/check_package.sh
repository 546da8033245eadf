#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree, into a folder of its own,
# and checks that it holds korvex-cli, its man page and its completion (and the window, its
# desktop file and its icon when the window was built).
# Usage: check_package.sh BUILD_DIR with-window|without-window
set -euo pipefail
build_dir="$1"
window="${2:-without-window}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb="$(ls "$work"/*.deb)"
dpkg-deb --contents "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/files"
want=(/usr/bin/korvex-cli /usr/share/man/man1/korvex-cli.1.gz
      /usr/share/bash-completion/completions/korvex-cli)
status=0
for f in "${want[@]}"; do
  grep -qx "$f" "$work/files" || { echo "missing from the package: $f"; status=1; }
done
if [ "$window" = with-window ]; then
  grep -qx /usr/bin/korvex "$work/files" || { echo "missing from the package: the window"; status=1; }
  grep -q '^/usr/share/applications/.*\.desktop$' "$work/files" ||
    { echo "missing from the package: a desktop file"; status=1; }
  grep -Eq '^/usr/share/(icons|pixmaps)/.*\.(png|svg|xpm)$' "$work/files" ||
    { echo "missing from the package: an icon"; status=1; }
fi
dpkg-deb --field "$deb" Package Version Depends
# The packaged program runs.
dpkg-deb --extract "$deb" "$work/root"
"$work/root/usr/bin/korvex-cli" --version
exit $status
