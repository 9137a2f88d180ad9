#!/usr/bin/env python3
"""Encode and decode speed of zomu-tool against xz, zstd and 7-Zip, on one thread and on every core.

Usage: bench/speed.py [--runs N] [--cases text48,zeros,corpus,mixed] [--build DIR] [--out FILE] [--decode-only]

Cases:
  text48  the corpus's text_man_licenses.txt repeated 8 times (48 MiB), one file
  zeros   a folder of four files of 256 MiB of zeros (1 GiB)
  corpus  the folder that bench/make_corpus.sh makes
  mixed   a folder of real files: Python scripts, shared libraries, an executable and two recordings

A file is encoded with `zomu-tool encode --threads N` and decoded with `zomu-tool decode --threads N`; a
folder is archived with `zomu-tool job` (every core) and its archive decoded with `zomu-tool decode`. The
others compress a file directly and a folder as `tar -cf -` piped into them (7-Zip takes the folder
itself), and decode to a file (7-Zip: `x` into a folder). Every run is timed with /usr/bin/time: wall time,
CPU time (user + system of the command and its children) and peak resident memory (of the largest
process). The runs are interleaved (each round runs every command once) and the table gives medians.

For text48 the table also times `xz -dc -T1` on the very xz streams inside zomu's archive (its chunks are
all mode 0 for text), concatenated into one .xz file, against `zomu-tool decode`, both writing to a file.
With --decode-only only zomu-tool runs, its encode once and untimed, and the rounds time the decoders.

Needs zstd and 7zz (Debian packages zstd and 7zip), installed for this benchmark only:
  apt-get install -y zstd 7zip
"""
import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORES = len(os.sched_getaffinity(0))


def timed(command):
    """Runs a shell command; returns (wall s, CPU s, peak RSS MB), and logs them to standard error."""
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", "-o", report.name, "sh", "-c", command],
                       check=True, stdout=subprocess.DEVNULL)
        wall, user, system, rss = report.read().split()[-4:]
    result = float(wall), float(user) + float(system), int(rss) / 1024
    print(f"{result[0]:.2f} s wall, {result[1]:.2f} s CPU, {result[2]:.0f} MB: {command}", file=sys.stderr,
          flush=True)
    return result


def q(path):
    return "'" + path.replace("'", "'\\''") + "'"


def make_text48(work):
    corpus = os.path.join(work, "corpus")
    path = os.path.join(work, "text48.txt")
    with open(os.path.join(corpus, "text_man_licenses.txt"), "rb") as f:
        text = f.read()
    with open(path, "wb") as f:
        f.write(text * 8)
    return path


def make_zeros(work):
    folder = os.path.join(work, "zeros")
    os.makedirs(folder, exist_ok=True)
    block = bytes(1 << 20)
    for i in range(4):
        with open(os.path.join(folder, f"zeros{i}.bin"), "wb") as f:
            for _ in range(256):
                f.write(block)
    return folder


def make_mixed(work):
    folder = os.path.join(work, "mixed")
    os.makedirs(os.path.join(folder, "scripts"), exist_ok=True)
    os.makedirs(os.path.join(folder, "lib"), exist_ok=True)
    os.makedirs(os.path.join(folder, "audio"), exist_ok=True)
    py = "/usr/lib/python3.11"
    for name in sorted(os.listdir(py)):
        if name.endswith(".py"):
            shutil.copy(os.path.join(py, name), os.path.join(folder, "scripts", name))
    for lib in ["libcrypto.so.3", "libstdc++.so.6", "libsqlite3.so.0"]:
        shutil.copy(os.path.realpath(os.path.join("/usr/lib/x86_64-linux-gnu", lib)), os.path.join(folder, "lib", lib))
    shutil.copy(os.path.realpath("/usr/bin/git"), os.path.join(folder, "git"))
    subprocess.run(["sox", "-V1", "-n", "-r", "44100", "-b", "16", "-c", "2", os.path.join(folder, "audio", "pluck.wav"),
                    "synth", "20", "pluck", "C3", "pluck", "E3", "fade", "0", "20", "2"], check=True)
    subprocess.run(["sox", "-V1", "-n", "-r", "48000", "-b", "16", "-c", "1", os.path.join(folder, "audio", "noise.wav"),
                    "synth", "30", "pinknoise", "vol", "0.2"], check=True)
    return folder


def commands(tool, case, path, out):
    """(name, encode command, decode command, compressed file) for every coder."""
    folder = os.path.isdir(path)
    parent, name = os.path.dirname(path), os.path.basename(path)
    feed = f"tar -cf - -C {q(parent)} {q(name)} |" if folder else ""
    src = "" if folder else q(path)
    back = q(out + ".back")
    rows = []
    if folder:
        # The job writes NAME.zomu beside the folder.
        archive = path + ".zomu"
        rows.append((f"zomu-tool job ({CORES} threads)", f"{q(tool)} job {q(path)} && mv {q(archive)} {q(out + '.zomu')}",
                     f"{q(tool)} decode --threads {CORES} {q(out + '.zomu')} {back}", out + ".zomu"))
    else:
        for n in sorted({1, CORES}):
            rows.append((f"zomu-tool --threads {n}", f"{q(tool)} encode --threads {n} {src} {q(out + '.zomu')}",
                         f"{q(tool)} decode --threads {n} {q(out + '.zomu')} {back}", out + ".zomu"))
    for label, flag in [("1 thread", "-T1"), ("all cores", "-T0")]:
        rows.append((f"xz -6 {flag}", f"{feed} xz -6 {flag} -c {src} > {q(out + '.xz')}",
                     f"xz -dc {flag} {q(out + '.xz')} > {back}", out + ".xz"))
    for flag in ["-T1", "-T0"]:
        rows.append((f"zstd -19 {flag}", f"{feed} zstd -q -19 {flag} -c {src} > {q(out + '.zst')}",
                     f"zstd -q -dc {q(out + '.zst')} > {back}", out + ".zst"))
    for flag in ["-mmt=1", "-mmt=on"]:
        rows.append((f"7zz -mx=9 {flag}", f"rm -f {q(out + '.7z')} && 7zz a -bd -bso0 -mx=9 {flag} {q(out + '.7z')} {q(path)}",
                     f"rm -rf {back} && 7zz x -bd -bso0 -y -o{back} {q(out + '.7z')}", out + ".7z"))
    return rows


def xz_streams_of(archive_path, out_path):
    """Writes the concatenated xz streams of a zomu archive's mode-0 blocks; False if it has other modes."""
    with open(archive_path, "rb") as f:
        data = f.read()
    at = 13
    streams = []
    while at < len(data):
        mode, length = data[at], struct.unpack_from("<I", data, at + 1)[0]
        if mode != 0:
            return False
        streams.append(data[at + 5:at + 5 + length])
        at += 5 + length
    with open(out_path, "wb") as f:
        f.write(b"".join(streams))
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cases", default="text48,zeros,corpus,mixed")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--out", help="also append the table to this file")
    parser.add_argument("--decode-only", action="store_true", help="time only zomu-tool decode (and xz -dc)")
    a = parser.parse_args()
    tool = os.path.join(a.build, "tools", "zomu-tool")
    for needed in ["xz", "zstd", "7zz", "sox", "/usr/bin/time"]:
        if not shutil.which(needed):
            sys.exit(f"{needed} is missing (apt-get install -y zstd 7zip sox time)")

    work = tempfile.mkdtemp(prefix="zomu-bench-speed.")
    try:
        subprocess.run(["bash", os.path.join(ROOT, "bench", "make_corpus.sh"), os.path.join(work, "corpus")],
                       check=True, stdout=subprocess.DEVNULL)
        makers = {"text48": make_text48, "zeros": make_zeros, "corpus": lambda w: os.path.join(w, "corpus"),
                  "mixed": make_mixed}
        lines = [f"| case | coder | size | encode wall s | encode CPU s | encode peak MB | decode wall s | "
                 f"decode CPU s | decode peak MB |", "|---|---|---|---|---|---|---|---|---|"]
        for case in a.cases.split(","):
            path = makers[case](work)
            out = os.path.join(work, "out-" + case)
            rows = commands(tool, case, path, out)
            if a.decode_only:
                rows = [row for row in rows if row[0].startswith("zomu-tool")]
            extra = None
            results = {row[0]: {"enc": [], "dec": [], "size": 0} for row in rows}
            for round in range(a.runs):
                for name, enc, dec, packed in rows:
                    if not a.decode_only:
                        results[name]["enc"].append(timed(enc))
                    elif round == 0:
                        subprocess.run(["sh", "-c", enc], check=True, stdout=subprocess.DEVNULL)
                    results[name]["size"] = os.path.getsize(packed)
                    results[name]["dec"].append(timed(dec))
                    if case == "text48" and name.startswith("zomu-tool") and extra is None:
                        streams = out + ".streams.xz"
                        if xz_streams_of(packed, streams):
                            extra = ("xz -dc -T1 on zomu's own xz streams", f"xz -dc -T1 {q(streams)} > {q(out + '.back')}",
                                     streams)
                            results[extra[0]] = {"enc": [], "dec": [], "size": os.path.getsize(streams)}
                    if extra is not None and name.startswith("zomu-tool"):
                        results[extra[0]]["dec"].append(timed(extra[1]))
                    shutil.rmtree(out + ".back", ignore_errors=True)
                    if os.path.exists(out + ".back"):
                        os.remove(out + ".back")
            for name, r in results.items():
                def med(kind, i):
                    return f"{statistics.median(x[i] for x in r[kind]):.2f}" if r[kind] else "—"
                lines.append(f"| {case} | {name} | {r['size']} | {med('enc', 0)} | {med('enc', 1)} | {med('enc', 2)} | "
                             f"{med('dec', 0)} | {med('dec', 1)} | {med('dec', 2)} |")
            print("\n".join(lines[-len(results):]), flush=True)
        table = "\n".join(lines)
        print()
        print(table)
        if a.out:
            with open(a.out, "a") as f:
                f.write(table + "\n")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
