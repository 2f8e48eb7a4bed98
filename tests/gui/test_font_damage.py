"""Damaged fonts beside the program: refused with one error line and exit 1,
never handed to the font atlas (which reads a font without bounds)."""
import random
import subprocess

import pytest

from gui_helpers import FONT, free_port, patience

LATIN = "DejaVuSans.ttf"


def truncated(real):
    return real[:300 * 1024]


def random_tail(real):
    # The sfnt header (version, table count and search fields) stays valid.
    rng = random.Random(13)
    return real[:12] + bytes(rng.getrandbits(8) for _ in range(len(real) - 12))


@pytest.mark.parametrize("font,damage,kind", [
    (FONT, truncated, "CJK"),
    (FONT, random_tail, "CJK"),
    (LATIN, truncated, "Latin"),
    (LATIN, random_tail, "Latin"),
])
def test_damaged_font_ends_the_start(gui, xdisplay, font, damage, kind):
    path = gui.program_dir / "assets" / font
    real = path.read_bytes()
    path.unlink()
    path.write_bytes(damage(real))
    gui.write_config(free_port())
    r = subprocess.run([str(gui.program), "--config", str(gui.config), "--remote", "local"],
                       env=gui.env(xdisplay), capture_output=True, text=True, timeout=patience(60))
    assert (r.returncode, r.stderr.splitlines()[-1:]) == \
        (1, [f"error: failed to load {kind} font: {path}"])
    assert sum(line.startswith("error:") for line in r.stderr.splitlines()) == 1


def test_bad_yaml_is_one_start_up_line(gui):
    gui.config.write_text("ingest: [\n  remotes: {\n", encoding="utf-8")
    r = subprocess.run([str(gui.program), "--config", str(gui.config), "--remote", "local"],
                       env=gui.env(), capture_output=True, text=True, timeout=patience(30))
    assert r.returncode == 1
    lines = r.stderr.splitlines()
    assert len(lines) == 1
    assert lines[0].startswith("error: Python embed / config failed: load_config: config file ")
    assert "is not valid YAML: " in lines[0]
