#!/usr/bin/env bash
# The whole test suite, from a fresh machine: installs what is missing, then
#  1. builds with gcc and runs every unit and headless test;
#  2. builds with clang + AddressSanitizer + UndefinedBehaviorSanitizer (with the
#     libFuzzer targets) and runs every test again, then each fuzzer briefly;
#  3. builds with ThreadSanitizer and runs the threaded tests;
#  4. cross-builds the Windows package and its unit tests with mingw-w64, runs
#     the unit tests under wine, and the package end to end under wine (the
#     Windows client on our native server, the native client on the Windows
#     server, the zip's contents).
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
start=$(date +%s)

bash scripts/install-deps.sh windows

echo "== release build and tests ($(date +%T))"
bash scripts/build.sh build
(cd build && ctest --output-on-failure -j"$jobs" -LE windows)

echo "== ASan+UBSan build, tests and fuzzers ($(( $(date +%s) - start )) s)"
CC=clang CXX=clang++ bash scripts/build.sh build-asan -DTESSAROCK_SANITIZE=address -DTESSAROCK_FUZZ=ON -DTESSAROCK_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$jobs" -LE windows)
# Each fuzzer takes one core: half of them side by side leaves room for the rest.
ASAN_OPTIONS=detect_leaks=0 bash scripts/fuzz.sh -j $(( jobs > 3 ? jobs / 2 : 1 )) "$root/build-asan" "${FUZZ_SECONDS:-8}"

echo "== ThreadSanitizer build, threaded tests ($(( $(date +%s) - start )) s)"
# Only the threaded tests (tests/unit/*_mt.cpp) and what they link are built here.
mt_targets=()
for f in tests/unit/*_mt.cpp; do mt_targets+=("$(basename "$f" .cpp)"); done
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DTESSAROCK_SANITIZE=thread -DTESSAROCK_BENCH=OFF >/dev/null
cmake --build build-tsan --target "${mt_targets[@]}"
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j"$jobs" -L threaded)

echo "== Windows build, unit tests and the package under wine ($(( $(date +%s) - start )) s)"
windows_start=$(date +%s)
bash scripts/build-windows.sh --tests
export WINEPREFIX=$root/build-windows/wine
# wine and the services it starts live inside the runner's private network
# namespace; its server is stopped before the namespace goes.
in_wine_namespace() { scripts/headless.sh bash -c '"$@"; rc=$?; wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; exit $rc' wine "$@"; }
in_wine_namespace scripts/wine-prefix.sh "$WINEPREFIX"
# The tests start side by side: the session (wine's server, kept until the end,
# and its start-up programs) is up before the first of them, so that none of
# them is the one that starts it while the others wait.
in_wine_session() { in_wine_namespace bash -c 'wineserver -p; scripts/wine-run.sh cmd /c exit >/dev/null 2>&1; "$@"' wine "$@"; }
in_wine_session bash -c "cd build-windows/build && ctest --output-on-failure -j$jobs"
TESSAROCK_WINDOWS_ZIP=$root/build-windows/tessarock-windows-x86_64.zip \
  in_wine_session bash -c "cd build && ctest --output-on-failure -L windows"
echo "== Windows stage: $(( $(date +%s) - windows_start )) s"

echo "== all tests passed in $(( $(date +%s) - start )) s"
