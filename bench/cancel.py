#!/usr/bin/python3
"""How soon a job stops when asked, and what progress reporting costs.

Usage: bench/cancel.py [--runs N] [--overhead-runs M] [--max-wait S] [--locked-too] [--wav SECONDS]
                       [BUILD_DIR]   (default: build, 20, 7)

Cancel: `zomu-tool job --verify --progress` on 200 MB of text of random words, sent SIGINT at a random
moment: run k of N draws its moment from the k-th of N equal slices of an uncancelled run's length (from
0.5 s on), so that the moments cover the whole job, its checking and writing at the end included (or from
0.5 s to S seconds, without the uncancelled run). The time from the signal to the process's end, worst and
median (the tool polls its job every frame, 1/60 s, and the job looks at the request between the xz coder's
input pieces and between the pieces of every other step), and the phase the job last reported before the
signal. A signal that comes after the archive is in place is too late to cancel: the job ends as usual
(status 0, the archive written), which is counted apart and not as a cancel. With --locked-too every other
run also locks (`--lock`, password on standard input), and the uncancelled run is a locked one. With --wav
the input is instead a WAV file of that many seconds of a tone in noise (44.1 kHz, stereo, 16-bit, made by
sox: 176 kB a second), which the job holds whole for its audio form.

Progress: the same job with and without `--progress` (the job publishes its progress either way; the flag
adds the reader that prints it each second), medians of M interleaved runs of each. bench/progress_overhead.py
measures what publishing itself costs.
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


def make_wav(path, seconds):
    subprocess.run(["sox", "-V1", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", str(seconds),
                    "sine", "440", "pinknoise", "tremolo", "3", "40", "vol", "0.4"], check=True)


PASSWORD = "correct horse"


def start_job(tool, folder, name, extra, locked, **kwargs):
    flags = ["--lock", "--password-stdin"] if locked else []
    job = subprocess.Popen([tool, "job", "--verify", *flags, *extra, name], cwd=folder,
                           stdin=subprocess.PIPE, text=True, **kwargs)
    job.stdin.write(PASSWORD + "\n" if locked else "")
    job.stdin.close()
    return job


def run_job(tool, folder, name, extra, locked=False):
    start = time.monotonic()
    job = start_job(tool, folder, name, extra, locked, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if job.wait() != 0:
        sys.exit(f"the uncancelled job failed with status {job.returncode}")
    os.remove(os.path.join(folder, name + ".zomu"))
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--overhead-runs", type=int, default=7)
    parser.add_argument("--max-wait", type=float, default=0)
    parser.add_argument("--locked-too", action="store_true")
    parser.add_argument("--wav", type=int, default=0)
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    args = parser.parse_args()
    tool = os.path.join(args.build, "tools", "zomu-tool")
    rng = random.Random(1)
    with tempfile.TemporaryDirectory(prefix="zomu-bench-cancel.") as folder:
        name = "big.wav" if args.wav else "big.txt"
        if args.wav:
            make_wav(os.path.join(folder, name), args.wav)
        else:
            make_text(os.path.join(folder, name), 200)
        print(f"input: {name}, {os.path.getsize(os.path.join(folder, name)) / 1e6:.1f} MB; "
              f"cores: {len(os.sched_getaffinity(0))}; load before: {os.getloadavg()[0]:.1f}")
        if args.max_wait > 0:
            start, length = 0.5, args.max_wait - 0.5
        else:
            whole = run_job(tool, folder, name, [], locked=args.locked_too)
            start, length = 0.5, whole - 0.5
            print(f"an uncancelled job{' (locked)' if args.locked_too else ''}: {whole:.1f} s")

        stops, late = [], 0
        for run in range(args.runs):
            wait = start + length * (run + rng.random()) / args.runs
            locked = args.locked_too and run % 2 == 1
            job = start_job(tool, folder, name, ["--progress"], locked, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
            time.sleep(wait)
            sent = time.monotonic()
            job.send_signal(signal.SIGINT)
            out = job.stdout.read()  # its standard input is already closed, so not communicate()
            job.wait()
            stopped = time.monotonic() - sent
            reports = [line for line in out.splitlines() if line.startswith("progress: ")]
            phase = reports[-1][len("progress: "):] if reports else "before the first report"
            left = sorted(os.listdir(folder))
            if job.returncode == 0 and left == sorted([name, name + ".zomu"]):
                os.remove(os.path.join(folder, name + ".zomu"))
                late += 1
                print(f"  run {run + 1}: signal at {wait:.1f} s, after the archive was in place "
                      f"(last report {phase}): finished as usual", flush=True)
                continue
            if job.returncode != 1 or "error: cancelled" not in out or left != [name]:
                sys.exit(f"not a clean cancel after {wait:.1f} s: status {job.returncode}, {out!r}, {left}")
            stops.append(stopped)
            print(f"  run {run + 1}: {'locked, ' if locked else ''}signal at {wait:.1f} s (last report "
                  f"{phase}), stopped {stopped:.3f} s later", flush=True)
        print(f"cancel: {len(stops)} cancels, signal to exit: worst {max(stops):.3f} s, "
              f"median {statistics.median(stops):.3f} s; {late} signals too late; "
              f"load after: {os.getloadavg()[0]:.1f}")

        if args.overhead_runs == 0:
            return
        plain, reported = [], []
        for _ in range(args.overhead_runs):
            plain.append(run_job(tool, folder, name, []))
            reported.append(run_job(tool, folder, name, ["--progress"]))
        a, b = statistics.median(plain), statistics.median(reported)
        print(f"progress: without {a:.2f} s, with --progress {b:.2f} s (medians of {args.overhead_runs}): "
              f"{b / a:.3f} x; load after: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
