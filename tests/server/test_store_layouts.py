"""A database file made by an earlier server, whose objects table has the payload before the
times, opens and is written as before: the same texts come back, from the server and from the
file, and the file keeps its layout."""
import json
import pathlib
import sqlite3

import lumra_wrapper

EARLIER_OBJECTS = """CREATE TABLE objects (
  key TEXT PRIMARY KEY,
  kind INTEGER NOT NULL,
  comment BLOB NOT NULL,
  provenance_json BLOB NOT NULL,
  payload_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  edit_time TEXT NOT NULL
)"""


def columns(db):
    with sqlite3.connect(db) as con:
        return [row[1] for row in con.execute("PRAGMA table_info(objects)")]


def test_file_of_an_earlier_layout_is_read_and_written(start_devserver, tmp_path):
    db = tmp_path / "earlier.sqlite"
    old = json.dumps({"key": "old", "n": "折射率 ü 😀"}, ensure_ascii=False)
    with sqlite3.connect(db) as con:
        con.execute(EARLIER_OBJECTS)
        con.execute("INSERT INTO objects VALUES ('old', 1, x'', x'7b7d', ?, "
                    "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')", (old,))
    layout = columns(db)
    big = json.dumps({"key": "big", "t": [f"{i} é 😀" for i in range(200_000)]},
                     ensure_ascii=False)
    edited = json.dumps({"key": "old", "n": 2.5})
    want = {"old": edited, "big": big}

    server = start_devserver("--db", db)
    c = lumra_wrapper.Client()
    c.connect(server.host, server.port)
    assert c.get("old")["objects"][0]["payload_json"] == old
    assert c.put("geometry", [], big)["ok"]
    assert c.edit("old", edited)["ok"]
    c.close()
    server.stop()

    server = start_devserver("--db", db)
    c = lumra_wrapper.Client()
    c.connect(server.host, server.port)
    for key, text in want.items():
        assert c.get(key)["objects"][0]["payload_json"] == text
    c.close()
    server.stop()
    assert columns(db) == layout
    with sqlite3.connect(db) as con:
        stored = dict(con.execute("SELECT key, payload_json FROM objects"))
    assert stored == want


def page_size(db):
    with sqlite3.connect(db) as con:
        return con.execute("PRAGMA page_size").fetchone()[0]


def test_new_file_has_large_pages_and_is_read_through_a_mapping(start_devserver, tmp_path):
    """A large payload is written in few pages, and read from the file's mapping rather than
    copied page by page; a file made with SQLite's default pages keeps them."""
    text = json.dumps({"key": "big", "t": list(range(300_000))})

    def put_then_get(db):
        """The server's mappings while it reads the object from the file (a server that
        starts anew: what the last one wrote is in the file, no longer in its log)."""
        for write in (True, False):
            server = start_devserver("--db", db)
            c = lumra_wrapper.Client()
            c.connect(server.host, server.port)
            if write:
                assert c.put("geometry", [], text)["ok"]
            else:
                assert c.get("big")["objects"][0]["payload_json"] == text
                maps = pathlib.Path(f"/proc/{server.proc.pid}/maps").read_text().splitlines()
            c.close()
            server.stop()
        return [line.split()[-1] for line in maps if len(line.split()) > 5]

    db = tmp_path / "new.sqlite"
    mapped = put_then_get(db)
    # the file itself, not only the log's index beside it (new.sqlite-shm)
    assert str(db) in mapped
    assert page_size(db) == 65536

    earlier = tmp_path / "default.sqlite"
    sqlite3.connect(earlier).execute("CREATE TABLE t (x)").connection.close()
    assert page_size(earlier) == 4096
    put_then_get(earlier)
    assert page_size(earlier) == 4096
