#!/usr/bin/python3
"""A new user's first run: the welcome page, a typed path, "Shrink it", the working box, the result card;
then the archive typed in and restored to the very same bytes."""
import os
import random
import tempfile

from zomu_e2e import CYAN, GREEN, Desktop, ocr, run, wait_for


def sample_text(size):
    """Log-like text: compresses well, and keeps the encoder busy for a moment."""
    rng = random.Random(7)
    words = ["alpha", "beta", "gamma", "delta", "zeta", "eta", "theta", "iota", "kappa", "lambda", "mu"]
    lines = []
    total = 0
    while total < size:
        line = f"{rng.randrange(10**9):09d} {rng.choice(words)} {rng.choice(words)} value={rng.random():.6f}\n"
        lines.append(line)
        total += len(line)
    return "".join(lines).encode()


def test_a_new_user_shrinks_a_file_and_gets_it_back(options):
    with tempfile.TemporaryDirectory(prefix="zomu-e2e-") as tmp, \
            Desktop(options.zomu, options.artifacts, "shrink-restore") as desk:
        original = sample_text(1 << 20)
        path = os.path.join(tmp, "report.txt")
        with open(path, "wb") as f:
            f.write(original)

        desk.start_app()
        desk.wait_text(["Continue"], (0, 300, 620, 360))
        desk.wait_text(["Brivon", "original"], (0, 262, 620, 290))  # the caption, dim: read on its own
        shot = desk.keep("welcome")
        assert shot.count(GREEN, (0, 20, 620, 80)) > 100  # the title
        assert shot.count(GREEN, (0, 300, 620, 360)) > 2000  # the button
        desk.continue_to_main()
        desk.wait_text(["Drop files or a folder here", "Double-check", "Password-protect"])
        desk.wait_action_label("Pick a file to start")

        desk.type_path(path)
        desk.wait_action_label("Shrink it")
        desk.keep("main-screen")
        desk.resize(620, 900)  # room for the whole result card
        desk.click_action()
        shot = wait_for(lambda: desk.working_box(), 30, "the working box")
        shot.save(os.path.join(options.artifacts, "working-box.png"))
        assert "Working" in ocr(shot.crop(0, desk.path_field_y(shot) + 12, shot.width, desk.path_field_y(shot) + 90))

        archive = path + ".zomu"
        wait_for(lambda: os.path.exists(archive), 120, "the archive beside the file")
        text, buttons = desk.read_card()
        for words in ("Shrunk!", "smaller", "bytes", "saved to", "report.txt.zomu"):
            assert words in text, (words, text)
        assert "Open folder" in buttons
        desk.keep("result-card")
        with open(archive, "rb") as f:
            assert f.read(4) == b"ZOMU"
        assert os.path.getsize(archive) < len(original) // 2

        # get it back: the original goes away, the archive comes in through the path field
        os.remove(path)
        x0, y0, x1, y1 = buttons["Do another"]
        desk.click((x0 + x1) // 2, (y0 + y1) // 2)  # "Do another" empties the path field
        desk.wait_action_label("Pick a file to start")
        desk.type_path(archive)
        desk.wait_action_label("Restore it")
        desk.click_action()
        wait_for(lambda: os.path.exists(path) and os.path.getsize(path) == len(original), 120, "the restored file")
        text, buttons = desk.read_card()
        assert "Restored!" in text and "restored" in text, text
        shot = desk.keep("restore-card")
        assert shot.count(CYAN) > 200  # the restore card's accent
        with open(path, "rb") as f:
            assert f.read() == original, "the restored file differs from the original"


if __name__ == "__main__":
    run([test_a_new_user_shrinks_a_file_and_gets_it_back])
