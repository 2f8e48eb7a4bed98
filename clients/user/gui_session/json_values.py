"""The values of stored JSON texts: the parse bounded in its nesting, numbers a float does not
hold (Unheld), the cyclic collector paused for a parse and a large value frozen out of its
reach, a stored payload's members, and values compared as JSON (same_json).

Stored payload = {"key": opened_key, "name": name, **body}; reading a stored payload drops
"key" and "name" and hands the rest to the kind's module, which maps the sample set's simple
forms into its schema and keeps every member it does not know, so a save writes them back.
References are {"$ref": key} objects wherever they appear.

Other clients may store any JSON object. A stored member of the wrong type reads as absent (a
reference as a missing one, also a {"$ref"} whose key is not a text); an object whose member
in its kind module's STRUCTURE has the wrong type is not opened as a document. A number a
float does not hold (1e400) stays in the body as an Unheld: its readers take it as absent,
a writer of JSON writes its text back, and the document is not saved while it holds one.
"""
import contextlib
import decimal
import functools
import gc
import itertools
import json
import math
import re
import sys
import weakref

from . import json_marks
from .errors import SessionError


def parse_object(text):
    """A JSON object text as a dictionary, read as read_json reads it; raises naming what it
    is not."""
    try:
        value = read_json(text)
    except TooDeepText:
        raise SessionError("err.payload.deep", limit=MAX_NESTING) from None
    except (TypeError, ValueError):
        raise SessionError("err.payload.json") from None
    if not isinstance(value, dict):
        raise SessionError("err.payload.object")
    return value


# Nesting of a stored payload that the session takes: deeper ones (the server takes far
# deeper) would outrun the walks, copies and writers of a document.
MAX_NESTING = 100

# Bytes of a JSON text mapped so that a number that may lie beyond a float shows as a run:
# digits as "0", "e" and "E" as "e", "+" as itself, everything else as a blank.
_NUMBER_BYTES = bytes(ord("0") if chr(b).isdigit() and b < 128 else ord("e") if b in b"eE"
                      else b if b == ord("+") else ord(" ") for b in range(256))
# An exponent of three digits or more, or more digits before the point than a float can
# carry with an exponent of two (10^210 x 10^99 is over the largest float).
_BEYOND_FLOAT = (b"e000", b"e+000", b"0" * 210)


class Unheld:
    """A number of a JSON text that a float does not hold (1e400, a 400-digit integer),
    kept with its text where the document holds it. Its readers take it as a value of
    another type (absent); a writer of JSON writes its text back; it equals a number text
    of the same value. `at` is the field path it was read at."""
    __slots__ = ("text", "at", "_value", "__weakref__")
    # every one not dropped, by identity: none, no document holds one. Not a WeakSet: equal
    # ones would share one entry, which the first of them dropped would take with it.
    live = weakref.WeakValueDictionary()

    def __init__(self, text):
        self.text, self.at, self._value = text, "", decimal.Decimal(text)
        Unheld.live[id(self)] = self

    @property
    def json_text(self):
        return self.text

    def __eq__(self, other):
        return isinstance(other, Unheld) and self._value == other._value

    def __hash__(self):
        return hash(self._value)

    def __repr__(self):
        return f"Unheld({self.text!r})"

    def __copy__(self):
        return self

    def __deepcopy__(self, memo):
        return self


def _float(text):
    v = float(text)
    return v if math.isfinite(v) else Unheld(text)


def _int(text):
    # float() takes any length; int() refuses texts of more than 4300 digits
    return int(text) if math.isfinite(float(text)) else Unheld(text)


def _depth():
    """The calls that count toward the recursion limit in the caller: the least limit
    that sys.setrecursionlimit takes there, less one (a frame the interpreter entered from
    C counts more than once)."""
    limit = sys.getrecursionlimit()
    lo, hi = 1, limit
    while lo < hi:
        mid = (lo + hi) // 2
        try:
            sys.setrecursionlimit(mid)
        except RecursionError:
            lo = mid + 1
        else:
            hi = mid
    sys.setrecursionlimit(limit)
    return lo - 2           # this call and the caller's


def _bounded_loads(text, margin, **hooks):
    """json.loads(text, **hooks) with the recursion limit `margin` calls above MAX_NESTING
    levels from here: a deeper text raises RecursionError in the parse."""
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(_depth() + MAX_NESTING + margin)
    try:
        return json.loads(text, **hooks)
    finally:
        sys.setrecursionlimit(limit)


_FLOAT_TEXT = re.compile(r"-?[0-9]+(?:\.[0-9]+(?:[eE][-+]?[0-9]+)?|[eE][-+]?[0-9]+)")
_SAMPLED = 1 << 16              # characters whose numbers tell whether they repeat
_SHARED_FROM = 1 << 20          # a shorter text is parsed as it is: sharing saves it little
_FLOATS_KEPT = 4096


def _sharing(text):
    """json.loads hooks that give one object for each number text they saw last and for
    each reference {"$ref": key} of the parse, for a large text whose sampled numbers mostly
    repeat (a layout's coordinates on a grid, its shapes on a few materials): the value
    holds a third less and is parsed as fast or faster; {} for another text, where they
    would only cost. A shared reference is safe as the body is never changed in place
    (edits copy the path they change, edit_copy)."""
    if len(text) < _SHARED_FROM:
        return {}
    sample = _FLOAT_TEXT.findall(text, 0, _SAMPLED)
    if len(sample) < 64 or 2 * len(set(sample)) > len(sample):
        return {}
    refs = {}

    def one_ref(obj):
        if len(obj) == 1:
            key = obj.get("$ref")
            if type(key) is str:
                return refs.setdefault(key, obj)
        return obj
    return {"parse_float": functools.lru_cache(maxsize=_FLOATS_KEPT)(float),
            "object_hook": one_ref}


def _loads_within(text):
    """_bounded_loads(text, _MARGIN), numbers and references shared (_sharing) where it
    pays. The hooks' calls take a level of the bound, so a text they find too deep is parsed
    again without."""
    hooks = _sharing(text)
    if hooks:
        try:
            return _bounded_loads(text, _MARGIN, **hooks)
        except RecursionError:
            pass
    return _bounded_loads(text, _MARGIN)


def _margin():
    """The fewest calls above the nesting that json's own layers take."""
    fits, over = "[" * MAX_NESTING + "]" * MAX_NESTING, "[" * (MAX_NESTING + 1) + "]" * (
        MAX_NESTING + 1)
    for margin in range(64):
        try:
            _bounded_loads(fits, margin)
        except RecursionError:
            continue
        try:
            _bounded_loads(over, margin)
        except RecursionError:
            return margin
    raise RuntimeError("json parses without a bound on its nesting")


_MARGIN = _margin()


class TooDeepText(ValueError):
    """A JSON text that nests deeper than MAX_NESTING."""


def may_hold_unheld(text):
    """False when no number of a JSON text can lie beyond a float (one pass over bytes)."""
    overlap = max(map(len, _BEYOND_FLOAT)) - 1
    for _, raw in json_marks.pieces(text, overlap=overlap):
        mapped = raw.translate(_NUMBER_BYTES)
        if any(run in mapped for run in _BEYOND_FLOAT):
            return True
    return False


@contextlib.contextmanager
def collector_paused():
    """The cyclic garbage collector paused, for building many objects that hold no cycles:
    its passes over them would add a third or more to the work."""
    paused = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if paused:
            gc.enable()


FREEZE_BYTES = 1 << 22     # a text whose value read_json moves out of the collector's reach


class Freeze:
    """The one owner of the collector's freeze (gc.freeze): read_json freezes all that is
    alive after the parse of a large text, and the documents that hold a body read from one
    are counted (`hold`); what is frozen goes back in the collector's reach (gc.unfreeze,
    into its oldest generation) only when the last of them is let go (`release`). Closing a
    small document thus leaves an open large body out of the collections' walk.

    Freezing again while one is held freezes what is alive then too (the new value, the
    documents opened since): nothing frozen is walked until the last large document closes,
    so cyclic garbage among it waits for that; what holds no cycle is freed by its
    reference count, frozen or not. A document let go without a close leaves the count
    when it is freed."""

    def __init__(self):
        self._holders = weakref.WeakSet()

    def freeze(self):
        gc.freeze()

    def hold(self, holder, text):
        """`holder` counted while `text`, the text its body was read from (or None), is
        large (read_json froze the body)."""
        if text is not None and len(text) >= FREEZE_BYTES:
            self._holders.add(holder)
        else:
            self._holders.discard(holder)

    def release(self, holder):
        """`holder` closed: what is frozen is thawed once no large one is left."""
        self._holders.discard(holder)
        if not self._holders and gc.get_freeze_count():
            gc.unfreeze()

    def held(self):
        return len(self._holders)


FROZEN = Freeze()


def read_json(text):
    """The value of a JSON text, numbers a float does not hold as Unheld (each with the
    field path it is at). Raises TooDeepText for one nesting deeper than MAX_NESTING,
    ValueError for one that is no JSON.

    The value of a text of FREEZE_BYTES or more is frozen (gc.freeze) with all else then
    alive, garbage collected before: else the first collections after it walk its millions
    of young containers (seconds), and the full ones again (Freeze: FROZEN owns it)."""
    large = len(text) >= FREEZE_BYTES
    if large:
        gc.collect()        # cheap while the rest is frozen; no garbage gets frozen
    # The objects json makes hold no cycles (collector_paused); a finaliser a collection
    # ran could also take the calls the bound leaves.
    with collector_paused():
        try:
            value = _loads_within(text)
        except RecursionError:
            raise TooDeepText() from None
        if may_hold_unheld(text):
            # within the bound: the hooks' calls have room
            value = json.loads(text, parse_float=_float, parse_int=_int)
            for path, u in unheld_in(value):
                u.at = path
        if large:
            FROZEN.freeze()
    return value


def read_payload(text):
    """(payload dictionary, nesting too deep): {} for a text that is no JSON object or
    nests deeper than MAX_NESTING. A number a float does not hold is an Unheld."""
    try:
        payload = read_json(text or "{}")
    except TooDeepText:
        return {}, True
    except (TypeError, ValueError):
        return {}, False
    return (payload if isinstance(payload, dict) else {}), False


def unheld_in(value):
    """[(field path, Unheld)] of the numbers a float does not hold in a parsed value, by
    path. One read into the schema's form deeper than where it was stored ("n": 1e400 as
    n.value) is named where it was stored."""
    if not Unheld.live:
        return []
    found, todo = [], [((), value)]
    while todo:
        path, v = todo.pop()
        items = v.items() if isinstance(v, dict) else enumerate(v) if isinstance(v, list) else ()
        for k, x in items:
            if isinstance(x, Unheld):
                where = ".".join(map(str, path + (k,)))
                found.append((x.at if x.at and where.startswith(x.at + ".") else where, x))
            elif isinstance(x, (dict, list)):
                todo.append((path + (k,), x))
    return sorted(found, key=lambda f: f[0])


def usable_payload(obj):
    """payload_of(obj), or None for a payload that nests too deep to be used."""
    payload, deep = read_payload(obj.get("payload_json"))
    return None if deep else payload


def payload_of(obj):
    """The payload dictionary of a database object; {} when it is not a JSON object or nests
    too deep. A number a float does not hold is an Unheld."""
    return read_payload(obj.get("payload_json"))[0]


def split_body(payload):
    """(name, body) of a stored payload: "key" and "name" leave the body. The body holds the
    payload's own member values (a payload is read afresh for each body): a large mesh is
    not copied."""
    body = dict(payload)
    body.pop("key", None)
    name = body.pop("name", "")
    return (name if isinstance(name, str) else ""), body


def same_json(a, b):
    """Whether two parsed JSON values are equal, types kept: Python's True == 1 would take
    another writer's change of a bool into a number for none."""
    if a is b:                  # an edit shares what it did not change
        return True
    if isinstance(a, bool) or isinstance(b, bool):
        return a is b
    if isinstance(a, (int, float)) or isinstance(b, (int, float)):
        return isinstance(a, (int, float)) and isinstance(b, (int, float)) and a == b
    if isinstance(a, dict):
        return (isinstance(b, dict) and a.keys() == b.keys()
                and all(same_json(v, b[k]) for k, v in a.items()))
    if isinstance(a, list):
        if not isinstance(b, list) or len(a) != len(b):
            return False
        if _number_rows(a) and _number_rows(b):
            return a == b           # compared in C: a mesh's lists, a polygon's vertices
        return all(same_json(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


_NUMBERS = frozenset((int, float))


def _number_rows(value):
    """Whether a list holds numbers alone, or lists of numbers alone (no bool, no Unheld):
    there Python's == is same_json."""
    kinds = set(map(type, value))
    if kinds <= _NUMBERS:
        return True
    return kinds == {list} and set(map(type, itertools.chain.from_iterable(value))) <= _NUMBERS
