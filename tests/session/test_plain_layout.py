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
