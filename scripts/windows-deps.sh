#!/usr/bin/env bash
# Cross-builds the libraries of the Windows build with mingw-w64 from the
# Debian source packages of exactly the versions the native build uses
# (scripts/debian-source.sh: glfw3, glew, enet, libdeflate, lodepng, libinih,
# googletest; the header-only stb, glm and nlohmann-json3) and OpenAL Soft
# (Debian's source when it can be fetched, else third_party/openal-soft), into
# a prefix under ROOT named by a key of those versions and of the build's own
# files, so that a second run with the same sources rebuilds nothing. Prints
# the prefix.
#   scripts/windows-deps.sh [ROOT]        default build-windows/deps
set -euo pipefail
cd "$(dirname "$0")/.."
src_root=$(pwd)
root=$(realpath -m "${1:-build-windows/deps}")
toolchain=$src_root/cmake/mingw-w64-x86_64.cmake
mkdir -p "$root/sources"
jobs=$(nproc)

# The installed package whose source each library is built from.
declare -A from=(
  [glfw3]=libglfw3-dev [glew]=libglew-dev [enet]=libenet-dev [libdeflate]=libdeflate-dev
  [lodepng]=liblodepng-dev [libinih]=libinih-dev [libstb]=libstb-dev [glm]=libglm-dev
  [nlohmann-json3]=nlohmann-json3-dev [googletest]=libgtest-dev
)
declare -A tree
for lib in "${!from[@]}"; do
  tree[$lib]=$(bash scripts/debian-source.sh "${from[$lib]}" "$root/sources")
done
# Debian's source archive of OpenAL Soft is not served to every machine.
openal=$(bash scripts/debian-source.sh libopenal-dev "$root/sources" 2>/dev/null) || openal=""
if [ -z "$openal" ]; then
  (cd third_party/openal-soft && sha256sum -c --quiet SHA256SUMS) || {
    echo "windows-deps: third_party/openal-soft does not match its SHA256SUMS" >&2
    exit 1
  }
fi

# The key: every source package's version (its tree's folder), the OpenAL
# source, the toolchain and these build descriptions.
key=$( {
  for lib in "${!from[@]}"; do echo "${tree[$lib]#$root/}"; done | sort
  [ -n "$openal" ] && echo "${openal#$root/}" || cat third_party/openal-soft/SHA256SUMS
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
for lib in "${!from[@]}"; do
  cp "${tree[$lib]}/debian/copyright" "$prefix/licences/$lib.txt"
done
if [ -n "$openal" ]; then
  openal_tree=$openal
else
  openal_tree=$work/openal-soft
  mkdir -p "$openal_tree"
  tar -xzf third_party/openal-soft/openal-soft-1.21.0.tar.gz -C "$openal_tree" --strip-components=1
fi
cp "$openal_tree/COPYING" "$prefix/licences/openal-soft.txt"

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
step small cmake/windows-deps -DENET_SOURCE="${tree[enet]}" -DGLEW_SOURCE="${tree[glew]}" \
  -DLODEPNG_SOURCE="${tree[lodepng]}" -DINIH_SOURCE="${tree[libinih]}" -DSTB_SOURCE="${tree[libstb]}" \
  -DDEFLATE_SOURCE="${tree[libdeflate]}"
step glfw3 "${tree[glfw3]}" -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF
step googletest "${tree[googletest]}" -DBUILD_GMOCK=ON -Dgtest_force_shared_crt=ON
# A DLL beside the program (LGPL), carrying its own C and C++ runtimes.
step openal-soft "$openal_tree" -DALSOFT_UTILS=OFF -DALSOFT_EXAMPLES=OFF -DALSOFT_TESTS=OFF \
  -DALSOFT_INSTALL_CONFIG=OFF -DALSOFT_INSTALL_HRTF_DATA=OFF -DALSOFT_INSTALL_AMBDEC_PRESETS=OFF \
  -DALSOFT_STATIC_LIBGCC=ON -DALSOFT_STATIC_STDCXX=ON -DALSOFT_STATIC_WINPTHREAD=ON -DALSOFT_BACKEND_WAVE=ON
cp -r "${tree[glm]}/glm" "$prefix/include/"
mkdir -p "$prefix/include/nlohmann"
cp "${tree[nlohmann-json3]}/single_include/nlohmann/"*.hpp "$prefix/include/nlohmann/"
rm -rf "$work"
touch "$prefix/.complete"
echo "$prefix"
