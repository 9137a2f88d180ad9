#!/usr/bin/env bash
# Builds the fuzz targets (build-fuzz, clang with AddressSanitizer and UndefinedBehaviorSanitizer), makes
# their seed corpora and runs each target for SECONDS on a copy of its corpus. Fails on any crash, leak,
# sanitizer report, timeout or memory limit.
#
# Usage: scripts/fuzz.sh SECONDS [TARGET...]      targets: decode roundtrip bundle unlock restore (default: all)
#        scripts/fuzz.sh build                     only builds the targets (scripts/test.sh does this early)
# Corpora, logs and crashing inputs go to a temporary folder that is removed at the end, unless
# ZOMU_FUZZ_OUT names a folder to keep them in (a run there continues from the corpora it finds).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...] | scripts/fuzz.sh build}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(decode roundtrip bundle unlock restore)

CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DZOMU_FUZZ=ON -DZOMU_GUI=OFF >/dev/null
cmake --build "$root/build-fuzz" --target fuzz_all
[ "$secs" != build ] || exit 0
bin="$root/build-fuzz/fuzz"

if [ -n "${ZOMU_FUZZ_OUT:-}" ]; then
  out=$ZOMU_FUZZ_OUT
  mkdir -p "$out"
else
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi
rm -rf "$out/seeds"
"$bin/fuzz_seeds" "$out/seeds"

# Large allocations (liblzma's encoder takes about 94 MB per call) cost AddressSanitizer most of its time in
# page faults on the shadow of each fresh mapping; keeping that shadow resident, and letting it use huge
# pages, makes the round trip about three times faster and changes no check.
export ASAN_OPTIONS=${ASAN_OPTIONS:-clear_shadow_mmap_threshold=1073741824:no_huge_pages_for_shadow=0}

# Runs target $1 for SECONDS; prints one line on success, the log's findings on failure (status 1).
fuzz_one() {
  local t=$1
  mkdir -p "$out/corpus/$t" "$out/artifacts"
  cp -r "$out/seeds/$t/." "$out/corpus/$t/" 2>/dev/null || true
  local log="$out/$t.log"
  local run=("$bin/fuzz_$t" -max_total_time="$secs" -rss_limit_mb=4096 -malloc_limit_mb=4096 -timeout=60
       -print_final_stats=1 -artifact_prefix="$out/artifacts/$t-" "$out/corpus/$t")
  if [ "$t" = restore ]; then
    # The restore job writes to a real disk: only its sandbox, its corpus and the artifacts are writable, so
    # that a regression cannot touch anything else, and a write aimed elsewhere fails with EROFS, which the
    # target reports as a finding.
    mkdir -p "$out/sandbox"
    run=(bwrap --ro-bind / / --dev /dev --proc /proc --bind "$out/sandbox" "$out/sandbox"
         --bind "$out/corpus/$t" "$out/corpus/$t" --bind "$out/artifacts" "$out/artifacts" --die-with-parent
         --setenv ZOMU_FUZZ_SANDBOX "$out/sandbox/restore" --chdir "$out/sandbox" -- "${run[@]}")
  fi
  # A crash, leak or sanitizer report ends the run with a non-zero status and leaves the input in artifacts/.
  if (cd "$out" && "${run[@]}") >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' || true)
    echo "fuzz_$t: ok, ${secs} s, ${runs:-?} runs, ${last}"
  else
    echo "fuzz_$t: FAILED (log: $log)" >&2
    grep -E 'ERROR|SUMMARY|property broken|runtime error|Test unit written' "$log" | head -n 20 >&2 || true
    tail -n 40 "$log" >&2
    return 1
  fi
}

# ZOMU_FUZZ_JOBS targets at a time (default 1): each target is one process on one core, so on a machine
# with cores to spare several run side by side, each still for SECONDS.
jobs=${ZOMU_FUZZ_JOBS:-1}
failed=()
running=()  # "pid target"
collect() {  # waits for the oldest running target
  local pid=${running[0]%% *} t=${running[0]#* }
  running=("${running[@]:1}")
  wait "$pid" || failed+=("$t")
}
for t in "${targets[@]}"; do
  [ ${#running[@]} -lt "$jobs" ] || collect
  fuzz_one "$t" &
  running+=("$! $t")
done
while [ ${#running[@]} -gt 0 ]; do collect; done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  [ -n "${ZOMU_FUZZ_OUT:-}" ] || trap - EXIT  # keep the logs and crashing inputs for a look
  [ -n "${ZOMU_FUZZ_OUT:-}" ] || echo "logs and inputs kept in $out" >&2
  exit 1
fi
