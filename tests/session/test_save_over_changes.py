"""A save of a layout beside a second client that writes it meanwhile: refused over the other
client's change, stored over its own and over a text of the same value, with the first child
the two texts differ in read alone where that tells."""
import json

import pytest

from clients.user.gui_session import stored_state
from session_data import opened, other_client

COUNT = 40
CHANGED = 30                  # the child the other client changes


def _polygon(i):
    x = float(i)
    return {"shape": "poly", "center": [0.0, 0.0], "angle": 0.0,
            "material": {"$ref": "pd/glass_n15"},
            "vertices": [[x, 0.0], [x + 0.5, 0.0], [x + 0.5, 0.5], [x, 0.5]]}


def _child(i):
    return json.dumps(_polygon(i))


def _in_child(text, old, new):
    """`text` with `old` replaced by `new` inside the changed child."""
    child = _child(CHANGED)
    assert child in text and old in child
    return text.replace(child, child.replace(old, new, 1), 1)


def _later_children(text):
    """The child changed, and a second "children" after it holding the children as before."""
    before = json.loads(text)["children"]
    return _in_child(text, "[30.0, 0.0]", "[30.25, 0.0]")[:-1] + \
        f', "children": {json.dumps(before)}}}'


def _later_children_as_long(text):
    """The first child changed, and the rest, as long as before, a second "children" holding
    the children as before."""
    first = _child(0)
    at = text.index(first) + len(first)
    rest = ('], "children": ' + json.dumps(json.loads(text)["children"], separators=(",", ":"))
            + ', "note": "mine"')
    assert len(rest) < len(text) - at
    return (text[:at].replace("[0.0, 0.0]", "[0.5, 0.0]", 1) + rest
            + " " * (len(text) - at - len(rest) - 1) + "}")


# (case, the other client's text made from the stored one, refused, read alone: no text
# longer than a child is parsed)
ROWS = [
    ("a number of a child", lambda t: _in_child(t, "[30.0, 0.0]", "[30.25, 0.0]"), True, True),
    ("a child taken out", lambda t: t.replace(", " + _child(CHANGED), "", 1), True, True),
    ("a number written another way", lambda t: _in_child(t, "[30.0, 0.0]", "[3e1, 0.0]"),
     False, False),
    ("a child's member again, with its old value",
     lambda t: _in_child(t, '"angle": 0.0', '"angle": 1.0, "angle": 0.0'), False, False),
    ("a child changed, and a later children of the old ones", _later_children, False, False),
    ("the same, the text as long", _later_children_as_long, False, False),
    ("the name", lambda t: t.replace('"name": "layout"', '"name": "theirs"', 1), True, True),
    ("the name escaped", lambda t: t.replace('"name": "layout"', '"name": "l\\u0061yout"', 1),
     False, True),
    ("a member after the children", lambda t: t.replace('"note": "mine"', '"note": "theirs"'),
     True, True),
    ("the name and a child", lambda t: _in_child(
        t.replace('"name": "layout"', '"name": "theirs"', 1), "[30.0, 0.0]", "[30.25, 0.0]"),
     True, True),
    ("a child and the member after", lambda t: _in_child(
        t.replace('"note": "mine"', '"note": "theirs"'), "[30.0, 0.0]", "[30.25, 0.0]"),
     True, True),
    ("the name and a child respelt, the same", lambda t: _in_child(
        t.replace('"name": "layout"', '"name": "l\\u0061yout"', 1), "[30.0, 0.0]",
        "[3e1, 0.0]"), False, True),
    ("the whole text spaced out", lambda t: json.dumps(json.loads(t), indent=1), False, False),
]


def _stored(server):
    import lumra_wrapper
    client = lumra_wrapper.Client()
    client.connect("127.0.0.1", server.port)
    text = client.get("layout")["objects"][0]["payload_json"]
    client.close()
    return text


@pytest.fixture
def layout(devserver, connect):
    """(session, document id) of a layout stored as the session writes its texts, opened and
    its text asked, as the program does."""
    stored = {"key": "layout", "name": "layout", "shape": "collection", "dim": "2d",
              "children": [_polygon(i) for i in range(COUNT)], "note": "mine"}
    other_client(devserver, [("put", "geometry", [], json.dumps(stored), "")])
    app = connect(devserver, language="en")
    doc_id = opened(app, "geometry", "layout")
    app.payload_json("geometry")
    return app, doc_id


def _edit_and_save(app, doc_id, value):
    app.set_geometry_child_field("3", "vertices.0.0", repr(value))
    app.payload_json("geometry")
    app.mark_dirty("geometry")
    app.set_shell("geometry", "layout", "", "")
    return json.loads(app.save_doc(doc_id))


def _save(app, doc_id):
    app.payload_json("geometry")
    app.mark_dirty("geometry")
    app.set_shell("geometry", "layout", "", "")
    return json.loads(app.save_doc(doc_id))


# what the session itself saved before the other client writes: the children's places then
# come from the text the save spliced
OWN_SAVES = {
    "after the open": None,
    "after an own save": lambda app, doc_id: _edit_and_save(app, doc_id, 3.0625),
    "after an own save of a removal": lambda app, doc_id: (
        app.remove_geometry_child("10"), _save(app, doc_id))[1],
    "after an own save of an addition": lambda app, doc_id: (
        app.add_geometry_child("poly", "pd/glass_n15"), _save(app, doc_id))[1],
}


@pytest.mark.parametrize("own_save_first", list(OWN_SAVES))
@pytest.mark.parametrize("case, theirs, refused, alone", ROWS, ids=[r[0] for r in ROWS])
def test_a_save_over_another_clients_text(devserver, layout, monkeypatch, own_save_first,
                                          case, theirs, refused, alone):
    app, doc_id = layout
    if OWN_SAVES[own_save_first]:
        # the session's own save is no other client's change
        assert OWN_SAVES[own_save_first](app, doc_id)["ok"]
    text = theirs(_stored(devserver))
    other_client(devserver, [("edit", "layout", text)])
    read = []
    parse = stored_state.read_json
    monkeypatch.setattr(stored_state, "read_json", lambda t: (read.append(len(t)), parse(t))[1])
    reply = _edit_and_save(app, doc_id, 3.125)
    assert (reply["ok"], reply.get("changed", False)) == (not refused, refused)
    if alone:
        assert max(read) < len(_child(CHANGED)) * 2, read
    if refused:
        assert _stored(devserver) == text
        # asked again, the save stores over the version the user was told of
        assert json.loads(app.save_doc(doc_id))["ok"]
    body = json.loads(_stored(devserver))
    assert body["children"][3]["vertices"][0][0] == pytest.approx(3.125)


def test_the_childrens_places_are_those_of_the_text_last_read(devserver, layout):
    app, doc_id = layout
    doc = app._ws.docs[doc_id]
    assert doc.read_children is not None
    # F5 reads another client's text, whose children lie elsewhere
    text = _stored(devserver).replace('"name": "layout"', '"name": "a longer name"', 1)
    other_client(devserver, [("edit", "layout", text)])
    app.refresh()
    assert doc.read_as[0] == text and doc.read_children is None


@pytest.mark.parametrize("note, placed", [("plain", True), ("lone \ud800 surrogate", False)])
def test_a_save_places_the_children_where_it_stored_them(devserver, connect, note, placed):
    """A lone surrogate is stored escaped (six characters): the children after it then stand
    elsewhere than the body's spans say."""
    children = [_polygon(i) for i in range(COUNT)]
    children[5]["note"] = note
    stored = {"key": "layout", "name": "layout", "shape": "collection", "dim": "2d",
              "children": children}
    other_client(devserver, [("put", "geometry", [], json.dumps(stored), "")])
    app = connect(devserver, language="en")
    doc_id = opened(app, "geometry", "layout")
    app.payload_json("geometry")
    assert _edit_and_save(app, doc_id, 3.0625)["ok"]
    assert (app._ws.docs[doc_id].read_children is not None) == placed
