"""lumra_gui under an X server whose 32-bit millisecond clock starts 45 s before it
wraps (2^32 ms, day 49.7 of an X server's life), moved by a shim of its clock
(clock_shim/clock_shim.c, built here): after the wrap a prompt takes its key as on
any other day, GLFW's own test of a key's press times notwithstanding."""
import mmap
import os
import pathlib
import shutil
import struct
import subprocess
import time

import pytest

from gui_helpers import start_xvfb
from menu_tree_screen import boot, grab, text_lines

import test_dialog_input_program as dlg
import test_input_program as inp
import test_props_program as props

HERE = pathlib.Path(__file__).resolve().parent
WRAP = 1 << 32


def monotonic_ms():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1_000_000


class ShiftedClock:
    """The X server's clock: set_to(ms) makes it read ms (mod 2^32) from now on."""

    def __init__(self, path):
        self.path = path
        path.write_bytes(struct.pack("<q", 0))
        self.file = open(path, "r+b")
        self.map = mmap.mmap(self.file.fileno(), 8)

    def set_to(self, ms):
        self.map[:8] = struct.pack("<q", ms - monotonic_ms())

    def close(self):
        self.map.close()
        self.file.close()


def server_ms(display):
    """The X server's time now: the stamp of a change of a property of the root window."""
    from Xlib import X, Xatom, display as xdisplay_mod
    d = xdisplay_mod.Display(display)
    try:
        root = d.screen().root
        root.change_attributes(event_mask=X.PropertyChangeMask)
        atom = d.intern_atom("LUMRA_TEST_TIME")
        root.change_property(atom, Xatom.STRING, 8, b"")
        while True:
            ev = d.next_event()
            if ev.type == X.PropertyNotify and ev.atom == atom:
                return ev.time
    finally:
        d.close()


@pytest.fixture
def shifted_display(tmp_path):
    """A private Xvfb whose clock starts 45 s before its wrap; its name and its clock."""
    if shutil.which("Xvfb") is None or shutil.which("cc") is None:
        pytest.skip("Xvfb or a C compiler is missing")
    shim = tmp_path / "clock_shim.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", str(shim), str(HERE / "clock_shim" / "clock_shim.c"),
                    "-ldl"], check=True)
    clock = ShiftedClock(tmp_path / "clock_shift")
    clock.set_to(WRAP - 45_000)
    env = dict(os.environ, LD_PRELOAD=str(shim), LUMRA_TEST_CLOCK_SHIFT=str(clock.path))
    proc, display = start_xvfb(env)
    try:
        started = server_ms(display)
        assert WRAP - 60_000 < started < WRAP, f"the shim did not move the X server's clock ({started})"
        yield display, clock
    finally:
        proc.terminate()
        proc.wait(timeout=10)
        clock.close()


def test_a_prompt_answers_after_the_servers_clock_wraps(gui, devserver, shifted_display):
    display, clock = shifted_display
    boot(gui, display, devserver.port)
    key, name = inp.open_name_field(gui, display, devserver)
    gui.type("n")   # the edit; GLFW would drop the next press of n after the wrap
    gui.wait_for(lambda: inp.names(gui)[-1:] == [name + "n"], what="the typed n")
    clock.set_to(WRAP + 2_000)
    assert server_ms(display) < 1 << 31, "the X server's clock did not wrap"
    top, bottom = text_lines(grab(display))[2]
    gui.click(90, (top + bottom) // 2)   # another material: the prompt
    dlg.wait_dialog(gui, display, True, "the prompt")
    gui.press("n")   # Don't save
    gui.wait_for(lambda: gui.calls("unload_document"), what="Don't save of the prompt after the wrap")
    dlg.wait_dialog(gui, display, False, "the prompt gone")
    assert props.stored(devserver, key)["name"] == name
