#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build (warnings as errors, with the
# real-window tests), then the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

jobs=$(nproc)
bash scripts/build.sh build -DZOMU_WERROR=ON
(cd build && ctest --output-on-failure -j "$jobs")

bash scripts/build.sh build-asan -DZOMU_WERROR=ON -DZOMU_SANITIZE=ON -DZOMU_GUI=OFF -DCMAKE_BUILD_TYPE=Debug
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs" -L unit)

bash scripts/fuzz.sh 30
