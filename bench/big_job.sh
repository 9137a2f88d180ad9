#!/usr/bin/env bash
# Archives an 8 GiB folder with "Double-check" and a password, then restores it, and reports each job's
# peak resident memory (from /usr/bin/time) and whether the restored folder is identical (diff -r).
#
# Usage: bench/big_job.sh [BUILD_DIR]   (default: build; needs BUILD_DIR/tools/zomu-tool)
#
# The folder: seven sparse 1 GiB files (holes, with a few written blocks) and one 1 GiB file that holds
# 256 MiB of random bytes after a hole. Restoring writes the holes out as zeros, so the run needs about
# 17 GiB of free disk (restored folder, the staged bundle, the archive). The data lives in a temporary
# folder that is removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
tool=$build/tools/zomu-tool
[ -x "$tool" ] || { echo "no $tool: build first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zomu-bench-big.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/big"
for i in 1 2 3 4 5 6 7; do
  truncate -s 1G "$work/big/sparse$i.img"
  # A few written blocks so that not every chunk is a run.
  for at in 100 400 900; do
    printf 'block %s of file %s\n' "$at" "$i" | dd of="$work/big/sparse$i.img" bs=1M seek="$at" conv=notrunc status=none
  done
done
truncate -s 768M "$work/big/random.bin"
head -c 256M /dev/urandom >>"$work/big/random.bin"

# Runs the shell command given with the password on standard input; prints its peak resident memory in MiB.
peak_mib() {
  /usr/bin/time -f '%M' -o "$work/rss" sh -c "$1" <"$work/pw" >"$work/out" 2>&1 || { cat "$work/out" >&2; exit 1; }
  awk '{ printf "%.0f", $1 / 1024 }' "$work/rss"
}
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

cd "$work"
echo "cores: $(nproc)"
start=$(date +%s.%N)
printf 'secret\n' >"$work/pw"
archive_mib=$(peak_mib "'$tool' job --verify --lock --password-stdin big")
mid=$(date +%s.%N)
echo "archive (check, lock): peak $archive_mib MiB, $(secs "$start" "$mid") s, archive $(stat -c %s big.zomu) bytes"
mv big original
restore_mib=$(peak_mib "'$tool' job --password-stdin big.zomu")
end=$(date +%s.%N)
echo "restore: peak $restore_mib MiB, $(secs "$mid" "$end") s"
if diff -r original big_files/big >/dev/null; then echo "diff -r: identical"; else echo "diff -r: DIFFERENT"; exit 1; fi
