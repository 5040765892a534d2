#!/usr/bin/env bash
# Installs what the build and the tests need, checks that each source
# compiles on its own, builds, and runs the whole suite: once as a normal
# build (g++) and once under AddressSanitizer and
# UndefinedBehaviorSanitizer (clang); the sanitizer build also holds the
# libFuzzer targets, which then fuzz every reader of untrusted input briefly.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)

"$top/scripts/install-deps.sh" --tests

# No debug information: nothing here reads it, and it is a third of the
# compile time. The sanitizer build keeps line tables for its reports.
run_suite() {
  local dir=$1 flags=$2; shift 2
  echo "-- configure $dir"
  cmake -G Ninja -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DHALVANE_FAST_BUILD=ON \
    -DCMAKE_CXX_FLAGS_RELEASE="$flags" -DCMAKE_C_FLAGS_RELEASE="$flags" "$@" >/dev/null
  echo "-- build $dir"
  local start=$SECONDS
  cmake --build "$dir" -j "$jobs"
  echo "-- built $dir in $((SECONDS - start)) s"
  start=$SECONDS
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
  echo "-- tested $dir in $((SECONDS - start)) s"
}

# The builds below compile the sources in batches, where a source may borrow
# an include from another of its batch or from a precompiled header: each
# source is first compiled on its own, for its syntax only, as the plain
# build (configured without HALVANE_FAST_BUILD) compiles it.
echo "== compile each source on its own"
start=$SECONDS
cmake -G Ninja -S . -B build-alone -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DCMAKE_CXX_FLAGS_RELEASE="-DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-DNDEBUG" >/dev/null
python3 "$top/scripts/compile-alone.py" build-alone "$jobs"
echo "-- compiled each source on its own in $((SECONDS - start)) s"

echo "== build and test"
run_suite build-test "-O2 -DNDEBUG"
echo "== build and test with sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  CC=clang CXX=clang++ run_suite build-sanitize "-O1 -gline-tables-only -DNDEBUG" \
  -DHALVANE_SANITIZE=ON -DHALVANE_FUZZ=ON -DHALVANE_BENCH=OFF

echo "== fuzz every reader briefly"
fuzzdir=build-sanitize/fuzz
# The fuzzing time (FUZZ_SECONDS, four minutes by default) is shared among the
# targets. New inputs go to a scratch corpus; a crash is kept in build-sanitize/.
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
  [ -x "$fuzzdir/${t}_seeds" ] && "$fuzzdir/${t}_seeds" "$corpus"
  fixtures=()
  [ -d "tests/fixtures/fuzz/$name" ] && fixtures=("tests/fixtures/fuzz/$name")
  echo "-- $t for ${share}s"
  "$fuzzdir/$t" -seed="${FUZZ_SEED:-1}" -max_total_time="$share" -max_len=65536 -timeout=30 \
    -artifact_prefix="build-sanitize/$t-" "$corpus" "${fixtures[@]}" 2>&1 | tail -n 3
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "fuzz target $t failed"; exit 1; }
done
