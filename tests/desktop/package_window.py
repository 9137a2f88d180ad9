#!/usr/bin/python3
"""The program as the Debian package holds it, run from the folder it was extracted to: it opens its window
titled "Z.O.M.U." in an Xvfb of its own and ends with status 0 when the window is closed; without a display
it ends with status 1 and one "Error: " line, as its manual page says.

Usage: package_window.py --zomu EXTRACTED/usr/bin/zomu --artifacts DIR"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from zomu_e2e import TITLE, Desktop, run  # noqa: E402  (the path above first)


def test_the_packaged_program_opens_its_window_and_closes_with_status_0(options):
    with Desktop(options.zomu, options.artifacts, "package-window") as desk:
        desk.start_app()  # waits for a viewable window of that title with its first frame drawn
        assert desk.window.get_wm_name() == TITLE, desk.window.get_wm_name()
        desk.close()
        code = desk.app.wait(timeout=20)
        assert code == 0, code


def test_the_packaged_program_without_a_display_exits_1_with_an_error_line(options):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    result = subprocess.run([options.zomu], env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 1, (result.returncode, result.stderr)
    lines = result.stderr.splitlines()
    assert lines and lines[-1].startswith("Error: ") and len(lines[-1]) > len("Error: "), result.stderr


if __name__ == "__main__":
    run([test_the_packaged_program_opens_its_window_and_closes_with_status_0,
         test_the_packaged_program_without_a_display_exits_1_with_an_error_line])
