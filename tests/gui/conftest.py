"""Fixtures of the desktop program's tests: an X server, a private application
directory per test, the program started on it, and helpers to watch it."""
import os
import pathlib
import shutil
import subprocess

import pytest

from gui_helpers import GuiRun


@pytest.fixture(scope="session")
def xdisplay():
    """A private Xvfb display (1280x800x24); its name, e.g. ":7"."""
    if shutil.which("Xvfb") is None:
        pytest.skip("Xvfb is not installed")
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        proc.kill()
        pytest.fail("Xvfb did not start")
    yield ":" + number
    proc.terminate()
    proc.wait(timeout=10)


@pytest.fixture
def gui(build_dir, tmp_path):
    if not (pathlib.Path(build_dir) / "lumra_gui").exists():
        pytest.skip("lumra_gui is not built")
    run = GuiRun(build_dir, tmp_path)
    yield run
    run.stop()

