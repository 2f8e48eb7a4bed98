"""What a save stores of values another client wrote that the program cannot hold as they
are: texts with NUL or a lone surrogate (the replies carry U+FFFD in their place) and numbers
a float does not hold; and a change of a value's JSON type. Each object is stored by a second
client of the same server, as the program's save flow then sends its payload back."""
import gc
import json

import pytest

from clients.user.gui_session import documents, json_marks
from clients.user.gui_session.errors import SessionError

from session_data import opened, other_client, program_frame, stored_payload


def j(text):
    return json.loads(text)


def program_save(app, kind, doc_id, payload=None):
    """The program's save step: the header, the payload text it holds, then save_doc."""
    program_frame(app, kind)
    app.apply_payload_json(kind, app.payload_json(kind) if payload is None else payload)
    return j(app.save_doc(doc_id))


# ---------------------------------------------------------------- texts the reply cannot carry

# A material whose members, top level and nested, in a list and as a member name, hold NUL
# and lone surrogates, written as another client's JSON text.
ODD = ('{"key": "odd", "name": "odd", "type": "isotropic_dispersion", "note": "a\\u0000b", '
       '"n": {"mode": "constant", "value": 1.5, "tag": "x\\ud800y"}, '
       '"k": {"mode": "constant", "value": 0.0}, "notes": ["p\\udc00q", "plain"], '
       '"deep": {"k\\u0000ey": {"v": "m\\u0000n"}}, "other": 1}')
KEPT = {"note": "a\0b", "tag": "x\ud800y", "notes": ["p\udc00q", "plain"],
        "deep": {"k\0ey": {"v": "m\0n"}}}


def kept_members(payload):
    return {"note": payload["note"], "tag": payload["n"]["tag"], "notes": payload["notes"],
            "deep": payload["deep"]}


def edited_reply(app, change):
    """The payload reply with change(value) applied, as a program that edited it sends it."""
    value = j(app.payload_json("material"))
    change(value)
    return json.dumps(value, ensure_ascii=False)


def set_note(v):
    v["note"] = "edited"


def set_deep(v):
    v["deep"]["k\ufffdey"]["v"] = "typed"


def set_other(v):
    v["other"] = 2


# (edit before the save, what the stored members are then, other)
SAVES = {
    "no edit": (None, KEPT, 1),
    "an unrelated field": ("n.value", KEPT, 1),
    "an unrelated member of the payload": (set_other, KEPT, 2),
    "the top-level text": (set_note, {**KEPT, "note": "edited"}, 1),
    # the member's name comes back in the program's form too: it keeps the stored one
    "the nested text": (set_deep, {**KEPT, "deep": {"k\0ey": {"v": "typed"}}}, 1),
}


@pytest.mark.parametrize("edit, kept, other", SAVES.values(), ids=SAVES.keys())
def test_a_save_stores_only_what_the_user_edited(devserver, connect, edit, kept, other):
    other_client(devserver, [("put", "material", ["t"], ODD, "")])
    app = connect(devserver, language="en")
    doc_id = opened(app, "material", "odd")
    assert "\ufffd" in app.payload_json("material")
    payload = None
    if edit == "n.value":
        app.set_material_field("n.value", "1.47")
    elif edit is not None:
        payload = edited_reply(app, edit)
    saved = program_save(app, "material", doc_id, payload)
    assert saved["ok"], saved
    stored = stored_payload(devserver, "odd")
    assert kept_members(stored) == kept
    assert stored["other"] == other
    assert stored["n"]["value"] == (1.47 if edit == "n.value" else 1.5)


# two member names that differ only in a NUL and a lone surrogate: the program's text shows
# both as one name
TWINS = ('{"key": "twins", "name": "twins", "type": "isotropic_dispersion", '
         '"n": {"mode": "constant", "value": 1.5}, "k": {"mode": "constant", "value": 0.0}, '
         '"m\\u0000": 1, "m\\ud800": 2}')


def test_the_text_sent_back_unchanged_leaves_the_body_as_it_is(devserver, connect,
                                                               monkeypatch):
    other_client(devserver, [("put", "material", ["t"], TWINS, "")])
    app = connect(devserver, language="en")
    doc_id = opened(app, "material", "twins")
    assert app.payload_json("material").count('"m\ufffd"') == 2
    applied = []
    apply = app._lib.apply_payload
    monkeypatch.setattr(app._lib, "apply_payload",
                        lambda doc, given: applied.append(doc) or apply(doc, given))
    # read back, that text would hold one of the two members
    program_frame(app, "material")
    app.apply_payload_json("material", app.payload_json("material"))
    assert applied == [] and j(app.shell_json("material"))["dirty"] is False
    app.set_material_field("n.value", "1.47")
    assert j(app.save_doc(doc_id))["ok"]
    stored = stored_payload(devserver, "twins")
    assert (stored["m\0"], stored["m\ud800"]) == (1, 2)


# ---------------------------------------------------------------- items moved in the body sent back

def _kid(x, label):
    return {"shape": "poly", "center": [0.0, 0.0], "angle": 0.0,
            "material": {"$ref": "pd/glass_n15"}, "label": label,
            "vertices": [[x, 0.0], [x + 0.2, 0.0], [x + 0.1, 0.2]]}


# children 0, 1 and 3 hold texts the program shows with U+FFFD; in ALIKE 3 and 4 differ only
# in such texts
KIDS = [_kid(0.0, "a\0b"), _kid(1.0, "x\ud800y"), _kid(2.0, "plain"), _kid(3.0, "\0")]
ALIKE = KIDS + [_kid(3.0, "\udc00")]


def _moved(i, to):
    def move(kids):
        kids.insert(to, kids.pop(i))
    return move


def _edited(i):
    def edit(kids):
        kids[i]["vertices"][0][0] = 9.0
    return edit


def _both(*changes):
    def change(kids):
        for c in changes:
            c(kids)
    return change


def _removed(i):
    return lambda kids: kids.pop(i)


# (children stored, change of the children list in the program's text, the child it is
# refused at or None): a stored change makes the same change of the children as stored
MOVES = {
    "reversed": (KIDS, lambda kids: kids.reverse(), None),
    "moved, another edited": (KIDS, _both(_moved(0, 2), _edited(1)), None),
    "edited in place, another moved": (KIDS, _both(_edited(0), _moved(2, 3)), None),
    "one removed": (KIDS, _removed(0), None),
    "alike ones in place, others moved": (ALIKE, _moved(0, 1), None),
    # a new child that shows the program's form of one's text does not take that text
    "a new one showing the same": (KIDS, lambda kids: kids.insert(0, _kid(5.0, "a\ufffdb")),
                                   None),
    "moved and edited": (KIDS, _both(_moved(1, 3), _edited(3)), "children.3"),
    "two edited in place": (KIDS, _both(_edited(0), _edited(1)), "children.0"),
    "alike ones reversed": (ALIKE, lambda kids: kids.reverse(), "children.0"),
    "alike ones, one removed": (ALIKE, _removed(3), "children.4"),
    "alike ones, both removed": (ALIKE, _both(_removed(4), _removed(3)), None),
}


@pytest.mark.parametrize("kids, change, refused_at", MOVES.values(), ids=MOVES.keys())
def test_moved_children_keep_their_texts_or_are_refused(devserver, connect, kids, change,
                                                         refused_at):
    stored = {"key": "moved", "name": "moved", "shape": "collection", "dim": "2d",
              "children": kids}
    other_client(devserver, [("put", "geometry", ["t"], json.dumps(stored), "")])
    app = connect(devserver, language="en")
    doc_id = opened(app, "geometry", "moved")
    sent = j(app.payload_json("geometry"))
    assert [k["label"] for k in sent["children"]] == [documents.program_text(k["label"])
                                                      for k in kids]
    change(sent["children"])
    want = json.loads(json.dumps(kids))
    change(want)
    text = json.dumps(sent, ensure_ascii=False)
    if refused_at is not None:
        with pytest.raises(SessionError) as refusal:
            app.apply_payload_json("geometry", text)
        assert str(refusal.value).startswith(f"{refused_at}: the items were moved or changed")
        want = kids
    saved = program_save(app, "geometry", doc_id, None if refused_at else text)
    assert saved["ok"], saved
    assert stored_payload(devserver, "moved")["children"] == want


# ---------------------------------------------------------------- numbers a float does not hold

BIG = {"key": "big", "name": "big", "type": "isotropic_dispersion",
       "n": {"mode": "constant", "value": "@"}, "k": {"mode": "constant", "value": 0.0}}


def big_text(number):
    return json.dumps(BIG).replace('"@"', number)


def refusal(number):
    return (f"n.value: the stored value {number} cannot be held as a number, so this document "
            "cannot be saved")


def mend_by_field(app):
    app.set_material_field("n.value", "1.7")


def mend_by_payload(app):
    app.apply_payload_json("material", app.payload_json("material").replace("1e400", "1.7"))


@pytest.mark.parametrize("mend", [mend_by_field, mend_by_payload], ids=["field", "payload"])
def test_an_edit_of_a_number_a_float_does_not_hold_mends_the_document(devserver, connect,
                                                                       mend):
    other_client(devserver, [("put", "material", ["t"], big_text("1e400"), "")])
    app = connect(devserver, language="en")
    doc_id = opened(app, "material", "big")
    # the program is given the stored text and sends it back unchanged
    assert '"value": 1e400' in app.payload_json("material")
    checked = j(app.validate_doc("material"))
    assert (checked["ok"], checked["message"]) == (False, refusal("1e400"))
    saved = program_save(app, "material", doc_id)
    assert (saved["ok"], saved["message"]) == (False, refusal("1e400"))
    mend(app)
    assert j(app.validate_doc("material"))["ok"]
    assert program_save(app, "material", doc_id)["ok"]
    assert stored_payload(devserver, "big")["n"]["value"] == pytest.approx(1.7)


def test_a_save_as_refuses_until_the_number_is_mended(devserver, connect):
    other_client(devserver, [("put", "material", ["t"], big_text("1e400"), "")])
    app = connect(devserver, language="en")
    doc_id = opened(app, "material", "big")
    held = app.payload_json("material")
    mend_by_field(app)
    other_client(devserver, [("delete", "big")])
    asked = program_save(app, "material", doc_id)
    assert asked.get("save_as_pending"), asked
    # the program sends the payload it held before the edit
    app.apply_payload_json("material", held)
    refused = j(app.confirm_save_as("material", "big_again", "t"))
    assert (refused["ok"], refused["message"]) == (False, refusal("1e400"))
    mend_by_field(app)
    assert j(app.confirm_save_as("material", "big_again", "t"))["ok"]
    assert stored_payload(devserver, "big_again")["n"]["value"] == pytest.approx(1.7)


def test_a_refresh_reads_another_number_a_float_does_not_hold(devserver, connect):
    other_client(devserver, [("put", "material", ["t"], big_text("1e400"), "")])
    app = connect(devserver, language="en")
    opened(app, "material", "big")
    assert j(app.validate_doc("material"))["message"] == refusal("1e400")
    # a float holds neither: the texts still differ
    other_client(devserver, [("edit", "big", big_text("2e400"))])
    app.refresh()
    assert j(app.validate_doc("material"))["message"] == refusal("2e400")
    assert '"value": 2e400' in app.payload_json("material")


LONG = "9" * 400
# (kind, object, layer, path, value text, the path named): each setter refuses what the
# reader of a stored payload cannot hold, in the reader's words.
BEYOND = [
    ("films", "patterned_stack", "0", "repeat", LONG, "repeat"),
    ("films", "patterned_stack", "0", "depth", "1e400", "depth"),
    ("material", "sio2_fused_const", None, "n.value", LONG, "n.value"),
    ("material", "sio2_fused_const", None, "n.value", "-1E+400", "n.value"),
]


def group_stack(app):
    """The films document as one coating group."""
    while j(app.films_layers_list_json())["labels"]:
        app.remove_films_layer("0")
    app.add_films_layer("coating_group", "sio2_fused_const", "")


@pytest.mark.parametrize("kind, key, layer, path, value, named", BEYOND,
                         ids=[f"{b[0]}-{b[3]}-{b[4][:6]}" for b in BEYOND])
def test_a_setter_refuses_a_number_the_reader_refuses(devserver, connect, kind, key, layer,
                                                      path, value, named):
    app = connect(devserver, language="en")
    opened(app, kind, key)
    if kind == "films" and path == "repeat":
        group_stack(app)
    before = app.payload_json(kind)
    with pytest.raises(SessionError) as refused:
        if kind == "films":
            app.set_films_layer_field(layer, path, value)
        else:
            app.set_material_field(path, value)
    shown = value if len(value) <= 24 else f"{value[:12]}… ({len(value)} characters)"
    assert str(refused.value) == f"{named}: the value {shown} cannot be held as a number"
    assert str(refused.value).split(f"{shown} ")[1] in refusal("1e400")
    assert app.payload_json(kind) == before


# ---------------------------------------------------------------- a change of type

TYPED = {"key": "typed", "name": "typed", "type": "isotropic_dispersion",
         "n": {"mode": "constant", "value": 1.5}, "k": {"mode": "constant", "value": 0.0},
         "flag": True, "count": 0, "thermal": {"enabled": 1, "coeffs": [0, 0, 0, 0, 0, 0.2]},
         "t_ref": {"specified": True, "T_ref_C": 20.0}}

# (member, the value sent back in its place, a change): 0 and 0.0 are one JSON number
RETYPED = {"true to 1": ("flag", 1, True), "0 to false": ("count", False, True),
           "true to true": ("flag", True, False), "0 to 0.0": ("count", 0.0, False)}


@pytest.mark.parametrize("member, sent, change", RETYPED.values(), ids=RETYPED.keys())
def test_a_payload_sent_back_with_another_type_is_a_change(devserver, connect, member, sent,
                                                           change):
    other_client(devserver, [("put", "material", ["t"], json.dumps(TYPED), "")])
    app = connect(devserver, language="en")
    doc_id = opened(app, "material", "typed")
    payload = j(app.payload_json("material"))
    payload[member] = sent
    app.apply_payload_json("material", json.dumps(payload))
    assert j(app.shell_json("material"))["dirty"] is change
    assert j(app.save_doc(doc_id))["ok"]
    stored = stored_payload(devserver, "typed")[member]
    assert stored == sent and isinstance(stored, bool) is isinstance(sent, bool)


def test_a_field_set_to_a_bool_where_a_number_was_stored_is_a_change(devserver, connect):
    other_client(devserver, [("put", "material", ["t"], json.dumps(TYPED), "")])
    app = connect(devserver, language="en")
    doc_id = opened(app, "material", "typed")
    app.set_material_field("thermal.enabled", "true")
    assert j(app.shell_json("material"))["dirty"] is True
    assert j(app.save_doc(doc_id))["ok"]
    assert stored_payload(devserver, "typed")["thermal"]["enabled"] is True


# (number text, whether a float holds it): the reader's one pass over the text finds each
# wherever it stands, also across the pieces it maps at a time
NUMBERS = [("1e308", True), ("1e400", False), ("1E+0400", False), ("-2e400", False),
           ("1e-400", True), ("2" * 210 + "e99", False), ("9" * 209 + "e99", True),
           ("9" * 400, False), ("9" * 308, True), ("0." + "0" * 300 + "1e400", True)]


@pytest.mark.parametrize("pad", [0, json_marks.PIECE - 8, json_marks.PIECE - 150])
@pytest.mark.parametrize("number, held", NUMBERS, ids=[n[:12] for n, _ in NUMBERS])
def test_the_reader_finds_every_number_a_float_does_not_hold(number, held, pad):
    payload, deep = documents.read_payload('{"pad": "%s", "x": [%s]}' % (" " * pad, number))
    assert not deep
    value = payload["x"][0]
    assert isinstance(value, documents.Unheld) is not held
    assert held or (value.text, value.at) == (number, "x.0")


def test_moved_items_are_paired_without_comparing_each_with_each(monkeypatch):
    """Items holding texts the program cannot show, all moved: each is compared with the items
    of its own texts only, so a long list is paired in time that grows with it."""
    from clients.user.gui_session import documents, held_texts, json_values
    n = 300
    held = {"children": [{"note": f"n{i}\ud800", "x": i} for i in range(n)]}
    given = {"children": [{"note": f"n{i}\ufffd", "x": i} for i in reversed(range(n))]}
    calls = []
    same = json_values.same_json
    for module in (json_values, held_texts):
        monkeypatch.setattr(module, "same_json", lambda a, b: (calls.append(1), same(a, b))[1])
    out = documents.as_held(given, held)
    assert [c["note"] for c in out["children"]] == [f"n{i}\ud800" for i in reversed(range(n))]
    assert len(calls) < 20 * n, len(calls)


def test_a_number_read_again_is_found_after_the_first_reading_is_dropped():
    """Two equal numbers a float does not hold, the first dropped while the second is kept:
    the second is still found (a set of them by value lost it with the first)."""
    first = documents.read_payload('{"x": 1e400}')[0]
    second = documents.read_payload('{"x": 1e400}')[0]
    del first
    gc.collect()
    assert [p for p, _ in documents.unheld_in(second)] == ["x"]
