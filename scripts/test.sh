#!/usr/bin/env bash
# Installs what the build and the tests need, builds, and runs the whole
# suite: once as a normal build and once under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)

"$top/scripts/install-deps.sh"

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

echo "== build and test"
run_suite build
echo "== build and test with sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-sanitize -DHALVANE_SANITIZE=ON -DHALVANE_BENCH=OFF
echo "== fuzz the scanner briefly"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHALVANE_FUZZ=ON -DHALVANE_TESTS=OFF -DHALVANE_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target scan_fuzz scan_fuzz_seeds
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
build-fuzz/fuzz/scan_fuzz_seeds "$corpus"
# New inputs go to the scratch corpus; a crash is kept in build-fuzz/.
build-fuzz/fuzz/scan_fuzz -max_total_time=60 -max_len=65536 -timeout=30 \
  -artifact_prefix=build-fuzz/ "$corpus" tests/fixtures/fuzz
