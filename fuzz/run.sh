#!/usr/bin/env bash
# Builds the fuzzers (clang, AddressSanitizer, UndefinedBehaviorSanitizer) into
# build-fuzz/ and runs one for a given number of seconds from the seed corpus.
# Usage: [KORVEX_FUZZER=pass_fuzzer|fault_fuzzer|fragment_fuzzer] fuzz/run.sh [SECONDS] [libFuzzer flags ...]
# (default: pass_fuzzer, 60 seconds). pass_fuzzer carves each input; fault_fuzzer takes
# the input's first two bytes to make one file operation fail; fragment_fuzzer carves each
# input as a disk image with the fragment search (its first byte sets the block size and caps).
# New inputs go to build-fuzz/corpus-NAME/, findings to build-fuzz/findings/. The last
# lines printed give the executions and the coverage reached.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
build_dir="${KORVEX_FUZZ_BUILD_DIR:-build-fuzz}"

cmake --preset fuzz -B "$build_dir" >/dev/null
fuzzer="${KORVEX_FUZZER:-pass_fuzzer}"
cmake --build "$build_dir" --target "$fuzzer"

mkdir -p "$build_dir/corpus-$fuzzer" "$build_dir/findings"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Inputs stay small: the pass's cost grows with candidates times length, and small
# inputs reach every path.
exec "$build_dir/fuzz/$fuzzer" "$build_dir/corpus-$fuzzer" fuzz/corpus \
  -dict=fuzz/markers.dict -max_len=4096 -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -artifact_prefix="$build_dir/findings/" -print_final_stats=1 "$@"
