#!/usr/bin/env bash
# Fetches and unpacks the Debian source package that an installed package was
# built from, at exactly the installed version, and prints the unpacked tree.
#   scripts/debian-source.sh PACKAGE CACHE_DIR
# e.g. `scripts/debian-source.sh libdeflate-dev ~/.cache/tessarock/debian-source`
# prints .../libdeflate_1.14-1/source.
#
# The tree is kept in CACHE_DIR/<source>_<version>/ (the downloaded .dsc and
# tarballs beside it), so a second call, from any build tree, fetches nothing;
# a new installed version gets a directory of its own. apt-get checks every
# downloaded file against the archive's signed index and dpkg-source checks the
# tarballs against the .dsc before unpacking them and applying Debian's patches.
# Needs deb-src entries (scripts/install-deps.sh adds them) and dpkg-dev.
set -euo pipefail

package=$1
cache=$2

info=$(dpkg-query -W -f='${source:Package} ${source:Version}' "$package" 2>/dev/null) ||
  { echo "debian-source: $package is not installed (scripts/install-deps.sh)" >&2; exit 1; }
read -r src version <<<"$info"
dir="$cache/${src}_${version}"
if [ -e "$dir/source/.unpacked" ]; then
  echo "$dir/source"
  exit 0
fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/.fetch-${src}.XXXXXX")
trap 'rm -rf "$work"' EXIT
log="$work/log"
if ! (cd "$work" && apt-get source --download-only -q "$src=$version") >"$log" 2>&1; then
  cat "$log" >&2
  echo "debian-source: cannot fetch $src $version (are deb-src entries enabled? run scripts/install-deps.sh)" >&2
  exit 1
fi
dsc="$work/${src}_${version#*:}.dsc"
if ! dpkg-source --no-copy -x "$dsc" "$work/source" >>"$log" 2>&1; then
  cat "$log" >&2
  echo "debian-source: cannot unpack $dsc" >&2
  exit 1
fi
touch "$work/source/.unpacked"
rm -f "$log"
# Another configure may have finished the same version meanwhile: either copy will do.
mv -T "$work" "$dir" 2>/dev/null || [ -e "$dir/source/.unpacked" ]
trap - EXIT
rm -rf "$work"
echo "$dir/source"
