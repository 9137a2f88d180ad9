#!/usr/bin/python3
"""The result card's buttons: "Open folder" starts the desktop's opener on the output's folder without
waiting for it and leaves no zombie; "Do another" empties the inputs."""
import os
import stat
import tempfile
import time

from zomu_e2e import Desktop, DragSource, run, wait_for

RECORDER = """#!/bin/sh
# Stands in for the desktop's opener: records its arguments, then lingers like a file manager would, until
# the test lets it go (or half a minute has passed).
printf '%s\\n' "$#" "$@" > "{record}.tmp" && mv "{record}.tmp" "{record}"
i=0
while [ ! -e "{record}.release" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
echo done >> "{record}"
"""


def zombie_children(pid):
    """The children of `pid` that have ended but were not reaped."""
    zombies = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] == "Z" and int(fields[1]) == pid:
            zombies.append(int(entry))
    return zombies


def test_open_folder_then_do_another(options):
    with tempfile.TemporaryDirectory(prefix="zomu-e2e-") as tmp:
        bin_dir = os.path.join(tmp, "bin")
        work = os.path.join(tmp, "work")
        os.mkdir(bin_dir)
        os.mkdir(work)
        record = os.path.join(tmp, "opener-record")
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w") as f:
            f.write(RECORDER.format(record=record))
        os.chmod(opener, stat.S_IRWXU)
        data = os.path.join(work, "notes.txt")
        with open(data, "wb") as f:
            f.write(b"shopping: milk, eggs, bread\n" * 5000)

        with Desktop(options.zomu, options.artifacts, "card-actions", env_path=bin_dir) as desk:
            desk.start_app()
            desk.resize(620, 900)
            desk.continue_to_main()
            drag = DragSource(desk, [data])
            assert drag.enter()
            drag.drop()
            drag.close()
            desk.wait_text(["notes.txt"], (8, 100, 612, 230))
            desk.wait_action_label("Shrink it")
            desk.click_action()
            wait_for(lambda: os.path.exists(data + ".zomu"), 60, "the archive")
            text, buttons = desk.read_card()
            assert "Shrunk!" in text, text
            x0, y0, x1, y1 = buttons["Open folder"]
            desk.click((x0 + x1) // 2, (y0 + y1) // 2)
            wait_for(lambda: os.path.exists(record), 20, "the opener to start")
            with open(record) as f:
                assert f.read().splitlines()[:2] == ["1", work]
            # the window is not held up while the opener lingers
            x0, y0, x1, y1 = buttons["Do another"]
            desk.click((x0 + x1) // 2, (y0 + y1) // 2)
            desk.wait_action_label("Pick a file to start", timeout=10)
            desk.wait_text(["Drop files or a folder here", "/path/to/file-or-folder"], timeout=10)
            assert "done" not in open(record).read(), "the opener ended before the window answered"
            open(record + ".release", "w").close()
            wait_for(lambda: "done" in open(record).read(), 20, "the opener to end")
            time.sleep(0.2)
            assert desk.app.poll() is None
            wait_for(lambda: not zombie_children(desk.app.pid), 5, "no zombie opener")


if __name__ == "__main__":
    run([test_open_folder_then_do_another])
