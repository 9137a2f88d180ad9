#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build (warnings as errors, with the
# real-window tests), then the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and
# the codec's tests that run several threads under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

jobs=$(nproc)
bash scripts/build.sh build -DZOMU_WERROR=ON
(cd build && ctest --output-on-failure -j "$jobs")

bash scripts/build.sh build-asan -DZOMU_WERROR=ON -DZOMU_SANITIZE=ON -DZOMU_GUI=OFF -DCMAKE_BUILD_TYPE=Debug
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs" -L unit)

# Any race or lock-order report fails the run (ThreadSanitizer then exits with status 66).
if [ ! -f build-tsan/CMakeCache.txt ]; then
  CXXFLAGS=-fsanitize=thread LDFLAGS=-fsanitize=thread cmake -S . -B build-tsan -G Ninja -DZOMU_WERROR=ON \
    -DZOMU_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build-tsan --target zomu_core_tests
# A few minutes: the engine on chunks of every kind, whole inputs, a failing sink, the xz stage's limit, the
# decoder on damaged archives, on blocks of many pieces and without its helper threads, the stream calls (a
# source of the wrong length, a failing reader, the read-ahead bound), the cancel flag set before and during a
# call, and the whole-file side task stopping with the flag or with failed chunks.
TSAN_OPTIONS=second_deadlock_stack=1 build-tsan/crates/zomu-core/zomu_core_tests \
  --gtest_filter='ParallelEncode.RepeatedWinners*:ParallelEncode.WholeInputs*:ParallelEncode.AFailingSink*:XzBounded.*:ParallelDecode.Damaged*:ParallelDecode.NothingAfter*:ParallelDecode.ThreadsThatCannotStart*:ParallelDecode.LargeBlocks*:EncodeTo.ASource*:DecodeFrom.*:Cancel.*'

bash scripts/fuzz.sh 30
