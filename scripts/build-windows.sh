#!/usr/bin/env bash
# Builds the Windows package from this Debian machine: installs the cross
# toolchain and wine when missing, generates the assets with the native
# generator (build/assets), cross-builds the libraries (scripts/windows-deps.sh,
# kept between runs) and the programs with mingw-w64, and writes
#   build-windows/tessarock-windows-x86_64.zip
# with a folder tessarock/ holding tessarock.exe, tessarock-server.exe,
# OpenAL32.dll, config.ini, fonts/ png/ kv6/ wav/, play.bat, README.txt and
# licences/. With --tests the unit tests are built too (scripts/test.sh runs
# them under wine).
#   scripts/build-windows.sh [--tests]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
tests=OFF
for arg in "$@"; do
  case $arg in
    --tests) tests=ON ;;
    *) echo "build-windows: unknown argument $arg" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh windows

# The assets: the same bytes on both systems, made by the native generator.
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target assets

deps=$(bash scripts/windows-deps.sh "$root/build-windows/deps")
out=$root/build-windows/build
cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DTESSAROCK_WINDOWS_DEPS="$deps" -DTESSAROCK_ASSET_DIR="$root/build/assets" \
  -DTESSAROCK_WINEPREFIX="$root/build-windows/wine" -DTESSAROCK_TESTS=$tests -DTESSAROCK_BENCH=OFF >/dev/null
cmake --build "$out"

# The package.
stage=$root/build-windows/package
pkg=$stage/tessarock
rm -rf "$stage"
mkdir -p "$pkg/licences"
# Debug information stays in the build tree; the player gets the programs.
x86_64-w64-mingw32-strip -o "$pkg/tessarock.exe" "$out/tessarock.exe"
x86_64-w64-mingw32-strip -o "$pkg/tessarock-server.exe" "$out/tools/server/tessarock-server.exe"
cp "$deps/bin/OpenAL32.dll" "$pkg/"
cp build/assets/config.ini "$pkg/"
for folder in fonts png kv6 wav; do cp -rL "build/assets/$folder" "$pkg/"; done
cp packaging/windows/play.bat packaging/windows/README.txt "$pkg/"
cp "$deps/licences/"*.txt "$pkg/licences/"
# The fonts come from Debian's font packages, with their terms.
for font in fonts-terminus fonts-dejavu-core; do
  cp "/usr/share/doc/$font/copyright" "$pkg/licences/$font.txt"
done
# Windows tools read the texts with CR LF line ends.
for f in "$pkg/play.bat" "$pkg/README.txt"; do sed -i 's/\r*$/\r/' "$f"; done

zip_file=$root/build-windows/tessarock-windows-x86_64.zip
rm -f "$zip_file"
# Fixed times and order, so that the same build gives the same archive.
find "$stage" -exec touch -h -d 2000-01-01T00:00:00Z {} +
(cd "$stage" && find tessarock | LC_ALL=C sort | zip -q -X -D "$zip_file" -@)
echo "wrote $zip_file ($(du -h "$zip_file" | cut -f1))"
