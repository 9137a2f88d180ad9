#!/usr/bin/python3
"""Details of the window's look and feel: the selection's colour on screen, the hand pointer over buttons,
and a single line of our own on standard error when there is no display."""
import os
import subprocess
import tempfile
from collections import Counter

from zomu_e2e import PANEL, Desktop, run, wait_for

SELECTION_OVER_PANEL = (8, 111, 135)  # CYAN at alpha 60 blended in linear light over PANEL


def near(pixel, colour, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def test_selected_text_reads_the_linear_light_blend_over_the_field(options):
    with Desktop(options.zomu, options.artifacts, "selection") as desk:
        desk.start_app()
        desk.continue_to_main()
        desk.type_path("a few words of selected text")
        shot = desk.screenshot()
        y = desk.path_field_y(shot)
        field = (8, y - 8, shot.width - 8, y + 8)
        assert not [p for p in [shot.crop(*field).pixel(x, 8) for x in range(0, 200)]
                    if near(p, SELECTION_OVER_PANEL, 2)]
        desk.press("ctrl+a")

        def fill():
            """The most common colour in the field after its own PANEL: the selection's, once there is one."""
            crop = desk.screenshot().crop(*field)
            counts = Counter(crop.pixel(x, yy) for yy in range(crop.height) for x in range(crop.width))
            counts.pop(PANEL, None)
            colour, count = counts.most_common(1)[0]
            return colour if count > 200 else None

        colour = wait_for(fill, 10, "the selection")
        desk.keep("selection")
        assert near(colour, SELECTION_OVER_PANEL, 2), colour


def cursor_image(desk):
    """The pixels of the pointer's current image, as the X server shows it."""
    reply = desk.x.xfixes_get_cursor_image(desk.window)
    return reply.width, reply.height, tuple(reply.cursor_image)


def pointer_at(desk, x, y):
    desk.hover(x, y)
    desk.hover(x + 1, y)  # a second move: the frame after the first one sets the pointer
    previous = {"image": None}

    def steady():
        image = cursor_image(desk)
        same = image == previous["image"]
        previous["image"] = image
        return same

    wait_for(steady, 5, "the pointer to settle")
    return previous["image"]


def test_the_pointer_is_a_hand_over_buttons_only(options):
    with tempfile.TemporaryDirectory(prefix="zomu-e2e-") as tmp, \
            Desktop(options.zomu, options.artifacts, "hand-pointer") as desk:
        desk.x.xfixes_query_version()
        desk.start_app()
        desk.continue_to_main()
        shot = desk.screenshot()
        arrow = pointer_at(desk, 300, 20)  # the empty space above the title
        top, bottom = desk.action_button(shot)
        disabled = pointer_at(desk, 300, (top + bottom) // 2)
        assert disabled == arrow, "a hand over the disabled button"
        path = os.path.join(tmp, "x.txt")
        with open(path, "w") as f:
            f.write("x")
        desk.type_path(path)
        desk.wait_action_label("Shrink it")
        hand = pointer_at(desk, 300, (top + bottom) // 2)
        assert hand != arrow, "the pointer over the button is still the arrow"
        assert pointer_at(desk, 300, 20) == arrow


def test_without_a_display_only_our_error_line_is_printed(options):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR")}
    for extra in ({}, {"DISPLAY": ":4095"}, {"XDG_RUNTIME_DIR": "/nonexistent"}):
        result = subprocess.run([options.zomu], env={**env, **extra}, capture_output=True, text=True, timeout=60)
        assert result.returncode == 1, (extra, result.returncode, result.stderr)
        lines = result.stderr.splitlines()
        assert len(lines) == 1 and lines[0].startswith("Error: ") and len(lines[0]) > len("Error: "), \
            (extra, result.stderr)
        assert result.stdout == "", result.stdout


if __name__ == "__main__":
    run([test_selected_text_reads_the_linear_light_blend_over_the_field, test_the_pointer_is_a_hand_over_buttons_only,
         test_without_a_display_only_our_error_line_is_printed])
