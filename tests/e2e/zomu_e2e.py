"""Drives the desktop program in a real X server, as a person would: its own Xvfb, the mouse through the
XTEST extension, the keyboard through xdotool, drags through an XDND source written with python-xlib, and eyes made of screenshots
(exact pixel colours) and tesseract (text).

Every wait polls for a condition with a deadline instead of sleeping a fixed time, so the tests hold on a
loaded machine."""
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zlib

from Xlib import X, Xatom, display
from Xlib.ext import xtest
from Xlib.protocol import event as xevent

GREEN = (0, 255, 65)
SLATE = (68, 85, 102)
PANEL = (11, 17, 24)
TEXT = (200, 212, 224)
INK = (3, 5, 7)
CYAN = (0, 212, 255)
ERROR_RED = (255, 34, 68)
ERROR_FILL = (26, 8, 12)
TRACK = (19, 26, 37)
CHECK_MARK = (66, 150, 250)  # the standard dark theme's tick

SCREEN = (1280, 1400)  # tall enough for a 900-point window wherever it is placed
TITLE = "Z.O.M.U."


class Failure(AssertionError):
    pass


def is_greenish(pixel):
    """GREEN, or GREEN faded over the dark background as a disabled button shows it."""
    r, g, b = pixel
    return r < 16 and g >= 120 and 20 <= b <= 80


def wait_for(condition, timeout, what):
    """Polls `condition` until it returns something true, and returns that; fails after `timeout` s."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout}s waiting for {what}")
        time.sleep(0.05)


def cpu_ticks(pid):
    """The CPU time a process has used so far, user and system, in clock ticks."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def write_png(path, width, height, rgb):
    """Writes 8-bit RGB rows as a PNG file."""
    rows = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


class Shot:
    """One screenshot of the window: RGB pixels addressed in window coordinates."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def crop(self, x0, y0, x1, y1):
        x0, y0 = max(0, x0), max(0, y0)
        x1, y1 = min(self.width, x1), min(self.height, y1)
        rows = [self.rgb[(y * self.width + x0) * 3:(y * self.width + x1) * 3] for y in range(y0, y1)]
        return Shot(x1 - x0, y1 - y0, b"".join(rows))

    def count(self, colour, region=None):
        shot = self.crop(*region) if region else self
        c = bytes(colour)
        return sum(1 for i in range(0, len(shot.rgb), 3) if shot.rgb[i:i + 3] == c)

    def column_runs(self, x, colour, y0=0, y1=None):
        """The [start, end) row ranges where column x has exactly `colour` (or where `colour(pixel)` holds)."""
        match = colour if callable(colour) else (lambda p: p == colour)
        runs, start = [], None
        for y in range(y0, self.height if y1 is None else y1):
            if match(self.pixel(x, y)):
                start = y if start is None else start
            elif start is not None:
                runs.append((start, y))
                start = None
        if start is not None:
            runs.append((start, self.height if y1 is None else y1))
        return runs

    def save(self, path):
        write_png(path, self.width, self.height, self.rgb)


def text_is_light(shot):
    """Whether the text in `shot` is lighter than its background (the most common brightness)."""
    grey = [shot.rgb[i] * 3 + shot.rgb[i + 1] * 6 + shot.rgb[i + 2] for i in range(0, len(shot.rgb), 3)]
    if not grey:
        return True
    background = max(set(grey), key=grey.count)
    return sum(grey) / len(grey) > background


def ocr(shot, path_hint="ocr"):
    """The text tesseract reads in `shot`, made dark-on-light and enlarged so that small labels read well.
    Light text is turned over to dark; read a light button on its own, apart from the dark screen."""
    tmp = tempfile.mkdtemp(prefix="zomu-ocr-")
    try:
        src = os.path.join(tmp, path_hint + ".png")
        big = os.path.join(tmp, path_hint + "-big.png")
        shot.save(src)
        polarity = ["-negate"] if text_is_light(shot) else []
        subprocess.run(["/usr/bin/convert", src, "-colorspace", "Gray", *polarity, "-resize", "200%",
                        "-normalize", big], check=True)
        # one thread: on a busy machine tesseract's own threads only slow each other down
        env = dict(os.environ, OMP_THREAD_LIMIT="1")
        out = subprocess.run(["tesseract", big, "stdout", "--psm", "6"], capture_output=True, text=True,
                             check=True, env=env)
        return " ".join(out.stdout.split())
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def expected_scale(xft_dpi):
    """The scale a desktop's Xft.dpi asks for: dpi / 96 to the nearest quarter, within 1 to 4; 1 without it."""
    if xft_dpi is None:
        return 1
    return min(4.0, max(1.0, round(float(xft_dpi) / 96 * 4) / 4))


class Desktop:
    """An Xvfb of our own with the program running in it. Use as a context manager."""

    def __init__(self, zomu, artifacts, name, env_path=None, cwd=None, xft_dpi=None, screen=SCREEN):
        """`xft_dpi`: the Xft.dpi resource that the desktop sets for its scale, as a desktop session puts it
        into the root window's RESOURCE_MANAGER property before programs start; None leaves it unset."""
        self.zomu, self.artifacts, self.name = zomu, artifacts, name
        self.env_path, self.cwd = env_path, cwd
        self.xft_dpi, self.screen_size = xft_dpi, screen
        self.scale = expected_scale(xft_dpi)
        self.xvfb = self.app = None
        self.stderr_path = None
        os.makedirs(artifacts, exist_ok=True)

    def __enter__(self):
        self.start_xvfb()
        return self

    def __exit__(self, *exc):
        if exc[0] is not None and self.xvfb is not None and self.window_id():
            try:
                self.screenshot().save(os.path.join(self.artifacts, f"{self.name}-failure.png"))
            except Exception:  # the screen may be gone already; the original failure matters more
                pass
        self.stop_app()
        if self.xvfb is not None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
        return False

    # --- the X server
    def start_xvfb(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{self.screen_size[0]}x{self.screen_size[1]}x24",
             "-nolisten", "tcp",
             "-noreset"], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as f:
            while not number.endswith(b"\n"):
                piece = f.read(1)
                if not piece:
                    raise Failure("Xvfb did not start")
                number += piece
        self.display_name = ":" + number.decode().strip()
        self.x = display.Display(self.display_name)
        if self.xft_dpi is not None:
            self.set_resources(f"Xft.dpi:\t{self.xft_dpi}\nXft.antialias:\t1\n")

    def set_resources(self, text):
        """Puts `text` into the root window's RESOURCE_MANAGER property, as xrdb does."""
        root = self.x.screen().root
        root.change_property(self.x.intern_atom("RESOURCE_MANAGER"), Xatom.STRING, 8, text.encode())
        self.x.sync()

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display_name
        env.pop("WAYLAND_DISPLAY", None)
        if self.env_path:
            env["PATH"] = self.env_path + os.pathsep + env.get("PATH", "")
        return env

    # --- the program
    def start_app(self):
        self.stderr_path = os.path.join(self.artifacts, f"{self.name}-stderr.txt")
        self.stderr = open(self.stderr_path, "wb")
        self.app = subprocess.Popen([self.zomu], env=self.env(), cwd=self.cwd, stdout=subprocess.DEVNULL,
                                    stderr=self.stderr, stdin=subprocess.DEVNULL)
        self.window = wait_for(self.window_id, 20, "the window titled " + TITLE)
        self.wait_drawn()
        return self.app

    def stop_app(self):
        if self.app is not None and self.app.poll() is None:
            self.app.kill()
            self.app.wait()

    def window_id(self):
        if self.xvfb is None:
            return None
        root = self.x.screen().root
        for child in root.query_tree().children:
            try:
                if child.get_wm_name() == TITLE and child.get_attributes().map_state == X.IsViewable:
                    return child
            except Exception:  # the window went away while we looked
                continue
        return None

    def wait_drawn(self):
        """Waits until the window shows its INK background, i.e. the first frame is on screen."""
        wait_for(lambda: self.screenshot().pixel(2, 2) == INK, 20, "the first frame")

    def resize(self, width, height):
        # Only the size: without a window manager SDL does not learn of a move, and would misplace clicks.
        self.window.configure(width=width, height=height)
        self.x.sync()
        wait_for(lambda: self.screenshot().height == height, 10, f"the window to be {width}x{height}")

    def close(self):
        """Asks the window to close, the way a window manager's close button does."""
        protocols = self.x.intern_atom("WM_PROTOCOLS")
        delete = self.x.intern_atom("WM_DELETE_WINDOW")
        message = xevent.ClientMessage(window=self.window, client_type=protocols,
                                       data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        self.window.send_event(message, event_mask=0)
        self.x.flush()

    # --- eyes
    def screenshot(self):
        geometry = self.window.get_geometry()
        image = self.window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF)
        data = image.data if isinstance(image.data, bytes) else image.data.encode("latin-1")
        rgb = bytearray(geometry.width * geometry.height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
        return Shot(geometry.width, geometry.height, bytes(rgb))

    def keep(self, label):
        """Saves a screenshot as a test artifact and returns it."""
        shot = self.screenshot()
        shot.save(os.path.join(self.artifacts, f"{label}.png"))
        return shot

    def wait_text(self, words, region=None, timeout=20, absent=False):
        """Waits until OCR of `region` (x0, y0, x1, y1) reads every one of `words` (or none, with absent)."""
        seen = {}

        def check():
            shot = self.screenshot()
            text = ocr(shot.crop(*region) if region else shot)
            seen["text"] = text
            found = [w in text for w in words]
            return (not any(found)) if absent else all(found)

        try:
            wait_for(check, timeout, ("no " if absent else "") + repr(words))
        except Failure as failure:
            raise Failure(f"{failure}; last read: {seen.get('text')!r}") from None
        return seen["text"]

    # --- hands
    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.env(), check=True)

    # The pointer moves through the XTEST extension, as a real mouse does: SDL follows the pointer from the
    # device's raw events, which a warp of the pointer (xdotool mousemove) does not produce.
    def hover(self, x, y):
        origin = self.window.translate_coords(self.x.screen().root, 0, 0)
        xtest.fake_input(self.x, X.MotionNotify, x=int(x) - origin.x, y=int(y) - origin.y)
        self.x.sync()

    def click(self, x, y):
        self.hover(x, y)
        time.sleep(0.03)
        xtest.fake_input(self.x, X.ButtonPress, 1)
        self.x.sync()
        time.sleep(0.03)
        xtest.fake_input(self.x, X.ButtonRelease, 1)
        self.x.sync()

    def press(self, keys, hold=0.12):
        """Holds a key combination down long enough for a frame to see it, then lets go."""
        self.xdotool("keydown", keys)
        time.sleep(hold)
        self.xdotool("keyup", keys)

    def clear_field(self, x, y):
        """Clicks a text field and deletes all of its text."""
        self.click(x, y)
        self.press("ctrl+a")
        self.press("BackSpace")

    def type(self, text):
        self.xdotool("type", "--delay", "20", text)

    # --- the layout, found from the pixels
    def px(self, points):
        """`points` in the window's pixels at its scale."""
        return round(points * self.scale)

    def action_button(self, shot=None):
        """(top, bottom) of the wide action button: the first tall green run down the window's middle, in
        full GREEN or faded while the button is disabled."""
        shot = shot or self.screenshot()
        for start, end in shot.column_runs(self.px(20), is_greenish, self.px(60)):  # left of the centred label
            if end - start >= self.px(40):
                return start, end
        return None

    def continue_to_main(self):
        """Clicks "  Continue  " on the welcome page and waits for the main screen."""
        shot = self.screenshot()
        # a column through the button's padding, left of its label
        button = [r for r in shot.column_runs(shot.width // 2 - self.px(48), GREEN, self.px(200))
                  if self.px(20) <= r[1] - r[0] < self.px(40)]
        if not button:
            raise Failure("no Continue button on the welcome page")
        self.click(shot.width // 2, (button[0][0] + button[0][1]) // 2)
        wait_for(self.action_button, 10, "the main screen")

    def type_path(self, text):
        """Types into the path field."""
        self.click(self.screenshot().width // 2, self.path_field_y())
        self.type(text)

    def wait_action_label(self, label, timeout=20):
        """Waits until the action button reads `label`; the button is found anew each time, since the
        drop zone above it changes height."""
        seen = {}

        def check():
            shot = self.screenshot()
            button = self.action_button(shot)
            seen["text"] = button and ocr(shot.crop(0, button[0], shot.width, button[1]))
            return button and label in seen["text"]

        try:
            wait_for(check, timeout, f"the action button to read {label!r}")
        except Failure as failure:
            raise Failure(f"{failure}; last read: {seen.get('text')!r}") from None

    def click_action(self):
        top, bottom = wait_for(self.action_button, 10, "the action button")
        self.click(self.screenshot().width // 2, (top + bottom) // 2)

    def path_field_y(self, shot=None):
        """The middle of the path field: the first PANEL strip about 20 points high near the right edge."""
        shot = shot or self.screenshot()
        for start, end in shot.column_runs(shot.width - self.px(12), PANEL, self.px(100)):
            if self.px(16) <= end - start <= self.px(24):
                return (start + end) // 2
        raise Failure("no path field on the screen")

    def working_box(self):
        """A screenshot showing the working box in place of the action button, or None."""
        shot = self.screenshot()
        y = self.path_field_y(shot) + 10
        if self.action_button(shot) is not None:
            return None
        return shot if shot.count(GREEN, (0, y, shot.width, y + 80)) > 30 else None

    def working_box_rect(self, shot=None):
        """(x0, y0, x1, y1) of the working box's PANEL fill, or None while there is none."""
        shot = shot or self.screenshot()
        below = self.path_field_y(shot) + 12
        for start, end in shot.column_runs(14, PANEL, below):  # inside the box's left margin
            if end - start >= 60:
                return 8, start, shot.width - 8, end
        return None

    def cancel_button(self, shot=None):
        """(x0, y0, x1, y1) of the working box's Cancel button, the TRACK block at the right end of its row, or
        None while there is none."""
        shot = shot or self.screenshot()
        box = self.working_box_rect(shot)
        if box is None:
            return None
        x = box[2] - 20  # inside the button's right padding
        runs = [r for r in shot.column_runs(x, TRACK, box[1], box[3]) if 20 <= r[1] - r[0] <= 40]
        if not runs:
            return None
        top, bottom = runs[0]
        left = x
        while left > box[0] and shot.pixel(left - 1, top + 2) == TRACK:  # along the padding above the label
            left -= 1
        return left, top, box[2] - 16, bottom

    def option_y(self, index, shot=None):
        """The middle of the n-th row below the action button: 0 and 1 the checkboxes, 2 the password field."""
        _, bottom = self.action_button(shot)
        return bottom + self.px(18 + 10 + index * 27)

    def card_buttons(self, shot=None):
        """The result card's buttons as {"Do another": box, "Open folder": box} (box = x0, y0, x1, y1), from
        the lowest solid GREEN button under the options and the TRACK button left of it; None without a card."""
        shot = shot or self.screenshot()
        if self.action_button(shot) is None:  # a job is still running
            return None
        found = self.green_buttons_below(self.option_y(1, shot) + self.px(20), shot)
        if not found:
            return None
        top, bottom, _ = max(found)
        xs = [x for t, b, x in found if (t, b) == (top, bottom)]
        # widen from the sampled columns to the button's edges
        x0, x1 = min(xs), max(xs)
        while x0 > 0 and shot.pixel(x0 - 1, (top + bottom) // 2) == GREEN:
            x0 -= 1
        while x1 + 1 < shot.width and shot.pixel(x1 + 1, (top + bottom) // 2) == GREEN:
            x1 += 1
        buttons = {"Do another": (x0, top, x1 + 1, bottom)}
        if shot.pixel(x0 - self.px(20), (top + bottom) // 2) == TRACK:
            left = x0 - self.px(20)
            while shot.pixel(left - 1, top + 2) == TRACK:
                left -= 1
            buttons["Open folder"] = (left, top, x0 - self.px(8), bottom)
        return buttons

    def error_box(self, shot=None):
        """(x0, y0, x1, y1) around the error box's ERROR_FILL, or None when there is none."""
        shot = shot or self.screenshot()
        rows = shot.column_runs(12, ERROR_FILL)  # inside the box's left margin, where no text is
        rows = [r for r in rows if r[1] - r[0] >= 20]
        if not rows:
            return None
        top, bottom = rows[0]
        right = 20  # along a row of the top margin, where no text is
        while right + 1 < shot.width and shot.pixel(right + 1, top + 3) == ERROR_FILL:
            right += 1
        return 8, top, right + 1, bottom

    def read_error(self, timeout=30):
        """Waits for the error box and returns the text it shows."""
        box = wait_for(self.error_box, timeout, "the error box")
        return ocr(self.screenshot().crop(*box))

    def read_card(self, timeout=30):
        """Waits for the result card and returns (text of the card above its buttons, its buttons)."""
        buttons = wait_for(self.card_buttons, timeout, "the result card's buttons")
        time.sleep(0.7)  # the reveal's figures count up for 0.6 s
        shot = self.screenshot()
        buttons = self.card_buttons(shot)
        top = buttons["Do another"][1]
        text = ocr(shot.crop(0, self.option_y(1, shot) + self.px(16), shot.width, top - 2))
        for name, box in buttons.items():
            read = ocr(shot.crop(*box))
            if name not in read:
                raise Failure(f"the card's button reads {read!r}, not {name!r}")
        return text, buttons

    def ticked(self, index, shot=None):
        """Whether the n-th checkbox shows its tick (the theme's CheckMark colour)."""
        shot = shot or self.screenshot()
        y = self.option_y(index, shot)
        return shot.count(CHECK_MARK, (8, y - 10, 28, y + 10)) > 3

    def tick(self, index):
        """Clicks the n-th checkbox until it shows its tick: a click that lands while the window is busy
        redrawing may be seen one frame late, so look before trusting it."""
        for _ in range(3):
            self.click(17, self.option_y(index))
            try:
                wait_for(lambda: self.ticked(index), 3, f"checkbox {index} to be ticked")
                return
            except Failure:
                continue
        raise Failure(f"checkbox {index} does not tick")

    def green_buttons_below(self, y0, shot=None):
        """(top, bottom, x) of short, solid GREEN blocks (buttons) under row y0, e.g. the card's "Do another"."""
        shot = shot or self.screenshot()
        found = []
        for x in range(self.px(20), shot.width // 2, self.px(6)):
            for start, end in shot.column_runs(x, GREEN, y0):
                if self.px(26) <= end - start <= self.px(40):
                    found.append((start, end, x))
        return found


class DragSource:
    """An XDND drag source: offers a text/uri-list of paths (text, or bytes for a name that is not UTF-8) to
    the window and, if asked, drops it."""

    def __init__(self, desktop, paths):
        self.desktop = desktop
        self.d = display.Display(desktop.display_name)
        self.atoms = {name: self.d.intern_atom(name) for name in (
            "XdndAware", "XdndSelection", "XdndEnter", "XdndPosition", "XdndStatus", "XdndLeave", "XdndDrop",
            "XdndFinished", "XdndActionCopy", "text/uri-list")}
        root = self.d.screen().root
        self.source = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        self.target = self.d.create_resource_object("window", desktop.window.id)
        self.uris = "".join("file://" + urllib.parse.quote(p) + "\r\n" for p in paths).encode()

    def send(self, kind, data):
        message = xevent.ClientMessage(window=self.target, client_type=self.atoms[kind], data=(32, data))
        self.target.send_event(message, event_mask=0)
        self.d.flush()

    def next_event(self, wanted, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            while self.d.pending_events():
                ev = self.d.next_event()
                if ev.type == X.SelectionRequest:
                    self.answer(ev)
                elif ev.type == X.ClientMessage and ev.client_type == self.atoms[wanted]:
                    return ev
            time.sleep(0.02)
        raise Failure(f"no {wanted} from the window")

    def answer(self, request):
        """Hands the uri list to the window that converts our selection."""
        prop = request.property or request.target
        if request.target == self.atoms["text/uri-list"]:
            request.requestor.change_property(prop, request.target, 8, self.uris)
        else:
            prop = X.NONE
        notify = xevent.SelectionNotify(time=request.time, requestor=request.requestor,
                                        selection=request.selection, target=request.target, property=prop)
        request.requestor.send_event(notify)
        self.d.flush()

    def enter(self, x=None, y=None):
        """Brings the drag over the window at window point (x, y) and waits for the window's answer."""
        geometry = self.target.get_geometry()
        origin = self.target.translate_coords(self.d.screen().root, 0, 0)
        x = geometry.width // 2 if x is None else x
        y = geometry.height // 4 if y is None else y
        root_x, root_y = x - origin.x, y - origin.y
        self.source.set_selection_owner(self.atoms["XdndSelection"], X.CurrentTime)
        self.send("XdndEnter", [self.source.id, 5 << 24, self.atoms["text/uri-list"], 0, 0])
        self.send("XdndPosition", [self.source.id, 0, (root_x << 16) | root_y, X.CurrentTime,
                                   self.atoms["XdndActionCopy"]])
        status = self.next_event("XdndStatus")
        return bool(status.data[1][1] & 1)  # whether the window accepts the drop

    def leave(self):
        self.send("XdndLeave", [self.source.id, 0, 0, 0, 0])

    def drop(self):
        self.send("XdndDrop", [self.source.id, 0, X.CurrentTime, 0, 0])
        self.next_event("XdndFinished")

    def close(self):
        self.source.destroy()
        self.d.close()


def args():
    """Command line of every test: --zomu PROGRAM --artifacts DIR."""
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--zomu", required=True)
    parser.add_argument("--artifacts", required=True)
    return parser.parse_args()


def run(tests):
    """Runs each test function with the parsed arguments; prints one line per test and exits 1 on failure."""
    options = args()
    failed = 0
    for test in tests:
        started = time.monotonic()
        try:
            test(options)
            print(f"ok   {test.__name__} ({time.monotonic() - started:.1f}s)", flush=True)
        except Exception as failure:  # report every test, then fail the run
            failed += 1
            print(f"FAIL {test.__name__}: {failure}", flush=True)
            import traceback
            traceback.print_exc()
    print(f"{len(tests) - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)
