#!/usr/bin/python3
"""A long job in the real window: the working box shows how far it is and how long it will take, and its
Cancel button stops it within seconds, leaving the folder as it was and a calm notice instead of an error."""
import os
import random
import tempfile
import time

from looks import settled_shot
from zomu_e2e import GREEN, Desktop, Failure, cpu_ticks, ocr, run, wait_for

BIG_MIB = 200
STOP_DEADLINE = 10  # seconds from the click to the notice


def make_big(folder):
    """200 MB of text of random words: the codec works on it for a long while, and each chunk's first
    candidate wins, so progress moves every chunk."""
    rng = random.Random(7)
    letters = "abcdefghijklmnopqrstuvwxyz"
    vocabulary = ["".join(rng.choices(letters, k=rng.randint(2, 10))) for _ in range(3000)]
    path = os.path.join(folder, "big.txt")
    with open(path, "w") as f:
        for _ in range(BIG_MIB):
            f.write(" ".join(rng.choices(vocabulary, k=(1 << 20) // 5))[: 1 << 20])
    return path


def start_long_job(desk, path):
    """Shrinks `path` with "Double-check" ticked and waits for the working box's Cancel button."""
    desk.start_app()
    desk.continue_to_main()
    desk.tick(0)
    desk.type_path(path)
    desk.wait_action_label("Shrink it")
    desk.click_action()
    return wait_for(desk.cancel_button, 30, "the working box's Cancel button")


def progress_line_region(desk, shot):
    """Where the progress line is: the working box below its Cancel button."""
    x0, _, x1, y1 = desk.working_box_rect(shot)
    return x0, desk.cancel_button(shot)[3], x1, y1


def text_tints(shot, box):
    """How many pixels of `box` are ERROR_RED text and how many TEXT text, blended over the box's fill as the
    glyphs' edges are: red text keeps red well above blue, TEXT has more blue than red."""
    red = light = 0
    for y in range(box[1], box[3]):
        for x in range(box[0], box[2]):
            r, g, b = shot.pixel(x, y)
            if r - b > 60 and r > 100:
                red += 1
            elif b - r > 10 and min(r, g, b) > 60:
                light += 1
    return red, light


def bar_fill(shot, region):
    """The length of the longest GREEN run along any row of `region`: the bar's fill."""
    x0, y0, x1, y1 = region
    longest = 0
    for y in range(y0, y1):
        run = 0
        for x in range(x0, x1):
            run = run + 1 if shot.pixel(x, y) == GREEN else 0
            longest = max(longest, run)
    return longest


def test_the_working_box_shows_how_far_the_job_is(options):
    with tempfile.TemporaryDirectory(prefix="zomu-e2e-") as tmp, \
            Desktop(options.zomu, options.artifacts, "progress") as desk:
        path = make_big(tmp)
        cancel = start_long_job(desk, path)
        shot = desk.screenshot()
        assert "Cancel" in ocr(shot.crop(*cancel)), "the button does not read Cancel"
        region = progress_line_region(desk, shot)
        text = desk.wait_text(["%", "shrinking"], region, timeout=30)
        first = bar_fill(desk.screenshot(), region)
        # the time left comes once the rate has settled, about 2 s after the fraction first moved
        text = desk.wait_text(["about", "left"], region, timeout=30)
        desk.keep("progress-line")
        wait_for(lambda: bar_fill(desk.screenshot(), region) > first, 30, "the bar to grow")


def test_cancel_stops_the_job_and_writes_nothing(options):
    with tempfile.TemporaryDirectory(prefix="zomu-e2e-") as tmp, \
            Desktop(options.zomu, options.artifacts, "cancel") as desk:
        path = make_big(tmp)
        before = sorted(os.listdir(tmp))
        cancel = start_long_job(desk, path)
        time.sleep(2)  # well into the job
        desk.keep("cancel-before")
        x0, y0, x1, y1 = cancel
        clicked = time.monotonic()
        desk.click((x0 + x1) // 2, (y0 + y1) // 2)
        try:
            box = wait_for(desk.error_box, STOP_DEADLINE, "the cancel's notice")
        except Failure:
            raise Failure(f"the job did not stop within {STOP_DEADLINE} s of the click") from None
        took = time.monotonic() - clicked
        shot = desk.keep("cancelled")
        text = ocr(shot.crop(*box))
        assert "Cancelled" in text and "nothing was written" in text, text
        red, light = text_tints(shot, box)
        assert red == 0 and light > 50, f"the notice is not drawn in TEXT ({red} red, {light} light pixels)"
        assert desk.cancel_button(shot) is None and desk.action_button(shot) is not None
        assert sorted(os.listdir(tmp)) == before, sorted(os.listdir(tmp))
        # the job is over and the window is still: nothing is drawn, no CPU is used
        settled_shot(desk)
        ticks = cpu_ticks(desk.app.pid)
        time.sleep(5)
        spent = cpu_ticks(desk.app.pid) - ticks
        assert spent <= 1, f"{spent} ticks of CPU in 5 s of a still window after the cancel"
        print(f"     the notice came {took:.1f}s after the click", flush=True)


def test_a_failure_still_reads_as_an_error(options):
    with tempfile.TemporaryDirectory(prefix="zomu-e2e-") as tmp, \
            Desktop(options.zomu, options.artifacts, "failure-colour") as desk:
        desk.start_app()
        desk.continue_to_main()
        desk.type_path(os.path.join(tmp, "missing"))
        desk.wait_action_label("Shrink it")
        desk.click_action()
        box = wait_for(desk.error_box, 30, "the error box")
        shot = desk.keep("failure-colour")
        assert "No such file" in ocr(shot.crop(*box))
        red, light = text_tints(shot, box)
        assert red > 50 and light == 0, f"the error is not drawn in ERROR_RED ({red} red, {light} light pixels)"


if __name__ == "__main__":
    run([test_a_failure_still_reads_as_an_error, test_the_working_box_shows_how_far_the_job_is,
         test_cancel_stops_the_job_and_writes_nothing])
