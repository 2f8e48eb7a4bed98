"""The Python surface of Client against lumra_devserver and loopback sockets."""
import json
import subprocess
import threading
import time

import pytest

import lumra_wrapper as lw
from wrapper_helpers import silent_server  # noqa: F401 (fixture)

RESPONSE_KEYS = ["ok", "error_code", "message", "key", "payload_json", "comment",
                 "provenance_json", "edit_time", "access", "restricted_keys", "referrer_keys",
                 "objects"]
OBJECT_KEYS = ["key", "kind", "tags", "comment", "provenance_json", "payload_json",
               "created_at", "edit_time"]


@pytest.fixture
def client(start_devserver):
    server = start_devserver("--db", ":memory:")
    c = lw.Client()
    c.connect(server.host, server.port)
    yield c
    c.close()


def test_module_surface():
    assert lw.__doc__ == "Python wrapper for lumra client API"
    methods = ["connect", "close", "put", "batch_put", "batch_force_put", "get", "delete",
               "batch_delete", "list", "edit", "get_closure", "fork", "rename", "access",
               "ensure_runtime"]
    assert all(callable(getattr(lw.Client, m)) for m in methods)
    assert lw.build_runtime_manifest_key(product="lumra", platform="linux-x86_64",
                                         ref="latest_trial") == "lumra__linux_x86_64__trial"
    with pytest.raises(RuntimeError, match="^invalid runtime ref: Latest$"):
        lw.build_runtime_manifest_key("lumra", "linux-x86_64", "Latest")


def test_every_write_stores_the_text_as_given(client):
    # a text of 1 MiB or more goes out from the str itself, beside the frame's other bytes
    texts = ['{"key": "t1", "n": "ascii"}', '{"key": "t1", "n": "折射率 ü 😀"}',
             '{"key": "t1", "n": "bytes é"}'.encode(),
             '{"key": "t1", "n": "%s"}' % ("折射率 ü 😀 " * (1 << 17))]

    def edit(text):
        assert client.put("material", [], '{"key": "t1"}')["ok"]
        return client.edit("t1", text)

    writes = [lambda text: client.put("material", [], text), edit,
              lambda text: client.batch_put([{"kind": "material", "tags": [],
                                              "payload_json": text}]),
              lambda text: client.batch_force_put([{"kind": "material", "tags": ["t"],
                                                    "comment": "c", "payload_json": text}])]
    for write in writes:
        for text in texts:
            client.delete("t1")
            assert write(text)["ok"]
            want = text.decode() if isinstance(text, bytes) else text
            assert client.get("t1")["objects"][0]["payload_json"] == want


def test_every_operation_once(client):
    r = client.put("material", ["glass", "glass", ""], json.dumps({"key": "m1", "n": 1.5}),
                   comment="fused", provenance_json='{"src": "lab"}')
    assert list(r) == RESPONSE_KEYS
    assert r["ok"] and r["error_code"] == "OK" and r["key"] == "m1" and r["edit_time"]

    r = client.put(kind="geometry", tags=[], payload_json=json.dumps({"key": "g1", "m": {"$ref": "m1"}}))
    assert r["ok"], r

    r = client.get("m1")
    # the development server carries the payload once, in the object's entry
    assert r["ok"] and r["comment"] == "fused" and r["payload_json"] == ""
    (obj,) = r["objects"]
    assert json.loads(obj["payload_json"])["n"] == 1.5
    assert list(obj) == OBJECT_KEYS
    assert obj["kind"] == "material" and obj["tags"] == ["glass", "glass", ""]
    assert obj["provenance_json"] == '{"src": "lab"}' and obj["created_at"]

    assert [o["key"] for o in client.list("material")["objects"]] == ["m1"]
    assert client.list("material", None) == client.list("material", []) == client.list("material")
    assert client.list("films", tags=["nope"])["objects"] == []

    r = client.edit("m1", "", ["new"], "")
    assert r["ok"], r
    obj = client.get("m1")["objects"][0]
    assert obj["tags"] == ["new"] and obj["comment"] == ""
    assert client.edit("m1", "", None, None)["ok"]
    assert client.get("m1")["objects"][0]["tags"] == ["new"]

    assert [o["key"] for o in client.get_closure("g1")["objects"]] == ["g1", "m1"]

    r = client.fork("m1", ["forked"], json.dumps({"key": "m2"}), comment="copy")
    assert r["ok"] and r["key"] == "m2", r

    r = client.delete("m1")
    assert not r["ok"] and r["error_code"] == "RESTRICTED"
    assert r["restricted_keys"] == ["m1"] and r["referrer_keys"] == ["g1"]

    r = client.rename("m2", json.dumps({"key": "m3"}), tags=None, comment="renamed")
    assert r["ok"], r
    assert client.get("m2")["error_code"] == "NOT_FOUND"

    items = [{"kind": "solution", "tags": ["b"], "payload_json": '{"key": "s1"}', "key": "ignored"},
             {"kind": "films", "tags": [], "payload_json": '{"key": "f1"}', "comment": "c",
              "provenance_json": "{}"}]
    r = client.batch_put(items)
    assert r["ok"] and [(o["key"], o["kind"]) for o in r["objects"]] == [("s1", "solution"),
                                                                          ("f1", "films")]
    r = client.batch_put(items)
    assert not r["ok"] and r["error_code"] == "ALREADY_EXISTS"
    assert sorted(r["restricted_keys"]) == ["f1", "s1"]
    assert client.batch_force_put(items)["ok"]

    r = client.batch_delete(["s1", "f1", "missing", "m1"])
    assert r["ok"] and r["restricted_keys"] == ["m1"]
    assert client.get("s1")["error_code"] == "NOT_FOUND"

    r = client.access()
    assert r["ok"] and r["access"] == "read-write"
    assert client.delete("g1")["ok"]


def test_unconnected_client_answers_not_connected():
    c = lw.Client()
    assert c.close() is None and c.close() is None
    r = c.get("k")
    assert list(r) == RESPONSE_KEYS
    assert (r["ok"], r["error_code"], r["message"]) == (False, "INTERNAL", "not connected")
    assert all(r[k] == "" for k in RESPONSE_KEYS[3:9])
    assert all(r[k] == [] for k in RESPONSE_KEYS[9:])
    with pytest.raises(RuntimeError, match="not connected"):
        c.ensure_runtime("lumra", "latest", "linux-x86_64")


@pytest.mark.parametrize("port,text", [(70000, "port out of range: 70000"),
                                       (-1, "port out of range: -1"),
                                       (65536, "port out of range: 65536")])
def test_connect_refuses_ports_outside_16_bits(port, text):
    with pytest.raises(RuntimeError) as info:
        lw.Client().connect("127.0.0.1", port)
    assert str(info.value) == text


def test_failed_reconnect_leaves_client_unconnected(start_devserver):
    server = start_devserver("--db", ":memory:")
    c = lw.Client()
    c.connect("", server.port)  # empty host: the local machine
    assert c.access()["ok"]
    server.stop()
    with pytest.raises(RuntimeError, match=r"^system 111$"):
        c.connect("127.0.0.1", server.port)
    assert c.get("k")["message"] == "not connected"


C = lw.Client()
ARGUMENT_REFUSALS = [
    # (call, exception, exact text or None)
    (lambda: C.get(key="k"), TypeError, None),
    (lambda: C.connect(host="h", port=1), TypeError, None),
    (lambda: C.connect("h", "1"), TypeError, None),
    (lambda: C.get(None), TypeError, None),
    (lambda: C.get(), TypeError, None),
    (lambda: C.get("a", "b"), TypeError, None),
    (lambda: C.put("material", [], "{}", None), TypeError, None),
    (lambda: C.put("material", ("a",), "{}"), TypeError, None),
    (lambda: C.put("material", ["a", 1], "{}"), TypeError, None),
    (lambda: C.put("material", [], "{}", bogus=1), TypeError, None),
    (lambda: C.put("material", [], 5), TypeError, "payload_json must be str"),
    (lambda: C.edit("k", None), TypeError, "payload_json must be str"),
    (lambda: C.put("material", [], '{"k": "\ud800"}'), UnicodeEncodeError, None),
    (lambda: C.put("Material", ("bad",), "{}"), RuntimeError, "invalid kind: Material"),
    (lambda: C.list("bogus", 5), RuntimeError, "invalid kind: bogus"),
    (lambda: C.list("", None), RuntimeError, "invalid kind: "),
    (lambda: C.list("films", "tag"), TypeError, None),
    (lambda: C.fork("k", None, "{}"), TypeError, None),
    (lambda: C.edit("k", "{}", None, 5), TypeError, None),
    (lambda: C.edit("k", "{}", (), None), TypeError, None),
    (lambda: C.rename("k", "{}", None, b"bytes"), TypeError, None),
    (lambda: C.batch_put([]), RuntimeError, "batch_put: empty items"),
    (lambda: C.batch_force_put([]), RuntimeError, "batch_force_put: empty items"),
    (lambda: C.batch_put(({},)), TypeError, None),
    (lambda: C.batch_put(["item"]), TypeError, None),
    (lambda: C.batch_put([{"kind": "material", "tags": []}]), RuntimeError,
     "batch_put item requires kind, tags, payload_json"),
    (lambda: C.batch_force_put([{"tags": [], "payload_json": "{}"}]), RuntimeError,
     "batch_force_put item requires kind, tags, payload_json"),
    (lambda: C.batch_put([{"kind": "material", "tags": [], "payload_json": "{}", "comment": None}]),
     TypeError, None),
    (lambda: C.batch_put([{"kind": None, "tags": [], "payload_json": "{}"}]), TypeError, None),
    (lambda: C.batch_put([{"kind": "material", "tags": [], "payload_json": None}]), TypeError,
     None),
    (lambda: C.batch_put([{"kind": "rock", "tags": [], "payload_json": "{}"}]), RuntimeError,
     "invalid kind: rock"),
    (lambda: C.batch_delete([]), RuntimeError, "batch_delete: empty keys"),
    (lambda: C.batch_delete(["a", 1]), TypeError, None),
    (lambda: C.batch_delete(("a",)), TypeError, None),
    (lambda: C.ensure_runtime(product="lumra", ref="latest", platform=""), RuntimeError,
     "platform required"),
]


@pytest.mark.parametrize("call,exc,text", ARGUMENT_REFUSALS)
def test_argument_refusals(call, exc, text):
    with pytest.raises(exc) as info:
        call()
    if text is not None:
        assert str(info.value) == text
    if exc is RuntimeError:
        assert type(info.value) is RuntimeError


def test_refused_batch_sends_nothing(client):
    items = [{"kind": "material", "tags": [], "payload_json": json.dumps({"key": k})}
             for k in ("x1", "x2")]
    with pytest.raises(RuntimeError):
        client.batch_put(items + [{"kind": "material", "tags": []}])
    assert client.list("material")["objects"] == []
    assert client.batch_put(items)["ok"]


def test_other_threads_run_while_a_call_blocks(silent_server):
    server = silent_server(hold=1.5)
    c = lw.Client()
    c.connect("127.0.0.1", server.port)
    result = {}

    def blocked():
        result["reply"] = c.get("k")
        result["end"] = time.monotonic()

    t = threading.Thread(target=blocked)
    t.start()
    ticks = []
    while t.is_alive() and len(ticks) < 20:
        ticks.append(time.monotonic())
        time.sleep(0.02)
    t.join(timeout=30)
    assert len(ticks) >= 20 and ticks[-1] < result["end"]
    assert result["reply"]["ok"] is False and result["reply"]["error_code"] == "INTERNAL"
    assert c.get("k")["message"] == "not connected"


def test_close_waits_for_a_call_on_another_thread(silent_server):
    server = silent_server(hold=1.0)
    c = lw.Client()
    c.connect("127.0.0.1", server.port)
    done = {}

    def blocked():
        done["reply"] = c.get("k")
        done["get_end"] = time.monotonic()

    start = time.monotonic()
    t = threading.Thread(target=blocked)
    t.start()
    assert server.got_request.wait(timeout=30)
    c.close()  # must not free the connection that get() is using
    close_end = time.monotonic()
    t.join(timeout=30)
    # close() waited for the exchange, which the server holds for a second
    # (which thread takes the interpreter lock back first is not fixed)
    assert close_end - start >= 0.9
    assert done["get_end"] - start >= 0.9
    assert done["reply"]["message"] in ("asio.misc 2", "system 104")


def test_dropping_a_connected_client_closes_its_connection(silent_server):
    server = silent_server(hold=10)
    c = lw.Client()
    c.connect("127.0.0.1", server.port)
    assert server.accepted.wait(timeout=30)
    del c
    assert server.peer_closed.wait(timeout=30)


def test_answer_text_that_is_not_utf8_comes_escaped_and_named(client):
    # bytes pass the binding's text conversion unchanged, so the server stores them raw
    assert client.put("material", ["t\u00e9", b"\xfft"], b'{"key": "raw"}',
                      comment=b"\xff\xfe")["ok"]
    for obj in (client.get("raw")["objects"][0], client.list("material")["objects"][0]):
        assert obj["comment"] == "\udcff\udcfe"       # the bytes stay known
        assert obj["comment"].encode("utf-8", "surrogateescape") == b"\xff\xfe"
        assert obj["tags"] == ["t\u00e9", "\udcfft"] and obj["key"] == "raw"
        assert obj["undecodable"] == ["tags", "comment"]
    assert client.get("raw")["undecodable"] == ["comment"]    # the answer's own copy
    assert "undecodable" not in client.list("material")       # the listing's own texts decode
    assert client.access()["ok"]  # the connection is still usable


# A client in a child process whose address space is capped, after it connected, at what it
# maps plus HEADROOM: it asks GET of argv[3] twice and prints the two answers' messages.
CAPPED_GETS = r"""
import json, resource, sys
sys.path.insert(0, sys.argv[1])
import lumra_wrapper
c = lumra_wrapper.Client()
c.connect("127.0.0.1", int(sys.argv[2]))
mapped = int(next(line for line in open("/proc/self/status")
                  if line.startswith("VmSize:")).split()[1]) << 10
resource.setrlimit(resource.RLIMIT_AS, (mapped + (32 << 20), resource.RLIM_INFINITY))
answers = [c.get(sys.argv[3]) for _ in range(2)]
print(json.dumps([[a["ok"], a["error_code"], a["message"]] for a in answers]))
"""


def test_answer_without_memory_drops_the_connection(build_dir, start_devserver):
    server = start_devserver("--db", ":memory:")
    c = lw.Client()
    c.connect(server.host, server.port)
    assert c.put("geometry", [], json.dumps({"key": "big", "t": "x" * (64 << 20)}))["ok"]
    child = subprocess.run(["/usr/bin/python3", "-c", CAPPED_GETS, str(build_dir), str(server.port),
                            "big"], capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    assert json.loads(child.stdout) == [[False, "INTERNAL", "out of memory"],
                                        [False, "INTERNAL", "not connected"]]
    # the server serves the next client
    assert c.get("big")["ok"]


def test_batch_texts_stay_whole_while_another_thread_replaces_them(client):
    # the call sends each payload from its str with the interpreter lock released: the str
    # must outlive the call even when its item lets go of it meanwhile
    size = 4 << 20

    def text(fill):
        return '{"key": "race", "t": "' + fill * size + '"}'

    item = {"kind": "material", "tags": [], "payload_json": text("a")}
    done = threading.Event()

    def replace():
        fills = "bcdefg"
        i = 0
        while not done.is_set():
            item["payload_json"] = text(fills[i % len(fills)])
            i += 1

    other = threading.Thread(target=replace)
    other.start()
    try:
        for _ in range(20):
            assert client.batch_force_put([item])["ok"]
            stored = client.get("race")["objects"][0]["payload_json"]
            assert len(stored) == size + 24 and stored == text(stored[22])
    finally:
        done.set()
        other.join()
