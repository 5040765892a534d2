#!/usr/bin/env bash
# Installs what Halvane needs, builds it and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/install-deps.sh"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ! cmake --build build -j "$(nproc)" --target halvane 2>/dev/null; then
  cmake --build build -j "$(nproc)"
  echo "Halvane's application window is not part of this build yet; the libraries and tools are built in build/." >&2
  exit 1
fi
exec "$top/build/app/halvane" "$@"
