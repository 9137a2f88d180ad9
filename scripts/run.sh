#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh build
if [ -x build/crates/zomu-gui/zomu ]; then
  exec build/crates/zomu-gui/zomu
fi
echo "Everything is built, but the desktop program is not built yet; try build/tools/zomu-tool for now." >&2
