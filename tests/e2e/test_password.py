#!/usr/bin/python3
"""The options from the window: a verified, locked archive made with the password typed into the masked
field; a wrong password shown in the error box; the right one restores the file."""
import os
import tempfile

from zomu_e2e import Desktop, run, wait_for

SECRET = b"the treasure is buried under the third palm tree\n" * 2000
PASSWORD = "correct horse"


def light_pixels(shot):
    return sum(1 for i in range(0, len(shot.rgb), 3) if min(shot.rgb[i:i + 3]) > 120)


def tick_lock_and_type_password(desk, password):
    desk.tick(1)
    desk.wait_text(["password"], (0, desk.option_y(2) - 14, 620, desk.option_y(2) + 14))
    desk.click(310, desk.option_y(2))
    desk.type(password)
    region = (8, desk.option_y(2) - 10, 612, desk.option_y(2) + 10)
    # masked: the field shows marks, neither the hint nor the password itself
    wait_for(lambda: light_pixels(desk.screenshot().crop(*region)) > 20, 10, "the typed password's marks")
    text = desk.wait_text(["password"], region, absent=True)
    for word in password.split():
        assert word not in text, text


def restore(desk, archive, password):
    """Retypes the password, types the archive's path and starts the job."""
    y = desk.option_y(2)
    desk.clear_field(310, y)
    desk.type(password)
    desk.clear_field(310, desk.path_field_y())
    desk.type_path(archive)
    desk.wait_action_label("Restore it")
    desk.click_action()


def test_locked_archive_restores_only_with_its_password(options):
    with tempfile.TemporaryDirectory(prefix="zomu-e2e-") as tmp, \
            Desktop(options.zomu, options.artifacts, "password") as desk:
        path = os.path.join(tmp, "secret.txt")
        with open(path, "wb") as f:
            f.write(SECRET)
        archive = path + ".zomu"

        desk.start_app()
        desk.resize(620, 900)
        desk.continue_to_main()
        desk.hover(200, desk.option_y(0))  # on the label's text, not the box
        desk.wait_text(["Compress, then immediately decompress"])
        desk.keep("tooltip")
        desk.tick(0)  # Double-check the result
        tick_lock_and_type_password(desk, PASSWORD)
        desk.keep("options-locked")
        desk.type_path(path)
        desk.wait_action_label("Shrink it")
        desk.click_action()
        wait_for(lambda: os.path.exists(archive), 60, "the locked archive")
        text, _ = desk.read_card()
        assert "Locked & shrunk!" in text and "verified lossless" in text, text
        with open(archive, "rb") as f:
            assert f.read(4) == b"ZOMZ"
        os.remove(path)

        # "Do another" empties the inputs and keeps the options: the box stays ticked, the password typed
        x0, y0, x1, y1 = desk.card_buttons()["Do another"]
        desk.click((x0 + x1) // 2, (y0 + y1) // 2)
        desk.wait_action_label("Pick a file to start")
        assert desk.ticked(0) and desk.ticked(1)

        restore(desk, archive, "wrong horse")
        text = desk.read_error(timeout=60)
        assert "wrong password" in text, text
        desk.keep("error-box")
        assert not os.path.exists(path)

        restore(desk, archive, PASSWORD)
        wait_for(lambda: os.path.exists(path) and os.path.getsize(path) == len(SECRET), 60, "the restored file")
        text, _ = desk.read_card()
        assert "Restored!" in text, text
        assert desk.error_box() is None  # the new job cleared the old error
        with open(path, "rb") as f:
            assert f.read() == SECRET


if __name__ == "__main__":
    run([test_locked_archive_restores_only_with_its_password])
