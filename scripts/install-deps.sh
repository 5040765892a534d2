#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt and in every
# scripts/packages.d/*.txt (one list per area, so areas add packages apart).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
pkgs=$(cat "$here/packages.txt" "$here"/packages.d/*.txt 2>/dev/null | grep -v -E '^\s*(#|$)' | sort -u | tr '\n' ' ')
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends $pkgs >/dev/null
