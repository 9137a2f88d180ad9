#!/usr/bin/python3
"""The jobs' own file work against `tar -cf` and `cp -r && sync` on the same data.

Usage: bench/jobs.py [--runs N] [--pause S] [--cases LIST] [BUILD_DIR]   (default: 5 runs, 10 s,
       small,zeros,random-restore, build)

Cases: `small` (10,000 text files of 512 bytes to 3 KiB in 100 folders), `zeros` (one 1 GiB file of
zeros), `random` (one 1 GiB file of random bytes, whose archive job runs the codec for about 20 minutes),
`random-restore` (the restore side alone, of a 1 GiB file made of one 16 MiB chunk of random bytes 64
times over: the codec encodes the chunk once, and the archive holds its block 64 times, which is the
archive the codec would write for that file; each block is restored on its own like any other).

Each run of a case: the archive job (`zomu-tool job-phases INPUT`) and `tar -cf` of the input, then the
restore job of that archive under a new name (`zomu-tool job-phases ARCHIVE`, then `sync`) and
`cp -r INPUT COPY`, then `sync`; in every second run each baseline command goes before its job, so that
neither side always meets the memory the other has just let go. The runs interleave, so that both sides
meet the same machine; the table gives medians of N.

The jobs stream: helper threads compress or restore while the job's own thread walks, reads the inputs
(or the archive), frames the bundle and writes the output, inside the codec's calls. Two figures of the
job's file work, each set against the same figure of the baseline:
- wall: `job-phases`' file_work, the wall-clock time of the job's thread in its file work (the walk, its
  spans in the codec's source, sinks and archive reader, the commit, a bundle's extraction). Time that
  thread waits for a core that the codec's threads hold counts too, so on a busy machine this errs
  against the job. Baseline: the wall time of the commands.
- CPU: `job-phases`' job_thread_cpu, the CPU time (user + system) of the job's thread. For a plain job
  (no lock, no check, neither WAV nor executable) that thread does nothing but the file work and the
  handing on of chunks and blocks, which counts against the job. Baseline: the commands' user + system
  time.
A new output is not synced by the job, so the archive side compares with `tar -cf` alone. The restore
side adds the wall time of the `sync` that follows the job (flushing what it wrote) to both of its
figures, as the baseline adds that of the `sync` after `cp -r`.

Every command starts after a `sync` and a pause (the host of a virtual machine takes back memory a few
seconds after the guest frees it, and memory touched again after that costs as much as new memory), with a
warm page cache: the data has just been written. The data lives in a temporary folder removed at the end.
"""
import argparse
import filecmp
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GIB = 1 << 30
CHUNK = 16 << 20
HEADER_SIZE = 13


def make_small(path):
    rng = random.Random(1)
    words = "archive shrink restore chunk delta window lossless stride entropy bytes folder file".split()
    for d in range(100):
        os.makedirs(f"{path}/d{d:03}")
        for f in range(100):
            size = rng.randint(512, 3072)
            text = " ".join(rng.choice(words) for _ in range(size // 4))[:size]
            with open(f"{path}/d{d:03}/f{f:03}.txt", "w") as out:
                out.write(text)


def make_big(path, source):
    with open(source, "rb") as src, open(path, "wb") as out:
        left = GIB
        while left:
            piece = src.read(min(left, 1 << 24))
            out.write(piece)
            left -= len(piece)


def make_repeated_random(tool, path):
    """The `random-restore` case: its 1 GiB input, and beside it the input's archive (PATH.zomu), built from
    the one block that the codec writes for the chunk. Returns the archive's size."""
    chunk_path = path + ".chunk"
    with open(chunk_path, "wb") as out:
        out.write(os.urandom(CHUNK))
    subprocess.run([tool, "encode", chunk_path, chunk_path + ".zomu"], check=True, stdout=subprocess.DEVNULL)
    with open(chunk_path, "rb") as f:
        chunk = f.read()
    with open(chunk_path + ".zomu", "rb") as f:
        one = f.read()
    os.remove(chunk_path)
    os.remove(chunk_path + ".zomu")
    block = one[HEADER_SIZE:]
    if one[:5] != b"ZOMU\x02" or len(block) != 5 + int.from_bytes(block[1:5], "little"):
        sys.exit("the chunk's archive is not one block")
    with open(path, "wb") as out:
        for _ in range(GIB // CHUNK):
            out.write(chunk)
    with open(path + ".zomu", "wb") as out:
        out.write(b"ZOMU\x02" + GIB.to_bytes(8, "little"))
        for _ in range(GIB // CHUNK):
            out.write(block)
    return HEADER_SIZE + len(block) * (GIB // CHUNK)


def settle(pause):
    os.sync()
    time.sleep(pause)


def timed(command):
    """Wall seconds and CPU seconds (user + system) of `command`."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def phases(tool, path):
    out = subprocess.run([tool, "job-phases", path], check=True, capture_output=True, text=True).stdout
    return {k: float(v) for k, v in (line.split(": ") for line in out.splitlines())}


def one_run(tool, work, name, pause, baseline_first, restore_only):
    """One interleaved run of the case `name`: the figures of both sides, or with `restore_only` of the
    restore side of the archive already beside the input, which is kept for the next run. With
    `baseline_first`, each side's baseline command runs before the job instead of after it."""
    input_path = os.path.join(work, name)
    base = os.path.basename(input_path)
    archive = input_path + ".zomu"
    restored_archive = os.path.join(work, "restored.zomu")
    row = {}

    def archive_job():
        settle(pause)
        shrink = phases(tool, input_path)
        row["archive"] = shrink["file_work"]
        row["archive_cpu"] = shrink["job_thread_cpu"]
        row["archive_parts"] = (shrink["gather"], shrink["pack"], shrink["write"])
        row["archive_codec"] = shrink["codec"]

    def tar():
        settle(pause)
        row["tar"], row["tar_cpu"] = timed(["tar", "-cf", os.path.join(work, "out.tar"), "-C", work, base])
        os.remove(os.path.join(work, "out.tar"))

    def restore_job():
        # Restored under a new name, so that the restore writes new files as cp does.
        os.rename(archive, restored_archive)
        settle(pause)
        restore = phases(tool, restored_archive)
        flush = timed(["sync"])[0]
        row["restore"] = restore["file_work"] + flush
        row["restore_cpu"] = restore["job_thread_cpu"] + flush
        row["restore_parts"] = (restore["gather"], restore["pack"], restore["write"], flush)
        row["restore_codec"] = restore["codec"]
        if restore_only and not filecmp.cmp(os.path.join(work, "restored"), input_path, shallow=False):
            sys.exit("the restored file differs from the input")
        for left in ("restored", "restored_files"):
            shutil.rmtree(os.path.join(work, left), ignore_errors=True)
            if os.path.isfile(os.path.join(work, left)):
                os.remove(os.path.join(work, left))
        if restore_only:
            os.rename(restored_archive, archive)
        else:
            os.remove(restored_archive)

    def copy():
        settle(pause)
        copy_wall, copy_cpu = timed(["cp", "-r", input_path, os.path.join(work, "copy")])
        flush = timed(["sync"])[0]
        row["cp"] = copy_wall + flush
        row["cp_cpu"] = copy_cpu + flush
        shutil.rmtree(os.path.join(work, "copy"), ignore_errors=True)
        if os.path.isfile(os.path.join(work, "copy")):
            os.remove(os.path.join(work, "copy"))

    if restore_only:
        order = (copy, restore_job) if baseline_first else (restore_job, copy)
    else:
        order = (tar, archive_job, copy, restore_job) if baseline_first else (archive_job, tar, restore_job, copy)
    for step in order:
        step()
    return row


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--pause", type=float, default=10)
    parser.add_argument("--cases", default="small,zeros,random-restore")
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    args = parser.parse_args()
    tool = os.path.join(args.build, "tools", "zomu-tool")
    if not os.access(tool, os.X_OK):
        sys.exit(f"no {tool}: build first")
    print(f"load before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}", flush=True)
    with tempfile.TemporaryDirectory(prefix="zomu-bench-jobs.") as work:
        for name in args.cases.split(","):
            restore_only = name == "random-restore"
            if name == "small":
                make_small(os.path.join(work, name))
            elif restore_only:
                size = make_repeated_random(tool, os.path.join(work, name))
                print(f"{name}: archive of {size} bytes", flush=True)
            else:
                make_big(os.path.join(work, name), "/dev/zero" if name == "zeros" else "/dev/urandom")
            rows = []
            for i in range(args.runs):
                row = one_run(tool, work, name, args.pause, i % 2 == 1, restore_only)
                rows.append(row)
                archive_side = "" if restore_only else (
                      f"archive {row['archive']:.3f} cpu {row['archive_cpu']:.3f} "
                      f"(gather/pack/write {'/'.join(f'{x:.3f}' for x in row['archive_parts'])}, "
                      f"codec {row['archive_codec']:.1f}) tar {row['tar']:.3f} cpu {row['tar_cpu']:.3f} | ")
                print(f"{name} run {i + 1}: {archive_side}"
                      f"restore {row['restore']:.3f} cpu {row['restore_cpu']:.3f} (gather/pack/write/sync "
                      f"{'/'.join(f'{x:.3f}' for x in row['restore_parts'])}, codec {row['restore_codec']:.1f}) "
                      f"cp&&sync {row['cp']:.3f} cpu {row['cp_cpu']:.3f} | load {os.getloadavg()[0]:.2f}",
                      flush=True)
            for kind in ("", "_cpu"):
                if restore_only:
                    med = {k: statistics.median(r[k + kind] for r in rows) for k in ("restore", "cp")}
                    print(f"| {name}{' (CPU)' if kind else ' (wall)'} | {med['restore']:.3f} | {med['cp']:.3f} | "
                          f"{med['restore'] / med['cp']:.2f} |", flush=True)
                    continue
                med = {k: statistics.median(r[k + kind] for r in rows) for k in ("archive", "tar", "restore", "cp")}
                print(f"| {name}{' (CPU)' if kind else ' (wall)'} | {med['archive']:.3f} | {med['tar']:.3f} | "
                      f"{med['archive'] / med['tar']:.2f} | {med['restore']:.3f} | {med['cp']:.3f} | "
                      f"{med['restore'] / med['cp']:.2f} | "
                      f"{(med['archive'] + med['restore']) / (med['tar'] + med['cp']):.2f} |", flush=True)
            shutil.rmtree(os.path.join(work, name), ignore_errors=True)
            for left in (name, name + ".zomu"):
                if os.path.isfile(os.path.join(work, left)):
                    os.remove(os.path.join(work, left))
    print(f"load after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
