"""The cut of a body's text from its stored text and the splice of an edit's children, rule by
rule, and both against json.loads and json.dumps on random texts and edits; the scans of JSON
marks beside them (a text's nesting, its "$ref" members)."""
import collections
import copy
import json
import random

import pytest

from clients.user.gui_session import changes, json_marks, reads, stored_text
from clients.user.gui_session.replies import dumps

HEAD = {"key": "k", "name": "n"}
PIECES = [1 << 22, 7, 61, 150]       # characters scanned at a time: most cut the children


def _kid(i, **extra):
    return {"shape": "poly", "vertices": [[i, 0.5], [i + 0.25, 1.0]], **extra}


def _inner(i):
    """A collection child: its own "key", "name" and "children" stand below the top level."""
    return {"shape": "collection", "key": "x", "name": "inner", "children": [_kid(i)]}


def _body(kids=None, **extra):
    return {"shape": "collection", "dim": "2d", "note": "children",
            "children": [_kid(0), _kid(1), _kid(2), _kid(3)] if kids is None else kids,
            **extra}


def _text(body, **options):
    return (json.dumps({**HEAD, **body}, **options) if options else dumps({**HEAD, **body}))


def _spliced_text(body):
    """A stored text with the children `body` holds laid out another way."""
    return _text(body).replace("}, {", "},{")


_PLAIN = _text(_body())
# (stored text, what the cut gives: its text with the children placed, not placed, or none)
CUTS = {
    "as the session writes": (_PLAIN, "placed"),
    "no children": (_text(_body([])), "placed"),
    "children first": (dumps({**HEAD, "children": [_kid(0), _kid(1)], "dim": "2d"}), "placed"),
    "head's names and children below the top level": (
        _text(_body([_kid(0), _inner(1), _kid(2)])), "placed"),
    "brackets in texts": (_text(_body([_kid(0, label="}]{["), _kid(1, label="[[")])),
                          "placed"),
    "non-ASCII before and in the children": (
        _text(_body([_kid(0, label="µm 材料"), _kid(1), _kid(2, label="é")], title="ü")),
        "placed"),
    "head laid out otherwise": (_text(_body(), separators=(",", ":")), None),
    "head in another order": (dumps({"name": "n", "key": "k", **_body()}), None),
    "an escape": (_text(_body([_kid(0, label="µ")]), ensure_ascii=True), None),
    "a quote in a text": (_text(_body([_kid(0, label='a "b')])), None),
    # the same value again: the parse's head is the text's first
    "name given again": (_PLAIN[:-1] + ', "name": "n"}', None),
    "key given again": (_PLAIN[:-1] + ', "key": "k"}', None),
    "name given again, blanks before its colon": (_PLAIN[:-1] + ', "name" \n\t: "n"}', None),
    "a name's text as a value, no colon after it": (_PLAIN[:-1] + ', "x": "name"}', "placed"),
    "children given again": (_PLAIN[:-1] + ', "children": []}', None),
    "children given again after another value": (
        '{"key": "k", "name": "n", "children": 5, ' + _PLAIN[len(dumps(HEAD)) + 1:], None),
    "children no list": (_text(_body({"a": [{"b": 1}]})), "not placed"),
    "a child no object": (_text(_body([_kid(0), 5, _kid(1)])), "not placed"),
    "the last child no object": (_text(_body([_kid(0), _kid(1), None])), "not placed"),
    "a child a list": (_text(_body([_kid(0), [{"a": 1}], _kid(1)])), "not placed"),
    "children laid out otherwise": (_spliced_text(_body()), "not placed"),
}


def _check_spans(text, kids, spans):
    got, starts, lengths = spans
    assert got is kids and len(starts) == len(lengths) == len(kids)
    for kid, at, n in zip(kids, starts, lengths):
        assert text[at:at + n] == dumps(kid)


@pytest.mark.parametrize("piece", PIECES, ids=lambda n: f"piece {n}")
@pytest.mark.parametrize("row", CUTS)
def test_the_cut_of_a_stored_text(monkeypatch, row, piece):
    monkeypatch.setattr(stored_text, "_SCAN", piece)
    stored, expect = CUTS[row]
    body = json.loads(stored)
    head = {"key": body.pop("key"), "name": body.pop("name")}
    found = stored_text.stored_body_text(stored, head, body)
    if expect is None:
        assert found is None
        return
    text, spans = found
    assert json.loads(text) == body
    assert (spans is not None) == (expect == "placed")
    if spans is None:
        return
    assert text == dumps(body)
    _check_spans(text, body["children"], spans)
    # an edit of the last child and then of the first splices into the cut text
    for i in (-1, 0)[:len(body["children"])]:
        new = dict(body, children=list(body["children"]))
        new["children"][i] = _kid(9, label="edited µ")
        text, spans = stored_text.children_text(new, (body, text, spans))
        assert text == dumps(new)
        _check_spans(text, new["children"], spans)
        body = new


def _renamed(body):
    return dict(body, dim="3d")


def _reordered(body):
    return {"children": body["children"], **{k: v for k, v in body.items() if k != "children"}}


def _replaced(*at):
    def edit(body):
        kids = list(body["children"])
        for i in at:
            kids[i] = _kid(10 + i)
        return dict(body, children=kids)
    return edit


def _member_added(body):
    return {**body, "roi_um": [0, 1, 0, 1]}


def _removed(*at):
    def edit(body):
        return dict(body, children=[k for i, k in enumerate(body["children"]) if i not in at])
    return edit


def _added(at, count=1):
    def edit(body):
        kids = list(body["children"])
        kids[at:at] = [_kid(7 + k) for k in range(count)]
        return dict(body, children=kids)
    return edit


def _copied(body):
    """The same values in other objects: each child written again."""
    return copy.deepcopy(body)


_MANY = [_kid(i) for i in range(changes.CHANGED + 6)]

# (edit of a body with its text and spans, children written again: the splice's when it holds,
# all of them when it does not[, the body when not _body()])
SPLICES = {
    "nothing changed": (lambda b: dict(b), 0),
    "one child replaced whose text an earlier child has too": (
        _replaced(2), 1, _body([_kid(2), _kid(1), _kid(2), _kid(3)])),
    "more children replaced than are spliced": (
        _replaced(*range(changes.CHANGED + 1)), len(_MANY), _body(_MANY)),
    "one child replaced": (_replaced(1), 1),
    "the first and the last replaced": (_replaced(0, 3), 2),
    "every child replaced": (_copied, 4),
    "the last child removed": (_removed(3), 0),
    "the first child removed": (_removed(0), 0),
    "a middle child removed": (_removed(2), 0),
    "two children removed": (_removed(1, 2), 0),
    "the only child removed": (_removed(0), 0, _body([_kid(0)])),
    "a child removed whose text an earlier child has too": (
        _removed(2), 0, _body([_kid(2), _kid(1), _kid(2), _kid(3)])),
    "more children removed than are spliced": (
        _removed(*range(changes.CHANGED + 1)), len(_MANY) - changes.CHANGED - 1, _body(_MANY)),
    "as many removed as are spliced": (
        _removed(*range(changes.CHANGED)), 0, _body(_MANY)),
    "a child added last": (_added(4), 1),
    "a child added first": (_added(0), 1),
    "a child added in the middle": (_added(2), 1),
    "a child added after one whose text an earlier child has too": (
        _added(3), 1, _body([_kid(2), _kid(1), _kid(2), _kid(3)])),
    "a child added to none": (_added(0), 1, _body([])),
    "more children added than are spliced": (
        _added(1, changes.CHANGED + 1), 4 + changes.CHANGED + 1),
    "as many added as are spliced": (_added(1, changes.CHANGED), changes.CHANGED),
    "a member added": (_member_added, 4),
    "the members in another order": (_reordered, 4),
    "another member's value replaced": (_renamed, 4),
}


@pytest.mark.parametrize("row", SPLICES)
def test_the_splice_of_an_edit(monkeypatch, row):
    edit, written, *given = SPLICES[row]
    body = given[0] if given else _body()
    before = stored_text.children_text(body)
    new = edit(body)
    calls = []
    real = stored_text.json_text
    monkeypatch.setattr(stored_text, "json_text",
                        lambda value, **o: (calls.append(value), real(value, **o))[1])
    text, spans = stored_text.children_text(new, (body, *before))
    assert text == dumps(new)
    _check_spans(text, new["children"], spans)
    assert sum(isinstance(c, dict) and c.get("shape") == "poly" for c in calls) == written


# ---------------------------------------------------------------- random texts and edits

_CHARS = 'ab ab /µ材{}[],:"\\\n\u2028'
_NAMES = ["children", "name", "key", "$ref", "shape", "a", "µ", "b\"", "c\\"]


def _string(r):
    # one in four with a character json escapes
    return "".join(r.choice(_CHARS[:-4] if r.random() < 0.75 else _CHARS)
                   for _ in range(r.randrange(4)))


def _value(r, depth):
    pick = r.randrange(10 if depth < 4 else 5)
    if pick == 0:
        return r.choice([0, -7, 10 ** 20, 0.5, -1e-05, 1e22, 3.0, 2.5e-300])
    if pick == 1:
        return r.choice([True, False, None])
    if pick in (2, 3, 4):
        return _string(r) if r.random() < 0.5 else r.choice(_NAMES[:-2])
    if pick in (5, 6):
        return [_value(r, depth + 1) for _ in range(r.randrange(3))]
    if pick == 7 and r.random() < 0.5:
        return {"$ref": r.choice(["m", 'q"', "µ", "\\"])}
    return _object(r, depth + 1)


def _object(r, depth):
    return {r.choice(_NAMES[:-2] if r.random() < 0.9 else _NAMES) if r.random() < 0.6
            else _string(r): _value(r, depth)
            for _ in range(r.randrange(4))}


def _child(r):
    return _object(r, 1) if r.random() < 0.9 else _value(r, 3)


def _random_body(r):
    body = {k: v for k, v in _object(r, 1).items() if k not in ("key", "name")}
    body.pop("children", None)
    items = list(body.items())
    kids = [_child(r) for _ in range(r.randrange(6))]
    items.insert(r.randrange(len(items) + 1), ("children", kids))
    return dict(items)


def _random_text(r, payload):
    """(a text of the payload, whether the cut takes it: None where the form does not say)."""
    form = r.random()
    if form < 0.7:
        text = dumps(payload) if form < 0.6 else json.dumps(payload)
        return text, "\\" not in text
    if form < 0.8:
        return json.dumps(payload, separators=(",", ":")), False
    if form < 0.9:
        text = dumps(payload).replace("}, {", "},{")
        return text, None if "\\" not in text else False
    again = r.choice(['"name": "n"', '"children": []', '"x": {}'])
    text = dumps(payload)[:-1] + ", " + again + "}"
    return text, again == '"x": {}' and "\\" not in text


def _random_edit(r, body):
    new = dict(body)
    kids = new["children"] = list(body["children"])
    pick = r.randrange(6)
    if pick < 3 and kids:
        for _ in range(r.randrange(1, 3)):
            kids[r.randrange(len(kids))] = _child(r)
    elif pick == 3 and kids:
        del kids[r.randrange(len(kids))]
    elif pick == 4:
        kids.insert(r.randrange(len(kids) + 1), _child(r))
    else:
        name = r.choice([k for k in new if k != "children"] or ["added"])
        new[name] = _value(r, 2)
    return new


class _Members(list):
    """An object as its text holds it: (name, value) pairs, a name given again kept."""


def _as_written(text):
    return json.loads(text, object_pairs_hook=_Members)


def _depth(value):
    if isinstance(value, _Members):
        return 1 + max((_depth(v) for _, v in value), default=0)
    if isinstance(value, list):
        return 1 + max(map(_depth, value), default=0)
    return 0


def _refs(value):
    if isinstance(value, _Members):
        for k, v in value:
            if k == "$ref" and isinstance(v, str):
                yield v
            yield from _refs(v)
    elif isinstance(value, list):
        for v in value:
            yield from _refs(v)


def _placing(text, kids, spans, exact):
    got, starts, lengths = spans
    assert got is kids and len(starts) == len(lengths) == len(kids)
    for kid, at, n in zip(kids, starts, lengths):
        assert (text[at:at + n] == dumps(kid)) if exact else json.loads(text[at:at + n]) == kid


def test_cut_and_splice_against_json_on_random_texts(monkeypatch):
    monkeypatch.setattr(stored_text, "_SCAN", stored_text._SCAN)
    monkeypatch.setattr(json_marks, "PIECE", json_marks.PIECE)
    r = random.Random(58)
    cut = placed = 0
    for case in range(3000):
        stored_text._SCAN = r.choice([1 << 22, 1 << 22, 5, 40])
        json_marks.PIECE = r.choice([1 << 18, 1 << 18, 4, 16])
        payload = {**HEAD, **_random_body(r)}
        stored, taken = _random_text(r, payload)
        parsed = json.loads(stored)
        # the scans of marks: the nesting and the references
        written = _as_written(stored)
        assert json_marks.deeper_than(stored, 3) == (_depth(written) > 3), stored
        assert collections.Counter(reads.ref_texts(stored)) == \
            collections.Counter(_refs(written)), stored
        head = {"key": parsed.pop("key"), "name": parsed.pop("name")}
        body = parsed
        exact = stored == dumps({**head, **body})
        found = stored_text.stored_body_text(stored, head, body)
        if taken is not None:
            assert (found is not None) == taken, stored
        if found is None:
            found = stored_text.children_text(body)
            exact = True
        else:
            cut += 1
            if taken:
                assert (found[1] is not None) == all(isinstance(k, dict)
                                                     for k in body["children"]), stored
        text, spans = found
        assert json.loads(text) == body and (not exact or text == dumps(body)), stored
        placed += spans is not None
        for _ in range(2):
            new = _random_edit(r, body)
            before = (body, text, spans) if spans is not None else None
            text, spans = stored_text.children_text(new, before)
            assert json.loads(text) == new and (not exact or text == dumps(new)), (stored, new)
            _placing(text, new["children"], spans, exact)
            body = new
    assert cut > 1000 and placed > 2000     # the random texts reach every branch


# ---------------------------------------------------------------- "$ref" members

@pytest.mark.parametrize("value, keys", [
    ({"a": {"$ref": "m"}, "b": [{"$ref": "n"}]}, ["m", "n"]),
    ({'"$ref': "x"}, []),                                   # a member named with a quote
    ({"a": '"$ref": "x"'}, []),                             # a text
    ({"a": "\\", "$ref": "y"}, ["y"]),                      # after an escaped backslash
    ({"a": 'q"', "b": {"$ref": 'z"\\'}}, ['z"\\']),
    ({"$ref": 5, "b": {"$ref": "µ"}}, ["µ"]),
])
@pytest.mark.parametrize("piece", [1 << 18, 1, 3])
def test_ref_members_are_read_where_they_are_members(monkeypatch, value, keys, piece):
    monkeypatch.setattr(json_marks, "PIECE", piece)
    for text in (json.dumps(value), json.dumps(value, ensure_ascii=False)):
        assert list(reads.ref_texts(text)) == keys, text
