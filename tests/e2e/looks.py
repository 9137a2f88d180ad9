"""Screens whose pixels are kept as reference images in reference/: how to bring the window to each of them,
and how a screenshot is compared with its reference.

take_reference.py saves the images; test_unchanged_look.py compares the window with them. Each scene lists
the regions where its pixels may differ from the reference: text that changes from run to run (a job's
duration), and elements whose look was changed on purpose after the images were taken."""
import os
import subprocess
import time

from zomu_e2e import Desktop, DragSource, Failure, Shot, wait_for

REFERENCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reference")

# A small input with a fixed name and content: the card shows the same sizes and names on every run.
NOTES = b"shopping: milk, eggs, bread\n" * 5000


def settled_shot(desk, timeout=20):
    """A screenshot once the window has stopped changing (two shots a quarter second apart agree)."""
    last = {"shot": desk.screenshot()}

    def same():
        time.sleep(0.25)
        shot = desk.screenshot()
        stable = shot.rgb == last["shot"].rgb
        last["shot"] = shot
        return stable

    wait_for(same, timeout, "the window to settle")
    return last["shot"]


def welcome(desk, work):
    return settled_shot(desk)


def main_empty(desk, work):
    desk.continue_to_main()
    return settled_shot(desk)


def main_one_dropped(desk, work):
    desk.continue_to_main()
    drag = DragSource(desk, [os.path.join(work, "reference", "notes.txt")])
    assert drag.enter()
    drag.drop()
    drag.close()
    desk.wait_action_label("Shrink it")
    return settled_shot(desk)


def short_card(desk, work):
    desk.continue_to_main()
    # typed relative to the program's working folder, so that the field shows the same text on every run
    desk.type_path("reference/notes.txt")
    desk.wait_action_label("Shrink it")
    desk.click_action()
    wait_for(desk.card_buttons, 60, "the result card")
    return settled_shot(desk)


# name: (size, how to get there, regions (x0, y0, x1, y1) that may differ)
SCENES = {
    "welcome-620x560": ((620, 560), welcome, []),
    "welcome-620x900": ((620, 900), welcome, []),
    "main-empty-620x560": ((620, 560), main_empty, []),
    "main-empty-620x900": ((620, 900), main_empty, []),
    # the "clear" button under the dropped file's name
    "main-dropped-620x900": ((620, 900), main_one_dropped, [(276, 174, 344, 198)]),
    # the job's duration at the end of the card's sizes line
    "card-620x900": ((620, 900), short_card, [(180, 534, 232, 551)]),
}


def make_work_folder(root):
    folder = os.path.join(root, "reference")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "notes.txt"), "wb") as f:
        f.write(NOTES)
    return root


def capture(zomu, artifacts, name, work_root):
    """Starts the program in its own X server, brings it to scene `name` and returns the screenshot."""
    size, reach, _ = SCENES[name]
    work = make_work_folder(os.path.join(work_root, name))
    with Desktop(os.path.abspath(zomu), artifacts, "look-" + name, cwd=work) as desk:
        desk.start_app()
        if size != (620, 560):
            desk.resize(*size)
        return reach(desk, work)


def reference_path(name):
    return os.path.join(REFERENCE_DIR, name + ".png")


def load_png(path):
    """The RGB pixels of a PNG file, read by ImageMagick."""
    size = subprocess.run(["/usr/bin/identify", "-format", "%w %h", path], capture_output=True, text=True,
                          check=True).stdout.split()
    width, height = int(size[0]), int(size[1])
    rgb = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                         check=True).stdout
    if len(rgb) != width * height * 3:
        raise Failure(f"{path}: {len(rgb)} bytes of pixels for {width}x{height}")
    return Shot(width, height, rgb)


def differences(shot, reference, allowed):
    """The pixels where `shot` and `reference` differ outside the `allowed` regions, as (x, y) pairs."""
    if (shot.width, shot.height) != (reference.width, reference.height):
        raise Failure(f"size {shot.width}x{shot.height}, reference {reference.width}x{reference.height}")

    def is_allowed(x, y):
        return any(x0 <= x < x1 and y0 <= y < y1 for x0, y0, x1, y1 in allowed)

    found = []
    for y in range(shot.height):
        row = slice(y * shot.width * 3, (y + 1) * shot.width * 3)
        if shot.rgb[row] == reference.rgb[row]:
            continue
        for x in range(shot.width):
            if shot.pixel(x, y) != reference.pixel(x, y) and not is_allowed(x, y):
                found.append((x, y))
    return found
