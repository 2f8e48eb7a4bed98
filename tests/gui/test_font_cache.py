"""The built font atlas in the user's cache folder: a start that loads it draws
the same screen as one that bakes the fonts, and a file there that does not
hold this atlas is never used: the fonts are baked again and the file replaced."""
import os
import pathlib
import random
import stat
import struct

import pytest

from gui_helpers import screenshot

# The screen above the message bar, whose lines carry the time of day: the menu
# (Chinese), the tabs and the connection tree ("local", Latin) among it.
SCREEN = (0, 0, 1280, 700)
BOOT_TIMEOUT = 90.0


def cache_file(cache_home):
    return pathlib.Path(cache_home) / "lumra" / "font_atlas.bin"


def start(gui, devserver, xdisplay, cache_home):
    before = len(gui.calls("tree_flat"))
    gui.write_config(devserver.port)
    gui.start(xdisplay, XDG_CACHE_HOME=cache_home)
    gui.wait_for(lambda: len(gui.calls("tree_flat")) >= before + 3, timeout=BOOT_TIMEOUT,
                 what="the end of the boot")


def settled_screen(gui, xdisplay, path):
    """The screen once ten shots in a row agree (the boot's last changes drawn),
    kept as a PNG at path too."""
    shots = []

    def settled():
        rows = screenshot(xdisplay, None, SCREEN)
        if shots and rows != shots[-1]:
            shots.clear()
        shots.append(rows)
        return len(shots) >= 10

    gui.wait_for(settled, what="a settled screen")
    screenshot(xdisplay, path, SCREEN)
    return shots[-1]


def wait_for_screen(gui, xdisplay, expected, build_dir, name):
    def same():
        return screenshot(xdisplay, None, SCREEN) == expected

    try:
        gui.wait_for(same, what="the screen of the baked start")
    except BaseException:
        screenshot(xdisplay, pathlib.Path(build_dir) / "artifacts" / f"{name}.png", SCREEN)
        raise


def baked_start(gui, devserver, xdisplay, cache_home, build_dir, name):
    """A first start that bakes the fonts, then stopped: its settled screen,
    the cache file and the bytes it wrote."""
    start(gui, devserver, xdisplay, cache_home)
    baked = settled_screen(gui, xdisplay, pathlib.Path(build_dir) / "artifacts" / f"font_cache_{name}_baked.png")
    path = cache_file(cache_home)
    good = path.read_bytes()
    gui.stop()
    return baked, path, good


def test_loaded_atlas_draws_the_baked_screen(gui, devserver, xdisplay, tmp_path, build_dir):
    cache_home = tmp_path / "missing" / "cache"
    start(gui, devserver, xdisplay, cache_home)
    baked = settled_screen(gui, xdisplay, pathlib.Path(build_dir) / "artifacts" / "font_cache_baked.png")
    path = cache_file(cache_home)
    assert stat.S_IMODE(path.parent.stat().st_mode) == 0o700
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    written = path.stat()
    gui.stop()

    start(gui, devserver, xdisplay, cache_home)
    wait_for_screen(gui, xdisplay, baked, build_dir, "font_cache_loaded")
    now = path.stat()
    assert (now.st_ino, now.st_mtime_ns) == (written.st_ino, written.st_mtime_ns), "the atlas was baked again"


def truncated(good):
    return good[:len(good) // 2]


def random_bytes(good):
    return random.Random(7).randbytes(len(good))


def header_field(offset):
    def other(good):
        (value,) = struct.unpack_from("<I", good, offset)
        return good[:offset] + struct.pack("<I", value + 1) + good[offset + 4:]
    other.__name__ = f"header_{offset}"
    return other


def one_pixel_changed(good):
    return good[:-1] + bytes([good[-1] ^ 0x40])


@pytest.mark.parametrize("damage", [
    truncated,
    random_bytes,
    header_field(8),   # the file format's version
    header_field(12),  # the UI library's version
    header_field(16),  # the key (font bytes, sizes, ranges)
    one_pixel_changed,
], ids=["truncated", "random", "format_version", "library_version", "key", "pixel"])
def test_cache_not_holding_the_atlas_is_baked_again(gui, devserver, xdisplay, tmp_path, build_dir, damage):
    cache_home = tmp_path / "cache"
    baked, path, good = baked_start(gui, devserver, xdisplay, cache_home, build_dir, damage.__name__)
    path.write_bytes(damage(good))
    start(gui, devserver, xdisplay, cache_home)
    wait_for_screen(gui, xdisplay, baked, build_dir, f"font_cache_{damage.__name__}")
    gui.wait_for(lambda: path.read_bytes() == good, what="the cache file baked again")
    assert stat.S_IMODE(path.stat().st_mode) == 0o600


def pipe(path, good):
    path.unlink()
    os.mkfifo(path, 0o600)


def sparse_giant(path, good):
    # The real header and texture size, and a payload as large as the file.
    size = 64 << 30
    head = bytearray(good[:48])
    struct.pack_into("<Q", head, 24, size - 40)
    with open(path, "wb") as f:
        f.write(head)
        f.truncate(size)


@pytest.mark.parametrize("plant", [pipe, sparse_giant], ids=["pipe", "sparse_giant"])
def test_unreadable_cache_gives_the_baked_start(gui, devserver, xdisplay, tmp_path, build_dir, plant):
    cache_home = tmp_path / "cache"
    baked, path, good = baked_start(gui, devserver, xdisplay, cache_home, build_dir, plant.__name__)
    plant(path, good)
    start(gui, devserver, xdisplay, cache_home)
    wait_for_screen(gui, xdisplay, baked, build_dir, f"font_cache_{plant.__name__}")
    gui.wait_for(lambda: stat.S_ISREG(path.lstat().st_mode) and path.read_bytes() == good,
                 what="the cache file baked again")
