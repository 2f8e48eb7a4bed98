"""A layout of plain polygons through random sequences of edits as the program makes them
(vertex edits, moves, materials, removals and additions, each with the property window's
follow-ups, the next frame's checks and the raster): after each, the text, the shapes list,
the checks and the raster equal those made afresh from the same body, and the carried
raster is the one that took out and put in the changed polygons."""
import json
import random

import numpy as np
import pytest

from clients.user.gui_session import caches, changes
from clients.user.gui_session.editor_data import raster_view
from clients.user.gui_session.replies import dumps
from session_data import opened, other_client

GLASS = "pd/glass_n15"           # n = 1.5 in the sample data
TIO2 = "tio2_rutile_const"
SIDE = 6                         # SIDE x SIDE pillars, 1 µm apart, from (1, 1) on
REGION = (0.5, SIDE + 1.5, 0.5, SIDE + 1.5)       # a child added at the origin lies outside


def _pillar(i, material=GLASS):
    x, y = float(1 + i % SIDE), float(1 + i // SIDE)
    return {"shape": "poly", "center": [x, y], "angle": 0.0, "material": {"$ref": material},
            "vertices": [[-0.3, -0.3], [0.3, -0.3], [0.3, 0.3], [-0.3, 0.3]]}


def _request(method="overlap", n=48):
    x0, x1, y0, y1 = REGION
    return json.dumps({"nx": n, "ny": n, "x0": x0, "x1": x1, "y0": y0, "y1": y1,
                       "wavelength_um": 0.55, "raster_method": method})


@pytest.fixture
def layout(devserver, connect):
    """(app, doc) of an opened layout of SIDE x SIDE pillars, its first frame and raster
    drawn."""
    stored = {"key": "layout", "name": "layout", "shape": "collection", "dim": "2d",
              "background": {"$ref": "air"}, "children": [_pillar(i) for i in range(SIDE * SIDE)]}
    other_client(devserver, [("put", "geometry", [], json.dumps(stored), "")])
    app = connect(devserver, language="en")
    doc = app._ws.docs[opened(app, "geometry", "layout")]
    _answers(app, doc, "0")
    return app, doc


def _answers(app, doc, child, method="overlap"):
    """What the program asks after an edit of `child`, and the next frame and raster."""
    listed = json.loads(app.geometry_shapes_list_json())
    child = child if 0 <= int(child) < len(listed["labels"]) else str(len(listed["labels"]) - 1)
    out = {"payload": app.payload_json("geometry"), "shapes": app.geometry_shapes_list_json()}
    if int(child) >= 0:
        out["fields"] = app.geometry_child_fields_json(child)
        out["nest"] = app.geometry_nest_list_json(child)
    app.mark_dirty("geometry")
    app.set_shell("geometry", "layout", "", "")
    out["checks"] = app.validate_doc("geometry")
    out["mode"] = app.geometry_viz_mode(doc.doc_id)
    out["roi"] = app.geometry_default_roi_json(doc.doc_id)      # the extent
    if app.geometry_is_rasterizable(doc.doc_id):
        out["raster"] = json.loads(app.rasterization_json(_request(method), doc.doc_id))
        if out["raster"]["ok"]:         # the objects the raster read (their stamps)
            out["read"] = sorted(doc.doc_memo.values(["rasterization_json"])
                                 ["rasterization_json"][0])
    return out


def _afresh(app, doc, child, method="overlap"):
    """_answers from the same body with nothing kept from before; the document's memo and
    prior are put back after."""
    held = doc.__dict__["doc_memo"], doc.__dict__["prior"]
    doc.__dict__["doc_memo"], doc.__dict__["prior"] = caches.Memo(), {}
    try:
        out = _answers(app, doc, child, method)
        return out, doc.doc_memo.values(["raster"]).get("raster")
    finally:
        doc.__dict__["doc_memo"], doc.__dict__["prior"] = held


def _same(got, want, held, fresh):
    assert {k: v for k, v in got.items() if k != "raster"} == \
        {k: v for k, v in want.items() if k != "raster"}
    assert ("raster" in got) == ("raster" in want)
    if "raster" in got:
        a, b = got["raster"], want["raster"]
        assert a["ok"] == b["ok"] and a.get("message") == b.get("message")
        if a["ok"]:
            # the replies round to about nine digits of the largest value: one step apart
            for part in ("data_re", "data_im"):
                np.testing.assert_allclose(a[part], b[part], rtol=0, atol=1.01e-8)
            np.testing.assert_allclose(held.eps, fresh.eps, rtol=0, atol=1e-9)


def _random_edit(r, app, doc):
    """One edit as the property window sends it; the child it names."""
    n = len(doc.body["children"])
    i = r.randrange(max(n, 1))
    pick = r.randrange(10)
    if pick == 0 and n > 1:
        # one that keeps the raster from being carried, when there is one, half the time
        odd = [k for k, kid in enumerate(doc.body["children"]) if kid.get("shape") != "poly" or
               kid.get("material") != {"$ref": GLASS} and kid.get("material") != {"$ref": TIO2}]
        i = odd[0] if odd and r.randrange(2) else i
        app.remove_geometry_child(str(i))
    elif pick == 1:
        app.add_geometry_child(r.choice(["poly", "poly", "poly", "circle"]),
                               r.choice([GLASS, TIO2] * 3 + ["no_such_material"]))
        i = n
    elif pick == 2:
        # a move by a little, or anywhere: the program sends both components
        c = doc.body["children"][i].get("center", [0.0, 0.0])
        x, y = ((round(v + r.uniform(-0.15, 0.15), 3) for v in c) if r.randrange(3) else
                (round(r.uniform(-0.5, SIDE + 1.5), 3) for _ in range(2)))
        app.set_geometry_child_field(str(i), "center.0", repr(x))
        app.set_geometry_child_field(str(i), "center.1", repr(y))
    elif pick == 3:
        app.set_geometry_child_field(str(i), "material", json.dumps(r.choice([GLASS, TIO2])))
    elif pick == 4 and doc.body["children"][i].get("shape") == "poly":
        app.set_geometry_child_field(str(i), "vertices.add", "null")
    else:
        kid = doc.body["children"][i]
        if kid.get("shape") != "poly":
            app.set_geometry_child_field(str(i), "angle", repr(r.uniform(0, 1)))
        else:
            # by a little: a polygon that crosses itself (mended) is painted afresh
            v, c = r.randrange(len(kid["vertices"])), r.randrange(2)
            app.set_geometry_child_field(str(i), f"vertices.{v}.{c}", repr(round(
                kid["vertices"][v][c] + r.uniform(-0.03, 0.03), 3)))
    return str(i)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_random_edits_answer_as_a_fresh_open(layout, monkeypatch, seed):
    app, doc = layout
    painted, real = [], raster_view._painted
    monkeypatch.setattr(raster_view, "_painted", lambda *a: painted.append(1) or real(*a))
    r = random.Random(seed)
    carried = 0
    for step in range(40):
        child = _random_edit(r, app, doc)
        painted.clear()
        got = _answers(app, doc, child)
        held = doc.doc_memo.values(["raster"]).get("raster")
        carried += "raster" in got and got["raster"]["ok"] and not painted
        assert got["payload"] == dumps(doc.body)
        want, fresh = _afresh(app, doc, child)
        _same(got, want, held, fresh)
    assert carried > 10          # the sequences reach the carried raster


# (edits, whether the raster after them is made from the one before); the raster is drawn
# before the edits and after them, with the frame's follow-ups after each edit
def _field(child, path, value):
    return lambda app: app.set_geometry_child_field(str(child), path, value)


def _server_material(devserver, key):
    other_client(devserver, [("edit", key, json.dumps(
        {"key": key, "name": key, "model": "constant", "n": 2.0, "k": 0.0}))])


RASTERS = {
    "a vertex set": ([_field(7, "vertices.0.0", "-0.25")], True),
    "a pillar moved inside the region": ([_field(7, "center.0", "2.2")], True),
    "a pillar moved out of the region": ([_field(7, "center.0", "40.0")], True),
    "a material of a pillar set": ([_field(7, "material", json.dumps(TIO2))], True),
    "a pillar removed": ([lambda app: app.remove_geometry_child("7")], True),
    "the last pillar removed": ([lambda app: app.remove_geometry_child(str(SIDE * SIDE - 1))],
                                True),
    "a polygon added": ([lambda app: app.add_geometry_child("poly", GLASS)], True),
    "two polygons added, one frame each": ([lambda app: app.add_geometry_child("poly", GLASS),
                                            _field(SIDE * SIDE, "center.0", "3.5"),
                                            _field(SIDE * SIDE, "center.1", "0.6"),
                                            lambda app: app.add_geometry_child("poly", TIO2)],
                                           True),
    # over a pillar: the pillar's cut painted again too
    "a polygon added and moved over a pillar": (
        [lambda app: app.add_geometry_child("poly", GLASS), _field(SIDE * SIDE, "center.0", "1.0"),
         _field(SIDE * SIDE, "center.1", "1.1")], True),
    "a pillar moved onto another": ([_field(7, "center.0", "1.2")], True),
    "a pillar moved away from one it overlapped": (
        [_field(7, "center.0", "1.2"), _field(7, "center.0", "9.0")], True),
    "a pillar moved onto a later one": ([_field(6, "center.0", "1.8")], True),
    "a pillar moved onto another exactly (the earlier one hidden)": (
        [_field(7, "center.0", "1.0")], True),
    "a pillar moved onto a later one exactly, then away": (
        [_field(6, "center.0", "2.0"), _field(6, "center.1", "2.0"),
         _field(6, "center.1", "9.0")], True),
    "three pillars on one place, the middle one moved away": (
        [_field(6, "center.0", "2.0"), _field(8, "center.0", "2.0"),
         _field(7, "vertices.0.0", "-0.31"), _field(7, "center.1", "9.0")], True),
    "a pillar over another removed": (
        [_field(7, "center.0", "1.2"), lambda app: app.remove_geometry_child("7")], True),
    "a pillar under another removed": (
        [_field(7, "center.0", "1.2"), lambda app: app.remove_geometry_child("6")], True),
    "a polygon added of a material no other shows, outside the region": (
        [lambda app: app.add_geometry_child("poly", TIO2)], True),
    "a polygon added of a material no other shows, then moved into the region": (
        [lambda app: app.add_geometry_child("poly", TIO2), _field(SIDE * SIDE, "center.0", "3.5"),
         _field(SIDE * SIDE, "center.1", "0.6")], True),
    "the only pillar of a material removed": (
        [_field(7, "material", json.dumps(TIO2)), lambda app: app.remove_geometry_child("7")],
        True),
    "a polygon added without a material, outside the region": (
        [lambda app: app.add_geometry_child("poly", "")], False),
    "a circle added": ([lambda app: app.add_geometry_child("circle", GLASS)], True),
    "a nested shape added, then its polygon removed": (
        [lambda app: app.add_geometry_nest_child("3", "", "circle", GLASS),
         lambda app: app.remove_geometry_child("3")], False),
    "a polygon added of a material nobody stored, outside the region": (
        [lambda app: app.add_geometry_child("poly", "no_such_material")], True),
    "a polygon of a material nobody stored moved into the region": (
        [lambda app: app.add_geometry_child("poly", "no_such_material"),
         _field(SIDE * SIDE, "center.0", "3.5"), _field(SIDE * SIDE, "center.1", "0.6")], False),
    "a nested shape added": ([lambda app: app.add_geometry_nest_child("3", "", "circle", GLASS)],
                             False),
    "every pillar but one removed": ([lambda app: app.remove_geometry_child("0")] *
                                     (SIDE * SIDE - 1), True),
    "every pillar removed": ([lambda app: app.remove_geometry_child("0")] * (SIDE * SIDE), True),
    "every pillar removed, then a polygon added": (
        [lambda app: app.remove_geometry_child("0")] * (SIDE * SIDE) +
        [lambda app: app.add_geometry_child("poly", GLASS),
         lambda app: app.add_geometry_child("poly", TIO2)], True),
    # its rows are no longer one per child
    "a nested shape added apart from its polygon, then the polygon removed": (
        [lambda app: app.add_geometry_nest_child("3", "", "circle", GLASS),
         lambda app: app.set_geometry_nest_field("3", "0", "radius", "0.1"),
         lambda app: app.set_geometry_nest_field("3", "0", "center.1", "0.5"),
         lambda app: app.remove_geometry_child("3")], False),
}


@pytest.mark.parametrize("row", RASTERS)
def test_the_raster_after_an_edit(layout, monkeypatch, row):
    app, doc = layout
    edits, carried = RASTERS[row]
    painted, real = [], raster_view._painted
    monkeypatch.setattr(raster_view, "_painted", lambda *a: painted.append(1) or real(*a))
    child = "0"
    for edit in edits:
        painted.clear()
        edit(app)
        got = _answers(app, doc, child)
    held = doc.doc_memo.values(["raster"]).get("raster")
    assert (not painted) == carried
    want, fresh = _afresh(app, doc, child)
    _same(got, want, held, fresh)


# the set operations the raster after the last edit asks of shapely: (differences, unions)
SET_OPERATIONS = {
    # 6 hidden by its copy 7: no difference
    "a pillar moved onto another exactly": ([_field(7, "center.0", "1.0")], (0, 0)),
    # 6 cut by the copies 7 and 8 as by 8 alone, 7 hidden by 8; 6 and 7 as the raster before
    # cut them, kept with its shapes
    "a pillar cut by two copies of one shape": (
        [_field(7, "center.0", "1.2"), _field(8, "center.0", "1.2")], (1, 0)),
    # 0 cut by 36 before and by the copies 36 and 37 now, 36 hidden by 37
    "a circle added onto a pillar, then a copy of it": (
        [lambda app: app.add_geometry_child("circle", TIO2), _field(SIDE * SIDE, "center.0", "1.1"),
         _field(SIDE * SIDE, "center.1", "1.0"),
         lambda app: app.add_geometry_child("circle", GLASS),
         _field(SIDE * SIDE + 1, "center.0", "1.1"), _field(SIDE * SIDE + 1, "center.1", "1.0")],
        (2, 0)),
}


@pytest.mark.parametrize("row", SET_OPERATIONS)
def test_the_raster_after_an_edit_cuts_only_what_it_changed(layout, monkeypatch, row):
    from shapely import ops
    from shapely.geometry.base import BaseGeometry
    app, doc = layout
    edits, want_ops = SET_OPERATIONS[row]
    asked, painted = {"difference": 0, "unary_union": 0}, []
    for owner, name in ((BaseGeometry, "difference"), (ops, "unary_union")):
        def spy(*a, _real=getattr(owner, name), _name=name):
            asked[_name] += 1
            return _real(*a)
        monkeypatch.setattr(owner, name, spy)
    real = raster_view._painted
    monkeypatch.setattr(raster_view, "_painted", lambda *a: painted.append(1) or real(*a))
    for edit in edits:
        asked.update(difference=0, unary_union=0)
        edit(app)
        got = _answers(app, doc, "7")
    assert not painted and (asked["difference"], asked["unary_union"]) == want_ops
    want, fresh = _afresh(app, doc, "7")
    _same(got, want, doc.doc_memo.values(["raster"]).get("raster"), fresh)


@pytest.mark.parametrize("count", [5, 64, 65, 200])
def test_the_copies_among_the_rows_a_row_overlaps(count):
    """_has_copy, by its boxes compared pairwise for a few and sorted for many, as every later
    row compared: circles on a few places, some of one radius (copies), some not."""
    from clients.user.gui_session import caches
    from clients.user.gui_session.editor_data import shapes2d
    r = random.Random(count)
    kids = [{"shape": "circle", "center": [float(r.randrange(4)), 0.0],
             "radius": r.choice([0.3, 0.3, 0.4]), "material": {"$ref": GLASS}}
            for _ in range(count)]
    res = type("Res", (), {"own": "", "doc_memo": caches.Memo(), "stamps": {},
                           "body": lambda self, kind, key: None})()
    made = shapes2d.Shapes2D({"shape": "collection", "dim": "2d", "children": kids}, res)
    rows = np.arange(count)
    want = [bool(made.copies(np.full(count - i - 1, i), rows[i + 1:]).any())
            for i in range(count)]
    assert raster_view._has_copy(made, rows).tolist() == want and any(want) and not all(want)


@pytest.mark.parametrize("bound, carried", [(4, True), (3, False)])
def test_a_raster_after_an_edit_paints_again_at_most_its_bound(layout, monkeypatch, bound,
                                                                carried):
    """A pillar moved onto another: it and the one it covers, before and after."""
    app, doc = layout
    monkeypatch.setattr(raster_view, "REPAINTED", bound)
    painted, real = [], raster_view._painted
    monkeypatch.setattr(raster_view, "_painted", lambda *a: painted.append(1) or real(*a))
    app.set_geometry_child_field("7", "center.0", "1.2")
    got = _answers(app, doc, "7")
    assert (not painted) == carried
    want, fresh = _afresh(app, doc, "7")
    _same(got, want, doc.doc_memo.values(["raster"]).get("raster"), fresh)


@pytest.mark.parametrize("what", ["another request", "a material changed by another client",
                                  "the background changed by another client"])
def test_the_raster_is_made_afresh_when_its_inputs_changed(layout, devserver, monkeypatch,
                                                           what):
    app, doc = layout
    painted, real = [], raster_view._painted
    monkeypatch.setattr(raster_view, "_painted", lambda *a: painted.append(1) or real(*a))
    method = "fourier" if what == "another request" else "overlap"
    if what != "another request":
        _server_material(devserver, GLASS if "material" in what else "air")
    app.set_geometry_child_field("7", "vertices.0.0", "-0.25")
    got = _answers(app, doc, "7", method)
    assert painted
    held = doc.doc_memo.values(["raster"]).get("raster")
    want, fresh = _afresh(app, doc, "7", method)
    _same(got, want, held, fresh)


# ---------------------------------------------------------------- the description itself

def _kids(n):
    return [{"i": i} for i in range(n)]


def _edit(kids, at, removed, put):
    return kids[:at] + [{"new": k} for k in range(put)] + kids[at + removed:]


# (children before, after, hunks; None: no Change)
K = _kids(100)
CHANGES = {
    "nothing": (K, list(K), []),
    "one replaced": (K, _edit(K, 5, 1, 1), [(5, 1, 1)]),
    "two replaced far apart": (K, _edit(_edit(K, 5, 1, 1), 90, 1, 1), [(5, 1, 1), (90, 1, 1)]),
    "as many replaced as described": (K, [{"new": i} for i in range(changes.CHANGED)] +
                                      K[changes.CHANGED:], [(i, 1, 1) for i in
                                                            range(changes.CHANGED)]),
    "more replaced than described": (K, [{"new": i} for i in range(changes.CHANGED + 1)] +
                                     K[changes.CHANGED + 1:], None),
    "the first removed": (K, K[1:], [(0, 1, 0)]),
    "a middle one removed": (K, _edit(K, 40, 1, 0), [(40, 1, 0)]),
    "the last removed": (K, K[:-1], [(99, 1, 0)]),
    "the only one removed": (K[:1], [], [(0, 1, 0)]),
    "one added last": (K, _edit(K, 100, 0, 1), [(100, 0, 1)]),
    "one added first": (K, _edit(K, 0, 0, 1), [(0, 0, 1)]),
    "one added to none": ([], _edit([], 0, 0, 1), [(0, 0, 1)]),
    "one removed and another replaced": (K, _edit(_edit(K, 10, 1, 1), 20, 1, 0),
                                         [(10, 11, 10)]),
    "as many removed as described": (K, K[changes.CHANGED:], [(0, changes.CHANGED, 0)]),
    "more removed than described": (K, K[changes.CHANGED + 1:], None),
    "as many added as described": (K, _edit(K, 3, 0, changes.CHANGED),
                                   [(3, 0, changes.CHANGED)]),
    "more added than described": (K, _edit(K, 3, 0, changes.CHANGED + 1), None),
    "a removal and an addition elsewhere": (K, _edit(_edit(K, 10, 1, 0), 50, 0, 1),
                                            [(i, 1, 1) for i in range(10, 51)]),
    "equal children: the last of a repeated one removed": ([K[0], K[1], K[1]], [K[0], K[1]],
                                                           [(2, 1, 0)]),
}


@pytest.mark.parametrize("row", CHANGES)
def test_the_description_of_a_change(row):
    old, new, hunks = CHANGES[row]
    head = {"shape": "collection", "dim": "2d"}
    found = changes.Change.between({**head, "children": old}, {**head, "children": new})
    if hunks is None:
        assert found is None
        return
    assert found.hunks == hunks
    # what its users read of it: the children taken out, those put in, where the rest went
    kept = [i for i in range(len(old)) if found.moved(i) is not None]
    assert [new[found.moved(i)] for i in kept] == [old[i] for i in kept]
    assert sorted(kept + found.removed()) == list(range(len(old)))
    assert sorted([found.moved(i) for i in kept] + found.inserted()) == list(range(len(new)))
    assert found.spliced(old, lambda i: new[i]) == new
    rows = [-1 - j for j in range(len(new))]
    for i in kept:
        rows[found.moved(i)] = i
    assert list(found.spliced_rows(np.arange(len(old)), lambda j: -1 - j)) == rows


@pytest.mark.parametrize("other", ["another member's value", "another member", "members in "
                                   "another order", "no children list"])
def test_bodies_that_differ_beside_their_children_have_no_change(other):
    before = {"shape": "collection", "dim": "2d", "children": K}
    body = {"another member's value": {**before, "dim": "3d"},
            "another member": {**before, "roi": [0, 1]},
            "members in another order": {"children": K, "shape": "collection", "dim": "2d"},
            "no children list": {**before, "children": None}}[other]
    assert changes.Change.between(before, body) is None


def test_the_shapes_list_of_a_root_shape_is_no_change_of_its_nested_shapes(layout):
    """A root that is one shape lists itself, not its nested shapes: the Change of those is
    none of the list's children, and the list is made afresh (Document.built_on's check)."""
    from clients.user.gui_session import geometry
    app, doc = layout
    kid = {"shape": "circle", "radius": 0.1, "material": {"$ref": GLASS}}
    doc.body = {"shape": "poly", "vertices": [[0, 0], [1, 0], [0, 1]], "children": [kid]}
    app.geometry_shapes_list_json()
    doc.body = {**doc.body, "children": [kid, {**kid, "radius": 0.2}]}
    assert app.geometry_shapes_list_json() == geometry.shapes_reply(doc.body, {}).text


class _Body(dict):
    """A body a weak reference can name."""


def _built_from(body):
    """A value built from the body's children, as each prior value names them."""
    import types
    return types.SimpleNamespace(kids=body["children"])


def _entries(body, names):
    """A Document of `body` holding a value built from it under each of `names`."""
    from clients.user.gui_session import documents
    doc = documents.Document("geometry", body)
    for name in names:
        doc.doc_memo.put(name, _built_from(body))
    return doc


@pytest.mark.parametrize("after", ["the same members", "another member's value"])
def test_the_entries_of_one_body_share_its_change_and_let_the_body_go(after):
    """The entries derived from one body take one Change (or none) of it, and the body is let
    go once the last of them is taken, though the revision goes on."""
    import gc
    import weakref
    kids = [_pillar(i) for i in range(3)]
    before = _Body(shape="collection", dim="2d", children=kids)
    doc = _entries(before, ("plain_layout", "shapes_list"))
    doc.body = {**before, "children": kids[:2], **({"dim": "3d"} if "another" in after else {})}
    held, before = weakref.ref(before), None
    found = [doc.built_on("plain_layout")]
    gc.collect()
    assert held() is not None
    found.append(doc.built_on("shapes_list"))
    if "another" in after:
        assert found == [None, None]
    else:
        assert found[0][1] is found[1][1] and found[0][1].hunks == [(2, 1, 0)]
    found = None
    gc.collect()
    assert held() is None


def test_a_body_where_a_freed_one_stood_takes_none_of_its_change():
    """A prior entry of a body allocated where one stood whose Change was found (none: it
    differs beside its children) takes the Change from its own children."""
    import gc
    kids = [_pillar(i) for i in range(3)]
    doc = _entries({"shape": "collection", "dim": "3d", "children": kids}, ("plain_layout",))
    doc.body = {"shape": "collection", "dim": "2d", "children": kids[:2]}
    stood = id(doc.prior["plain_layout"][0])
    collecting = gc.isenabled()
    gc.disable()                # a full collection empties CPython's free dictionaries
    try:
        made = [{} for _ in range(100)]     # those taken: the body freed is the next
        assert doc.built_on("plain_layout") is None
        made.append({"shape": "collection", "dim": doc.body["dim"], "children": kids[:1]})
    finally:
        if collecting:
            gc.enable()
    assert id(made[-1]) == stood
    doc.prior["shapes_list"] = (made[-1], (), _built_from(made[-1]))
    prior, change = doc.built_on("shapes_list")
    assert change.old is made[-1]["children"] and change.hunks == [(1, 0, 1)]


def test_an_edit_is_described_once_for_its_users(layout, monkeypatch):
    """The text, the shapes list, the checks, the 2D arrays and the raster after an edit take
    one description of it."""
    app, doc = layout
    found, between = [], changes.Change.between
    monkeypatch.setattr(changes.Change, "between",
                        classmethod(lambda cls, *a: found.append(1) or between(*a)))
    for edit in (lambda: app.remove_geometry_child("7"),
                 lambda: app.add_geometry_child("poly", GLASS),
                 lambda: app.set_geometry_child_field("3", "center.0", "4.1")):
        found.clear()
        edit()
        _answers(app, doc, "3")
        assert len(found) == 1


@pytest.mark.parametrize("row", [r for r in CHANGES if CHANGES[r][2] is not None])
def test_each_user_of_a_description_answers_as_made_afresh(row):
    """The text, the shapes list and the checks made from those before for each form of a
    description, also those that a prior left for several edits gives (one hunk that takes
    out and puts in several children)."""
    from clients.user.gui_session import geometry, stored_text
    old, new, _ = CHANGES[row]
    shaped = {}

    def shape(kid):             # one polygon per child object, the same for the same child
        if id(kid) not in shaped:
            n = len(shaped)
            shaped[id(kid)] = {**_pillar(n % (SIDE * SIDE)), "center": [float(n), 0.0],
                               "material": {"$ref": [GLASS, TIO2][n % 2]} if n % 7 else 5}
            if n == 1:          # a material of its own: its count falls to zero without it
                shaped[id(kid)]["material"] = {"$ref": "one_child_only"}
        return shaped[id(kid)]
    head = {"shape": "collection", "dim": "2d"}
    before = {**head, "children": [shape(k) for k in old]}
    body = {**head, "children": [shape(k) for k in new]}
    change = changes.Change.between(before, body)
    text, spans = stored_text.children_text(before)
    assert stored_text.children_text(body, (before, text, spans), change)[0] == dumps(body)
    listed = geometry.shapes_reply(body, {}, geometry.shapes_reply(before, {}), change)
    afresh = geometry.shapes_reply(body, {})
    assert (listed.text, listed.labels, listed.types) == (afresh.text, afresh.labels,
                                                         afresh.types)
    checked = geometry.plain_layout(body, geometry.plain_layout(before), change)
    afresh = geometry.plain_layout(body)
    assert (checked is None) == (afresh is None)
    if afresh is not None:
        # as dictionaries: Counters are equal with a count that fell to zero kept
        assert (checked.odd, dict(checked.keys)) == (afresh.odd, dict(afresh.keys))


# ---------------------------------------------------------------- every 2D type

BEZIER = [[[-0.3, 0.0], [0.0, 0.4], [0.3, 0.0]], [[0.3, 0.0], [0.0, -0.4], [-0.3, 0.0]]]
SIZED = {"circle": {"radius": 0.3}, "rect": {"halfwidth": [0.3, 0.2]},
         "ellipse": {"halfwidth": [0.35, 0.2]}, "bezier_poly_2": {"control_points": BEZIER}}
# a field of each type as the property window sends it
FIELDS = {"circle": ("radius", "0.27"), "rect": ("halfwidth.0", "0.21"),
          "ellipse": ("halfwidth.1", "0.31"), "poly": ("vertices.0.0", "-0.25"),
          "bezier_poly_2": ("control_points.0.1.1", "0.3")}
TYPES = ["circle", "rect", "ellipse", "poly", "bezier_poly_2"]


def _shaped(t, i, angle=0.4):
    """Child i of a layout of type t (turned, so that the ellipses and rects are not
    axis-aligned)."""
    if t == "poly":
        return {**_pillar(i), "angle": angle}
    if t == "nested":                       # a collection holding a circle and a rect
        kids = [_shaped("circle", i), {**_shaped("rect", i), "center": [0.0, 0.0]}]
        kids[0]["center"] = [0.0, 0.0]
        return {"shape": "collection", "name": f"cell {i}", "children": kids,
                "center": _pillar(i)["center"]}
    return {"shape": t, "center": _pillar(i)["center"], "angle": angle,
            "material": {"$ref": GLASS}, **SIZED[t]}


LAYOUTS = {t: [_shaped(t, i) for i in range(SIDE * SIDE)] for t in TYPES + ["nested"]}
LAYOUTS["mixed"] = [_shaped(TYPES[i % 5], i) for i in range(SIDE * SIDE)]
LAYOUTS["polygons with one circle"] = [_shaped("poly", i) for i in range(SIDE * SIDE - 1)] + \
    [_shaped("circle", SIDE * SIDE - 1)]


def _type_of(app, child):
    return json.loads(app.geometry_shapes_list_json())["types"][int(child)]


def _field_of(app, child):
    t = _type_of(app, child)
    if t == "geometry_collection":
        return lambda: app.set_geometry_nest_field(child, "0", "radius", "0.2")
    path, value = FIELDS[t]
    return lambda: app.set_geometry_child_field(child, path, value)


# each kind of edit on a child of the layout, and again on another: (kind, child)
EDIT_KINDS = {
    "field": lambda app, child: _field_of(app, child)(),
    "removal": lambda app, child: app.remove_geometry_child(child),
    "addition": lambda app, child: app.add_geometry_child(
        {"geometry_collection": "collection"}.get(_type_of(app, child), _type_of(app, child)),
        GLASS),
    # onto the next pillar, overlapping it, then back near its place (a collection's shapes)
    "move": lambda app, child: [
        app.set_geometry_child_field(child, "center.0", v)
        if _type_of(app, child) != "geometry_collection" else
        app.set_geometry_nest_field(child, "0", "center.0", v)
        for v in (repr(1.6 + int(child) % SIDE), repr(1.0 + int(child) % SIDE))],
}


@pytest.mark.parametrize("edit", EDIT_KINDS)
@pytest.mark.parametrize("shapes", LAYOUTS)
def test_each_shape_type_by_edit_kind(devserver, connect, monkeypatch, shapes, edit):
    """Each step's text, shapes list, checks and raster as a fresh open's; for a layout of
    children that are one row each, the checks, the 2D arrays and the raster carried across
    the edit."""
    from clients.user.gui_session import editor_data, geometry
    stored = {"key": "layout", "name": "layout", "shape": "collection", "dim": "2d",
              "background": {"$ref": "air"}, "children": LAYOUTS[shapes]}
    other_client(devserver, [("put", "geometry", [], json.dumps(stored), "")])
    app = connect(devserver, language="en")
    doc = app._ws.docs[opened(app, "geometry", "layout")]
    _answers(app, doc, "0")
    found = {"painted": [], "edited": [], "checked": []}
    for name, owner, attr in (("painted", raster_view, "_painted"),
                              ("edited", editor_data.Shapes2D, "edited"),
                              ("checked", geometry, "plain_layout")):
        def spy(*a, _real=getattr(owner, attr), _name=name):
            out = _real(*a)
            found[_name].append(out)
            return out
        monkeypatch.setattr(owner, attr, spy)
    one_row = shapes != "nested"
    for child in (str(SIDE * SIDE - 1), "14", "3"):
        for k in found.values():
            k.clear()
        EDIT_KINDS[edit](app, child)
        child = child if edit != "addition" else str(len(doc.body["children"]) - 1)
        got = _answers(app, doc, child)
        assert got["payload"] == dumps(doc.body)
        held = doc.doc_memo.values(["raster"]).get("raster")
        assert not found["painted"] == one_row
        assert (found["edited"][-1:] != [None] and found["checked"][-1:] != [None]) == one_row
        want, fresh = _afresh(app, doc, child)
        _same(got, want, held, fresh)


@pytest.mark.parametrize("shapes", LAYOUTS)
def test_no_shape_of_a_layout_of_valid_ones_goes_to_shapely(monkeypatch, shapes):
    """Convex polygons, rects, circles, ellipses and curves whose control polygon is convex
    are known valid from their arrays: the open mends none and asks shapely for none."""
    from clients.user.gui_session import caches
    from clients.user.gui_session.editor_data import shapes2d
    asked = []
    monkeypatch.setattr(shapes2d.Shapes2D, "_mend", lambda self, i, ring: asked.append(i))
    res = type("Res", (), {"own": "", "doc_memo": caches.Memo(), "stamps": {},
                           "body": lambda self, kind, key: None})()
    body = {"shape": "collection", "dim": "2d", "children": LAYOUTS[shapes]}
    made = shapes2d.Shapes2D(body, res)
    assert asked == [] and len(made.keys) == (SIDE * SIDE if shapes != "nested" else
                                              2 * SIDE * SIDE)
