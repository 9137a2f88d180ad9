#!/usr/bin/python3
"""Files dragged over the window and dropped on it, from a real XDND drag source."""
import os
import tempfile

from zomu_e2e import GREEN, SLATE, Desktop, DragSource, Failure, run, wait_for

DROP_ZONE = (8, 100, 612, 230)  # the drop zone and its surroundings on the main screen at 620 wide


def border_colour(desk):
    """The colour of the drop zone's top border, read down the column just left of the window's middle."""
    shot = desk.screenshot()
    for colour in (GREEN, SLATE):
        if shot.column_runs(shot.width // 2 - 100, colour, 100, 140):
            return colour
    return None


def test_drop_on_the_welcome_page_is_ignored(options):
    with tempfile.TemporaryDirectory(prefix="zomu-e2e-") as tmp, \
            Desktop(options.zomu, options.artifacts, "drop-welcome") as desk:
        desk.start_app()
        drag = DragSource(desk, [tmp])
        drag.enter()
        drag.drop()
        drag.close()
        desk.continue_to_main()
        desk.wait_text(["Drop files or a folder here"], DROP_ZONE)
        desk.wait_action_label("Pick a file to start")


def test_dragging_a_folder_lights_the_zone_and_dropping_loads_it(options):
    with tempfile.TemporaryDirectory(prefix="zomu-e2e-") as tmp, \
            Desktop(options.zomu, options.artifacts, "drop-folder") as desk:
        folder = os.path.join(tmp, "holiday photos")
        os.mkdir(folder)
        with open(os.path.join(folder, "a.txt"), "w") as f:
            f.write("a")
        desk.start_app()
        desk.continue_to_main()
        assert wait_for(lambda: border_colour(desk) == SLATE, 10, "the idle SLATE border")

        # a drag that comes and goes changes nothing but the look while it is there
        drag = DragSource(desk, [folder])
        assert drag.enter(), "the window refused the drag"
        wait_for(lambda: border_colour(desk) == GREEN, 10, "the GREEN border while dragging")
        desk.wait_text(["release to load"], DROP_ZONE)
        desk.keep("drop-zone-hover")
        drag.leave()
        wait_for(lambda: border_colour(desk) == SLATE, 10, "the SLATE border after the drag left")
        desk.wait_text(["Drop files or a folder here"], DROP_ZONE)

        assert drag.enter()
        wait_for(lambda: border_colour(desk) == GREEN, 10, "the GREEN border while dragging again")
        drag.drop()
        drag.close()
        wait_for(lambda: border_colour(desk) == SLATE, 10, "the SLATE border after the drop")
        desk.wait_text(["holiday photos", "clear"], DROP_ZONE)
        desk.wait_action_label("Archive this folder")
        desk.keep("main-screen-folder")


def test_greek_and_cyrillic_names_are_drawn_with_their_own_glyphs(options):
    # A name whose letters were missing from the fonts would be drawn as the fallback mark; the same number
    # of question marks must therefore look different from the real name.
    with tempfile.TemporaryDirectory(prefix="zomu-e2e-") as tmp, \
            Desktop(options.zomu, options.artifacts, "drop-scripts") as desk:
        real = os.path.join(tmp, "Фото-ημέρα")
        fake = os.path.join(tmp, "?" * len("Фото-ημέρα"))
        for name in (real, fake):
            open(name, "w").close()
        desk.start_app()
        desk.continue_to_main()
        headlines = []
        for name in (real, fake):
            drag = DragSource(desk, [name])
            assert drag.enter()
            drag.drop()
            drag.close()
            wait_for(lambda: border_colour(desk) == SLATE, 10, "the drop to land")
            desk.wait_text(["clear"], DROP_ZONE)
            headlines.append(desk.screenshot().crop(*DROP_ZONE))
            if name == real:
                desk.keep("drop-zone-scripts")
        if headlines[0].rgb == headlines[1].rgb:
            raise Failure("Cyrillic and Greek letters are drawn like '?'")


def test_a_dropped_name_that_is_not_utf8_is_archived_under_its_own_bytes(options):
    # The desktop hands the name over as percent-encoded bytes (caf%E9.txt); the window shows it with a
    # replacement mark, and the job archives the file beside itself under the same bytes.
    with tempfile.TemporaryDirectory(prefix="zomu-e2e-") as tmp, \
            Desktop(options.zomu, options.artifacts, "drop-raw-name") as desk:
        raw = os.path.join(os.fsencode(tmp), b"caf\xe9.txt")
        with open(raw, "wb") as f:
            f.write(b"the bytes of a name, not its text\n" * 50)
        desk.start_app()
        desk.continue_to_main()
        drag = DragSource(desk, [raw])
        assert drag.enter()
        drag.drop()
        drag.close()
        desk.wait_action_label("Shrink it")
        desk.click_action()
        text, _ = desk.read_card()
        desk.keep("card-raw-name")
        if not os.path.exists(raw + b".zomu"):
            raise Failure(f"no archive under the file's own bytes; the card reads {text!r}, the folder holds "
                          f"{os.listdir(os.fsencode(tmp))!r}")


if __name__ == "__main__":
    run([test_drop_on_the_welcome_page_is_ignored, test_dragging_a_folder_lights_the_zone_and_dropping_loads_it,
         test_greek_and_cyrillic_names_are_drawn_with_their_own_glyphs,
         test_a_dropped_name_that_is_not_utf8_is_archived_under_its_own_bytes])
