"""Objects as the server holds them, read for one reply at a cost that does not grow with a
document's references.

A closure read (GET_CLOSURE) brings an object with every object its "$ref" members reach, in
one request. `Reads` answers keys from what its reads brought; the first key it lacks reads
the closure of its root (the stored document), and a key outside that closure (a reference
added since the document was stored) reads its own closure. Each key is read at most once, and
a key that a closure reached but the server did not return is missing (the server skips
references to missing keys).

A closure larger than one reply carries is refused by the server; from then on `Reads` reads
each key it is asked for on its own (GET), so only the objects a reply needs are read. The
refusal is remembered for the key (`over_frame`, kept by the caller across replies, with the
references of the object as read), so later reads of that root do not ask for its closure
again.

Payloads are decoded once per read (`payload`; json_values.read_json pauses the garbage
collector for the parse); the "$ref" members of the objects a closure brought are looked for only when a key
is asked for that the closure did not bring.
"""
import json
import re

from . import geometry, json_marks
from .caches import Memo
from .database import DatabaseError, NotConnected, ServerRefused, TooLarge
from .documents import split_body, usable_payload
from .errors import SessionError
from .workspace import body_from, unreadable

# A "$ref" member with a text value in a payload's JSON text, where its first quote opens a
# string: a text ending in an escaped quote and "$ref" holds the rest of the pattern.
_REF_MEMBER = re.compile(r'"\$ref"\s*:\s*"((?:[^"\\]|\\.)*)"')


def ref_texts(payload_json):
    """The keys of the "$ref" members of a payload's JSON text."""
    text = payload_json or ""
    found = list(_REF_MEMBER.finditer(text))
    for m, member in zip(found, json_marks.string_starts(text, [m.start() for m in found])):
        if not member:
            continue
        try:
            yield json.loads(f'"{m.group(1)}"')
        except ValueError:
            continue


class Reads:
    def __init__(self, request, database, root="", over_frame=None, own=None):
        """`request(fn, *args)` runs one request and keeps the connection status;
        `database()` is the connection in use; `root` is the key of the stored document
        whose closure answers first ("": none); `over_frame` maps the keys whose closure
        was too large for one reply to the references their object held then; `own`: the
        key the document is stored under, where every walk's path starts (`root`)."""
        self.own = root if own is None else own
        self.reply_memo = Memo()     # what is derived from the objects read for this reply
        # the memo of the document the reply is for (Document.doc_memo), what is derived from
        # its own body; the reply's when none is given
        self.doc_memo = self.reply_memo
        # (kind, key) -> what the server gave for each body read: (kind, payload JSON), None
        self.stamps = {}
        self._bodies = {}        # (kind, key) -> the body in the kind's schema, or None
        self._request = request
        self._db = database
        self._root = root
        self._over = over_frame if over_frame is not None else {}
        self._objects = {}       # key -> object dictionary, None when the server has none
        self._payloads = {}      # key -> its payload dictionary, decoded once
        self._closed = set()     # keys whose closure was read, or that were read on their own
        self._brought = []       # the objects closure reads brought, whose references...
        self._reached = set()    # ...are looked for once a key is asked for that none brought
        # False once a closure was too large for one reply
        self._by_closure = root not in self._over
        # the keys (as database.shown) of the objects read whose texts are not UTF-8: set
        # aside, read as missing
        self.unreadable = []

    def _one(self, key):
        """The object of `key` read on its own; None when the server has none."""
        self._closed.add(key)
        self._objects[key] = self._request(self._db().get, key, self.unreadable)
        return self._objects[key]

    def closure(self, key):
        """The object of `key`, its closure read unless it was already (the object alone
        once a closure was too large); None when the server has no such key. Raises
        DatabaseError."""
        if key in self._closed or not key:
            return self._objects.get(key)
        if not self._by_closure:
            return self._one(key)
        self._closed.add(key)
        try:
            reply = self._request(self._db().request, "get_closure", key)
        except TooLarge:
            # more than one reply carries: its objects are read one by one, as asked
            self._by_closure = False
            obj = self._one(key)
            if obj is not None:
                self._over[key] = frozenset(ref_texts(obj.get("payload_json")))
            return obj
        except ServerRefused as e:
            if e.error_code == "NOT_FOUND":
                self._objects[key] = None
                return None
            raise
        self.unreadable += reply.get("unreadable", [])
        objects = reply.get("objects") or []
        for obj in objects:
            self._objects[obj["key"]] = obj
            self._closed.add(obj["key"])
        self._brought += objects
        return self._objects.get(key)

    def _missing(self, key):
        """Whether a closure read reached `key` and the server did not return it (it skips
        references to missing keys)."""
        while self._brought:
            self._reached.update(ref_texts(self._brought.pop().get("payload_json")))
        return key in self._reached

    def root(self):
        """The stored document as its closure read finds it; None when it is gone."""
        return self.closure(self._root) if self._root else None

    def get(self, key):
        """The object of `key`, or None. Raises DatabaseError."""
        if not key:
            return None
        if key not in self._objects and self._root:
            self.root()
        if key not in self._objects and not self._missing(key):
            self.closure(key)
        return self._objects.get(key)

    def kind_of(self, key):
        obj = self.get(key)
        return obj.get("kind") if obj is not None else None

    def known(self, kind, key):
        """True for an object of `kind`; else the kind of the key's object, "" for none."""
        found = self.kind_of(key)
        return True if found == kind else found or ""

    def payload(self, key):
        """The payload dictionary of `key` ({} when it is no JSON object), or None (also for a
        payload that nests too deep to be used). Decoded once per read: callers do not change
        it."""
        if key not in self._payloads:
            obj = self.get(key)
            self._payloads[key] = usable_payload(obj) if obj is not None else None
        return self._payloads[key]

    def ref_type(self, key):
        """The form type of a referenced geometry's root; "" when it cannot be read."""
        try:
            obj = self.get(key)
        except DatabaseError:
            return ""
        if obj is None or obj.get("kind") != "geometry":
            return ""
        payload = self.payload(key)
        return geometry.root_type_of(payload) if payload is not None else ""

    def body(self, kind, key):
        """The body of the object of `key` in the schema of `kind` (saved state, not the
        unsaved edits of an open document), read once; None for what is not an object of
        that kind that opens as a document. Its stamp is kept in `stamps`. Raises the
        not-connected refusal for a read that finds the server gone."""
        if not key:
            return None
        if (kind, key) not in self._bodies:
            try:
                obj = self.get(key)
            except NotConnected:
                raise SessionError("err.not_connected") from None
            except DatabaseError:
                obj = None
            self.stamps[(kind, key)] = obj and (obj.get("kind"), obj.get("payload_json"))
            payload = self.payload(key) if obj is not None and obj.get("kind") == kind \
                else None
            self._bodies[(kind, key)] = (
                None if payload is None or unreadable(kind, payload) else
                body_from(kind, split_body(payload)[1], self.ref_type))
        return self._bodies[(kind, key)]
