"""Shared fixtures: the build directory, a development database server on a free port, and
for the desktop program's tests an X server and the program in a private application
directory (their helpers, in tests/gui, are importable from every folder)."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(os.environ.get("LUMRA_BUILD_DIR", ROOT / "build")).resolve()
SEED = ROOT / "server" / "seed" / "sample.json"

GUI_TESTS = ROOT / "tests" / "gui"

for _path in (BUILD, GUI_TESTS):
    if str(_path) not in sys.path:
        sys.path.insert(0, str(_path))

from gui_helpers import GuiRun, start_xvfb  # noqa: E402


class DevServer:
    """A running lumra_devserver; `port` is the one it printed first."""

    def __init__(self, *args, env=None):
        self.args = [str(BUILD / "lumra_devserver"), "--port", "0", *map(str, args)]
        self.proc = subprocess.Popen(self.args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, env=env)
        line = self.proc.stdout.readline()
        if not line.strip().isdigit():
            self.proc.kill()
            raise RuntimeError(f"devserver did not start: {line!r} {self.proc.stderr.read()}")
        self.host = "127.0.0.1"
        self.port = int(line)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


@pytest.fixture
def build_dir():
    return BUILD


@pytest.fixture
def start_devserver():
    """Factory: start_devserver("--db", ":memory:", "--seed", SEED, ...) -> DevServer."""
    started = []

    def start(*args, env=None):
        server = DevServer(*args, env=env)
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()


@pytest.fixture
def devserver(start_devserver):
    """An in-memory server loaded with the sample data."""
    return start_devserver("--db", ":memory:", "--seed", SEED)


@pytest.fixture(scope="session")
def _cache_home(tmp_path_factory):
    """One cache folder for the run's programs, never the user's own."""
    return tmp_path_factory.mktemp("cache")


@pytest.fixture(autouse=True)
def _per_test_env(monkeypatch, tmp_path, _cache_home):
    """Each test gets its own temporary directory, the run's cache folder and a payload key."""
    tmp = tmp_path / "tmp"
    tmp.mkdir(mode=0o700)
    monkeypatch.setenv("TMPDIR", str(tmp))
    monkeypatch.setenv("XDG_CACHE_HOME", str(_cache_home))
    monkeypatch.setenv("LUMRA_KEY", "test-key-0123456789abcdef0123456789abcdef")


@pytest.fixture(scope="session")
def xdisplay():
    """A private Xvfb display (1280x800x24); its name, e.g. ":7"."""
    if shutil.which("Xvfb") is None:
        pytest.skip("Xvfb is not installed")
    proc, display = start_xvfb()
    yield display
    proc.terminate()
    proc.wait(timeout=10)



@pytest.fixture
def gui(build_dir, tmp_path):
    if not (pathlib.Path(build_dir) / "lumra_gui").exists():
        pytest.skip("lumra_gui is not built")
    run = GuiRun(build_dir, tmp_path)
    yield run
    run.stop()

