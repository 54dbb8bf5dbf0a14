#!/usr/bin/env bash
# Peak memory of the client in game: starts the local server with a generated
# map and the client connected to it (from a copy of build/assets, so that its
# log and config stay out of the tree), waits until the client has been in the
# game for SECONDS, and prints the client's peak and current resident set
# (VmHWM, VmRSS from /proc/PID/status) beside the goal: a peak under 160 MB.
# The ratio is a figure to read, not a failure.
# Runs the client, so it re-executes itself under scripts/headless.sh (private
# network namespace with only loopback, its own Xvfb).
#   bench/bench_rss.sh [BUILD_DIR] [SECONDS] [SERVER OPTIONS...]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${TESSAROCK_IN_NETNS:-}" != 1 ]; then
  exec scripts/headless.sh "$0" "$@"
fi
build=$(realpath "${1:-build}")
seconds=${2:-30}
shift $(( $# > 2 ? 2 : $# ))
goal_mb=160

work=$(mktemp -d)
log=$work/server.log
cleanup() {
  [ -n "${client:-}" ] && kill "$client" 2>/dev/null && wait "$client" 2>/dev/null
  [ -n "${server:-}" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

. bench/local_server.sh
start_local_server "$build" "$log" "^listening on" "$@"
address=$(sed -n 's/^listening on \(.*\)$/\1/p' "$log" | head -n1)
[ -n "$address" ] || { echo "bench_rss: the local server did not start" >&2; exit 1; }

cp -r "$build/assets" "$work/client"
(cd "$work/client" && exec "$build/tessarock" "-vxw://$address" >"$work/client.log" 2>&1) &
client=$!
# In game from the map's arrival: the client logs the size of the map data.
for _ in $(seq 1 600); do
  grep -q "map data was" "$work/client"/logs/*.log 2>/dev/null && break
  kill -0 "$client" 2>/dev/null || { echo "bench_rss: the client ended" >&2; cat "$work/client.log" >&2; exit 1; }
  sleep 0.1
done
sleep "$seconds"
kill -0 "$client" 2>/dev/null || { echo "bench_rss: the client ended" >&2; exit 1; }
hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$client/status")
rss=$(awk '/^VmRSS/ {print $2}' "/proc/$client/status")
awk -v h="$hwm" -v r="$rss" -v b="$goal_mb" -v s="$seconds" 'BEGIN {
  printf "peak RSS %.1f MB (%.2f x the %d MB goal), RSS now %.1f MB, after %d s in game\n", h / 1024, h / 1024 / b, b, r / 1024, s }'
