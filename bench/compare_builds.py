#!/usr/bin/python3
"""The archive job of two builds on the same data, interleaved: is a change free?

Usage: bench/compare_builds.py [--runs N] [--pause S] [--cases LIST] BEFORE_BUILD AFTER_BUILD
       (default: 7 runs, 5 s, small,zeros)

Cases as bench/jobs.py makes them: `small` (10,000 text files of 512 bytes to 3 KiB in 100 folders) and
`zeros` (one 1 GiB file of zeros). Each run archives the case once with each build (`zomu-tool job-phases
INPUT`), the order swapped every second run, each job after a `sync` and a pause, with a warm page cache;
the archive is removed after each job. Three figures per job, from job-phases: `total` (the job's wall
time), `file_work` (the wall time of the job's thread in its file work) and `job_thread_cpu` (that thread's
CPU time). The table gives the medians of N runs of each build and the ratio after / before.
"""
import argparse
import importlib.util
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FIGURES = ("total", "file_work", "job_thread_cpu")


def load_jobs_bench():
    spec = importlib.util.spec_from_file_location("jobs_bench", os.path.join(HERE, "jobs.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def archive_once(tool, path, pause):
    os.sync()
    time.sleep(pause)
    out = subprocess.run([tool, "job-phases", path], check=True, capture_output=True, text=True).stdout
    figures = {k: float(v) for k, v in (line.split(": ") for line in out.splitlines())}
    os.remove(path.rstrip("/") + ".zomu")
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--pause", type=float, default=5)
    parser.add_argument("--cases", default="small,zeros")
    parser.add_argument("before")
    parser.add_argument("after")
    args = parser.parse_args()
    tools = {side: os.path.join(getattr(args, side), "tools", "zomu-tool") for side in ("before", "after")}
    for tool in tools.values():
        if not os.access(tool, os.X_OK):
            sys.exit(f"no {tool}: build first")
    jobs = load_jobs_bench()
    print(f"load before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}", flush=True)
    with tempfile.TemporaryDirectory(prefix="zomu-bench-builds.") as work:
        for name in args.cases.split(","):
            path = os.path.join(work, name)
            if name == "small":
                jobs.make_small(path)
            elif name == "zeros":
                jobs.make_big(path, "/dev/zero")
            else:
                sys.exit(f"unknown case {name}")
            rows = {"before": [], "after": []}
            for i in range(args.runs):
                order = ("before", "after") if i % 2 == 0 else ("after", "before")
                for side in order:
                    rows[side].append(archive_once(tools[side], path, args.pause))
                print(f"{name} run {i + 1}: " + " | ".join(
                    f"{side} " + " ".join(f"{k} {rows[side][-1][k]:.3f}" for k in FIGURES)
                    for side in ("before", "after")) + f" | load {os.getloadavg()[0]:.2f}", flush=True)
            for k in FIGURES:
                before = statistics.median(r[k] for r in rows["before"])
                after = statistics.median(r[k] for r in rows["after"])
                print(f"| {name} | {k} | {before:.3f} | {after:.3f} | {after / before:.3f} |", flush=True)
    print(f"load after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
