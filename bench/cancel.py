#!/usr/bin/python3
"""How soon a job stops when asked, and what progress reporting costs.

Usage: bench/cancel.py [--runs N] [--overhead-runs M] [--max-wait S] [BUILD_DIR]   (default: build, 20, 7)

Cancel: `zomu-tool job --verify` on 200 MB of text of random words, sent SIGINT at a random moment between
0.5 s and 80 % of an uncancelled run's length (or S seconds, without the uncancelled run); the time from the signal to the process's end, worst and
median of N runs (the tool polls its job every frame, 1/60 s, and the job looks at the request between
the xz coder's input pieces).

Progress: the same job with and without `--progress` (the job publishes its progress either way; the flag
adds the reader that prints it each second), medians of M interleaved runs of each.
"""
import argparse
import os
import random
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_text(path, mib):
    rng = random.Random(7)
    letters = "abcdefghijklmnopqrstuvwxyz"
    vocabulary = ["".join(rng.choices(letters, k=rng.randint(2, 10))) for _ in range(3000)]
    with open(path, "w") as f:
        for _ in range(mib):
            f.write(" ".join(rng.choices(vocabulary, k=(1 << 20) // 5))[: 1 << 20])


def run_job(tool, folder, extra):
    start = time.monotonic()
    subprocess.run([tool, "job", "--verify", *extra, "big.txt"], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.remove(os.path.join(folder, "big.txt.zomu"))
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--overhead-runs", type=int, default=7)
    parser.add_argument("--max-wait", type=float, default=0)
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    args = parser.parse_args()
    tool = os.path.join(args.build, "tools", "zomu-tool")
    rng = random.Random(1)
    with tempfile.TemporaryDirectory(prefix="zomu-bench-cancel.") as folder:
        make_text(os.path.join(folder, "big.txt"), 200)
        print(f"cores: {os.cpu_count()}; load before: {os.getloadavg()[0]:.1f}")
        if args.max_wait > 0:
            latest = args.max_wait
        else:
            whole = run_job(tool, folder, [])
            latest = 0.8 * whole
            print(f"an uncancelled job: {whole:.1f} s")

        stops = []
        for _ in range(args.runs):
            wait = rng.uniform(0.5, latest)
            job = subprocess.Popen([tool, "job", "--verify", "big.txt"], cwd=folder,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            time.sleep(wait)
            sent = time.monotonic()
            job.send_signal(signal.SIGINT)
            out, _ = job.communicate()
            stopped = time.monotonic() - sent
            left = sorted(os.listdir(folder))
            if job.returncode != 1 or "error: cancelled" not in out or left != ["big.txt"]:
                sys.exit(f"not a clean cancel after {wait:.1f} s: status {job.returncode}, {out!r}, {left}")
            stops.append(stopped)
        print(f"cancel: {len(stops)} runs, signal to exit: worst {max(stops):.3f} s, "
              f"median {statistics.median(stops):.3f} s")

        if args.overhead_runs == 0:
            return
        plain, reported = [], []
        for _ in range(args.overhead_runs):
            plain.append(run_job(tool, folder, []))
            reported.append(run_job(tool, folder, ["--progress"]))
        a, b = statistics.median(plain), statistics.median(reported)
        print(f"progress: without {a:.2f} s, with --progress {b:.2f} s (medians of {args.overhead_runs}): "
              f"{b / a:.3f} x; load after: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
