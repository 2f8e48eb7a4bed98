"""Helpers of the module tests: an independent QPK1 writer/reader and sealing
(zlib + AES-256-GCM from `cryptography`), runtime directories for the
development server, and the fixtures that the test modules import (a module of
its own, not a conftest.py, so that no other folder's `import conftest` finds it)."""
import hashlib
import json
import os
import socket
import struct
import threading
import zlib

import pytest

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def payload_key():
    """The 32-byte key that the module derives from LUMRA_KEY."""
    return os.environb[b"LUMRA_KEY"][:32].ljust(32, b"\0")


def qpk1(entries):
    """entries: (path bytes, data bytes) pairs, written in the order given."""
    out = b"QPK1" + struct.pack("<I", len(entries))
    for path, data in entries:
        out += struct.pack("<I", len(path)) + path + struct.pack("<Q", len(data)) + data
    return out


def parse_qpk1(blob):
    assert blob[:4] == b"QPK1"
    (count,) = struct.unpack_from("<I", blob, 4)
    pos, out = 8, []
    for _ in range(count):
        (n,) = struct.unpack_from("<I", blob, pos)
        path = blob[pos + 4:pos + 4 + n]
        (size,) = struct.unpack_from("<Q", blob, pos + 4 + n)
        start = pos + 12 + n
        out.append((path, blob[start:start + size]))
        pos = start + size
    assert pos == len(blob)
    return out


def seal(plain, key=None):
    nonce = os.urandom(12)
    return nonce + AESGCM(key or payload_key()).encrypt(nonce, plain, None)


def open_sealed(blob, key=None):
    return AESGCM(key or payload_key()).decrypt(blob[:12], blob[12:], None)


def make_package(entries, key=None):
    return seal(zlib.compress(qpk1(entries), 9), key)


def publish(runtime_dir, blob, product="lumra", platform="linux-x86_64", ref="latest",
            version="1.0", **overrides):
    """Serves blob through `--runtime-dir runtime_dir`; returns its digest."""
    import lumra_wrapper

    sha = hashlib.sha256(blob).hexdigest()
    (runtime_dir / sha).write_bytes(blob)
    manifest = {"platform": platform, "version": version, "sha256": sha, "size": len(blob),
                "chunk_size": 1048576, "format": "lumra_runtime_v1"}
    manifest.update(overrides)
    key = lumra_wrapper.build_runtime_manifest_key(product, platform, ref)
    (runtime_dir / f"{key}.json").write_text(json.dumps(manifest))
    return sha


class SilentServer:
    """Accepts one connection on loopback and never answers; closes it after
    `hold` seconds. `accepted` is set once it has the connection, `got_request`
    once bytes came in, `peer_closed` when the client side closes first."""

    def __init__(self, hold):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self.hold = hold
        self.peer_closed = threading.Event()
        self.accepted = threading.Event()
        self.got_request = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        conn, _ = self.sock.accept()
        self.accepted.set()
        conn.settimeout(self.hold)
        try:
            while conn.recv(65536):
                self.got_request.set()
            self.peer_closed.set()
        except socket.timeout:
            pass
        finally:
            conn.close()

    def stop(self):
        self.thread.join(timeout=30)
        self.sock.close()


@pytest.fixture
def silent_server():
    servers = []

    def start(hold=1.0):
        s = SilentServer(hold)
        servers.append(s)
        return s

    yield start
    for s in servers:
        s.stop()


@pytest.fixture
def runtime_server(start_devserver, tmp_path):
    """(server, runtime dir) of an in-memory server serving runtime packages."""
    rdir = tmp_path / "runtime"
    rdir.mkdir()
    return start_devserver("--db", ":memory:", "--runtime-dir", rdir), rdir
