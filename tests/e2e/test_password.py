#!/usr/bin/python3
"""The options from the window: a verified, locked archive made with the password typed into the masked
field; a wrong password shown in the error box; the right one restores the file."""
import os
import tempfile

from zomu_e2e import ERROR_FILL, Desktop, run, wait_for

SECRET = b"the treasure is buried under the third palm tree\n" * 2000
PASSWORD = "correct horse"


def tick_lock_and_type_password(desk, password):
    desk.click(17, desk.option_y(1))
    desk.wait_text(["password"], (0, desk.option_y(2) - 14, 620, desk.option_y(2) + 14))
    desk.click(310, desk.option_y(2))
    desk.type(password)
    region = (0, desk.option_y(2) - 14, 620, desk.option_y(2) + 14)
    # masked: the field shows one mark per character and never the password itself
    text = desk.wait_text(["*" * 4], region)
    assert password.split()[0] not in text, text


def restore(desk, archive, password):
    desk.start_app()
    desk.resize(620, 900)
    desk.continue_to_main()
    tick_lock_and_type_password(desk, password)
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
        desk.click(17, desk.option_y(0))  # Double-check the result
        tick_lock_and_type_password(desk, PASSWORD)
        desk.keep("options-locked")
        desk.type_path(path)
        desk.wait_action_label("Shrink it")
        desk.click_action()
        wait_for(lambda: os.path.exists(archive), 60, "the locked archive")
        desk.wait_text(["Locked & shrunk!", "verified lossless"])
        with open(archive, "rb") as f:
            assert f.read(4) == b"ZOMZ"
        desk.stop_app()
        os.remove(path)

        restore(desk, archive, "wrong horse")
        desk.wait_text(["wrong password"])
        shot = desk.keep("error-box")
        assert shot.count(ERROR_FILL) > 1000, "no error box"
        assert not os.path.exists(path)
        desk.stop_app()

        restore(desk, archive, PASSWORD)
        wait_for(lambda: os.path.exists(path) and os.path.getsize(path) == len(SECRET), 60, "the restored file")
        desk.wait_text(["Restored!"])
        with open(path, "rb") as f:
            assert f.read() == SECRET


if __name__ == "__main__":
    run([test_locked_archive_restores_only_with_its_password])
