#!/usr/bin/env bash
# Every mode side by side with cat, cp, foremost and recoverjpeg on the same page-cached
# files, in one run: rounds interleave the tools (each round in a new order), so a burst of
# load from elsewhere falls on all of them alike; medians of the rounds, ratios of the
# medians, peak resident sets, and a PASS/FAIL line per target.
#
# Usage: bench/compare.sh [DIR]            (default DIR: /tmp/korvex-compare; never the repo)
#   KORVEX_COMPARE_ROUNDS=N                 interleaved rounds (default 5)
#   KORVEX_COMPARE_PICTURES=N               pictures in the disk image (default 1500)
#   KORVEX_COMPARE_ONLY="mixed random disk" a subset of the inputs
#   KORVEX_COMPARE_EXTRA="NAME=ENV ..."     extra korvex recipes-mode runs with an environment
#                                           variable set (e.g. no-read-ahead=KORVEX_READ_AHEAD=0)
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-/tmp/korvex-compare}"
case "$dir/" in "$repo"/*) echo "The inputs do not belong in the repository: pick another folder" >&2; exit 2;; esac
build="$repo/build-bench"

"$repo/scripts/install-deps.sh" time python3 foremost recoverjpeg libbenchmark-dev
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_BENCH=ON \
  -DKORVEX_BUILD_GUI=OFF -DKORVEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target korvex-cli korvex-make-corpus korvex-fragment-bench >/dev/null

mkdir -p "$dir"
[ -f "$dir/mixed-1g.bin" ] && [ -f "$dir/random-256m.bin" ] ||
  "$build/bench/korvex-make-corpus" "$dir" mixed-1g random-256m >&2
pictures="${KORVEX_COMPARE_PICTURES:-1500}"
if [ ! -f "$dir/disk-$pictures/disk-512.img" ]; then
  # The fragment benchmark writes the disk image (and scores one carve of it, printed here
  # for reference); the timing below is the command line's.
  "$build/bench/korvex-fragment-bench" "$dir/disk-$pictures" 512 "$pictures" 1 >&2
  rm -rf "$dir/disk-$pictures"/*.structure "$dir/disk-$pictures"/*.fragments
fi

export KORVEX_CLI="$build/cli/korvex-cli" KORVEX_DIR="$dir" KORVEX_DISK="$dir/disk-$pictures/disk-512.img"
export KORVEX_ROUNDS="${KORVEX_COMPARE_ROUNDS:-5}" KORVEX_ONLY="${KORVEX_COMPARE_ONLY:-mixed random disk}"
export KORVEX_EXTRA="${KORVEX_COMPARE_EXTRA:-}"
exec python3 - <<'PY'
import os, random, shutil, statistics, subprocess, sys, tempfile, time

cli, d, disk = os.environ["KORVEX_CLI"], os.environ["KORVEX_DIR"], os.environ["KORVEX_DISK"]
rounds, only = int(os.environ["KORVEX_ROUNDS"]), os.environ["KORVEX_ONLY"].split()
mixed, rand = f"{d}/mixed-1g.bin", f"{d}/random-256m.bin"
out = f"{d}/out"
korvex = lambda *a: [cli, "--quiet", "--output-dir", out, *a]
extra = [e.split("=", 1) for e in os.environ["KORVEX_EXTRA"].split()]

# (input, tool) -> (command, environment additions)
jobs = {}
def add(inp, path, tools):
    if inp not in only:
        return
    for tool, cmd, env in tools:
        jobs[(inp, tool)] = (cmd(path), env)
common = lambda: [
    ("cat", lambda f: ["sh", "-c", f"cat '{f}' >/dev/null"], {}),
    ("cp", lambda f: ["cp", f, f"{out}/copy"], {}),
    ("recipes", lambda f: korvex(f), {}),
] + [(name, lambda f: korvex(f), dict([kv.split("=", 1)])) for name, kv in extra]
add("mixed", mixed, common() + [
    ("structure", lambda f: korvex("-m", "structure", f), {}),
    ("foremost", lambda f: ["foremost", "-Q", "-t", "jpg", "-i", f, "-o", out], {}),
    ("recoverjpeg", lambda f: ["recoverjpeg", "-q", "-b", "1", "-o", out, f], {}),
])
add("random", rand, common())
add("disk", disk, [
    ("structure", lambda f: korvex("-m", "structure", f), {}),
    ("fragments", lambda f: korvex("--fragments", f), {}),
])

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

for f in (mixed, rand, disk):  # into the page cache
    if os.path.exists(f):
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
print(f"{'input':8} {'tool':14} {'wall s':>8} {'cpu s':>8} {'rss MiB':>8} {'wall spread':>14}")
for k, (w, c, m) in med.items():
    ws = [x for x, _, _ in times[k]]
    print(f"{k[0]:8} {k[1]:14} {w:8.3f} {c:8.3f} {m:8.1f}   {min(ws):.3f}-{max(ws):.3f}")

verdicts = []
def ratio(a, b, name, limit, at_least=False):
    if a not in med or b not in med:
        return
    wa, wb, ca, cb = med[a][0], med[b][0], med[a][1], med[b][1]
    rw, rc = wa / wb, ca / cb
    ok = rw >= limit if at_least else rw <= limit
    sign = ">=" if at_least else "<="
    verdicts.append(f"{'PASS' if ok else 'FAIL'}  {name}: {rw:.2f} {sign} {limit} (wall; cpu ratio {rc:.2f})")
ratio(("mixed", "recipes"), ("mixed", "cat"), "mixed-1g recipes / cat", 1.5)
ratio(("mixed", "foremost"), ("mixed", "recipes"), "mixed-1g foremost / recipes", 8, True)
ratio(("mixed", "structure"), ("mixed", "recipes"), "mixed-1g structure / recipes", 1.2)
ratio(("random", "recipes"), ("random", "cp"), "random-256m recipes / cp", 1.1)
ratio(("disk", "fragments"), ("disk", "structure"), "disk image fragments / structure", 2)
for k, (w, c, m) in med.items():
    if k[1] not in ("cat", "cp", "foremost", "recoverjpeg"):
        verdicts.append(f"{'PASS' if m < 64 else 'FAIL'}  {k[0]} {k[1]}: peak RSS {m:.1f} MiB < 64")
for name, _ in extra:
    for inp in ("mixed", "random"):
        if (inp, name) in med:
            print(f"{inp} {name} / recipes: wall {med[(inp, name)][0] / med[(inp, 'recipes')][0]:.2f}, "
                  f"cpu {med[(inp, name)][1] / med[(inp, 'recipes')][1]:.2f}")
print("\n" + "\n".join(verdicts))
PY
