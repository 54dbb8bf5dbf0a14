#!/usr/bin/env bash
# From a fresh machine: installs what is missing, builds what playing needs (the
# client, the local server and the asset directory build/assets; the tests and
# benchmarks are left to scripts/test.sh), starts the local game server on
# 127.0.0.1 with a generated map and starts the client in build/play (the
# assets linked in, its own config.ini, logs, cache and screenshots, so that
# build/assets stays as the generator wrote it), connected to it, with three bots on each side (--bots 0 for none; later
# options override these). The client's server list, news host and LAN search
# are pointed at that server (config.ini), so after leaving a game the browser
# lists it: Refresh and a click join again. The server stops when the client exits.
#   scripts/run.sh [SERVER OPTIONS...]     e.g. scripts/run.sh --seed 7 --mode tc --bots 10 --bot-skill 2
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target tessarock tessarock-server assets

log=$(mktemp)
build/tools/server/tessarock-server --port 0 --http 0 --bots 6 --bot-skill 1 "$@" >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$log"' EXIT
for _ in $(seq 1 100); do
  grep -q "^listening on" "$log" && grep -q "serverlist.json on" "$log" && break
  kill -0 "$server" 2>/dev/null || { cat "$log" >&2; exit 1; }
  sleep 0.1
done
address=$(sed -n 's/^listening on \(.*\)$/\1/p' "$log" | head -n1)
[ -n "$address" ] || { echo "the local server did not start" >&2; cat "$log" >&2; exit 1; }
echo "local server on $address"
list=$(sed -n 's/.*serverlist\.json on \(127\.0\.0\.1:[0-9]*\).*/\1/p' "$log" | head -n1)
[ -n "$list" ] || { echo "the local server serves no list" >&2; cat "$log" >&2; exit 1; }
# The player's own folder: the generated assets linked, config.ini copied once
# (then the player's settings and key bindings stay in it from run to run).
play=build/play
mkdir -p "$play"
for folder in fonts png wav kv6; do ln -sfn "../assets/$folder" "$play/$folder"; done
[ -f "$play/config.ini" ] || cp build/assets/config.ini "$play/config.ini"
# The browser's hosts, set in [client] (other lines stay as they are).
cfg=$play/config.ini
awk -v list="$list" '
  /^[ \t]*(serverlist_host|web_host|lan_broadcast)[ \t]*[=:]/ { next }
  { print }
  /^[ \t]*\[client\][ \t\r]*$/ && !done { print "serverlist_host = " list; print "web_host = " list; print "lan_broadcast = 127.0.0.1"; done = 1 }
  END { if (!done) { print "[client]"; print "serverlist_host = " list; print "web_host = " list; print "lan_broadcast = 127.0.0.1" } }
' "$cfg" >"$cfg.tmp" && mv "$cfg.tmp" "$cfg"
cd "$play"
../tessarock "-vxw://$address"
