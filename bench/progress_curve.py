#!/usr/bin/python3
"""How truthfully a job's progress tells how far it has come.

Usage: bench/progress_curve.py [--jobs LIST] [--pause S] [--every S] [--png PATH] [--traces FILE] [TOOL]
       bench/progress_curve.py --replot FILE [--png PATH]     (the figures and plots of a saved run again)
       bench/progress_curve.py --self-check                   (the figures of made-up traces, known answers)
TOOL is the zomu-tool binary (default build/tools/zomu-tool). Default jobs: all six inputs, each archived
and then its archive restored, the 200 MiB text last. With --traces the traces are saved after every job.

Inputs (made in a temporary folder, removed at the end): `text` 12 MiB of text of random words (one chunk),
`wav` 68 s of a tone in pink noise (44.1 kHz, stereo, 16-bit, 12 MB, made by sox), `exe` a copy of
/usr/bin/ctest (10.7 MB, x86-64 ELF), `random` 64 MiB of random bytes, `small` 10,000 text files of 512 bytes
to 3 KiB in 100 folders, `chunks` 200 MiB of text like `text`'s (thirteen chunks). Each is archived with
`zomu-tool job --verify --lock --password-stdin --progress --progress-every 0.05` (the password on standard
input), then the archive is restored with the same flags and the result compared with the input. Every job
starts after a `sync` and a pause.

Each progress line is stamped with the time its bytes arrive on the tool's standard error: these are the
fraction's record, one every 0.05 s (and one when the phase changes, and one as soon as the fraction moves
again after a line that found it standing still, which places the end of a step that cannot report; the tool
looks for both every 2 ms). A job runs from the moment before the tool is started to the final line, the one
whose fraction is 1.0000 (printed once the result is known; if none comes, to the tool's exit); the fraction
is 0 at the start. Two steps that cannot report are left out: the key derivation (every hold whose line reads
"locking" or "unlocking" while the fraction does not move), and the final sync (the holds at the end of the
stand-still that the final line ends, whose line reads "writing the archive" or "writing the files": the
commit syncs the output and its folder); the phase of a hold is that of the line that starts it, so a
left-out step may be placed late by up to the tool's look (2 ms) where its phase begins with it, else by up to
one interval (0.05 s). Per job, as the lines show them:
- the largest gap between the fraction and elapsed/total at any line, on a clock that stops during the
  left-out steps (elapsed and total both less the time left out before that line, and in all);
- the longest stand-still: the longest time from the first line that shows a fraction to the last line that
  shows it, left-out steps aside (after the last such line the fraction may have moved at any moment before
  the next line, so that time is not known to be still);
- the time left at 25, 50 and 75 % of the job: the figure of the last line at or before that moment,
  against the real rest (the job's end less that line's arrival), as (shown - real) / real; and the worst
  such error of any line from 25 to 75 % of the job. A line with no figure ("left=-") counts as none shown,
  a miss once a figure is due: 2 s after the first line whose fraction is above 0, and a reading (0.1 s),
  since the program shows the time left once the fraction has moved for about 2 s.
Targets: the stand-still at most 10 % of the job's time; the gap at most 0.2; the time left within +-35 % of
the real rest at 25, 50 and 75 %.
Also shown, not judged: the gap and stand-still of each line's fraction held until the next line (a bound
that adds the line interval to both: the gap at both ends of each hold, in full and on the stopped clock; a
stand-still to the first line that shows another fraction), and the least that holding allows a fraction
exact and moving at every line (the longest line interval over the counted time, and its length). In a
restore of half a second with 0.25 s of key derivation, one 0.05 s interval is 10 % of the job and about
0.17 of its counted time.

The plots (--png, default bench/progress_curve.png): fraction against time for each job, elapsed/total as
the diagonal with the +-0.2 band around it, left-out holds shaded. Beside it (the same name with `_left`)
the time left shown against the real rest.
"""
import argparse
import dataclasses
import filecmp
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cancel import PASSWORD, make_text, make_wav  # noqa: E402
from jobs import make_small  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIB = 1 << 20
KEY_DERIVATION = ("locking", "unlocking")
WRITING = ("writing the archive", "writing the files")
SHARES = (0.25, 0.5, 0.75)
MAX_STILL, MAX_GAP, MAX_LEFT_ERROR = 0.10, 0.2, 0.35
NOT_DUE = "n/a (not due yet)"
# Seconds: the time left is shown once the fraction has moved for about this long, give or take a reading
# (the tool reads once a frame and prints every 0.05 s).
LEFT_DUE, LEFT_DUE_SLACK = 2.0, 0.1
# "progress: 0.4231 checking the result left=12.3"; also the older "progress: - whole-file" (no fraction).
LINE = re.compile(r"progress: (?P<fraction>-|\d+(?:\.\d+)?) (?P<phase>.*?)(?: left=(?P<left>-|\d+(?:\.\d+)?))?")

INPUTS = {  # key: (what the tables call it, file name); the longest job last
    "text": ("text, one chunk (12 MiB)", "text.txt"),
    "wav": ("WAV recording (12 MB)", "sound.wav"),
    "exe": ("executable (ctest, 10.7 MB)", "ctest"),
    "random": ("random bytes (64 MiB)", "random.bin"),
    "small": ("10,000 small files", "small"),
    "chunks": ("text, several chunks (200 MiB)", "chunks.txt"),
}


@dataclasses.dataclass
class Line:
    t: float  # seconds since the job's start
    fraction: float | None
    phase: str
    left: float | None


@dataclasses.dataclass
class Trace:
    name: str
    lines: list  # of Line, in order of arrival
    end: float  # the job's end: the final line, or the tool's exit without one
    exit: float
    final: bool  # a line with the fraction 1.0000 came
    load: tuple = ()  # the 1-minute load average before and after the job


def parse_line(text, t):
    """The progress line `text` as a Line, or None if it is no progress line."""
    m = LINE.fullmatch(text.rstrip("\r"))
    if not m:
        return None
    fraction = None if m["fraction"] == "-" else float(m["fraction"])
    left = None if m["left"] in (None, "-") else float(m["left"])
    return Line(t, fraction, m["phase"], left)


class LineSplitter:
    """Splits bytes read from a pipe into lines; each line gets the time of the read that completed it."""

    def __init__(self):
        self.pending = b""

    def feed(self, data, t):
        self.pending += data
        *done, self.pending = self.pending.split(b"\n")
        return [(line.decode("utf-8", "replace"), t) for line in done]


def make_input(key, folder, exe):
    path = os.path.join(folder, INPUTS[key][1])
    if key in ("text", "chunks"):
        make_text(path, 12 if key == "text" else 200)
    elif key == "wav":
        make_wav(path, 68)
    elif key == "exe":
        shutil.copyfile(exe, path)
    elif key == "random":
        with open(path, "wb") as f:
            f.write(os.urandom(64 * MIB))
    else:
        make_small(path)
    return path


def run_job(tool, path, every, name):
    """Runs one job on `path`, stamping each line of its standard error as it arrives."""
    every_flag = ["--progress-every", str(every)] if every > 0 else []
    command = [tool, "job", "--verify", "--lock", "--password-stdin", "--progress", *every_flag, path]
    splitter, lines, other = LineSplitter(), [], []
    load = os.getloadavg()[0]
    start = time.monotonic()
    child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             bufsize=0)
    child.stdin.write((PASSWORD + "\n").encode())
    child.stdin.close()
    fd = child.stderr.fileno()
    while data := os.read(fd, 65536):
        for text, t in splitter.feed(data, time.monotonic() - start):
            line = parse_line(text, t)
            if line:
                lines.append(line)
            else:
                other.append(text)
    status = child.wait()
    exit_time = time.monotonic() - start
    if status != 0:
        sys.exit(f"{name}: the job failed, status {status}: {other}")
    final = [line.t for line in lines if line.fraction == 1.0]
    end = final[0] if final else exit_time
    return Trace(name, lines, end, exit_time, bool(final), (load, os.getloadavg()[0]))


def same_tree(a, b):
    """Whether the file or folder `b` holds exactly what `a` holds."""
    if os.path.isfile(a):
        return os.path.isfile(b) and filecmp.cmp(a, b, shallow=False)
    for here, folders, files in os.walk(a):
        there = os.path.join(b, os.path.relpath(here, a))
        if not os.path.isdir(there) or sorted(os.listdir(there)) != sorted(folders + files):
            return False
        _, mismatch, errors = filecmp.cmpfiles(here, there, files, shallow=False)
        if mismatch or errors:
            return False
    return True


def remove(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.remove(path)


def holds(trace):
    """The fraction as a step function: (start, end, fraction, phase) from 0 to the job's end. Before the
    first line the fraction is 0 and the phase unknown (None); a line with no fraction holds the one before."""
    steps, fraction, phase, at = [], 0.0, None, 0.0
    for line in trace.lines:
        if line.t > trace.end:
            break
        if line.t > at:
            steps.append((at, line.t, fraction, phase))
        at, phase = line.t, line.phase
        if line.fraction is not None:
            fraction = line.fraction
    if trace.end > at:
        steps.append((at, trace.end, fraction, phase))
    return steps


def largest_gap(steps, end):
    """The largest |fraction - elapsed/total| and the time it occurs."""
    best = (0.0, 0.0)
    for start, stop, fraction, _ in steps:
        for t in (start, stop):
            best = max(best, (abs(fraction - t / end), t))
    return best


def runs_of_one_fraction(steps):
    """The indices of the steps, grouped into runs over which the fraction does not move."""
    runs = []
    for i, step in enumerate(steps):
        if runs and steps[runs[-1][-1]][2] == step[2]:
            runs[-1].append(i)
        else:
            runs.append([i])
    return runs


def left_out(steps, end):
    """Per step, "derivation", "sync" or None: the steps that cannot report. The key derivation: the steps
    reading "locking" (or "unlocking") in the stand-still during which that phase first appears, as the
    derivation comes first in it (the encryption after it moves the fraction again). The final sync: the
    steps reading "writing the archive" or "writing the files" at the end of the stand-still that the final
    line ends."""
    tags = [None] * len(steps)
    runs = runs_of_one_fraction(steps)
    for phase in KEY_DERIVATION:
        first = next((run for run in runs if any(steps[i][3] == phase for i in run)), [])
        for i in first:
            if steps[i][3] == phase:
                tags[i] = "derivation"
    if runs and steps[runs[-1][-1]][1] == end:
        for i in reversed(runs[-1]):
            if steps[i][3] not in WRITING:
                break
            tags[i] = "sync"
    return tags


def stand_stills(steps, end):
    """Each stretch over which the fraction does not move: its start and stop, its fraction, its phases, and
    the seconds of it left out as key derivation and as the final sync."""
    tags = left_out(steps, end)
    stills = []
    for run in runs_of_one_fraction(steps):
        inside = [steps[i] for i in run]
        still = {"fraction": inside[0][2], "steps": inside, "start": inside[0][0], "stop": inside[-1][1]}
        still["phases"] = list(dict.fromkeys(phase for *_, phase in inside if phase is not None))
        for kind in ("derivation", "sync"):
            still[kind] = sum(steps[i][1] - steps[i][0] for i in run if tags[i] == kind)
        still["counted"] = still["stop"] - still["start"] - still["derivation"] - still["sync"]
        still["left_out"] = [steps[i] for i in run if tags[i]]
        stills.append(still)
    return stills


def largest_gap_less_left_out(steps, end):
    """The largest gap on a clock that stops during the steps that cannot report: elapsed and total both
    less the left-out time. Returns the gap and the (real) time it occurs."""
    tags = left_out(steps, end)
    total = end - sum(b - a for (a, b, _, _), tag in zip(steps, tags) if tag)
    best, cut = (0.0, 0.0), 0.0
    for (start, stop, fraction, _), tag in zip(steps, tags):
        if tag:
            cut += stop - start
            continue
        for t in (start, stop):
            best = max(best, (abs(fraction - (t - cut) / total), t))
    return best


def at_the_lines(steps, end):
    """The gap and the stand-still as the lines show them, left-out steps aside: the gap on the stopped clock
    at each line (and at the start, where the fraction is 0), and for each fraction the time from the first
    line that shows it to the last that does, less the left-out steps between them (between the last line
    that shows a fraction and the first that shows another, it may have moved at any moment). Returns
    ((gap, time), (stand-still in seconds, start, fraction))."""
    tags = left_out(steps, end)
    total = end - sum(b - a for (a, b, _, _), tag in zip(steps, tags) if tag)
    gap, cut = (0.0, 0.0), 0.0
    for (start, stop, fraction, _), tag in zip(steps, tags):
        gap = max(gap, (abs(fraction - (start - cut) / total), start))
        if tag:
            cut += stop - start
    still = (0.0, 0.0, 0.0)
    for run in runs_of_one_fraction(steps):
        known = sum(steps[i][1] - steps[i][0] for i in run[:-1] if not tags[i])
        still = max(still, (known, steps[run[0]][0], steps[run[0]][2]))
    return gap, still


def line_floor(steps, end):
    """What the line times alone allow, with the left-out steps aside: a fraction that is exact at every line
    and moves at every line still holds between lines, so the longest step stands still for its length and
    ends behind the stopped clock by its length over the counted time. Returns (gap, stand-still in
    seconds); a job whose figures equal these moved as truly as the lines can show."""
    tags = left_out(steps, end)
    counted = [stop - start for (start, stop, _, _), tag in zip(steps, tags) if not tag]
    total = sum(counted)
    longest = max(counted, default=0.0)
    return (longest / total if total > 0 else 0.0), longest


def time_left_at(trace, share):
    """(shown, real rest, error, moment) at `share` of the job, from the last line at or before that moment;
    shown and error are None when that line shows no figure, or when there is no line yet."""
    moment = share * trace.end
    before = [line for line in trace.lines if line.t <= moment]
    if not before:
        return None, trace.end - moment, None, moment
    line = before[-1]
    real = trace.end - line.t
    if line.left is None or real <= 0:
        return line.left, real, None, moment
    return line.left, real, (line.left - real) / real, moment


def left_due(trace):
    """When a time left is due: LEFT_DUE after the first line whose fraction is above 0 (and a reading)."""
    moved = next((line.t for line in trace.lines if line.fraction), trace.end)
    return moved + LEFT_DUE + LEFT_DUE_SLACK


def left_verdict(error, moment, due=LEFT_DUE):
    """Whether a time-left figure meets its target; none shown before it is due is as it should be."""
    if error is None and moment < due:
        return NOT_DUE
    return met(error is not None and abs(error) <= MAX_LEFT_ERROR)


def worst_left_error(trace, first=0.25, last=0.75):
    """The error of largest size of any line from `first` to `last` of the job, and how many lines in that
    span showed no figure."""
    worst, missing = None, 0
    for line in trace.lines:
        if not first * trace.end <= line.t <= last * trace.end:
            continue
        if line.left is None:
            missing += 1
            continue
        error = (line.left - (trace.end - line.t)) / (trace.end - line.t)
        if worst is None or abs(error) > abs(worst):
            worst = error
    return worst, missing


def phase_times(steps):
    """Seconds spent under each phase, in order of first appearance."""
    times = {}
    for start, stop, _, phase in steps:
        times[phase or "before the first line"] = times.get(phase or "before the first line", 0.0) + stop - start
    return times


def figures(trace):
    """Everything the tables report of one trace."""
    steps = holds(trace)
    stills = stand_stills(steps, trace.end)
    fractions = [line.fraction for line in trace.lines if line.fraction is not None]
    return {
        "gap": largest_gap(steps, trace.end),
        "gap_less": largest_gap_less_left_out(steps, trace.end),
        "floor": line_floor(steps, trace.end),
        "at_lines": at_the_lines(steps, trace.end),
        "still_full": max(stills, key=lambda s: s["stop"] - s["start"]),
        "still_counted": max(stills, key=lambda s: s["counted"]),
        "derivation": sum(s["derivation"] for s in stills),
        "sync": sum(s["sync"] for s in stills),
        "left": {share: time_left_at(trace, share) for share in SHARES},
        "left_due": left_due(trace),
        "worst_left": worst_left_error(trace),
        "phases": phase_times(steps),
        "lines": len(trace.lines),
        "no_fraction": sum(line.fraction is None for line in trace.lines),
        "decreases": sum(b < a for a, b in zip(fractions, fractions[1:])),
        "ones_before_last": sum(f == 1.0 for f in fractions[:-1]),
    }


def met(flag):
    return "yes" if flag else "**no**"


def percent(x):
    return "none shown" if x is None else f"{x * 100:+.1f} %"


def table(trace, f):
    """The Markdown table of one job."""
    end = trace.end
    full, counted = f["still_full"], f["still_counted"]
    (gap, gap_at), (still, still_from, still_fraction) = f["at_lines"]
    rows = [
        f"**{trace.name}**: {end:.2f} s to the final line ({'' if trace.final else 'none came; '}the tool "
        f"exited at {trace.exit:.2f} s), {f['lines']} lines"
        + (f", load average {trace.load[0]:.1f} before, {trace.load[1]:.1f} after" if trace.load else "")
        + "; phases: "
        + ", ".join(f"{phase} {secs:.2f} s" for phase, secs in f["phases"].items()),
        "",
        "| figure | measured | target | met |",
        "|---|---|---|---|",
        f"| largest gap at the lines, the clock stopped during the left-out steps below | {gap:.3f} at "
        f"{gap_at:.2f} s | at most {MAX_GAP} | {met(gap <= MAX_GAP)} |",
        f"| longest stand-still at the lines, key derivation ({f['derivation']:.2f} s in all) and final sync "
        f"({f['sync']:.2f} s) left out | {still:.2f} s ({still / end * 100:.1f} %) from {still_from:.2f} s at "
        f"{still_fraction:.4f} | at most 10 % | {met(still <= MAX_STILL * end)} |",
        f"| largest gap, each line's fraction held until the next, in full | {f['gap'][0]:.3f} at "
        f"{f['gap'][1]:.2f} s | | |",
        f"| the same, the clock stopped during the left-out steps | {f['gap_less'][0]:.3f} at "
        f"{f['gap_less'][1]:.2f} s | | |",
        f"| longest stand-still, to the first line that shows another fraction, in full | "
        f"{full['stop'] - full['start']:.2f} s ({(full['stop'] - full['start']) / end * 100:.1f} %), "
        f"{full['start']:.2f}–{full['stop']:.2f} s at {full['fraction']:.4f}, "
        f"{' / '.join(full['phases']) or 'before the first line'} | | |",
        f"| the same, left-out steps aside | {counted['counted']:.2f} s "
        f"({counted['counted'] / end * 100:.1f} %), {counted['start']:.2f}–{counted['stop']:.2f} s at "
        f"{counted['fraction']:.4f}, {' / '.join(counted['phases']) or 'before the first line'} | | |",
        f"| the least the line times allow, left-out steps aside (a fraction exact and moving at every line): "
        f"gap on the stopped clock / stand-still | {f['floor'][0]:.3f} / {f['floor'][1]:.2f} s "
        f"({f['floor'][1] / end * 100:.1f} %) | | |",
    ]
    for share, (shown, real, error, moment) in f["left"].items():
        shown_text = "-" if shown is None else f"{shown:.1f} s"
        rows.append(f"| time left at {share * 100:.0f} % ({moment:.2f} s): shown / real rest / error | {shown_text} / "
                    f"{real:.2f} s / {percent(error)} | within ±35 % | {left_verdict(error, moment, f['left_due'])} |")
    worst, missing = f["worst_left"]
    rows.append(f"| worst time-left error of any line from 25 to 75 % | {percent(worst)}"
                f"{f', {missing} lines without a figure' if missing else ''} | | |")
    rows.append(f"| lines without a fraction / fraction decreasing / 1.0000 before the last line | "
                f"{f['no_fraction']} / {f['decreases']} / {f['ones_before_last']} | 0 / 0 / 0 | "
                f"{met(f['no_fraction'] == 0 and f['decreases'] == 0 and f['ones_before_last'] == 0)} |")
    return "\n".join(rows)


def all_met(f, end):
    """Every target, apart from the steps that cannot report."""
    (gap, _), (still, _, _) = f["at_lines"]
    return (gap <= MAX_GAP and still <= MAX_STILL * end and
            all(not left_verdict(e, moment, f["left_due"]).startswith("**") for _, _, e, moment in f["left"].values()))


def plot(traces, png):
    """Fraction against time, one panel per job, into `png`; the time left against the real rest into the same
    name with `_left`."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    rows = (len(traces) + 1) // 2
    left_png = png[:-4] + "_left.png"
    for path, draw in ((png, draw_fraction), (left_png, draw_left)):
        fig, axes = plt.subplots(rows, 2, figsize=(9, 2.0 * rows + 0.3), squeeze=False)
        for ax, trace in zip(axes.flat, traces):
            draw(ax, trace)
            ax.set_title(f"{trace.name}: {trace.end:.1f} s", fontsize=8)
            ax.tick_params(labelsize=7)
            ax.set_xlim(0, trace.end * 1.01)
        for ax in axes.flat[len(traces):]:
            ax.axis("off")
        fig.supxlabel("seconds", fontsize=8)
        fig.tight_layout()
        fig.savefig(path, dpi=72)
        plt.close(fig)
        print(f"plot: {path}, {os.path.getsize(path) // 1024} KiB")


def draw_fraction(ax, trace):
    end = trace.end
    ax.fill_between([0, end], [-MAX_GAP, 1 - MAX_GAP], [MAX_GAP, 1 + MAX_GAP], color="0.92", lw=0)
    ax.plot([0, end], [0, 1], color="0.5", lw=0.8, ls="--")
    for still in stand_stills(holds(trace), end):
        for a, b, _, _ in still["left_out"]:
            ax.axvspan(a, b, color="#f5c28a", lw=0)
    steps = holds(trace)
    ax.step([s[0] for s in steps] + [end], [s[2] for s in steps] + [1.0], where="post", color="#1f5fa8", lw=1)
    ax.set_ylim(-0.02, 1.02)


def draw_left(ax, trace):
    end = trace.end
    shown = [(line.t, line.left) for line in trace.lines if line.left is not None and line.t <= end]
    ax.plot([0, end], [end, 0], color="0.5", lw=0.8, ls="--")
    ax.fill_between([0.25 * end, end], [0.75 * end * (1 - MAX_LEFT_ERROR), 0],
                    [0.75 * end * (1 + MAX_LEFT_ERROR), 0], color="0.92", lw=0)
    if shown:
        ax.step([t for t, _ in shown], [v for _, v in shown], where="post", color="#b03a2e", lw=1)
    ax.set_ylim(0, end * 1.6)


def trace_to_json(trace):
    return {**dataclasses.asdict(trace), "lines": [dataclasses.astuple(line) for line in trace.lines]}


def trace_from_json(saved):
    return Trace(**{**saved, "lines": [Line(*line) for line in saved["lines"]],
                     "load": tuple(saved.get("load", ()))})


def summary_row(trace, f):
    """One line of the table of all jobs: time, gaps, stand-still, time-left errors, all targets met."""
    counted = f["still_counted"]["counted"]
    (gap, _), (still, _, _) = f["at_lines"]
    lefts = " / ".join(percent(e) if left_verdict(e, moment, f["left_due"]) != NOT_DUE else "n/a"
                       for _, _, e, moment in f["left"].values())
    return (f"| {trace.name} | {trace.end:.2f} s | {gap:.3f} / {still / trace.end * 100:.1f} % | "
            f"{f['gap_less'][0]:.3f} / {counted / trace.end * 100:.1f} % | "
            f"{f['floor'][0]:.3f} / {f['floor'][1] / trace.end * 100:.1f} % | "
            f"{lefts} | {met(all_met(f, trace.end))} |")


def report(traces, png):
    rows = []
    for trace in traces:
        f = figures(trace)
        print(table(trace, f) + f"\n\nall targets met: {'yes' if all_met(f, trace.end) else 'no'}\n", flush=True)
        rows.append(summary_row(trace, f))
    print("| job | time | at the lines: gap / stand-still | each line held until the next: gap / stand-still | "
          "least that holding allows: gap / stand-still | time-left error at 25 / 50 / 75 % | all met |")
    print("|---|---|---|---|---|---|---|")
    print("\n".join(rows) + "\n")
    if png:
        plot(traces, png)


def run_all(args):
    traces = []
    print(f"tool: {args.tool}; cores: {len(os.sched_getaffinity(0))}; load before: "
          f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}", flush=True)
    with tempfile.TemporaryDirectory(prefix="zomu-bench-curve.") as folder:
        for key in args.jobs.split(","):
            path = make_input(key, folder, args.exe)
            name = INPUTS[key][0]
            for side in ("archive", "restore"):
                os.sync()
                time.sleep(args.pause)
                target = path if side == "archive" else archive
                trace = run_job(args.tool, target, args.every, f"{name}, {side}")
                print(f"{trace.name}: {trace.end:.2f} s, {len(trace.lines)} lines, load "
                      f"{os.getloadavg()[0]:.2f}", flush=True)
                traces.append(trace)
                if args.traces:  # after every job, so that an interrupted run keeps what it measured
                    with open(args.traces, "w") as f:
                        json.dump([trace_to_json(t) for t in traces], f)
                if side == "archive":
                    # Restored alone in a folder of its own, so that what it makes is the one new entry.
                    archive = os.path.join(folder, "out", "restored.zomu")
                    os.makedirs(os.path.dirname(archive))
                    os.rename(path + ".zomu", archive)
            made = [e for e in os.listdir(os.path.dirname(archive)) if e != "restored.zomu"]
            # A folder comes back inside a folder of the archive's name.
            inner = [os.path.dirname(archive), *made, os.path.basename(path)][:3 if os.path.isdir(path) else 2]
            if len(made) != 1 or not same_tree(path, os.path.join(*inner)):
                sys.exit(f"{name}: the restore made {made}, not a copy of the input")
            remove(os.path.dirname(archive))
            remove(path)
    print(f"load after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}\n", flush=True)
    return traces


def synthetic(name, end, at):
    """A trace with a line every 0.05 s, `at(t)` giving its (fraction, phase, left), and the final line."""
    lines = [Line(t, *at(t)) for t in (round(k * 0.05, 2) for k in range(1, round(end / 0.05)))]
    return Trace(name, lines + [Line(end, 1.0, lines[-1].phase, None)], end, end + 0.01, True)


def locked_restore(t):
    if t < 1.0:
        return 0.0, "unlocking", None
    if t < 9.5:
        return round((t - 1) / 8.5 * 0.95, 4), "restoring", 1.2 * (10 - t)
    return 0.95, "writing the files", None


def locked_archive(t):
    if t < 6.0:
        return round(t / 10, 4), "shrinking", 10 - t
    return round(0.6 + max(t - 7, 0) / 3 * 0.4, 4), "locking", 10 - t


def stuck_job(t):
    if t < 8.0:
        return round(min(t / 20, 0.2), 4), "shrinking", None if t < 3 else 2 * (10 - t)
    return round(0.2 + (t - 8) / 2 * 0.8, 4), "checking the result", 2 * (10 - t)


def close(a, b):
    return a is not None and abs(a - b) < 1e-6


def self_check():
    """The figures of made-up traces against answers worked out by hand; exits non-zero on any miss."""
    misses = []

    def check(ok, what):
        if not ok:
            misses.append(what)

    lines = {
        "progress: 0.4231 shrinking left=12.3": (0.4231, "shrinking", 12.3),
        "progress: 0.9012 checking the result left=-": (0.9012, "checking the result", None),
        "progress: - whole-file": (None, "whole-file", None),
        "progress: 0.42 shrinking": (0.42, "shrinking", None),
        "progress: 0.5000 stopping… left=-\r": (0.5, "stopping…", None),
        "error: cancelled": None,
        "saved: /tmp/x.zomu": None,
    }
    for text, want in lines.items():
        got = parse_line(text, 0.0)
        check((got and (got.fraction, got.phase, got.left)) == want, f"parse {text!r}: {got}")
    splitter = LineSplitter()
    got = splitter.feed(b"progress: 0.1 shr", 1.0)
    got += splitter.feed(b"inking left=2.0\nprogress: 0.2 stopping\xe2", 2.0)
    got += splitter.feed(b"\x80\xa6 left=-\nprog", 3.0)
    got += splitter.feed(b"ress: 1.0000 writing the archive left=-\n", 4.0)
    check(got == [("progress: 0.1 shrinking left=2.0", 2.0), ("progress: 0.2 stopping… left=-", 3.0),
                  ("progress: 1.0000 writing the archive left=-", 4.0)], f"split: {got}")

    # Fraction and time left exact: only the 0.05 s holds show.
    f = figures(synthetic("linear", 10.0, lambda t: (round(t / 10, 4), "shrinking", 10 - t)))
    check(close(f["gap"][0], 0.005), f"linear gap {f['gap']}")
    check(close(f["still_counted"]["counted"], 0.05), f"linear still {f['still_counted']['counted']}")
    check(all(close(e, 0.0) for _, _, e, _ in f["left"].values()), f"linear left {f['left']}")
    check(all_met(f, 10.0), "linear: all met")
    check(close(f["floor"][0], 0.005) and close(f["floor"][1], 0.05), f"linear floor {f['floor']}")
    # At the lines it is exact (to the rounding) and never still.
    (gap, _), (still, _, _) = f["at_lines"]
    check(gap < 1e-4 and close(still, 0.0), f"linear at the lines {f['at_lines']}")

    # Key derivation 0.05-1.0 s and the final sync 9.5-10 s left out; time left 20 % high throughout.
    f = figures(synthetic("locked", 10.0, locked_restore))
    check(close(f["gap"][0], 0.105) and close(f["gap"][1], 1.05), f"locked gap {f['gap']}")
    full = f["still_full"]
    check(close(full["start"], 0.0) and close(full["stop"], 1.05), f"locked full still {full['start']}-{full['stop']}")
    check(close(f["still_counted"]["counted"], 0.10), f"locked counted {f['still_counted']['counted']}")
    check(close(f["derivation"], 0.95) and close(f["sync"], 0.5), f"locked left out {f['derivation']} {f['sync']}")
    check(all(close(e, 0.2) for _, _, e, _ in f["left"].values()), f"locked left {f['left']}")
    want = 1 - round(8.45 / 8.5 * 0.95, 4)  # the clock less 1.45 s reads 1 at 9.5 s, the fraction 0.9444
    check(close(f["gap_less"][0], want) and close(f["gap_less"][1], 9.5), f"locked gap less {f['gap_less']}")
    check(all_met(f, 10.0), "locked: all met")
    # At the lines: the clock stops from 0.05 to 1.0 s and from 9.5 s on, when it reads 1 and the fraction
    # 0.95; still only the first 0.05 s, at 0.
    (gap, at), (still, start, _) = f["at_lines"]
    check(close(gap, 0.05) and at >= 9.5, f"locked at the lines gap {gap} {at}")
    check(close(still, 0.05) and close(start, 0.0), f"locked at the lines still {still} {start}")
    # Counted: 0-0.05 s and 1.0-9.5 s, 8.55 s in all; every step 0.05 s long.
    check(close(f["floor"][0], 0.05 / 8.55) and close(f["floor"][1], 0.05), f"locked floor {f['floor']}")

    # The fraction stuck at 0.2 from 4.0 to 8.05 s; no time left before 3 s, then twice the real rest.
    f = figures(synthetic("stuck", 10.0, stuck_job))
    check(close(f["still_counted"]["counted"], 4.05), f"stuck still {f['still_counted']['counted']}")
    check(close(f["gap"][0], 0.605) and close(f["gap"][1], 8.05), f"stuck gap {f['gap']}")
    check(f["left"][0.25][2] is None and close(f["left"][0.5][2], 1.0), f"stuck left {f['left']}")
    check(left_verdict(None, 2.5) == "**no**", "stuck: none shown at 2.5 s is a miss")
    # A figure is due 2 s (and a reading) after the fraction first moves: the locked restore's at 1.05 s.
    due = figures(synthetic("locked", 10.0, locked_restore))["left_due"]
    check(close(due, 1.05 + LEFT_DUE + LEFT_DUE_SLACK), f"locked due {due}")
    check(left_verdict(None, 3.0, due) == NOT_DUE and left_verdict(None, 3.2, due) == "**no**",
          "locked: none shown is no miss before it is due, and one after")
    check(close(f["worst_left"][0], 1.0) and f["worst_left"][1] == 10, f"stuck worst {f['worst_left']}")
    check(not all_met(f, 10.0), "stuck: not met")
    # 0.2 from the line at 4.0 s to the one at 8.0 s; at 8.0 s 0.2 against 0.8.
    (gap, at), (still, start, fraction) = f["at_lines"]
    check(close(still, 4.0) and close(start, 4.0) and close(fraction, 0.2), f"stuck at the lines still {f['at_lines']}")
    check(close(gap, 0.6) and close(at, 8.0), f"stuck at the lines gap {gap} {at}")

    # Only the stand-still in which "locking" first appears is key derivation, not the encryption after it.
    f = figures(synthetic("locked archive", 10.0, locked_archive))
    check(close(f["derivation"], 1.05) and close(f["still_counted"]["counted"], 0.05),
          f"locked archive {f['derivation']} {f['still_counted']['counted']}")
    # A job too short for a time left: none shown is not a miss.
    f = figures(synthetic("short", 1.0, lambda t: (round(t, 4), "restoring", None)))
    check(all_met(f, 1.0) and left_verdict(None, 0.75).startswith("n/a"), "short: all met")

    # A restore of 0.6 s whose key derivation takes 0.05-0.3 s: a fraction exact at every line of the 0.35 s
    # counted (before the first line, and after the derivation) still misses the gap on the stopped clock
    # when each line is held until the next, by the line interval alone.
    f = figures(synthetic("short locked", 0.6, lambda t: (round(0.05 / 0.35, 4), "unlocking", None) if t < 0.3
                          else (round((t - 0.25) / 0.35, 4), "restoring", None)))
    check(close(f["floor"][0], 0.05 / 0.35) and close(f["floor"][1], 0.05), f"short locked floor {f['floor']}")
    check(f["gap_less"][0] >= f["floor"][0] - 1e-6, f"short locked gap below the floor {f['gap_less']}")
    # At the lines the same fraction is exact: it meets every target.
    check(f["at_lines"][0][0] < 1e-3 and all_met(f, 0.6), f"short locked at the lines {f['at_lines']}")

    trace = synthetic("round trip", 2.0, lambda t: (t / 2, "shrinking", None))
    check(trace_from_json(json.loads(json.dumps(trace_to_json(trace)))) == trace, "json round trip")
    for miss in misses:
        print(f"MISS: {miss}")
    print(f"self-check: {'ok' if not misses else f'{len(misses)} misses'}")
    return 0 if not misses else 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--jobs", default=",".join(INPUTS))
    parser.add_argument("--pause", type=float, default=5)
    parser.add_argument("--every", type=float, default=0.05, help="0: leave --progress-every out")
    parser.add_argument("--exe", default="/usr/bin/ctest")
    parser.add_argument("--png", default=os.path.join(ROOT, "bench", "progress_curve.png"))
    parser.add_argument("--traces", help="save the traces as JSON here")
    parser.add_argument("--replot", help="report and plot the traces saved in this file instead of running")
    parser.add_argument("--self-check", action="store_true")
    parser.add_argument("tool", nargs="?", default=os.path.join(ROOT, "build", "tools", "zomu-tool"))
    args = parser.parse_args()
    if args.self_check:
        return self_check()
    if args.replot:
        with open(args.replot) as f:
            traces = [trace_from_json(saved) for saved in json.load(f)]
    else:
        if not os.access(args.tool, os.X_OK):
            sys.exit(f"no {args.tool}: build first")
        traces = run_all(args)
    report(traces, args.png)
    return 0


if __name__ == "__main__":
    sys.exit(main())
