#!/usr/bin/env bash
# Installs the Debian packages that are missing. Usage: scripts/deps.sh build run [test]
# Without root it prints the exact apt-get line and fails, so nothing is half set up.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

wanted=()
for list in "$@"; do
  while read -r pkg; do
    [ -n "$pkg" ] && wanted+=("$pkg")
  done < "$here/packages/$list.txt"
done

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

line="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "These Debian packages are missing: ${missing[*]}" >&2
  # Debian has no sudo unless it was installed; su asks for root's password.
  echo "Install them as root, then run this again:" >&2
  echo "  su -c '$line'" >&2
  echo "or, where sudo is set up:" >&2
  echo "  sudo $line" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
$line
