"""lumra_gui as a program: its command line, its start-up failures, and runs
under a real X server with Mesa's llvmpipe against lumra_devserver."""
import os
import pathlib
import shutil
import subprocess
import time

import pytest

from gui_helpers import FONT, HERE, SLOW, free_port, patience, screenshot

USAGE_FIRST = "Usage: "
USAGE_LAST = f"  CJK font: <exe_dir>/assets/{FONT} (hard-required)."


def run_plain(gui, args, cwd=None, env=None, timeout=30):
    return subprocess.run([str(gui.program), *args], env=env or gui.env(), cwd=cwd,
                          capture_output=True, text=True, timeout=patience(timeout))


# ---------------------------------------------------------------- command line

@pytest.mark.parametrize("args, code, first_line", [
    ([], 2, "error: --config is required (no env/default fallback)"),
    (["--remote", "r"], 2, "error: --config is required (no env/default fallback)"),
    (["--config"], 2, "error: --config requires a path"),
    (["--config", "c.yaml", "--remote"], 2, "error: --remote requires a name"),
    (["--config", "c.yaml", "--remote", ""], 2, "error: --remote is required (no ingest.active fallback)"),
    (["--config", "c.yaml"], 2, "error: --remote is required (no ingest.active fallback)"),
    (["--config", "c.yaml", "extra"], 2, "error: unknown argument: extra"),
    (["--config", "c.yaml", "--remote", "r", "--help"], 0, None),
    (["-h", "whatever"], 0, None),
])
def test_command_line(gui, args, code, first_line):
    r = run_plain(gui, args)
    assert r.returncode == code
    assert r.stdout == ""
    lines = r.stderr.splitlines()
    if first_line:
        assert lines[0] == first_line
        lines = lines[1:]
    assert lines[0] == f"{USAGE_FIRST}{gui.program} --config <path.yaml> --remote <name>"
    assert "  Requires: Python 3.11 on PATH (same ABI) + pip install -r requirements.txt." in lines
    assert lines[-1] == USAGE_LAST
    assert len(lines) == 13


def test_option_values_are_taken_unchanged(gui):
    # "--help" after --config is the config path: the program starts and fails to read it.
    r = run_plain(gui, ["--config", "--help", "--remote", "local"])
    assert r.returncode == 1
    assert r.stderr.startswith("error: Python embed / config failed: load_config: ")


# ---------------------------------------------------------------- start-up failures

def test_no_display(gui, devserver):
    gui.write_config(devserver.port)
    r = run_plain(gui, ["--config", str(gui.config), "--remote", "local"])
    assert r.returncode == 1
    assert r.stderr.splitlines()[-1] == "error: glfwInit failed (DISPLAY set?)"
    assert any(line.startswith("GLFW ") for line in r.stderr.splitlines())


def test_started_through_path_finds_its_own_root(gui, devserver, tmp_path):
    """Started by name through PATH from a directory that holds another
    `clients` package: the program's own application root is used."""
    gui.write_config(devserver.port)
    decoy = tmp_path / "decoy"
    pkg = decoy / "clients" / "user" / "gui_session"
    pkg.mkdir(parents=True)
    (pkg / "__init__.py").write_text("raise RuntimeError('decoy session imported')\n")
    env = gui.env(PATH=f"{gui.program_dir}:{os.environ.get('PATH', '')}")
    r = subprocess.run(["lumra_gui", "--config", str(gui.config), "--remote", "local"], cwd=decoy,
                       env=env, capture_output=True, text=True, timeout=patience(30))
    assert "decoy" not in r.stderr
    assert r.stderr.splitlines()[-1] == "error: glfwInit failed (DISPLAY set?)"


def test_program_dir_named_build_only_exactly(build_dir, tmp_path, devserver):
    """A directory "Build" is no build directory: the root is that directory itself."""
    other = tmp_path / "app" / "Build"
    other.mkdir(parents=True)
    shutil.copy2(pathlib.Path(build_dir) / "lumra_gui", other / "lumra_gui")
    os.symlink(pathlib.Path(__file__).resolve().parents[2] / "clients", tmp_path / "app" / "clients")
    cfg = tmp_path / "c.yaml"
    cfg.write_text(f"ingest:\n  remotes:\n    - name: local\n      host: 127.0.0.1\n      port: {devserver.port}\n")
    env = dict(os.environ, LUMRA_BUILD_DIR=str(build_dir))
    env.pop("DISPLAY", None)
    r = subprocess.run([str(other / "lumra_gui"), "--config", str(cfg), "--remote", "local"], env=env,
                       capture_output=True, text=True, timeout=patience(30))
    assert r.returncode == 1
    assert r.stderr.startswith("error: Python embed / config failed: import clients.user.gui_session: ")


@pytest.mark.parametrize("case", ["fps0", "limit0", "no_font", "bad_font", "unknown_remote"])
def test_start_failures_under_x(gui, devserver, xdisplay, case):
    gui.write_config(devserver.port, fps=0 if case == "fps0" else 30, limit=0 if case == "limit0" else 50)
    font = gui.program_dir / "assets" / FONT
    if case == "no_font":
        font.unlink()
    if case == "bad_font":
        font.unlink()
        font.write_bytes(b"this is no TrueType font at all" * 10)
    args = ["--config", str(gui.config), "--remote", "nowhere" if case == "unknown_remote" else "local"]
    r = subprocess.run([str(gui.program), *args], env=gui.env(xdisplay), capture_output=True, text=True,
                       timeout=patience(60))
    assert r.returncode == 1
    last = r.stderr.splitlines()[-1]
    want = {
        "fps0": "error: start failed: gui.fps must be >= 1",
        "limit0": "error: start failed: gui.message_bar_limit must be >= 1",
        "no_font": f"error: CJK font not found (required): {font}",
        "bad_font": f"error: failed to load CJK font: {font}",
    }.get(case)
    if want:
        assert last == want
    else:
        assert last.startswith("error: Python embed / config failed: load_config: ")


# ---------------------------------------------------------------- runs under X

def boot_finished(gui):
    return len(gui.calls("tree_flat")) >= 3


def bright_pixels(rows):
    return sum(1 for row in rows for i in range(0, len(row), 3)
               if row[i] > 150 and row[i + 1] > 150 and row[i + 2] > 150)


SPINNER_BOX = (610, 340, 60, 64)  # around (viewport centre x, centre y - 28), radius 18


def started_tunables(pid):
    """GLIBC_TUNABLES as the process image was started with it (glibc ends the text it
    read at its first ":" in place, so only one tunable shows)."""
    environ = pathlib.Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
    return [e.decode() for e in environ if e.startswith(b"GLIBC_TUNABLES=")]


def test_start_layout_and_close(gui, devserver, xdisplay, build_dir):
    gui.write_config(devserver.port)
    gui.start(xdisplay)
    gui.wait_for(gui.layout.exists, what="the layout file")
    first_frame = time.time() - gui.started_at
    gui.wait_for(lambda: boot_finished(gui), what="the end of the boot")
    layout = gui.layout.read_text(encoding="utf-8")
    assert "msg_bar" in layout and "conn" in layout and "props_mat" in layout
    # the process started again with glibc's huge pages asked for, by its own path: the
    # same pid, under its own name (ps, pgrep)
    assert started_tunables(gui.proc.pid) == ["GLIBC_TUNABLES=glibc.malloc.hugetlb=1"]
    assert pathlib.Path(f"/proc/{gui.proc.pid}/comm").read_text().strip() == "lumra_gui"
    # connected: no reconnect attempt over more than one period
    gui.frames_until(gui.calls("tree_flat")[-1]["t"] + 3.0, "frames past a reconnect period")
    assert gui.calls("try_reconnect") == []
    assert len(gui.calls("load_config")) == 2
    rows = screenshot(xdisplay, pathlib.Path(build_dir) / "artifacts" / "gui_started.png")
    assert len(set(rows[780])) > 1 or len(set(rows[400])) > 1, "the window drew nothing"
    gui.request_close(xdisplay)
    assert gui.proc.wait(timeout=patience()) == 0
    print(f"first frame after {first_frame:.2f} s")


def test_a_layout_file_of_many_one_child_splits_starts(gui, devserver, xdisplay):
    # each split node's only child is the next one: the repair makes the first a leaf
    lines = ["[LumraDock][Data]"] + [
        f"Node ID=0x{0x1000 + i:08X} Parent=0x{0x1000 + i - 1 if i else 0:08X} Split=X "
        "Ratio=0.5 Central=0 Selected=0x00000000 Flags=0" for i in range(10 ** 5)]
    gui.layout.write_text("\n".join(lines) + "\n\n", encoding="utf-8")
    gui.write_config(devserver.port)
    gui.start(xdisplay)
    gui.wait_for(lambda: boot_finished(gui), timeout=30, what="the end of the boot")
    gui.request_close(xdisplay)
    assert gui.proc.wait(timeout=patience()) == 0
    layout = gui.layout.read_text(encoding="utf-8")
    assert "msg_bar" in layout and layout.count("Node ID=") < 100


def test_boot_overlay_while_connect_is_slow(gui, devserver, xdisplay, build_dir):
    gui.write_config(devserver.port)
    gui.start(xdisplay, LUMRA_SESSION_SLOW_CONNECT=6 * SLOW)
    seen = {}

    def spinning_while_booting():
        booting = not boot_finished(gui)
        seen["rows"] = screenshot(xdisplay, None, SPINNER_BOX)
        return booting and bright_pixels(seen["rows"]) > 20
    gui.wait_for(spinning_while_booting, what="the spinner while booting",
                 seen=lambda: f"boot finished: {boot_finished(gui)}, {bright_pixels(seen['rows'])} bright pixels")
    screenshot(xdisplay, pathlib.Path(build_dir) / "artifacts" / "gui_booting.png")
    gui.wait_for(lambda: boot_finished(gui), what="the end of the boot")
    gui.wait_for(lambda: bright_pixels(screenshot(xdisplay, None, SPINNER_BOX)) == 0, what="the spinner gone")
    gui.request_close(xdisplay)
    assert gui.proc.wait(timeout=patience()) == 0


def test_reconnect_every_two_seconds_while_down(gui, xdisplay, start_devserver):
    port = free_port()
    gui.write_config(port)
    gui.start(xdisplay)
    gui.wait_for(lambda: boot_finished(gui), what="the failed boot")
    gui.wait_for(lambda: len(gui.calls("try_reconnect")) >= 4, what="four reconnect attempts")
    times = [c["t"] for c in gui.calls("try_reconnect")]
    assert len(times) >= 3
    gaps = [b - a for a, b in zip(times, times[1:])]
    assert all(1.6 < g < 3.2 for g in gaps), gaps

    start_devserver("--port", port, "--db", ":memory:")
    gui.wait_for(lambda: len(gui.calls("try_reconnect")) > len(times) and
                 gui.calls("shell_json")[-1]["t"] > gui.calls("try_reconnect")[-1]["t"],
                 what="a reconnect")
    reconnects = len(gui.calls("try_reconnect"))
    gui.frames_until(time.time() + 4.0, "frames past two reconnect periods")
    assert len(gui.calls("try_reconnect")) == reconnects


def test_failed_boot_is_shown_and_the_program_runs_on(gui, devserver, xdisplay):
    gui.write_config(devserver.port)
    gui.start(xdisplay, LUMRA_SESSION_FAIL="connect_and_refresh")
    gui.wait_for(lambda: boot_finished(gui), what="the end of the boot")
    worded = [c["args"][0] for c in gui.calls("userize_message")]
    assert any(w.startswith("connect_and_refresh: ") for w in worded)
    assert len(gui.calls("shell_json")) >= 3
    gui.frames_drawn(10, "frames after the failed boot")
    assert gui.proc.poll() is None
    gui.request_close(xdisplay)
    assert gui.proc.wait(timeout=patience()) == 0


def test_close_with_unsaved_documents_keeps_the_window(build_dir, tmp_path, devserver, xdisplay):
    from gui_helpers import GuiRun
    gui = GuiRun(build_dir, tmp_path, session_dir=HERE / "unsaved_session" / "clients")
    try:
        gui.write_config(devserver.port)
        unsaved = '[{"kind":"material","doc_id":"d1","name":"BK7 draft","untitled_title":"","opened_key":"k1"}]'
        gui.start(xdisplay, LUMRA_TEST_UNSAVED=unsaved)
        gui.wait_for(lambda: boot_finished(gui), what="the end of the boot")
        gui.request_close(xdisplay)
        assert len(gui.calls("dirty_queue_json")) == 1
        gui.frames_drawn(10, "frames after the close request")
        assert gui.proc.poll() is None, "the window closed with an unsaved document"
        screenshot(xdisplay, pathlib.Path(build_dir) / "artifacts" / "gui_unsaved_prompt.png")
        # A second request while the prompt is up starts nothing new.
        gui.wm_delete(xdisplay)
        gui.frames_drawn(10, "frames after the second close request")
        assert gui.proc.poll() is None
        assert len(gui.calls("dirty_queue_json")) == 1
    finally:
        gui.stop()
