"""Keys and stored texts that are not UTF-8, beside another client of the same server: keys
that are no text refused on every write path with nothing stored, and objects whose stored
texts another server may still send undecodable set aside from the session's answers, named,
with the rest of each answer standing."""
import json

import pytest

from session_data import put_objects


def j(text):
    return json.loads(text)


def client_of(server):
    import lumra_wrapper
    client = lumra_wrapper.Client()
    client.connect("127.0.0.1", server.port)
    return client


def leaves(app, kind):
    return [line.split("\t")[1] for line in app.tree_flat(kind).splitlines()
            if line.startswith("L\t")]


@pytest.mark.parametrize("key", ['"lone\\ud800"', '"dup\\u0000x"'], ids=["surrogate", "nul"])
def test_a_key_that_is_no_text_is_refused_on_every_write_path(devserver, connect, key):
    app = connect(devserver)
    before = {kind: leaves(app, kind) for kind in ("material", "geometry", "films")}
    other = client_of(devserver)
    payload = '{"key": %s, "n": {"mode": "constant", "value": 1.5}}' % key
    items = [{"kind": "material", "tags": [], "payload_json": payload}]
    for reply in (other.put("material", [], payload),
                  other.fork("sio2_fused_const", [], payload),
                  other.rename("sio2_fused_const", payload),
                  other.batch_put(items), other.batch_force_put(items)):
        assert (reply["ok"], reply["error_code"]) == (False, "INVALID_ARGUMENT"), reply
    assert not other.get("dup")["ok"] and not other.get("lone")["ok"]
    other.close()
    assert j(app.refresh())["message"] == ""
    assert {kind: leaves(app, kind) for kind in before} == before


def test_an_object_whose_text_is_not_utf8_is_set_aside_and_named(devserver, connect):
    put_objects(devserver, [
        ("material", [], {"key": k, "name": k, "n": {"mode": "constant", "value": 1.5}})
        for k in ("m_fine", "m_soon")])
    other = client_of(devserver)
    # the server keeps a comment's bytes as they come: another server's stored text
    assert other.put("material", [], b'{"key": "m_bytes", "name": "bytes"}',
                     comment=b"\xff\xfe")["ok"]
    app = connect(devserver, language="en")
    assert j(app.shell_json("material"))["status"].endswith(
        ". The material tree leaves out m_bytes: their stored text is not UTF-8, so they "
        "cannot be read")
    assert {"m_fine", "m_soon", "sio2_fused_const"} <= set(leaves(app, "material"))
    assert "m_bytes" not in leaves(app, "material")
    assert app.is_delete_protected("m_bytes") is False        # read on its own: set aside
    reply = j(app.tree_click("material", "m_bytes"))
    assert (reply["ok"], reply["message"]) == (
        False, "m_bytes cannot be opened: its stored text is not UTF-8")
    # an open document whose object turns undecodable closes at F5, named
    doc = j(app.tree_click("material", "m_soon"))["doc_id"]
    assert other.edit("m_soon", "", [b"t\xff"])["ok"]
    other.close()
    reply = j(app.refresh())
    assert reply["message"] == (
        "The material tree leaves out m_bytes, m_soon: their stored text is not UTF-8, so they "
        "cannot be read; Closed m_soon: the stored text of m_soon is no longer UTF-8, so it "
        "cannot be opened")
    assert [c["doc_id"] for c in reply["closed"]] == [doc]
    assert "m_fine" in leaves(app, "material") and "m_soon" not in leaves(app, "material")


def test_a_reference_to_a_key_that_is_no_text_reads_as_missing(devserver, connect):
    app = connect(devserver, language="en")
    doc = j(app.new_blank("geometry"))["doc_id"]
    body = {"name": "g", "shape": "collection", "dim": "2d", "children": [
        {"$ref": "lone\ud800"},
        {"shape": "rect", "center": [0.0, 0.0], "angle": 0.0, "halfwidth": [1.0, 1.0],
         "material": {"$ref": "sio2_fused_const"}, "children": []}]}
    app.apply_payload_json("geometry", json.dumps(body))
    raster = json.dumps({"nx": 4, "ny": 4, "x0": -1.0, "x1": 1.0, "y0": -1.0, "y1": 1.0,
                         "wavelength_um": 0.55, "raster_method": "overlap"})
    reply = j(app.rasterization_json(raster, doc))
    assert reply["ok"] and "cannot be read" in reply["message"], reply
    saved = j(app.save_doc(doc))
    assert saved["ok"] is False and saved["message"], saved
