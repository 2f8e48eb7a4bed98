"""Reads of one reply: each key read once, references to missing keys answered from the
closure read, the garbage collector paused while a payload is parsed and restored on any exit."""
import gc
import json

import pytest

from clients.user.gui_session import documents, json_values
from clients.user.gui_session.reads import Reads


class Server:
    """The requests a Reads makes, answered from a dictionary of payloads."""

    def __init__(self, payloads):
        self.objects = {k: {"key": k, "kind": "geometry", "payload_json": json.dumps(p)}
                        for k, p in payloads.items()}
        self.asked = []

    def get(self, key):
        self.asked.append(("get", key))
        return self.objects.get(key)

    def request(self, op, key):
        self.asked.append((op, key))
        found, todo = [], [key]
        while todo:
            k = todo.pop(0)
            if k in self.objects and k not in [o["key"] for o in found]:
                found.append(self.objects[k])
                todo += [r for r in self.objects[k]["payload_json"].split('"') if r.startswith("r_")]
        return {"objects": found}


def test_a_closure_answers_its_missing_references_without_a_request():
    server = Server({"r_root": {"children": [{"$ref": "r_a"}, {"$ref": "r_gone"}]},
                     "r_a": {"x": 1}, "r_late": {}})
    reads = Reads(lambda fn, *a: fn(*a), lambda: server, "r_root")
    assert [reads.get(k) is None for k in ("r_a", "r_gone", "r_gone", "r_late", "r_late")] == [
        False, True, True, False, False]
    assert reads.payload("r_a") == {"x": 1}
    # the root's closure once, the key it did not reach once, nothing for the missing one
    assert server.asked == [("get_closure", "r_root"), ("get_closure", "r_late")]


@pytest.mark.parametrize("fails", [False, True])
def test_the_collector_is_paused_for_the_parse_and_restored(monkeypatch, fails):
    seen = []

    def number(t):
        seen.append(gc.isenabled())
        if fails:
            raise ValueError
        return float(t)
    monkeypatch.setattr(json_values, "_float", number)
    assert gc.isenabled()
    reads = Reads(lambda fn, *a: fn(*a), lambda: Server({}), "")
    reads._objects["k"] = {"key": "k", "kind": "geometry", "payload_json": '{"n": 1e400}'}
    reads.payload("k")
    assert seen == [False] and gc.isenabled()
    gc.disable()
    try:
        documents.read_payload('{"n": 1}')
        assert not gc.isenabled()        # a pause the caller made is left to the caller
    finally:
        gc.enable()
