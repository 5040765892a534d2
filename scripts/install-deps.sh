#!/usr/bin/env bash
# Installs the Debian packages the program needs to build and run
# (scripts/packages.txt and every scripts/packages.d/*.txt, one list per area,
# so areas add packages apart); with --tests also those only the tests and
# benchmarks need (scripts/test-packages.txt and scripts/test-packages.d/*.txt).
# With --missing, only the packages dpkg does not have installed are
# installed, and when none is missing nothing runs that needs the network.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
missing_only=false
lists=("$here/packages.txt" "$here"/packages.d/*.txt)
for arg in "$@"; do
  case "$arg" in
    --missing) missing_only=true ;;
    --tests) lists+=("$here/test-packages.txt" "$here"/test-packages.d/*.txt) ;;
    *) echo "usage: $0 [--missing] [--tests]" >&2; exit 2 ;;
  esac
done
pkgs=$(cat "${lists[@]}" 2>/dev/null | grep -v -E '^\s*(#|$)' | sort -u | tr '\n' ' ')
if $missing_only; then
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
