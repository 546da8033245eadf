#!/bin/bash
# The aged file-system benchmark in one go: installs the file-system tools and peer carvers,
# builds the images (unless DIR holds them already) and scores korvex-cli and the peers on them.
# Usage: bench/aged/run.sh [DIR] [build_images.py options...]
#        (default DIR /tmp/korvex-aged; e.g. bench/aged/run.sh /tmp/aged --size 300 --seed 2)
#        KORVEX_CLI overrides the program, KORVEX_AGED_TOOLS the tools scored (see score.py).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
dir=${1:-/tmp/korvex-aged}
shift || true
cli=${KORVEX_CLI:-$root/build/cli/korvex-cli}
[ -x "$cli" ] || { echo "build korvex-cli first (cmake --preset default && cmake --build build), or set KORVEX_CLI" >&2; exit 1; }
# The benchmark's own packages; the build and the tests need none of them.
"$root/scripts/install-deps.sh" dosfstools mtools e2fsprogs ntfs-3g ntfs-3g-dev libjpeg-turbo-progs foremost testdisk time
if ! ls "$dir"/*.truth >/dev/null 2>&1; then
  python3 "$here/build_images.py" --out "$dir" "$@"
fi
python3 "$here/score.py" --images "$dir" --cli "$cli" \
  --tools "${KORVEX_AGED_TOOLS:-recipes,structure,structure-verify,fragments,fragments-bs,foremost,photorec}"
