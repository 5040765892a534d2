#!/usr/bin/env bash
# Installs what Halvane needs, builds it and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/install-deps.sh"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVANE_TESTS=OFF -DHALVANE_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)" --target halvane
exec "$top/build/app/halvane" "$@"
