#!/usr/bin/env bash
# scripts/run.sh as a new user runs it, from a folder outside the repository: file names
# resolve from that folder, and the images land there (or where -o says), never in the
# checkout. Skips (77) where the script's packages cannot be installed.
# Usage: run_anywhere.sh REPOSITORY BUILD_DIR
set -euo pipefail
repo="$1"
build_dir="$2"
run="$repo/scripts/run.sh"
export KORVEX_BUILD_DIR="$build_dir"

"$repo/scripts/install-deps.sh" >/dev/null 2>&1 ||
  { echo "skipped: the packages scripts/run.sh needs cannot be installed here"; exit 77; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
images_in_repo() { find "$repo" -maxdepth 2 -name 'image*.jpg' -newer "$work/start" | sort; }

# One small JPEG stream (SOI, DQT, filler, EOI) planted in zeros.
input() {
  head -c 100 /dev/zero
  printf '\xff\xd8\xff\xdb'
  head -c 40 /dev/zero | tr '\0' '\021'
  printf '\xff\xd9'
  head -c 100 /dev/zero
}

# Each case: the folder to run from, the arguments (INPUT stands for the input's full
# path), and where the one image must land. Paths are relative to the case's own folder,
# which holds the input in data/.
cases=(
  "data|disk.img|data/image1.jpg"
  "data|./disk.img|data/image1.jpg"
  "elsewhere|../data/disk.img|elsewhere/image1.jpg"
  "elsewhere|INPUT|elsewhere/image1.jpg"
  "elsewhere|-o out INPUT|elsewhere/out/image1.jpg"
  "elsewhere|-o ../data/found INPUT|data/found/image1.jpg"
)
touch "$work/start"
status=0
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r from args want <<<"$c"
  n=$((n + 1))
  root="$work/case$n"
  mkdir -p "$root/data" "$root/elsewhere"
  input >"$root/data/disk.img"
  # shellcheck disable=SC2086  # the arguments are split on purpose
  set -- ${args//INPUT/$root/data/disk.img}
  if ! out="$(cd "$root/$from" && "$run" -q "$@" 2>&1)"; then
    echo "from $from, run.sh -q $args failed:"
    echo "$out"
    status=1
    continue
  fi
  got="$(cd "$root" && find . -name '*.jpg' | sed 's|^\./||' | sort | tr '\n' ' ')"
  if [ "$got" != "$want " ]; then
    echo "from $from, run.sh -q $args: want $want, found: ${got:-no image}"
    status=1
  fi
done

leaked="$(images_in_repo)"
[ -z "$leaked" ] || { echo "images written into the checkout: $leaked"; status=1; }
exit $status
