"""Bodies read from large texts are frozen out of the cyclic collector's reach (read_json), and
stay so while a large document is open (json_values.Freeze): what the session closes or
replaces is still freed, with the document in a reference cycle too once the last large one
closes, and so is every read of the server a reply made (reads.Reads)."""
import gc
import json
import weakref

import pytest

from clients.user.gui_session import documents, json_values, reads
from session_data import opened, other_client

PILLARS = [{"shape": "poly", "center": [0.3 * i, 0.0], "angle": 0.0 if i else "@",
            "vertices": [[0.1, 0.0], [0.0, 0.1], [-0.1, 0.0], [0.0, -0.1]],
            "material": {"$ref": "pd/glass_n15"}, "children": []} for i in range(8)]


def big_text(key, number):
    """A layout whose first pillar's angle is `number`, one a float does not hold."""
    return json.dumps({"key": key, "name": key, "shape": "collection",
                       "children": PILLARS}).replace('"@"', number)


@pytest.fixture
def made(monkeypatch):
    """Weak references to every reads.Reads made."""
    made = []
    init = reads.Reads.__init__

    def recorded(self, *args, **kwargs):
        made.append(weakref.ref(self))
        init(self, *args, **kwargs)
    monkeypatch.setattr(reads.Reads, "__init__", recorded)
    return made


@pytest.fixture
def app(devserver, connect, monkeypatch, made):
    # only the two objects below count as large
    monkeypatch.setattr(json_values, "FREEZE_BYTES", len(big_text("big", "1e400")))
    other_client(devserver, [("put", "geometry", ["t"], big_text("big", "1e400"), ""),
                             ("put", "geometry", ["t"], big_text("big2", "3e400"), "")])
    yield connect(devserver, language="en")
    gc.unfreeze()


def unheld(text):
    """A weak reference to the body's Unheld of that text."""
    found = [u for u in documents.Unheld.live.values() if u.text == text]
    assert len(found) == 1, found
    return weakref.ref(found[0])


def unload(app, devserver, doc_id):
    app.unload_document(doc_id)


def close(app, devserver, doc_id):
    eds = json.loads(app.workspace_json("geometry"))["editors"]
    app.close_editor(next(e["editor_id"] for e in eds if e["doc_id"] == doc_id), "request")


def refresh(app, devserver, doc_id):
    other_client(devserver, [("edit", "big", big_text("big", "2e400"))])
    app.refresh()
    assert unheld("2e400")() is not None
    # the view's shapes after it take the ones of the body before (Document.prior)
    app.geometry_viz_mode(doc_id)


@pytest.mark.parametrize("drop", [unload, close, refresh])
@pytest.mark.parametrize("cycle", [False, True])
def test_a_closed_or_replaced_frozen_body_is_freed(app, devserver, made, drop, cycle):
    doc_id = opened(app, "geometry", "big")
    assert gc.get_freeze_count()
    value = unheld("1e400")
    doc = app._ws.docs[doc_id]
    if cycle:       # one the collector alone frees
        doc.view["loop"] = doc.view
        doc.view["doc"] = doc
    del doc
    # another large read freezes the document and its cycle too
    second = json.loads(app.tree_dblclick("geometry", "big2"))["doc_id"]
    drop(app, devserver, doc_id)
    gc.collect()
    assert unheld("3e400")() is not None
    if cycle and drop is not refresh:
        # frozen beside the open large body: freed once the last large document closes
        assert value() is not None
        app.unload_document(second)
        gc.collect()
    assert value() is None
    assert [r for r in made if r() is not None] == []


def walked(value):
    """Whether the collections walk `value` (gc.get_objects lists what they walk)."""
    return any(o is value for o in gc.get_objects())


@pytest.mark.parametrize("other", ["a small document", "a second large document"])
def test_a_large_body_stays_frozen_while_another_document_closes(app, other):
    """Only the last large document's close thaws what is frozen: the second large read
    froze the first body again, and a small document's close leaves it."""
    doc_id = opened(app, "geometry", "big")
    u = unheld("1e400")()
    second = json.loads(app.tree_dblclick(
        "geometry", "shapes_3d_gallery" if other == "a small document" else "big2"))["doc_id"]
    assert doc_id in app._ws.docs
    app.unload_document(second)
    assert not walked(u)
    app.unload_document(doc_id)
    assert walked(u)


def test_a_large_body_is_out_of_the_collections_reach_until_closed(app):
    doc_id = opened(app, "geometry", "big")
    u = unheld("1e400")()
    assert gc.is_tracked(u)
    assert not walked(u)
    app.unload_document(doc_id)
    assert walked(u)
