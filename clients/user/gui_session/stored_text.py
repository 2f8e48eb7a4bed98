"""A body's JSON text with the places of its children, and the two ways to it that write less
than the body: the cut of an opened body's text from its stored text, and the splice of an
edit's children into the text before the edit. Either text reads as the body (json.loads);
a written part is laid out as replies.dumps writes it.

Spans (children, starts, lengths): the body's "children" list and where each child's text lies
in the body's text (character indices), the children one ", " apart.

The cut (stored_body_text) takes the stored text of {**head, **body} when
  - the text starts with head's members as dumps writes them, then ", ";
  - it holds no backslash (payload_json has no escape that dumps would not write);
  - no member of head and no second "children" stands at its top level;
and places the children when the top-level "children" is a list of objects, as many as the
body has, one ", " apart. The text is scanned a piece at a time, each piece ending after a
closing brace (no member name holds one).

The splice (children_text given the body before) writes again only the children that are not
the same objects as before, when the body has the same member names in the same order, its
other members are the same objects, its children are as many and at most SPLICED_CHILDREN of
them were replaced; one replaced child whose text occurs nowhere before it is replaced in
the text in one copy.

Bodies hold no replies.Numbers (a reply's form, never a document's).
"""
import itertools
import json
import operator
import re

import numpy as np

from . import json_marks
from .replies import dumps, json_text

_SCAN = 1 << 22                # characters scanned at a time
SPLICED_CHILDREN = 64          # at most this many replaced children are spliced in
_OPTIONS = {"ensure_ascii": False, "allow_nan": False}


def children_text(body, before=None):
    """(text, spans) of a dictionary with a "children" list: its text as dumps writes it
    and where each child lies. Given `before` (the body before an edit, its text and spans),
    only the changed children are written again where the splice's rules hold; else each
    child is written on its own. None for a body of another form."""
    kids = body.get("children") if isinstance(body, dict) else None
    if not isinstance(kids, list):
        return None
    if before is not None:
        spliced = _spliced(body, kids, *before)
        if spliced is not None:
            return spliced
    texts = [json_text(k, **_OPTIONS) for k in kids]
    members = [json.dumps(k, ensure_ascii=False) + ": " +
               ("[" + ", ".join(texts) + "]" if k == "children" else json_text(v, **_OPTIONS))
               for k, v in body.items()]
    lengths = np.fromiter(map(len, texts), np.int64, len(texts))
    del texts
    at = 1 + sum(len(m) + 2 for m in members[:list(body).index("children")]) + \
        len('"children": [')
    return "{" + ", ".join(members) + "}", (kids, _starts(at, lengths), lengths)


def _starts(at, lengths):
    return at + np.cumsum(lengths + 2) - (lengths + 2)


def replaced(old, new, bound):
    """The indices where list `new` holds another object than `old` (of the same length),
    at most bound + 1 of them, found without a Python step per item."""
    return list(itertools.islice(itertools.compress(
        itertools.count(), map(operator.is_not, old, new)), bound + 1))


def splice_spans(text, starts, lengths, written):
    """(text, lengths) with the span of each (i, new) of `written` (ascending i), the one at
    starts[i] of lengths[i] characters, replaced by `new`; `lengths` itself is kept."""
    pieces, pos, lengths = [], 0, lengths.copy()
    for i, new in written:
        start = int(starts[i])
        pieces += [text[pos:start], new]
        pos = start + int(lengths[i])
        lengths[i] = len(new)
    pieces.append(text[pos:])
    return "".join(pieces), lengths


def _spliced(body, kids, old_body, old_text, spans):
    old_kids, starts, lengths = spans
    if len(kids) != len(old_kids) or list(body) != list(old_body) or any(
            body[k] is not old_body[k] for k in body if k != "children"):
        return None
    changed = replaced(old_kids, kids, SPLICED_CHILDREN)
    if len(changed) > SPLICED_CHILDREN:
        return None
    if len(changed) == 1:
        i, at = changed[0], int(starts[changed[0]])
        old = old_text[at:at + int(lengths[i])]
        if old_text.find(old, 0, at + len(old)) == at:
            # the first of its text: replaced in one copy, where slices and their join make two
            text = json_text(kids[i], **_OPTIONS)
            lengths = lengths.copy()
            lengths[i] = len(text)
            return old_text.replace(old, text, 1), (kids, _starts(int(starts[0]), lengths),
                                                    lengths)
    text, lengths = splice_spans(old_text, starts, lengths,
                                 [(i, json_text(kids[i], **_OPTIONS)) for i in changed])
    return text, (kids, _starts(int(starts[0]) if len(starts) else 0, lengths), lengths)


def stored_body_text(stored, head, body):
    """(text, spans) of `body` cut from `stored`, the stored JSON text of {**head, **body}
    with the same values, without writing it; spans are None when its children are not
    placed. None for a text the cut does not take (the module's rules)."""
    lead = dumps(head)[:-1] + ", "
    if not stored.startswith(lead) or "\\" in stored:
        return None
    text = "{" + stored[len(lead):]
    kids = body.get("children")
    found = _placed(text, list(head), kids if isinstance(kids, list) else None)
    return None if found is None else (text, found[0])


def _placed(text, names, kids):
    """(spans, ) of an object text without escapes: spans of its top-level "children" list
    when that holds `kids`, else None. None for a text with one of `names` or a second
    "children" at its top level."""
    member = re.compile('"(%s)"\\s*:' % "|".join(map(re.escape, [*names, "children"])))
    scan = json_marks.Scan()
    opens, closes = [], []
    state = "before"                # the children: before, in (their value), after
    size, b = len(text), 0
    while b < size:
        a = b
        cut = text.rfind("}", a, a + _SCAN)
        cut = cut if cut >= 0 else text.find("}", a + _SCAN)
        b = size if cut < 0 else cut + 1
        depth = scan.depth
        where, steps, levels, braces, _ = scan.piece(text, a, b)
        first = 0                   # the first bracket of the children's list in the piece
        for m in member.finditer(text, a, b):
            i = int(np.searchsorted(where, m.start()))
            if (int(levels[i - 1]) if i else depth) != 1:
                continue
            if m.group(1) != "children" or state != "before":
                return None         # a member given again
            # the list's bracket when `kids` is one (they are the text's "children")
            state, first = "in", i + 1
        if state == "in":
            w, lv, br, up = where[first:], levels[first:], braces[first:], steps[first:]
            end = np.flatnonzero(lv < 2)
            stop = int(end[0]) if len(end) else len(w)
            w, lv, br, up = w[:stop], lv[:stop], br[:stop], up[:stop]
            opens.append(w[(lv == 3) & br & (up == 1)])
            closes.append(w[(lv == 2) & br & (up == -1)])
            if len(end):
                state = "after"
    if kids is None or state != "after":
        return (None,)
    opens = np.concatenate(opens)
    closes = np.concatenate(closes)
    if len(opens) != len(kids) or len(closes) != len(kids) or \
            (opens[1:] - closes[:-1] != 3).any():
        return (None,)
    return ((kids, opens, closes - opens + 1),)
