#!/usr/bin/python3
"""The path field shows a path that fits from its start, however it got there: pasted after a long path
had scrolled the field, or shortened by deleting; typing past the field's end still scrolls to the caret."""
from looks import settled_shot
from zomu_e2e import Desktop, ocr, run

SHORT = "/tmp/zomu-paste-test/holiday-photos/beach-2023.jpg"  # about two thirds of the field
LONG = "/tmp/zomu-paste-test/" + "a-folder-with-a-very-long-name/" * 4 + "the-end.txt"


def field_text(desk):
    """What OCR reads in the path field once the window has settled, without spaces (no path here has one)
    and without the caret at either end."""
    shot = settled_shot(desk)
    y = desk.path_field_y(shot)
    return ocr(shot.crop(8, y - 11, shot.width - 8, y + 11)).replace(" ", "").strip("|[]")


def start(desk):
    desk.start_app()
    desk.continue_to_main()
    desk.click(desk.screenshot().width // 2, desk.path_field_y())


def test_a_short_path_pasted_after_a_long_one_shows_from_its_start(options):
    with Desktop(options.zomu, options.artifacts, "path-paste") as desk:
        start(desk)
        desk.type(SHORT)
        desk.press("ctrl+a")
        desk.press("ctrl+c")
        desk.press("ctrl+a")
        desk.type(LONG)
        scrolled = field_text(desk)
        print(f"  the long path shows as {scrolled!r}", flush=True)
        assert "the-end.tx" in scrolled and not scrolled.startswith("/tmp"), scrolled
        desk.press("ctrl+a")
        desk.press("ctrl+v")
        pasted = field_text(desk)
        print(f"  the pasted path shows as {pasted!r}", flush=True)
        assert pasted.startswith(SHORT[:-4]), pasted  # OCR may take the caret at the end for a letter
        # typing on at its end, past the field's edge, still brings the caret into view
        desk.press("End")
        desk.type("/" + "more-" * 12 + "tail.txt")
        typed = field_text(desk)
        print(f"  typed on past the edge: {typed!r}", flush=True)
        assert "tail.tx" in typed and not typed.startswith("/tmp"), typed


def test_a_long_path_shortened_until_it_fits_shows_from_its_start(options):
    with Desktop(options.zomu, options.artifacts, "path-shorten") as desk:
        start(desk)
        desk.type(LONG[:100])  # about one and a half times the field
        for _ in range(45):
            desk.press("BackSpace", hold=0.05)
        shown = field_text(desk)
        print(f"  shortened to 55 characters, the field shows {shown!r}", flush=True)
        assert shown.startswith(LONG[:51]), shown


if __name__ == "__main__":
    run([test_a_short_path_pasted_after_a_long_one_shows_from_its_start,
         test_a_long_path_shortened_until_it_fits_shows_from_its_start])
