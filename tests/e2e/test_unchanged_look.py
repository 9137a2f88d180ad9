#!/usr/bin/python3
"""Where everything fits, the window looks as it did when the reference images were taken: every pixel of
the welcome page, the empty main screen, a dropped file and a short result card is the same, except in the
few regions that looks.py lists for each scene."""
import os
import tempfile

import looks
from zomu_e2e import Failure, run


def test_screens_match_their_reference_images(options):
    failures = []
    with tempfile.TemporaryDirectory(prefix="zomu-look-") as work:
        for name in looks.SCENES:
            reference = looks.load_png(looks.reference_path(name))
            shot = looks.capture(options.zomu, options.artifacts, name, work)
            _, _, allowed = looks.SCENES[name]
            found = looks.differences(shot, reference, allowed)
            if found:
                shot.save(os.path.join(options.artifacts, f"look-{name}-now.png"))
                xs, ys = [x for x, _ in found], [y for _, y in found]
                failures.append(f"{name}: {len(found)} pixels differ within "
                                f"({min(xs)}, {min(ys)})-({max(xs)}, {max(ys)})")
    if failures:
        raise Failure("; ".join(failures))


if __name__ == "__main__":
    run([test_screens_match_their_reference_images])
