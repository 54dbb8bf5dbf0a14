#!/usr/bin/env bash
# Cross-builds the libraries of the Windows build from Debian's source packages
# (glfw3, glew, enet, libdeflate, lodepng, libinih, googletest; the header-only
# stb, glm and nlohmann-json3) and OpenAL Soft (Debian's source when it can be
# fetched, else third_party/openal-soft) with mingw-w64, into a prefix under
# ROOT named by a key of the source versions and of the build's own files, so
# that a second run with the same sources rebuilds nothing. Prints the prefix.
#   scripts/windows-deps.sh [ROOT]        default build-windows/deps
set -euo pipefail
cd "$(dirname "$0")/.."
src_root=$(pwd)
root=$(realpath -m "${1:-build-windows/deps}")
toolchain=$src_root/cmake/mingw-w64-x86_64.cmake
mkdir -p "$root/sources"
jobs=$(nproc)

packages=(glfw3 glew enet libdeflate lodepng libinih libstb glm nlohmann-json3 googletest)
# Already downloaded files are checked and kept by apt-get.
(cd "$root/sources" && apt-get source --download-only -qq "${packages[@]}" >"$root/sources/apt.log" 2>&1) || {
  cat "$root/sources/apt.log" >&2
  echo "windows-deps: apt-get source failed (deb-src missing? run scripts/install-deps.sh windows)" >&2
  exit 1
}
openal_dsc=""
if (cd "$root/sources" && apt-get source --download-only -qq openal-soft >/dev/null 2>&1); then
  openal_dsc=$(ls "$root/sources"/openal-soft_*.dsc | head -n1)
else
  (cd third_party/openal-soft && sha256sum -c --quiet SHA256SUMS) || {
    echo "windows-deps: third_party/openal-soft does not match its SHA256SUMS" >&2
    exit 1
  }
fi

# The key: every source package's version, the OpenAL source, the toolchain
# and these build descriptions.
key=$( {
  (cd "$root/sources" && ls ./*.dsc | sort)
  [ -n "$openal_dsc" ] || cat third_party/openal-soft/SHA256SUMS
  cat "$toolchain" cmake/windows-deps/CMakeLists.txt "$0"
  x86_64-w64-mingw32-g++-posix --version | head -n1
} | sha256sum | cut -c1-16)
prefix=$root/$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work=$root/work-$key
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix/include" "$prefix/licences"
log=$work/build.log
for pkg in "${packages[@]}"; do
  dsc=$(ls "$root/sources/${pkg}"_*.dsc | head -n1)
  (cd "$work" && dpkg-source --no-check -x "$dsc" "$pkg" >>"$log" 2>&1)
  cp "$work/$pkg/debian/copyright" "$prefix/licences/$pkg.txt"
done
if [ -n "$openal_dsc" ]; then
  (cd "$work" && dpkg-source --no-check -x "$openal_dsc" openal-soft >>"$log" 2>&1)
else
  mkdir -p "$work/openal-soft"
  tar -xzf third_party/openal-soft/openal-soft-1.21.0.tar.gz -C "$work/openal-soft" --strip-components=1
fi
cp "$work/openal-soft/COPYING" "$prefix/licences/openal-soft.txt"

cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
       -DCMAKE_INSTALL_LIBDIR=lib -Wno-dev)
step() {  # name, source dir, cmake options...
  local name=$1 dir=$2; shift 2
  echo "windows-deps: $name" >&2
  if ! { cmake -S "$dir" -B "$work/build-$name" "${cross[@]}" "$@" && cmake --build "$work/build-$name" -j"$jobs" &&
         cmake --install "$work/build-$name"; } >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "windows-deps: $name failed; the whole log is $log" >&2
    exit 1
  fi
}
step small cmake/windows-deps -DENET_SOURCE="$work/enet" -DGLEW_SOURCE="$work/glew" \
  -DLODEPNG_SOURCE="$work/lodepng" -DINIH_SOURCE="$work/libinih" -DSTB_SOURCE="$work/libstb" \
  -DDEFLATE_SOURCE="$work/libdeflate"
step glfw3 "$work/glfw3" -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF
step googletest "$work/googletest" -DBUILD_GMOCK=ON -Dgtest_force_shared_crt=ON
# A DLL beside the program (LGPL), carrying its own C and C++ runtimes.
step openal-soft "$work/openal-soft" -DALSOFT_UTILS=OFF -DALSOFT_EXAMPLES=OFF -DALSOFT_TESTS=OFF \
  -DALSOFT_INSTALL_CONFIG=OFF -DALSOFT_INSTALL_HRTF_DATA=OFF -DALSOFT_INSTALL_AMBDEC_PRESETS=OFF \
  -DALSOFT_STATIC_LIBGCC=ON -DALSOFT_STATIC_STDCXX=ON -DALSOFT_STATIC_WINPTHREAD=ON -DALSOFT_BACKEND_WAVE=ON
cp -r "$work/glm/glm" "$prefix/include/"
mkdir -p "$prefix/include/nlohmann"
cp "$work/nlohmann-json3/single_include/nlohmann/"*.hpp "$prefix/include/nlohmann/"
rm -rf "$work"
touch "$prefix/.complete"
echo "$prefix"
