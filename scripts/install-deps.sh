#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt and in every
# scripts/packages.d/*.txt (one list per area, so areas add packages apart).
# With --missing, only the packages dpkg does not have installed are
# installed, and when none is missing nothing runs that needs the network.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
pkgs=$(cat "$here/packages.txt" "$here"/packages.d/*.txt 2>/dev/null | grep -v -E '^\s*(#|$)' | sort -u | tr '\n' ' ')
if [ "${1:-}" = "--missing" ]; then
  # dpkg names only the packages it knows; one never installed is not listed.
  installed=$({ dpkg-query -W -f='${Package} ${Status}\n' $pkgs 2>/dev/null || true; } |
    awk '$2 == "install" && $3 == "ok" && $4 == "installed" { print $1 }' | sort -u)
  missing=""
  for p in $pkgs; do
    grep -qx -F "$p" <<<"$installed" || missing="$missing $p"
  done
  [ -n "$missing" ] || exit 0
  pkgs=$missing
  echo "== Installing the Debian packages that are missing (this needs the network):$missing"
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends $pkgs >/dev/null
