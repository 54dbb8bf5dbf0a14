#!/usr/bin/env bash
# Records a game against our local server with bots and keeps it as a test
# fixture: tests/demos/NAME.demo with the recorder's NAME.txt (server, map, the
# CRC-32 of the world when the game ended), a NAME.pictures list (kept when it
# is there already) and the pictures test_demo_fixtures compares against,
# NAME-N.png, made by replaying the demo. The game is played on the small
# arena map (mapgen --arena), so the map download stays a few kilobytes.
# Everything runs inside scripts/headless.sh: a private network namespace with
# only loopback, its own X server.
#   scripts/record-demo-fixture.sh NAME [SECONDS] [SERVER OPTIONS...]
#   e.g. scripts/record-demo-fixture.sh arena_bots 45 --bots 10 --bot-skill 3
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
name=${1:?usage: scripts/record-demo-fixture.sh NAME [SECONDS] [SERVER OPTIONS...]}
seconds=${2:-45}
shift $(( $# >= 2 ? 2 : 1 ))
server_options=("$@")
[ ${#server_options[@]} -gt 0 ] || server_options=(--bots 10 --bot-skill 3)

cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target tessarock tessarock-server mapgen assets test_demo_fixtures

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/tools/mapgen/mapgen --seed 1 --arena --out "$work/arena.vxl" >/dev/null
mkdir -p "$work/client"
for folder in fonts png wav kv6; do ln -s "$root/build/assets/$folder" "$work/client/$folder"; done
{ cat build/assets/config.ini
  printf '\n[client]\nrecord_demos = 1\nserverlist_host = 127.0.0.1:1\nweb_host = 127.0.0.1:1\nlan_broadcast = 127.0.0.1\n'
} >"$work/client/config.ini"

cat >"$work/play.sh" <<'EOF'
#!/usr/bin/env bash
# Inside the private namespace: the server, the client joined to it, the game
# for the given seconds, then the client ended as a player ends it.
set -euo pipefail
root=$1 work=$2 seconds=$3; shift 3
"$root/build/tools/server/tessarock-server" --port 0 --map "$work/arena.vxl" "$@" >"$work/server.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 1 600); do grep -q '^listening on' "$work/server.log" && break; sleep 0.1; done
address=$(sed -n 's/^listening on \(.*\)$/\1/p' "$work/server.log" | head -n1)
[ -n "$address" ] || { cat "$work/server.log" >&2; exit 1; }
cd "$work/client"
"$root/build/tessarock" "-vxw://$address" >"$work/client.log" 2>&1 &
client=$!
for _ in $(seq 1 1200); do grep -q 'Recording demos/' "$work/client.log" && break; sleep 0.1; done
grep -q 'Recording demos/' "$work/client.log" || { cat "$work/client.log" >&2; exit 1; }
sleep "$seconds"
kill -TERM "$client"
wait "$client" || true
EOF
chmod +x "$work/play.sh"
scripts/headless.sh "$work/play.sh" "$root" "$work" "$seconds" "${server_options[@]}"

demo=$(ls "$work/client/demos/"*.demo | head -n1)
mkdir -p tests/demos
cp "$demo" "tests/demos/$name.demo"
cp "${demo%.demo}.txt" "tests/demos/$name.txt"
if [ ! -f "tests/demos/$name.pictures" ]; then
  third=$(( seconds / 3 )) half=$(( seconds / 2 )) late=$(( seconds * 3 / 4 ))
  cat >"tests/demos/$name.pictures" <<EOF
# One picture a line: the demo's seconds, then the camera: "free X HEIGHT Z YAW
# PITCH" (free flight; yaw and pitch in radians, pitch 1.57 is level), "eyes"
# (through the eyes of the first living player on a team) or "orbit" (around it).
$third free 225 34 215 0.7 1.8
$half eyes
$late orbit
EOF
fi
TESSAROCK_BLESS_DEMOS=1 scripts/headless.sh build/test_demo_fixtures --gtest_filter="*/$name"
echo "tests/demos/$name.*: $(du -ch tests/demos/"$name".* | tail -n1 | cut -f1); look at build/artefacts/demo_$name-*.png"
