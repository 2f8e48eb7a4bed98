"""The session beside other clients of the same database, and what its replies cost: requests
per call against documents with many references, saves over deleted and changed objects,
what a refresh closes, views while the server is gone, the answers the listings gave
(deletes by tag and key, references, keys found gone) against what the server holds, and
references that fan out or cycle."""
import json
import pathlib
import subprocess

import pytest
from gui_helpers import patience

from clients.user.gui_session import geometry

from session_data import (calls_child, count_requests, fan_documents, opened, other_client,
                          put_objects, reference_documents, stored_payload)


ROOT = pathlib.Path(__file__).resolve().parents[2]


def j(text):
    return json.loads(text)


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


def _geometry(key, shape):
    return {"key": key, "name": key, "shape": shape, "dim": "2d", "center": [0.0, 0.0]}


@pytest.mark.parametrize("theirs, types, walked", [
    ("nothing", {"g_a": "circle", "g_b": "rect"}, False),
    ("a referenced geometry", {"g_a": "ellipse", "g_b": "rect"}, False),
    ("the layout's references", {"g_a": "circle", "g_c": "poly"}, True),
])
def test_a_refresh_reads_the_referenced_types_walking_only_a_changed_layout(
        devserver, connect, monkeypatch, theirs, types, walked):
    """F5 over a layout whose stored text is the one read finds the keys its children
    reference without walking them, and reads their types again."""
    layout = {"key": "refs", "name": "refs", "shape": "collection", "dim": "2d",
              "children": [{"$ref": "g_a"}, {"$ref": "g_b"}, {"$ref": "g_a"}]}
    other_client(devserver, [("put", "geometry", [], json.dumps(p), "") for p in (
        _geometry("g_a", "circle"), _geometry("g_b", "rect"), _geometry("g_c", "poly"),
        layout)])
    app = connect(devserver, language="en")
    doc = app._ws.docs[opened(app, "geometry", "refs")]
    if theirs == "a referenced geometry":
        other_client(devserver, [("edit", "g_a", json.dumps(_geometry("g_a", "ellipse")))])
    elif theirs == "the layout's references":
        layout["children"][1] = {"$ref": "g_c"}
        other_client(devserver, [("edit", "refs", json.dumps(layout))])
    children_of, walks = geometry.children_of, []
    monkeypatch.setattr(geometry, "children_of", lambda body: (walks.append(1),
                                                               children_of(body))[1])
    assert j(app.refresh())["ok"]
    assert doc.ref_types == types
    assert bool(walks) == walked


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


# ---------------------------------------------------------------- answers the listings gave

TAGGED = [("material", ["imp7"], {"key": "ta", "name": "ta", "model": "constant", "n": 1.4}),
          ("material", ["imp7"], {"key": "tb", "name": "tb", "model": "constant", "n": 1.5}),
          ("material", [], {"key": "tc", "name": "tc", "model": "constant", "n": 1.6}),
          ("material", ["imp7", "template"], {"key": "tt", "name": "template"})]


def retagged(key, tags):
    return ("edit", key, json.dumps(TAGGED[["ta", "tb", "tc"].index(key)][2]), tags)


def trees(app):
    return [app.tree_flat(kind) for kind, _ in KEYS]


def group(tree, tag):
    """The keys of a tag's group in a tree text."""
    lines = tree.split("G\t" + tag + "\n", 1)[1].split("G\t", 1)[0].splitlines()
    return [line.split("\t")[1] for line in lines]


KEPT = 'Tag "imp7": kept {}, which got the tag after the delete was confirmed'


@pytest.mark.parametrize("before, during, held, counts, kept", [
    # another client's change while the confirmation is open
    ([], [("put", "material", ["imp7"], json.dumps({"key": "td", "name": "td"}), "")],
     ["tc", "td", "tt"], (2, 1), "td"),
    ([], [retagged("tb", []), retagged("tc", ["imp7"])], ["tb", "tc", "tt"], (1, 1), "tc"),
    ([], [retagged("tb", ["other"])], ["tb", "tc", "tt"], (1, 1), None),
    # before the confirmation, after the listing: as many as the listing holds
    ([retagged("tb", []), retagged("tc", ["imp7"])], [], ["tb", "tt"], (2, 1), None),
], ids=["tagged-after", "moved-after", "taken-off-after", "moved-before"])
def test_a_tag_delete_deletes_only_what_was_confirmed(devserver, connect, before, during,
                                                     held, counts, kept):
    put_objects(devserver, TAGGED)
    app = connect(devserver, language="en")
    other_client(devserver, before)
    prep = j(app.tag_delete_prep("material", "imp7"))
    assert (prep["count"], prep["skipped_count"]) == (2, 1)
    other_client(devserver, during)
    reply = j(app.delete_tag("material", "imp7"))
    assert (reply["deleted_count"], reply["skipped_count"], reply["failed_count"]) == (
        *counts, 0)
    assert [k for k in ["ta", "tb", "tc", "td", "tt"] if stored_payload(devserver, k)] == held
    assert trees(app) == trees(connect(devserver, language="en"))
    status = j(app.shell_json("material"))["status"]
    if kept:
        assert status == KEPT.format(kept)
    else:
        assert status.startswith("Connected to db"), status


def test_the_status_of_a_tag_delete_gives_way_to_the_connections(fixed_port_server, connect):
    server = fixed_port_server.start()
    put_objects(server, TAGGED)
    app = connect(server, language="en")
    app.tag_delete_prep("material", "imp7")
    other_client(server, [retagged("tc", ["imp7"])])
    app.delete_tag("material", "imp7")
    app.set_language("zh")
    assert j(app.shell_json("material"))["status"] == "tag「imp7」：tc 在确认删除之后才加上该标签，已保留"
    server.stop()
    app.refresh()
    assert j(app.shell_json("material"))["status"] == "与数据库的连接已断开"
    server.start()
    assert app.try_reconnect()
    assert j(app.shell_json("material"))["status"].startswith("已连接到 db")


def test_a_key_delete_refuses_what_another_client_made_a_template(devserver, connect):
    put_objects(devserver, TAGGED)
    app = connect(devserver, language="en")
    other_client(devserver, [retagged("ta", ["template"])])
    counter = count_requests(app)
    assert app.is_delete_protected("ta") is False     # the listing answers, every frame
    assert counter.take() == 0
    reply = j(app.delete_key("ta"))
    assert (reply["ok"], reply["message"]) == (
        False, "This object is a template for new documents and cannot be deleted")
    assert stored_payload(devserver, "ta") is not None
    assert "ta" in group(app.tree_flat("material"), "template")
    assert app.is_delete_protected("ta") is True


FILM = {"incident": {"$ref": "t_mg"}, "layers": [
    {"type": "coating", "depth": 0.1, "is_incoherent": False,
     "background_material": {"$ref": "t_mg"}}]}


def save_film(app, substrate, flow):
    """The films document with the substrate, saved under t_film or, as a new one, new_film."""
    if flow == "save":
        doc_id = opened(app, "films", "t_film")
    else:
        doc_id = j(app.new_blank("films"))["doc_id"]
    app.apply_payload_json("films", json.dumps({**FILM, "substrate": {"$ref": substrate}}))
    app.set_shell("films", "a film", "", "")
    reply = j(app.save_doc(doc_id))
    if reply.get("save_as_pending"):
        reply = j(app.confirm_save_as("films", "new_film", ""))
    return reply


@pytest.mark.parametrize("flow", ["save", "save-as"])
@pytest.mark.parametrize("substrate, refusal", [
    ("newmat", None),
    ("t_geo", "substrate: t_geo is a geometry object, which this member cannot refer to"),
    ("nomat", "substrate: nomat is not in the database"),
])
def test_a_save_asks_the_server_about_a_reference_the_listing_lacks(devserver, own, flow,
                                                                    substrate, refusal):
    other_client(devserver, [("put", "material", ["new"], json.dumps(
        {"key": "newmat", "name": "new material", "model": "constant", "n": 1.7}), "")])
    reply = save_film(own, substrate, flow)
    key = "t_film" if flow == "save" else "new_film"
    if refusal:
        assert (reply["ok"], reply["message"]) == (False, refusal)
        assert (stored_payload(devserver, key) or {}).get("substrate") != {"$ref": substrate}
        return
    assert reply["ok"], reply
    assert stored_payload(devserver, key)["substrate"] == {"$ref": "newmat"}
    assert "newmat" in group(own.tree_flat("material"), "new")


def test_a_reference_of_another_kind_is_named_without_a_request(own):
    opened(own, "films", "t_film")
    own.apply_payload_json("films", json.dumps({**FILM, "substrate": {"$ref": "t_geo"}}))
    counter = count_requests(own)
    reply = j(own.validate_doc("films"))
    assert reply["message"] == ("substrate: t_geo is a geometry object, which this member "
                                "cannot refer to")
    assert counter.take() == 0


@pytest.mark.parametrize("stored, theirs, refused", [
    ('"flag": true', '"flag": 1', True),
    ('"flag": 0', '"flag": false', True),
    ('"flags": [true, 1.5]', '"flags": [1, 1.5]', True),
    ('"x": 1.5', '"x": 15e-1', False),
    ('"x": 1', '"x": 1.0', False),
    ('"x": {"y": [2, true]}', '"x" : {"y": [2.0, true]}', False),
])
def test_the_conflict_check_keeps_json_types(devserver, connect, stored, theirs, refused):
    text = '{"key": "typed", "name": "typed", "model": "constant", "n": 1.5, %s}'
    put_objects(devserver, [("material", [], json.loads(text % stored))])
    app = connect(devserver, language="en")
    doc_id = opened(app, "material", "typed")
    edit_name(app, "material", "mine")
    other_client(devserver, [("edit", "typed", text % theirs)])
    reply = j(app.save_doc(doc_id))
    assert (reply["ok"], reply.get("changed", False)) == (not refused, refused)
    assert stored_name(devserver, "typed") == ("typed" if refused else "mine")


@pytest.mark.parametrize("step", ["tree_click", "tree_dblclick", "open_beside", "save"])
def test_a_key_found_gone_leaves_the_tree_at_once(devserver, own, step):
    doc_id = opened(own, "films", "t_film") if step == "save" else None
    if doc_id:
        edit_name(own, "films", "kept edits")
    other_client(devserver, [("delete", "t_film")])
    if step == "save":
        assert j(own.save_doc(doc_id))["deleted"]
    else:
        reply = j(getattr(own, step)("films", "t_film"))
        assert (reply["ok"], reply["message"]) == (False, "The database has no object t_film")
    assert "L\tt_film\t" not in own.tree_flat("films")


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


# ---------------------------------------------------------------- views asked again

def _sphere(key, radius, material="v_glass"):
    return {"key": key, "name": key, "shape": "collection", "dim": "3d", "children": [
        {"shape": "sphere", "radius": radius, "center": [0, 0, 0],
         "material": {"$ref": material}}]}


VIEW_OBJECTS = [
    ("material", [], {"key": "v_glass", "name": "Glass", "model": "constant", "n": 1.5,
                      "k": 0.0}),
    ("geometry", [], _sphere("v_part", 0.2)),
    ("geometry", [], {"key": "v_top", "name": "Top", "shape": "collection", "dim": "3d", "children": [
        {"$ref": "v_part"}, {"shape": "circle", "radius": 0.1, "center": [0, 0],
                             "material": {"$ref": "v_glass"}}]}),
    ("geometry", [], {"key": "v_flat", "name": "Flat", "shape": "collection", "dim": "2d", "children": [
        {"shape": "circle", "radius": 0.5, "center": [0, 0], "material": {"$ref": "v_glass"}},
        {"$ref": "v_ring"}]}),
    ("geometry", [], {"key": "v_ring", "name": "Ring", "shape": "collection", "dim": "2d", "children": [
        {"shape": "rect", "halfwidth": [0.2, 0.2], "center": [0.6, 0],
         "material": {"$ref": "v_glass"}}]}),
]
VIEW_RASTER = json.dumps({"nx": 8, "ny": 8, "x0": -1.0, "x1": 1.0, "y0": -1.0, "y1": 1.0,
                          "wavelength_um": 0.55, "raster_method": "overlap"})


def test_a_view_asked_again_is_computed_once_until_what_it_reads_changes(
        start_devserver, connect, monkeypatch):
    from clients.user.gui_session import editor_data
    server = start_devserver("--db", ":memory:")
    put_objects(server, VIEW_OBJECTS)
    app = connect(server, language="en")
    computed = []
    for name in ("geometry_mesh", "raster"):
        real = getattr(editor_data, name)
        monkeypatch.setattr(editor_data, name, lambda *a, _n=name, _f=real: (
            computed.append(_n), _f(*a))[1])
    top = opened(app, "geometry", "v_top")
    flat = j(app.open_beside("geometry", "v_flat"))["doc_id"]

    def views():
        return app.geometry_mesh_json(top), app.rasterization_json(VIEW_RASTER, flat)
    first = views()
    assert all(j(v)["ok"] for v in first), first
    assert "2D shapes" in j(first[0])["message"]
    # the double-click's second pass: nothing changed, the same replies without computing
    assert j(app.tree_dblclick("geometry", "v_top"))["doc_id"] == top
    assert views() == first and computed == ["geometry_mesh", "raster"]

    # another client edits what the views read; F5 (the documents have no edits of their own)
    other_client(server, [("edit", "v_part", json.dumps(_sphere("v_part", 0.4))),
                          ("edit", "v_glass", json.dumps({**VIEW_OBJECTS[0][2], "n": 2.0}))])
    app.refresh()
    second = views()
    assert computed == ["geometry_mesh", "raster"] * 2
    assert second[0] != first[0] and second[1] != first[1]
    assert max(j(second[1])["data_re"]) == pytest.approx(4.0)
    # a referenced geometry of a referenced geometry, read through the shapes' walk
    other_client(server, [("edit", "v_ring", json.dumps({**VIEW_OBJECTS[4][2], "children": []}))])
    third = views()
    assert third[0] == second[0] and third[1] != second[1]
    assert computed == ["geometry_mesh", "raster"] * 2 + ["raster"]

    # the view parameters, the language and the document's own edits are read too
    app.set_language("zh")
    assert "二维形状" in j(app.geometry_mesh_json(top))["message"]
    app.set_language("en")
    assert app.geometry_mesh_json(top) == second[0]
    app.focus_editor(j(app.tree_click("geometry", "v_top"))["editor_id"])
    app.set_view("geometry", json.dumps({**j(app.view_json("geometry"))["view"],
                                         "mesh_n_u": 7}))
    assert app.geometry_mesh_json(top) != second[0]
    assert computed.count("geometry_mesh") == 5
