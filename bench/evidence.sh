#!/usr/bin/env bash
# Carving an evidence image against carving the raw disk it holds: the same disk of real
# photos (../shared/cameras, or pictures Pillow draws when they are absent) among random and
# zero blocks, as a raw file, as an E01 image in segments (ewfacquire) and as a split raw
# image (split), all page-cached. Rounds interleave the runs (each round in a new order), so
# a burst of load from elsewhere falls on all of them alike; medians of the rounds, ratios of
# the medians, peak resident sets, and a PASS/FAIL line for the target: E01 within 1.5x of
# the raw disk's time for the same work (recipes and structure mode writing their pictures,
# and a dry run, which only reads and scans). "E01 1 thread" is libtsk reading alone, on the
# pass's read-ahead thread (KORVEX_EVIDENCE_THREADS=1), for comparison.
#
# Usage: bench/evidence.sh [DIR]               (default DIR: /tmp/korvex-evidence; never the repo)
#   KORVEX_EVIDENCE_ROUNDS=N                    interleaved rounds (default 5)
#   KORVEX_EVIDENCE_MIB=N                       the disk's size in MiB (default 1024)
#   KORVEX_EVIDENCE_COMPRESSION=VALUES          ewfacquire -c (default deflate:fast)
#   KORVEX_EVIDENCE_THREADS_SWEEP="1 2 4 8"     more E01 runs, one per thread count
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-/tmp/korvex-evidence}"
case "$dir/" in "$repo"/*) echo "The inputs do not belong in the repository: pick another folder" >&2; exit 2;; esac
build="$repo/build-bench"
mib="${KORVEX_EVIDENCE_MIB:-1024}"
compression="${KORVEX_EVIDENCE_COMPRESSION:-deflate:fast}"

"$repo/scripts/install-deps.sh" time python3 python3-pil ewf-tools
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_GUI=OFF \
  -DKORVEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target korvex-cli >/dev/null

mkdir -p "$dir"
disk="$dir/disk-$mib.raw"
if [ ! -f "$disk" ]; then
  python3 - "$disk" "$mib" "$repo/../shared/cameras" <<'PY'
import io, os, random, sys
path, mib, cameras = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(28)
photos = []
if os.path.isdir(cameras):
    for name in sorted(os.listdir(cameras)):
        with open(os.path.join(cameras, name), "rb") as f:
            photos.append(f.read())
if not photos:
    from PIL import Image, ImageDraw
    for k in range(40):
        im = Image.effect_noise((1600, 1200), 40 + k).convert("RGB")
        ImageDraw.Draw(im).ellipse((100 + k * 10, 100, 1200, 900), fill=(k * 6, 90, 200 - k * 4))
        out = io.BytesIO()
        im.save(out, "JPEG", quality=85)
        photos.append(out.getvalue())
target, size = mib << 20, 0
with open(path, "wb") as out:
    while size < target:
        for p in photos:
            gap = rng.randrange(1, 64) * 4096
            filler = bytes(gap) if rng.random() < 0.3 else rng.randbytes(gap)
            for b in (filler, p, bytes(-len(p) % 4096)):
                out.write(b)
                size += len(b)
            if size >= target:
                break
    out.truncate(target)
PY
fi
ewf="$dir/disk-$mib-${compression//:/-}"
[ -f "$ewf.E01" ] ||
  ewfacquire -u -q -c "$compression" -S 256MiB -t "$ewf" "$disk" >/dev/null
[ -f "$dir/split-$mib.001" ] ||
  split -d -a 3 --numeric-suffixes=1 -b 256M "$disk" "$dir/split-$mib."

export KORVEX_CLI="$build/cli/korvex-cli" KORVEX_DIR="$dir" KORVEX_DISK="$disk"
export KORVEX_EWF="$ewf.E01" KORVEX_SPLIT="$dir/split-$mib.001"
export KORVEX_ROUNDS="${KORVEX_EVIDENCE_ROUNDS:-5}" KORVEX_SWEEP="${KORVEX_EVIDENCE_THREADS_SWEEP:-}"
exec python3 - <<'PY'
import glob, os, random, shutil, statistics, subprocess, sys, tempfile, time

cli, d = os.environ["KORVEX_CLI"], os.environ["KORVEX_DIR"]
disk, ewf, split = os.environ["KORVEX_DISK"], os.environ["KORVEX_EWF"], os.environ["KORVEX_SPLIT"]
rounds, sweep = int(os.environ["KORVEX_ROUNDS"]), os.environ["KORVEX_SWEEP"].split()
out = f"{d}/out"
korvex = lambda f, *a: [cli, "--quiet", "--output-dir", out, *a, f]

jobs = {}  # (mode, input) -> (command, environment additions)
for mode, args in (("recipes", []), ("dry run", ["-n"]), ("structure", ["-m", "structure"])):
    jobs[(mode, "raw")] = (korvex(disk, *args), {})
    jobs[(mode, "E01")] = (korvex(ewf, *args), {})
    jobs[(mode, "split raw")] = (korvex(split, *args), {})
    jobs[(mode, "E01 1 thread")] = (korvex(ewf, *args), {"KORVEX_EVIDENCE_THREADS": "1"})
    for t in sweep:
        jobs[(mode, f"E01 {t} threads")] = (korvex(ewf, *args), {"KORVEX_EVIDENCE_THREADS": t})

def run(cmd, env):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    subprocess.run(["sync"])  # the last run's written images are not this one's to flush
    with tempfile.NamedTemporaryFile("r") as t:
        start = time.perf_counter()
        r = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", t.name, *cmd],
                           env={**os.environ, **env}, stdout=subprocess.DEVNULL)
        wall = time.perf_counter() - start
        user, system, rss = t.read().split()[-3:]
    if r.returncode != 0:
        sys.exit(f"failed ({r.returncode}): {' '.join(cmd)}")
    return wall, float(user) + float(system), int(rss) / 1024

for f in [disk] + glob.glob(ewf[:-2] + "*") + glob.glob(split[:-3] + "*"):  # page cache
    subprocess.run(["cat", f], stdout=subprocess.DEVNULL)
times = {k: [] for k in jobs}
order = list(jobs)
rng = random.Random(1)
for r in range(rounds):
    rng.shuffle(order)
    for k in order:
        times[k].append(run(*jobs[k]))
    print(f"round {r + 1}/{rounds} done", file=sys.stderr)
shutil.rmtree(out, ignore_errors=True)

med = {k: (statistics.median(w for w, _, _ in v), statistics.median(c for _, c, _ in v),
           max(m for _, _, m in v)) for k, v in times.items()}
print(f"\n{rounds} interleaved rounds; medians; cpu = user + system; rss = peak resident set (max)")
print(f"{'mode':10} {'input':16} {'wall s':>8} {'cpu s':>8} {'rss MiB':>8} {'wall spread':>14}  / raw")
for k, (w, c, m) in med.items():
    ws = [x for x, _, _ in times[k]]
    print(f"{k[0]:10} {k[1]:16} {w:8.3f} {c:8.3f} {m:8.1f}   {min(ws):.3f}-{max(ws):.3f}"
          f"  {w / med[(k[0], 'raw')][0]:5.2f}")
print()
for mode in ("recipes", "dry run", "structure"):
    for inp, limit in (("E01", 1.5), ("split raw", 1.1)):
        rw = med[(mode, inp)][0] / med[(mode, "raw")][0]
        print(f"{'PASS' if rw <= limit else 'FAIL'}  {mode} {inp} / raw: {rw:.2f} <= {limit} (wall)")
PY
