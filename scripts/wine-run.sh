#!/usr/bin/env bash
# Runs a Windows program under wine the way the Windows stage runs all of
# them: in the prefix WINEPREFIX (made and started once by scripts/wine-prefix.sh),
# without wine's debug output, without the .NET and HTML engines that a
# prefix would otherwise offer to install, and without the debugger that
# would otherwise wait on a program that crashed (it just ends, and fails).
#   WINEPREFIX=DIR scripts/wine-run.sh PROGRAM.exe [ARGS...]
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX: the prefix of scripts/wine-prefix.sh}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
exec wine "$@"
