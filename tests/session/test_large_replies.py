"""Objects that each fit in one reply of the database while their closure, or their kind's
listing, does not: documents are read object by object, and a tree that cannot be read is
named in the user's words.

Seven geometries of 40 MiB each make both too large (one reply carries at most 256 MiB). They
are stored once for the module in a database file; sessions that should have listed the
geometries while they were small connect before the geometries grow."""
import itertools
import json
import os
import pathlib
import subprocess
from types import SimpleNamespace

import pytest
import yaml

from clients.user.gui_session import get_app
from session_data import count_requests, other_client, put_objects, stored_payload

ROOT = pathlib.Path(__file__).resolve().parents[2]
BIG = [f"big{i}" for i in range(7)]
_CONFIGS = itertools.count()
# every raw form of the server's refusal; no reply carries one
RAW = ("INTERNAL", "too large for one frame")

TOO_LARGE = {
    "en": "The geometry tree could not be read: its objects together are larger than one "
          "reply of the database can carry (256 MiB)",
    "zh": "无法读取几何树：该类对象合计超过数据库一次应答所能携带的上限（256 MiB）",
}
KEPT = {"en": "; it still shows the objects as they were listed before",
        "zh": "；树中仍显示上次读取的对象"}


def j(text):
    assert not any(raw in text for raw in RAW), text
    return json.loads(text)


def geometry(key, x, note=""):
    return {"key": key, "name": key, "shape": "rect", "center": [x, 0.0],
            "halfwidth": [0.4, 0.4], "material": {"$ref": "m"}, "note": note}


def start_server(*args):
    server = SimpleNamespace(proc=subprocess.Popen(
        [str(pathlib.Path(os.environ.get("LUMRA_BUILD_DIR", ROOT / "build")) / "lumra_devserver"),
         "--port", "0", *args], stdout=subprocess.PIPE, text=True))
    server.host, server.port = "127.0.0.1", int(server.proc.stdout.readline())
    return server


def config(folder, language="en", **remotes):
    path = folder / f"config-{next(_CONFIGS)}.yaml"
    path.write_text(yaml.safe_dump({
        "ingest": {"remotes": [{"name": n, "host": "127.0.0.1", "port": p}
                               for n, p in remotes.items()]},
        "gui": {"language": language}}, allow_unicode=True), encoding="utf-8")
    return str(path)


def connected(folder, port, language="en", **more):
    app = get_app()
    app.load_config(config(folder, language, db=port, **more), "db")
    app.connect_and_refresh()
    return app


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    """The server over the database file with the grown geometries, and sessions that
    connected while they were small: "closure" and "refresh"."""
    folder = tmp_path_factory.mktemp("large")
    db = folder / "db.sqlite"
    server = start_server("--db", str(db))
    put_objects(server, [
        ("material", [], {"key": "m", "name": "m", "model": "constant", "n": 1.5, "k": 0.0}),
        *[("geometry", ["big"], geometry(key, float(i))) for i, key in enumerate(BIG)],
        ("geometry", [], {"key": "big", "name": "big", "shape": "collection", "dim": "2d",
                          "children": [{"$ref": key} for key in BIG]})])
    early = {name: connected(folder, server.port)
             for name in ("closure", "refresh", "counted")}
    note = "x" * (40 << 20)
    for i, key in enumerate(BIG):
        other_client(server, [("edit", key, json.dumps(geometry(key, float(i), note)))])
    del note
    put_objects(server, [("geometry", [], geometry("late", 9.0))])
    yield SimpleNamespace(server=server, db=db, folder=folder, early=early)
    server.proc.terminate()
    server.proc.wait(timeout=30)


# ---------------------------------------------------------------- a closure over one reply

RASTER = json.dumps({"nx": 16, "ny": 8, "x0": -1.0, "x1": 7.0, "y0": -1.0, "y1": 1.0,
                     "wavelength_um": 0.55, "raster_method": "overlap"})


def test_a_document_whose_closure_is_over_one_reply_opens_shows_and_saves(large):
    app = large.early["closure"]
    opened = j(app.tree_click("geometry", "big"))
    assert opened["ok"], opened
    doc_id = opened["doc_id"]
    # the open read every child: their types and the region they cover
    shapes = j(app.geometry_shapes_list_json())
    assert shapes["types"] == ["rect"] * 7, shapes
    view = j(app.view_json("geometry", doc_id))["view"]
    assert view["x0"] < -0.4 and view["x1"] > 6.4, view
    raster = j(app.rasterization_json(RASTER, doc_id))
    assert raster["ok"] and max(raster["data_re"]) > 1.5, raster     # the children on m

    app.set_shell("geometry", "big, renamed", "", "")
    app.mark_dirty("geometry")
    saved = j(app.save_doc(doc_id))
    assert saved["ok"], saved
    assert stored_payload(large.server, "big")["name"] == "big, renamed"

    # a new document on it: the save asks for a key, the save-as stores it
    app.new_blank("geometry")
    app.apply_payload_json("geometry", json.dumps({"shape": "collection", "dim": "2d",
                                                   "children": [{"$ref": "big"}]}))
    app.set_shell("geometry", "on big", "", "")
    app.mark_dirty("geometry")
    asked = j(app.save_doc(j(app.shell_json("geometry"))["doc_id"]))
    assert (asked["ok"], asked["save_as_pending"]) == (False, True), asked
    stored = j(app.confirm_save_as("geometry", "on_big", ""))
    assert stored["ok"], stored
    assert stored_payload(large.server, "on_big")["children"] == [{"$ref": "big"}]

    refreshed = j(app.refresh())
    assert refreshed["ok"] and refreshed["closed"] == [], refreshed
    assert "big" in [d["opened_key"] for d in j(app.workspace_json())["documents"]]


def test_a_closure_over_one_reply_is_asked_for_once_until_f5(large):
    """Every reply reads each object it needs with one GET; only the open and F5 ask for
    the closure (and are refused)."""
    app = large.early["counted"]
    counted = count_requests(app)
    doc = []
    replies = [
        ("open", lambda: doc.append(j(app.tree_click("geometry", "big"))["doc_id"]), 1),
        ("region", lambda: app.geometry_default_roi_json(doc[0]), 0),
        ("raster", lambda: app.rasterization_json(RASTER, doc[0]), 0),
        ("save", lambda: (app.set_shell("geometry", "big, counted", "", ""),
                          app.mark_dirty("geometry"), app.save_doc(doc[0])), 0),
        ("raster after the save", lambda: app.rasterization_json(RASTER, doc[0]), 0),
        ("F5", app.refresh, 1),
        ("raster after F5", lambda: app.rasterization_json(RASTER, doc[0]), 0),
    ]
    for name, reply, closures in replies:
        counted.take()
        reply()
        gets = [key for op, key in counted.keys if op == "get"]
        assert counted.counts.get("get_closure", 0) == closures, name
        assert len(gets) == len(set(gets)) and set(gets) <= {"big", "m", *BIG}, (name, gets)
        if name.startswith("raster"):
            assert len(gets) == 9, (name, gets)        # the document, its children, m


# ---------------------------------------------------------------- a kind over one reply

def tree_keys(app):
    return j(app.list_keys_json("geometry"))


def status(app):
    return j(app.shell_json("geometry"))["status"]


def by_refresh(large, fixed_port_server, language):
    app = large.early["refresh"]
    app.set_language(language)
    before = status(app)
    message = j(app.refresh())["message"]
    assert status(app) == before        # named once, by the refresh
    assert "late" not in tree_keys(app) and "big" in tree_keys(app)
    return message


def by_connect(large, fixed_port_server, language):
    app = connected(large.folder, large.server.port, language)
    assert tree_keys(app) == []
    assert j(app.refresh())["message"] == TOO_LARGE[language]
    return status(app)


def by_reconnect(large, fixed_port_server, language):
    fixed_port_server.args = ("--db", str(large.db))
    fixed_port_server.start()
    app = connected(large.folder, fixed_port_server.port, language)
    fixed_port_server.stop()
    assert not app.try_reconnect()
    fixed_port_server.start()
    assert app.try_reconnect()
    return status(app)


def by_switch(large, fixed_port_server, language):
    fixed_port_server.start()
    app = connected(large.folder, fixed_port_server.port, language, large=large.server.port)
    app.set_connection("large")
    return status(app)


@pytest.mark.parametrize("how, language, shown", [
    (by_refresh, "en", TOO_LARGE["en"] + KEPT["en"]),
    (by_refresh, "zh", TOO_LARGE["zh"] + KEPT["zh"]),
    (by_connect, "en", "Connected to db (127.0.0.1:{port}). " + TOO_LARGE["en"]),
    (by_connect, "zh", "已连接到 db（127.0.0.1:{port}）。" + TOO_LARGE["zh"]),
    (by_reconnect, "en", "Connected to db (127.0.0.1:{port}). " + TOO_LARGE["en"]),
    (by_switch, "en", "Connected to large (127.0.0.1:{port}). " + TOO_LARGE["en"]),
], ids=["refresh-en", "refresh-zh", "connect-en", "connect-zh", "reconnect-en", "switch-en"])
def test_a_tree_that_cannot_be_listed_in_one_reply_is_named(large, fixed_port_server, how,
                                                            language, shown):
    port = fixed_port_server.port if how is by_reconnect else large.server.port
    assert how(large, fixed_port_server, language) == shown.format(port=port)


@pytest.mark.parametrize("call, language, message", [
    ("tag_delete_prep", "en", "The database cannot send its answer: it is larger than one "
                              "reply can carry (256 MiB)"),
    ("delete_tag", "zh", "数据库无法发送应答：应答超过一次应答所能携带的上限（256 MiB）"),
])
def test_a_tag_whose_objects_are_over_one_reply_is_refused_in_the_users_words(
        large, call, language, message):
    app = large.early["refresh"]
    app.set_language(language)
    reply = j(getattr(app, call)("geometry", "big"))
    assert (reply["ok"], reply["message"]) == (False, message)
