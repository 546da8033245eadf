#!/bin/bash
# Fragment recovery against general carvers on the same disk-like images: korvex-cli in
# structure mode and with --fragments, foremost, recoverjpeg (told the block size) and PhotoRec
# (testdisk's carver, run from its /cmd syntax with brute force on, JPEG only). Each is scored
# against the image's manifest: pictures given back byte for byte (contiguous, in two pieces
# with the second after the first, and before it), files that are no picture of the manifest
# (wrong), and time.
# Usage: bench/fragment_peers.sh [DIR [SEED]]  (default /tmp/korvex-fragment-peers, seed 1;
#        the images are made with korvex-fragment-bench, built with -DKORVEX_BUILD_BENCH=ON).
#        KORVEX_CLI / KORVEX_FRAGMENT_BENCH override the programs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
dir=${1:-/tmp/korvex-fragment-peers}
seed=${2:-1}
cli=${KORVEX_CLI:-$root/build/cli/korvex-cli}
bench=${KORVEX_FRAGMENT_BENCH:-$root/build/bench/korvex-fragment-bench}
[ -x "$cli" ] || { echo "build korvex-cli first (or set KORVEX_CLI)" >&2; exit 1; }
[ -x "$bench" ] || { echo "build korvex-fragment-bench first (or set KORVEX_FRAGMENT_BENCH)" >&2; exit 1; }
for tool in foremost recoverjpeg photorec /usr/bin/time; do
  command -v "$tool" >/dev/null ||
    apt-get install -y --no-install-recommends foremost recoverjpeg testdisk time >/dev/null
done
mkdir -p "$dir"
for block in 512 4096; do
  [ -f "$dir/disk-$block.manifest" ] || "$bench" "$dir" "$block" 200 "$seed" >/dev/null
done
/usr/bin/python3 - "$dir" "$cli" <<'PY'
import os, shutil, subprocess, sys, tempfile
folder, cli = sys.argv[1], sys.argv[2]

def fnv(data):
    h = 1469598103934665603
    for b in data:
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h

print("| image | tool | wall s | cpu s | contiguous | two-piece after | two-piece before | wrong |")
print("|---|---|---|---|---|---|---|---|")
for block in (512, 4096):
    image = os.path.join(folder, "disk-%d.img" % block)
    kinds, lengths = {}, set()
    for line in open(os.path.join(folder, "disk-%d.manifest" % block)):
        digest, length, *pieces = line.split()
        offsets = [int(p.split("+")[0]) for p in pieces]
        lengths.add(int(length))
        kinds[digest] = ("contiguous" if len(pieces) == 1 else
                         "after" if offsets[1] > offsets[0] else "before")
    totals = {k: sum(1 for v in kinds.values() if v == k) for k in ("contiguous", "after", "before")}
    tools = {
        "korvex structure": lambda o: [cli, "-q", "-m", "structure", "-o", o, image],
        "korvex --fragments": lambda o: [cli, "-q", "--fragments", "-o", o, image],
        "foremost": lambda o: ["foremost", "-Q", "-t", "jpg", "-i", image, "-o", o],
        "recoverjpeg": lambda o: ["recoverjpeg", "-q", "-b", str(block), "-o", o, image],
        "PhotoRec (brute force)": lambda o: [
            "photorec", "/d", os.path.join(o, "recup_dir"), "/cmd", image,
            "partition_none,options,paranoid_bf,fileopt,everything,disable,jpg,enable,search"],
    }
    for tool, command in tools.items():
        out = tempfile.mkdtemp(prefix="korvex-peers-")
        if tool == "foremost":
            os.rmdir(out)  # foremost makes its own folder
        timing = out + ".time"
        subprocess.run(["/usr/bin/time", "-f", "%e %U %S", "-o", timing] + command(out),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        wall, user, system = map(float, open(timing).read().split()[-3:])
        got = {"contiguous": set(), "after": set(), "before": set()}
        wrong = 0
        for place, _, files in os.walk(out):
            for f in files:
                if not f.lower().endswith((".jpg", ".jpeg")):
                    continue
                path = os.path.join(place, f)
                # Hashed in Python: only files of a length some picture has.
                digest = fnv(open(path, "rb").read()) if os.path.getsize(path) in lengths else None
                if digest in kinds:
                    got[kinds[digest]].add(digest)
                else:
                    wrong += 1
        shutil.rmtree(out, ignore_errors=True)
        os.remove(timing)
        print("| %d-byte blocks | %s | %.2f | %.2f | %d/%d | %d/%d | %d/%d | %d |" % (
            block, tool, wall, user + system,
            len(got["contiguous"]), totals["contiguous"], len(got["after"]), totals["after"],
            len(got["before"]), totals["before"], wrong))
PY
