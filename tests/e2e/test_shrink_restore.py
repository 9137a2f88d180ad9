#!/usr/bin/python3
"""A new user's first run: the welcome page, a typed path, "Shrink it", the working box, the result card;
then the archive typed in and restored to the very same bytes."""
import os
import random
import tempfile

from zomu_e2e import CYAN, GREEN, Desktop, run, wait_for


def sample_text(size):
    """A few MB of log-like text: compresses well, takes the encoder a few seconds."""
    rng = random.Random(7)
    words = ["alpha", "beta", "gamma", "delta", "zeta", "eta", "theta", "iota", "kappa", "lambda", "mu"]
    lines = []
    total = 0
    while total < size:
        line = f"{rng.randrange(10**9):09d} {rng.choice(words)} {rng.choice(words)} value={rng.random():.6f}\n"
        lines.append(line)
        total += len(line)
    return "".join(lines).encode()


def card_button(desk, shot=None):
    """(x, y) of "Do another": the lowest solid GREEN button of the card."""
    found = desk.green_buttons_below(desk.option_y(1, shot) + 20, shot)
    if not found:
        return None
    top, bottom, _ = max(found)
    xs = [x for t, b, x in found if (t, b) == (top, bottom)]
    return (min(xs) + max(xs)) // 2, (top + bottom) // 2


def test_a_new_user_shrinks_a_file_and_gets_it_back(options):
    with tempfile.TemporaryDirectory(prefix="zomu-e2e-") as tmp, \
            Desktop(options.zomu, options.artifacts, "shrink-restore") as desk:
        original = sample_text(4 << 20)
        path = os.path.join(tmp, "report.txt")
        with open(path, "wb") as f:
            f.write(original)

        desk.start_app()
        desk.wait_text(["Z.O.M.U.", "Continue", "original"])
        assert desk.keep("welcome").count(GREEN) > 1000  # the title and the button
        desk.continue_to_main()
        desk.wait_text(["Drop files or a folder here", "Pick a file to start", "Double-check", "Password-protect"])

        desk.type_path(path)
        desk.wait_action_label("Shrink it")
        desk.keep("main-screen")
        desk.resize(620, 900)  # room for the whole result card
        desk.click_action()
        desk.wait_text(["Working"], timeout=30)
        desk.keep("working-box")

        archive = path + ".zomu"
        wait_for(lambda: os.path.exists(archive), 120, "the archive beside the file")
        desk.wait_text(["Shrunk!", "smaller", "saved to", "report.txt.zomu", "Open folder", "Do another"])
        wait_for(lambda: card_button(desk), 10, "the card's buttons")
        desk.keep("result-card")
        with open(archive, "rb") as f:
            assert f.read(4) == b"ZOMU"
        assert os.path.getsize(archive) < len(original) // 2

        # get it back: the original goes away, the archive comes in through the path field
        os.remove(path)
        desk.click(*card_button(desk))  # "Do another" empties the path field
        desk.wait_action_label("Pick a file to start")
        desk.type_path(archive)
        desk.wait_action_label("Restore it")
        desk.click_action()
        wait_for(lambda: os.path.exists(path) and os.path.getsize(path) == len(original), 120, "the restored file")
        desk.wait_text(["Restored!", "restored", "Do another"])
        shot = desk.keep("restore-card")
        assert shot.count(CYAN) > 200  # the restore card's accent
        with open(path, "rb") as f:
            assert f.read() == original, "the restored file differs from the original"


if __name__ == "__main__":
    run([test_a_new_user_shrinks_a_file_and_gets_it_back])
