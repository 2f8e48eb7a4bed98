"""The pretty payload of a document for the export: the stored form with unsaved edits, JSON
indented by 2, raw UTF-8, a final line feed."""
import json

import pytest


def test_pretty_payload_holds_the_unsaved_header_and_field(app, write_config):
    app.load_config(write_config([("a", "127.0.0.1", 1)]), "a")
    doc_id = json.loads(app.new_blank("material"))["doc_id"]
    app.set_shell("material", "玻璃 α", "", "")
    text = app.payload_json_pretty_doc(doc_id)
    assert text.endswith("}\n") and not text.endswith("\n\n")
    assert "玻璃 α" in text and "\\u" not in text
    payload = json.loads(text)
    assert payload["name"] == "玻璃 α"
    assert text == json.dumps(payload, ensure_ascii=False, indent=2) + "\n"
    assert {k: v for k, v in payload.items() if k not in ("key", "name")} == \
        json.loads(app.payload_json("material"))


@pytest.mark.parametrize("doc_id", ["", "nope"])
def test_pretty_payload_of_an_unknown_document_raises(app, doc_id):
    with pytest.raises(Exception):
        app.payload_json_pretty_doc(doc_id)
