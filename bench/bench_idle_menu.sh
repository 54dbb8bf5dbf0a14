#!/usr/bin/env bash
# What the server browser costs while nobody touches it: starts the local
# server (with its HTTP list) and the client without an address, its list,
# news and LAN hosts pointed at that server, lets the list and the pings
# arrive, then reads the client's processor ticks (/proc/PID/stat, user +
# system) over SECONDS and prints them as a share of one core, beside the
# 4 % goal. Several clients in a row, one figure each and their median.
# Runs the client, so it re-executes itself under scripts/headless.sh
# (private network namespace with only loopback, its own Xvfb).
#   bench/bench_idle_menu.sh [BUILD_DIR] [SECONDS] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${TESSAROCK_IN_NETNS:-}" != 1 ]; then
  exec scripts/headless.sh "$0" "$@"
fi
build=$(realpath "${1:-build}")
seconds=${2:-20}
runs=${3:-3}
settle=5  # seconds for the window, the list, the news and the first pings

work=$(mktemp -d)
cleanup() {
  [ -n "${client:-}" ] && kill "$client" 2>/dev/null && wait "$client" 2>/dev/null
  [ -n "${server:-}" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

. bench/local_server.sh
start_local_server "$build" "$work/server.log" "serverlist.json on" --http 0
list=$(sed -n 's/.*serverlist\.json on \(127\.0\.0\.1:[0-9]*\).*/\1/p' "$work/server.log" | head -n1)
[ -n "$list" ] || { echo "bench_idle_menu: the local server serves no list" >&2; exit 1; }

ticks_per_s=$(getconf CLK_TCK)
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
figures=()
for run in $(seq 1 "$runs"); do
  rm -rf "$work/client"
  cp -r "$build/assets" "$work/client"
  awk -v list="$list" '
    { print }
    /^[ \t]*\[client\][ \t\r]*$/ { print "serverlist_host = " list; print "web_host = " list; print "lan_broadcast = 127.0.0.1" }
  ' "$build/assets/config.ini" >"$work/client/config.ini"
  (cd "$work/client" && exec "$build/tessarock" >"$work/client.log" 2>&1) &
  client=$!
  sleep "$settle"
  kill -0 "$client" 2>/dev/null || { echo "bench_idle_menu: the client ended" >&2; cat "$work/client.log" >&2; exit 1; }
  before=$(ticks "$client")
  sleep "$seconds"
  after=$(ticks "$client")
  share=$(awk -v a="$before" -v b="$after" -v hz="$ticks_per_s" -v s="$seconds" 'BEGIN { printf "%.1f", 100 * (b - a) / hz / s }')
  figures+=("$share")
  echo "run $run: idle server browser ${share} % of one core over ${seconds} s"
  kill "$client" && wait "$client" 2>/dev/null || true
  client=""
done
median=$(printf '%s\n' "${figures[@]}" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
echo "idle server browser: median ${median} % of one core (goal 4 %), ${runs} runs of ${seconds} s"
