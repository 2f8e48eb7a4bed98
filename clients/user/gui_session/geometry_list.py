"""The children's list of the geometry form (geometry_shapes_list_json), and that list after an
edit made from the one before it for what the edit changed (changes.Change).

Reads the body (geometry.py): the root's "shape" and "dim", each child's "shape" and
"material", the "name" of a child that is a collection, {"$ref": key} children with the
referenced geometries' types. Writes the reply: "is_collection", "root_type", "dim",
"dim_locked", "error", "labels" ("[i] type · material key", "[i] geometry_collection · name",
"[i] type → key" of a reference) and "types".
"""
import itertools

import numpy as np

from . import documents as d
from .geometry_schema import COLLECTION_FORM_TYPE, children_of, form_type, is_3d
from .replies import clean, data, json_text
from .stored_text import splice_spans
from .walks import COLLECTION, shape_type


def _label(i, shape, ref_types):
    if d.is_ref(shape):
        key = d.ref_key(shape)
        return f"[{i}] {form_type(ref_types.get(key, '')) or '?'} → {key}"
    if not isinstance(shape, dict):
        return f"[{i}] ?"
    t = form_type(shape_type(shape))
    extra = (d.text_or(shape.get("name")) if t == COLLECTION_FORM_TYPE
             else d.ref_key(shape.get("material")))
    return f"[{i}] {t or '?'}" + (f" · {extra}" if extra else "")


def _type_of(shape, ref_types):
    return (form_type(ref_types.get(d.ref_key(shape), "")) if d.is_ref(shape) else
            form_type(shape_type(shape)))


def _list_head(body, kids):
    """The members of the children's list before its labels."""
    is_coll = shape_type(body) == COLLECTION
    dim = body.get("dim", "empty") if is_coll else ("3d" if is_3d(shape_type(body)) else "2d")
    return {"is_collection": is_coll, "root_type": form_type(shape_type(body)), "dim": dim,
            "dim_locked": bool(kids) and dim != "empty" if is_coll else True, "error": ""}


def shapes_list(body, ref_types):
    """The children's list of the form."""
    kids = children_of(body)
    return {**_list_head(body, kids), "labels": [_label(i, k, ref_types) for i, k in
                                                 enumerate(kids)],
            "types": [_type_of(k, ref_types) for k in kids]}


_TYPES_LEAD = ', "types": '
_POWERS = 10 ** np.arange(1, 19, dtype=np.int64)


def _digits(numbers):
    """The decimal digits of each non-negative integer of an array."""
    return 1 + np.searchsorted(_POWERS, numbers, side="right")


class ShapesList:
    """What shapes_reply made: the data reply `text` of the children `kids`, the members
    before its lists (`head`), `labels` and `types`; where each label's text, then each
    type's, lies in `text` (`lengths`, and `at`: where the two lists' texts start), or
    None when they were not found."""

    def __init__(self, kids, head, labels, types, text, lengths=None, at=None):
        self.kids, self.head, self.labels, self.types = kids, head, labels, types
        self.text, self.lengths, self.at = text, lengths, at

    def starts(self):
        """Where the text of each label, then of each type, starts."""
        n, steps = len(self.labels), self.lengths + 2          # each item and its ", "
        starts = np.cumsum(steps) - steps + 1
        starts[:n] += self.at[0]
        if n:
            starts[n:] += self.at[1] - int(starts[n]) + 1
        return starts


def shapes_reply(body, ref_types, prior=None, change=None):
    """The children's list (shapes_list) as a data reply that replies.clean leaves as it
    is, in a ShapesList. `prior`, that of a body before an edit, with the same ref_types, and
    `change`, the changes.Change from its children (prior.kids) to these: when the head is
    the same, only the children the edit put in are labelled, the labels after a hunk that
    changed the count numbered again, their texts spliced into its text and its lists updated
    in place; a text none of whose labels and types changed is the same text."""
    kids = children_of(body)
    head = _list_head(body, kids)
    if prior is not None and prior.lengths is not None and prior.head == head:
        found = (_relabelled(kids, prior, ref_types, change)
                 if all(r == k == 1 for _, r, k in change.hunks) else
                 _renumbered(kids, prior, ref_types, change))
        if found is not None:
            return found
    listed = shapes_list(body, ref_types)
    labels, types = listed["labels"], listed["types"]
    lead = data(**head)[:-1] + ', "labels": '
    texts = json_text(labels, ensure_ascii=False), json_text(types, ensure_ascii=False)
    made = lead + texts[0] + _TYPES_LEAD + texts[1] + "}"
    text = clean(made)
    n = len(labels)
    lengths = np.fromiter(map(len, itertools.chain(labels, types)), np.int64, 2 * n) + 2
    # each item written as itself in quotes, none escaped, and nothing cleaned
    if text is not made or any(len(t) != int(part.sum()) + 2 * n
                               for t, part in zip(texts, (lengths[:n], lengths[n:]))):
        return ShapesList(kids, head, labels, types, text)
    return ShapesList(kids, head, labels, types, text, lengths,
                      (len(lead), len(lead) + len(texts[0]) + len(_TYPES_LEAD)))


def _written(item):
    """The text of a label or type in the kept list, or None where the program's form
    (replies.clean) would differ from it."""
    written = json_text(item, ensure_ascii=False)
    listed = f"[{written}]"        # cleaned as in a list
    return written if clean(listed) is listed else None


def _relabelled(kids, prior, ref_types, change):
    """shapes_reply after a change that replaced children, as many as before."""
    n = len(kids)
    edits = []                 # (piece, its label or type, its text) of each one changed
    for i, _, _ in change.hunks:
        for piece, old, new in ((i, prior.labels[i], _label(i, kids[i], ref_types)),
                                (n + i, prior.types[i], _type_of(kids[i], ref_types))):
            if new != old:
                written = _written(new)
                if written is None:
                    return None                # the program's form differs: made whole
                edits.append((piece, new, written))
    text, lengths, at = prior.text, prior.lengths, prior.at
    if edits:
        text, lengths = splice_spans(text, prior.starts(), lengths,
                                     [(piece, written) for piece, _, written in sorted(edits)])
        at = (at[0], at[1] + int(lengths[:n].sum() - prior.lengths[:n].sum()))
    for piece, new, _ in edits:
        (prior.labels if piece < n else prior.types)[piece % n] = new
    return ShapesList(kids, prior.head, prior.labels, prior.types, text, lengths, at)


def _renumbered(kids, prior, ref_types, change):
    """shapes_reply after a change of one hunk that took out `removed` children and put in
    `inserted` at `at`: the labels after it numbered again."""
    (at, removed, inserted, _), = change.steps()
    m, n = len(prior.labels), len(kids)
    labels = [_label(i, kids[i], ref_types) for i in range(at, at + inserted)]
    types = [_type_of(kids[i], ref_types) for i in range(at, at + inserted)]
    written = [_written(t) for t in labels + types]
    if None in written:
        return None
    # "[j] rest" of each later child as "[j + shift] rest"
    tail = [f"[{i}] {label[label.index(' ') + 1:]}"
            for i, label in zip(range(at + inserted, n), prior.labels[at + removed:])]
    starts, lengths = prior.starts(), prior.lengths
    end = (lambda piece: int(starts[piece]) + int(lengths[piece]))
    put = ", ".join(written[:inserted] + [json_text(tail, ensure_ascii=False)[1:-1]] * bool(tail))
    cut = end(at - 1) if at else prior.at[0] + 1
    put = (", " if at and put else "") + put
    close = prior.at[1] - len(_TYPES_LEAD) - 1          # the labels' "]"
    typed = ", ".join(written[inserted:])
    if removed:
        a, b = int(starts[m + at]), end(m + at + removed - 1)
        if not typed:
            a, b = (a - 2, b) if at else (a, b + 2 * (at + removed < m))
    elif at:
        a = b = end(m + at - 1)
        typed = ", " + typed
    else:
        a = b = int(starts[m])
        typed += ", "
    text = "".join((prior.text[:cut], put, prior.text[close:a], typed, prior.text[b:]))
    old_at = np.arange(at + removed, m)
    new_lengths = np.concatenate([
        lengths[:at], np.array([len(w) for w in written], np.int64)[:inserted],
        lengths[at + removed:m] + _digits(old_at + inserted - removed) - _digits(old_at),
        lengths[m:m + at], np.array([len(w) for w in written[inserted:]], np.int64),
        lengths[m + at + removed:]])
    prior.labels[at:] = labels + tail
    prior.types[at:at + removed] = types
    listed = cut - prior.at[0] + len(put) + 1
    return ShapesList(kids, prior.head, prior.labels, prior.types, text, new_lengths,
                      (prior.at[0], prior.at[0] + listed + len(_TYPES_LEAD)))
