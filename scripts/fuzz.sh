#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a short bounded time, each on
# a copy of its seed corpus (fuzz/corpus/<name>, if any).
#   scripts/fuzz.sh BUILD_DIR [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
secs=${2:-8}
status=0
for src in fuzz/*.cpp; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .cpp)
  bin="$dir/$name"
  [ -x "$bin" ] || { echo "fuzz: $name not built" >&2; status=1; continue; }
  work=$(mktemp -d)
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/"
  echo "fuzz: $name for ${secs}s"
  if ! (cd "$work" && "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=4096 \
        -print_final_stats=0 "$work" >"$work.log" 2>&1); then
    echo "fuzz: $name FAILED" >&2
    tail -n 60 "$work.log" >&2
    status=1
  fi
  rm -rf "$work" "$work.log"
done
exit $status
