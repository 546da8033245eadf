#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree, into a folder of its own,
# and checks that it holds korvex-cli, its man page and its completion, the licence and the
# changelog (and the window, its man page, desktop file, icon and metainfo when the window
# was built); that lintian finds nothing to warn about; and that the desktop file and the
# metainfo pass their validators (offline).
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
      /usr/share/bash-completion/completions/korvex-cli
      /usr/share/doc/korvex/copyright /usr/share/doc/korvex/changelog.Debian.gz)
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
  grep -qx /usr/share/man/man1/korvex.1.gz "$work/files" ||
    { echo "missing from the package: the window's man page"; status=1; }
  grep -q '^/usr/share/metainfo/.*\.metainfo\.xml$' "$work/files" ||
    { echo "missing from the package: a metainfo file"; status=1; }
fi
dpkg-deb --field "$deb" Package Version Depends
dpkg-deb --extract "$deb" "$work/root"

# The tools that judge the package are part of the build's dependencies.
for tool in lintian appstreamcli desktop-file-validate; do
  command -v "$tool" >/dev/null ||
    { echo "$tool is not installed: scripts/install-deps.sh installs it"; exit 1; }
done
# lintian's errors and warnings fail the test.
lintian --fail-on error,warning --tag-display-limit 0 "$deb" ||
  { echo "lintian found problems in the package"; status=1; }
if [ "$window" = with-window ]; then
  # Its hints count too (two main categories, say).
  for desktop in "$work"/root/usr/share/applications/*.desktop; do
    findings="$(desktop-file-validate "$desktop" 2>&1)" || status=1
    [ -z "$findings" ] || { echo "$findings"; status=1; }
  done
  for metainfo in "$work"/root/usr/share/metainfo/*.metainfo.xml; do
    appstreamcli validate --no-net "$metainfo" || status=1
  done
fi

# The packaged program runs.
"$work/root/usr/bin/korvex-cli" --version
exit $status
