#!/usr/bin/python3
"""The xz decoder's pace through a stream, against what the restore's progress counts (XzRestoreCost, xz.h).

Usage: bench/xz_restore_pace.py [--repeat K] [--exe PATH] [TOOL]

TOOL is the zomu-tool binary (default build/tools/zomu-tool). Streams (made in a temporary folder, removed at
the end): `text` 12 MiB of text of random words, `random then text` 4 MiB of random bytes then 8 MiB of such
text, both as one xz stream at preset 6 (the encoder's setting) by Python's lzma module; `WAV planes` the xz
stream of the audio form's block in the archive that `TOOL job` makes of 68 s of a tone in pink noise (made by
sox, 12 MB), and `executable code` that of the executable form's block in the archive of a copy of
/usr/bin/ctest, each the first xz stream in its archive.

Each stream is walked by its LZMA2 chunks' headers, as the program walks them, and restored a chunk at a
time through Python's lzma (the same liblzma), the time of each chunk the least of K runs. Printed per
stream: its chunks (stored and compressed, and what each restores), the decoder's milliseconds per MB of
compressed bytes read in the compressed chunks (their least and most, chunk by chunk, and over all of them)
and per MB copied in the stored ones, and the largest gap between the part of the stream's time spent at a
chunk's end and the part counted there: by the bytes restored (the count before) and by the cost that the
program gives the stream (each compressed byte read 1, each stored byte STORED_COST).
"""
import argparse
import lzma
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cancel import make_text, make_wav  # noqa: E402

MIB = 1 << 20
STORED_COST = 1 / 200  # as in crates/zomu-core/src/lib/xz.cpp
XZ_MAGIC = b"\xfd7zXZ\x00"
HEADER = 12


def chunks_of(stream):
    """The LZMA2 chunks of the stream's first block: (start, end, stored, restored, read) for each."""
    at = HEADER + (stream[HEADER] + 1) * 4
    out = []
    while stream[at] != 0:
        c = stream[at]
        if c in (1, 2):
            restored = (stream[at + 1] << 8 | stream[at + 2]) + 1
            end = at + 3 + restored
            out.append((at, end, True, restored, restored))
        elif c >= 0x80:
            restored = ((c & 0x1F) << 16 | stream[at + 1] << 8 | stream[at + 2]) + 1
            read = (stream[at + 3] << 8 | stream[at + 4]) + 1
            end = at + (6 if c >= 0xC0 else 5) + read
            out.append((at, end, False, restored, read))
        else:
            raise ValueError("not an LZMA2 chunk at %d" % at)
        at = end
    return out


def chunk_times(stream, chunks, repeat):
    best = None
    for _ in range(repeat):
        d = lzma.LZMADecompressor()
        d.decompress(stream[: chunks[0][0]])
        times = []
        for start, end, *_ in chunks:
            t = time.perf_counter()
            d.decompress(stream[start:end])
            times.append(time.perf_counter() - t)
        best = times if best is None else [min(a, b) for a, b in zip(best, times)]
    return best


def largest_gap(times, counts):
    total_t, total_c = sum(times), sum(counts)
    t = c = gap = 0.0
    for dt, dc in zip(times, counts):
        t += dt
        c += dc
        gap = max(gap, abs(c / total_c - t / total_t))
    return gap


def first_stream(path):
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(XZ_MAGIC)
    if at < 0:
        raise SystemExit("%s holds no xz stream" % path)
    return data[at:]


def archived_stream(tool, path):
    subprocess.run([tool, "job", path], check=True, stdout=subprocess.DEVNULL)
    return first_stream(path + ".zomu")


def report(name, stream, repeat):
    chunks = chunks_of(stream)
    times = chunk_times(stream, chunks, repeat)
    compressed = [(t, c) for t, c in zip(times, chunks) if not c[2]]
    stored = [(t, c) for t, c in zip(times, chunks) if c[2]]
    per_mb = [1e3 * t / (c[4] / 1e6) for t, c in compressed if c[4] > 4096]
    over_all = 1e3 * sum(t for t, _ in compressed) / (sum(c[4] for _, c in compressed) / 1e6)
    stored_mb = sum(c[3] for _, c in stored) / 1e6
    stored_ms = "%.2f" % (1e3 * sum(t for t, _ in stored) / stored_mb) if stored else "-"
    by_restored = largest_gap(times, [c[3] for c in chunks])
    by_cost = largest_gap(times, [c[4] * (STORED_COST if c[2] else 1) for c in chunks])
    print(
        "| %s | %.1f MB, %d chunks: %d stored (%.1f MB), %d compressed (%.1f MB read, %.1f MB restored) | "
        "%.1f | %.0f-%.0f, %.1f | %s | %.3f | %.3f |"
        % (
            name,
            sum(c[3] for c in chunks) / 1e6,
            len(chunks),
            len(stored),
            stored_mb,
            len(compressed),
            sum(c[4] for _, c in compressed) / 1e6,
            sum(c[3] for _, c in compressed) / 1e6,
            1e3 * sum(times),
            min(per_mb),
            max(per_mb),
            over_all,
            stored_ms,
            by_restored,
            by_cost,
        )
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool", nargs="?", default="build/tools/zomu-tool")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--exe", default="/usr/bin/ctest")
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    folder = tempfile.mkdtemp(prefix="xz_restore_pace.")
    try:
        make_text(os.path.join(folder, "text"), 12)
        with open(os.path.join(folder, "text"), "rb") as f:
            text = f.read()
        preset6 = [{"id": lzma.FILTER_LZMA2, "preset": 6}]
        streams = [
            ("text", lzma.compress(text, format=lzma.FORMAT_XZ, filters=preset6)),
            (
                "random then text",
                lzma.compress(os.urandom(4 * MIB) + text[: 8 * MIB], format=lzma.FORMAT_XZ, filters=preset6),
            ),
        ]
        wav = os.path.join(folder, "sound.wav")
        make_wav(wav, 68)
        streams.append(("WAV planes", archived_stream(tool, wav)))
        exe = os.path.join(folder, "ctest")
        shutil.copyfile(args.exe, exe)
        streams.append(("executable code", archived_stream(tool, exe)))
        print("| stream | what it holds | ms to restore | ms per MB read, compressed chunks: least-most, all "
              "| ms per MB, stored | largest gap of the count: by bytes restored | by cost |")
        print("|---|---|---|---|---|---|---|")
        for name, stream in streams:
            report(name, stream, args.repeat)
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
