#!/usr/bin/python3
"""What publishing a job's progress costs.

Usage: bench/progress_overhead.py [--runs N] [--mb M] [BUILD_DIR]   (default: 7 runs, 200 MB, build)

The same `zomu-tool job-phases --verify` job on M MB of log-like text, run two ways, alternately, N times each:
  published    `--read-progress`: the job publishes its progress (the codec counts the bytes its xz coders
               take in, the job its stages and the bytes checked and written) and a thread reads it once per
               frame, 1/60 s, as the window's loop does;
  unpublished  `--unpublished`: the job publishes nothing and its codec counts nothing; no reader.
Everything else is the same run_job. The figure is the job's own wall clock (`total:`), which leaves out
the process's start and end, and the CPU time of the whole process; medians of N runs of each. The text is
quick to compress (few distinct words), so that the codec reports its pieces at a high rate and the cost of
publishing, if any, weighs as much as it can.
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_log_text(path, mb):
    rng = random.Random(5)
    words = ["open", "read", "write", "close", "seek", "sync", "map", "lock", "ok", "retry", "done", "wait"]
    with open(path, "w") as f:
        written = 0
        while written < mb * 1_000_000:
            lines = "".join(f"{rng.randrange(10**6):06d} {rng.choice(words)} {rng.choice(words)} "
                            f"{rng.randrange(4096)}\n" for _ in range(20000))
            f.write(lines)
            written += len(lines)


def run(tool, folder, flag):
    child = subprocess.Popen([tool, "job-phases", "--verify", flag, "big.txt"], cwd=folder,
                             stdout=subprocess.PIPE, text=True)
    out, _ = child.communicate()
    if child.returncode != 0:
        sys.exit(f"job-phases {flag} failed: {out!r}")
    os.remove(os.path.join(folder, "big.txt.zomu"))
    fields = dict(line.split(": ", 1) for line in out.splitlines())
    return float(fields["total"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--mb", type=int, default=200)
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    args = parser.parse_args()
    tool = os.path.join(args.build, "tools", "zomu-tool")
    with tempfile.TemporaryDirectory(prefix="zomu-bench-progress.") as folder:
        make_log_text(os.path.join(folder, "big.txt"), args.mb)
        print(f"input: {os.path.getsize(os.path.join(folder, 'big.txt')) / 1e6:.1f} MB of log-like text; "
              f"cores: {len(os.sched_getaffinity(0))}; load before: {os.getloadavg()[0]:.1f}", flush=True)
        published, unpublished = [], []
        cpu_published, cpu_unpublished = [], []
        for i in range(args.runs):
            # Alternate which goes first, so that a drift in the machine's load hits both alike.
            order = [("--read-progress", published, cpu_published), ("--unpublished", unpublished, cpu_unpublished)]
            for flag, times, cpus in order if i % 2 == 0 else reversed(order):
                before = os.times()
                times.append(run(tool, folder, flag))
                after = os.times()
                cpus.append(after.children_user + after.children_system - before.children_user -
                            before.children_system)
                print(f"  run {i + 1} {flag}: job {times[-1]:.2f} s, CPU {cpus[-1]:.2f} s", flush=True)
        a, b = statistics.median(unpublished), statistics.median(published)
        ca, cb = statistics.median(cpu_unpublished), statistics.median(cpu_published)
        print(f"job wall, medians of {args.runs}: unpublished {a:.2f} s, published and read {b:.2f} s: {b / a:.3f} x")
        print(f"process CPU, medians of {args.runs}: unpublished {ca:.2f} s, published and read {cb:.2f} s: "
              f"{cb / ca:.3f} x")
        print(f"load after: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
