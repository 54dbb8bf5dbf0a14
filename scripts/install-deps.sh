#!/usr/bin/env bash
# Installs every Debian package needed to build, test, fuzz and run Tessarock.
# With the argument "windows" also the Windows cross toolchain (mingw-w64,
# POSIX threads), wine to run its programs, zip for the package, and Debian's
# source packages (deb-src) of the running release for its libraries; the play
# command needs none of that and never asks for it.
# Installs nothing when everything is present; runs apt-get update only when
# something is missing; uses sudo when not root.
#   scripts/install-deps.sh [windows]
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libglfw3-dev libglew-dev libenet-dev libdeflate-dev liblodepng-dev libstb-dev
  libinih-dev libopenal-dev libglm-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libgl1-mesa-dri mesa-utils libxi6 libxcursor1 libxinerama1
  fonts-terminus fonts-dejavu-core iproute2 util-linux xdotool
)
WINDOWS_PACKAGES=(
  mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 dpkg-dev zip unzip
)

windows=0
for arg in "$@"; do
  case $arg in
    windows) windows=1 ;;
    *) echo "install-deps: unknown argument $arg" >&2; exit 2 ;;
  esac
done
wanted=("${PACKAGES[@]}")
[ $windows = 1 ] && wanted+=("${WINDOWS_PACKAGES[@]}")

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# Source packages of the running release: a deb-src entry for each binary
# source the system already lists, added once to a file of our own.
need_update=0
if [ $windows = 1 ] && ! apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx 'Sources'; then
  list=/etc/apt/sources.list.d/tessarock-deb-src.sources
  if [ ! -e "$list" ]; then
    echo "enabling Debian's source packages (deb-src) in $list"
    # deb822 files: every "Types: deb" stanza again as "Types: deb-src".
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] || continue
      awk 'BEGIN { RS = ""; ORS = "\n\n" } /(^|\n)Types:[ \t]*deb([ \t]|\n|$)/ && /debian/ { sub(/Types:[ \t]*deb/, "Types: deb-src"); print }' "$f"
    done | $SUDO tee "$list.new" >/dev/null
    # One-line lists.
    if [ -e /etc/apt/sources.list ]; then
      sed -n 's/^[ \t]*deb[ \t]\+\(.*debian.*\)$/deb-src \1/p' /etc/apt/sources.list | $SUDO tee -a "$list.new" >/dev/null
    fi
    if [ -s "$list.new" ]; then
      # One-line entries do not belong in a deb822 file: keep them apart.
      if grep -q '^deb-src ' "$list.new"; then
        grep '^deb-src ' "$list.new" | $SUDO tee /etc/apt/sources.list.d/tessarock-deb-src.list >/dev/null
        grep -v '^deb-src ' "$list.new" | $SUDO tee "$list.tmp" >/dev/null && $SUDO mv "$list.tmp" "$list.new"
      fi
      if [ -s "$list.new" ]; then $SUDO mv "$list.new" "$list"; else $SUDO rm -f "$list.new"; fi
    else
      $SUDO rm -f "$list.new"
    fi
  fi
  need_update=1
fi

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && [ $need_update = 0 ] && exit 0

$SUDO apt-get update
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
