#!/usr/bin/env bash
# Times the file work of the jobs (walking, reading, packing, writing: everything but the codec and the
# lock) against tar and cp on the same data, for a folder of 10,000 small files and for one 1 GiB file.
#
# Usage: bench/jobs.sh [--random] [BUILD_DIR]   (default: build; needs BUILD_DIR/tools/zomu-tool)
#   --random  adds a 1 GiB file of random bytes, whose archive is as large as the file (the codec then
#             runs far longer than on the other cases)
#
# The job's figures come from `zomu-tool job-phases`, which runs run_job itself and reports its wall time
# and the time spent inside encode/decode/encrypt/decrypt; the file work is the difference. The baseline is
# `tar -cf` of the data plus `cp -r` of it followed by `sync`. Every run starts with a warm page cache
# (the data has just been written), after a `sync`, so that no run pays for flushing another's writes, and
# after a pause: a virtual machine's host takes back memory a few seconds after the guest frees it, and
# the first touch of such memory is costly, so without the pause a run that follows one freeing a GiB
# (of buffers or of a deleted file's cache) would get its memory cheaper than the run before it.
# The data lives in a temporary folder that is removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
random=0
if [ "${1:-}" = --random ]; then
  random=1
  shift
fi
build=${1:-$root/build}
tool=$build/tools/zomu-tool
[ -x "$tool" ] || { echo "no $tool: build first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zomu-bench-jobs.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
# Seconds taken by the command given.
timed() {
  local start end
  start=$(now)
  "$@" >/dev/null
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }'
}
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
# One field of `zomu-tool job-phases`.
field() { sed -n "s/^$1: //p" <<<"$2"; }
settle() {
  sync
  sleep 10
}

# Prints one table row: case, job file work, its parts, codec, baseline, ratio.
measure() {
  local name=$1 input=$2 phases tar cp base file_work ratio
  settle
  phases=$("$tool" job-phases "$input")
  settle
  tar=$(timed tar -cf "$work/out.tar" -C "$(dirname "$input")" "$(basename "$input")")
  settle
  cp=$(timed sh -c "cp -r '$input' '$work/copy' && sync")
  rm -rf "$work/out.tar" "$work/copy"
  base=$(calc "$tar + $cp")
  file_work=$(field file_work "$phases")
  ratio=$(calc "$file_work / $base")
  printf '| %s | %.3f | %.3f / %.3f / %.3f | %.3f | %.3f + %.3f = %.3f | %.2f |\n' "$name" "$file_work" \
    "$(field gather "$phases")" "$(field pack "$phases")" "$(field write "$phases")" "$(field codec "$phases")" \
    "$tar" "$cp" "$base" "$ratio"
}

# Prints the restore of the archive made by the case before, for information.
measure_restore() {
  local name=$1 archive=$2 result=$3 phases
  settle
  phases=$("$tool" job-phases "$archive")
  printf '| %s (restore) | %.3f | %.3f / %.3f / %.3f | %.3f | | |\n' "$name" "$(field file_work "$phases")" \
    "$(field gather "$phases")" "$(field pack "$phases")" "$(field write "$phases")" "$(field codec "$phases")"
  rm -rf "$result"
}

# 10,000 files of 512 bytes to 3 KiB of text in 100 folders (text, so that the codec, which the figures
# leave out, stays short).
python3 - "$work/small" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(1)
words = "archive shrink restore chunk delta window lossless stride entropy bytes folder file".split()
for d in range(100):
    os.makedirs(f"{root}/d{d:03}")
    for f in range(100):
        size = rng.randint(512, 3072)
        text = " ".join(rng.choice(words) for _ in range(size // 4))[:size]
        with open(f"{root}/d{d:03}/f{f:03}.txt", "w") as out:
            out.write(text)
PY
# 1 GiB of zeros: the codec runs through it quickly, and the file work is the same as for any content
# (reading 1 GiB; the restore writes 1 GiB).
head -c 1073741824 /dev/zero >"$work/big.bin"

echo "| case | job file work (s) | gather / pack / write (s) | codec (s) | tar -cf + cp && sync (s) | ratio |"
echo "|---|---|---|---|---|---|"
measure "10,000 files, $(du -sh --apparent-size "$work/small" | cut -f1)" "$work/small"
measure_restore "10,000 files" "$work/small.zomu" "$work/small_files"
rm -f "$work/small.zomu"
measure "1 GiB file" "$work/big.bin"
# Restored under a new name, so that the restore writes a new file as the archive job did.
mv "$work/big.bin.zomu" "$work/restored.zomu"
measure_restore "1 GiB file" "$work/restored.zomu" "$work/restored"
rm -rf "$work/restored" "$work/restored.zomu" "$work/big.bin"

if [ "$random" = 1 ]; then
  head -c 1073741824 /dev/urandom >"$work/random.bin"
  measure "1 GiB of random bytes" "$work/random.bin"
  mv "$work/random.bin.zomu" "$work/random-restored.zomu"
  measure_restore "1 GiB of random bytes" "$work/random-restored.zomu" "$work/random-restored"
fi
