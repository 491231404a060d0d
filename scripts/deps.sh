#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.d:
#   bash scripts/deps.sh run    what building and running the application needs (every list
#                               whose name does not start with "test-")
#   bash scripts/deps.sh test   that and the test tools and servers (every list; the default)
# Runs as root or through sudo; does nothing when everything is already there.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mode=${1:-test}
lists=()
for f in "$here"/packages.d/*.txt; do
    case "$mode:$(basename "$f")" in
        run:test-*) ;;
        run:* | test:*) lists+=("$f") ;;
        *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
    esac
done
mapfile -t wanted < <(cat "${lists[@]}" | sed 's/#.*//' | awk 'NF {print $1}' | sort -u)
missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
