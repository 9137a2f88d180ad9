#!/usr/bin/env bash
# Installs what is missing, checks the sources' format, builds, and runs every test: the normal build
# (warnings as errors, with the real-window tests) and clang-tidy over the jobs, then the unit tests again
# under AddressSanitizer and UndefinedBehaviorSanitizer, the codec's tests that run several threads under
# ThreadSanitizer, and every fuzz target for 30 s.
#
# The order keeps the cores busy: once the normal build is done, its tests run while the sanitizer and fuzz
# builds, and the sanitizer tests, run beside them at a lower priority. The tests that hold something to a
# deadline (label timed) wait until every build is done and then run alone; the fuzzers come last.
# Each phase prints a line with the seconds since the start; any failure fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
started=$(date +%s)
phase() {
  echo "== [$(($(date +%s) - started)) s] $*"
}

phase "setup: the Debian packages"
bash scripts/setup.sh

phase "format: clang-format --dry-run --Werror"
globs=('crates/*.cpp' 'crates/*.h' 'tools/*.cpp' 'tools/*.h' 'fuzz/*.cpp' 'fuzz/*.h' 'bench/*.cpp' 'bench/*.h')
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z -- "${globs[@]}" | xargs -0 -r clang-format --dry-run --Werror
else
  find crates tools fuzz bench \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 -r clang-format --dry-run --Werror
fi

phase "build: build"
bash scripts/build.sh build -DZOMU_WERROR=ON

phase "tidy: clang-tidy -p build over crates/zomu-gui/src/lib/jobs (.clang-tidy: functions of at most 60 lines)"
# (Without the count of the other checks' warnings that it hides, which it prints for every file.)
tidy='clang-tidy -p build --quiet "$1" 2> >(grep -v "warnings\? generated\.$" >&2)'
printf '%s\0' crates/zomu-gui/src/lib/jobs/*.cpp | xargs -0 -n 1 -P "$jobs" bash -c "$tidy" tidy

# The sanitizer and fuzz builds and the sanitizer tests, at a lower priority beside the normal build's tests.
sanitizers() {
  phase "asan: build build-asan"
  nice -n 10 bash scripts/build.sh build-asan -DZOMU_WERROR=ON -DZOMU_SANITIZE=ON -DZOMU_GUI=OFF \
    -DCMAKE_BUILD_TYPE=Debug
  phase "asan: unit tests (label unit)"
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 nice -n 10 ctest --output-on-failure -j "$jobs" -L unit)

  # Any race or lock-order report fails the run (ThreadSanitizer then exits with status 66).
  phase "tsan: build build-tsan"
  if [ ! -f build-tsan/CMakeCache.txt ]; then
    CXXFLAGS=-fsanitize=thread LDFLAGS=-fsanitize=thread cmake -S . -B build-tsan -G Ninja -DZOMU_WERROR=ON \
      -DZOMU_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  nice -n 10 cmake --build build-tsan --target zomu_core_tests
  # The tests below leave a core idle most of the time: the fuzz build takes it.
  phase "tsan: the parallel codec's tests, and beside them the fuzz build"
  nice -n 10 bash scripts/fuzz.sh build &
  local fuzz_build=$!
  # The engine on chunks of every kind, whole inputs, a failing sink, the xz stage's limit, the decoder on
  # damaged archives, on blocks of many pieces and without its helper threads, the stream calls (a source of
  # the wrong length, a failing reader, the read-ahead bound), the cancel flag set before and during a call,
  # and the whole-file side task stopping with the flag or with failed chunks.
  TSAN_OPTIONS=second_deadlock_stack=1 nice -n 10 build-tsan/crates/zomu-core/zomu_core_tests \
    --gtest_filter='ParallelEncode.RepeatedWinners*:ParallelEncode.WholeInputs*:ParallelEncode.AFailingSink*:XzBounded.*:ParallelDecode.Damaged*:ParallelDecode.NothingAfter*:ParallelDecode.ThreadsThatCannotStart*:ParallelDecode.LargeBlocks*:EncodeTo.ASource*:DecodeFrom.*:Cancel.*'

  wait "$fuzz_build"
  phase "sanitizers and fuzz build: done"
}
(sanitizers 2>&1 | sed -u 's/^/[sanitizers] /') &
beside=$!

phase "tests: build, every label but timed (corpus, unit, e2e, desktop)"
normal=0
(cd build && ctest --output-on-failure -j "$jobs" -LE timed) || normal=$?
phase "tests: build done (status $normal); waiting for the sanitizers"
sanitized=0
wait "$beside" || sanitized=$?
if [ "$normal" -ne 0 ] || [ "$sanitized" -ne 0 ]; then
  echo "FAILED: the normal build's tests (status $normal), the sanitizers (status $sanitized)" >&2
  exit 1
fi

# Nothing else runs now: each of these runs alone (RUN_SERIAL), first in the normal build, then under the
# sanitizers.
phase "timed: build (label timed, one at a time)"
(cd build && ctest --output-on-failure -L timed)
phase "timed: build-asan (label timed, one at a time)"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -L timed)

phase "fuzz: every target for 30 s, $jobs at a time"
ZOMU_FUZZ_JOBS=$jobs bash scripts/fuzz.sh 30
phase "all passed"
