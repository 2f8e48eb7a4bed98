"""The one walk of a geometry tree: every view, the extent, the checks and the nested listing.

Reads the geometry body of geometry.py: a shape or collection ("shape"), its "children" (a
collection's children, or the shapes nested in a shape), {"$ref": key} in place of a shape.
Writes nothing.

A walk goes through the tree in paint order, a shape before the shapes nested in it, and
calls its visitor (Visitor) at each node. References are followed through `resolve(key)`
(the body of a referenced geometry, or None; the reply's one read layer) MAX_DEPTH levels
deep; a reference that cannot be read or lies deeper is given to the visitor as a note.
A walk that follows references is sized first (`size`, walk_size): a reference back to a key
on the walk's path, or references that repeat more than WALK_LIMIT shapes, refuse the walk
before it starts (WalkRefused). A walk that does not follow them (the checks, the nested
listing) has no depth limit: the parse bounds the nesting.
"""
from . import documents as d
from .errors import SessionError

COLLECTION = "collection"
MAX_DEPTH = 8             # nesting of shapes and references that a walk follows
# Shapes and references a walk visits when references repeat them: above the largest plain
# objects the benchmarks show (10,000 raster shapes, 3,000 spheres) so that these show when
# references place them too. An object that repeats nothing always shows, whatever its size
# (an imported layout or mesh is one object of shapes, without references).
WALK_LIMIT = 20000
SKIP = object()           # from Visitor.shape: the node's children are not walked


def shape_type(shape):
    return d.text_or(shape.get("shape", "")) if isinstance(shape, dict) else ""


class WalkRefused(SessionError):
    """A walk that is not made: a reference cycle, or more entries than a walk may visit."""


class Visitor:
    """What a walk calls; `ctx` is what the visitor gives a node's children (a frame, a
    path), the walk's start for the root."""

    def shape(self, node, t, ctx):
        """A shape or collection of type `t`: the children's ctx, or SKIP."""
        return ctx

    def child(self, ctx, i):
        """The ctx of child i of a node whose children's ctx is `ctx`."""
        return ctx

    def leaf(self, kid, ctx):
        """Whether a collection's child within the depth limit was taken whole here (a fast
        path for the plain shapes of a layout); the walk then does not visit it."""
        return False

    def enter(self, key, ctx):
        """The ctx of the body of the referenced geometry `key`, walked in place of its
        reference."""
        return ctx

    def ref(self, node, ctx):
        """A reference, in a walk that does not follow them."""

    def other(self, node, ctx):
        """A node that is neither a shape nor a reference."""

    def note(self, key, values, ctx):
        """What the walk leaves out: "data.ref_depth" (obj, depth), "data.ref" (member,
        obj)."""


class Walk:
    """Walks of one geometry tree. `resolve(key)`: the body of a referenced geometry, or
    None (None: references are not followed); `own`: the key the tree is stored under, where
    every walk's path starts."""

    def __init__(self, resolve=None, own=""):
        self._resolve = resolve
        self.own = own
        self._targets = {}

    def target(self, key):
        """The body of a referenced geometry, read once per walk; None for none."""
        if key not in self._targets:
            self._targets[key] = self._resolve(key) if key else None
        return self._targets[key]

    def walk(self, body, visitor, ctx=None):
        """Visits `body`; one that follows references is sized first (raises WalkRefused)."""
        if self._resolve is not None:
            self.size(body)
        self._node(body, visitor, ctx, self.own or "-", 0)

    def _node(self, node, visitor, ctx, holder, depth):
        follow = self._resolve is not None
        if follow and depth > MAX_DEPTH:
            visitor.note("data.ref_depth", {"obj": d.ref_key(node) or holder,
                                            "depth": MAX_DEPTH}, ctx)
            return
        if d.is_ref(node):
            if not follow:
                visitor.ref(node, ctx)
                return
            key = d.ref_key(node)
            target = self.target(key)
            if target is None:
                visitor.note("data.ref", {"member": "geometry", "obj": key or "-"}, ctx)
                return
            self._node(target, visitor, visitor.enter(key, ctx), key, depth + 1)
            return
        if not isinstance(node, dict):
            visitor.other(node, ctx)
            return
        t = shape_type(node)
        inner = visitor.shape(node, t, ctx)
        if inner is SKIP:
            return
        kids = d.listed(node.get("children"))
        if not kids:
            return
        indexed = type(visitor).child is not Visitor.child
        if t == COLLECTION and follow and depth < MAX_DEPTH:
            leaf = visitor.leaf
            for i, kid in enumerate(kids):
                c = visitor.child(inner, i) if indexed else inner
                if not leaf(kid, c):
                    self._node(kid, visitor, c, holder, depth + 1)
            return
        for i, kid in enumerate(kids):
            self._node(kid, visitor, visitor.child(inner, i) if indexed else inner, holder,
                       depth + 1)

    def size(self, body):
        """The count of shapes and references a walk of `body` visits, its references
        followed to MAX_DEPTH; each referenced object is counted once per depth, so that the
        count costs what the objects hold, not what they expand to.

        Raises WalkRefused: "data.ref_cycle" for a reference back to a key on its path,
        "data.too_large" when the walk would visit more than WALK_LIMIT entries and more
        than its objects hold (each object counted once): references repeat the shapes too
        often."""
        sizes = {}
        path = [self.own] if self.own else []
        counted = []                      # (depth, -count, key) of each reference counted

        def entries(shape, depth):
            if depth > MAX_DEPTH or not isinstance(shape, dict):
                return 0
            if not d.is_ref(shape):
                return 1 + sum(entries(k, depth + 1) for k in d.listed(shape.get("children")))
            key = d.ref_key(shape)
            if key in path:
                raise WalkRefused("data.ref_cycle",
                                  chain=" → ".join(path[path.index(key):] + [key]))
            if (key, depth) not in sizes:
                path.append(key)
                sizes[(key, depth)] = 1 + entries(self.target(key), depth + 1)
                path.pop()
                counted.append((depth, -sizes[(key, depth)], key))
            return sizes[(key, depth)]
        total = entries(body, 0)
        targets = self._targets
        if total > WALK_LIMIT and targets:     # without references nothing repeats
            held = _stored_entries(body) + sum(map(_stored_entries, targets.values()))
            if total > held:
                # named: the outermost reference too large by itself, else the document,
                # else its largest outermost reference
                alone = [c for c in counted if -c[1] > WALK_LIMIT]
                name = min(alone)[2] if alone else self.own or min(counted)[2]
                raise WalkRefused("data.too_large", obj=name, count=total, limit=WALK_LIMIT)
        return total


def _stored_entries(shape):
    """The shapes and references an object holds, nested ones too."""
    if not isinstance(shape, dict):
        return 0
    return 1 + sum(_stored_entries(k) for k in d.listed(shape.get("children")))


def walk_size(body, resolve, own=""):
    """Walk(resolve, own).size(body)."""
    return Walk(resolve, own).size(body)
