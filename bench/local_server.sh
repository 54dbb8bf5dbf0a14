# Sourced by the bench scripts that run the client against the local server.
#   start_local_server BUILD_DIR LOG PATTERN [SERVER OPTIONS...]
# starts BUILD_DIR's server on a free port, its output in LOG, sets `server`
# to its process id and returns once a line of the log matches PATTERN (grep);
# a server that ends first has its log printed and the script exits 1.
start_local_server() {
  local build=$1 log=$2 pattern=$3
  shift 3
  "$build/tools/server/tessarock-server" --port 0 "$@" >"$log" 2>&1 &
  server=$!
  for _ in $(seq 1 200); do
    grep -q "$pattern" "$log" && return 0
    kill -0 "$server" 2>/dev/null || { cat "$log" >&2; exit 1; }
    sleep 0.1
  done
}
