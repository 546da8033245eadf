#!/usr/bin/env bash
# The speed and scale benchmark: builds a Release tree in build-bench, writes the corpora
# (once) into a folder outside the repository, and reports for each corpus korvex-cli's
# wall time, throughput, peak memory, its ratio to a memchr pass over the same file and to
# foremost, all measured in this one run; then checks the offsets against what was planted,
# a file that shrinks during a pass, and runs the walk's micro-benchmark.
#
# Usage: bench/run.sh [CORPUS_DIR]        (default: /tmp/korvex-bench)
#   KORVEX_BENCH_RUNS=N   timed runs per tool and corpus, the best is kept (default 3)
#   KORVEX_BENCH_ONLY="random-256m adversarial-64m"   a subset of the corpora
#   KORVEX_BENCH_NO_FOREMOST=1   skip foremost
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
corpus_dir="$(realpath -m "${1:-/tmp/korvex-bench}")"
runs="${KORVEX_BENCH_RUNS:-3}"
only="${KORVEX_BENCH_ONLY:-adversarial-64m random-256m mixed-1g sparse-4g}"
build="$repo/build-bench"
case "$corpus_dir/" in "$repo"/*) echo "The corpora do not belong in the repository: pick another folder" >&2; exit 2;; esac

extras=(libbenchmark-dev time python3)
[ -n "${KORVEX_BENCH_NO_FOREMOST:-}" ] || extras+=(foremost)
"$repo/scripts/install-deps.sh" "${extras[@]}"

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_BENCH=ON \
  -DKORVEX_BUILD_GUI=OFF -DKORVEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null

cli="$build/cli/korvex-cli"
# Each takes the output folder, then the input. The timed runs print the result text; the
# checked run prints the pass's JSON line (which may cost the command line extra work, such
# as checksums, that the timed runs leave out).
if [ -x "$cli" ]; then
  carve=("$cli" --quiet --output-dir)
  carve_json=("$cli" --quiet --json --output-dir)
  carver="korvex-cli"
else
  carve=("$build/bench/korvex-bench-carve")
  carve_json=("$build/bench/korvex-bench-carve")
  carver="korvex-bench-carve (korvex-cli is not built)"
fi

mkdir -p "$corpus_dir"
for name in $only; do
  [ -f "$corpus_dir/$name.bin" ] && [ -f "$corpus_dir/$name.planted" ] && continue
  echo "Writing $name into $corpus_dir ..." >&2
  "$build/bench/korvex-make-corpus" "$corpus_dir" "$name" >&2
done

work="$(mktemp -d "${TMPDIR:-/tmp}/korvex-bench-run.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# best_of RUNS PREP CMD...: runs PREP (untimed) then CMD, RUNS times. Sets BEST (the
# shortest wall time, seconds), CPU (the least user + system time, seconds) and RSS (the
# largest peak resident set, KiB). CMD's stdout goes to $work/stdout.
best_of() {
  local n="$1" prep="$2"; shift 2
  BEST="" CPU="" RSS=0
  for _ in $(seq "$n"); do
    eval "$prep"
    local t0 t1 status=0 rss user sys
    t0=$(date +%s%N)
    /usr/bin/time -f '%M %U %S' -o "$work/rss" "$@" >"$work/stdout" 2>"$work/stderr" || status=$?
    t1=$(date +%s%N)
    if [ $status -ne 0 ]; then echo "failed ($status): $*" >&2; cat "$work/stderr" >&2; return 1; fi
    read -r rss user sys < <(tail -n 1 "$work/rss")
    read -r BEST CPU < <(python3 -c "
w = ($t1 - $t0) / 1e9; c = $user + $sys
b = '$BEST'; k = '$CPU'
print(min(w, float(b)) if b else w, min(c, float(k)) if k else c)")
    if [ "$rss" -gt "$RSS" ]; then RSS=$rss; fi
  done
}

# Peak anonymous memory of one run, sampled from /proc every few milliseconds (the
# resident set also counts the program's own code; page cache is counted by neither).
peak_anon() {
  "$@" >/dev/null 2>&1 &
  local pid=$! peak=0 v
  while kill -0 "$pid" 2>/dev/null; do
    v=$(awk '/^RssAnon:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
    if [ -n "$v" ] && [ "$v" -gt "$peak" ]; then peak=$v; fi
    sleep 0.002
  done
  wait "$pid" || true
  ANON=$peak
}

verdict() { if python3 -c "import sys; sys.exit(0 if ($1) else 1)"; then echo PASS; else echo FAIL; fi; }

report="$work/report"
{
  echo "Korvex benchmark, $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "carver: $carver; best of $runs runs; input in the page cache; images written to $work"
  echo "wall = elapsed seconds, cpu = user + system seconds; x_memchr = korvex wall / memchr wall;"
  echo "foremost/korvex = foremost wall / korvex wall; anon = peak anonymous memory (sampled)"
  printf '%-16s %6s %10s %8s %8s %6s %7s %7s %8s %8s %8s %9s %9s %8s\n' corpus MiB found/pl \
    wall cpu GB/s RSS_MiB anonMiB mc_wall mc_cpu x_memchr fm_wall fm_cpu fm/korvex
} >"$report"

targets=()
for name in $only; do
  file="$corpus_dir/$name.bin"
  planted="$corpus_dir/$name.planted"
  size=$(stat -c %s "$file")
  cat "$file" >/dev/null  # into the page cache
  out="$work/out-$name"

  best_of "$runs" "" "$build/bench/korvex-memchr-scan" "$file"
  memchr_s=$BEST memchr_cpu=$CPU

  best_of "$runs" "rm -rf '$out'; mkdir -p '$out'" "${carve[@]}" "$out" "$file"
  korvex_s=$BEST korvex_cpu=$CPU korvex_rss=$RSS
  rm -rf "$out"; mkdir -p "$out"
  peak_anon "${carve[@]}" "$out" "$file"
  anon_kib=$ANON
  rm -rf "$out"; mkdir -p "$out"
  "${carve_json[@]}" "$out" "$file" >"$work/$name.json"

  # Every planted picture is found, at its offset, with its length, and written byte for byte.
  check=$(python3 - "$work/$name.json" "$planted" "$file" "$out" <<'PY'
import json, sys, os
result = json.loads(open(sys.argv[1]).read().splitlines()[0])
planted = [tuple(map(int, l.split())) for l in open(sys.argv[2]) if l.strip()]
found = [(i["offset"], i["length"], i["recipe"]) for i in result["images"]]
ok = found == planted
with open(sys.argv[3], "rb") as f:
    for image in result["images"] if ok else []:
        f.seek(image["offset"])
        with open(os.path.join(sys.argv[4], image["file"]), "rb") as g:
            if g.read() != f.read(image["length"]):
                ok = False
                break
print(f'{len(found)}/{len(planted)}{"" if ok else " MISMATCH"}')
PY
)
  rm -rf "$out"

  foremost_s="-" foremost_cpu="-" ratio_f="-"
  if [ -z "${KORVEX_BENCH_NO_FOREMOST:-}" ] && command -v foremost >/dev/null && [ "$name" != sparse-4g ]; then
    best_of "$runs" "rm -rf '$work/foremost'" foremost -Q -t jpg -i "$file" -o "$work/foremost"
    foremost_s=$(printf '%.3f' "$BEST") foremost_cpu=$(printf '%.2f' "$CPU")
    ratio_f=$(python3 -c "print(f'{$foremost_s / $korvex_s:.1f}')")
    rm -rf "$work/foremost"
  fi

  gbs=$(python3 -c "print(f'{$size / $korvex_s / 1e9:.2f}')")
  ratio_m=$(python3 -c "print(f'{$korvex_s / $memchr_s:.2f}')")
  printf '%-16s %6d %10s %8.3f %8.2f %6s %7d %7.1f %8.3f %8.2f %8s %9s %9s %8s\n' "$name" $((size >> 20)) \
    "$check" "$korvex_s" "$korvex_cpu" "$gbs" $((korvex_rss / 1024)) "$(python3 -c "print($anon_kib / 1024)")" \
    "$memchr_s" "$memchr_cpu" "$ratio_m" "$foremost_s" "$foremost_cpu" "$ratio_f" >>"$report"

  case "$check" in *MISMATCH*) targets+=("$name: images as planted  FAIL") ;; *) targets+=("$name: images as planted  PASS") ;; esac
  targets+=("$name: peak anonymous memory < 64 MiB  $(verdict "$anon_kib < 65536")")
  case "$name" in
    random-256m)
      targets+=("random-256m: >= 2 GB/s end to end  wall $(verdict "$size / $korvex_s >= 2e9"), cpu $(verdict "$size / $korvex_cpu >= 2e9")")
      targets+=("random-256m: within 3x of memchr  wall $(verdict "$korvex_s <= 3 * $memchr_s"), cpu $(verdict "$korvex_cpu <= 3 * max($memchr_cpu, 0.01)")")
      [ "$foremost_s" != "-" ] && targets+=("random-256m: >= 5x faster than foremost  wall $(verdict "$foremost_s >= 5 * $korvex_s"), cpu $(verdict "$foremost_cpu >= 5 * $korvex_cpu")")
      ;;
    mixed-1g)
      [ "$foremost_s" != "-" ] && targets+=("mixed-1g: >= 2.5x faster than foremost  wall $(verdict "$foremost_s >= 2.5 * $korvex_s"), cpu $(verdict "$foremost_cpu >= 2.5 * $korvex_cpu")")
      ;;
    adversarial-64m) targets+=("adversarial-64m: under 1 s  wall $(verdict "$korvex_s < 1"), cpu $(verdict "$korvex_cpu < 1")") ;;
    sparse-4g)
      beyond=$(awk '$1 >= 2147483648' "$planted" | wc -l)
      targets+=("sparse-4g: $beyond images beyond 2^31 at their offsets  $(verdict "'$check'.find('MISMATCH') < 0")")
      ;;
  esac
done

# A file that shrinks while the pass runs: the pass ends with a file error, nothing partial stays.
source_file="$corpus_dir/sparse-4g.bin"
[ -f "$source_file" ] || source_file="$corpus_dir/random-256m.bin"
if [ -f "$source_file" ]; then
  victim="$work/shrinking.bin"
  cp --sparse=always "$source_file" "$victim"
  mkdir -p "$work/shrink-out"
  ( sleep 0.2; truncate -s 100M "$victim" ) &
  status=0
  "${carve[@]}" "$work/shrink-out" "$victim" >/dev/null 2>"$work/shrink-err" || status=$?
  wait
  partial=$(find "$work/shrink-out" -name '.*' -type f | wc -l)
  message=$(tr '\n' ' ' <"$work/shrink-err")
  targets+=("input shrinks during the pass: exit $status, \"${message% }\", $partial partial files  $(verdict "$status == 1 and $partial == 0")")
  rm -rf "$victim" "$work/shrink-out"
fi

{
  echo
  echo "Targets:"
  printf '  %s\n' "${targets[@]}"
  echo
  echo "The walk alone, inputs in memory (Google Benchmark):"
  "$build/bench/korvex-walk-benchmark" --benchmark_min_time=0.3 2>/dev/null | sed -n '/^BM_/p;/^Benchmark/p;/^---/p' | sed 's/^/  /'
} >>"$report"
cat "$report"
