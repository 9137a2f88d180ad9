#!/usr/bin/python3
"""The column scrolls when its content is taller than the window: a result card or an error box that
appears is brought into view whole, and the mouse wheel reaches everything else."""
import os
import stat
import tempfile
import time

from Xlib import X
from Xlib.ext import xtest

from zomu_e2e import ERROR_FILL, GREEN, INK, SLATE, TRACK, Desktop, is_greenish, ocr, run, wait_for

RECORDER = """#!/bin/sh
printf '%s\\n' "$@" > "{record}"
"""


def wheel(desk, down, notches=1):
    """Turns the mouse wheel over the middle of the window."""
    shot = desk.screenshot()
    desk.hover(shot.width // 2, shot.height // 2)
    button = 5 if down else 4
    for _ in range(notches):
        xtest.fake_input(desk.x, X.ButtonPress, button)
        xtest.fake_input(desk.x, X.ButtonRelease, button)
        desk.x.sync()
        time.sleep(0.08)


def card_buttons(shot):
    """{"Do another": box, "Open folder": box} of the result card when both show whole, else None. "Do
    another" is the short GREEN block 26 to 40 rows high; "Open folder" the TRACK block left of it."""
    for x in range(20, shot.width // 2, 4):
        for top, bottom in shot.column_runs(x, GREEN):
            whole = 26 <= bottom - top <= 40 and top > 0 and bottom < shot.height
            middle = (top + bottom) // 2
            if not whole or shot.pixel(shot.width - 24, middle) == GREEN:  # the wide action button
                continue
            x0 = x
            while shot.pixel(x0 - 1, middle) == GREEN:
                x0 -= 1
            x1 = x
            while shot.pixel(x1 + 1, middle) == GREEN:
                x1 += 1
            if shot.pixel(x0 - 20, middle) != TRACK:
                return None
            left = x0 - 20
            while shot.pixel(left - 1, top + 2) == TRACK:
                left -= 1
            return {"Do another": (x0, top, x1 + 1, bottom), "Open folder": (left, top, x0 - 8, bottom)}
    return None


def title_shows(shot):
    """Whether the title "Z.O.M.U." is on screen at the top of the column."""
    return shot.count(GREEN, (shot.width // 2 - 80, 10, shot.width // 2 + 80, 70)) > 40


def scroll_bar_shows(shot):
    """Whether the thin scroll bar (a SLATE grab on a TRACK strip) is at the window's right edge."""
    x = shot.width - 4
    return bool(shot.column_runs(x, SLATE)) and bool(shot.column_runs(x, TRACK))


def test_at_620_by_560_the_card_comes_into_view_and_the_wheel_reaches_everything(options):
    with tempfile.TemporaryDirectory(prefix="zomu-e2e-") as tmp:
        bin_dir = os.path.join(tmp, "bin")
        os.mkdir(bin_dir)
        record = os.path.join(tmp, "opener-record")
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w") as f:
            f.write(RECORDER.format(record=record))
        os.chmod(opener, stat.S_IRWXU)
        folder = os.path.join(tmp, "letters")
        os.mkdir(folder)
        for name in ("a.txt", "b.txt"):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"dear friend, " * 2000)

        with Desktop(options.zomu, options.artifacts, "scroll-card", env_path=bin_dir) as desk:
            desk.start_app()
            desk.continue_to_main()
            shot = desk.screenshot()
            assert (shot.width, shot.height) == (620, 560)
            assert not scroll_bar_shows(shot), "a scroll bar while everything fits"
            desk.type_path(folder)
            desk.wait_action_label("Archive this folder")
            desk.tick(0)
            desk.tick(1)
            desk.click(300, desk.option_y(2))
            desk.type("sesame")
            desk.click_action()
            # the whole card, buttons included, is scrolled into view when it appears
            buttons = wait_for(lambda: card_buttons(desk.screenshot()), 60, "the card's buttons in view")
            shot = desk.keep("scroll-card-in-view")
            assert scroll_bar_shows(shot), "no scroll bar while the content is taller than the window"
            assert not title_shows(shot)
            card_text = ocr(shot.crop(0, 0, shot.width, buttons["Do another"][1]))
            for words in ("smaller", "verified lossless", "saved to"):
                assert words in card_text, card_text

            # the wheel goes back up to the title, and down again to the buttons
            wheel(desk, down=False, notches=10)
            wait_for(lambda: title_shows(desk.screenshot()), 10, "the title after scrolling up")
            assert card_buttons(desk.screenshot()) is None
            wheel(desk, down=True, notches=10)
            buttons = wait_for(lambda: card_buttons(desk.screenshot()), 10, "the card's buttons after scrolling")
            x0, y0, x1, y1 = buttons["Open folder"]
            desk.click((x0 + x1) // 2, (y0 + y1) // 2)
            wait_for(lambda: os.path.exists(record), 20, "the opener to start")
            with open(record) as f:
                assert f.read().splitlines() == [tmp], open(record).read()
            x0, y0, x1, y1 = buttons["Do another"]
            desk.click((x0 + x1) // 2, (y0 + y1) // 2)
            desk.wait_action_label("Pick a file to start", timeout=10)
            # everything fits again: back at the top, without a scroll bar
            shot = desk.screenshot()
            assert title_shows(shot) and not scroll_bar_shows(shot)


def error_box_whole(shot):
    """(x0, y0, x1, y1) of the error box when it shows whole, with INK above and below it, else None. Read
    down a column in the box's left margin, past its rounded corners."""
    rows = [r for r in shot.column_runs(18, ERROR_FILL) if r[1] - r[0] >= 20]
    if not rows:
        return None
    top, bottom = rows[0]
    if top < 2 or bottom + 2 > shot.height or shot.pixel(18, top - 2) != INK or shot.pixel(18, bottom + 1) != INK:
        return None
    return 8, top, shot.width - 16, bottom


def test_at_480_by_460_an_error_box_comes_into_view_whole(options):
    with tempfile.TemporaryDirectory(prefix="zomu-e2e-") as tmp, \
            Desktop(options.zomu, options.artifacts, "scroll-error") as desk:
        desk.start_app()
        desk.continue_to_main()
        desk.resize(480, 460)

        def redrawn():
            shot = desk.screenshot()
            button = desk.action_button(shot)
            return button and is_greenish(shot.pixel(470, (button[0] + button[1]) // 2))

        wait_for(redrawn, 10, "the column drawn at 480 wide")
        desk.type_path(os.path.join(tmp, "no-such-file.bin"))
        desk.wait_action_label("Shrink it")
        desk.tick(1)
        desk.click_action()
        box = wait_for(lambda: error_box_whole(desk.screenshot()), 30, "the whole error box")
        shot = desk.keep("scroll-error-in-view")
        assert scroll_bar_shows(shot)
        text = ocr(shot.crop(*box))
        assert "no-such-file.bin" in text, text
        wheel(desk, down=False, notches=10)
        wait_for(lambda: title_shows(desk.screenshot()), 10, "the title after scrolling up")
        assert error_box_whole(desk.screenshot()) is None
        wheel(desk, down=True, notches=10)
        wait_for(lambda: error_box_whole(desk.screenshot()), 10, "the error box after scrolling down")


if __name__ == "__main__":
    run([test_at_620_by_560_the_card_comes_into_view_and_the_wheel_reaches_everything,
         test_at_480_by_460_an_error_box_comes_into_view_whole])
