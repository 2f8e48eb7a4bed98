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

The splice (children_text given the body before and what the edit changed, a
changes.Change) takes the text of the children each hunk took out and puts in the texts of
those it put in (with their ", "), all else kept: where the edit made one hunk and the text
it takes out (with a neighbour child's where it takes out nothing) occurs nowhere before its
place, the text is replaced in one copy (str.replace); else the pieces are joined. Without a
Change (the bodies differ beside their children, or too many children changed) each child is
written again.

Bodies hold no replies.Numbers (a reply's form, never a document's).
"""
import json

import numpy as np

from . import json_marks
from .changes import Change
from .replies import dumps, json_text

_SCAN = 1 << 22                # characters scanned at a time
_OPTIONS = {"ensure_ascii": False, "allow_nan": False}


_FOUND_HERE = object()


def children_text(body, before=None, change=_FOUND_HERE):
    """(text, spans) of a dictionary with a "children" list: its text as dumps writes it
    and where each child lies. Given `before` (the body before an edit, its text and spans)
    and `change` (changes.Change from that body to this one; found here when not given), only
    the changed children are written again; else each child is written on its own. None for
    a body of another form."""
    kids = body.get("children") if isinstance(body, dict) else None
    if not isinstance(kids, list):
        return None
    if before is not None:
        if change is _FOUND_HERE:
            change = Change.between(before[0], body)
        spliced = _spliced(change, *before[1:]) if change is not None else None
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


def _spliced(change, old_text, spans):
    old_kids, starts, lengths = spans
    if not len(old_kids) and change.hunks:
        return None             # an empty list has no child to place the new ones by
    kids = change.kids
    texts = {i: json_text(kids[i], **_OPTIONS) for i in change.inserted()}
    new_lengths = change.spliced_rows(lengths, lambda i: len(texts[i]))
    first = int(starts[0]) if len(starts) else 0
    spans = (kids, _starts(first, new_lengths), new_lengths)
    if not change.hunks:
        return old_text, spans
    if len(change.hunks) > 1:         # children replaced, as many as before
        text, _ = splice_spans(old_text, starts, lengths,
                               [(at, texts[at]) for at, _, _ in change.hunks])
        return text, spans
    (at, removed, inserted, new), = change.steps()
    put = ", ".join(texts[i] for i in range(new, new + inserted))
    end = (lambda i: int(starts[i]) + int(lengths[i]))
    if removed:
        a, b = int(starts[at]), end(at + removed - 1)
        if not put:             # its ", " goes too
            if at:
                a -= 2
            elif at + removed < len(old_kids):
                b += 2
    elif at:                    # after the child before it
        a, b = int(starts[at - 1]), end(at - 1)
        put = old_text[a:b] + ", " + put
    else:                       # before the first child
        a, b = int(starts[0]), end(0)
        put = put + ", " + old_text[a:b]
    taken = old_text[a:b]
    if old_text.find(taken, 0, b) == a:
        # the first of its text: replaced in one copy, where slices and their join make two
        return old_text.replace(taken, put, 1), spans
    return "".join((old_text[:a], put, old_text[b:])), spans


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


def _members(text, names, a, b):
    """(index, name) in order of each '"name"' of `names` in text[a:b] that a colon follows
    (after blanks): the places a member of that name may stand. Found by str.find: a regular
    expression that starts with a quote tries every quote of the text."""
    found = []
    for name in names:
        quoted = '"%s"' % name
        at = text.find(quoted, a, b)
        while at >= 0:
            end = at + len(quoted)
            while end < b and text[end].isspace():
                end += 1
            if end < b and text[end] == ":":
                found.append((at, name))
            at = text.find(quoted, at + 1, b)
    return sorted(found)


def _placed(text, names, kids):
    """(spans, ) of an object text without escapes: spans of its top-level "children" list
    when that holds `kids`, else None. None for a text with one of `names` or a second
    "children" at its top level."""
    names = list(dict.fromkeys([*names, "children"]))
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
        where, steps, levels, braces, _ = scan.piece(text, a, b, strings=False)
        first = 0                   # the first bracket of the children's list in the piece
        for at, name in _members(text, names, a, b):
            i = int(np.searchsorted(where, at))
            if (int(levels[i - 1]) if i else depth) != 1:
                continue
            if name != "children" or state != "before":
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
