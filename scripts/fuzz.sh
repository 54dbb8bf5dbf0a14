#!/usr/bin/env bash
# Runs the libFuzzer targets of a fuzz build, each from a copy of its seed
# corpus (fuzz/corpus/<name>), and prints a table: executions, exec/s,
# coverage (edges and features), corpus size before -> after, and findings
# (crashes, timeouts, out-of-memory) with the paths of the saved inputs.
#
#   scripts/fuzz.sh [-j N] [-runs N] [-merge] [-o DIR] BUILD_DIR SECONDS [TARGET...]
#
#   SECONDS   time per target (a target also stops at its first finding)
#   TARGET    names (fuzz_map, ...); all of fuzz/*.cpp when none are given
#   -j N      run N targets side by side (default 1; each takes one core)
#   -runs N   stop each target after N executions, if that comes first
#   -merge    afterwards, add to fuzz/corpus/<name> the inputs found that reach
#             branches the committed corpus does not (libFuzzer's -merge=1)
#   -o DIR    where each target's log, grown corpus and findings go
#             (default BUILD_DIR/fuzz-results, emptied first)
#
# Exits non-zero when a target is missing, failed or found something.
# A campaign on six cores, merging what it found:
#   taskset -c 0-5 scripts/fuzz.sh -j 6 -runs 10000000 -merge build-asan 1800
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

jobs=1 runs="" merge=false out=""
while [ $# -gt 0 ]; do
  case $1 in
    -j) jobs=$2; shift 2 ;;
    -runs) runs=$2; shift 2 ;;
    -merge) merge=true; shift ;;
    -o) out=$2; shift 2 ;;
    -*) echo "fuzz: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { sed -n '7,18p' "$0" >&2; exit 2; }
build=$(cd "$1" && pwd)
secs=${2:-8}
shift $(( $# >= 2 ? 2 : 1 ))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
if [ -z "$out" ]; then
  out=$build/fuzz-results
  rm -rf "$out"
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)

# A lone input's time limit, and memory per target: with -j 6 on a shared
# machine, six targets at their limit still leave room.
TIMEOUT=25
RSS_MB=3072

count() { find "$1" -maxdepth 1 -type f 2>/dev/null | wc -l; }

# One target: the run, then (with -merge) what it found into the committed corpus.
run_target() {
  local name=$1 bin=$build/$1 dir=$out/$1 seeds=$root/fuzz/corpus/$1
  mkdir -p "$dir/corpus"
  [ -d "$seeds" ] && cp -r "$seeds/." "$dir/corpus/"
  count "$dir/corpus" >"$dir/before"
  if [ ! -x "$bin" ]; then
    echo "not built" >"$dir/status"
    echo "fuzz: $name not built" >&2
    return
  fi
  local status=0
  (cd "$dir" && "$bin" -max_total_time="$secs" ${runs:+-runs="$runs"} -timeout=$TIMEOUT \
     -rss_limit_mb=$RSS_MB -print_final_stats=1 -artifact_prefix="$dir/" "$dir/corpus" >"$dir/log" 2>&1) ||
    status=$?
  echo "$status" >"$dir/status"
  if $merge && [ "$status" = 0 ]; then
    mkdir -p "$seeds"
    # Edges only (no hit-count buckets): a few inputs per new branch, not hundreds.
    (cd "$dir" && "$bin" -merge=1 -use_counters=0 -timeout=$TIMEOUT -rss_limit_mb=$RSS_MB "$seeds" "$dir/corpus" \
       >"$dir/merge.log" 2>&1) || echo "merge failed" >"$dir/status"
  fi
  echo "fuzz: $name done"
}

echo "fuzz: ${#targets[@]} targets, ${secs}s each${runs:+ (or $runs runs)}, $jobs at a time; results in $out"
running=0
for name in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$name" &
  running=$((running + 1))
done
wait

# A figure from libFuzzer's final statistics, or from its last status line.
stat() { sed -n "s/^stat::$1: *//p" "$2" | tail -n 1; }
status_field() { grep -E '^#[0-9]+' "$1" | tail -n 1 | sed -n "s/.* $2: \([0-9]*\).*/\1/p"; }

failed=0
findings=()
printf '%-22s %12s %8s %7s %8s %17s  %s\n' target executions exec/s cov ft "corpus before->after" findings
for name in "${targets[@]}"; do
  dir=$out/$name
  status=$(cat "$dir/status" 2>/dev/null || echo "no status")
  log=$dir/log
  before=$(cat "$dir/before" 2>/dev/null || echo 0)
  after=$(count "$dir/corpus")
  found=""
  for kind in crash timeout oom leak; do
    n=0
    for f in "$dir/$kind"-*; do
      [ -e "$f" ] || continue
      n=$((n + 1))
      findings+=("$name $kind: $f")
    done
    [ $n -gt 0 ] && found="$found $n $kind"
  done
  if [ "$status" != 0 ] && [ -z "$found" ]; then
    found=" $status"
    [[ $status =~ ^[0-9]+$ ]] && found=" failed (exit $status)"
    findings+=("$name: see $log")
  fi
  [ -n "$found" ] && failed=1
  printf '%-22s %12s %8s %7s %8s %17s  %s\n' "$name" "$(stat number_of_executed_units "$log" 2>/dev/null)" \
    "$(stat average_exec_per_sec "$log" 2>/dev/null)" "$(status_field "$log" cov 2>/dev/null)" \
    "$(status_field "$log" ft 2>/dev/null)" "$before -> $after" "${found:- -}"
done
if $merge; then
  for name in "${targets[@]}"; do
    [ -f "$out/$name/merge.log" ] || continue
    added=$(sed -n 's/.*MERGE-OUTER: \([0-9]*\) new files.*/\1/p' "$out/$name/merge.log" | tail -n 1)
    echo "merged into fuzz/corpus/$name: ${added:-0} new inputs, now $(count "$root/fuzz/corpus/$name")"
  done
fi
if [ ${#findings[@]} -gt 0 ]; then
  echo "findings:"
  for f in "${findings[@]}"; do echo "  $f"; done
  for name in "${targets[@]}"; do
    status=$(cat "$out/$name/status" 2>/dev/null || true)
    [ "$status" = 0 ] && continue
    [ -f "$out/$name/log" ] || continue
    echo "---- $name: last lines of $out/$name/log" >&2
    tail -n 40 "$out/$name/log" >&2
  done
fi
exit $failed
