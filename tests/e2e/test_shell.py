#!/usr/bin/python3
"""The window's life: its size at start, the error without a display, and an immediate, clean exit when
the window is closed, also while a job runs."""
import os
import subprocess
import tempfile
import time

from zomu_e2e import INK, Desktop, Failure, run, wait_for


def test_without_a_display_the_program_says_so_and_exits_1(options):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    for extra in ({}, {"DISPLAY": ":4095"}):  # no display at all; a display nobody serves
        result = subprocess.run([options.zomu], env={**env, **extra}, capture_output=True, text=True, timeout=60)
        assert result.returncode == 1, (extra, result.returncode, result.stderr)
        lines = result.stderr.splitlines()
        assert lines and lines[-1].startswith("Error: ") and len(lines[-1]) > len("Error: "), result.stderr


def test_opens_at_620_by_560_on_the_welcome_page(options):
    with Desktop(options.zomu, options.artifacts, "shell-size") as desk:
        desk.start_app()
        shot = desk.screenshot()
        assert (shot.width, shot.height) == (620, 560), (shot.width, shot.height)
        assert shot.pixel(shot.width - 3, shot.height - 3) == INK
        hints = desk.window.get_wm_normal_hints()
        assert (hints.min_width, hints.min_height) == (480, 460), hints


def picture_box(shot):
    """The bounding box of the welcome page's picture: what is not background between title and caption."""
    xs, ys = [], []
    for y in range(76, 262, 2):
        for x in range(0, shot.width, 2):
            if max(abs(a - b) for a, b in zip(shot.pixel(x, y), INK)) > 24:
                xs.append(x)
                ys.append(y)
    return min(xs), min(ys), max(xs), max(ys)


def test_the_welcome_page_keeps_its_picture_centred_and_170_points_wide(options):
    with Desktop(options.zomu, options.artifacts, "shell-welcome-resize") as desk:
        desk.start_app()
        for width, height in ((620, 560), (900, 600)):
            desk.resize(width, height)
            seen = []

            # The window takes its new size before the program has drawn a frame at it: wait for that frame.
            def centred():
                seen[:] = [picture_box(desk.screenshot())]
                x0, _, x1, _ = seen[0]
                return abs((x0 + x1) / 2 - width / 2) <= 3

            try:
                wait_for(centred, 10, f"the picture centred in a window {width} wide")
            except Failure as failure:
                raise Failure(f"{failure}: last seen at {seen}") from None
            x0, y0, x1, y1 = seen[0]
            assert 150 <= x1 - x0 <= 172 and 150 <= y1 - y0 <= 172, (x0, y0, x1, y1)


def test_closing_ends_the_process_with_status_0_at_once_even_during_a_job(options):
    with tempfile.TemporaryDirectory(prefix="zomu-e2e-") as tmp, \
            Desktop(options.zomu, options.artifacts, "shell-close") as desk:
        # a big input keeps the job busy long after the window is closed
        big = os.path.join(tmp, "big.bin")
        with open(big, "wb") as f:
            block = os.urandom(1 << 20)
            for i in range(32):
                f.write(block[i:] + block[:i])
        desk.start_app()
        desk.continue_to_main()
        desk.type_path(big)
        desk.click_action()
        wait_for(desk.working_box, 30, "the working box")
        desk.close()
        started = time.monotonic()
        code = desk.app.wait(timeout=20)
        elapsed = time.monotonic() - started
        assert code == 0, code
        assert elapsed < 5, f"closing took {elapsed:.1f}s"
        # the job ended with the process: nothing it had begun to write is left behind
        assert os.listdir(tmp) == ["big.bin"], os.listdir(tmp)


if __name__ == "__main__":
    run([test_without_a_display_the_program_says_so_and_exits_1, test_opens_at_620_by_560_on_the_welcome_page,
         test_the_welcome_page_keeps_its_picture_centred_and_170_points_wide,
         test_closing_ends_the_process_with_status_0_at_once_even_during_a_job])
