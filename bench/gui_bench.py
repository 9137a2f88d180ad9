#!/usr/bin/python3
"""Measures the desktop program in Xvfb: the CPU of a still window, the frame rate and CPU while a job
runs, and the job's time in the window against `zomu-tool job` on the same input.

Usage: bench/gui_bench.py --zomu build/crates/zomu-gui/zomu --tool build/tools/zomu-tool [--mb 48] [--runs 3]
Run it on a quiet machine; it prints a Markdown table for bench/RESULTS.md."""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from zomu_e2e import Desktop, wait_for  # noqa: E402
from Xlib import X, display  # noqa: E402
from Xlib.ext import damage  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def thread_cpu(pid):
    """CPU seconds of each live thread of a process, by thread id."""
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            threads[int(tid)] = cpu_seconds(pid, int(tid))
        except OSError:  # the thread ended while we looked
            pass
    return threads


def cpu_seconds(pid, tid=None):
    """User plus system CPU time of a process, or of one of its threads."""
    path = f"/proc/{pid}/stat" if tid is None else f"/proc/{pid}/task/{tid}/stat"
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


class FrameCounter:
    """Counts the frames the window puts on screen, from the X server's DAMAGE reports."""

    def __init__(self, display_name, window_id):
        self.d = display.Display(display_name)
        self.d.damage_query_version()
        self.notify = self.d.query_extension("DAMAGE").first_event + damage.DamageNotifyCode
        self.window = self.d.create_resource_object("window", window_id)
        self.damage = self.window.damage_create(damage.DamageReportNonEmpty)
        self.frames = 0
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            while self.d.pending_events():
                ev = self.d.next_event()
                if ev.type == self.notify:
                    self.frames += 1
                    self.d.damage_subtract(self.damage)
            time.sleep(0.001)

    def stop(self):
        self.running = False
        self.thread.join()


def make_input(path, megabytes):
    """Half log-like text, half slowly varying binary records: the encoder works on it for a while."""
    rng = random.Random(11)
    words = [b"alpha", b"beta", b"gamma", b"delta", b"omega", b"sigma", b"kappa"]
    with open(path, "wb") as f:
        written = 0
        while written < megabytes << 20:
            text = b"".join(b"%09d %s %s %.5f\n" % (rng.randrange(10**9), rng.choice(words), rng.choice(words),
                                                     rng.random()) for _ in range(2000))
            records = bytes((i * 7 + rng.randrange(4)) & 0xFF for i in range(len(text)))
            f.write(text + records)
            written += len(text) + len(records)


def idle_cpu(desk, seconds):
    pid = desk.app.pid
    time.sleep(1)  # let the last frames after input settle
    before = cpu_seconds(pid)
    time.sleep(seconds)
    return (cpu_seconds(pid) - before) / seconds * 100


def window_job(desk, path, archive):
    """Runs one job from the window. Returns (wall seconds, frames per second, UI CPU %, job CPU seconds).
    The UI is the main thread plus the threads that outlive the job (the renderer's); the job is the rest:
    its worker thread has ended by then, and its time stays in the process's total."""
    if os.path.exists(archive):
        os.remove(archive)
    counter = FrameCounter(desk.display_name, desk.window.id)
    pid = desk.app.pid
    threads_before, all_before = thread_cpu(pid), cpu_seconds(pid)
    desk.click_action()
    started = time.monotonic()
    frames_before = counter.frames
    wait_for(lambda: os.path.exists(archive), 600, "the archive")
    wall = time.monotonic() - started
    frames = counter.frames - frames_before
    counter.stop()
    time.sleep(0.2)  # let the worker thread end
    threads_after, everything = thread_cpu(pid), cpu_seconds(pid) - all_before
    ui = sum(threads_after[t] - threads_before[t] for t in threads_after if t in threads_before)
    return wall, frames / wall, ui / wall * 100, everything - ui


def tool_job(tool, path, archive):
    """Runs the same job with zomu-tool; returns (wall seconds, CPU seconds)."""
    if os.path.exists(archive):
        os.remove(archive)
    started = time.monotonic()
    child = subprocess.Popen([tool, "job", path], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    return time.monotonic() - started, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zomu", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--mb", type=int, default=48)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--idle-seconds", type=int, default=10)
    options = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="zomu-bench-") as tmp:
        path = os.path.join(tmp, "input.bin")
        archive = path + ".zomu"
        make_input(path, options.mb)
        with Desktop(options.zomu, os.path.join(tmp, "artifacts"), "bench") as desk:
            desk.start_app()
            idle_welcome = idle_cpu(desk, options.idle_seconds)
            desk.continue_to_main()
            idle_main = idle_cpu(desk, options.idle_seconds)
            desk.type_path(path)
            desk.wait_text(["Shrink it"])
            window_runs, tool_runs = [], []
            for i in range(options.runs):  # alternate the order, so that a drift in load hits both alike
                if i % 2:
                    tool_runs.append(tool_job(options.tool, path, archive))
                window_runs.append(window_job(desk, path, archive))
                if not i % 2:
                    tool_runs.append(tool_job(options.tool, path, archive))
            # the result card once its reveal is over
            desk.wait_text(["smaller"], timeout=30)
            idle_card = idle_cpu(desk, options.idle_seconds)

    window_wall = statistics.median(r[0] for r in window_runs)
    tool_wall = statistics.median(r[0] for r in tool_runs)
    window_cpu = statistics.median(r[3] for r in window_runs)
    tool_cpu = statistics.median(r[1] for r in tool_runs)
    print(f"| still window, welcome page, {options.idle_seconds} s | {idle_welcome:.2f} % CPU |")
    print(f"| still window, main screen, {options.idle_seconds} s | {idle_main:.2f} % CPU |")
    print(f"| still window, result card shown, {options.idle_seconds} s | {idle_card:.2f} % CPU |")
    print(f"| frames per second while a job runs | {statistics.median(r[1] for r in window_runs):.1f} |")
    print(f"| UI CPU while a job runs (main thread and renderer threads) | "
          f"{statistics.median(r[2] for r in window_runs):.1f} % |")
    print(f"| job in the window, {options.mb} MiB, median of {options.runs}: wall / CPU | "
          f"{window_wall:.2f} s / {window_cpu:.2f} s |")
    print(f"| `zomu-tool job`, same input, median of {options.runs}: wall / CPU | {tool_wall:.2f} s / {tool_cpu:.2f} s |")
    print(f"| window / tool: wall / CPU | {window_wall / tool_wall:.3f} × / {window_cpu / tool_cpu:.3f} × |")
    print(f"| load average at the end | {os.getloadavg()[0]:.1f} |")


if __name__ == "__main__":
    main()
