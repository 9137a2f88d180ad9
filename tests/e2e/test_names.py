#!/usr/bin/python3
"""Names are drawn with real glyphs in every script that an installed font has, a name too long for the
drop zone is shortened in the middle with the whole name in a tooltip, and a still window uses no CPU.

The glyphs are checked against another renderer: ImageMagick draws the same text with the same font file
(FreeType), at the pixel size the window uses; the window's drawing must match that better by far than it
matches replacement marks."""
import os
import struct
import subprocess
import tempfile
import time

from looks import settled_shot
from zomu_e2e import INK, PANEL, SLATE, Desktop, DragSource, Failure, cpu_ticks, ocr, run, wait_for

DEJAVU = "/usr/share/fonts/truetype/dejavu"
HEADLINE_SIZE = 15  # pixels: the drop zone's headline

NAMES = [
    ("Ann’s report – final", "latin"),
    ("年度報告書", "cjk"),
    ("レポート", "cjk"),
    ("보고서", "cjk"),
    ("סיכום", "hebrew"),  # one word: the space between words would come from the monospace face
]


def font_file(name, script):
    if script == "latin":
        return os.path.join(DEJAVU, "DejaVuSansMono.ttf")
    if script == "hebrew":
        return os.path.join(DEJAVU, "DejaVuSans.ttf")
    chars = " ".join(f"{ord(c):x}" for c in name)
    return subprocess.run(["fc-match", "-f", "%{file}", f"DejaVu Sans Mono:charset={chars}:outline=true:color=false"],
                          capture_output=True, text=True, check=True).stdout


def pixel_height_scale(path):
    """Em units per pixel of height: the window sizes a font by its ascent minus descent (hhea)."""
    with open(path, "rb") as f:
        data = f.read()
    start = struct.unpack(">I", data[12:16])[0] if data[:4] == b"ttcf" else 0  # a collection's first face
    count = struct.unpack(">H", data[start + 4:start + 6])[0]
    tables = {}
    for i in range(count):
        at = start + 12 + 16 * i
        tag, _, offset, _ = struct.unpack(">4sIII", data[at:at + 16])
        tables[tag] = offset
    units = struct.unpack(">H", data[tables[b"head"] + 18:tables[b"head"] + 20])[0]
    ascent, descent = struct.unpack(">hh", data[tables[b"hhea"] + 4:tables[b"hhea"] + 8])
    return units / (ascent - descent)


def render(text, path, size, width, height):
    """ImageMagick's drawing of `text` in font file `path`, trimmed and scaled to width x height, as rows of
    grey levels."""
    points = size * pixel_height_scale(path)
    raw = subprocess.run(["/usr/bin/convert", "-background", "black", "-fill", "white", "-font", path,
                          "-pointsize", f"{points:.3f}", "label:" + text, "-fuzz", "15%", "-trim", "+repage", "-resize",
                          f"{width}x{height}!", "-colorspace", "Gray", "-depth", "8", "gray:-"],
                         capture_output=True, check=True).stdout
    return [[raw[y * width + x] for x in range(width)] for y in range(height)]


def headline_ink(shot):
    """The drop zone's headline as rows of grey levels, trimmed to its ink, and the ink's box."""
    band = shot.crop(20, 136, shot.width - 20, 176)

    def ink(p):
        return sum(p) > sum(PANEL) + 90

    cells = [[ink(band.pixel(x, y)) for x in range(band.width)] for y in range(band.height)]
    rows = [y for y in range(band.height) if any(cells[y])]
    # the headline is the first run of rows with ink; "clear" lies below a gap
    end = rows[0]
    while end + 1 < band.height and any(cells[end + 1]):
        end += 1
    cols = [x for x in range(band.width) if any(cells[y][x] for y in range(rows[0], end + 1))]
    box = (cols[0], rows[0], cols[-1] + 1, end + 1)
    grey = [[sum(band.pixel(x, y)) for x in range(box[0], box[2])] for y in range(box[1], box[3])]
    return grey, box


def overlap(a, b):
    """The normalised correlation of two equally sized grey drawings: 1 for the same picture."""
    xs = [p for row in a for p in row]
    ys = [q for row in b for q in row]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    num = sum((p - mx) * (q - my) for p, q in zip(xs, ys))
    den = (sum((p - mx) ** 2 for p in xs) * sum((q - my) ** 2 for q in ys)) ** 0.5
    return num / den if den else 0


def drop(desk, paths):
    drag = DragSource(desk, paths)
    assert drag.enter()
    drag.drop()
    drag.close()


def test_names_in_many_scripts_are_drawn_with_their_glyphs(options):
    with tempfile.TemporaryDirectory(prefix="zomu-e2e-") as tmp, \
            Desktop(options.zomu, options.artifacts, "names-scripts") as desk:
        desk.start_app()
        desk.continue_to_main()
        failures = []
        for index, (name, script) in enumerate(NAMES):
            path = os.path.join(tmp, name)
            with open(path, "w") as f:
                f.write("x")
            drop(desk, [path])
            desk.wait_action_label("Shrink it")
            time.sleep(0.3)
            shot = settled_shot(desk)
            shot.save(os.path.join(options.artifacts, f"names-script-{index}.png"))
            ours, (x0, y0, x1, y1) = headline_ink(shot)
            width, height = x1 - x0, y1 - y0
            font = font_file(name, script)
            same = overlap(ours, render(name, font, HEADLINE_SIZE, width, height))
            marks = overlap(ours, render("\ufffd" * len(name), os.path.join(DEJAVU, "DejaVuSansMono.ttf"),
                                         HEADLINE_SIZE, width, height))
            print(f"  {name!r} from {os.path.basename(font)}: overlap {same:.2f}, with replacement marks "
                  f"{marks:.2f}", flush=True)
            if same < 0.6 or same < marks + 0.3:
                failures.append(f"{name!r}: overlap {same:.2f} with its glyphs, {marks:.2f} with marks")
        if failures:
            raise Failure("; ".join(failures))


LONG = "quarterly-report-for-the-northern-region-with-every-appendix-and-table-final.txt"


def test_a_long_name_is_shortened_in_the_middle_and_shown_whole_in_a_tooltip(options):
    with tempfile.TemporaryDirectory(prefix="zomu-e2e-") as tmp, \
            Desktop(options.zomu, options.artifacts, "names-long") as desk:
        path = os.path.join(tmp, LONG)
        with open(path, "w") as f:
            f.write("x")
        desk.start_app()
        desk.continue_to_main()
        drop(desk, [path])
        desk.wait_action_label("Shrink it")
        shot = settled_shot(desk)
        desk.keep("names-long")
        _, (x0, y0, x1, y1) = headline_ink(shot)
        # inside the zone's inner margin (the zone spans 8 to width - 8, its margin is 22)
        assert x0 + 20 >= 8 + 22 and x1 + 20 <= shot.width - 8 - 22, (x0, x1)
        line = ocr(shot.crop(20, 136 + y0 - 2, shot.width - 20, 136 + y1 + 2))
        assert line.startswith("quarterly") and line.endswith("final.txt") and "region-with" not in line, line
        # the border at the line's height is whole
        assert shot.pixel(8, 136 + (y0 + y1) // 2) == SLATE
        desk.hover(shot.width // 2, 136 + (y0 + y1) // 2)
        desk.hover(shot.width // 2 + 1, 136 + (y0 + y1) // 2)
        tip = desk.wait_text(["region-with", "appendix"], (0, 136 + y1, shot.width, 136 + y1 + 120), timeout=10)
        assert "quarterly" in tip and "final.txt" in tip, tip


SEVEN = ["a-very-long-file-name-number-one.txt", "second-very-long-file-name-here.pdf",
         "third-long-name-with-many-words.odt", "fourth-long-name-for-the-test.zip", "fifth-long-name-in-the-list.png",
         "sixth-name.txt", "é 日本語 한국어.txt"]


def ink_runs(shot, x0, y0, x1, y1):
    """The [start, end) row ranges of `shot` between y0 and y1 with text on the drop zone's PANEL."""
    runs, start = [], None
    for y in range(y0, y1):
        inked = any(sum(shot.pixel(x, y)) > sum(PANEL) + 90 for x in range(x0, x1))
        if inked and start is None:
            start = y
        elif not inked and start is not None:
            runs.append((start, y))
            start = None
    return runs


def test_long_names_are_shortened_one_by_one_and_keep_their_separators(options):
    with tempfile.TemporaryDirectory(prefix="zomu-e2e-") as tmp, \
            Desktop(options.zomu, options.artifacts, "names-seven") as desk:
        paths = []
        for name in SEVEN:
            paths.append(os.path.join(tmp, name))
            with open(paths[-1], "w") as f:
                f.write("x")
        desk.start_app()
        desk.continue_to_main()
        drop(desk, paths)
        desk.wait_action_label("Archive them all")
        shot = settled_shot(desk)
        shot.save(os.path.join(options.artifacts, "names-seven.png"))
        headline, names, *_ = ink_runs(shot, 20, 136, shot.width - 20, 220)
        line = ocr(shot.crop(20, names[0] - 3, shot.width - 20, names[1] + 3))
        print(f"  the names line reads {line!r}", flush=True)
        # every one of the five names shows its start, in order, and +2 counts the other two
        at = 0
        for name in SEVEN[:5]:
            found = line.find(name[:5], at)
            assert found >= 0, (name, line)
            at = found + 5
        assert line.rstrip().endswith("+2"), line
        # each name is shortened on its own: four " · " between the five, as five separate words
        assert len(line.split()) >= 5 + 4, line
        desk.hover(shot.width // 2, (names[0] + names[1]) // 2)
        desk.hover(shot.width // 2 + 1, (names[0] + names[1]) // 2)
        # every name, whole: their middles too, which the line leaves out
        words = [n[:6] for n in SEVEN[:6]] + ["number", "here", "many", "for-the", "in-the"]
        tip = desk.wait_text(words, (0, names[1], shot.width, names[1] + 200), timeout=10)
        print(f"  its tooltip reads {tip!r}", flush=True)


def test_a_still_window_with_new_glyphs_uses_no_cpu(options):
    with tempfile.TemporaryDirectory(prefix="zomu-e2e-") as tmp, \
            Desktop(options.zomu, options.artifacts, "names-idle") as desk:
        paths = []
        for name, _ in NAMES:
            paths.append(os.path.join(tmp, name))
            with open(paths[-1], "w") as f:
                f.write("x")
        desk.start_app()
        desk.continue_to_main()
        drop(desk, paths)
        desk.wait_action_label("Archive them all")
        settled_shot(desk)
        before = cpu_ticks(desk.app.pid)
        time.sleep(5)
        spent = cpu_ticks(desk.app.pid) - before
        assert spent <= 1, f"{spent} ticks of CPU in 5 s of a still window"
        assert desk.screenshot().pixel(2, 2) == INK


if __name__ == "__main__":
    run([test_names_in_many_scripts_are_drawn_with_their_glyphs,
         test_a_long_name_is_shortened_in_the_middle_and_shown_whole_in_a_tooltip,
         test_long_names_are_shortened_one_by_one_and_keep_their_separators,
         test_a_still_window_with_new_glyphs_uses_no_cpu])
