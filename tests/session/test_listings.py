"""The listings the session keeps against lumra_devserver: the trees after the session's own
writes match a fresh session's, another client's changes show after a refresh, and what each
flow of the program asks the server."""
import collections
import json

import pytest

from clients.user.gui_session import get_app
from clients.user.gui_session.listings import Listing
from session_data import other_client, put_objects

KINDS = ("material", "geometry", "films")

OBJECTS = [
    ("material", ["glass"], {"key": "bk7", "name": "N-BK7"}),
    ("material", ["glass"], {"key": "f2", "name": "F2"}),
    ("material", ["glass"], {"key": "sf11", "name": "SF11"}),
    ("material", ["glass", "template"], {"key": "mat-template", "name": "Blank"}),
    ("material", [], {"key": "air", "name": "Air"}),
    ("geometry", ["cells"], {"key": "pillar", "name": "Pillar",
                             "children": [{"material": {"$ref": "f2"}}]}),
    ("films", ["ar"], {"key": "ar1", "name": "AR"}),
]

AGF = ("CC test catalog\n"
       "NM N-BK7 2 517642 1.5168 64.17 0 1\n"
       "CD 1.03961212 0.00600069867 0.231792344 0.0200179144 1.01046945 103.560653 0 0 0 0\n"
       "LD 0.3 2.5\n")


@pytest.fixture
def server(start_devserver):
    s = start_devserver("--db", ":memory:")
    put_objects(s, OBJECTS)
    return s


def j(text):
    return json.loads(text)


def trees(app):
    return [app.tree_flat(kind) for kind in KINDS]


# ---------------------------------------------------------------- the session's flows
# each (what comes before, the flow); the program asks for the three trees after each flow

def open_bk7(app, tmp_path):
    j(app.tree_click("material", "bk7"))


def save(app, tmp_path):
    app.set_shell("material", "Crown glass", "crown", "")
    assert j(app.save_doc(j(app.shell_json("material"))["doc_id"]))["ok"]


def new_material(app, tmp_path):
    j(app.new_blank("material"))


def save_as(app, tmp_path):
    app.set_shell("material", "Fresh", "", "")
    assert j(app.save_doc(j(app.shell_json("material"))["doc_id"]))["save_as_pending"]
    assert j(app.confirm_save_as("material", "fresh", "new"))["ok"]


def delete_key(app, tmp_path):
    assert j(app.delete_key("sf11"))["failed_count"] == 0


def delete_tag(app, tmp_path):
    # f2 stays, referred to by the pillar; the template is skipped
    reply = j(app.delete_tag("material", "glass"))
    assert (reply["deleted_count"], reply["failed_keys"]) == (2, ["f2"])


def import_draft(app, tmp_path):
    path = tmp_path / "c.agf"
    path.write_text(AGF, encoding="utf-8")
    app.import_probe(str(path))
    app.import_update(json.dumps({"glass_row": {"index": 0, "selected": True,
                                                "name": "bk7_imp", "state": "state:Solid"}}))
    app.import_update(json.dumps({"categories": "imp"}))


def import_apply(app, tmp_path):
    assert j(app.import_apply())["keys"] == ["bk7_imp"]


FLOWS = {
    "trees": (None, lambda app, tmp_path: None),
    "refresh": (open_bk7, lambda app, tmp_path: app.refresh()),
    "save": (open_bk7, save),
    "save-as": (new_material, save_as),
    "delete-key": (None, delete_key),
    "delete-tag": (None, delete_tag),
    "import-draft": (None, import_draft),
    "import": (import_draft, import_apply),
    "key-list": (None, lambda app, tmp_path: app.list_keys_json("material")),
}


def run(app, tmp_path, flow):
    before, step = FLOWS[flow]
    if before:
        before(app, tmp_path)
    step(app, tmp_path)


@pytest.mark.parametrize("flow, shown, gone", [
    ("save", "G\tcrown\nL\tbk7\tCrown glass\n", "L\tbk7\tN-BK7\n"),
    ("save-as", "G\tnew\nL\tfresh\tFresh\n", None),
    ("delete-key", None, "L\tsf11\t"),
    ("delete-tag", "G\tglass\nL\tmat-template\tBlank\nL\tf2\tF2\nG\ttemplate\n", "L\tbk7\t"),
    ("import", "G\timp\nL\tbk7_imp\tbk7_imp\nG\tstate:Solid\nL\tbk7_imp\tbk7_imp\n", None),
])
def test_trees_after_the_sessions_own_writes_match_a_fresh_session(server, connect, tmp_path,
                                                                   flow, shown, gone):
    app = connect(server)
    trees(app)                       # leaves made before the write
    run(app, tmp_path, flow)
    material = app.tree_flat("material")
    assert shown is None or shown in material
    assert gone is None or gone not in material
    assert trees(app) == trees(connect(server))


def test_a_delete_of_a_key_another_client_deleted_takes_it_out_of_the_tree(server, connect):
    app = connect(server)
    other_client(server, [("delete", "sf11")])
    assert not j(app.delete_key("sf11"))["ok"]
    assert "L\tsf11\t" not in app.tree_flat("material")


def test_a_tag_delete_keeps_an_object_that_another_client_took_out_of_the_tag(server,
                                                                             connect):
    app = connect(server)
    other_client(server, [("edit", "bk7", json.dumps({"key": "bk7", "name": "N-BK7"}),
                           ["crown"])])
    assert j(app.delete_tag("material", "glass"))["deleted_count"] == 1
    assert trees(app) == trees(connect(server))


def test_another_clients_changes_show_after_a_refresh(server, connect):
    app = connect(server)
    trees(app)
    other_client(server, [
        ("put", "films", ["ar"], json.dumps({"key": "ar2", "name": "AR λ/4"}), ""),
        ("edit", "bk7", json.dumps({"key": "bk7", "name": "Crown"})),
        ("edit", "f2", json.dumps({"key": "f2", "name": "F2"}), ["flint"]),
        ("delete", "ar1"),
    ])
    app.refresh()
    assert app.tree_flat("films") == "G\tar\nL\tar2\tAR λ/4\n"
    material = app.tree_flat("material")
    assert "L\tbk7\tCrown\n" in material and "G\tflint\nL\tf2\tF2\n" in material
    assert trees(app) == trees(connect(server))


# ---------------------------------------------------------------- requests per flow

OPS = ("access", "list", "get", "get_closure", "edit", "put", "delete", "batch_put",
       "batch_delete")


@pytest.fixture
def requests(monkeypatch):
    """Every request of every lumra_wrapper client by operation; a listing of the objects of
    some tags counts as "list+tags"."""
    import lumra_wrapper
    seen = collections.Counter()
    for op in OPS:
        def counted(client, *args, _op=op, _method=getattr(lumra_wrapper.Client, op)):
            seen[_op + ("+tags" if _op == "list" and args[1:] and args[1] else "")] += 1
            return _method(client, *args)
        monkeypatch.setattr(lumra_wrapper.Client, op, counted)
    return seen


@pytest.mark.parametrize("flow, asked", [
    ("trees", {}),
    # the open document, which its listing holds as it was read, is not read again
    ("refresh", {"list": 3}),
    ("save", {"edit": 1, "get_closure": 1}),
    ("save-as", {"get": 2, "put": 1}),      # the proposed key, then the dialog's key
    ("delete-key", {"get": 1, "delete": 1}),    # its tags as the server holds them
    ("delete-tag", {"list+tags": 1, "batch_delete": 1}),
    # the checks read the listings: the kind the session does not list is listed once,
    # and a new draft asks whether the connection stands
    ("import-draft", {"list": 1, "access": 1}),
    ("import", {"batch_put": 1}),
    ("key-list", {}),
])
def test_requests_of_each_flow_with_its_three_trees(server, connect, requests, tmp_path,
                                                    flow, asked):
    app = connect(server)
    before, step = FLOWS[flow]
    if before:
        before(app, tmp_path)
    requests.clear()
    step(app, tmp_path)
    trees(app)
    assert dict(requests) == asked


@pytest.mark.parametrize("connected, step", [
    (False, lambda app: app.connect_and_refresh()),
    (True, lambda app: app.set_connection("other")),
], ids=["connect", "switch-remote"])
def test_requests_of_a_connection_with_its_three_trees(server, write_config, requests,
                                                       connected, step):
    app = get_app()
    app.load_config(write_config([("db", "127.0.0.1", server.port),
                                  ("other", "127.0.0.1", server.port)]), "db")
    if connected:
        app.connect_and_refresh()
    requests.clear()
    step(app)
    trees(app)
    assert dict(requests) == {"access": 1, "list": 3}


# ---------------------------------------------------------------- many entries at once

def entry(key, name=None):
    return {"key": key, "kind": "material", "tags": [],
            "payload_json": json.dumps({"name": name or key})}


@pytest.mark.parametrize("put, remove", [
    ([entry("a"), entry("d"), entry("z")], []),              # before, between, after
    ([entry("c", "C2"), entry("e")], []),                     # one replaced, one added
    ([entry("e"), entry("e", "E2")], []),                     # the last of a key counts
    ([], ["b", "x", "e"]),                                    # one not held
    ([entry("a")], ["a", "c", "e"]),
])
def test_many_entries_in_one_pass_leave_the_listing_a_fresh_one_would_be(put, remove):
    listing = Listing([entry("b"), entry("c"), entry("e")])
    before = listing.objects
    [listing.leaf(obj) for obj in before]
    listing.put_many(put)
    listing.remove_many(remove)
    held = {obj["key"]: obj for obj in [entry("b"), entry("c"), entry("e"), *put]}
    fresh = Listing(sorted((o for k, o in held.items() if k not in remove),
                           key=lambda o: o["key"]))
    assert listing.objects == fresh.objects and listing.objects is not before
    assert all(listing.get(o["key"]) is o for o in listing.objects)
    assert [listing.leaf(o) for o in listing.objects] == [fresh.leaf(o) for o in fresh.objects]


# ---------------------------------------------------------------- the import's checks

def glass_named(app, name):
    """Names the catalog's one glass `name`."""
    return j(app.import_update(json.dumps({"glass_row": {"index": 0, "selected": True,
                                                         "name": name,
                                                         "state": "state:Solid"}})))


def put_taken(server, app):
    other_client(server, [("put", "material", [], json.dumps({"key": "taken"}), "")])


@pytest.mark.parametrize("name, before_probe, after_probe, marked", [
    ("air", None, None, True),                            # listed at the connect
    ("pillar", None, None, True),                         # a key of another kind
    ("sol", lambda server, app: other_client(server, [    # a kind the trees do not list
        ("put", "solution", [], json.dumps({"key": "sol"}), "")]), None, True),
    ("taken", None, put_taken, False),                    # the apply's write finds it
    ("taken", None, lambda server, app: (put_taken(server, app), app.refresh()), True),
    ("sf11", None, lambda server, app: app.delete_key("sf11"), False),
])
def test_the_wizard_marks_the_keys_of_the_listings_the_session_holds(
        server, connect, requests, tmp_path, name, before_probe, after_probe, marked):
    app = connect(server)
    path = tmp_path / "c.agf"
    path.write_text(AGF, encoding="utf-8")
    if before_probe:
        before_probe(server, app)
    assert j(app.import_probe(str(path)))["glasses_status_ok"] == ["true"]
    glass_named(app, name)
    if after_probe:
        after_probe(server, app)
    requests.clear()
    reply = j(app.import_update('{"categories":"c"}'))     # the row itself stays
    assert reply["glasses_status_ok"] == ["false" if marked else "true"]
    assert reply["status_summary_dup_catalog"] == marked
    assert dict(requests) == {}              # no listing of any kind at an edit


def test_trees_after_a_large_tag_delete_and_import_match_a_fresh_session(server, connect,
                                                                         tmp_path):
    put_objects(server, [("material", ["bulk"] if i % 3 else ["few"],
                          {"key": f"m{i:03d}", "name": f"M{i}"}) for i in range(300)])
    app = connect(server)
    trees(app)
    reply = j(app.delete_tag("material", "bulk"))
    assert (reply["ok"], reply["deleted_count"]) == (True, 200)
    assert trees(app) == trees(connect(server))
    # new keys before, between and after the listed ones
    names = ["a0"] + [f"m{i:03d}{s}" for i in range(0, 300, 2) for s in ("", "x")] + ["zz"]
    path = tmp_path / "big.agf"
    path.write_text("".join(f"NM {n} 2 517642 1.5168 64.17 0 1\n" + AGF.split("\n", 2)[2]
                            for n in names), encoding="utf-8")
    reply = j(app.import_probe(str(path)))
    assert reply["status_summary_dup_catalog"] == 50         # the kept m000, m003, ...
    reply = j(app.import_apply())
    assert reply["ok"] and len(reply["keys"]) == len(names) - 50
    assert trees(app) == trees(connect(server))


# ---------------------------------------------------------------- tree labels
# Payload texts as any client may store them; the label is read from the text's start when
# it can be, and must be the one the parsed payload gives.

def _nest(levels):
    return "[" * levels + "]" * levels


_DEEP = _nest(101)
_EDGE = _nest(99)            # with the top object: at the limit
_OVER = _nest(100)           # one over it
_STRINGS = ", ".join(['"["'] * 300)   # more strings before than a byte counts
_WIDE = "\u00e9[\u6750{" * 12000    # a text over several of the label scan's pieces
LABEL_TEXTS = [
    "", "{}", " { } ", "[]", '"text"', '{"key": "k"}',
    '{"key": "k", "name": "Plain"}',
    '{"name": "First", "key": "k"}',
    '\n\t{ "key" : "k" ,\r\n "name" :\t"Spaced" , "x": [1, 2] }',
    '{"key": "k", "name": "a\\"quoted\\" \\u00b5m \\\\ end"}',
    '{"key": "k", "name": "tab\\there\\nline"}',
    '{"key": "k", "name": "  padded  "}',
    '{"key": "k", "name": "   "}',
    '{"key": "k", "name": 42}',
    '{"key": "k", "name": null}',
    '{"key": "k", "name": ["List"]}',
    '{"key": "k", "name": {"name": "Inner"}}',
    '{"key": "k", "name": "First", "name": "Last"}',
    '{"key": "k", "name": "First", "x": 1, "n\\u0061me": "Escaped last"}',
    '{"key": "k", "child": {"name": "Nested"}, "name": "Top"}',
    '{"key": "k", "child": {"name": "Nested"}}',
    '{"key": "k", "name": "Top", "children": [{"name": "Nested"}]}',
    '{"key": "k", "note": "the \\"name\\": \\"Fake\\"", "name": "Real"}',
    '{"key": "k", "name": "Real", "note": "\\"name\\": \\"Fake\\""}',
    '{"key": "k", "name": "Real", "note": "name"}',
    '{"key": "k", "n\\u0061me": "Escaped key"}',
    '{"a": 1, "b": -2.5e-3, "c": true, "d": false, "e": null, "name": "After scalars"}',
    '{"a": 1, "b": 2, "c": 3, "d": 4, "e": 5, "f": 6, "g": 7, "h": 8, "i": 9, "name": "Far"}',
    '{"key": "k", "x": 1e999, "name": "Big number"}',
    '{"key": "k", "name": "Big number", "x": 1e999}',
    '{"key": "k", "name": "Deep", "x": ' + _DEEP + "}",
    '{"key": "k", "name": "Edge", "x": ' + _EDGE + "}",
    '{"key": "k", "name": "Brackets in text", "x": "' + "[" * 200 + '", "y": ' + _EDGE + "}",
    '{"key": "k", "name": "Deep after escape", "x": "\\"", "y": ' + _DEEP + "}",
    '{"key": "k", "name": "Over", "x": ' + _OVER + "}",
    '{"key": "k", "name": "Far over", "x": ' + _nest(300) + "}",
    '{"key": "k", "name": "Over step by step", "x": ' + "[0, " * 100 + "0" + "]" * 100 + "}",
    '{"key": "k", "name": "Objects over", "x": ' + '{"a": ' * 100 + "0" + "}" * 100 + "}",
    '{"key": "k", "name": "Edge step by step", "x": ' + '{"a": [0, ' * 49 + "[]" + "]}" * 49
    + "}",
    '{"key": "k", "name": "Closed in text", "x": "' + "]" * 60 + '", "y": ' + _OVER + "}",
    '{"key": "k", "name": "Opened in text", "x": "' + "[" * 60 + '", "y": ' + _EDGE + "}",
    '{"key": "k", "name": "Many texts", "x": [' + _STRINGS + '], "y": "]]", "z": ' + _OVER
    + "}",
    '{"key": "k", "name": "Many texts, edge", "x": [' + _STRINGS + '], "y": "[[", "z": '
    + _EDGE + "}",
    '{"key": "k", "name": "\u00e9 wide", "w": "' + _WIDE + '", "x": ' + _OVER + "}",
    '{"key": "k", "name": "\u00e9 wide edge", "w": "' + _WIDE + '", "x": ' + _EDGE + "}",
    '{"key": "k", "name": "Wide nesting", "x": [' + ", ".join(["[[0, 1], [2, 3]]"] * 9000)
    + ", " + _OVER + "]}",
    '{"key": "k", "name": "x\\ud800y"}',
    '{"key": "k", "name": "\u00e9t\u00e9 \u6750\u6599"}',
    '{"key": "k", "name": "Last member"}   ',
    '{"key": "k", "name": "Truncated"',
    '{"key": "k", "name": "Truncated", "x": [1, 2',
]


def _parsed_label(text, key="k"):
    """The label the whole parsed payload gives: its top-level name, else the key."""
    from clients.user.gui_session.documents import read_payload
    payload = read_payload(text)[0]         # {} for no JSON object or one nesting too deep
    name = payload.get("name")
    if isinstance(name, str) and name.strip():
        return " ".join(name.strip().replace("\t", "\n").replace("\r", "\n").split("\n"))
    return key


@pytest.mark.parametrize("text", LABEL_TEXTS)
def test_a_tree_label_is_the_name_the_parsed_payload_holds(text):
    from clients.user.gui_session import trees
    assert trees.label_of({"key": "k", "payload_json": text}) == _parsed_label(text)


def test_the_label_of_a_large_payload_is_read_from_its_start():
    from clients.user.gui_session import json_values, trees
    children = ", ".join(['{"type": "poly", "vertices": [[0, 0], [1, 0], [0, 1]]}'] * 20000)
    text = '{"key": "big", "name": "Large layout", "children": [%s]}' % children
    parsed = []
    real = json_values.read_payload
    json_values.read_payload = lambda t: (parsed.append(t), real(t))[1]
    try:
        assert trees.label_of({"key": "big", "payload_json": text}) == "Large layout"
        assert trees.label_of({"key": "big", "payload_json": text[:-1] + ', "name": "Z"}'}) \
            == "Z"
    finally:
        json_values.read_payload = real
    assert len(parsed) == 1        # the repeated name only
