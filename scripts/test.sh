#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then the same tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/), the engine's and the
# decoders' tests under ThreadSanitizer (build-tsan/), and the fuzzers for a bounded time
# (build-fuzz/).
#
# Each build is configured from its preset in CMakePresets.json (default, asan, fuzz) on
# every run, so a changed preset or option always takes effect.
#
#   KORVEX_SANITIZERS=0     skip the sanitizer build and the fuzzer (a quick local run)
#   KORVEX_FUZZ_SECONDS=N   how long the fuzzer runs (default 60; 0 skips it)
#   KORVEX_FORMAT_CHECK=1   first check that every source file is as clang-format writes it
#   CI=true                 (set by CI) the format check runs, and compiler warnings are errors
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

format_check="${KORVEX_FORMAT_CHECK:-0}"
[ "${CI:-}" = "true" ] && format_check=1
if [ "$format_check" = "1" ]; then
  git ls-files -- '*.cpp' '*.h' |
    xargs clang-format --dry-run --Werror
  echo "format: every source file is as clang-format writes it"
fi

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
scripts/build.sh "-DKORVEX_WERROR=$werror"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
ctest --test-dir "${KORVEX_BUILD_DIR:-build}" --output-on-failure -j2

[ "${KORVEX_SANITIZERS:-1}" = "0" ] && exit 0

# Every test again, under the sanitizers. Any finding stops the test that made it.
cmake --preset asan "-DKORVEX_WERROR=$werror" >/dev/null
cmake --build build-asan
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir build-asan --output-on-failure -j2

# The engine's, the decoders' and the evidence reader's tests again under ThreadSanitizer:
# the read-ahead, judging-ahead and evidence-reading threads, the pass with them and without.
cmake --preset tsan "-DKORVEX_WERROR=$werror" >/dev/null
cmake --build build-tsan --target carving_tests fragment_tests evidence_tests
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
for suite in build-tsan/tests/carving/carving_tests build-tsan/tests/fragments/fragment_tests \
  build-tsan/tests/evidence/evidence_tests; do
  "$suite" --gtest_brief=1
done

# The fuzzers, for a bounded time, under the same sanitizers: the pass on any bytes, then
# the pass with one file operation failing.
seconds="${KORVEX_FUZZ_SECONDS:-60}"
if [ "$seconds" -gt 0 ]; then
  for fuzzer in pass_fuzzer fault_fuzzer fragment_fuzzer; do
    log="$(mktemp)"
    if ! KORVEX_FUZZER=$fuzzer fuzz/run.sh "$seconds" >"$log" 2>&1; then
      tail -n 80 "$log"
      echo "$fuzzer found a broken promise; the input is in build-fuzz/findings/." >&2
      exit 1
    fi
    echo "$fuzzer: $(grep -E '^Done' "$log") $(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1)"
    rm -f "$log"
  done
fi
