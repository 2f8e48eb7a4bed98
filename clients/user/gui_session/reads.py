"""Objects as the server holds them, read for one reply at a cost that does not grow with a
document's references.

A closure read (GET_CLOSURE) brings an object with every object its "$ref" members reach, in
one request. `Reads` answers keys from what its reads brought; the first key it lacks reads
the closure of its root (the stored document), and a key outside that closure (a reference
added since the document was stored) reads its own closure. Each key is read at most once, and
a key that a closure reached but the server did not return is missing (the server skips
references to missing keys).

A closure larger than one reply carries is refused by the server; from then on `Reads` reads
each key it is asked for on its own (GET), so only the objects a reply needs are read.
"""
import json
import re

from .database import ServerRefused, TooLarge
from .documents import payload_of, split_body

# A "$ref" member with a text value in a payload's JSON text: a key followed by a colon is
# always a member name, and a quote inside a text is escaped, so no text value matches.
_REF_MEMBER = re.compile(r'"\$ref"\s*:\s*"((?:[^"\\]|\\.)*)"')


def _ref_texts(payload_json):
    for m in _REF_MEMBER.finditer(payload_json or ""):
        try:
            yield json.loads(f'"{m.group(1)}"')
        except ValueError:
            continue


class Reads:
    def __init__(self, request, database, root=""):
        """`request(fn, *args)` runs one request and keeps the connection status;
        `database()` is the connection in use; `root` is the key of the stored document
        whose closure answers first ("": none)."""
        self._request = request
        self._db = database
        self._root = root
        self._objects = {}       # key -> object dictionary, None when the server has none
        self._closed = set()     # keys whose closure was read, or that were read on their own
        self._by_closure = True  # False once a closure was too large for one reply

    def _one(self, key):
        """The object of `key` read on its own; None when the server has none."""
        self._closed.add(key)
        self._objects[key] = self._request(self._db().get, key)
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
            return self._one(key)
        except ServerRefused as e:
            if e.error_code == "NOT_FOUND":
                self._objects[key] = None
                return None
            raise
        objects = reply.get("objects") or []
        returned = {obj["key"] for obj in objects}
        for obj in objects:
            self._objects[obj["key"]] = obj
            for target in _ref_texts(obj.get("payload_json")):
                if target not in returned:
                    self._objects[target] = None
        self._closed.update(returned)
        return self._objects.get(key)

    def root(self):
        """The stored document as its closure read finds it; None when it is gone."""
        return self.closure(self._root) if self._root else None

    def get(self, key):
        """The object of `key`, or None. Raises DatabaseError."""
        if not key:
            return None
        if key not in self._objects and self._root:
            self.root()
        if key not in self._objects:
            self.closure(key)
        return self._objects.get(key)

    def kind_of(self, key):
        obj = self.get(key)
        return obj.get("kind") if obj is not None else None

    def known(self, kind, key):
        """True for an object of `kind`; else the kind of the key's object, "" for none."""
        found = self.kind_of(key)
        return True if found == kind else found or ""

    def body(self, key):
        """The payload of `key` without "key" and "name", or None."""
        obj = self.get(key)
        return split_body(payload_of(obj))[1] if obj is not None else None
