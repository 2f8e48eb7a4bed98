"""The checks of a geometry body and the references the save's cycle check follows; a layout of
plain 2D shapes (as an import or the Add button writes it) checked in bulk, and after an edit
from the checks before it for what the edit changed (PlainLayout, changes.Change).

Reads the body (geometry.py): the collection's and the shapes' "children", {"$ref": key}
children, each shape's "material", a "poly"'s "vertices". Writes (path, text key[, values])
of each problem ("shapes", "shapes[i].material", "shapes[i].vertices", a nested shape as
"shapes[i].children[j]") and (payload path, key) of each reference.
"""
import collections
import itertools

from . import documents as d
from .geometry_schema import TYPES_2D, TYPES_3D, children_of
from .walks import COLLECTION, Visitor, Walk, shape_type


def references(body, layout=None):
    """(payload path, key) of the geometry references the walks follow (walks.Walk), nested
    ones too and those under a root that is one shape, in paint order. `layout`: the body's
    plain_layout when known."""
    if layout is not None or plain_shapes(body) is not None:    # a layout as imported
        return []
    found = _References()
    Walk().walk(body, found, "")
    return found.out


class _References(Visitor):
    """references(): ctx is the payload path of a node ("" for the root)."""

    def __init__(self):
        self.out = []

    def child(self, ctx, i):
        return f"{ctx}.children.{i}" if ctx else f"children.{i}"

    def ref(self, node, ctx):
        if d.ref_key(node):
            self.out.append((ctx, d.ref_key(node)))


# ---------------------------------------------------------------------------------------------
# checks and extent

def member_lists(kids, *names):
    """[the value of `name` in each child] per name, in one pass each (the children dicts)."""
    return [list(map(dict.get, kids, itertools.repeat(name))) for name in names]


def plain_child(child):
    """A 2D shape without nested shapes that is no reference, a "poly" of three vertices or
    more (as a layout import or the Add button writes each child): the checks name no more
    than its material."""
    if type(child) is not dict or child.get("children") is not None or "$ref" in child:
        return False
    t = child.get("shape")
    if t == "poly":
        return type(child.get("vertices")) is list and len(child["vertices"]) >= 3
    return type(t) is str and t in _OTHER_2D


def _material_key(material):
    """The key of a material that is {"$ref": key} with a key text; None for any other."""
    key = material.get("$ref") if type(material) is dict else None
    return key if type(key) is str and key else None


_OTHER_2D = frozenset(TYPES_2D) - {"poly"}
_ALL_2D = frozenset(TYPES_2D)


def plain_shapes(body):
    """The children of a collection that are all plain (plain_child); None for any other
    body."""
    kids = body.get("children") if shape_type(body) == COLLECTION else None
    if not isinstance(kids, list) or not kids or not _all_plain(kids):
        return None
    return kids


def _all_plain(kids):
    """all(map(plain_child, kids)), a member at a time over the children."""
    if set(map(type, kids)) != {dict} or any(map(dict.__contains__, kids,
                                                 itertools.repeat("$ref"))):
        return False
    types, nested = member_lists(kids, "shape", "children")
    if nested.count(None) != len(nested) or not set(map(type, types)) <= {str} or \
            not set(types) <= _ALL_2D:
        return False
    if "poly" not in types:
        return True
    polys = [k for k, t in zip(kids, types) if t == "poly"]
    vertices = member_lists(polys, "vertices")[0]
    return set(map(type, vertices)) == {list} and min(map(len, vertices)) >= 3


def _material_keys(kids):
    """_material_key of each child's material, a member at a time where all are
    {"$ref": key} with a key text."""
    mats = member_lists(kids, "material")[0]
    if set(map(type, mats)) == {dict}:
        keys = list(map(dict.get, mats, itertools.repeat("$ref")))
        if set(map(type, keys)) == {str} and "" not in keys:
            return keys
    return list(map(_material_key, mats))


def errors(body, known=lambda kind, key: True, layout=None):
    """(path, text key[, values]) of the problems; `known(kind, key)` tells whether an object
    exists. `layout`: the body's plain_layout when known."""
    out = []
    kids = children_of(body)
    if shape_type(body) == COLLECTION and not kids:
        out.append(("shapes", "err.check.no_shapes"))
    if layout is not None:
        # each key asked once; while all are known, only the materials that are no reference
        if not any(d.ref_problem("", {"$ref": key}, "material", known, "")
                   for key in layout.keys):
            return [d.ref_problem(f"shapes[{i}].material", layout.kids[i].get("material"),
                                  "material", known, "err.check.material")
                    for i in sorted(layout.odd)]
    plain = layout.kids if layout is not None else plain_shapes(body)
    if plain is not None:
        # what the walk finds of plain shapes: their material references, each key asked
        # once
        asked = {}
        for i, m in enumerate(member_lists(plain, "material")[0]):
            key = _material_key(m)
            if key is None:
                out.append(d.ref_problem(f"shapes[{i}].material", m, "material", known,
                                         "err.check.material"))
                continue
            if key not in asked:
                asked[key] = d.ref_problem("", m, "material", known, "err.check.material")
            if asked[key]:
                out.append((f"shapes[{i}].material",) + asked[key][1:])
        return out
    Walk().walk(body, _Problems(known, out), None if shape_type(body) == COLLECTION
                else "shapes[0]")
    return out


class _Problems(Visitor):
    """errors() of the shapes: ctx is the path of a node, None for a root collection."""

    def __init__(self, known, out):
        self._known, self._out = known, out

    def child(self, ctx, i):
        return f"{ctx}.children[{i}]" if ctx else f"shapes[{i}]"

    def ref(self, node, ctx):
        self._out.extend(filter(None, [d.ref_problem(ctx, node, "geometry", self._known,
                                                     "err.check.ref_missing")]))

    def shape(self, node, t, ctx):
        out = self._out
        if t in TYPES_2D or t in TYPES_3D:
            out.extend(filter(None, [d.ref_problem(ctx + ".material", node.get("material"),
                                                   "material", self._known,
                                                   "err.check.material")]))
        if t == "poly" and len(d.listed(node.get("vertices"))) < 3:
            out.append((ctx + ".vertices", "err.check.vertices"))
        return ctx


class PlainLayout:
    """What the checks find of a layout of plain shapes (plain_shapes): its children `kids`,
    the members beside them (`head`), the indices of the children whose material is no
    {"$ref": key} with a key (`odd`), and how many children refer to each material key
    (`keys`)."""

    def __init__(self, kids, head, odd, keys):
        self.kids, self.head, self.odd, self.keys = kids, head, odd, keys


def plain_layout(body, prior=None, change=None):
    """The body's PlainLayout, None for a body that is no layout of plain shapes. `prior`, that
    of a body before an edit, and `change`, the changes.Change from that body to this one:
    only the children the edit put in are checked, those it took out counted out."""
    kids = body.get("children") if shape_type(body) == COLLECTION else None
    head = {k: v for k, v in body.items() if k != "children"}
    if prior is not None and change is not None and kids:
        put = change.inserted()
        if not all(plain_child(kids[i]) for i in put):
            return None
        odd = {change.moved(i) for i in prior.odd}
        odd.discard(None)
        keys = collections.Counter(prior.keys)
        for i in change.removed():
            old = _material_key(prior.kids[i].get("material"))
            if old is not None:
                keys[old] -= 1
                if not keys[old]:
                    del keys[old]
        for i in put:
            new = _material_key(kids[i].get("material"))
            if new is None:
                odd.add(i)
            else:
                keys[new] += 1
        return PlainLayout(kids, head, odd, keys)
    if plain_shapes(body) is None:
        return None
    found = _material_keys(kids)
    odd = {i for i, key in enumerate(found) if key is None} if None in found else set()
    keys = collections.Counter(found)
    keys.pop(None, None)
    return PlainLayout(kids, head, odd, keys)
