"""Imported layouts of many pillars (gdspy, flat and as one array reference): the maps against
an independent coverage, what the program asks again and again answered from the document's
revision, and requests over one frame refused with the connection kept."""
import json
import math
import re
import warnings

import numpy as np
import pytest

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")
from shapely.geometry import Polygon, box

from clients.user.gui_session import database
from clients.user.gui_session.replies import clean, data, dumps
from session_data import count_requests, other_client, stored_payload

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    import gdspy

PITCH, RADIUS, SIDES = 0.5, 0.15, 8
GLASS = "pd/glass_n15"           # n = 1.5 in the sample data


@pytest.fixture
def app(devserver, connect):
    return connect(devserver, language="en")


def j(text):
    return json.loads(text)


def pillar(x, y, sides=SIDES):
    t = np.arange(sides) * 2 * math.pi / sides
    return np.column_stack([x + RADIUS * np.cos(t), y + RADIUS * np.sin(t)])


def write_layout(path, n, aref, sides=SIDES):
    """n pillars on a square lattice, one cell "TOP": flat, or one array reference of a
    "PILLAR" cell."""
    side = math.ceil(math.sqrt(n))
    lib = gdspy.GdsLibrary(unit=1e-6, precision=1e-9)
    top = gdspy.Cell("TOP", True)
    if aref:
        one = gdspy.Cell("PILLAR", True)
        one.add(gdspy.Polygon(pillar(0, 0, sides)))
        top.add(gdspy.CellArray(one, side, n // side, (PITCH, PITCH)))
        lib.add(one)
    else:
        for k in range(n):
            top.add(gdspy.Polygon(pillar((k % side) * PITCH, (k // side) * PITCH, sides)))
    lib.add(top)
    lib.write_gds(str(path))
    return str(path)


def import_layout(app, path, name):
    """Imports the "TOP" row of a layout file under `name`; the reply of the apply."""
    draft = j(app.import_probe(path))
    assert draft["ok"], draft
    for i, cell in enumerate(draft["gds_cells"]):
        body = {"index": i, "selected": cell == "TOP", "name": name if cell == "TOP" else cell,
                "material": GLASS, "roi_um": draft["gds_roi"][i]}
        assert j(app.import_update(json.dumps({"gds_row": body})))["ok"]
    return j(app.import_apply())


def open_doc(app, key):
    reply = j(app.tree_click("geometry", key))
    assert reply["ok"], reply
    return reply["doc_id"]


def raster(app, doc, region, n=128):
    x0, x1, y0, y1 = region
    reply = j(app.rasterization_json(json.dumps(
        {"nx": n, "ny": n, "x0": x0, "x1": x1, "y0": y0, "y1": y1, "wavelength_um": 0.55,
         "raster_method": "overlap"}), doc))
    return reply, (np.array(reply.get("data_re", [])) + 1j * np.array(reply.get("data_im", [])))


def coverage(polygons, eps, region, n):
    """ε of each cell: vacuum plus (eps - 1) times the area of every polygon in it."""
    x0, x1, y0, y1 = region
    dx, dy = (x1 - x0) / n, (y1 - y0) / n
    out = np.ones((n, n), complex)
    for ring in polygons:
        poly = Polygon(ring)
        bx0, by0, bx1, by1 = poly.bounds
        for r in range(max(0, int((by0 - y0) // dy)), min(n, int((by1 - y0) // dy) + 1)):
            for c in range(max(0, int((bx0 - x0) // dx)), min(n, int((bx1 - x0) // dx) + 1)):
                cell = box(x0 + c * dx, y0 + r * dy, x0 + (c + 1) * dx, y0 + (r + 1) * dy)
                out[r, c] += (eps - 1) * poly.intersection(cell).area / (dx * dy)
    return out


# ---------------------------------------------------------------- the maps

@pytest.mark.parametrize("aref", [False, True], ids=["flat", "aref"])
def test_a_layout_shows_its_exact_coverage(app, devserver, tmp_path, aref):
    n = 32 * 32
    assert import_layout(app, write_layout(tmp_path / "l.gds", n, aref), "pillars")["ok"]
    doc = open_doc(app, "pillars")
    side = math.ceil(math.sqrt(n))
    far = (side - 1) * PITCH + RADIUS
    view = j(app.view_json("geometry", doc))["view"]
    pad = j(app.raster_view_json())["raster_padding"] * (far + RADIUS)
    np.testing.assert_allclose([view[k] for k in ("x0", "x1", "y0", "y1")],
                               [-RADIUS - pad, far + pad, -RADIUS - pad, far + pad], atol=2e-6)
    assert app.geometry_viz_mode(doc) == "raster" and app.geometry_is_rasterizable(doc)
    stored = stored_payload(devserver, "pillars")["children"]
    polygons = [np.array(s["vertices"]) for s in stored]
    assert len(polygons) == n
    for region, cells in (((-0.3, far + 0.3, -0.3, far + 0.3), 128),   # the whole layout
                          ((1.1, 3.3, 0.9, 2.6), 40)):                # cut through pillars
        reply, got = raster(app, doc, region, cells)
        assert reply["ok"], reply
        want = coverage(polygons, 1.5 ** 2, region, cells)
        np.testing.assert_allclose(got.reshape(cells, cells), want, rtol=0, atol=2e-8)


def test_overlapping_and_repeated_shapes_are_cut_as_painted(app, devserver):
    """Shapes whose boxes overlap are cut by the later ones, a copy painted again covers the
    first whole, a ring that crosses itself is mended as shapely mends it."""
    from test_raster_mesh import reference
    square = [[-0.3, -0.3], [0.3, -0.3], [0.3, 0.3], [-0.3, 0.3]]
    shapes = [{"shape": "poly", "center": [0.1 * k, 0.05 * k], "angle": 0.2 * k,
               "vertices": square, "children": [],
               "material": {"$ref": ("sio2_fused_const", "tio2_rutile_const")[k % 2]}}
              for k in range(6)]
    shapes += [dict(shapes[2]), dict(shapes[2])]
    key = put_layout(devserver, shapes + [{
        "shape": "poly", "center": [0.0, 0.0], "angle": 0.0, "children": [],
        "vertices": [[0.5, 0.5], [0.9, 0.9], [0.9, 0.5], [0.5, 0.9]],
        "material": {"$ref": "pd/glass_n15"}}])
    doc = open_doc(app, key)
    region = (-0.6, 1.0, -0.5, 1.0)
    reply, got = raster(app, doc, region, 24)
    assert reply["ok"], reply
    bow = Polygon([(0.5, 0.5), (0.9, 0.9), (0.9, 0.5), (0.5, 0.9)]).buffer(0)
    want = reference(shapes, 24, 24, *region)
    mended = coverage([np.array(p.exterior.coords) for p in getattr(bow, "geoms", [bow])],
                      1.5 ** 2, region, 24) - 1
    np.testing.assert_allclose(got.reshape(24, 24), want + mended, rtol=0, atol=2e-8)


def put_layout(server, children):
    from session_data import put_objects
    return put_objects(server, [("geometry", ["t"], {
        "name": "layout", "shape": "collection", "dim": "2d", "children": children})])[0]


# ---------------------------------------------------------------- revisions

def test_an_edit_f5_and_a_save_are_seen_by_the_next_question(app, devserver, tmp_path):
    assert import_layout(app, write_layout(tmp_path / "l.gds", 100, False), "pillars")["ok"]
    doc = open_doc(app, "pillars")
    region = (-0.3, 5.0, -0.3, 5.0)
    assert j(app.validate_doc("geometry"))["ok"]
    before = raster(app, doc, region)[1]
    assert j(app.payload_json("geometry"))["children"][0]["material"] == {"$ref": GLASS}

    app.set_geometry_child_field("0", "material", '"tio2_rutile_const"')       # an edit
    assert j(app.payload_json("geometry"))["children"][0]["material"] == {
        "$ref": "tio2_rutile_const"}
    after = raster(app, doc, region)[1]
    assert np.abs(after - before).max() > 0.5
    app.set_geometry_child_field("0", "material", '""')
    assert "material" in j(app.validate_doc("geometry"))["message"]
    assert not raster(app, doc, region)[0]["ok"]
    app.remove_geometry_child("0")                                         # a structural one
    assert j(app.validate_doc("geometry"))["ok"]
    assert len(j(app.payload_json("geometry"))["children"]) == 99
    app.set_shell("geometry", "", "", "")                                   # the header
    assert not j(app.validate_doc("geometry"))["ok"]
    app.set_shell("geometry", "pillars", "", "")
    assert j(app.save_doc(doc))["ok"]
    assert j(app.validate_doc("geometry"))["ok"]

    # F5 brings another client's change
    payload = stored_payload(devserver, "pillars")
    payload["children"] = payload["children"][:10]
    other_client(devserver, [("edit", "pillars", json.dumps(payload))])
    assert len(j(app.payload_json("geometry"))["children"]) == 99     # not read yet
    j(app.refresh())
    assert len(j(app.payload_json("geometry"))["children"]) == 10
    assert np.abs(raster(app, doc, region)[1] - 1).sum() < np.abs(after - 1).sum() / 5
    box_ = j(app.geometry_default_roi_json(doc))["bounds"]
    assert box_[3] < 1.0            # ten pillars: in the first two rows of the lattice


def test_a_referenced_geometry_changed_elsewhere_shows_at_the_next_raster(app, devserver):
    inner = put_layout(devserver, [{"shape": "rect", "center": [0.0, 0.0], "angle": 0.0,
                                    "halfwidth": [0.5, 0.5], "material": {"$ref": GLASS}}])
    outer = put_layout(devserver, [{"$ref": inner}])
    doc = open_doc(app, outer)
    region = (-1.0, 1.0, -1.0, 1.0)
    first = raster(app, doc, region, 8)[1]
    other_client(devserver, [("edit", inner, json.dumps({
        "key": inner, "name": "layout", "shape": "collection", "dim": "2d", "children": [
            {"shape": "rect", "center": [0.0, 0.0], "angle": 0.0, "halfwidth": [0.25, 0.25],
             "material": {"$ref": GLASS}}]}))])
    second = raster(app, doc, region, 8)[1]
    assert first.real.sum() - second.real.sum() == pytest.approx(64 * 0.75 * 1.25 / 4)


def per_frame_requests(app, frames):
    """The requests that `frames` frames of what the property window asks every frame make."""
    counter = count_requests(app)
    for _ in range(frames):
        app.set_shell("geometry", "pillars", "", "")
        j(app.validate_doc("geometry"))
    app.payload_json("geometry")
    return counter.take()


# What a frame costs at each size is measured by bench/layout_bench.py ("frame").
def test_the_per_frame_calls_send_nothing_at_10000_pillars_or_at_100(app, tmp_path):
    for n in (100, 10000):
        assert import_layout(app, write_layout(tmp_path / f"l{n}.gds", n, True), f"p{n}")["ok"]
        open_doc(app, f"p{n}")
        app.set_shell("geometry", "pillars", "", "")
        j(app.validate_doc("geometry"))
        app.payload_json("geometry")               # the open's own call
        assert per_frame_requests(app, 20) == 0, n


# ---------------------------------------------------------------- edits and saves

def stored_text(server, key):
    """The payload text of `key` as another client reads it."""
    import lumra_wrapper
    client = lumra_wrapper.Client()
    client.connect("127.0.0.1", server.port)
    reply = client.get(key)
    client.close()
    return reply["objects"][0]["payload_json"]


def test_an_edit_copies_only_the_edited_child(app, devserver, tmp_path):
    assert import_layout(app, write_layout(tmp_path / "l.gds", 100, True), "arr")["ok"]
    stored = stored_payload(devserver, "arr")
    doc = open_doc(app, "arr")
    held = app._ws.docs[doc]
    edits = [(app.set_geometry_child_field, ("5", "vertices.0.0", "0.01"), 5),
             (app.set_geometry_child_field, ("7", "material", '"tio2_rutile_const"'), 7),
             (app.add_geometry_nest_child, ("3", "", "circle", GLASS), 3),
             (app.set_geometry_child_field, ("5", "center.1", "0.5"), 5)]
    for call, args, child in edits:
        body = held.body
        kids = list(body["children"])
        call(*args)
        now = held.body["children"]
        assert now[child] != kids[child], args
        assert all(a is b for i, (a, b) in enumerate(zip(now, kids)) if i != child), args
        # the body before the edit is as it was
        assert all(a is b for a, b in zip(body["children"], kids)) and len(kids) == len(now)
        assert app.payload_json("geometry") == dumps(held.body), args
    for args in [("5", "vertices.rem", "9"), ("5", "radius", "1"), ("100", "angle", "0"),
                 ("5", "vertices.1.0", '"x"')]:
        body, text = held.body, app.payload_json("geometry")
        with pytest.raises(ValueError):
            app.set_geometry_child_field(*args)
        assert held.body is body and app.payload_json("geometry") == text, args

    assert j(app.save_doc(doc))["ok"]
    saved = stored_payload(devserver, "arr")
    assert saved == {"key": "arr", "name": "arr", **j(app.payload_json("geometry"))}
    for i, (a, b) in enumerate(zip(saved["children"], stored["children"])):
        if i not in (3, 5, 7):
            assert a == b, i
    assert saved["children"][5]["vertices"][0][0] == 0.01
    assert saved["children"][5]["center"][1] == 0.5
    assert saved["children"][7]["material"] == {"$ref": "tio2_rutile_const"}
    assert [k["shape"] for k in saved["children"][3]["children"]] == ["circle"]


def test_the_arrays_after_an_edit_are_those_of_a_walk_of_the_new_body(app, tmp_path):
    from clients.user.gui_session import editor_data
    assert import_layout(app, write_layout(tmp_path / "l.gds", 100, True), "arr")["ok"]
    doc = open_doc(app, "arr")
    held = app._ws.docs[doc]
    y98 = held.body["children"][98]["vertices"][3][1]
    # (edit, whether the arrays are made from those before it); a ring crossing itself is
    # mended by a walk
    edits = [(("5", "vertices.0.0", "0.01"), True),
             (("7", "material", '"tio2_rutile_const"'), True),
             (("9", "vertices.add", "null"), True), (("9", "center.0", "3.25"), True),
             (("0", "angle", "0.3"), True), (("5", "vertices.rem", "2"), True),
             (("98", "vertices.3.1", repr(y98 - 0.1)), True),          # not convex
             (("98", "vertices.3.1", repr(y98 - 0.5)), False),         # crossing itself
             (("98", "vertices.3.1", repr(y98)), False), (("97", "angle", "1"), True)]
    for edit, from_before in edits:
        app.set_geometry_child_field(*edit)
        made = app._shapes_2d(held, app._resolver(held))
        assert (made._plain is True) == from_before, edit
        walked = editor_data.Shapes2D(held.body, app._resolver(held))
        assert made.keys == walked.keys, edit
        for got, want in [(made.sizes, walked.sizes), (made.xy, walked.xy),
                          (made.box, walked.box), (made.at, walked.at)]:
            assert np.array_equal(got, want), edit
        assert made.extent() == walked.extent(), edit
        assert j(app.rasterization_json(json.dumps(
            {"nx": 32, "ny": 32, "x0": -1, "x1": 6, "y0": -1, "y1": 6, "wavelength_um": 0.55,
             "raster_method": "overlap"}), doc))["ok"]
    # a structural edit walks again
    app.remove_geometry_child("3")
    assert len(app._shapes_2d(held, app._resolver(held)).sizes) == 99


def _poly(x, **members):
    return {"shape": "poly", "center": [0.0, 0.0], "angle": 0.0,
            "material": {"$ref": GLASS}, "vertices": pillar(x, 0).tolist(), **members}


BEZIER = [[[-0.1, 0.0], [0.0, 0.15], [0.1, 0.0]], [[0.1, 0.0], [0.0, -0.15], [-0.1, 0.0]]]


def _shape(t, x, **members):
    return {"shape": t, "center": [float(x), 0.5], "angle": 0.0, "material": {"$ref": GLASS},
            **members}


BULK_READ = [
    # (children, read in bulk)
    ([_poly(0), _poly(1, center=[0.5, 2], angle=1), _poly(2, angle=-3)], True),
    ([_poly(0, center=[float("nan"), 1.0], angle=float("inf"))], True),
    ([_poly(0, material={"$ref": 5}), _poly(1, material="x"), _poly(2)], True),
    ([_poly(0, material={"$ref": "gone"}), _poly(1, material={"$ref": "a_geometry"}),
      _poly(2, material={"$ref": "gone"}), _poly(3, material={"$ref": ""})], True),
    ([_poly(0, vertices=[[0, 0], [1, 0], [1, "a"]]), _poly(1)], True),
    ([_poly(0, vertices=[[0, 0], [1, 0]]), _poly(1)], False),
    # centres and angles that are no numbers read one by one, as the walk reads them
    ([_poly(0, center=[0.0]), _poly(1)], True),
    ([_poly(0, center=[1.0, True])], True),
    ([_poly(0, angle=None)], True),
    ([_poly(0, center=None, center_um=[2.0, 1.0]), _poly(1, center=[])], True),
    ([_poly(0, children=[_poly(1)])], False),
    ([_poly(0), {"$ref": "elsewhere"}], False),
    # the other 2D types
    ([_poly(0), {"shape": "circle", "radius": 0.1}], True),
    ([_shape("circle", 0, radius=0.2, angle=0.5), _shape("circle", 1, radius=3),
      _shape("circle", 2, radius=0.1, center=None, center_um=[1.0, 2.0])], True),
    ([_shape("circle", 0, radius=0.0), _shape("circle", 1, radius=0.1)], False),
    ([_shape("circle", 0, radius="a")], False),
    ([_shape(t, i, halfwidth=[0.3, 0.1], angle=0.7 * i) for i, t in
      enumerate(["rect", "ellipse"] * 2)], True),
    ([_shape("rect", 0, halfwidth=[0.3, 0.1, 5]), _shape("ellipse", 1, halfwidth=[1, 0.2]),
      _shape("ellipse", 2)], True),
    # turned every way, far from the origin and near it: the boxes in closed form as the
    # corners give them
    ([_shape(t, i, halfwidth=[0.3 / (1 + i), 0.1 * (1 + i)], angle=a,
             center=[(-1) ** i * 10.0 ** (i % 9 - 4), 0.1 * i - 1.0])
      for i, (t, a) in enumerate((t, a) for t in ("rect", "ellipse") for a in (
          0.0, -0.0, math.pi / 2, math.pi, -math.pi / 2, 1.5 * math.pi, 2 * math.pi, 1e-300,
          0.7, -2.1, 4.0, 1e6))], True),
    # no angle but 0 and -0: their cosines and sines without math's
    ([_shape(t, i, radius=0.2, halfwidth=[0.2, 0.1], control_points=BEZIER,
             angle=-0.0 if i % 2 else 0) if t != "poly" else _poly(i, angle=-0.0)
      for i, t in enumerate(["circle", "rect", "ellipse", "poly", "bezier_poly_2"] * 2)], True),
    ([_shape("rect", 0, halfwidth=[0.3, -0.1])], False),
    ([_shape("ellipse", 0, halfwidth=["a", 0.2])], False),
    ([_shape("ellipse", 0, halfwidth=[0.0, 0.1])], False),
    ([_shape("bezier_poly_2", i, angle=0.3 * i, control_points=BEZIER) for i in range(3)], True),
    ([_shape("bezier_poly_2", 0, control_points=[[[0, 0], [1, 1]], "x", [[1, 0], [0, 1],
                                                                        [2, 2], [5, 5]]]),
      _shape("bezier_poly_2", 1, control_points=BEZIER)], True),
    ([_shape("bezier_poly_2", 0, control_points=[])], False),
    ([_shape(t, i, radius=0.2, halfwidth=[0.2, 0.1], control_points=BEZIER) if t != "poly" else
      _poly(i) for i, t in enumerate(["circle", "rect", "ellipse", "poly", "bezier_poly_2"] * 2)],
     True),
]


@pytest.mark.parametrize("angle, refused", [(0.4, ("_turned_boxes", "_ring_boxes")),
                                             (0.0, ("math.cos", "math.sin"))])
def test_a_layout_read_in_bulk_finds_without_them(monkeypatch, angle, refused):
    """The boxes of rects and ellipses without their corners; the frames of a layout whose
    shapes are not turned without a cosine or sine a shape."""
    import math
    import types
    from clients.user.gui_session import caches
    from clients.user.gui_session.editor_data import shapes2d

    def refuse(*a):
        raise AssertionError("asked")
    monkeypatch.setattr(shapes2d, "math", types.SimpleNamespace(**vars(math)))
    for name in refused:
        owner, _, attr = name.rpartition(".")
        monkeypatch.setattr(getattr(shapes2d, owner) if owner else shapes2d, attr, refuse)
    kids = [_shape(t, i, halfwidth=[0.3, 0.1], angle=angle * i) for i, t in
            enumerate(["rect", "ellipse"] * 3)]
    res = type("Res", (), {"own": "", "doc_memo": caches.Memo(), "stamps": {},
                           "body": lambda self, kind, key: None})()
    made = shapes2d.Shapes2D({"shape": "collection", "dim": "2d", "children": kids}, res)
    assert made._bulk and len(made.box) == 6


@pytest.mark.parametrize("kids, bulk", BULK_READ)
def test_a_layout_read_in_bulk_is_what_the_walk_finds(app, monkeypatch, kids, bulk):
    from clients.user.gui_session import editor_data, geometry, geometry_checks

    def known(kind, key):
        return {GLASS: True, "gone": ""}.get(key, "geometry")
    body = {"shape": "collection", "dim": "2d", "children": kids}
    res = app._lib.reads(None)
    bulk_read, found = editor_data.Shapes2D._plain_layout, []
    monkeypatch.setattr(editor_data.Shapes2D, "_plain_layout",
                        lambda self, body: found.append(bulk_read(self, body)) or found[-1])
    read = editor_data.Shapes2D(body, res)
    assert found == [bulk]
    checked = geometry.errors(body, known)
    monkeypatch.setattr(editor_data.Shapes2D, "_plain_layout", lambda self, body: False)
    monkeypatch.setattr(geometry_checks, "plain_shapes", lambda body: None)
    assert geometry.errors(body, known) == checked
    walked = editor_data.Shapes2D(body, res)
    assert read.keys == walked.keys and read.notes == walked.notes
    assert (read.count_2d, read.count_3d) == (walked.count_2d, walked.count_3d)
    for got, want in [(read.sizes, walked.sizes), (read.xy, walked.xy), (read.box, walked.box),
                      (read.oval, walked.oval), (read.conic, walked.conic)]:
        assert np.array_equal(got, want)
    assert read.extent() == walked.extent()


def test_a_header_change_and_a_save_keep_what_the_body_gives(app, tmp_path):
    assert import_layout(app, write_layout(tmp_path / "l.gds", 100, True), "arr")["ok"]
    doc = open_doc(app, "arr")
    held = app._ws.docs[doc]
    text, shapes = held.body_text(), app._shapes_2d(held, app._resolver(held))
    j(app.validate_doc("geometry"))

    def kept():
        return held.body_text() is text and app._shapes_2d(held, app._resolver(held)) is shapes
    names = lambda: [n for n, _ in held.doc_memo.listing()]
    app.set_shell("geometry", "renamed", "", "")                      # the header
    assert kept() and "validate_doc" not in names()
    assert j(app.validate_doc("geometry"))["ok"]
    assert j(app.save_doc(doc))["ok"]                                 # a save, same key
    assert kept() and "validate_doc" not in names()
    app.set_geometry_child_field("1", "angle", "0.5")                 # the body
    assert not kept()


def test_a_save_stores_the_text_payload_json_gave(app, devserver, tmp_path, monkeypatch):
    from clients.user.gui_session import json_values
    monkeypatch.setattr(json_values, "_SHARED_FROM", 0)      # its references shared as read
    assert import_layout(app, write_layout(tmp_path / "l.gds", 100, True), "arr")["ok"]
    doc = open_doc(app, "arr")
    for edit in [("5", "vertices.0.0", "0.01"), ("6", "material", '"tio2_rutile_const"')]:
        app.set_geometry_child_field(*edit)
        text = app.payload_json("geometry")
        app.set_shell("geometry", "arr", "", "")
        app.apply_payload_json("geometry", text)          # the program's save
        assert j(app.save_doc(doc))["ok"]
        assert stored_text(devserver, "arr") == '{"key": "arr", "name": "arr", ' + text[1:]
        assert app.payload_json("geometry") == text
    # the children share their material reference as read; the edit replaced one
    materials = [c["material"]["$ref"] for c in app._ws.docs[doc].body["children"]]
    assert materials[6] == "tio2_rutile_const" and materials.count(GLASS) == len(materials) - 1


def _kid(x, **extra):
    return {"shape": "poly", "center": [0.0, 0.0], "angle": 0.0, "material": {"$ref": GLASS},
            "vertices": [[x, 0.0], [x + 0.2, 0.0], [x + 0.1, 0.2]], **extra}


def _stored(key, **extra):
    nested = {"shape": "collection", "name": "inner", "children": [_kid(5.0)]}
    return {"key": key, "name": key, "shape": "collection", "dim": "2d", "note": "children",
            "roi_um": [0, 1, 0, 1], "children": [_kid(0.0), _kid(1.0, **extra), nested,
                                                 _kid(2.0)]}


# (how another client wrote the object, its text): the open's text is the stored one where
# it has the form of the session's own, and every edit splices into whatever it was
OTHER_TEXTS = {
    "as the session writes": lambda k: dumps(_stored(k)),
    "compact": lambda k: json.dumps(_stored(k), separators=(",", ":")),
    "escaped": lambda k: dumps(_stored(k, label='a "quoted" text')),
    "non-ASCII": lambda k: dumps(_stored(k, label="µm")),
    "name given again": lambda k: dumps(_stored(k))[:-1] + ', "name": "later"}',
}


@pytest.mark.parametrize("scan", [1 << 22, 7, 61, 150], ids=["one piece", "7", "61", "150"])
@pytest.mark.parametrize("form", OTHER_TEXTS.keys())
def test_the_text_of_an_opened_layout_and_its_edits(app, devserver, monkeypatch, form, scan):
    from clients.user.gui_session import stored_text
    monkeypatch.setattr(stored_text, "_SCAN", scan)
    key = "other_" + form.replace(" ", "_").replace("-", "_")
    text = OTHER_TEXTS[form](key)
    other_client(devserver, [("put", "geometry", [], text, "")])
    want = json.loads(text)
    del want["key"], want["name"]
    doc = open_doc(app, key)
    given = app.payload_json("geometry")
    assert json.loads(given) == want
    if form == "as the session writes":
        assert given == dumps(want)
    for child, x in (("1", 1.5), ("3", 2.5), ("1", 1.75)):
        app.set_geometry_child_field(child, "vertices.0.0", repr(x))
        want["children"][int(child)]["vertices"][0][0] = x
        given = app.payload_json("geometry")
        assert json.loads(given) == want, child
    app.set_shell("geometry", key, "", "")
    app.apply_payload_json("geometry", given)
    assert j(app.save_doc(doc))["ok"]
    assert stored_payload(devserver, key) == {"key": key, "name": key, **want}


# ---------------------------------------------------------------- what the program asks after an edit

def follow_ups(app, child):
    """What the property window asks after an edit of `child` (forms_sync.cpp)."""
    return (app.payload_json("geometry"), app.geometry_shapes_list_json(),
            app.geometry_child_fields_json(child), app.geometry_nest_list_json(child))


def _edited_layout(key):
    kids = [_kid(float(x)) for x in range(8)] + [{"$ref": "ref_g"}, _kid(0.0)]
    kids[2] = {"shape": "collection", "name": "inner", "children": [_kid(5.0)]}
    return {"key": key, "name": key, "shape": "collection", "dim": "2d", "children": kids}


REF_G = {"key": "ref_g", "name": "ref_g", "shape": "circle", "center": [0.0, 0.0],
         "radius": 0.2, "material": {"$ref": GLASS}}


def test_the_follow_ups_of_edits_are_those_of_a_fresh_open_of_the_saved_object(
        app, devserver, connect):
    """A series of edits, each followed by the program's questions, while another client
    changes the referenced geometry's type and the layout itself; after the program's save
    (refused once, then stored) the same questions give what a fresh open gives."""
    other_client(devserver, [("put", "geometry", [], dumps(REF_G), ""),
                             ("put", "geometry", [], dumps(_edited_layout("lay")), "")])
    doc = open_doc(app, "lay")
    edits = [("set_geometry_child_field", "1", "vertices.0.0", "0.125"),
             ("set_geometry_child_field", "3", "material", '"tio2_rutile_const"'),
             ("set_geometry_child_field", "1", "vertices.0.0", "0.125"),     # the value held
             ("add_geometry_nest_child", "0", "", "circle", GLASS),
             ("set_geometry_nest_field", "0", "0", "radius", "0.05"),
             ("set_geometry_child_field", "9", "vertices.1.1", "0.5"),
             ("set_geometry_child_field", "3", "angle", "0.25"),
             ("set_geometry_child_field", "2", "name", '"renamed"')]
    for n, (call, *args) in enumerate(edits):
        getattr(app, call)(*args)
        follow_ups(app, args[0])
        if n == 3:
            other_client(devserver, [
                ("edit", "ref_g", dumps({**REF_G, "shape": "rect", "halfwidth": [0.1, 0.1]})),
                ("edit", "lay", dumps(_edited_layout("lay")), ["theirs"])])
    text = app.payload_json("geometry")
    app.set_shell("geometry", "lay", "", "")
    app.apply_payload_json("geometry", text)
    assert j(app.save_doc(doc))["changed"]
    assert j(app.save_doc(doc))["ok"]
    fresh = connect(devserver, language="en")
    open_doc(fresh, "lay")
    for child in map(str, range(10)):
        assert follow_ups(app, child) == follow_ups(fresh, child), child
    labels = j(app.geometry_shapes_list_json())["labels"]
    assert labels[3] == "[3] poly · tio2_rutile_const" and labels[8] == "[8] rect → ref_g"


def _layout_doc(app, devserver, n=100):
    kids = [_kid(float(x)) for x in range(n)]
    kids[40] = _kid(7.0)
    kids[60] = _kid(7.0)                   # the same text as child 40, after it
    other_client(devserver, [("put", "geometry", [], dumps(
        {"key": "big", "name": "big", "shape": "collection", "dim": "2d", "children": kids}),
        "")])
    return app._ws.docs[open_doc(app, "big")]


# (edit, how the shapes list after it is made): "kept" is the list before it, "spliced" is
# made from the list before it, "whole" is made again
SHAPES_AFTER = [
    (("set_geometry_child_field", "1", "vertices.0.0", "0.125"), "kept"),
    (("set_geometry_child_field", "1", "material", '"tio2_rutile_const"'), "spliced"),
    (("set_geometry_child_field", "2", "material", '"a \\"quoted\\" key"'), "spliced"),
    (("set_geometry_child_field", "3", "material", '"nul \\u0000 key"'), "whole"),
    (("add_geometry_child", "circle", GLASS), "spliced"),
    (("add_geometry_child", "collection", ""), "spliced"),
    (("remove_geometry_child", "0"), "spliced"),
    (("remove_geometry_child", "9"), "spliced"),        # the labels after it of fewer digits
    (("remove_geometry_child", "60"), "spliced"),
    (("remove_geometry_child", "99"), "spliced"),
]


@pytest.mark.parametrize("edit, made", SHAPES_AFTER, ids=[f"{e[0]} {e[-1]} {m}" for e, m in
                                                         SHAPES_AFTER])
def test_the_shapes_list_after_an_edit_is_made_from_the_one_before(app, devserver,
                                                                    monkeypatch, edit, made):
    from clients.user.gui_session import geometry, geometry_list
    held = _layout_doc(app, devserver)
    listed, whole = geometry.shapes_list, []
    monkeypatch.setattr(geometry_list, "shapes_list", lambda *a: whole.append(1) or listed(*a))
    before = app.geometry_shapes_list_json()
    call, *args = edit
    getattr(app, call)(*args)
    whole.clear()
    text = app.geometry_shapes_list_json()
    assert text == clean(data(**listed(held.body, held.ref_types)))
    assert (text is before, bool(whole)) == {"kept": (True, False), "spliced": (False, False),
                                             "whole": (False, True)}[made]
    # and the next edit builds on it
    app.set_geometry_child_field("4", "material", '"tio2_rutile_const"')
    assert app.geometry_shapes_list_json() == clean(data(**listed(held.body, held.ref_types)))


def test_the_shapes_list_is_made_whole_after_many_children_changed(app, devserver,
                                                                   monkeypatch):
    from clients.user.gui_session import changes, geometry, geometry_list
    held = _layout_doc(app, devserver)
    app.geometry_shapes_list_json()
    for i in range(changes.CHANGED + 1):               # no question between the edits
        app.set_geometry_child_field(str(i), "material", '"tio2_rutile_const"')
    listed, whole = geometry.shapes_list, []
    monkeypatch.setattr(geometry_list, "shapes_list", lambda *a: whole.append(1) or listed(*a))
    assert app.geometry_shapes_list_json() == clean(data(**listed(held.body, held.ref_types)))
    assert whole


def test_the_texts_asked_again_are_not_scanned_again(app, devserver, monkeypatch):
    """The second pass of a double-click, and an edit that sets the value held, answer the
    texts kept for the revision without cleaning or comparing them again."""
    from clients.user.gui_session import app as app_module, json_values
    held = _layout_doc(app, devserver)
    asked = (app.payload_json("geometry"), app.geometry_shapes_list_json())
    cleaned, compared = [], []
    cleaning = app_module.clean
    monkeypatch.setattr(app_module, "clean", lambda t: cleaned.append(len(t)) or cleaning(t))
    same = json_values.same_json
    monkeypatch.setattr(json_values, "same_json",
                        lambda a, b: compared.append(1) or same(a, b))
    assert j(app.tree_dblclick("geometry", "big"))["ok"]
    assert (app.payload_json("geometry"), app.geometry_shapes_list_json()) == asked
    x = held.body["children"][50]["vertices"][0][0]
    app.set_geometry_child_field("50", "vertices.0.0", repr(x))
    assert (app.payload_json("geometry"), app.geometry_shapes_list_json()) == asked
    assert max(cleaned, default=0) < 1000
    # the children the edit's copy shares are not walked
    assert len(compared) <= len(held.body["children"]) + 20


@pytest.mark.parametrize("children", [("50",), ("60",), ("40",), ("40", "60"), ("60", "7")],
                         ids=["one", "after the same text", "the same text after it", "two",
                              "two, in no order"])
def test_the_text_after_an_edit_is_that_of_the_body(app, devserver, children):
    """An edited child's text replaces its own place, also where an earlier child has the
    same text; edits of two children between questions are spliced at once."""
    held = _layout_doc(app, devserver)
    app.payload_json("geometry")
    for k in range(3):
        for child in children:
            app.set_geometry_child_field(child, "vertices.0.0", repr(7.5 + k))
        assert app.payload_json("geometry") == dumps(held.body), (children, k)


def test_the_text_after_an_edit_of_one_child_is_made_in_one_copy(app, devserver):
    import tracemalloc
    held = _layout_doc(app, devserver, 3000)
    size = len(app.payload_json("geometry"))
    app.set_geometry_child_field("1500", "vertices.0.0", "0.25")
    tracemalloc.start()
    try:
        text = app.payload_json("geometry")
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert text == dumps(held.body)
    assert size < peak < 1.5 * size


# ---------------------------------------------------------------- over one frame

TOO_LARGE = re.compile(r"too large to send to the database: ([0-9.]+) MiB, at most ([0-9.]+) MiB "
                       r"in one piece")


def test_a_request_over_one_frame_is_refused_and_the_connection_stays(app, devserver,
                                                                       tmp_path, monkeypatch):
    """With the frame made small: the import's BATCH_PUT and a save are refused in the user's
    words, nothing is sent, the connection stays and what fits is stored."""
    monkeypatch.setattr(database, "FRAME_LIMIT", 200_000)
    reply = import_layout(app, write_layout(tmp_path / "big.gds", 2000, True, 16), "big")
    size, limit = map(float, TOO_LARGE.fullmatch(reply["message"]).groups())
    assert not reply["ok"] and limit == pytest.approx(200_000 / 2 ** 20, rel=1e-5)
    assert 0.5 < size < 1.0                         # 2,000 16-gons
    assert stored_payload(devserver, "big") is None
    assert j(app.remotes_json())["connected"] == "db"
    assert import_layout(app, write_layout(tmp_path / "small.gds", 10, True), "small")["ok"]
    assert stored_payload(devserver, "small") is not None
    doc = open_doc(app, "small")
    app.set_geometry_child_field("0", "angle", "0.5")
    monkeypatch.setattr(database, "FRAME_LIMIT", 1000)
    reply = j(app.save_doc(doc))
    assert not reply["ok"] and TOO_LARGE.fullmatch(reply["message"]), reply
    monkeypatch.setattr(database, "FRAME_LIMIT", 256 << 20)
    assert j(app.save_doc(doc))["ok"]
    assert stored_payload(devserver, "small")["children"][0]["angle"] == 0.5


def test_the_client_library_refuses_a_request_over_its_frame(app):
    """Texts just under the frame encode to just over it: the library refuses the request
    unsent, the session names its size and the connection answers the next request."""
    text = "x" * ((256 << 20) - 4)
    with pytest.raises(database.RequestTooLarge) as refused:
        app._db.request("put", "geometry", [], text, "")
    del text
    assert refused.value.size > 256 << 20
    assert app._db.alive() and app._db.get("no such key") is None


BOX_CASES = {   # (count, largest size): boxes over [0, 10]^2
    "pillars apart": (0, 0.0),
    "small, some overlapping": (400, 0.6),
    "some over many cells": (300, 6.0),
    "all the same place": (50, 0.0),
}


@pytest.mark.parametrize("count, largest", BOX_CASES.values(), ids=BOX_CASES.keys())
def test_the_bulk_box_test_finds_every_overlap_once(count, largest):
    from clients.user.gui_session.editor_data.shapes2d import _overlapping
    rng = np.random.default_rng(count)
    if largest:
        lo = rng.uniform(0, 10, (count, 2))
        boxes = np.hstack([lo, lo + rng.uniform(0.01, 1, (count, 2)) ** 3 * largest])
    elif count:
        boxes = np.tile([2.0, 3.0, 2.5, 3.5], (count, 1))
    else:
        lo = np.array([(x * PITCH, y * PITCH) for x in range(30) for y in range(30)])
        boxes = np.hstack([lo - RADIUS, lo + RADIUS])
    i, j = _overlapping(boxes)
    n = len(boxes)
    want = {(a, b) for a in range(n) for b in range(a + 1, n)
            if boxes[a, 0] < boxes[b, 2] and boxes[b, 0] < boxes[a, 2] and
            boxes[a, 1] < boxes[b, 3] and boxes[b, 1] < boxes[a, 3]}
    got = list(zip(i.tolist(), j.tolist()))
    assert len(got) == len(set(got)) and set(got) == want
