"""The objects of each kind as the session knows them: the kind's listing from the server (at
the connect, a refresh and a switch of remote), kept current by the session's own writes.

An entry is an object dictionary as the database module gives it: "key", "kind", "tags",
"comment", "provenance_json", "payload_json", "created_at", "edit_time". A listing holds its
entries in key order, as the server lists them, each key once. The tree leaf of an entry
(trees.Leaf: its label read from the payload) is made once, when a tree first asks for it,
and again only after the entry changed; a new listing of the kind keeps the leaves of the
entries that come again with the same payload and tags. A change gives the listing a new
`objects` list, so that what a reader keeps per list (Library's references) is built again;
a change of many entries makes one new list. `Listings.version` counts the changes of any
listing, so that a reader of the keys (the import's checks) knows when to look again.
"""
import bisect
import operator

from . import json_marks, trees

_key = operator.itemgetter("key")


def _same_leaf(old, new):
    return old["payload_json"] == new["payload_json"] and old.get("tags") == new.get("tags")


class Listing:
    """One kind's entries in key order."""

    def __init__(self, objects=(), previous=None, deeper_than=json_marks.deeper_than):
        """`previous`: the kind's listing before, whose leaves serve the entries that come
        again with the same payload and tags; `deeper_than`: the labels' nesting check."""
        self._deeper_than = deeper_than
        self.objects = list(objects)
        self._by_key = {o["key"]: o for o in self.objects}
        self._leaves = {}        # key -> (the entry, its tree leaf)
        if previous is not None:
            for obj in self.objects:
                held = previous._leaves.get(obj["key"])
                if held is not None and _same_leaf(held[0], obj):
                    self._leaves[obj["key"]] = (obj, held[1])

    def __contains__(self, key):
        return key in self._by_key

    def get(self, key):
        return self._by_key.get(key)

    def put(self, obj):
        """Adds the entry in key order, or replaces the entry of its key."""
        key = obj["key"]
        objects = list(self.objects)
        at = bisect.bisect_left(objects, key, key=_key)
        if key in self._by_key:
            objects[at] = obj
        else:
            objects.insert(at, obj)
        self.objects = objects
        self._by_key[key] = obj
        self._leaves.pop(key, None)

    def put_many(self, objs):
        """Adds or replaces the entries, each in key order, in one pass (the last entry of a
        key repeated among them counts)."""
        fresh = {obj["key"]: obj for obj in objs}
        if not fresh:
            return
        objects = list(self.objects)
        added = []
        for key, obj in fresh.items():
            if key in self._by_key:
                objects[bisect.bisect_left(objects, key, key=_key)] = obj
            else:
                added.append(obj)
            self._by_key[key] = obj
            self._leaves.pop(key, None)
        if added:
            # two sorted runs: the sort merges them in one pass
            objects += sorted(added, key=_key)
            objects.sort(key=_key)
        self.objects = objects

    def remove_many(self, keys):
        """Takes out the entries of `keys` in one pass; how many the listing held."""
        gone = {key for key in keys if key in self._by_key}
        if gone:
            self.objects = [obj for obj in self.objects if obj["key"] not in gone]
            for key in gone:
                del self._by_key[key]
                self._leaves.pop(key, None)
        return len(gone)

    def leaf(self, obj):
        """The tree leaf of an entry of this listing (None: not shown)."""
        held = self._leaves.get(obj["key"])
        if held is None or held[0] is not obj:
            held = self._leaves[obj["key"]] = (obj, trees.leaf_of(obj, self._deeper_than))
        return held[1]


class Listings:
    """The listing of each kind; a kind not listed yet has none."""

    def __init__(self, deeper_than=json_marks.deeper_than):
        self._kinds = {}
        self.version = 0
        self._deeper_than = deeper_than     # the labels' nesting check

    def clear(self):
        self._kinds = {}
        self.version += 1

    def set(self, kind, objects):
        self._kinds[kind] = Listing(objects, self._kinds.get(kind), self._deeper_than)
        self.version += 1

    def kinds(self):
        return list(self._kinds)

    def get(self, kind):
        """The kind's Listing, or None while the kind has not been listed."""
        return self._kinds.get(kind)

    def objects(self, kind):
        listing = self._kinds.get(kind)
        return listing.objects if listing is not None else []

    def find(self, key):
        """The entry of `key` in any kind's listing, or None."""
        for listing in self._kinds.values():
            obj = listing.get(key)
            if obj is not None:
                return obj
        return None

    def put(self, kind, obj):
        """Adds or replaces the entry in its kind's listing. A kind not listed yet stays so:
        one entry does not make its listing."""
        listing = self._kinds.get(kind)
        if listing is not None:
            listing.put(obj)
            self.version += 1

    def put_many(self, kind, objs):
        """Adds or replaces the entries in their kind's listing in one pass; a kind not
        listed yet stays so."""
        listing = self._kinds.get(kind)
        if listing is not None:
            listing.put_many(objs)
            self.version += 1

    def remove(self, keys):
        """Takes the entries of `keys` out of every listing."""
        keys = set(keys)
        for listing in self._kinds.values():
            if listing.remove_many(keys):
                self.version += 1
