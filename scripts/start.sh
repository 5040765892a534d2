#!/usr/bin/env bash
# Installs what Halvane needs, builds it and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/install-deps.sh"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# A new station draws coastlines and borders out of the box: the default
# overlay files are made from Debian's GSHHG data when the folder lacks them.
overlays="$HOME/Brenlow/Map overlays"
if [ ! -f "$overlays/World 2km coastlines.dwf" ] || [ ! -f "$overlays/World 2km political boundaries.dwf" ]; then
  cmake --build build -j "$(nproc)" --target dwfmake >/dev/null && "$top/build/tools/dwfmake" "$overlays" ||
    echo "The default map overlays could not be made in $overlays." >&2
fi
cmake --build build -j "$(nproc)" --target halvane gvarsynth
exec "$top/build/app/halvane" "$@"
