#!/usr/bin/python3
"""The core's public face as a build rule: a source compiled as the jobs' library compiles its own sources
(the compiler, include folders and flags of jobs/paths.cpp in the build's compile_commands.json) may include
zomu_core.h, and fails to compile when it includes an internal header of the core (encode.h).

Usage: check_public_face.py BUILD_DIR PROBE_DIR"""
import json
import os
import shlex
import subprocess
import sys


def compile_like_the_jobs(build, source):
    entries = json.load(open(os.path.join(build, "compile_commands.json")))
    entry = next(e for e in entries if e["file"].endswith("crates/zomu-gui/src/lib/jobs/paths.cpp"))
    args = shlex.split(entry["command"])
    # The same command, for the probe, checking only: no object file.
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a == entry["file"] or a in ("-MD", "-MMD"):
            continue
        out.append(a)
    return subprocess.run(out + ["-fsyntax-only", source], cwd=entry["directory"], capture_output=True, text=True)


def main():
    build, probes = sys.argv[1], sys.argv[2]
    public = compile_like_the_jobs(build, os.path.join(probes, "public_face.cpp"))
    if public.returncode != 0:
        sys.exit("the chief header does not compile where the jobs compile:\n" + public.stderr)
    internal = compile_like_the_jobs(build, os.path.join(probes, "internal_header.cpp"))
    if internal.returncode == 0:
        sys.exit("an internal header of the core compiled where the jobs compile")
    if "encode.h" not in internal.stderr:
        sys.exit("the internal header's probe failed for another reason:\n" + internal.stderr)
    print("public face: zomu_core.h compiles, encode.h is out of reach")


if __name__ == "__main__":
    main()
