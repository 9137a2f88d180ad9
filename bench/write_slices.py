#!/usr/bin/python3
"""How fast the kernel takes 1 GiB written into a new file, by the size of each write() call.

Usage: bench/write_slices.py [--runs N] [--pause S] [--sizes LIST] [DIR]   (default: 5 runs, 8 s,
       64K,256K,1M,16M, a temporary folder in the current one)

Each size writes 1 GiB of ones into a new file from one buffer of that size (already touched), one write()
per buffer, then syncs; `copy_file_range` of a 1 GiB file in the page cache (what `cp` does) runs as the peer.
Every command starts after a `sync` and a pause, and the runs interleave; the table gives the medians of N
for the write calls, the `sync` after them, and both together.
"""
import argparse
import os
import statistics
import tempfile
import time

GIB = 1 << 30


def size_of(text):
    units = {"K": 1 << 10, "M": 1 << 20}
    return int(text[:-1]) * units[text[-1]] if text[-1] in units else int(text)


def timed_sync():
    start = time.monotonic()
    os.sync()
    return time.monotonic() - start


def write_in(path, size):
    buffer = b"\x01" * size
    start = time.monotonic()
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    view = memoryview(buffer)
    for _ in range(GIB // size):
        done = 0
        while done < size:
            done += os.write(fd, view[done:])
    os.close(fd)
    return time.monotonic() - start


def copy_from(source, path):
    start = time.monotonic()
    with open(source, "rb") as src, open(path, "wb") as out:
        left = GIB
        while left:
            n = os.copy_file_range(src.fileno(), out.fileno(), min(left, 1 << 30))
            if n == 0:
                raise RuntimeError("source ended early")
            left -= n
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--pause", type=float, default=8)
    parser.add_argument("--sizes", default="64K,256K,1M,16M")
    parser.add_argument("dir", nargs="?", default=".")
    args = parser.parse_args()
    sizes = args.sizes.split(",")
    print(f"load before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}", flush=True)
    with tempfile.TemporaryDirectory(prefix="zomu-bench-writes.", dir=args.dir) as work:
        source = os.path.join(work, "source")
        write_in(source, 1 << 20)
        out = os.path.join(work, "out")
        figures = {name: [] for name in sizes + ["copy_file_range"]}
        for run in range(args.runs):
            names = list(figures)
            if run % 2:
                names.reverse()
            for name in names:
                os.sync()
                time.sleep(args.pause)
                took = copy_from(source, out) if name == "copy_file_range" else write_in(out, size_of(name))
                flush = timed_sync()
                figures[name].append((took, flush))
                os.remove(out)
            print(f"run {run + 1}: " + ", ".join(f"{n} {figures[n][-1][0]:.3f}+{figures[n][-1][1]:.3f}"
                                                   for n in figures) +
                  f" | load {os.getloadavg()[0]:.2f}", flush=True)
        print("| write size | writes | `sync` | together |")
        print("|---|---|---|---|")
        for name, rows in figures.items():
            writes = statistics.median(r[0] for r in rows)
            flush = statistics.median(r[1] for r in rows)
            together = statistics.median(r[0] + r[1] for r in rows)
            print(f"| {name} | {writes:.3f} | {flush:.3f} | {together:.3f} |")
    print(f"load after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
