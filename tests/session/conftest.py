"""Fixtures for the session package: configurations, fresh application objects, data."""
import pathlib
import socket
import subprocess
import sys

import pytest
import yaml

ROOT = pathlib.Path(__file__).resolve().parents[2]
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))

from clients.user.gui_session import get_app  # noqa: E402


@pytest.fixture
def write_config(tmp_path):
    """Factory: write_config(remotes=[(name, host, port)], **gui) -> path of a YAML file."""
    count = [0]

    def write(remotes=(), **gui):
        count[0] += 1
        path = tmp_path / f"config{count[0]}.yaml"
        data = {"ingest": {"remotes": [{"name": n, "host": h, "port": p} for n, h, p in remotes]},
                "gui": gui}
        path.write_text(yaml.safe_dump(data, allow_unicode=True), encoding="utf-8")
        return str(path)
    return write


@pytest.fixture
def app():
    return get_app()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FixedPortServer:
    """lumra_devserver on a port chosen here, so that it can be stopped and started again."""

    def __init__(self, build_dir, *args):
        self.build_dir = build_dir
        self.args = args
        self.port = free_port()
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(
            [str(self.build_dir / "lumra_devserver"), "--port", str(self.port), *self.args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        assert line.strip() == str(self.port), (line, self.proc.stderr.read())
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)


@pytest.fixture
def fixed_port_server(build_dir, tmp_path):
    """A stoppable server keeping its data in a file across restarts."""
    server = FixedPortServer(build_dir, "--db", str(tmp_path / "db.sqlite"))
    yield server
    server.stop()


@pytest.fixture
def connect(write_config):
    """Factory: connect(server, **gui) -> application object connected to the server."""
    def make(server, **gui):
        a = get_app()
        a.load_config(write_config([("db", "127.0.0.1", server.port)], **gui), "db")
        a.connect_and_refresh()
        return a
    return make
