#!/usr/bin/env bash
# Runs a Windows program under wine the way the Windows stage runs all of
# them: in the prefix WINEPREFIX (made and started once by scripts/wine-prefix.sh),
# without wine's debug output, and without the .NET and HTML engines that a
# prefix would otherwise offer to install.
#   WINEPREFIX=DIR scripts/wine-run.sh PROGRAM.exe [ARGS...]
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX: the prefix of scripts/wine-prefix.sh}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
