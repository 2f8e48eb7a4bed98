"""Running lumra_gui under Xvfb for the program tests: a private application
directory per run, the program started on it, a free port, screenshots."""
import json
import os
import pathlib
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
        self.started_at = time.time()
        self.proc = subprocess.Popen(argv, env=self.env(display, **extra_env), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        return self.proc

    def wait_for(self, predicate, timeout=20.0, what="condition"):
        end = time.time() + timeout
        while time.time() < end:
            if predicate():
                return
            if self.proc and self.proc.poll() is not None:
                pytest.fail(f"lumra_gui ended ({self.proc.returncode}) before {what}: {self.proc.stderr.read()}")
            time.sleep(0.05)
        pytest.fail(f"timed out waiting for {what}")

    def calls(self, method=None):
        if not self.log.exists():
            return []
        rows = [json.loads(line) for line in self.log.read_text(encoding="utf-8").splitlines() if line]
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
        d.flush()
        d.close()

    def request_close(self, display, timeout=12.0):
        """WM_DELETE_WINDOW until the program has asked its close test (the
        session's dirty_queue_json) once more; under Xvfb without a window
        manager a first message is now and then not seen by the program."""
        before = len(self.calls("dirty_queue_json"))
        end = time.time() + timeout
        while time.time() < end:
            self.wm_delete(display)
            step = time.time() + 2.0
            while time.time() < step:
                if self.proc.poll() is not None or len(self.calls("dirty_queue_json")) > before:
                    return
                time.sleep(0.05)
        pytest.fail("the program never saw the close request")

    def stop(self):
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
