#!/usr/bin/env bash
# Makes a wine prefix once (wineboot -i) and leaves an existing one as it is.
# Run it inside the private network namespace (scripts/headless.sh): wine's
# services may look for a network while they start.
#   scripts/wine-prefix.sh DIR
set -euo pipefail
dir=$(realpath -m "$1")
[ -f "$dir/.tessarock-ready" ] && exit 0
mkdir -p "$dir"
export WINEPREFIX=$dir WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >"$dir/wineboot.log" 2>&1
wineserver -w
touch "$dir/.tessarock-ready"
