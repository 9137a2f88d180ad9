#!/usr/bin/python3
"""The window at the desktop's scale. A desktop set to 2x puts Xft.dpi: 192 into the X server's resources
(the root window's RESOURCE_MANAGER property); the program then opens at twice the size, with twice the
minimum, and draws every screen as the 1x screen enlarged: its fonts rasterised at twice their sizes, and
its screenshot, scaled down by 2, matching the 1x screenshot. 144 gives 1.5x; without Xft.dpi, or with 96,
nothing changes.

Font sizes are checked against another renderer: ImageMagick draws each label's text with the same font file
(FreeType) at a large size, which gives the exact extent of its ink at any size; the label's ink in the
window must have that extent at twice its size in points, and edges as sharp as FreeType's drawing at that
size, far sharper than a 1x drawing stretched to it."""
import os
import subprocess
import tempfile

import looks
from looks import settled_shot
from test_names import pixel_height_scale
from zomu_e2e import Desktop, DragSource, Failure, Shot, ocr, run

BIG_SCREEN = (2560, 3000)  # room for a 2x window of 620 x 900 points, wherever it opens
DEJAVU = "/usr/share/fonts/truetype/dejavu"
MONO = os.path.join(DEJAVU, "DejaVuSansMono.ttf")
BODY = os.path.join(DEJAVU, "DejaVuSans.ttf")
SMALLEST_CORRELATION = 0.95


def welcome(desk, work):
    return settled_shot(desk)


def main_dropped(desk, work):
    desk.continue_to_main()
    drag = DragSource(desk, [os.path.join(work, "reference", "photos")])
    assert drag.enter()
    drag.drop()
    drag.close()
    desk.wait_action_label("Archive this folder")
    return settled_shot(desk)


def card(desk, work):
    desk.continue_to_main()
    desk.type_path("reference/notes.txt")  # relative to the program's working folder: the same on every run
    desk.wait_action_label("Shrink it")
    desk.click_action()
    desk.read_card()  # waits for the card's reveal to end
    return settled_shot(desk)


# Each screen: its size in points, how to get there, and labels whose fonts are measured: (text, font file,
# size in points, region in points around the label alone, on the screen at 1x).
SCENES = {
    "welcome": ((620, 560), welcome, [
        ("Z.O.M.U.", MONO, 30, (20, 34, 600, 68)),
        ("Brivon — the original Z.O.M.U.", MONO, 11, (20, 264, 600, 286)),
        ("Continue", MONO, 14, (262, 322, 358, 346)),
    ]),
    "main-dropped": ((620, 560), main_dropped, [
        ("Z.O.M.U.", MONO, 34, (20, 22, 600, 56)),
        ("shrink anything · get it back perfectly", MONO, 12, (20, 62, 600, 80)),
        ("photos", MONO, 15, (40, 148, 580, 172)),
        ("clear", BODY, 14, (40, 178, 580, 196)),
        ("…or paste a path (file or folder):", MONO, 11, (0, 228, 620, 246)),
        ("/path/to/file-or-folder", MONO, 14, (12, 252, 600, 270)),
        ("Archive this folder", MONO, 20, (40, 300, 580, 336)),
        ("Double-check the result (slower, safest)", MONO, 13, (30, 362, 610, 384)),
    ]),
    "card": ((620, 900), card, [
        ("Shrunk!", MONO, 22, (20, 420, 600, 450)),
        ("100% smaller", MONO, 30, (20, 460, 600, 492)),
        ("saved to  reference/notes.txt.zomu", MONO, 12, (20, 558, 600, 578)),
    ]),
}


def make_work(root, name):
    work = looks.make_work_folder(os.path.join(root, name))
    photos = os.path.join(work, "reference", "photos")
    os.makedirs(photos, exist_ok=True)
    for i in range(3):
        with open(os.path.join(photos, f"beach-{i}.jpg"), "wb") as f:
            f.write(bytes(range(256)) * (i + 1))
    return work


def capture(options, name, dpi, root):
    """The screenshot of scene `name` in a window started with Xft.dpi `dpi` (None: no resource)."""
    (width, height), reach, _ = SCENES[name]
    work = make_work(root, f"{name}-{dpi}")
    label = f"scale-{name}-{dpi or 'none'}"
    with Desktop(os.path.abspath(options.zomu), options.artifacts, label, cwd=work, xft_dpi=dpi,
                 screen=BIG_SCREEN) as desk:
        desk.start_app()
        if (width, height) != (620, 560):
            desk.resize(desk.px(width), desk.px(height))
        shot = reach(desk, work)
        shot.save(os.path.join(options.artifacts, label + ".png"))
        return shot


def scaled_down(shot, factor):
    """`shot` made `factor` times smaller by ImageMagick, each pixel the mean of the factor x factor below it."""
    with tempfile.TemporaryDirectory(prefix="zomu-scale-") as tmp:
        path = os.path.join(tmp, "big.png")
        shot.save(path)
        width, height = shot.width // factor, shot.height // factor
        rgb = subprocess.run(["/usr/bin/convert", path, "-filter", "Box", "-resize", f"{width}x{height}!",
                              "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    return Shot(width, height, rgb)


def correlation(a, b):
    """The normalised correlation of two equally sized screenshots over all their colour values."""
    if (a.width, a.height) != (b.width, b.height):
        raise Failure(f"sizes {a.width}x{a.height} and {b.width}x{b.height}")
    n = len(a.rgb)
    ma, mb = sum(a.rgb) / n, sum(b.rgb) / n
    num = sum(p * q for p, q in zip(a.rgb, b.rgb)) - n * ma * mb
    den = ((sum(p * p for p in a.rgb) - n * ma * ma) * (sum(q * q for q in b.rgb) - n * mb * mb)) ** 0.5
    return num / den if den else 0


def grey(shot):
    return [[sum(shot.pixel(x, y)) for x in range(shot.width)] for y in range(shot.height)]


def ink_box(cells):
    """The box (x0, y0, x1, y1) of the ink in grey rows: what differs from the most common level (the
    background) by more than half of the largest difference."""
    levels = [v for row in cells for v in row]
    background = max(set(levels), key=levels.count)
    far = max(abs(v - background) for v in levels)
    ink = [[abs(v - background) > far / 2 for v in row] for row in cells]
    rows = [y for y, row in enumerate(ink) if any(row)]
    cols = [x for x in range(len(ink[0])) if any(row[x] for row in ink)]
    if not rows:
        raise Failure("no ink")
    return cols[0], rows[0], cols[-1] + 1, rows[-1] + 1


def light_ink(cells):
    """Grey rows turned over, when needed, so that the ink is lighter than its background."""
    levels = [v for row in cells for v in row]
    background = max(set(levels), key=levels.count)
    if sum(levels) / len(levels) >= background:
        return cells
    top = max(levels)
    return [[top - v for v in row] for row in cells]


def convert_grey(args, size=None, cells=None):
    """Runs ImageMagick on the grey image `cells` (or on nothing) and returns its grey output as rows."""
    source = []
    data = None
    if cells is not None:
        source = ["-size", f"{len(cells[0])}x{len(cells)}", "-depth", "8", "gray:-"]
        data = bytes(min(255, v // 3) for row in cells for v in row)
    out = subprocess.run(["/usr/bin/convert", *source, *args, "-colorspace", "Gray", "-depth", "8", "-format",
                          "%w %h\n", "-write", "info:-", "gray:-"], input=data, capture_output=True,
                         check=True).stdout
    head, raw = out.split(b"\n", 1)
    w, h = map(int, head.split())
    return [[raw[y * w + x] for x in range(w)] for y in range(h)]


def freetype(text, font, pixels, width=None, height=None):
    """FreeType's drawing of `text` in `font` at `pixels` (the window's font size: ascent minus descent),
    white on black, trimmed to its ink; resized to width x height when given. Rows of grey levels."""
    points = pixels * pixel_height_scale(font)
    resize = ["-resize", f"{width}x{height}!"] if width else []
    return convert_grey(["-background", "black", "-fill", "white", "-font", font, "-pointsize", f"{points:.3f}",
                         "label:" + text, "-fuzz", "50%", "-trim", "+repage", *resize])


def resized(cells, width, height):
    return convert_grey(["-resize", f"{width}x{height}!"], cells=cells)


OVERSIZE = 8


def exact_ink(text, font, pixels):
    """The width and height of the ink of `text` at `pixels`, from FreeType's drawing at 8 times the size,
    where hinting and pixel rounding no longer matter."""
    big = freetype(text, font, pixels * OVERSIZE)
    return len(big[0]) / OVERSIZE, len(big) / OVERSIZE


def label_ink(shot, region, scale):
    """The label's ink in `region` (points at 1x) of a screenshot at `scale`: its grey rows, light on dark,
    and its box in the screenshot."""
    x0, y0, x1, y1 = (round(v * scale) for v in region)
    cells = light_ink(grey(shot.crop(x0, y0, x1, y1)))
    bx0, by0, bx1, by1 = ink_box(cells)
    return [row[bx0:bx1] for row in cells[by0:by1]], (x0 + bx0, y0 + by0, x0 + bx1, y0 + by1)


def soft_share(cells):
    """How soft a drawing's edges are: its partly covered pixels (a quarter to three quarters of the way from
    the darkest to the lightest level) per fully covered one. A drawing stretched from a smaller one has
    edges several times as soft as one rasterised at its size."""
    levels = [v for row in cells for v in row]
    low, span = min(levels), max(levels) - min(levels)
    full = sum(1 for v in levels if v - low > 0.75 * span)
    part = sum(1 for v in levels if 0.25 * span < v - low <= 0.75 * span)
    return part / max(1, full)


def sharp_enough(soft, ideal_soft):
    return soft <= 1.8 * ideal_soft + 0.1


def check_fonts(name, shot1, shot2, scale):
    """Each label of scene `name`: its ink at `scale` has the extent of its font at its size x scale, and
    edges as sharp as the ideal drawing at that size (FreeType's at 8 times the size, scaled down), which the
    1x drawing stretched to that size does not have."""
    failures = []
    for text, font, points, region in SCENES[name][2]:
        ink2, _ = label_ink(shot2, region, scale)
        ink1, _ = label_ink(shot1, region, 1)
        height, width = len(ink2), len(ink2[0])
        want_w, want_h = exact_ink(text, font, points * scale)
        soft = soft_share(ink2)
        ideal = soft_share(freetype(text, font, points * scale * OVERSIZE, width, height))
        stretched = soft_share(resized(ink1, width, height))
        print(f"  {name} {text!r} {points} pt: ink {width} x {height} px at {scale}x (FreeType at "
              f"{points * scale:g} px: {want_w:.1f} x {want_h:.1f}; at 1x {len(ink1[0])} x {len(ink1)}); soft "
              f"edges {soft:.2f}, ideal {ideal:.2f}, the 1x drawing stretched {stretched:.2f}", flush=True)
        if abs(height - want_h) > 1.5 or abs(width - want_w) > max(2.0, 0.02 * want_w):
            failures.append(f"{text!r}: ink {width} x {height}, FreeType at {points * scale:g} px "
                            f"{want_w:.1f} x {want_h:.1f}")
        if not sharp_enough(soft, ideal):
            failures.append(f"{text!r}: soft edges {soft:.2f}, ideal {ideal:.2f}")
        if sharp_enough(stretched, ideal):  # the measure would not tell a stretched drawing
            failures.append(f"{text!r}: a stretched drawing's soft edges {stretched:.2f}, ideal {ideal:.2f}")
    return failures


def letters(text):
    """What OCR read, as letters and digits only, O and 0 alike."""
    return "".join(c for c in text.lower() if c.isalnum()).replace("0", "o")


def check_reading(name, shot1, shot2, scale):
    """OCR reads each label of scene `name` at `scale` as it reads it at 1x, and both are the label's text
    (its letters and digits: OCR's reading of punctuation varies)."""
    failures = []
    for text, _, _, region in SCENES[name][2]:
        _, box1 = label_ink(shot1, region, 1)
        _, box2 = label_ink(shot2, region, scale)
        pad1, pad2 = 4, round(4 * scale)
        read1 = ocr(shot1.crop(box1[0] - pad1, box1[1] - pad1, box1[2] + pad1, box1[3] + pad1))
        read2 = ocr(shot2.crop(box2[0] - pad2, box2[1] - pad2, box2[2] + pad2, box2[3] + pad2))
        print(f"  {name}: OCR at 1x {read1!r}, at {scale}x {read2!r}", flush=True)
        if not letters(read1) == letters(read2) == letters(text):
            failures.append(f"{text!r} reads {read1!r} at 1x, {read2!r} at {scale}x")
    return failures


def test_at_xft_dpi_192_the_window_opens_at_twice_its_size_and_minimum(options):
    for dpi, size, minimum in ((192, (1240, 1120), (960, 920)), (144, (930, 840), (720, 690)),
                               (120, (775, 700), (600, 575))):
        with Desktop(options.zomu, options.artifacts, f"scale-size-{dpi}", xft_dpi=dpi,
                     screen=BIG_SCREEN) as desk:
            desk.start_app()
            shot = desk.screenshot()
            hints = desk.window.get_wm_normal_hints()
            print(f"  Xft.dpi {dpi}: window {shot.width} x {shot.height}, minimum {hints.min_width} x "
                  f"{hints.min_height}", flush=True)
            assert (shot.width, shot.height) == size, (dpi, shot.width, shot.height)
            assert (hints.min_width, hints.min_height) == minimum, (dpi, hints)


def test_at_2x_each_screen_is_the_1x_screen_enlarged_with_fonts_at_twice_their_size(options):
    failures = []
    with tempfile.TemporaryDirectory(prefix="zomu-scale-") as root:
        for name in SCENES:
            shot1 = capture(options, name, None, root)
            shot2 = capture(options, name, 192, root)
            (width, height), _, _ = SCENES[name]
            if (shot2.width, shot2.height) != (2 * width, 2 * height):
                failures.append(f"{name}: {shot2.width} x {shot2.height} at 2x")
                continue
            match = correlation(scaled_down(shot2, 2), shot1)
            print(f"  {name}: the 2x screenshot scaled down by 2 has correlation {match:.4f} with the 1x one",
                  flush=True)
            if match < SMALLEST_CORRELATION:
                failures.append(f"{name}: correlation {match:.4f}")
            failures += check_fonts(name, shot1, shot2, 2)
            failures += check_reading(name, shot1, shot2, 2)
    if failures:
        raise Failure("; ".join(failures))


def test_at_1_5x_the_fonts_are_rasterised_at_one_and_a_half_times_their_size(options):
    with tempfile.TemporaryDirectory(prefix="zomu-scale-") as root:
        shot1 = capture(options, "main-dropped", None, root)
        shot15 = capture(options, "main-dropped", 144, root)
        failures = check_fonts("main-dropped", shot1, shot15, 1.5) + check_reading("main-dropped", shot1, shot15, 1.5)
    if failures:
        raise Failure("; ".join(failures))


def test_with_xft_dpi_96_or_none_the_screens_match_their_reference_images(options):
    """Scale 1 from the resource draws what no resource draws: the look test's reference images."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="zomu-scale-") as work:
        for name in ("welcome-620x560", "main-empty-620x560"):
            for dpi in (96, 100):  # 100 / 96 rounds to 1
                reference = looks.load_png(looks.reference_path(name))
                size, reach, allowed = looks.SCENES[name]
                folder = looks.make_work_folder(os.path.join(work, f"{name}-{dpi}"))
                with Desktop(os.path.abspath(options.zomu), options.artifacts, f"scale-look-{name}-{dpi}",
                             cwd=folder, xft_dpi=dpi) as desk:
                    desk.start_app()
                    shot = reach(desk, folder)
                found = looks.differences(shot, reference, allowed)
                if found:
                    shot.save(os.path.join(options.artifacts, f"scale-look-{name}-{dpi}-now.png"))
                    failures.append(f"{name} at Xft.dpi {dpi}: {len(found)} pixels differ")
    if failures:
        raise Failure("; ".join(failures))


if __name__ == "__main__":
    run([test_at_xft_dpi_192_the_window_opens_at_twice_its_size_and_minimum,
         test_at_2x_each_screen_is_the_1x_screen_enlarged_with_fonts_at_twice_their_size,
         test_at_1_5x_the_fonts_are_rasterised_at_one_and_a_half_times_their_size,
         test_with_xft_dpi_96_or_none_the_screens_match_their_reference_images])
