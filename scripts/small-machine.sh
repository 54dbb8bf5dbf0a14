#!/usr/bin/env bash
# Runs a command as if on a machine with N processors: pinned to N of the
# processors this shell may use (taskset) and, in a mount namespace of its
# own, with a /sys/devices/system/cpu/online that lists N (what the C
# library, and with it the GL driver's thread pool, counts). For benchmark
# figures of small machines on a large one; needs root for the namespace.
#   scripts/small-machine.sh N COMMAND [ARGS...]
#   SMALL_MACHINE_CPUS=6,7 scripts/small-machine.sh 2 scripts/headless.sh build/bench_join
set -euo pipefail
n=$1; shift
if [ "${TESSAROCK_SMALL_MACHINE:-}" != "$n" ]; then
  exec unshare -m -- env TESSAROCK_SMALL_MACHINE="$n" "$0" "$n" "$@"
fi
cpus=${SMALL_MACHINE_CPUS:-$(python3 -c "import os, sys; print(','.join(str(c) for c in sorted(os.sched_getaffinity(0))[:int(sys.argv[1])]))" "$n")}
online=$(mktemp)
trap 'rm -f "$online"' EXIT
echo "0-$((n - 1))" >"$online"
mount --make-rprivate / 2>/dev/null || true
mount --bind "$online" /sys/devices/system/cpu/online
taskset -c "$cpus" "$@"
