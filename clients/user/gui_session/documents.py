"""Open documents: header, body, view and state, and the field-path grammar of the setters.

A document (`Document`) is one database object opened for editing, or a new one:
  doc_id          made up by the session ("doc-<n>"), never reused in a run
  kind            "material", "geometry" or "films"
  opened_key      the database key it was opened from; "" for a new document
  name, tags, comment   the header (tags as a list of texts)
  blank_tag       the tags text last sent held an empty entry ("a,,b", "a, "): not saved
  nest_added      geometry: (child index, nest path) of the nested shapes added in this
                  session, oldest first; the nested listing shows them last, in that order
  body            the payload without its "key" and "name" members, in the document schema
                  of the kind's module (materials, geometry, films); payload_json is this body
  view            the visualisation parameters, a copy of the kind's view when opened
  dirty           it differs from the database (a new document is dirty from the start)
  zero_touch      not edited since it was opened or saved (no unsaved-changes prompt)
  untitled_title  the title of a document without a key ("未命名材料 1"), "" otherwise
  save_as_pending, save_as_key, save_as_tags   a save that waits for a key
  read_as         (payload JSON, tags, comment) of the object as last read or written by this
                  session; None for a new document
  changed_seen    the same of another client's version that a save was refused over; a
                  save asked again over that version stores
  as_stored       (body, head) when the body holds the stored payload's own members, so
                  that its text is the stored text (read_as) without head's "key" and
                  "name"; None otherwise
  read_children   (offset, starts, lengths): where the children of the top-level "children"
                  list of read_as's text lie in it (the spans of the body's text, moved by
                  offset), when the open's cut or the save placed them; None otherwise, and
                  again whenever read_as is replaced
  revision        a number no earlier state of any document had: a new one whenever the body,
                  the header, the blank-tag flag or the key is replaced, and at a save
                  (changed); what the session derives from the document is kept per revision
                  (memo), so that a question asked every frame costs nothing while the
                  document stays as it is
  doc_memo        that memo (caches.Memo): emptied at each new revision of the body or the
                  key and when the document is closed (closed); a new revision of the header
                  alone, and a save under the same key, keep what is derived from the body
                  alone (BODY_DERIVED); each value with the stamps of its other inputs
  prior           {name: (body, value)} of what an edit may build on (PRIOR: the 2D shapes'
                  arrays, the shapes list, the body's text with its children's places, a
                  plain layout's checks, the last raster's grid),
                  each with the latest earlier body it was derived from, for the children
                  the new body still holds (the same objects); taken by the next one found,
                  with what the edits since that body changed (change)

Stored payload = {"key": opened_key, "name": name, **body}; reading a stored payload drops
"key" and "name" and hands the rest to the kind's module, which maps the sample set's simple
forms into its schema and keeps every member it does not know, so a save writes them back.
References are {"$ref": key} objects wherever they appear.

Other clients may store any JSON object. A stored member of the wrong type reads as absent (a
reference as a missing one, also a {"$ref"} whose key is not a text); an object whose member
in its kind module's STRUCTURE has the wrong type is not opened as a document. A number a
float does not hold (1e400) stays in the body as an Unheld: its readers take it as absent,
a writer of JSON writes its text back, and the document is not saved while it holds one.
A payload the program sends back holds U+FFFD for each NUL and lone surrogate of a text
(replies carry neither): there the body keeps the stored text (as_held), also in an item
moved in its list, or the body is refused where it cannot be told whose text an item shows.

Field paths (setters): segments joined by "."; a segment is a field name (letters, digits,
underscores) or a list index in decimal without sign or leading zeros; a last segment "add"
(value null) appends, "rem" (value: an index) removes. Values are JSON texts; the quoted texts
"NaN", "Infinity" and "-Infinity" are numbers that no field takes (JSON cannot store them):
they are refused as not finite, except by an open bound of a wavelength window, which keeps
the number it holds.
"""
import bisect
import collections
import contextlib
import copy
import decimal
import functools
import gc
import itertools
import json
import math
import re
import sys
import weakref

import numpy as np

from . import json_marks
from .caches import Memo
from .changes import Change
from .errors import SessionError
from .replies import clean, dumps, storable
from .stored_text import children_text, stored_body_text

_SURROGATE = re.compile("[\ud800-\udfff]")

_NAME = re.compile(r"^[A-Za-z0-9_]+$")
_INDEX = re.compile(r"^(0|[1-9][0-9]*)$")
_NON_FINITE_TEXTS = ("NaN", "Infinity", "-Infinity")
_FLOAT_MAX = int(sys.float_info.max)


_revisions = itertools.count(1)
# Members whose replacement makes a new revision (the body is replaced whole by every edit).
_CONTENT = frozenset(("body", "name", "tags", "comment", "blank_tag", "opened_key"))
_HEADER = frozenset(("name", "tags", "comment", "blank_tag"))
# What the memo derives from the body (and the key) alone; "mesh" entries are named by tuples.
BODY_DERIVED = frozenset(("payload_json", "payload_reply", "children_text", "unheld", "checks",
                          "references", "plain_layout", "shapes_2d", "shapes_list",
                          "plot_nk_json", "rasterization_json", "raster", "geometry_mesh_json",
                          "films_plot_json", "mesh", "change", "child_refs"))
PRIOR = ("shapes_2d", "shapes_list", "children_text", "plain_layout", "raster")


class Document:
    _ids = itertools.count(1)

    def __init__(self, kind, body, *, opened_key="", name="", tags=(), comment="", view=None,
                 untitled_title=""):
        self.changed()
        self.doc_id = f"doc-{next(Document._ids)}"
        self.kind = kind
        self.opened_key = opened_key
        self.name = name
        self.tags = list(tags)
        self.comment = comment
        self.body = body
        self.view = dict(view or {})
        self.dirty = not opened_key
        self.zero_touch = True
        self.untitled_title = untitled_title
        self.untitled_number = 0
        self.save_as_pending = False
        self.save_as_key = ""
        self.save_as_tags = []
        self.ref_types = {}       # geometry: type of each referenced geometry, read when opened
        self.blank_tag = False
        self.nest_added = []
        self.read_as = None
        self.changed_seen = None
        self.as_stored = None     # (body, head) of a body read as read_as[0] holds it

    def __setattr__(self, name, value):
        if name == "read_as":
            self.__dict__["read_children"] = None     # they were those of the text before
        old = self.__dict__.get(name, self)
        if name in _CONTENT and old is not value:
            if name == "body" and old is not self:
                self.__dict__["prior"] = {**self.prior, **{
                    n: (old, v) for n, v in self.doc_memo.values(PRIOR).items()}}
            self.changed(name in _HEADER)
        object.__setattr__(self, name, value)

    def changed(self, body_stays=False):
        """A new revision: what was derived from the document before is dropped, but for
        what the body alone gives when the body stays."""
        self.__dict__["revision"] = next(_revisions)
        memo = self.__dict__.get("doc_memo")
        if memo is None:
            self.__dict__["doc_memo"] = Memo()
            self.__dict__["prior"] = {}
        elif body_stays:
            memo.keep(BODY_DERIVED)
        else:
            memo.clear()

    def memo(self, name, compute, inputs=(), still=None):
        """compute() as found for this revision and `inputs` (the stamps of all else it
        reads: the listings' version, the language, the view), while `still(answer)` holds
        when given (objects on the server read again); computed again once any changed.
        One answer per name is kept (caches.Memo); a new revision empties the memo, so the
        revision is no stamp."""
        return self.doc_memo.get(name, compute, tuple(inputs), still)

    def change(self, before):
        """The changes.Change of the children from body `before` (that of a prior entry) to
        this body, found once per revision for each body before: the entries found for the
        same body share it. None for None."""
        if before is None:
            return None
        return self.memo(("change", id(before)), lambda: Change.between(before, self.body))

    def closed(self):
        """Closed: what was derived from it goes, frozen or not (thaw)."""
        self.doc_memo.clear()
        self.__dict__["prior"] = {}
        thaw()

    def touch(self):
        self.dirty = True
        self.zero_touch = False

    def saved(self, key, written, tags=None):
        """Stored under `key` as `written` (stored_state of what the save wrote)."""
        self.changed(True)
        self.opened_key = key
        self.read_as = written
        held = self.doc_memo.values(("children_text",)).get("children_text")
        if held is not None:        # the text and spans of the body the save wrote
            self._place_children(written[0], *held, {"key": key, "name": self.name})
        self.changed_seen = None
        if tags is not None:
            self.tags = list(tags)
        self.untitled_title = ""
        self.dirty = False
        self.zero_touch = True
        self.save_as_pending = False
        self.save_as_key = ""
        self.save_as_tags = []

    def label(self):
        """Name, else untitled title, else key."""
        return self.name or self.untitled_title or self.opened_key

    def stored_payload(self):
        return {"key": self.opened_key, "name": self.name, **self.body}

    def body_text(self):
        """The body's JSON text (replies.dumps), once per revision of the body: what
        payload_json answers. A body that replaced another is written with the places of
        its children (stored_text.children_text), so that after the next edit of a few
        children only theirs are written again; the body as it was read is cut from the
        stored text where the cut's rules hold; else the first body is written in one piece.
        """
        def written():
            old_body, before = self.prior.pop("children_text", (None, None))
            if before is not None:
                found = children_text(
                    self.body, (old_body, *before) if before[1] is not None else None,
                    self.change(old_body))
            elif self.as_stored is not None and self.as_stored[0] is self.body:
                found = stored_body_text(self.read_as[0], self.as_stored[1], self.body)
                if found is not None:
                    self._place_children(self.read_as[0], *found, self.as_stored[1])
            else:
                found = None
            return found or (dumps(self.body), None)
        return self.memo("payload_json", lambda: self.memo("children_text", written)[0])

    def stored_text(self, key=None):
        """The JSON text of stored_payload() (under `key` when given) as it is stored
        (replies.storable), made from body_text()."""
        head = dumps({"key": self.opened_key if key is None else key, "name": self.name})
        body = self.body_text()
        # one new text: a slice of the body would be a second
        return storable(body.replace("{", head[:-1] + ", ", 1) if len(body) > 2 else head)

    def _place_children(self, stored, text, spans, head):
        """read_children of `stored`, read_as's text: `text` (a body's text with its spans, or
        None) with `head`'s members put in after its "{", as stored_text writes it."""
        offset = len(dumps(head)) - 1 + len(", ") - len("{")
        # storable escaped none of its texts: the children stand where the spans say
        placed = spans is not None and len(stored) == offset + len(text)
        self.read_children = (offset, spans[1], spans[2]) if placed else None


def split_tags(text):
    """The program's comma-separated tags: blanks around each trimmed, empty ones and repeats
    dropped."""
    return list(dict.fromkeys(t.strip() for t in text.split(",") if t.strip()))


def has_blank_tag(text):
    """True when a tags text that is not blank holds an empty entry between its commas."""
    return bool(text.strip()) and any(not t.strip() for t in text.split(","))


# The program's buffers of the header (bytes with the closing NUL).
NAME_BYTES, TAGS_BYTES, COMMENT_BYTES = 512, 1024, 2048
_PROGRAM_ESCAPES = {"n": "\n", "r": "\r", "t": "\t"}


def _cut_utf8(text, cap):
    """`text` cut as the program copies it into a buffer of `cap` bytes: at most cap - 1
    bytes, ending on a character boundary."""
    raw = text.encode("utf-8")
    if len(raw) < cap:
        return text
    cut = cap - 1
    while cut > 0 and cap - 1 - cut < 3 and raw[cut] & 0xC0 == 0x80:
        cut -= 1
    return raw[:cut].decode("utf-8")


def _program_read(text, escapes):
    """A text as the program reads it from a reply: each backslash escape is the character
    after the backslash, except those in `escapes`; "\\u0007" reads as "u0007"."""
    if "\\" not in text:
        return text
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            out.append(escapes.get(text[i + 1], text[i + 1]))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def _in_reply(text):
    """A text inside a reply's JSON, as clean() leaves it."""
    return json.dumps(clean(text), ensure_ascii=False)[1:-1]


def held_text(text, cap):
    """A header text as the program holds it after a reply: read with its escapes, cut to
    its buffer."""
    return _cut_utf8(_program_read(_in_reply(text), _PROGRAM_ESCAPES), cap)


def held_tags(tags):
    """The tags text the program holds for the tags of a reply: each read with its list
    reader (no escapes), joined by commas, cut to its buffer."""
    return _cut_utf8(",".join(_program_read(_in_reply(t), {}) for t in tags), TAGS_BYTES)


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
    live = weakref.WeakSet()        # every one not dropped: none, no document holds one

    def __init__(self, text):
        self.text, self.at, self._value = text, "", decimal.Decimal(text)
        Unheld.live.add(self)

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


FREEZE_BYTES = 1 << 24     # a text whose value read_json moves out of the collector's reach


def thaw():
    """What read_json froze back in the collector's reach (its oldest generation): to call
    where a frozen object may have become cyclic garbage (a document closed)."""
    if gc.get_freeze_count():
        gc.unfreeze()


def read_json(text):
    """The value of a JSON text, numbers a float does not hold as Unheld (each with the
    field path it is at). Raises TooDeepText for one nesting deeper than MAX_NESTING,
    ValueError for one that is no JSON.

    The value of a text of FREEZE_BYTES or more is frozen (gc.freeze) with all else then
    alive, garbage collected before: else the first collections after it walk its millions
    of young containers (seconds), and the full ones again. thaw() undoes it."""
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
            gc.freeze()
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


def program_text(text):
    """A text as the program holds it from a reply: NUL and lone surrogates as U+FFFD."""
    return _SURROGATE.sub("\ufffd", text).replace("\0", "\ufffd")


def as_held(given, held):
    """`given` (a value the program sent back) with `held`'s value wherever given holds
    the program's form of it: a text with NUL or a lone surrogate comes back with U+FFFD in
    their place, which is no edit. Objects pair by member. A list's items pair by index, but
    an item that holds such a text goes with the given item that shows it whole in the
    program's form, wherever that was moved; one edited in place, the only such item not
    found whole, keeps its other texts. Where it cannot be told whose text a given item
    shows (items that differ only in such texts moved, an item moved and edited), raises
    SessionError naming that item: one item's text never goes to another."""
    return _HeldTexts(given, held).pair(given, held, None)


def _program_form(value):
    """A value as the program holds it from a reply (program_text on every text)."""
    if isinstance(value, str):
        return program_text(value)
    if isinstance(value, list):
        return [_program_form(v) for v in value]
    if isinstance(value, dict):
        return {program_text(k): _program_form(v) for k, v in value.items()}
    return value


def _holding(value, rule, out):
    """Whether value holds a text or member name for which rule is true; the ids of its
    lists and objects that hold one go into out."""
    if isinstance(value, str):
        return rule(value)
    has = False
    if isinstance(value, list):
        for v in value:
            if isinstance(v, (str, list, dict)) and _holding(v, rule, out):
                has = True
    elif isinstance(value, dict):
        for k, v in value.items():
            if rule(k) | (isinstance(v, (str, list, dict)) and _holding(v, rule, out)):
                has = True
    if has:
        out.add(id(value))
    return has


def _texts_of(value):
    """The texts and member names of a value in a hashable form, its numbers and literals
    left out: equal for two values same_json holds equal."""
    if isinstance(value, str):
        return value
    if isinstance(value, list):
        return tuple(map(_texts_of, value))
    if isinstance(value, dict):
        return frozenset((k, _texts_of(v)) for k, v in value.items())
    return None


def _loses_text(text):
    return "\0" in text or _SURROGATE.search(text) is not None


def _field_path(path):
    """The field path text of a path kept as (parent, segment) pairs, None at the top."""
    segments = []
    while path is not None:
        path, segment = path
        segments.append(str(segment))
    return ".".join(reversed(segments))


def _moved_at(path):
    return SessionError("err.payload.moved", path=_field_path(path))


class _HeldTexts:
    """as_held of one given value over one held value: the held lists and objects that hold
    a text the program's form changes, found in one walk; those of the given value that
    show U+FFFD, found when a list needs them."""

    def __init__(self, given, held):
        self.given = given
        self.loses = set()
        _holding(held, _loses_text, self.loses)
        self.shows = None

    def _lossy(self, value):
        return _loses_text(value) if isinstance(value, str) else id(value) in self.loses

    def _showing(self, value):
        if self.shows is None:
            self.shows = set()
            _holding(self.given, lambda t: "\ufffd" in t, self.shows)
        return "\ufffd" in value if isinstance(value, str) else id(value) in self.shows

    def pair(self, given, held, path):
        if isinstance(given, str):
            return held if (isinstance(held, str) and given != held
                            and program_text(held) == given) else given
        if isinstance(given, list) and isinstance(held, list):
            if id(held) in self.loses:
                return self._items(given, held, path)
            return ([self.pair(g, h, (path, i)) for i, (g, h) in enumerate(zip(given, held))]
                    + given[len(held):])
        if isinstance(given, dict) and isinstance(held, dict):
            renamed = None
            out = {}
            for k, v in given.items():
                name = k
                if k not in held:
                    if renamed is None:
                        renamed = {program_text(h): h for h in held
                                   if h not in given and program_text(h) != h}
                    name = renamed.get(k, k)
                out[name] = self.pair(v, held[name], (path, name)) if name in held else v
            return out
        return held if isinstance(held, Unheld) and same_json(given, held) else given

    def _items(self, given, held, path):
        """A list of which some held items hold texts the program's form changes: each such
        item is looked for whole, in that form, among the given items that show U+FFFD."""
        out = list(given)
        showing = [k for k, g in enumerate(given) if self._showing(g)]
        # items are compared only within a bucket of the same texts: not each with each
        shown_by = collections.defaultdict(list)
        for k in showing:
            shown_by[_texts_of(given[k])].append(k)
        groups = []          # (program form, indices of the held items of that form)
        bucket_of = collections.defaultdict(list)
        for i, h in enumerate(held):
            if self._lossy(h):
                form = _program_form(h)
                bucket = bucket_of[_texts_of(form)]
                group = next((g for g in bucket if same_json(g[0], form)), None)
                if group is None:
                    group = (form, [i], shown_by[_texts_of(form)])
                    bucket.append(group)
                    groups.append(group)
                else:
                    group[1].append(i)
        settled, unpaired = set(), []
        for form, where, candidates in groups:
            found = [k for k in candidates if same_json(given[k], form)]
            if found and found != where and not all(same_json(held[i], held[where[0]])
                                                     for i in where):
                # items that differ only in texts the program cannot show, not where they
                # were: which is which cannot be told
                moved = [k for k in found if k not in where] or [i for i in where
                                                                 if i not in found]
                raise _moved_at((path, moved[0]))
            for k in found:
                out[k] = self.pair(given[k], held[k] if k in where else held[where[0]],
                                   (path, k))
            settled.update(found)
            if not found:
                unpaired.extend(where)
        showing = set(showing) - settled
        for k, g in enumerate(given):
            if k in settled:
                continue
            if unpaired and k in showing:
                if unpaired != [k]:
                    # moved and edited, or beside another such item edited: whose texts it
                    # shows cannot be told
                    raise _moved_at((path, k))
                out[k] = self.pair(g, held[k], (path, k))       # edited in place
                unpaired = []
            elif k < len(held) and not self._lossy(held[k]):
                out[k] = self.pair(g, held[k], (path, k))
        return out


def split_body(payload):
    """(name, body) of a stored payload: "key" and "name" leave the body. The body holds the
    payload's own member values (a payload is read afresh for each body): a large mesh is
    not copied."""
    body = dict(payload)
    body.pop("key", None)
    name = body.pop("name", "")
    return (name if isinstance(name, str) else ""), body


# ---------------------------------------------------------------------------------------------
# references

def ref(key):
    return {"$ref": key} if key else None


def ref_key(value):
    """The key of a {"$ref": key} object; "" for anything else."""
    if isinstance(value, dict) and isinstance(value.get("$ref"), str):
        return value["$ref"]
    return ""


def ref_problem(where, value, kind, known, text_key):
    """(path, text key[, values]) of a reference that leads to no object of `kind`, or None.
    `known(kind, key)` is True for an object of `kind`, else the kind of the object the key
    names, or "" when the database lacks it: either is named."""
    key = ref_key(value)
    if not key:
        return where, text_key
    found = known(kind, key)
    if found is True or found == kind:
        return None
    if found:
        return where, "err.check.ref_kind", {"obj": key, "kind": found}
    return where, "err.check.ref_gone", {"obj": key}


def is_ref(value):
    """A {"$ref": ...} object; one whose key is not a text is a reference without a key."""
    return isinstance(value, dict) and "$ref" in value


# ---------------------------------------------------------------------------------------------
# paths and values

def split_path(path):
    """The segments of a field path: texts for names, ints for indices; raises naming it."""
    if not isinstance(path, str) or not path:
        raise SessionError("err.field.path", path=path)
    out = []
    for seg in path.split("."):
        if _INDEX.match(seg):
            out.append(int(seg))
        elif _NAME.match(seg) and not seg[0].isdigit():
            out.append(seg)
        else:
            raise SessionError("err.field.path", path=path)
    return out


_BARE_NON_FINITE = re.compile(r"(?<=[:,\[])(\s*)-?(?:nan|inf)\b", re.I)


_VALUE_HOOKS = {"parse_constant": lambda c: c, "parse_float": _float, "parse_int": _int}


def parse_value(path, text):
    """The JSON value of a value text; a number a float does not hold is an Unheld, as the
    reader of a stored payload has it. A composite value built with "%.9g" carries a NaN or
    an infinity as a bare word; such a word reads as the text "NaN"."""
    try:
        return json.loads(text, **_VALUE_HOOKS)
    except (TypeError, ValueError):
        pass
    try:
        return json.loads(_BARE_NON_FINITE.sub(r'\1"NaN"', text), **_VALUE_HOOKS)
    except (TypeError, ValueError):
        raise SessionError("err.field.json", path=path) from None


def _held(path, value):
    """Refuses a number that a float does not hold, as the reader of a stored payload does:
    a setter never stores what the document could not be opened with again."""
    if isinstance(value, Unheld) or (isinstance(value, int) and not isinstance(value, bool)
                                     and not -_FLOAT_MAX <= value <= _FLOAT_MAX):
        raise SessionError("err.field.unheld", path=path, value=short_number(
            value.text if isinstance(value, Unheld) else str(value)))


def short_number(text):
    """A number text for a message: a long one cut, with its length."""
    return text if len(text) <= 24 else f"{text[:12]}… ({len(text)} characters)"


def number(path, value):
    """A finite number (not a bool)."""
    if isinstance(value, str) and value in _NON_FINITE_TEXTS:
        raise SessionError("err.field.finite", path=path)
    _held(path, value)
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise SessionError("err.field.type", path=path)
    if not math.isfinite(value):
        raise SessionError("err.field.finite", path=path)
    return float(value)


def size(path, value):
    """A finite number above 0: lengths, radii, depths, scales."""
    v = number(path, value)
    if not v > 0:
        raise SessionError("err.field.positive", path=path)
    return v


def fraction(path, value):
    v = number(path, value)
    if not 0 <= v <= 1:
        raise SessionError("err.field.fraction", path=path)
    return v


def integer(path, value, minimum=None):
    if isinstance(value, str) and value in _NON_FINITE_TEXTS:
        raise SessionError("err.field.finite", path=path)
    _held(path, value)
    if isinstance(value, bool) or not isinstance(value, int):
        raise SessionError("err.field.type", path=path)
    if minimum is not None and value < minimum:
        raise SessionError("err.field.minimum", path=path, minimum=minimum)
    return value


def flag(path, value):
    if not isinstance(value, bool):
        raise SessionError("err.field.type", path=path)
    return value


def text(path, value):
    if not isinstance(value, str):
        raise SessionError("err.field.type", path=path)
    return value


def choice(path, value, choices):
    if text(path, value) not in choices:
        raise SessionError("err.field.choice", path=path, choices=", ".join(choices))
    return value


def reference(path, value):
    """A key text as a reference; the empty text removes it (None)."""
    return ref(text(path, value))


def index(path, value, count):
    """A list index below `count`."""
    i = integer(path, value)
    if not 0 <= i < count:
        raise SessionError("err.field.index", path=path, index=i, count=count)
    return i


def at(path, items, i):
    """items[i] for a path segment i; raises naming the path when out of range."""
    if not isinstance(i, int) or not 0 <= i < len(items):
        raise SessionError("err.field.index", path=path, index=i, count=len(items))
    return i


def unknown(path):
    return SessionError("err.field.unknown", path=path)


def number_list(value, path, length=None):
    """A list of finite numbers (of the given length)."""
    if not isinstance(value, list) or (length is not None and len(value) != length):
        raise SessionError("err.field.type", path=path)
    return [number(path, v) for v in value]


def edit_copy(body, change, keep=(), path=None, deep=True):
    """Runs change(copy) on a copy of `body` and returns the copy: a failing change leaves
    the body as it was. Without a path the copy is deep; with one (keys and list indices from
    the body down) only the containers along it are copied, one level each, and the member it
    ends at is copied deep (or one level when not `deep`): the change may alter that member
    and the containers above it, and the copy shares everything else with the body. The
    objects in `keep`, which no change alters in place, are shared instead of copied."""
    memo = {id(k): k for k in keep}

    def copied(node, rest):
        if not rest:
            return copy.deepcopy(node, memo) if deep else copy.copy(node)
        out = copy.copy(node)
        out[rest[0]] = copied(node[rest[0]], rest[1:])
        return out
    new = copy.deepcopy(body, memo) if path is None else copied(body, tuple(path))
    change(new)
    return new


def listed(value):
    """`value` when it is a list, else []: a stored member of another type reads as absent."""
    return value if isinstance(value, list) else []


def list_member(obj, name):
    """obj[name] as a list to edit: a stored value of another type gives way to an empty
    list."""
    if not isinstance(obj.get(name), list):
        obj[name] = []
    return obj[name]


def text_or(value, default=""):
    """`value` when it is a text, else `default`."""
    return value if isinstance(value, str) else default


def integer_or(value, default):
    """`value` when it is an integer (not a bool), else `default`."""
    return value if isinstance(value, int) and not isinstance(value, bool) else default


def wrong_member(payload, members):
    """The first of (member, type) that `payload` holds with a value of another type; ""."""
    for name, kind in members:
        if name in payload and not isinstance(payload[name], kind):
            return name
    return ""


def number_or_unheld(value, default):
    """finite_or(value, default), an Unheld kept: a simple form read into the schema keeps
    the number it could not hold."""
    return value if isinstance(value, Unheld) else finite_or(value, default)


def finite_or(value, default):
    """`value` as a float when it is a finite number, else `default`."""
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        return default
    return float(value)
