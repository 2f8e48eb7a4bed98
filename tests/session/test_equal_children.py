"""Edits of a layout whose children hold equal values (two copies of one template, polygons on
one material): an edit acts on the child it names alone, however the parse shared the values,
and another client reads exactly what it says."""
import copy
import json

import pytest

from clients.user.gui_session import geometry, json_values
from session_data import opened, other_client, stored_payload

GLASS = "pd/glass_n15"
TEMPLATE = "geometry_template_2d"
# where the references stand among the polygons
PLAIN_REFS, NOTED_REFS = (3, 7), (10, 12)


def _polygon(i):
    x = float(i % 50)                     # coordinates on a grid: their texts repeat
    return {"shape": "poly", "center": [0.0, 0.0], "angle": 0.0, "material": {"$ref": GLASS},
            "vertices": [[x, 0.0], [x + 0.5, 0.0], [x + 0.5, 0.5], [x, 0.5]]}


def _children(count):
    kids = [_polygon(i) for i in range(count)]
    for i in PLAIN_REFS:
        kids[i] = {"$ref": TEMPLATE}
    kids[NOTED_REFS[0]] = {"$ref": TEMPLATE, "note": "a"}
    kids[NOTED_REFS[1]] = {"$ref": TEMPLATE, "note": "b"}
    return kids


SIZES = {"under 1 MiB": 40, "above 1 MiB": 9001}


def _set(child, path, value):
    return lambda app: app.set_geometry_child_field(str(child), path, value)


def _remove(child):
    return lambda app: app.remove_geometry_child(str(child))


def _nest(child):
    return lambda app: app.add_geometry_nest_child(str(child), "", "circle", GLASS)


def _refused(call):
    def run(app):
        with pytest.raises(ValueError):
            call(app)
    return run


def _without(i):
    return lambda kids: kids.pop(i)


def _material(i, key):
    return lambda kids: kids[i].__setitem__("material", {"$ref": key})


def _vertex(i, value):
    return lambda kids: kids[i]["vertices"][0].__setitem__(0, value)


def _nested(i):
    return lambda kids: kids[i].__setitem__("children", [geometry.new_shape("circle", GLASS)])


# (edits as the program makes them, the same changes made to the stored children)
EDITS = {
    "the second of two equal references removed": ([_remove(7)], [_without(7)]),
    "the first of two equal references removed": ([_remove(3)], [_without(3)]),
    "a reference with a second member removed": ([_remove(12)], [_without(12)]),
    "a field of one of two equal references set: refused": (
        [_refused(_set(7, "angle", "0.5"))], []),
    "one polygon of a shared material set": ([_set(0, "material", '"tio2_rutile_const"')],
                                             [_material(0, "tio2_rutile_const")]),
    "a vertex set, then a reference removed": (
        [_set(1, "vertices.0.0", "0.25"), _remove(10)], [_vertex(1, 0.25), _without(10)]),
    "a shape nested under one polygon, then an equal reference removed": (
        [_nest(2), _remove(3)], [_nested(2), _without(3)]),
}


@pytest.mark.parametrize("size", SIZES)
@pytest.mark.parametrize("edit", EDITS)
def test_an_edit_changes_only_the_child_it_names(devserver, connect, size, edit):
    key = "equal_children"
    stored = {"key": key, "name": key, "shape": "collection", "dim": "2d",
              "children": _children(SIZES[size])}
    text = json.dumps(stored, ensure_ascii=False)
    # the large text takes the parse that shares values, the small one the plain parse
    assert bool(json_values._sharing(text)) == (size == "above 1 MiB")
    other_client(devserver, [("put", "geometry", [], text, "")])
    app = connect(devserver, language="en")
    doc = opened(app, "geometry", key)
    calls, changes = EDITS[edit]
    for call in calls:
        call(app)
    want = copy.deepcopy(stored)
    for change in changes:
        change(want["children"])
    assert json.loads(app.payload_json("geometry")) == {
        k: v for k, v in want.items() if k not in ("key", "name")}
    assert json.loads(app.save_doc(doc))["ok"]
    assert stored_payload(devserver, key) == want


def test_references_with_other_members_keep_their_own(devserver, connect):
    """Equal references are shared only when they hold nothing else: the notes of the two
    with a second member stay their own once the children are written again."""
    key = "noted_references"
    stored = {"key": key, "name": key, "shape": "collection", "dim": "2d",
              "children": _children(SIZES["above 1 MiB"])}
    text = json.dumps(stored)
    assert json_values._sharing(text)
    other_client(devserver, [("put", "geometry", [], text, "")])
    app = connect(devserver, language="en")
    doc = opened(app, "geometry", key)
    kids = app._ws.docs[doc].body["children"]
    assert [kids[i] for i in NOTED_REFS] == [stored["children"][i] for i in NOTED_REFS]
    assert kids[PLAIN_REFS[0]] is kids[PLAIN_REFS[1]]      # the plain ones are one object
