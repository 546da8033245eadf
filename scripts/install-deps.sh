#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and only those missing.
# Usage: scripts/install-deps.sh [extra-package ...]
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  libcli11-dev nlohmann-json3-dev libssl-dev libturbojpeg0-dev
  ewf-tools qemu-utils afflib-tools
  dpkg-dev libjpeg62-turbo-dev
  qt6-base-dev fonts-wqy-microhei
  python3 python3-html5lib
  libxml2-dev libxml2-utils
  clang libclang-rt-14-dev clang-format
  lintian appstream desktop-file-utils
  libtsk-dev dosfstools mtools e2fsprogs
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Please install as root: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
