"""The checks of a layout of plain polygons (as an import writes it) after an edit: made from
those before it for the children the edit replaced, they name what checks made afresh name."""
import json

import pytest

from clients.user.gui_session import geometry_checks
from session_data import opened, other_client

GLASS = "pd/glass_n15"
COUNT = 120
ODD = 5                       # its material is no reference


def _polygon(i):
    x = float(i)
    return {"shape": "poly", "center": [0.0, 0.0], "angle": 0.0, "material": {"$ref": GLASS},
            "vertices": [[x, 0.0], [x + 0.5, 0.0], [x + 0.5, 0.5], [x, 0.5]]}


def _set(child, path, value):
    return lambda app: app.set_geometry_child_field(str(child), path, value)


def _frame(app):
    app.set_shell("geometry", "layout", "", "")
    return json.loads(app.validate_doc("geometry"))


def _emptied(first, count):
    return [_set(i, "material", '""') for i in range(first, first + count)]


# (edits as the program makes them, the paths the checks name then); a frame is drawn after
# each edit but where a row says otherwise
M = "shapes[%d].material"
EDITS = {
    "a vertex set": ([_set(60, "vertices.0.0", "0.125")], [M % ODD]),
    "a material set to a key nobody stored": (
        [_set(7, "material", '"no_such_material"')], [M % ODD, M % 7]),
    "that material set back": ([_set(7, "material", '"no_such_material"'),
                                _set(7, "material", f'"{GLASS}"')], [M % ODD]),
    "the material that is no reference mended": ([_set(ODD, "material", f'"{GLASS}"')], []),
    "a second material emptied": ([_set(9, "material", '""')], [M % ODD, M % 9]),
    "a child of another type": ([lambda app: app.add_geometry_child("circle", GLASS)], [M % ODD]),
    "a child removed": ([lambda app: app.remove_geometry_child("3")], [M % (ODD - 1)]),
    "a child removed after the odd one": ([lambda app: app.remove_geometry_child("30")],
                                          [M % ODD]),
    "the odd child removed": ([lambda app: app.remove_geometry_child(str(ODD))], []),
    "every child removed, the last one first": (
        [lambda app: app.remove_geometry_child(str(COUNT - 1 - i)) for i in range(COUNT)],
        ["shapes"]),
    "a polygon added": ([lambda app: app.add_geometry_child("poly", GLASS)], [M % ODD]),
    "a polygon added of a material nobody stored": (
        [lambda app: app.add_geometry_child("poly", "no_such_material")],
        [M % ODD, M % COUNT]),
    "a circle added of a material nobody stored": (
        [lambda app: app.add_geometry_child("circle", "no_such_material")],
        [M % ODD, M % COUNT]),
    "a polygon added, then the odd child removed": (
        [lambda app: app.add_geometry_child("poly", "no_such_material"),
         lambda app: app.remove_geometry_child(str(ODD))], [M % (COUNT - 1)]),
    "a nested shape under a polygon": (
        [lambda app: app.add_geometry_nest_child("12", "", "circle", GLASS)], [M % ODD]),
    "a nested shape of a material nobody stored": (
        [lambda app: app.add_geometry_nest_child("12", "", "circle", "no_such_material")],
        [M % ODD, "shapes[12].children[0].material"]),
    # at most 64 replaced children are checked on their own, more are checked afresh
    "64 materials emptied before one frame": (("one frame", _emptied(20, 64)),
                                              [M % i for i in [ODD, *range(20, 84)]]),
    "70 materials emptied before one frame": (("one frame", _emptied(20, 70)),
                                              [M % i for i in [ODD, *range(20, 90)]]),
}


@pytest.mark.parametrize("edit", EDITS)
def test_checks_after_an_edit_are_those_made_afresh(devserver, connect, edit):
    stored = {"key": "layout", "name": "layout", "shape": "collection", "dim": "2d",
              "children": [_polygon(i) for i in range(COUNT)]}
    stored["children"][ODD]["material"] = 3
    other_client(devserver, [("put", "geometry", [], json.dumps(stored), "")])
    app = connect(devserver, language="en")
    doc = app._ws.docs[opened(app, "geometry", "layout")]
    _frame(app)
    calls, paths = EDITS[edit]
    once = isinstance(calls, tuple)
    for call in calls[1] if once else calls:
        call(app)
        if not once:
            _frame(app)
    found = _frame(app)
    # the same document with nothing kept from before: its checks made afresh
    doc.doc_memo.clear()
    doc.__dict__["prior"] = {}
    assert found == _frame(app)
    assert sorted(e["path"] for e in found["errors"]) == sorted(paths)


def test_an_edit_checks_only_the_children_it_replaced(devserver, connect, monkeypatch):
    """No walk over every child once the frame after the open checked them, but to name the
    children of a material nobody stored."""
    stored = {"key": "layout", "name": "layout", "shape": "collection", "dim": "2d",
              "children": [_polygon(i) for i in range(COUNT)]}
    other_client(devserver, [("put", "geometry", [], json.dumps(stored), "")])
    app = connect(devserver, language="en")
    opened(app, "geometry", "layout")
    before = _frame(app)
    app.set_geometry_child_field("7", "material", '"no_such_material"')
    assert [e["path"] for e in _frame(app)["errors"]] == ["shapes[7].material"]

    def walked(*args):
        raise AssertionError("every child checked again")
    monkeypatch.setattr(geometry_checks, "member_lists", walked)
    app.set_geometry_child_field("7", "material", f'"{GLASS}"')
    assert _frame(app) == before
    for k in range(3):
        app.set_geometry_child_field("60", "vertices.0.0", repr(0.125 * (k + 1)))
        assert _frame(app) == before


# ---------------------------------------------------------------- read a member at a time

def _kid(**members):
    return {"shape": "circle", "center": [0.0, 0.0], "radius": 0.2,
            "material": {"$ref": GLASS}, **members}


# children beside plain ones: whether they keep the layout plain, as each child alone tells
ODD_CHILDREN = {
    "every 2D type": [_kid(), _kid(shape="rect"), _kid(shape="ellipse"),
                      _kid(shape="bezier_poly_2"), _polygon(1)],
    "children null": [_kid(children=None)],
    "children empty": [_kid(children=[])],
    "a reference": [{"$ref": "other", "shape": "circle"}],
    "a polygon of two vertices": [{**_polygon(1), "vertices": [[0, 0], [1, 0]]}],
    "vertices that are no list": [{**_polygon(1), "vertices": {"0": [0, 0]}}],
    "a 3D shape": [_kid(shape="sphere")],
    "a type that is a list": [_kid(shape=["circle"])],
    "no type": [{"center": [0, 0]}],
    "a list": [[_kid()]],
}
# materials and what the checks take them for
MATERIALS = [{"$ref": GLASS}, {"$ref": ""}, {"$ref": 7}, None, "pd/glass_n15",
             {"$ref": "tio2_rutile_const", "note": "x"}]


@pytest.mark.parametrize("odd", ODD_CHILDREN)
def test_plain_children_found_in_bulk_as_each_child_tells(odd):
    kids = [_polygon(0), _kid()] + ODD_CHILDREN[odd]
    body = {"shape": "collection", "children": kids}
    assert (geometry_checks.plain_shapes(body) is not None) == \
        all(map(geometry_checks.plain_child, kids))


@pytest.mark.parametrize("odd", range(len(MATERIALS)))
def test_materials_counted_in_bulk_as_each_child_tells(odd):
    kids = [_kid(material=m) for m in [MATERIALS[0]] * 3 + [MATERIALS[odd]]]
    found = geometry_checks.plain_layout({"shape": "collection", "children": kids})
    keys = [geometry_checks._material_key(k["material"]) for k in kids]
    assert found.odd == {i for i, k in enumerate(keys) if k is None}
    assert dict(found.keys) == {k: keys.count(k) for k in keys if k is not None}


def test_a_stored_layout_is_mapped_only_where_it_holds_old_forms():
    from clients.user.gui_session import geometry
    cylinder = {"shape": "cylinder", "radius_um": 0.1, "height_um": 0.5}
    plain = [_kid(), _polygon(1), {"$ref": "other", "shape": "cylinder"}]
    body = geometry.from_stored({"shape": "collection", "children": plain})
    assert all(a is b for a, b in zip(body["children"], plain))
    plain = plain[:2]
    for kids in (plain + [cylinder], plain + [{"shape": "collection", "children": [cylinder]}]):
        body = geometry.from_stored({"shape": "collection", "children": kids})
        assert all(a is b for a, b in zip(body["children"][:2], plain))
        last = body["children"][2]
        last = last["children"][0] if "children" in last else last
        assert last["shape"] == "finite_cylinder" and last["cylinder_radius"] == 0.1
