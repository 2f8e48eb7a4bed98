"""The session beside other clients of the same database, and what its replies cost: requests
per call against documents with many references, saves over deleted and changed objects,
what a refresh closes, views while the server is gone, and references that fan out or
cycle."""
import json
import pathlib
import subprocess

import pytest
from gui_helpers import patience

from clients.user.gui_session import geometry

from session_data import (calls_child, count_requests, fan_documents, other_client,
                          put_objects, reference_documents, stored_payload)


ROOT = pathlib.Path(__file__).resolve().parents[2]


def j(text):
    return json.loads(text)


def opened(app, kind, key):
    reply = j(app.tree_click(kind, key))
    assert reply["ok"], reply
    return reply["doc_id"]


# ---------------------------------------------------------------- requests per call

RASTER = json.dumps({"nx": 16, "ny": 12, "x0": -1.0, "x1": 40.0, "y0": -1.0, "y1": 1.0,
                     "wavelength_um": 0.55, "raster_method": "overlap"})

# (document, call): each call is made in this order, as the program makes them.
CALLS = [(doc, call) for doc in ("ref_2d", "ref_children")
         for call in ("open", "viz_mode", "rasterizable", "roi", "raster", "save")] + [
    ("ref_3d", "open"), ("ref_3d", "mesh"), ("ref_3d", "save"),
    ("ref_film", "open"), ("ref_film", "plot"), ("ref_film", "roi"), ("ref_film", "save"),
    ("all four", "refresh"),
]


def run_call(app, docs, doc, call):
    kind = "films" if doc == "ref_film" else "geometry"
    if call == "open":
        docs[doc] = opened(app, kind, doc)
        return
    doc_id = docs.get(doc)
    reply = {"viz_mode": lambda: app.geometry_viz_mode(doc_id),
             "rasterizable": lambda: app.geometry_is_rasterizable(doc_id),
             "roi": lambda: (app.films_default_roi_json(doc_id) if kind == "films"
                             else app.geometry_default_roi_json(doc_id)),
             "raster": lambda: app.rasterization_json(RASTER, doc_id),
             "mesh": lambda: app.geometry_mesh_json(doc_id),
             "plot": lambda: app.films_plot_json(doc_id),
             "save": lambda: app.save_doc(doc_id),
             "refresh": app.refresh}[call]()
    if call in ("raster", "mesh", "save"):
        assert j(reply)["ok"], (doc, call, reply)


def counts_at(start_devserver, connect, n):
    server = start_devserver("--db", ":memory:")
    put_objects(server, reference_documents(n))
    app = connect(server, language="en")
    counter = count_requests(app)
    docs, counts = {}, {}
    for doc, call in CALLS:
        run_call(app, docs, doc, call)
        counts[(doc, call)] = counter.take()
    return counts


def test_requests_of_a_call_do_not_grow_with_the_references(start_devserver, connect):
    small = counts_at(start_devserver, connect, 30)
    large = counts_at(start_devserver, connect, 300)
    grown = {row: (small[row], large[row]) for row in CALLS if large[row] > small[row]}
    assert not grown, grown


# ---------------------------------------------------------------- objects others change

OWN = [("material", ["mine"], {"key": "t_mg", "name": "own material", "model": "constant",
                               "n": 1.5, "k": 0.0}),
       ("geometry", ["mine"], {"key": "t_geo", "name": "own geometry", "shape": "rect",
                               "center": [0.0, 0.0], "halfwidth": [0.5, 0.5],
                               "material": {"$ref": "t_mg"}}),
       ("films", ["mine"], {"key": "t_film", "name": "own film", "incident": {"$ref": "t_mg"},
                            "substrate": {"$ref": "t_mg"},
                            "layers": [{"material": {"$ref": "t_mg"}, "thickness_um": 0.1}]})]
KEYS = [("material", "t_mg"), ("geometry", "t_geo"), ("films", "t_film")]


@pytest.fixture
def own(devserver, connect):
    put_objects(devserver, OWN)
    return connect(devserver, language="en")


def edit_name(app, kind, name, comment=""):
    shell = j(app.shell_json(kind))
    app.set_shell(kind, name, ",".join(shell["tags"]), comment)
    app.mark_dirty(kind)


def stored_name(server, key):
    return stored_payload(server, key)["name"]


def renamed_elsewhere(server, key, name):
    payload = {**stored_payload(server, key), "name": name}
    other_client(server, [("edit", key, json.dumps(payload))])


@pytest.mark.parametrize("kind, key", KEYS)
def test_a_save_of_a_deleted_object_asks_for_a_key_with_the_old_one_proposed(
        devserver, own, kind, key):
    if kind != "films":     # the others are referred to: the film, then the geometry go first
        other_client(devserver, [("delete", "t_film")] + [("delete", "t_geo")] * (
            kind == "material"))
    doc_id = opened(own, kind, key)
    edit_name(own, kind, "kept edits")
    other_client(devserver, [("delete", key)])
    reply = j(own.save_doc(doc_id))
    assert (reply["ok"], reply["save_as_pending"], reply["deleted"]) == (False, True, True)
    assert key in reply["message"] and "deleted" in reply["message"]
    shell = j(own.shell_json(kind))
    assert (shell["save_as_key"], shell["save_as_tags"]) == (key, ["mine"])
    assert j(own.confirm_save_as(kind, key, "mine"))["ok"]
    assert stored_name(devserver, key) == "kept edits"


@pytest.mark.parametrize("kind, key", KEYS)
def test_saves_over_another_clients_change(devserver, own, kind, key):
    doc_id = opened(own, kind, key)
    # the session's own saves are no change of another client's
    for name in ("first", "second"):
        edit_name(own, kind, name)
        assert j(own.save_doc(doc_id))["ok"]
    assert stored_name(devserver, key) == "second"
    # read again at a refresh: the edit keeps the other client's change
    renamed_elsewhere(devserver, key, "theirs")
    own.refresh()
    edit_name(own, kind, "theirs", "my comment")
    assert j(own.save_doc(doc_id))["ok"]
    assert stored_name(devserver, key) == "theirs"
    # unsaved edits over a change: refused once, naming the object, then stored
    edit_name(own, kind, "mine", "my comment")
    renamed_elsewhere(devserver, key, "theirs again")
    refused = j(own.save_doc(doc_id))
    assert refused["ok"] is False and key in refused["message"]
    assert "another client" in refused["message"]
    assert stored_name(devserver, key) == "theirs again"
    assert j(own.save_doc(doc_id))["ok"]
    assert stored_name(devserver, key) == "mine"


def test_a_refusal_over_a_change_holds_for_a_later_change_too(devserver, own):
    doc_id = opened(own, "material", "t_mg")
    edit_name(own, "material", "mine")
    renamed_elsewhere(devserver, "t_mg", "theirs")
    assert not j(own.save_doc(doc_id))["ok"]
    renamed_elsewhere(devserver, "t_mg", "theirs, later")
    assert not j(own.save_doc(doc_id))["ok"]
    assert stored_name(devserver, "t_mg") == "theirs, later"


def test_a_refresh_names_what_it_closes(devserver, own):
    for kind, key in KEYS:
        opened(own, kind, key)
    other_client(devserver, [("delete", "t_film"),
                             ("edit", "t_geo", json.dumps({"shape": "collection",
                                                           "children": 5}))])
    reply = j(own.refresh())
    assert reply["ok"]
    closed = {c["key"]: c for c in reply["closed"]}
    assert sorted(closed) == ["t_film", "t_geo"]
    assert "own film" in reply["message"] and "t_film was deleted" in reply["message"]
    assert "children" in reply["message"] and "t_geo" in reply["message"]
    assert [d["opened_key"] for d in j(own.workspace_json())["documents"]] == ["t_mg"]
    assert j(own.refresh())["message"] == ""


# ---------------------------------------------------------------- views while the server is gone

def test_a_view_that_cannot_read_the_server_says_so(fixed_port_server, connect):
    server = fixed_port_server.start()
    put_objects(server, OWN + [
        ("geometry", [], {"key": "two", "name": "two", "shape": "collection", "dim": "2d",
                          "children": [{"shape": "rect", "center": [0.0, 0.0],
                                        "halfwidth": [0.4, 0.4], "material": {"$ref": "t_mg"}},
                                       {"shape": "circle", "center": [1.0, 0.0], "radius": 0.3,
                                        "material": {"$ref": "t_mg"}}]}),
        ("geometry", [], {"key": "refs", "name": "refs", "shape": "collection",
                          "children": [{"$ref": "t_geo"}]}),
        ("material", [], {"key": "t_mix", "name": "mix", "type": "maxwell_garnett",
                          "volume_fraction": 0.3, "host": {"$ref": "t_mg"},
                          "inclusion": {"$ref": "t_mg"}})])
    app = connect(server, language="en")
    two = opened(app, "geometry", "two")
    refs = j(app.open_beside("geometry", "refs"))["doc_id"]
    mix = opened(app, "material", "t_mix")
    server.stop()
    for reply in (app.rasterization_json(RASTER, two), app.plot_nk_json(mix)):
        assert (j(reply)["ok"], j(reply)["message"]) == (False, "Not connected to the database")
    with pytest.raises(Exception, match="Not connected to the database"):
        app.geometry_viz_mode(refs)
    assert j(app.remotes_json())["connected"] == ""


# ---------------------------------------------------------------- references that fan out or cycle

FAN_RASTER = json.dumps({"nx": 32, "ny": 32, "x0": -1.0, "x1": 1.0, "y0": -1.0, "y1": 1.0,
                         "wavelength_um": 0.55, "raster_method": "overlap"})


@pytest.fixture
def fans(start_devserver, write_config, request):
    """call(key, call, kind="geometry") -> the reply of the call in a child process, on a
    server where another client stored the fans of the given dimension."""
    server = start_devserver("--db", ":memory:")
    put_objects(server, fan_documents(getattr(request, "param", "2d")))
    config = write_config([("db", "127.0.0.1", server.port)], language="en")

    def call(key, name, kind="geometry"):
        done = subprocess.run(calls_child(ROOT, config, kind, key, FAN_RASTER,
                                          dict.fromkeys(["open", name])),
                              capture_output=True, encoding="utf-8", timeout=patience(60))
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout.splitlines()[-1])["reply"]
    return call


CYCLE = "the references lead back to themselves (fan → fan)"
TOO_LARGE = "geometry g0 is too large to show"

# (document, call, what the reply holds): ok, a text in its message, other members.
FAN_CALLS = [
    ("fan", "open", True, "", {"opened_key": "fan"}),
    ("fan", "viz_mode", None, None, "raster"),
    ("fan", "rasterizable", None, None, True),
    ("fan", "roi", False, CYCLE, {"bounds": []}),
    ("fan", "raster", False, CYCLE, {}),
    ("fan", "mesh", False, CYCLE, {}),
    ("fan", "validate", False, "the reference leads back to this object (fan → fan)", {}),
    ("fan", "save", False, "the reference leads back to this object (fan → fan)", {}),
    ("g0", "open", True, "", {"opened_key": "g0"}),
    ("g0", "viz_mode", None, None, "raster"),
    ("g0", "rasterizable", None, None, True),
    ("g0", "roi", False, TOO_LARGE, {"bounds": []}),
    ("g0", "raster", False, TOO_LARGE, {}),
    ("g0", "mesh", False, TOO_LARGE, {}),
    ("g0", "validate", True, "", {}),
    ("g0", "save", True, "", {}),
    # within the bound: 1,000 copies of one circle show
    ("w0", "raster", True, "", {"rows": 32}),
    ("w0", "roi", True, "", {"bounds": [-0.33, 0.33, -0.33, 0.33]}),
]


@pytest.mark.parametrize("key, call, ok, words, more", FAN_CALLS)
def test_references_that_fan_out_or_cycle_answer_at_once(fans, key, call, ok, words, more):
    reply = fans(key, call)
    if ok is None:                  # a plain text or bool reply
        assert reply == more
        return
    assert reply["ok"] is ok and words in reply["message"], reply
    for member, value in more.items():
        assert reply[member] == (value if isinstance(value, str) else pytest.approx(value))


def test_a_material_chain_through_mixture_hosts_names_its_cycle(fans):
    reply = fans("mc_a", "plot", "material")
    assert not reply["ok"] and "mc_a → mc_b → mc_a" in reply["message"], reply


@pytest.mark.parametrize("fans, call, words", [
    ("2d", "raster", "fan_none"), ("2d", "raster", "deeper than 8 levels: deep4"),
    ("3d", "mesh", "deeper than 8 levels: deep4"),
], indirect=["fans"])
def test_a_view_names_the_references_it_leaves_out(fans, call, words):
    reply = fans("holes", call)
    assert reply["ok"] and words in reply["message"], reply


def test_an_object_larger_than_the_bound_that_repeats_nothing_shows(start_devserver, connect):
    """As an imported layout: one collection of more shapes than a walk repeats at most."""
    server = start_devserver("--db", ":memory:")
    count = geometry.WALK_LIMIT + 5000
    put_objects(server, fan_documents()[:1] + [
        ("geometry", [], {"key": "layout", "name": "layout", "shape": "collection",
                          "dim": "2d", "children": [
                              {"shape": "rect", "center": [i * 1e-3, 0.0], "angle": 0.0,
                               "halfwidth": [4e-4, 4e-4], "material": {"$ref": "fan_m"}}
                              for i in range(count)]})])
    app = connect(server, language="en")
    doc = opened(app, "geometry", "layout")
    assert app.geometry_viz_mode(doc) == "raster"
    reply = j(app.geometry_default_roi_json(doc))
    assert reply["ok"] and reply["bounds"][1] == pytest.approx((count - 1) * 1e-3 + 4e-4,
                                                               rel=0.2)
