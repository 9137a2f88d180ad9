#!/usr/bin/env bash
# Makes the codec benchmark's varied set of files in DIR (default /tmp/zomu-corpus) from what a Debian
# machine with the project's packages holds, plus generated data. Usage: bench/make_corpus.sh [DIR]
set -euo pipefail
dir=${1:-/tmp/zomu-corpus}
mkdir -p "$dir"

# Text: the vim documentation and Perl's collation table, about 12 MB.
cat /usr/share/vim/vim90/doc/*.txt /usr/share/perl/5.36.0/Unicode/Collate/allkeys.txt > "$dir/text.txt"
# Text of another kind, exactly 6 MiB: the licence texts, then the troff sources of the section 1 manual
# pages in name order. The speed benchmark repeats it 8 times for its 48 MiB text.
# (head ends the pipe early on purpose.)
(set +o pipefail
 { cat /usr/share/common-licenses/*; LC_ALL=C find /usr/share/man/man1 -name '*.gz' -type f | LC_ALL=C sort |
     xargs zcat -f; } 2>/dev/null | head -c $((6 * 1024 * 1024)) > "$dir/text_man_licenses.txt")
# An executable (ELF).
cp "$(command -v git)" "$dir/git.elf"
# Incompressible data.
head -c $((4 * 1024 * 1024)) /dev/urandom > "$dir/random.bin"
# Zeros over two chunks, and a 32-bit counter over one chunk and a part.
head -c $((32 * 1024 * 1024)) /dev/zero > "$dir/zeros.bin"
python3 -c "
import struct, sys
sys.stdout.buffer.write(struct.pack('<%dI' % (5 * 1024 * 1024), *range(1000, 1000 + 5 * 1024 * 1024)))
" > "$dir/counter.bin"
# 16-bit stereo PCM audio (a WAV file; chunked until the whole-file audio encoder is in).
sox -n -r 44100 -b 16 -c 2 "$dir/tone.wav" synth 10 sine 440 sine 660 vol 0.5
ls -l "$dir"
