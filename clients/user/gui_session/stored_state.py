"""Another client's change: what a save replaces of a stored object (stored_state) and whether
two such states hold the same content (same_state), read from the parts of the texts that
differ where the children's places in one of them are known (same_by_parts).
"""
import bisect
import json
import re

import numpy as np

from . import json_marks
from .json_values import read_json, same_json


def stored_state(obj):
    """(payload JSON text, tags, comment) of a database object: what a save replaces. Tags
    are sorted, so that an order the server chose is no change."""
    return obj.get("payload_json") or "{}", sorted(obj.get("tags") or []), obj.get("comment") or ""


def same_state(a, b, children=None):
    """Whether two stored_state values hold the same content; texts that differ are compared
    as JSON, so that another writer's spacing or number form is no change (1e400 and 2e400
    are two numbers, though a float holds neither). `children`: where the children of b's
    text lie (Document.read_children), so that only the members and children the texts
    differ in are read (same_by_parts)."""
    if a[1:] != b[1:]:
        return False
    if a[0] == b[0]:
        return True
    if children is not None:
        found = same_by_parts(b[0], a[0], *children)
        if found is not None:
            return found
    try:
        return same_json(read_json(a[0]), read_json(b[0]))
    except (TypeError, ValueError):
        return False


def first_difference(a, i, b, j):
    """The first index k of a at or after i at which a[k:] and b[k - i + j:] differ; the end
    of the shorter rest when it begins the other; None when the rests are the same."""
    n = min(len(a) - i, len(b) - j)
    lo = 0
    while lo < n:
        hi = min(lo + _COMPARED, n)
        if a[i + lo:i + hi] != b[j + lo:j + hi]:
            break
        lo = hi
    else:
        return None if len(a) - i == len(b) - j else i + n
    while hi - lo > 1:          # the rests agree before lo, not from lo to hi
        mid = (lo + hi) // 2
        if a[i + lo:i + mid] == b[j + lo:j + mid]:
            lo = mid
        else:
            hi = mid
    return i + lo


_COMPARED = 1 << 16             # characters compared at a time
_DECODER = json.JSONDecoder()
_BLANKS = re.compile(r"[ \t\n\r]*")


def _top_members(text, offset, starts, lengths):
    """[(key, start, end)] of the values of the top-level members of `text`, in text order,
    with "children" (None, ...) for the list whose items stand at `starts` and `lengths`
    (moved by offset); None when the text is not laid out so."""
    if not len(starts):
        return None
    first, last = int(starts[0]) + offset, int(starts[-1] + lengths[-1]) + offset
    members, placed = [], False
    at = _BLANKS.match(text).end()
    if not text.startswith("{", at):
        return None
    at = _BLANKS.match(text, at + 1).end()
    while not text.startswith("}", at):
        if not text.startswith('"', at):
            return None
        key, at = _DECODER.raw_decode(text, at)
        at = _BLANKS.match(text, at).end()
        if not text.startswith(":", at):
            return None
        at = _BLANKS.match(text, at + 1).end()
        if at == first - 1:
            if key != "children" or not text.startswith("]", last):
                return None
            members.append((None, at, last + 1))
            at, placed = last + 1, True
        else:
            end = _DECODER.raw_decode(text, at)[1]
            members.append((key, at, end))
            at = end
        at = _BLANKS.match(text, at).end()
        if text.startswith(",", at):
            at = _BLANKS.match(text, at + 1).end()
        elif not text.startswith("}", at):
            return None
    return members if placed else None


def same_by_parts(old, new, offset, starts, lengths):
    """same_json(read_json(old), read_json(new)) from the parts of the texts that differ
    alone, or None when the parts do not tell. `starts` and `lengths` place the children of
    old's top-level "children" list (moved by offset). From the start, the first character
    the texts differ in is looked up among old's top-level member values and children; the
    value at the same place of new is read (its text ends where its JSON value does) and
    compared with old's, and the comparison goes on after both. The texts between those
    parts are the same, so new is old with those parts replaced: the same value when each
    reads the same; another when one reads otherwise that is old's last member of its name
    (the children list's for a child), and also when new differs again after it but names
    no such member there. A difference outside those parts (spacing between them, members
    in another order) does not tell, nor do parts read that add up to a quarter of the
    text."""
    try:
        members = _top_members(old, offset, starts, lengths)
    except (ValueError, RecursionError):
        return None
    if members is None:
        return None
    keys = [k if k is not None else "children" for k, _, _ in members]
    last = {k: i for i, k in enumerate(keys)}
    member_starts = [s for _, s, _ in members]
    child_ends = starts + lengths
    at_old = at_new = 0
    read, differs, unchecked = 0, False, None
    while True:
        at = first_difference(old, at_old, new, at_new)
        if at is None:
            return not differs
        if unchecked is not None:
            # new differs after a part that reads otherwise: unless it names that member
            # again later, the rest does not matter
            if not json_marks.holds_quoted(new, *unchecked) and new.find("\\", unchecked[1]) < 0:
                return False
            unchecked = None
        m = bisect.bisect_right(member_starts, at) - 1
        if m < 0 or at > members[m][2]:
            return None
        s, e = members[m][1:]
        if members[m][0] is None:           # within the children list: the child there
            i = int(np.searchsorted(starts, at - offset, side="right")) - 1
            if i < 0 or at - offset > child_ends[i]:
                return None
            s, e = int(starts[i]) + offset, int(child_ends[i]) + offset
        if s < at_old:
            return None
        start = at_new + s - at_old
        try:
            end = _DECODER.raw_decode(new, start)[1]
            read += (e - s) + (end - start)
            if read > len(old) // 4:
                return None
            same = same_json(read_json(old[s:e]), read_json(new[start:end]))
        except (ValueError, RecursionError):
            return None
        if not same:
            if last[keys[m]] != m:
                return None     # a later member of old's of that name holds its value
            differs, unchecked = True, (keys[m], end)
        at_old, at_new = e, end
