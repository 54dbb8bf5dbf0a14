#!/usr/bin/env bash
# Runs a command that needs a window (or the network) the way every such test
# must run: inside a private network namespace with only loopback up, under its
# own Xvfb server (Mesa's software renderer) and with OpenAL's null backend.
# Parallel runs never collide: Xvfb picks a free display itself (-displayfd).
#   scripts/headless.sh COMMAND [ARGS...]
set -euo pipefail

if [ "${TESSAROCK_IN_NETNS:-}" != 1 ]; then
  exec unshare -n -- env TESSAROCK_IN_NETNS=1 "$0" "$@"
fi
ip link set lo up

workdir=$(mktemp -d)
cleanup() {
  [ -n "${xpid:-}" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$workdir"
}
trap cleanup EXIT

# Servers started at the same moment can trip over each other while compiling
# their keymaps; such a start fails at once and is simply tried again.
start_xvfb() {
  : >"$workdir/display"
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -noreset +extension GLX 5>"$workdir/display" 2>"$workdir/xvfb.log" &
  xpid=$!
  for _ in $(seq 1 200); do
    [ -s "$workdir/display" ] && return 0
    kill -0 "$xpid" 2>/dev/null || { wait "$xpid" 2>/dev/null; xpid=""; return 1; }
    sleep 0.05
  done
  return 1
}
started=0
for attempt in 1 2 3 4 5; do
  if start_xvfb; then started=1; break; fi
  [ -n "${xpid:-}" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  xpid=""
  sleep "0.$((RANDOM % 5 + 1))"
done
[ "$started" = 1 ] || { echo "Xvfb did not start" >&2; cat "$workdir/xvfb.log" >&2; exit 1; }

export DISPLAY=":$(head -n1 "$workdir/display")"
export ALSOFT_DRIVERS=null
export LIBGL_ALWAYS_SOFTWARE=1
export GALLIUM_DRIVER=llvmpipe
"$@"
