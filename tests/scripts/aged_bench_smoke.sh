#!/usr/bin/env bash
# The aged file-system benchmark (bench/aged/) end to end on one small FAT32 image filled with
# the structure tests' encoder-made pictures instead of camera photos: the image is built by
# mkfs.fat and mtools, its truth read back from the FAT and checked against the image, and the
# structure mode scored on it must give back every picture that lies in one piece.
# Usage: aged_bench_smoke.sh REPOSITORY KORVEX_CLI
set -euo pipefail
repo="$1"
cli="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 "$repo/bench/aged/build_images.py" --photos "$repo/tests/structure/fixtures" \
  --out "$work" --fs fat32-512 --size 40 --rounds 3 --seed 7 --max-photos 400 --copies com
python3 "$repo/bench/aged/score.py" --images "$work" --cli "$cli" --tools structure,fragments |
  tee "$work/table.md"
# | image | tool | 1 piece | ...: the structure mode's row, its one-piece cell "found/all".
row=$(grep '^| fat32-512 | korvex -m structure ' "$work/table.md")
one_piece=$(echo "$row" | awk -F'|' '{gsub(/ /, "", $4); print $4}')
found=${one_piece%/*}
all=${one_piece#*/}
[ "$all" -gt 0 ] || { echo "no picture in one piece on the image"; exit 1; }
[ "$found" = "$all" ] || { echo "structure mode gave back $one_piece of the pictures in one piece"; exit 1; }
grep -q '^| fat32-512 | korvex --fragments ' "$work/table.md"
