#!/usr/bin/python3
"""The xz coder's pace through a stream, against the model that the progress counts by (xz_pace.h).

Usage: bench/xz_pace.py [--mib N] [--repeat K] [--exe PATH] [--file PATH]...

Each input (text of random words, random bytes, a WAV of a tone in noise made by sox, an executable, and each
--file given, each cut to N MiB, 16 by default) is compressed as one xz stream at preset 6, the encoder's
setting, fed 1/64 of it at a time through Python's lzma module (the same liblzma). For each eighth of the
input the script prints the part of the stream's time spent when that much had been fed, the median of K
runs, beside what the model gives: a byte at x costs 1 - (1 - FIRST) (1 - x/D)^2 of a byte once the
dictionary D (8 MiB) is full.
"""
import argparse
import lzma
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cancel import make_text, make_wav  # noqa: E402

MIB = 1 << 20
DICTIONARY = 8 * MIB
FIRST = 0.4  # as in crates/zomu-core/src/lib/xz_pace.h
STEPS = 64


def model_cost(x):
    ramp = (1 - FIRST) * DICTIONARY / 3
    if x >= DICTIONARY:
        return x - ramp
    left = 1 - x / DICTIONARY
    return x - ramp * (1 - left ** 3)


def time_shares(data):
    """The part of the stream's time spent once each sixty-fourth of `data` has been fed."""
    coder = lzma.LZMACompressor(format=lzma.FORMAT_XZ, preset=6)
    step = len(data) // STEPS
    marks = []
    start = time.perf_counter()
    for k in range(STEPS):
        end = len(data) if k == STEPS - 1 else (k + 1) * step
        coder.compress(data[k * step:end])
        marks.append(time.perf_counter() - start)
    coder.flush()
    total = time.perf_counter() - start
    return [m / total for m in marks], total


def inputs(folder, mib, exe, files):
    text = os.path.join(folder, "text.txt")
    make_text(text, mib)
    wav = os.path.join(folder, "sound.wav")
    make_wav(wav, 1 + mib * MIB // 176400)
    made = {"text": text, "random": None, "wav": wav, "executable": exe}
    made.update({os.path.basename(f): f for f in files})
    for name, path in made.items():
        if path is None:
            yield name, os.urandom(mib * MIB)
        else:
            with open(path, "rb") as f:
                yield name, f.read(mib * MIB)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mib", type=int, default=16)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--exe", default=shutil.which("ctest") or "/usr/bin/ctest")
    parser.add_argument("--file", action="append", default=[])
    args = parser.parse_args()
    eighths = [STEPS // 8 * (k + 1) - 1 for k in range(8)]
    folder = tempfile.mkdtemp()
    try:
        print("| input | size | seconds | time spent at each eighth of the input fed (median of runs) |")
        print("|---|---|---|---|")
        size = None
        for name, data in inputs(folder, args.mib, args.exe, args.file):
            runs = [time_shares(data) for _ in range(args.repeat)]
            shares = [statistics.median(r[0][k] for r in runs) for k in eighths]
            seconds = statistics.median(r[1] for r in runs)
            size = len(data)
            print(f"| {name} | {size / MIB:.1f} MiB | {seconds:.2f} | {' '.join(f'{s:.3f}' for s in shares)} |")
            whole = model_cost(size)
            model = [model_cost(size * (k + 1) / 8) / whole for k in range(8)]
            print(f"| model | {size / MIB:.1f} MiB | | {' '.join(f'{s:.3f}' for s in model)} |")
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
