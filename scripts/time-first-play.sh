#!/usr/bin/env bash
# Times the play command from a fresh clone: clones this repository's current
# branch into a temporary folder and runs `scripts/run.sh` there on the given
# CPUs, inside the private network namespace of scripts/headless.sh, until the
# client reports that it has connected to the local server; then stops the
# client and prints the seconds taken.
#   scripts/time-first-play.sh [CPU LIST]        default 0-3
set -euo pipefail
cd "$(dirname "$0")/.."
cpus=${1:-0-3}

if [ "${TESSAROCK_IN_NETNS:-}" != 1 ]; then
  exec scripts/headless.sh "$0" "$@"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
branch=$(git rev-parse --abbrev-ref HEAD)
git clone -q --branch "$branch" "file://$(pwd)" "$work/clone"
log="$work/run.log"

start=$(date +%s.%N)
taskset -c "$cpus" bash "$work/clone/scripts/run.sh" >"$log" 2>&1 &
runner=$!
connected=""
while kill -0 "$runner" 2>/dev/null; do
  if grep -q "Connection to .* successful" "$log"; then
    connected=$(date +%s.%N)
    break
  fi
  sleep 0.2
done
# The client is the runner's child that is not the server; stopping it ends
# the runner, which stops the server.
for child in $(pgrep -P "$runner" || true); do
  if [ "$(cat "/proc/$child/comm" 2>/dev/null)" = tessarock ]; then
    kill "$child"
  fi
done
wait "$runner" 2>/dev/null || true
if [ -z "$connected" ]; then
  echo "the client never connected; its output:" >&2
  cat "$log" >&2
  exit 1
fi
steps=$(grep -c '^\[[0-9]*/[0-9]*\]' "$log" || true)
awk -v a="$start" -v b="$connected" -v n="$steps" -v c="$cpus" \
  'BEGIN { printf "fresh clone to a connected client on CPUs %s: %.1f s (%d build steps)\n", c, b - a, n }'
