"""Two stored texts compared from the parts they differ in (stored_state.same_by_parts) against
the comparison of their whole values, on the texts the session writes and others' edits of
them; lists of numbers compared whole."""
import json
import random
import re

import pytest

from clients.user.gui_session import json_values, stored_state
from clients.user.gui_session.replies import dumps
from clients.user.gui_session.stored_text import children_text

HEAD = {"key": "layout", "name": "layout"}


def _child(i):
    return {"shape": "poly", "center": [0.0, 0.0], "angle": 0.0,
            "material": {"$ref": "pd/glass_n15"}, "note": f"pillar {i}",
            "vertices": [[float(i), 0.0], [i + 0.5, 0.0], [i + 0.5, 0.5]]}


# a child that names a member "name" and "children" of its own
_GROUP = {"shape": "collection", "name": "group", "children": [_child(100)]}


def _stored(count=12, nested=False, tail=True):
    """(stored text, read_children) as the session writes a body and places its children;
    `nested`: with _GROUP first."""
    body = {"shape": "collection", "dim": "2d",
            "children": [_GROUP] * nested + [_child(i) for i in range(count)]}
    if tail:
        body["background"] = {"$ref": "pd/air"}
    text, spans = children_text(body)
    stored = text.replace("{", dumps(HEAD)[:-1] + ", ", 1)
    offset = len(dumps(HEAD)) - 1 + len(", ") - len("{")
    return stored, (offset, spans[1], spans[2])


def _whole(a, b):
    try:
        return json_values.same_json(json_values.read_json(a), json_values.read_json(b))
    except ValueError:
        return False


def _in_child(t, i, old, new):
    child = json.dumps(_child(i))
    assert child in t, (i, t)
    return t.replace(child, child.replace(old, new, 1), 1)


def _name(t, new):
    return t.replace('"name": "layout"', f'"name": {new}', 1)


def _tail(t, new):
    return t.replace('"background": {"$ref": "pd/air"}', f'"background": {new}', 1)


# (case, the other text made from the stored one, the same value)
ROWS = [
    ("the name", lambda t: _name(t, '"theirs"'), False),
    ("the name longer", lambda t: _name(t, '"a much longer name"'), False),
    ("the name escaped, the same", lambda t: _name(t, '"l\\u0061yout"'), True),
    ("the name spaced, the same", lambda t: _name(t, ' "layout"  '), True),
    ("the name of another type", lambda t: _name(t, "7"), False),
    ("a member after the children", lambda t: _tail(t, '{"$ref": "pd/glass"}'), False),
    ("a member after the children respelt", lambda t: _tail(t, '{ "$ref" : "pd/\\u0061ir"}'),
     True),
    ("a number of a child", lambda t: _in_child(t, 5, "[5.0, 0.0]", "[5.25, 0.0]"), False),
    ("a number of a child respelt", lambda t: _in_child(t, 5, "[5.0, 0.0]", "[5E0, 0]"), True),
    ("a number of the last child", lambda t: _in_child(t, 11, "[11.0, 0.0]", "[11.5, 0.0]"),
     False),
    ("a child's text escaped", lambda t: _in_child(t, 2, "pillar", "\\u0070illar"), True),
    ("the name and a child", lambda t: _in_child(_name(t, '"x"'), 4, "[4.0, 0.0]", "[4.5, 0.0]"),
     False),
    ("the name respelt and a child respelt",
     lambda t: _in_child(_name(t, '"\\u006cayout"'), 4, "[4.0, 0.0]", "[4e0, 0.0]"), True),
    ("a child and the member after", lambda t: _tail(
        _in_child(t, 4, "[4.0, 0.0]", "[4.5, 0.0]"), '{"$ref": "x"}'), False),
    ("the name, then again with its old value",
     lambda t: _name(t, '"x", "name": "layout"'), True),
    ("the name again later", lambda t: t[:-1] + ', "name": "theirs"}', False),
    ("the name again later, escaped",
     lambda t: _name(t, '"x"')[:-1] + ', "n\\u0061me": "layout"}', True),
    ("a child changed, the old children again later", lambda t: _in_child(
        t, 3, "[3.0, 0.0]", "[3.5, 0.0]")[:-1] + ', "children": '
        + json.dumps(json.loads(t)["children"]) + "}", True),
    ("a member of the stored text's twice, the first changed",
     lambda t: _tail(t, '{"$ref": "x"}'), True),
    ("a child taken out", lambda t: t.replace(", " + json.dumps(_child(6)), "", 1), False),
    ("a child added at the end", lambda t: t.replace(
        json.dumps(_child(11)), json.dumps(_child(11)) + ", " + json.dumps(_child(12)), 1),
     False),
    ("the members in another order",
     lambda t: '{"name": "layout", "key": "layout", ' + t[len('{"key": "layout", "name": '
                                                         '"layout", '):], True),
    ("the whole text spaced out", lambda t: json.dumps(json.loads(t), indent=1), True),
    ("a number beyond a float", lambda t: _in_child(t, 5, "[5.0, 0.0]", "[1e400, 0.0]"), False),
    ("no JSON", lambda t: t[:-1], False),
]


@pytest.mark.parametrize("case, theirs, same", ROWS, ids=[r[0] for r in ROWS])
@pytest.mark.parametrize("nested", [False, True], ids=["plain", "nested"])
def test_a_text_compared_by_its_parts(case, theirs, same, nested):
    old, children = _stored(nested=nested)
    if "stored text's twice" in case:
        old = old[:-1] + ', "background": {"$ref": "pd/air"}}'
    new = theirs(old)
    assert _whole(new, old) is same
    found = stored_state.same_by_parts(old, new, *children)
    assert found in (None, same), found
    assert stored_state.same_state((new, [], ""), (old, [], ""), children) is same


# rows that the parts alone tell, read without the whole text
TOLD = ["the name", "the name longer", "the name escaped, the same", "a number of a child",
        "a number of a child respelt", "the name and a child", "a child and the member after",
        "the name respelt and a child respelt", "a member after the children respelt",
        "a child taken out", "a number of the last child"]


@pytest.mark.parametrize("case", TOLD)
def test_the_parts_tell_without_the_whole_text(case, monkeypatch):
    old, children = _stored(count=200)
    new = dict((r[0], r[1]) for r in ROWS)[case](old)
    read = _reads(monkeypatch)
    assert stored_state.same_by_parts(old, new, *children) is not None
    assert max(read) < 2 * len(json.dumps(_child(0))), read


def _reads(monkeypatch):
    """The lengths of the texts read_json parses from now on."""
    read = []
    parse = stored_state.read_json
    monkeypatch.setattr(stored_state, "read_json", lambda t: (read.append(len(t)), parse(t))[1])
    return read


# (case, the other text, the characters of parts read at most, as a share of the text)
@pytest.mark.parametrize("case, theirs, share", [
    ("the name with blanks after it", lambda t: _name(t, '"layout"  '), 0.001),
    ("a child taken out, and a children member after the changed ones", lambda t: t.replace(
        json.dumps(_child(0)) + ", ", "", 1)[:-1] + ', "children": []}', 0.5),
])
def test_parts_that_do_not_tell_are_read_no_further(case, theirs, share, monkeypatch):
    """A difference the parts do not tell stops the reading of parts: beside a part read
    already, or once the parts add up to a quarter of the text."""
    old, children = _stored(count=200)
    read = _reads(monkeypatch)
    assert stored_state.same_by_parts(old, theirs(old), *children) is None
    assert sum(read) < share * len(old), (sum(read), len(old))


_PIECES = ['"x"', "1", "1.0", "1e0", "[1, 2]", "[1,2]", "{}", "true", "null", '"\\u0078"', "2",
           '"y"', "[ ]", "[]", '{"a": 1}', '{"a":1.0}', "0", "-0", "false"]
_TOKEN = re.compile(r'"(?:[^"\\]|\\.)*"(?!:)|-?[0-9][0-9.eE+-]*|true|false|null')


def _respelt(token, rng):
    """The same value written another way."""
    if token.startswith('"'):
        return json.dumps(json.loads(token), ensure_ascii=False).replace(
            "a", "\\u0061").replace("e", "\\u0065")
    if token[0] in "-0123456789":
        return rng.choice([f"{float(token)!r}", f"{float(token):e}", f"{float(token) * 10}e-1"])
    return token


def test_random_edits_against_the_whole_comparison():
    rng = random.Random(7)
    told = set()
    for _ in range(600):
        old, children = _stored(count=rng.randint(1, 6), nested=rng.random() < 0.3,
                                tail=rng.random() < 0.5)
        new = old
        for _ in range(rng.randint(1, 3)):
            # a value put in place of another, a member added at the end, or a blank put in
            pick = rng.random()
            a, b = rng.choice([m.span() for m in _TOKEN.finditer(new)])
            if pick < 0.4:
                new = new[:a] + rng.choice(_PIECES) + new[b:]
            elif pick < 0.8:
                new = new[:a] + _respelt(new[a:b], rng) + new[b:]
            elif pick < 0.9:
                new = new[:-1] + rng.choice([', "name": "layout"}', ', "name": "y"}',
                                             ', "children": []}'])
            else:
                at = rng.randrange(len(new))
                new = new[:at] + " " + new[at:]
        found = stored_state.same_by_parts(old, new, *children)
        assert found in (None, _whole(new, old)), (old, new, found)
        told.add(found)
    assert told == {None, True, False}


@pytest.mark.parametrize("a, b, same", [
    ([[0.0, 1.0], [2.0, 3.0]], [[0, 1], [2.0, 3.0]], True),
    ([[0, 1], [1, 2]], [[0, True], [1, 2]], False),
    ([[0, True], [1, 2]], [[0, 1], [1, 2]], False),
    ([1, 0], [True, False], False),
    ([[0, 1], [1, 2]], [[0, 1], [1, 2, 3]], False),
    ([[0, 1], [1, 2]], [[0, 1], {"a": 2}], False),
    ([[0, 1], [1, 2]], [[0, 1], "ab"], False),
    ([[1e400], [1]], [[1e400], [1]], True),
    ([[0, 1], [1, 2]], [(0, 1), (1, 2)], False),
])
def test_lists_of_numbers_compared_whole_keep_json_types(a, b, same):
    """Rows of numbers are compared in one piece; a bool is no number there either."""
    def parsed(v):      # 1e400 as the reader of a stored text holds it
        return json_values.read_json(json.dumps(v).replace("Infinity", "1e400")) \
            if not isinstance(v[1], tuple) else v
    assert json_values.same_json(parsed(a), parsed(b)) is same
    assert json_values.same_json(parsed(b), parsed(a)) is same
