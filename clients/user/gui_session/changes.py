"""What an edit changed of a body's children: one description per edit (Change), which the
body's text (stored_text), the shapes list and the checks (geometry), the 2D arrays
(editor_data.shapes2d) and the raster (editor_data.raster_view) update for the children it
names, all else kept.

Reads two bodies of the geometry schema (geometry.py): dictionaries with a "children" list,
the members beside it compared as objects (an edit's copy shares them with the body before
it). Writes nothing of a payload.

A Change from a body `before` (its children `old`) to a body after (`kids`):
  before  that body itself, held with the Change (Document.built_on finds the Change again
          by it, as the very object)
  hunks   ascending (at, removed, inserted): old[at:at + removed] gave way to kids[new:new +
          inserted], where new is at plus the shift of the hunks before (new_at); between
          hunks the children are the same objects
Found by identity, the children compared as objects: with as many children as before, each
replaced child is a hunk (i, 1, 1); with another count, one hunk spans the children between
the longest common head and tail. None when the bodies differ beside the children (other
member names, their order, other objects), when either has no "children" list, or when more
than CHANGED children were taken out or more than CHANGED put in.
"""
import itertools
import operator

import numpy as np

CHANGED = 64                  # at most this many children taken out, and as many put in


def replaced(old, new, bound):
    """The indices where list `new` holds another object than `old` (of the same length),
    at most bound + 1 of them, found without a Python step per item."""
    return list(itertools.islice(itertools.compress(
        itertools.count(), map(operator.is_not, old, new)), bound + 1))


def _same_run(old, new, most):
    """How many leading items of `old` and `new` (iterables of at least `most` items) are the
    same objects, at most `most`."""
    return next(itertools.compress(itertools.count(), map(
        operator.is_not, itertools.islice(old, most), new)), most)


class Change:
    """See the module: the body before, its children (`old`), the children after (`kids`)
    and the hunks."""

    def __init__(self, before, kids, hunks):
        self.before, self.old, self.kids, self.hunks = before, before["children"], kids, hunks

    @classmethod
    def between(cls, before, body):
        """The Change from body `before` to `body`, or None (the module's rules)."""
        if not isinstance(before, dict) or not isinstance(body, dict):
            return None
        old, kids = before.get("children"), body.get("children")
        if not isinstance(old, list) or not isinstance(kids, list) or \
                list(before) != list(body) or any(
                    body[k] is not before[k] for k in body if k != "children"):
            return None
        m, n = len(old), len(kids)
        if m == n:
            changed = replaced(old, kids, CHANGED)
            if len(changed) > CHANGED:
                return None
            return cls(before, kids, [(i, 1, 1) for i in changed])
        head = _same_run(old, kids, min(m, n))
        tail = _same_run(reversed(old), reversed(kids), min(m, n) - head)
        removed, inserted = m - tail - head, n - tail - head
        if removed > CHANGED or inserted > CHANGED:
            return None
        return cls(before, kids, [(head, removed, inserted)])

    def steps(self):
        """(at, removed, inserted, new_at) of each hunk: new_at is where its children start in
        `kids`."""
        shift = 0
        for at, removed, inserted in self.hunks:
            yield at, removed, inserted, at + shift
            shift += inserted - removed

    def removed(self):
        """The indices in `old` of the children taken out."""
        return [i for at, r, _, _ in self.steps() for i in range(at, at + r)]

    def inserted(self):
        """The indices in `kids` of the children put in."""
        return [i for _, _, k, new in self.steps() for i in range(new, new + k)]

    def moved(self, i):
        """The index in `kids` of old child i that stayed; None for one taken out."""
        shift = 0
        for at, removed, inserted in self.hunks:
            if i < at:
                break
            if i < at + removed:
                return None
            shift += inserted - removed
        return i + shift

    def spliced(self, items, made):
        """A list of one entry per child of `kids` from `items` (one per child of `old`): each
        hunk's entries replaced by made(i) of each child i it put in."""
        out, pos = [], 0
        for at, removed, inserted, new in self.steps():
            out += items[pos:at]
            out += [made(i) for i in range(new, new + inserted)]
            pos = at + removed
        out += items[pos:]
        return out

    def spliced_rows(self, array, made):
        """The same of a numpy array of one row per child of `old`: each hunk's rows replaced
        by the row made(i) of each child i it put in."""
        pieces, pos = [], 0
        for at, removed, inserted, new in self.steps():
            pieces.append(array[pos:at])
            pieces += [np.asarray(made(i), array.dtype).reshape((1,) + array.shape[1:])
                       for i in range(new, new + inserted)]
            pos = at + removed
        pieces.append(array[pos:])
        return np.concatenate(pieces)
