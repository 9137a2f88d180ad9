#!/usr/bin/env python3
"""Compares ZOMU with the usual compressors on WAV audio and x86 executables, in one go on the same files.

Builds its corpus from what a Debian machine has (the alsa-utils WAV files, the freedesktop sound theme
decoded to 16-bit WAV, espeak-ng speech, sox tones, ELF programs and libraries, MinGW DLLs and a PE file
built here), runs every tool on every file, checks that every restored file is byte-identical, and prints
Markdown tables of archive sizes and of encode/decode times.

Needs: sox, espeak-ng, xz-utils, zstd, 7zip (7zz), flac, gcc-mingw-w64-x86-64, alsa-utils and
sound-theme-freedesktop, and a built zomu-tool (default: build/tools/zomu-tool).
Usage: bench/compare.py [--zomu-tool PATH] [--work DIR] [--only wav|exe] [--match TEXT]
"""

import argparse
import filecmp
import glob
import os
import resource
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def sh(cmd, **kw):
    subprocess.run(cmd, shell=True, check=True, **kw)


def q(path):
    return "'" + path.replace("'", "'\\''") + "'"


# ---- corpus ----

HELLO_C = r"""#include <stdio.h>
#include <stdlib.h>
#include <string.h>
static int cmp(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }
int main(int argc, char** argv) {
    qsort(argv + 1, argc - 1, sizeof argv[0], cmp);
    for (int i = 1; i < argc; ++i) printf("%d %s\n", i, argv[i]);
    return 0;
}
"""

SPEECH = (
    "ZOMU is a single-window desktop archiver. The user drops files or a folder onto the window and presses "
    "one button. The program either shrinks the input into one archive beside it or, when the input already "
    "is an archive, restores what it holds. Shrinking is lossless by construction and can be proven per job. "
    "It cuts the input into chunks, tries several encodings on every chunk and keeps the smallest, then tries "
    "two whole-file transforms, one for audio and one for executables, and keeps either one when it is "
    "smaller still."
)


def build_corpus(work):
    """Returns [(kind, name, path)]; kind is 'wav' or 'exe'."""
    d = os.path.join(work, "corpus")
    os.makedirs(d, exist_ok=True)
    out = []

    def wav(name, make):
        path = os.path.join(d, name)
        if not os.path.exists(path):
            make(path)
        out.append(("wav", name, path))

    alsa = "/usr/share/sounds/alsa"
    wav("alsa-Front_Center.wav", lambda p: shutil.copy(os.path.join(alsa, "Front_Center.wav"), p))
    wav("alsa-Noise.wav", lambda p: shutil.copy(os.path.join(alsa, "Noise.wav"), p))
    wav("alsa-all-nine.wav", lambda p: sh("sox " + " ".join(q(f) for f in sorted(glob.glob(alsa + "/*.wav")))
                                          + " " + q(p)))
    theme = "/usr/share/sounds/freedesktop/stereo"
    for name in ["alarm-clock-elapsed", "phone-incoming-call", "complete"]:
        wav("theme-" + name + ".wav", lambda p, n=name: sh("sox -V1 " + q(f"{theme}/{n}.oga") + " -b 16 " + q(p)))
    wav("espeak-speech.wav", lambda p: sh("espeak-ng -w " + q(p) + " " + q(SPEECH)))
    wav("sox-chords-stereo.wav", lambda p: sh(
        "sox -V1 -n -r 44100 -c 2 -b 16 " + q(p) + " synth 20 pluck C3 pluck E3 pluck G3 pluck C4 "
        "tremolo 2 30 reverb 40 vol 0.5"))
    wav("sox-tones-6ch-python.wav", lambda p: (
        sh("sox -V1 -n -t raw -e signed -b 16 -r 48000 -c 6 " + q(p + ".raw") +
           " synth 10 sine 110 sine 220 sine 330 sine 440 pinknoise brownnoise vol 0.3"),
        sh("/usr/bin/python3 " + q(os.path.join(ROOT, "crates/zomu-core/tests/make_wav.py")) + " " +
           q(p + ".raw") + " " + q(p) + " --channels 6 --rate 48000"),
        os.remove(p + ".raw")))

    def exe(name, source):
        path = os.path.join(d, name)
        if not os.path.exists(path):
            shutil.copy(source, path)
        out.append(("exe", name, path))

    hello = os.path.join(d, "hello-mingw.exe")
    if not os.path.exists(hello):
        with open(hello + ".c", "w") as f:
            f.write(HELLO_C)
        sh("x86_64-w64-mingw32-gcc -O2 -o " + q(hello) + " " + q(hello + ".c"))
    out.append(("exe", "hello-mingw.exe", hello))
    exe("ls", "/usr/bin/ls")
    exe("bash", "/usr/bin/bash")
    exe("libc.so.6", "/usr/lib/x86_64-linux-gnu/libc.so.6")
    exe("libstdc++.so.6", "/usr/lib/x86_64-linux-gnu/libstdc++.so.6")
    exe("libcrypto.so.3", "/usr/lib/x86_64-linux-gnu/libcrypto.so.3")
    exe("libgomp-1.dll", "/usr/lib/gcc/x86_64-w64-mingw32/12-win32/libgomp-1.dll")
    exe("libgfortran-5.dll", "/usr/lib/gcc/x86_64-w64-mingw32/12-win32/libgfortran-5.dll")
    return out


# ---- tools ----

# Every tool writes to this name; 7zz would add ".7z" to a name without it.
ARCHIVE = "archive.7z"

def tools(zomu):
    """(name, kinds, encode command, decode command); {i} input, {o} archive, {r} restored."""
    return [
        ("ZOMU", {"wav", "exe"}, f"{q(zomu)} encode {{i}} {{o}}", f"{q(zomu)} decode {{o}} {{r}}"),
        ("xz -6", {"wav", "exe"}, "xz -6 -c {i} > {o}", "xz -d -c {o} > {r}"),
        ("xz -9e", {"wav", "exe"}, "xz -9e -c {i} > {o}", "xz -d -c {o} > {r}"),
        ("zstd -19 --long=27", {"wav", "exe"}, "zstd -q -19 --long=27 -c {i} > {o}",
         "zstd -q -d --long=27 -c {o} > {r}"),
        ("7zz -mx=9", {"wav", "exe"}, "rm -f {o} && 7zz a -bso0 -bsp0 -mx=9 {o} {i}", "7zz e -bso0 -bsp0 -so {o} > {r}"),
        # flac refuses a WAV of more than two channels without a channel mask unless told not to map them.
        ("flac -8", {"wav"}, "flac -s -f -8 --channel-map=none -o {o} {i}", "flac -s -f -d -o {r} {o}"),
    ]


def run_tool(enc, dec, src, work):
    arc = os.path.join(work, ARCHIVE)
    res = os.path.join(work, "restored")
    for p in (arc, res):
        if os.path.exists(p):
            os.remove(p)
    e, enc_wall, enc_cpu = timed(enc.format(i=q(src), o=q(arc)))
    if e.returncode != 0:
        return None
    d, dec_wall, dec_cpu = timed(dec.format(o=q(arc), r=q(res)))
    identical = d.returncode == 0 and filecmp.cmp(src, res, shallow=False)
    return {"size": os.path.getsize(arc), "enc": enc_cpu, "dec": dec_cpu, "enc_wall": enc_wall,
            "dec_wall": dec_wall, "identical": identical}


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def timed(cmd):
    """Runs a shell command; returns the result, its wall seconds and the CPU seconds of all its processes
    (all threads counted, so a tool that uses two cores shows more CPU than wall time)."""
    c0, t0 = children_cpu(), time.perf_counter()
    r = subprocess.run(cmd, shell=True, capture_output=True)
    return r, time.perf_counter() - t0, children_cpu() - c0


def zomu_mode(zomu, work):
    """The mode of the ZOMU archive just made: the whole-file block when there is one, else 'chunked'."""
    info = subprocess.run([zomu, "info", os.path.join(work, ARCHIVE)], capture_output=True, text=True).stdout
    if "mode 160," in info:
        return "PCM16"
    if "mode 176," in info:
        return "X86"
    return "chunked"


def chunked_size(zomu, src, work):
    """The size of the chunked archive alone, when zomu-tool can write it."""
    arc = os.path.join(work, "chunked.zomu")
    r = subprocess.run([zomu, "encode-chunked", src, arc], capture_output=True)
    return os.path.getsize(arc) if r.returncode == 0 else None


# ---- report ----

def mib(n):
    return f"{n / 1048576:.2f}"


def table(kind, rows, names):
    cols = [n for n, kinds in names if kind in kinds]
    lines = []
    lines.append("| File | Size (MiB) | ZOMU mode | ZOMU chunked only | " + " | ".join(cols) + " |")
    lines.append("|---|---:|---|---:|" + "---:|" * len(cols))
    totals = {c: 0 for c in cols}
    total_in = 0
    for r in rows:
        total_in += r["size"]
        best = min(r["results"][c]["size"] for c in cols if r["results"].get(c))
        cells = []
        for c in cols:
            res = r["results"].get(c)
            if res is None:
                cells.append("failed")
                continue
            totals[c] += res["size"]
            cell = f"{100 * res['size'] / r['size']:.1f} %"
            if res["size"] == best:
                cell = f"**{cell}**"
            if not res["identical"]:
                cell += " (not identical)"
            cells.append(cell)
        chunked = r["chunked"]
        chunked_cell = f"{100 * chunked / r['size']:.1f} %" if chunked else "—"
        lines.append(f"| {r['name']} | {mib(r['size'])} | {r['mode']} | {chunked_cell} | " + " | ".join(cells) + " |")
    lines.append(f"| **all** | {mib(total_in)} | | | " +
                 " | ".join(f"{100 * totals[c] / total_in:.1f} %" for c in cols) + " |")
    lines.append("")
    lines.append("Encode / decode CPU seconds (wall seconds in brackets):")
    lines.append("")
    lines.append("| File | " + " | ".join(cols) + " |")
    lines.append("|---|" + "---:|" * len(cols))
    sums = {c: [0.0, 0.0, 0.0, 0.0] for c in cols}
    for r in rows:
        cells = []
        for c in cols:
            res = r["results"].get(c)
            if res is None:
                cells.append("—")
                continue
            for k, key in enumerate(("enc", "dec", "enc_wall", "dec_wall")):
                sums[c][k] += res[key]
            cells.append(f"{res['enc']:.2f} ({res['enc_wall']:.2f}) / {res['dec']:.2f} ({res['dec_wall']:.2f})")
        lines.append(f"| {r['name']} | " + " | ".join(cells) + " |")
    lines.append("| **all** | " + " | ".join(f"{sums[c][0]:.1f} ({sums[c][2]:.1f}) / {sums[c][1]:.1f} ({sums[c][3]:.1f})"
                                          for c in cols) + " |")
    return "\n".join(lines)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--zomu-tool", default=os.path.join(ROOT, "build/tools/zomu-tool"))
    p.add_argument("--work", default="/tmp/zomu-bench")
    p.add_argument("--only", choices=["wav", "exe"])
    p.add_argument("--match", help="only the files whose name contains this")
    a = p.parse_args()
    os.makedirs(a.work, exist_ok=True)
    corpus = [c for c in build_corpus(a.work) if a.only in (None, c[0]) and (a.match or "") in c[1]]
    names = [(n, k) for n, k, _, _ in tools(a.zomu_tool)]
    rows = {"wav": [], "exe": []}
    for kind, name, path in corpus:
        print(f"{name} …", file=sys.stderr, flush=True)
        row = {"name": name, "size": os.path.getsize(path), "results": {},
               "chunked": chunked_size(a.zomu_tool, path, a.work)}
        for tname, kinds, enc, dec in tools(a.zomu_tool):
            if kind in kinds:
                row["results"][tname] = run_tool(enc, dec, path, a.work)
                if tname == "ZOMU":
                    row["mode"] = zomu_mode(a.zomu_tool, a.work)
        rows[kind].append(row)
    cpu = subprocess.run("nproc", capture_output=True, text=True).stdout.strip()
    print(f"Corpus made by bench/compare.py; {cpu} cores; one run per cell; sizes as % of the original "
          "(smallest in bold).\n")
    for kind, title in (("wav", "WAV audio"), ("exe", "x86 executables")):
        if rows[kind]:
            print(f"### {title}\n")
            print(table(kind, rows[kind], names))
            print()


if __name__ == "__main__":
    main()
