#!/usr/bin/env bash
# From a fresh machine: installs what is missing, builds everything (which also
# generates the asset directory build/assets) and starts the client from there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
cd build/assets
exec ../tessarock "$@"
