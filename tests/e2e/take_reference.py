#!/usr/bin/python3
"""Saves the reference images of looks.py's scenes, from the program given:

    take_reference.py --zomu build/crates/zomu-gui/zomu --artifacts /tmp/look [scene ...]

Take them only from a build whose look is the one to keep; test_unchanged_look.py compares later builds
with them."""
import argparse
import os
import tempfile

import looks


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zomu", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("scenes", nargs="*", default=list(looks.SCENES))
    options = parser.parse_args()
    os.makedirs(looks.REFERENCE_DIR, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="zomu-look-") as work:
        for name in options.scenes:
            shot = looks.capture(options.zomu, options.artifacts, name, work)
            shot.save(looks.reference_path(name))
            print("saved", looks.reference_path(name))


if __name__ == "__main__":
    main()
