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
echo "== fuzz every reader briefly"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHALVANE_FUZZ=ON -DHALVANE_TESTS=OFF -DHALVANE_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_all
# The fuzzing time (FUZZ_SECONDS, four minutes by default) is shared among the
# targets. New inputs go to a scratch corpus; a crash is kept in build-fuzz/.
# A fixed seed (FUZZ_SEED) makes a run repeatable: a longer run with the same
# seed goes over the same inputs first, so a crash seen once can be found again.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
targets=$(cd fuzz && ls *_fuzz.cpp | sed 's/\.cpp$//')
count=$(echo "$targets" | wc -w)
share=$(( ${FUZZ_SECONDS:-240} / count ))
[ "$share" -ge 10 ] || share=10
for t in $targets; do
  name=${t%_fuzz}
  corpus="$scratch/$name"
  mkdir -p "$corpus"
  [ -x "build-fuzz/fuzz/${t}_seeds" ] && "build-fuzz/fuzz/${t}_seeds" "$corpus"
  fixtures=()
  [ -d "tests/fixtures/fuzz/$name" ] && fixtures=("tests/fixtures/fuzz/$name")
  echo "-- $t for ${share}s"
  "build-fuzz/fuzz/$t" -seed="${FUZZ_SEED:-1}" -max_total_time="$share" -max_len=65536 -timeout=30 \
    -artifact_prefix="build-fuzz/$t-" "$corpus" "${fixtures[@]}" 2>&1 | tail -n 3
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "fuzz target $t failed"; exit 1; }
done
