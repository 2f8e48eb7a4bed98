"""Running lumra_gui under Xvfb for the program tests: a private application
directory per run, the program started on it, a free port, screenshots, and
input that the program cannot lose, paced by the frames it draws.

Every wait has a deadline of its own times LUMRA_TEST_SLOW (a factor, 1 unless
set), so a starved machine can be given longer without touching a test."""
import itertools
import json
import os
import pathlib
import select
import shutil
import socket
import struct
import subprocess
import time
import zlib

import pytest

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
FONT = "DroidSansFallbackFull.ttf"


def _slow_factor():
    text = os.environ.get("LUMRA_TEST_SLOW", "").strip()
    try:
        value = float(text) if text else 1.0
    except ValueError:
        raise RuntimeError(f"LUMRA_TEST_SLOW must be a number, not {text!r}") from None
    if not value > 0:
        raise RuntimeError(f"LUMRA_TEST_SLOW must be above 0, not {text!r}")
    return value


SLOW = _slow_factor()
PATIENCE = 30.0   # seconds of the shortest deadline before the factor


def patience(seconds=PATIENCE):
    """A deadline in seconds: at least PATIENCE, times LUMRA_TEST_SLOW."""
    return max(seconds, PATIENCE) * SLOW


_RUNNING = {}     # display name -> the GuiRun last started on it


def running_on(display):
    """The program started last on display (the helpers that take only a display use it)."""
    run = _RUNNING.get(display)
    if run is None or run.proc is None or run.proc.poll() is not None:
        raise RuntimeError(f"no lumra_gui is running on {display}")
    return run


MODIFIERS = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L", "super": "Super_L"}


def start_xvfb(env=None):
    """A private Xvfb (1280x800x24) started with `env`: (its process, its display name)."""
    read_fd, write_fd = os.pipe()
    # -noreset: the server otherwise resets when its last client leaves, and a program
    # started during that reset cannot open the display
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,), env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        proc.kill()
        pytest.fail("Xvfb did not start")
    return proc, ":" + number


class Screen:
    """One X connection to the program's display: input through XTEST, and a
    count of the frames the program has drawn (DAMAGE reports on its window,
    reset after each, so several frames may count once and never one twice)."""

    def __init__(self, display, window):
        from Xlib import display as xdisplay_mod
        from Xlib.ext import damage
        self.d = xdisplay_mod.Display(display)
        if not self.d.has_extension("DAMAGE") or not self.d.has_extension("XTEST"):
            raise RuntimeError("the X server lacks DAMAGE or XTEST")
        self.d.damage_query_version()
        self.damage = self.d.create_resource_object("window", window).damage_create(damage.DamageReportNonEmpty)
        self.d.sync()
        self.drawn = 0

    def close(self):
        self.d.close()

    def frames(self):
        """Frames drawn so far, counting those whose drawing the server has taken."""
        got = False
        while self.d.pending_events():
            # python-xlib makes a class of its own for each display's extension events
            if type(self.d.next_event()).__name__ == "DamageNotify":
                got = True
        if got:
            self.drawn += 1
            self.d.damage_subtract(self.damage)
            self.d.flush()
        return self.drawn

    def wait_event(self, seconds):
        select.select([self.d.fileno()], [], [], seconds)

    def sync(self):
        self.d.sync()

    def _fake(self, kind, detail=0, x=0, y=0):
        from Xlib.ext import xtest
        xtest.fake_input(self.d, kind, detail, x=x, y=y)

    def keycode(self, keysym, what):
        """(keycode, shifted) of keysym in the server's keymap."""
        for code, index in self.d.keysym_to_keycodes(keysym):
            if index in (0, 1):
                return code, index == 1
        raise RuntimeError(f"{what!r} is not on the X server's keyboard")

    def key(self, combo):
        """A key or a combination like ctrl+b: every press, then the releases in
        reverse, in one write (the program gives one press a frame and a release
        after a frame has seen the press, so the keys are down together for
        exactly one frame)."""
        from Xlib import X, XK
        codes = []
        for name in combo.split("+") if combo != "+" else ["plus"]:
            keysym = XK.string_to_keysym(MODIFIERS.get(name, name))
            if not keysym:
                raise RuntimeError(f"unknown key name {name!r} in {combo!r}")
            code, shifted = self.keycode(keysym, name)
            if shifted:
                codes.append(self.keycode(XK.string_to_keysym("Shift_L"), "Shift_L")[0])
            codes.append(code)
        for code in codes:
            self._fake(X.KeyPress, code)
        for code in reversed(codes):
            self._fake(X.KeyRelease, code)
        self.d.sync()

    def key_events(self, steps):
        """Key presses and releases in the order given, in one write: (name, down)
        pairs, e.g. Ctrl let go before S as [("ctrl", True), ("s", True),
        ("ctrl", False), ("s", False)]."""
        from Xlib import X, XK
        for name, down in steps:
            code = self.keycode(XK.string_to_keysym(MODIFIERS.get(name, name)), name)[0]
            self._fake(X.KeyPress if down else X.KeyRelease, code)
        self.d.sync()

    def text(self, text):
        """Types text (printable ASCII): each character a press and release, in one
        write; the program gives them to its frames in their order, a key press a frame."""
        from Xlib import X, XK
        shift = self.keycode(XK.string_to_keysym("Shift_L"), "Shift_L")[0]
        for ch in text:
            if not " " <= ch <= "~":
                raise RuntimeError(f"cannot type {ch!r}")
            code, shifted = self.keycode(ord(ch), ch)
            if shifted:
                self._fake(X.KeyPress, shift)
            self._fake(X.KeyPress, code)
            self._fake(X.KeyRelease, code)
            if shifted:
                self._fake(X.KeyRelease, shift)
        self.d.sync()

    def move(self, x, y):
        from Xlib import X
        self._fake(X.MotionNotify, x=x, y=y)
        self.d.sync()

    def button(self, button, down):
        from Xlib import X
        self._fake(X.ButtonPress if down else X.ButtonRelease, button)
        self.d.sync()

    def clicks(self, button, count):
        """count clicks in one write: the program gives each press and release a
        frame of its own, where the X server saw it."""
        from Xlib import X
        for _ in range(count):
            self._fake(X.ButtonPress, button)
            self._fake(X.ButtonRelease, button)
        self.d.sync()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class GuiRun:
    """lumra_gui started from its own copy in <tmp>/app/build, so that the
    application root is <tmp>/app and the layout file is the test's own."""

    def __init__(self, build_dir, tmp_path, session_dir=None):
        self.build_dir = pathlib.Path(build_dir)
        self.app_root = tmp_path / "app"
        self.program_dir = self.app_root / "build"
        (self.program_dir / "assets").mkdir(parents=True)
        shutil.copy2(self.build_dir / "lumra_gui", self.program_dir / "lumra_gui")
        for font in (self.build_dir / "assets").iterdir():
            os.symlink(os.path.realpath(font), self.program_dir / "assets" / font.name)
        os.symlink(session_dir or ROOT / "clients", self.app_root / "clients")
        self.program = self.program_dir / "lumra_gui"
        self.layout = self.program_dir / "imgui.lumra_gui.layout7.ini"
        self.log = tmp_path / "session_calls.jsonl"
        self.config = tmp_path / "config.yaml"
        self.proc = None
        self.started_at = None
        self.display = None
        self._screen = None
        self._failures = itertools.count(1)

    def write_config(self, port, fps=30, limit=50, gallium="llvmpipe", extra=""):
        self.config.write_text(
            "ingest:\n  remotes:\n    - name: local\n      host: 127.0.0.1\n"
            f"      port: {port}\n"
            f"gui:\n  fps: {fps}\n  gallium_driver: {gallium}\n  message_bar_limit: {limit}\n"
            f"  language: zh\n{extra}", encoding="utf-8")

    def env(self, display=None, **extra):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        if display:
            env["DISPLAY"] = display
        env["LUMRA_BUILD_DIR"] = str(self.build_dir)
        env["LUMRA_SESSION_LOG"] = str(self.log)
        env.update({k: str(v) for k, v in extra.items()})
        return env

    def start(self, display, *args, **extra_env):
        argv = [str(self.program), "--config", str(self.config), "--remote", "local", *args]
        self.close_screen()
        self.started_at = time.time()
        self.display = display
        self.proc = subprocess.Popen(argv, env=self.env(display, **extra_env), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        _RUNNING[display] = self
        return self.proc

    def last_calls(self, n=8):
        """The last n lines of the session log, as written."""
        if not self.log.exists():
            return "(no session call logged)"
        lines = self.log.read_text(encoding="utf-8").splitlines()[-n:]
        return "\n".join("  " + line[:300] for line in lines)

    def failure(self, text, seen=None):
        """Fails the test with text, what was seen last, the last session calls and a screenshot."""
        parts = [text]
        if seen is not None:
            try:
                parts.append(f"last seen: {seen()}")
            except Exception as e:  # noqa: BLE001 - the report must still be made
                parts.append(f"last seen: (not readable: {e})")
        parts.append("last session calls:\n" + self.last_calls())
        if self.proc and self.proc.poll() is not None:
            parts.append(f"lumra_gui ended ({self.proc.returncode}), stderr:\n{self.proc.stderr.read()[-3000:]}")
        elif self.display:
            path = self.log.parent / f"wait_failed_{next(self._failures)}.png"
            try:
                screenshot(self.display, path)
                parts.append(f"screen: {path}")
            except Exception as e:  # noqa: BLE001
                parts.append(f"screen: (not taken: {e})")
        pytest.fail("\n".join(parts))

    def wait_for(self, predicate, timeout=PATIENCE, what="condition", seen=None):
        """Polls predicate until it holds; fails after patience(timeout) seconds, or
        when the program ends, saying what it waited for and what it saw last."""
        limit = patience(timeout)
        end = time.time() + limit
        while True:
            if predicate():
                return
            if self.proc and self.proc.poll() is not None:
                self.failure(f"lumra_gui ended before {what}", seen)
            if time.time() >= end:
                self.failure(f"timed out after {limit:.0f} s waiting for {what}", seen)
            time.sleep(0.03)

    # ---------------------------------------------------------------- frames and input

    def screen(self):
        """The X connection to the program's window, made once the window is there."""
        if self._screen is None:
            found = {}

            def window():
                found["id"] = self.window_id(self.display)
                return found["id"]
            self.wait_for(window, what="the program's window")
            self._screen = Screen(self.display, found["id"])
        return self._screen

    def close_screen(self):
        if self._screen is not None:
            self._screen.close()
            self._screen = None

    def frames_drawn(self, n=3, what="frames"):
        """Waits until the program has drawn n frames after everything sent so far
        reached the X server: with n >= 2 a frame that began after it has ended."""
        screen = self.screen()
        screen.sync()
        base = screen.frames()
        end = time.time() + patience()
        while screen.frames() < base + n:
            if self.proc.poll() is not None:
                self.failure(f"lumra_gui ended while waiting for {what}")
            if time.time() >= end:
                self.failure(f"the program drew {screen.drawn - base} of {n} frames while waiting for {what}")
            screen.wait_event(0.05)

    def frames_until(self, t, what="frames"):
        """Waits until the program has drawn frames after time t (its clock has reached t)."""
        self.wait_for(lambda: time.time() > t, timeout=t - time.time(), what=what)
        self.frames_drawn(2, what)

    def press(self, combo):
        """A key or combination, answered once a frame has seen it and the keys are up again."""
        self.screen().key(combo)
        self.frames_drawn(combo.count("+") + 4, f"the key {combo}")

    def type(self, text):
        self.screen().text(text)
        # A frame for each key press (and Shift's), one for the last release.
        self.frames_drawn(2 * len(text) + 3, f"the typing of {text!r}")

    def move(self, x, y):
        """Moves the pointer; answers once a frame has seen it there."""
        self.screen().move(x, y)
        self.frames_drawn(2, f"the pointer at {x},{y}")

    def click(self, x, y, button=1, count=1):
        """Moves the pointer, and after a frame has seen it there, clicks count times;
        answers once frames have seen every click."""
        self.move(x, y)
        self.screen().clicks(button, count)
        self.frames_drawn(2 + 2 * count, f"the click at {x},{y}")

    def button(self, button, down):
        self.screen().button(button, down)
        self.frames_drawn(3, f"button {button} {'down' if down else 'up'}")

    def calls(self, method=None):
        if not self.log.exists():
            return []
        # The program may be writing the last line: only lines ended by a newline are read.
        lines = self.log.read_bytes().split(b"\n")[:-1]
        rows = [json.loads(line.decode("utf-8")) for line in lines if line]
        return [r for r in rows if method is None or r["method"] == method]

    def window_id(self, display):
        out = subprocess.run(["xdotool", "search", "--pid", str(self.proc.pid), "--name", "^lumra_gui$"],
                             env=self.env(display),
                             capture_output=True, text=True)
        ids = out.stdout.split()
        return int(ids[0]) if ids else None

    def wm_delete(self, display):
        """Sends WM_DELETE_WINDOW as a window manager does."""
        from Xlib import X, display as xdisplay_mod, protocol
        d = xdisplay_mod.Display(display)
        win = d.create_resource_object("window", self.window_id(display))
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=win, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        win.send_event(event, event_mask=X.NoEventMask)
        # The X server drops what a client that has hung up sent and it has not read yet:
        # the round trip makes sure the message went out before the connection closes.
        d.sync()
        d.close()

    def request_close(self, display):
        """WM_DELETE_WINDOW, answered once the program has asked its close test
        (the session's dirty_queue_json) once more or has ended."""
        before = len(self.calls("dirty_queue_json"))
        self.wm_delete(display)
        self.wait_for(lambda: self.proc.poll() is not None or len(self.calls("dirty_queue_json")) > before,
                      what="the close test of the close request")

    def stop(self):
        self.close_screen()
        if _RUNNING.get(self.display) is self:
            del _RUNNING[self.display]
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)


def screenshot(display, path, box=None):
    """The root window as RGB rows (and a PNG at path when given)."""
    from Xlib import X, display as xdisplay_mod
    d = xdisplay_mod.Display(display)
    root = d.screen().root
    geo = root.get_geometry()
    x, y, w, h = box or (0, 0, geo.width, geo.height)
    raw = root.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF).data
    d.close()
    rows = []
    for r in range(h):
        line = raw[r * w * 4:(r + 1) * w * 4]
        rgb = bytearray(w * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
        rows.append(bytes(rgb))
    if path:
        path = pathlib.Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

        data = b"".join(b"\0" + row for row in rows)
        path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                         + chunk(b"IDAT", zlib.compress(data, 6)) + chunk(b"IEND", b""))
    return rows
