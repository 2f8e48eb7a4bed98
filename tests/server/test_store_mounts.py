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
# the folder read-only, the file itself writable: a copy of it bound over it from outside
WRITABLE_FILE = READ_ONLY_MOUNT + ' && mount --bind "$1/../file/store.sqlite" "$1/store.sqlite"'
# (how the server that wrote the file ended, whether its log stays beside the file)
ENDS = {"a clean stop": (stopped, False), "a kill, its log left": (killed, True)}
# how the server is started: told to read only, or finding by itself that it cannot write
ASKED = {"with --read-only": ["--read-only"], "without --read-only": []}
WHERE = {"on a read-only mount": READ_ONLY_MOUNT,
         "a writable file in a read-only folder": WRITABLE_FILE}
SERVING_READ_ONLY = "cannot be written"


@pytest.mark.parametrize("script", WHERE.values(), ids=WHERE.keys())
@pytest.mark.parametrize("asked", ASKED.values(), ids=ASKED.keys())
@pytest.mark.parametrize("end, with_log", ENDS.values(), ids=ENDS.keys())
def test_a_file_that_cannot_be_written_is_served_read_only(start_devserver, mounted, ro, end,
                                                           with_log, asked, script):
    db = ro / "store.sqlite"
    written(start_devserver, db, end)
    assert (ro / "store.sqlite-wal").exists() is with_log
    (ro.parent / "file").mkdir()
    shutil.copyfile(db, ro.parent / "file" / "store.sqlite")
    before = file_bytes(ro), file_bytes(ro.parent / "file")

    server = mounted(ro, script, "--db", db, *asked, "--seed", SEED)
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
    # said only when the server found it by itself
    assert (SERVING_READ_ONLY in server.errors) is not asked, server.errors
    assert (file_bytes(ro), file_bytes(ro.parent / "file")) == before


def earlier_layout(start_devserver, db):
    """A file of an earlier server: its objects table alone, the other tables made by the
    first write of a server."""
    with sqlite3.connect(db) as con:
        con.execute("CREATE TABLE objects (key TEXT PRIMARY KEY, kind INTEGER NOT NULL, "
                    "comment BLOB NOT NULL, provenance_json BLOB NOT NULL, "
                    "payload_json TEXT NOT NULL, created_at TEXT NOT NULL, "
                    "edit_time TEXT NOT NULL)")
    con.close()


def log_without_index(start_devserver, db):
    written(start_devserver, db, killed)
    os.remove(f"{db}-shm")


# what lies on the read-only mount, and what the refused start says
UNREADABLE = {
    "a log without its index": (log_without_index, "cannot read database"),
    "a file of an earlier layout": (earlier_layout,
                                    "without writing to it: prepare: no such table"),
}


@pytest.mark.parametrize("asked", ASKED.values(), ids=ASKED.keys())
@pytest.mark.parametrize("make, said", UNREADABLE.values(), ids=UNREADABLE.keys())
def test_a_file_that_cannot_be_read_without_a_write_refuses_the_start(
        start_devserver, mounted, ro, make, said, asked):
    db = ro / "store.sqlite"
    make(start_devserver, db)
    before = file_bytes(ro)
    server = mounted(ro, READ_ONLY_MOUNT, "--db", db, *asked)
    assert server.port is None
    assert server.stop() == 1
    assert said in server.errors, server.errors
    assert file_bytes(ro) == before
