"""The server's file on a small disk and on a read-only mount, each made in a private mount
namespace of the server (a tmpfs of a few MiB; the test's directory bound read-only): a full
disk refuses only the writes, and once space is freed every request is answered again on
old and new connections, with every acknowledged write kept and nothing refused stored; a
file on a read-only mount is served read-only, nothing written to it."""
import hashlib
import json
import os
import pathlib
import shutil
import signal
import sqlite3
import subprocess

import pytest

import lumra_wrapper

SEED = pathlib.Path(__file__).resolve().parents[2] / "server" / "seed" / "sample.json"
MIB = 1 << 20
UNSHARE = (["unshare", "-m"], ["unshare", "-r", "-m"])   # as root, or in a user namespace


@pytest.fixture(scope="module")
def unshare(tmp_path_factory):
    """The command that runs the rest in a private mount namespace where a tmpfs can be
    mounted; the tests skip where none can be made."""
    where = tmp_path_factory.mktemp("probe")
    for prefix in UNSHARE:
        try:
            done = subprocess.run([*prefix, "mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs",
                                   str(where)], capture_output=True, timeout=30)
        except OSError:
            continue
        if done.returncode == 0:
            return prefix
    pytest.skip("no private mount namespace can be made here")


class MountedServer:
    """lumra_devserver started by `script` (sh, $1 = the directory, $2 = the server) in a
    private mount namespace; `root` is the directory as the server sees it."""

    def __init__(self, unshare, build_dir, directory, script, *args):
        self.proc = subprocess.Popen(
            [*unshare, "sh", "-c",
             script + ' && server="$2" && shift 2 && exec "$server" --port 0 "$@"', "sh",
             str(directory), str(build_dir / "lumra_devserver"), *map(str, args)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        self.port = int(line) if line.strip().isdigit() else None
        self.root = f"/proc/{self.proc.pid}/root{directory}"

    def client(self):
        client = lumra_wrapper.Client()
        client.connect("127.0.0.1", self.port)
        return client

    def stop(self, sig=signal.SIGTERM):
        """The exit status; `errors` is then what the server wrote to its standard error."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        self.errors = self.proc.communicate(timeout=30)[1]
        return self.proc.returncode


@pytest.fixture
def mounted(unshare, build_dir):
    started = []

    def start(directory, script, *args):
        server = MountedServer(unshare, build_dir, directory, script, *args)
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop(signal.SIGKILL)


def payload(key, size=0):
    return json.dumps({"key": key, "t": "x" * size})


def assert_serves(client, acknowledged, refused, new_key):
    """GET, LIST and PUT answer: every acknowledged object comes back exact, none refused;
    the object of the PUT is acknowledged too."""
    for key, text in acknowledged.items():
        got = client.get(key)
        assert got["ok"], got
        assert got["objects"][0]["payload_json"] == text
    for key in refused:
        assert client.get(key)["error_code"] == "NOT_FOUND"
    listed = client.list("geometry", ["disk"])
    assert listed["ok"], listed
    assert {o["key"] for o in listed["objects"]} == set(acknowledged)
    assert client.put("geometry", ["disk"], payload(new_key))["ok"]
    acknowledged[new_key] = payload(new_key)


def test_a_full_disk_refuses_only_the_writes(mounted, tmp_path):
    disk = tmp_path / "disk"
    disk.mkdir()
    # 32 MiB, of which a file takes 12 until space is freed; each object is larger than
    # SQLite's page cache, so that a write reaches the disk before its commit
    server = mounted(disk, 'mount -t tmpfs -o size=32m tmpfs "$1" && '
                           'head -c 12m /dev/zero > "$1/taken"',
                     "--db", disk / "store.sqlite", "--seed", SEED)
    assert server.port, server.stop()
    old = server.client()
    acknowledged, refused = {}, []
    for i in range(40):
        key = f"full_{i}"
        reply = old.put("geometry", ["disk"], payload(key, 3 * MIB))
        if reply["ok"]:
            acknowledged[key] = payload(key, 3 * MIB)
            continue
        assert reply["error_code"] == "INTERNAL" and "disk is full" in reply["message"], reply
        refused.append(key)
        if len(refused) == 2:
            break
    assert len(refused) == 2 and len(acknowledged) > 2, (acknowledged.keys(), refused)
    # the disk still full: what is stored is read, and a write is refused again
    key = next(iter(acknowledged))
    assert old.get(key)["objects"][0]["payload_json"] == acknowledged[key]
    assert {o["key"] for o in old.list("geometry", ["disk"])["objects"]} == set(acknowledged)
    assert not old.put("geometry", ["disk"], payload("again", 3 * MIB))["ok"]
    refused.append("again")

    os.remove(f"{server.root}/taken")
    assert_serves(old, acknowledged, refused, "after_old")
    new = server.client()
    assert_serves(new, acknowledged, refused, "after_new")
    assert_serves(old, acknowledged, refused, "after_old_again")
    # the file and its log, copied out as a crash would leave them, hold what was acknowledged
    # (SQLite names a file by the path behind /proc/<pid>/root, so it reads only a copy)
    for name in ("store.sqlite", "store.sqlite-wal"):
        shutil.copyfile(f"{server.root}/{name}", tmp_path / name)
    with sqlite3.connect(tmp_path / "store.sqlite") as side:
        stored = dict(side.execute(
            "SELECT key, CAST(payload_json AS TEXT) FROM objects "
            "WHERE key IN (SELECT key FROM tags WHERE tag = CAST('disk' AS BLOB))"))
    assert stored == acknowledged
    old.close()
    new.close()


def file_bytes(directory):
    return {p.name: hashlib.sha256(p.read_bytes()).hexdigest() for p in directory.iterdir()}


@pytest.fixture
def ro(tmp_path):
    directory = tmp_path / "ro"
    directory.mkdir()
    return directory


def stopped(server):
    server.stop()


def killed(server):
    server.proc.kill()
    server.proc.wait()


def written(start_devserver, db, end):
    """A file of the sample data and one more object, its server ended by `end`."""
    writer = start_devserver("--db", db, "--seed", SEED)
    client = lumra_wrapper.Client()
    client.connect(writer.host, writer.port)
    assert client.put("material", ["last"], payload("last_write"))["ok"]
    client.close()
    end(writer)


READ_ONLY_MOUNT = 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1"'
# (how the server that wrote the file ended, whether its log stays beside the file)
ENDS = {"a clean stop": (stopped, False), "a kill, its log left": (killed, True)}


@pytest.mark.parametrize("end, with_log", ENDS.values(), ids=ENDS.keys())
def test_a_file_on_a_read_only_mount_is_served_read_only(start_devserver, mounted, ro, end,
                                                         with_log):
    db = ro / "store.sqlite"
    written(start_devserver, db, end)
    assert (ro / "store.sqlite-wal").exists() is with_log
    before = file_bytes(ro)

    server = mounted(ro, READ_ONLY_MOUNT, "--db", db, "--read-only", "--seed", SEED)
    assert server.port, server.stop()
    client = server.client()
    assert client.access()["access"] == "read-only"
    assert client.get("last_write")["objects"][0]["payload_json"] == payload("last_write")
    assert len(client.list("material")["objects"]) > 1
    for reply in (client.put("material", [], payload("new")),
                  client.edit("last_write", payload("last_write", 1)),
                  client.delete("last_write"),
                  client.batch_put([{"kind": "films", "tags": [], "payload_json": "{}"}])):
        assert (reply["ok"], reply["error_code"], reply["message"]) == (
            False, "PERMISSION_DENIED", "the database is read-only"), reply
    client.close()
    assert server.stop() == 0
    assert file_bytes(ro) == before


def test_a_log_without_its_index_on_a_read_only_mount_is_not_read_without_it(
        start_devserver, mounted, ro):
    db = ro / "store.sqlite"
    written(start_devserver, db, killed)
    os.remove(ro / "store.sqlite-shm")
    server = mounted(ro, READ_ONLY_MOUNT, "--db", db, "--read-only")
    assert server.port is None
    assert server.stop() == 1
    assert "cannot read database" in server.errors, server.errors
