#!/usr/bin/env bash
# Installs every Debian package needed to build, test, fuzz and run Tessarock,
# and enables Debian's source packages (deb-src) beside the binary ones: the
# fuzz build compiles some libraries from their source packages
# (scripts/debian-source.sh). Installs nothing when everything is present; runs
# apt-get update only when something is missing; uses sudo when not root.
# With the argument "windows" also the Windows cross toolchain (mingw-w64,
# POSIX threads), wine to run its programs and zip for the package; the play
# command needs none of that and never asks for it.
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
for arg in "$@"; do
  case $arg in
    windows) PACKAGES+=("${WINDOWS_PACKAGES[@]}") ;;
    *) echo "install-deps: unknown argument $arg" >&2; exit 2 ;;
  esac
done

DEB_SRC_LIST=/etc/apt/sources.list.d/tessarock-deb-src.sources

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Source indices are there when apt lists a Sources target and its file exists.
have_sources() {
  local f found=1
  while read -r f; do
    [ -e "$f" ] || return 1
    found=0
  done < <(apt-get indextargets --format '$(FILENAME)' 'Identifier: Sources' 2>/dev/null)
  return $found
}

# The deb-src twin of every Debian entry already configured (deb822 stanzas in
# *.sources, one-line entries in sources.list whose URI is a Debian archive),
# written as deb822 stanzas: sources come from the same mirrors, suites and
# keys as the binaries.
deb_src_entries() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] && [ "$f" != "$DEB_SRC_LIST" ] || continue
    awk 'function flush() {
           if (st ~ /\nTypes:[^\n]*deb( |\n|$)/ && st ~ /\nURIs:[^\n]*\/debian/ && st !~ /\nEnabled: *no/) {
             sub(/\nTypes:[^\n]*/, "\nTypes: deb-src", st); printf "%s\n\n", substr(st, 2)
           }
           st = ""
         }
         /^[ \t]*$/ { flush(); next }
         /^[ \t]*#/ { next }
         { st = st "\n" $0 }
         END { flush() }' "$f"
  done
  [ -e /etc/apt/sources.list ] || return 0
  awk '$1 == "deb" && $0 ~ /\/debian/ {
         key = ""; i = 2
         if ($2 ~ /^\[/) {
           for (; i <= NF; i++) {
             if ($i ~ /^\[?signed-by=/) { key = $i; sub(/^\[?signed-by=/, "", key); sub(/\]$/, "", key) }
             if ($i ~ /\]$/) { i++; break }
           }
         }
         printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:", $i, $(i + 1)
         for (j = i + 2; j <= NF; j++) printf " %s", $j
         printf "\n"
         if (key != "") printf "Signed-By: %s\n", key
         printf "\n"
       }' /etc/apt/sources.list
}

enable_sources=false
have_sources || enable_sources=true
[ ${#missing[@]} -eq 0 ] && ! $enable_sources && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
if $enable_sources && ! apt-get indextargets 'Identifier: Sources' 2>/dev/null | grep -q .; then
  echo "enabling Debian source packages: $DEB_SRC_LIST"
  deb_src_entries | $SUDO tee "$DEB_SRC_LIST" >/dev/null
fi
$SUDO apt-get update
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
