#!/usr/bin/env bash
# Installs what Halvane needs to build and run, builds it and starts it. Once
# every package is installed the start needs no network. The tests and
# benchmarks are left out: scripts/test.sh installs and builds those.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
say() { echo "== $*"; }
say "Checking the Debian packages Halvane needs"
"$top/scripts/install-deps.sh" --missing
# A build folder an earlier start made with make is started afresh for ninja.
if [ -f build/CMakeCache.txt ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' build/CMakeCache.txt; then
  rm -rf build/CMakeCache.txt build/CMakeFiles
fi
say "Configuring the build in $top/build"
cmake -G Ninja -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVANE_TESTS=OFF -DHALVANE_BENCH=OFF >/dev/null
say "Building halvane, gvarsynth and dwfmake (several minutes the first time)"
cmake --build build -j "$(nproc)" --target halvane gvarsynth dwfmake
# A new station draws coastlines and borders out of the box: the default
# overlay files are made from Debian's GSHHG data when the folder lacks them.
overlays="$HOME/Brenlow/Map overlays"
if [ ! -f "$overlays/World 2km coastlines.dwf" ] || [ ! -f "$overlays/World 2km political boundaries.dwf" ]; then
  say "Making the default map overlays in $overlays"
  "$top/build/tools/dwfmake" "$overlays" ||
    echo "The default map overlays could not be made in $overlays." >&2
fi
say "Starting $top/build/app/halvane"
exec "$top/build/app/halvane" "$@"
