"""Geometry documents: the body schema, the shape replies, the field setters and the checks.

Body (the stored payload without "key" and "name"): one shape, the root. Members not listed
are kept as they are (such as "period_um" and "background" of a collection).
Every shape is an object with "shape" (its type) and:
  collection          "dim": "2d" | "3d" | "empty"; "children": [shape or {"$ref": key}]
  2D types            "center": [x, y], "angle": rad, "material": {"$ref": key}
    "circle"          "radius"
    "rect", "ellipse" "halfwidth": [hx, hy]
    "poly"            "vertices": [[x, y], ...] (around the centre, before the rotation)
    "bezier_poly_2"   "control_points": [[[x, y], [x, y], [x, y]], ...] (quadratic segments)
  3D types            "center": [x, y, z], "euler_angles": [rad, rad, rad], "material"
    "sphere"          "radius"
    "spheroid"        "semi_axis_a", "semi_axis_c"
    "finite_cylinder" "cylinder_radius", "cylinder_height"
    "triaxial_ellipsoid"  "semi_axis_x", "semi_axis_y", "semi_axis_z"
    "revolution"      "nparam", "nint", "r_circ", "theta_breaks": [rad], "generatrix":
                      {"type": "builtin" | "python", "kind": "trunc_sphere" |
                       "trunc_spheroid" | "sphere", "R", "a", "b", "z_lo", "z_hi",
                       "top_flat", "bot_flat", "callback_entry", "callback_source"}
                      (a Python generatrix is kept as text and never run)
    "axial_truncated" "z_clip_min", "z_clip_max", "source": a shape of the types "sphere",
                      "spheroid", "finite_cylinder", "triaxial_ellipsoid", "revolution", "fem"
    "layered_spheroid" "layers": [{"semi_axis_c", "semi_axis_a", "n", "k"}, ...]
    "fem"             "mesh": {"vertices": [[x, y, z]], "triangles": [[i, j, k]], "bbox":
                      [[x, y, z] lowest, [x, y, z] highest]}, "scale", "stl_file" (the file
                      it was imported from: a binary or ASCII STL file, read when imported
                      as File → Import reads it, imports_stl.py)
  Any shape may hold nested shapes in "children"; a nest path names one by the indices
  down that tree ("0", "1.0"). Other types (the sample set's "box") are kept but not
  editable here; a referenced child is shown with the referenced object's type and is edited
  by opening that object. Lengths in µm.

The sample set's "cylinder" (radius_um, height_um, center_um) is read as "finite_cylinder"
(cylinder_radius, cylinder_height, center); a collection without "dim" gets the dimension of
its children. A document whose root is one shape lists that shape as its only child.

Field paths (relative to the selected child or nested shape): "radius", "halfwidth.<i>",
"semi_axis_a" and the other sizes, "center.<i>", "euler_angles.<i>", "angle", "material",
"vertices.<i>.<j>", "vertices.add", "vertices.rem", "control_points.<s>.<p>.<j>",
"control_points.add", "control_points.rem", "nparam", "nint", "r_circ", "theta_breaks.<i>",
"generatrix.<member>", "z_clip_min", "z_clip_max", "source.type", "source.<size>",
"source.nparam", "source.nint", "source.r_circ", "source.generatrix.<member>",
"source.import_stl", "source.scale", "layers.add", "layers.rem", "layer_semi_axes_c.<i>",
"layer_semi_axes_a.<i>", "layer_n.<i>", "layer_k.<i>", "import_stl", "scale", and "name" of
a child that is itself a collection. A removal keeps 3 vertices, 1 bezier segment, 1 layer.
No edit reorders a list.

Structure: a collection's "dim" is chosen while it is "empty" or holds nothing, and stays
once it holds shapes. Children are added last, of the dimension's types ("circle" to
"bezier_poly_2" in 2D, "sphere" to "fem" in 3D, or "collection", which takes no material),
at the origin with small sizes; nested shapes are added as the last "children" of the child
or of a nested shape named by its path (empty: the child itself), of the same types without
"collection". The nested listing is depth first, except that shapes added in this session
come last, in the order they were added.

The extent, the checks, the references of the save's cycle check (references) and the nested
listing walk the tree as the views do (walks.py):
walks over references follow them MAX_DEPTH levels deep; a reference back to a key on the
walk's path, or references that repeat more than WALK_LIMIT shapes, refuse the walk before
it starts (walk_size, WalkRefused).
"""
import collections
import copy
import itertools
import math
import os

import numpy as np

from . import documents as d
from . import mesh_arrays
from .caches import Memo
from .errors import SessionError
from .replies import clean, data, json_text
from .stored_text import splice_spans
# the walks' names, which callers take from here
from .walks import (COLLECTION, MAX_DEPTH, WALK_LIMIT, Visitor, Walk,  # noqa: F401
                    WalkRefused, shape_type, walk_size)

# (member, type) that a stored payload must hold with that type, when it holds it at all,
# to be opened as a document.
STRUCTURE = (("shape", str), ("children", list))
TYPES_2D = ("circle", "rect", "ellipse", "poly", "bezier_poly_2")
TYPES_3D = ("sphere", "spheroid", "finite_cylinder", "triaxial_ellipsoid", "revolution",
            "axial_truncated", "layered_spheroid", "fem")
SOURCE_TYPES = ("sphere", "spheroid", "finite_cylinder", "triaxial_ellipsoid", "revolution",
                "fem")
COLLECTION_FORM_TYPE = "geometry_collection"
GENERATRIX_TYPES = ("builtin", "python")
GENERATRIX_KINDS = ("trunc_sphere", "trunc_spheroid", "sphere")
LEGACY_3D = ("box", "cylinder")

# Sizes by type: member, default for a reply.
SIZES = {
    "circle": ("radius",), "sphere": ("radius",),
    "spheroid": ("semi_axis_a", "semi_axis_c"),
    "finite_cylinder": ("cylinder_radius", "cylinder_height"),
    "triaxial_ellipsoid": ("semi_axis_x", "semi_axis_y", "semi_axis_z"),
}
GENERATRIX_DEFAULTS = {"type": "builtin", "kind": "trunc_sphere", "R": 0.2, "a": 0.1, "b": 0.2,
                       "z_lo": -0.08, "z_hi": 0.12, "top_flat": True, "bot_flat": True,
                       "callback_entry": "", "callback_source": ""}
_GEN_SIZES = ("R", "a", "b")
_GEN_HEIGHTS = ("z_lo", "z_hi")
_GEN_FLAGS = ("top_flat", "bot_flat")
_GEN_TEXTS = ("callback_entry", "callback_source")
LAYER_MEMBERS = (("layer_semi_axes_c", "semi_axis_c"), ("layer_semi_axes_a", "semi_axis_a"),
                 ("layer_n", "n"), ("layer_k", "k"))


def form_type(t):
    return COLLECTION_FORM_TYPE if t == COLLECTION else t


def is_3d(t):
    return t in TYPES_3D or t in LEGACY_3D


# ---------------------------------------------------------------------------------------------
# reading stored payloads

def _map_legacy(shape):
    """A shape of the sample set's simple forms in the schema; nested shapes too. A shape
    with nothing to map is the same object: a layout of many shapes is not copied."""
    if not isinstance(shape, dict) or d.is_ref(shape):
        return shape
    kids = shape.get("children")
    mapped = [_map_legacy(c) for c in kids] if isinstance(kids, list) else None
    if shape.get("shape") != "cylinder" and (
            mapped is None or all(m is c for m, c in zip(mapped, kids))):
        return shape
    s = dict(shape)
    if s.get("shape") == "cylinder":
        s["shape"] = "finite_cylinder"
        for old, new in (("radius_um", "cylinder_radius"), ("height_um", "cylinder_height"),
                         ("center_um", "center")):
            if old in s and new not in s:
                s[new] = s.pop(old)
    if mapped is not None:
        s["children"] = mapped
    return s


def root_type_of(payload):
    """The form type of a stored geometry's root."""
    t = shape_type(_map_legacy(payload))
    return form_type(t)


def from_stored(payload, ref_type=lambda key: ""):
    """The body of a stored payload; `ref_type(key)` gives a referenced geometry's type."""
    body = _map_legacy(dict(payload))
    if shape_type(body) == COLLECTION:
        body["children"] = d.listed(body.get("children"))
        if body.get("dim") not in ("2d", "3d", "empty"):
            types = [ref_type(d.ref_key(c)) if d.is_ref(c) else shape_type(c)
                     for c in body["children"]]
            body["dim"] = ("3d" if any(is_3d(t) for t in types) else
                           "2d" if any(t in TYPES_2D for t in types) else "empty")
    return body


def blank(dim="empty"):
    return {"shape": COLLECTION, "dim": dim, "children": []}


def children_of(body):
    """The children list of the document: the collection's, or [root]."""
    if shape_type(body) == COLLECTION:
        return d.listed(body.get("children"))
    return [body]


def references(body, layout=None):
    """(payload path, key) of the geometry references the walks follow (walks.Walk), nested
    ones too and those under a root that is one shape, in paint order. `layout`: the body's
    plain_layout when known."""
    if layout is not None or plain_polygons(body) is not None:    # a layout as imported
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


def _child(body, index_text, path="child"):
    kids = children_of(body)
    try:
        i = int(index_text)
    except (TypeError, ValueError):
        raise SessionError("err.field.index", path=path, index=index_text,
                           count=len(kids)) from None
    return kids[d.at(path, kids, i)]


def _nested(shape, nest_path):
    """The shape that `nest_path` names below `shape`."""
    node = shape
    for seg in (nest_path.split(".") if nest_path else ["?"]):
        kids = node.get("children") if isinstance(node, dict) else None
        if not isinstance(kids, list) or not seg.isdigit() or not int(seg) < len(kids):
            raise SessionError("err.geo.nest_path", path=nest_path)
        node = kids[int(seg)]
    return node


# ---------------------------------------------------------------------------------------------
# replies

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
    `change`, the changes.Change from that body to this one: when the head is the same, only
    the children the edit put in are labelled, the labels after a hunk that changed the count
    numbered again, their texts spliced into its text and its lists updated in place; a text
    none of whose labels and types changed is the same text."""
    kids = children_of(body)
    head = _list_head(body, kids)
    if prior is not None and prior.lengths is not None and prior.head == head and \
            change is not None and change.old is prior.kids:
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


def _numbers_or(value, n, default):
    if isinstance(value, list) and len(value) >= n:
        return [d.finite_or(v, 0.0) for v in value[:n]]
    return list(default)


def _generatrix_fields(g, prefix):
    g = {**GENERATRIX_DEFAULTS, **(g if isinstance(g, dict) else {})}
    if not isinstance(g.get("type"), str):
        g["type"] = ""
    for m, default in GENERATRIX_DEFAULTS.items():   # a stored value of another type: default
        if isinstance(default, bool):
            g[m] = g[m] if isinstance(g[m], bool) else default
        elif isinstance(default, float):
            g[m] = d.finite_or(g[m], default)
        else:
            g[m] = d.text_or(g[m], default)
    return {f"{prefix}generatrix_{m}": g[m] for m in GENERATRIX_DEFAULTS}


def mesh_bbox(vertices):
    """[[x, y, z] lowest, [x, y, z] highest] of the vertices; None without finite ones."""
    points = [v[:3] for v in vertices if isinstance(v, list) and len(v) >= 3 and
              all(d.finite_or(c, None) is not None for c in v[:3])]
    if not points:
        return None
    return [[min(p[i] for p in points) for i in range(3)],
            [max(p[i] for p in points) for i in range(3)]]


def _mesh_summary(shape, say, memo):
    """File, triangle count and bounding box (file units) of an imported mesh."""
    mesh = shape.get("mesh") if isinstance(shape.get("mesh"), dict) else {}
    tris = mesh.get("triangles") if isinstance(mesh.get("triangles"), list) else []
    if not tris:
        return ""
    box = mesh.get("bbox")
    if not (isinstance(box, list) and len(box) == 2 and all(
            isinstance(b, list) and len(b) == 3 and
            all(d.finite_or(c, None) is not None for c in b) for b in box)):
        box = mesh_arrays.box(shape, memo) or mesh_bbox(d.listed(mesh.get("vertices")))
    name = os.path.basename(d.text_or(shape.get("stl_file"))) or "-"
    if len(name.encode()) > 40:     # the program keeps 127 bytes: the numbers stay readable
        while len(name.encode()) > 37:
            name = name[:-1]
        name += "…"
    (x0, y0, z0), (x1, y1, z1) = box or ([math.nan] * 3, [math.nan] * 3)
    return say("geo.mesh_summary", file=name, n=len(tris), **{
        k: f"{v:.4g}" for k, v in dict(x0=x0, x1=x1, y0=y0, y1=y1, z0=z0, z1=z1).items()})


def _revolution_fields(s, prefix):
    out = {f"{prefix}nparam": d.integer_or(s.get("nparam"), 1),
           f"{prefix}nint": d.integer_or(s.get("nint"), 80),
           f"{prefix}r_circ": d.finite_or(s.get("r_circ"), 0.2),
           f"{prefix}theta_breaks": [d.finite_or(v, 0.0) for v in d.listed(s.get("theta_breaks"))]}
    out.update(_generatrix_fields(s.get("generatrix"), prefix))
    return out


def shape_fields(shape, ref_types, say, nested=False, memo=None):
    """The shape reply: `type`, `editable`, and for an editable shape its members; a mesh's
    arrays are kept in `memo` (the document's caches.Memo; None: for this reply)."""
    memo = Memo() if memo is None else memo
    if d.is_ref(shape):
        key = d.ref_key(shape)
        return {"message": say("geo.ref_not_editable", obj=key),
                "type": form_type(ref_types.get(key, "")) or "?", "editable": False}
    t = shape_type(shape)
    if t == COLLECTION and not nested:
        return {"type": COLLECTION_FORM_TYPE, "editable": True,
                "name": shape.get("name") if isinstance(shape.get("name"), str) else "",
                "n_shapes": len(d.listed(shape.get("children")))}
    if t not in TYPES_2D and t not in TYPES_3D:
        return {"message": say("geo.not_editable", type=t or "?"), "type": t or "?",
                "editable": False}
    out = {"type": t, "editable": True, "material": d.ref_key(shape.get("material"))}
    if t in TYPES_3D:
        out["center"] = _numbers_or(shape.get("center"), 3, [0.0, 0.0, 0.0])
        out["euler_angles"] = _numbers_or(shape.get("euler_angles"), 3, [0.0, 0.0, 0.0])
    else:
        out["center"] = _numbers_or(shape.get("center"), 2, [0.0, 0.0])
        out["angle"] = d.finite_or(shape.get("angle"), 0.0)
    for m in SIZES.get(t, ()):
        if m in shape:
            out[m] = d.finite_or(shape[m], 0.0)
    if t in ("rect", "ellipse"):
        out["halfwidth"] = _numbers_or(shape.get("halfwidth"), 2, [0.5, 0.5])
    elif t == "poly":
        out["vertices"] = [_numbers_or(v, 2, [0.0, 0.0]) for v in d.listed(shape.get("vertices"))]
    elif t == "bezier_poly_2":
        out["control_points"] = [[_numbers_or(p, 2, [0.0, 0.0]) for p in d.listed(seg)]
                                 for seg in d.listed(shape.get("control_points"))]
    elif t == "revolution":
        out.update(_revolution_fields(shape, ""))
    elif t == "axial_truncated":
        src = shape.get("source") if isinstance(shape.get("source"), dict) else {}
        st = shape_type(src)
        out.update({"z_clip_min": d.finite_or(shape.get("z_clip_min"), 0.0),
                    "z_clip_max": d.finite_or(shape.get("z_clip_max"), 0.0),
                    "source_type": st})
        for m in sorted({m for ms in SIZES.values() for m in ms}):
            if m in src:
                out[f"source_{m}"] = d.finite_or(src[m], 0.0)
        if st == "revolution":
            out.update(_revolution_fields(src, "source_"))
        if st == "fem":
            out.update({"source_mesh_stl_summary": _mesh_summary(src, say, memo),
                        "source_import_stl_path": d.text_or(src.get("stl_file")),
                        "source_scale": d.finite_or(src.get("scale"), 1.0)})
    elif t == "layered_spheroid":
        layers = [ly for ly in d.listed(shape.get("layers")) if isinstance(ly, dict)]
        for key, member in LAYER_MEMBERS:
            out[key] = [d.finite_or(ly.get(member), 0.0) for ly in layers]
    elif t == "fem":
        out.update({"mesh_stl_summary": _mesh_summary(shape, say, memo),
                    "import_stl_path": d.text_or(shape.get("stl_file")),
                    "scale": d.finite_or(shape.get("scale"), 1.0)})
    return out


class _NestRows(Visitor):
    """A row per nested shape: ctx is (path, depth) of a node below the root, None for it."""

    def __init__(self):
        self.labels, self.paths, self.types = [], [], []

    def child(self, ctx, i):
        return (f"{ctx[0]}.{i}", ctx[1] + 1) if ctx else (str(i), 0)

    def _row(self, t, ctx):
        if ctx:
            self.labels.append("  " * ctx[1] + f"{ctx[0]}: {t or '?'}")
            self.paths.append(ctx[0])
            self.types.append(t)

    def shape(self, node, t, ctx):
        self._row(form_type(t), ctx)
        return ctx

    def ref(self, node, ctx):
        self._row("$ref", ctx)

    def other(self, node, ctx):
        self._row("", ctx)


def nest_list(shape, say, added=()):
    """(ok, message, labels, paths, types) of the shapes nested in a child, depth first; the
    paths in `added` (shapes added in this session, oldest first) come last, in that order."""
    if d.is_ref(shape):
        return False, say("geo.ref_not_editable", obj=d.ref_key(shape)), [], [], []
    if shape_type(shape) == COLLECTION:
        return False, say("geo.nested_collection"), [], [], []
    listing = _NestRows()
    Walk().walk(shape, listing)
    labels, paths, types = listing.labels, listing.paths, listing.types
    rows = list(zip(labels, paths, types))
    late = [p for p in dict.fromkeys(added) if p in paths]
    rows = ([r for r in rows if r[1] not in late] +
            [r for p in late for r in rows if r[1] == p])
    return (True, "", [r[0] for r in rows], [r[1] for r in rows], [r[2] for r in rows])


# ---------------------------------------------------------------------------------------------
# setting one field

def _set_generatrix(shape, rest, path, value):
    g = shape.get("generatrix")
    if not isinstance(g, dict):
        g = shape["generatrix"] = dict(GENERATRIX_DEFAULTS)
    m = rest[0] if len(rest) == 1 else None
    if m == "type":
        g["type"] = d.choice(path, value, GENERATRIX_TYPES)
    elif m == "kind":
        g["kind"] = d.choice(path, value, GENERATRIX_KINDS)
    elif m in _GEN_SIZES:
        g[m] = d.size(path, value)
    elif m in _GEN_HEIGHTS:
        g[m] = d.number(path, value)
    elif m in _GEN_FLAGS:
        g[m] = d.flag(path, value)
    elif m in _GEN_TEXTS:
        g[m] = d.text(path, value)
    else:
        raise d.unknown(path)


def _set_list_item(items, rest, path, value, make, check, keep=0):
    """"add" (null) appends make(items), "rem" removes the index while more than `keep`
    entries are left, "<i>[.<j>]" sets."""
    if rest == ["add"]:
        if value is not None:
            raise SessionError("err.field.type", path=path)
        items.append(make(items))
    elif rest == ["rem"]:
        i = d.index(path, value, len(items))
        if len(items) <= keep:
            raise SessionError("err.field.keep", path=path, minimum=keep)
        del items[i]
    elif rest and all(isinstance(s, int) for s in rest):
        target = items
        for s in rest[:-1]:
            target = target[d.at(path, target, s)]
            if not isinstance(target, list):
                raise d.unknown(path)
        if isinstance(target[d.at(path, target, rest[-1])], (list, dict)):
            raise d.unknown(path)
        target[rest[-1]] = check(path, value)
    else:
        raise d.unknown(path)


def _set_revolution(shape, segs, path, value):
    head = segs[0]
    if segs in (["nparam"], ["nint"]):
        shape[head] = d.integer(path, value, 1)
    elif segs == ["r_circ"]:
        shape[head] = d.size(path, value)
    elif head == "theta_breaks" and len(segs) == 2 and isinstance(segs[1], int):
        tb = d.list_member(shape, "theta_breaks")
        tb[d.at(path, tb, segs[1])] = d.number(path, value)
    elif head == "generatrix" and len(segs) > 1:
        _set_generatrix(shape, segs[1:], path, value)
    else:
        return False
    return True


def _import_stl(shape, path, value):
    """The mesh of an STL file, read as File → Import reads it (imports_stl)."""
    from . import imports_stl       # numpy-stl loads when a file is first read
    file_path = d.text(path, value)
    row = imports_stl.read(file_path, flags=False)
    if row["error"]:
        raise SessionError("err.stl.refused", detail=row["error"])
    V = row["vertices"]
    vertices, triangles = imports_stl.mesh_lists(row)
    shape["mesh"] = {"vertices": vertices, "triangles": triangles,
                     "bbox": [V.min(axis=0).tolist(), V.max(axis=0).tolist()]}
    shape["stl_file"] = file_path


def _set_source(shape, segs, path, value):
    src = shape.get("source")
    if not isinstance(src, dict):
        src = shape["source"] = {"shape": "sphere", "radius": 0.5}
    st = shape_type(src)
    head = segs[0]
    if segs == ["type"]:
        src["shape"] = d.choice(path, value, SOURCE_TYPES)
        for m, v in new_shape(src["shape"], "").items():   # the new type's sizes to start
            if m not in ("center", "euler_angles"):
                src.setdefault(m, v)
    elif len(segs) == 1 and head in SIZES.get(st, ()):
        src[head] = d.size(path, value)
    elif st == "revolution" and _set_revolution(src, segs, path, value):
        pass
    elif st == "fem" and segs == ["import_stl"]:
        _import_stl(src, path, value)
    elif st == "fem" and segs == ["scale"]:
        src["scale"] = d.size(path, value)
    else:
        raise d.unknown(path)


def _set_shape(shape, segs, path, value):
    t = shape_type(shape)
    head = segs[0]
    dims = 3 if t in TYPES_3D else 2
    if len(segs) == 1 and head in SIZES.get(t, ()):
        shape[head] = d.size(path, value)
    elif head == "halfwidth" and t in ("rect", "ellipse") and len(segs) == 2:
        hw = _numbers_or(shape.get("halfwidth"), 2, [0.5, 0.5])
        hw[d.at(path, hw, segs[1])] = d.size(path, value)
        shape["halfwidth"] = hw
    elif head == "center" and len(segs) == 2:
        c = _numbers_or(shape.get("center"), dims, [0.0] * dims)
        c[d.at(path, c, segs[1])] = d.number(path, value)
        shape["center"] = c
    elif head == "euler_angles" and dims == 3 and len(segs) == 2:
        e = _numbers_or(shape.get("euler_angles"), 3, [0.0] * 3)
        e[d.at(path, e, segs[1])] = d.number(path, value)
        shape["euler_angles"] = e
    elif segs == ["angle"] and dims == 2:
        shape["angle"] = d.number(path, value)
    elif segs == ["material"]:
        r = d.reference(path, value)
        if r is None:
            shape.pop("material", None)
        else:
            shape["material"] = r
    elif head == "vertices" and t == "poly":
        _set_list_item(d.list_member(shape, "vertices"), segs[1:], path, value,
                       lambda items: list(items[-1]) if items else [0.0, 0.0], d.number, 3)
    elif head == "control_points" and t == "bezier_poly_2":
        _set_list_item(d.list_member(shape, "control_points"), segs[1:], path, value,
                       lambda items: copy.deepcopy(items[-1]) if items else
                       [[0.0, 0.0], [0.5, 0.5], [1.0, 0.0]], d.number, 1)
    elif t == "revolution" and _set_revolution(shape, segs, path, value):
        pass
    elif t == "axial_truncated" and segs in (["z_clip_min"], ["z_clip_max"]):
        shape[head] = d.number(path, value)
    elif t == "axial_truncated" and head == "source" and len(segs) > 1:
        _set_source(shape, segs[1:], path, value)
    elif t == "layered_spheroid" and segs in (["layers", "add"], ["layers", "rem"]):
        _set_list_item(d.list_member(shape, "layers"), segs[1:], path, value,
                       lambda items: dict(items[-1]) if items and isinstance(items[-1], dict)
                       else {"semi_axis_c": 0.7, "semi_axis_a": 0.5, "n": 1.5, "k": 0.0},
                       None, 1)
    elif t == "layered_spheroid" and len(segs) == 2 and head in dict(LAYER_MEMBERS):
        # the layers as the form lists them: entries that are no layer are left out
        layers = [ly for ly in d.list_member(shape, "layers") if isinstance(ly, dict)]
        member = dict(LAYER_MEMBERS)[head]
        check = d.size if member.startswith("semi") else d.number
        layers[d.at(path, layers, segs[1])][member] = check(path, value)
    elif t == "fem" and segs == ["import_stl"]:
        _import_stl(shape, path, value)
    elif t == "fem" and segs == ["scale"]:
        shape["scale"] = d.size(path, value)
    else:
        raise d.unknown(path)


def _check_editable(shape, path):
    if d.is_ref(shape):
        raise SessionError("geo.ref_not_editable", obj=d.ref_key(shape))
    t = shape_type(shape)
    if t not in TYPES_2D and t not in TYPES_3D and t != COLLECTION:
        raise SessionError("geo.not_editable", type=t or "?")


def _mesh_lists(shape):
    """The vertex and triangle lists of the imported meshes in a shape and its nested shapes
    and source."""
    if not isinstance(shape, dict):
        return []
    mesh = shape.get("mesh")
    out = [mesh[m] for m in ("vertices", "triangles")
           if isinstance(mesh, dict) and isinstance(mesh.get(m), list)]
    for kid in d.listed(shape.get("children")) + [shape.get("source")]:
        out += _mesh_lists(kid)
    return out


def _edit_copy(body, change, path=None, deep=True):
    """d.edit_copy sharing the mesh lists of what it copies: an edit replaces a mesh whole,
    never in place."""
    member = body
    for key in path or ():
        member = member[key]
    return d.edit_copy(body, change, _mesh_lists(member) if deep else (), path, deep)


def _child_path(body, child):
    """The path of child `child` in the body (checked): where an edit of the child copies
    down to; None for the root shape of a body that is no collection (all of it is copied)."""
    _child(body, child)
    return ("children", int(child)) if shape_type(body) == COLLECTION else None


def _edit_child(body, child, change):
    """_edit_copy of child `child` alone: the copy holds the body's other children
    themselves."""
    return _edit_copy(body, change, _child_path(body, child))


def set_child_field(body, child, path, value_text):
    """A copy of `body` with one field of child `child` (a decimal text) set."""
    segs = d.split_path(path)
    value = d.parse_value(path, value_text)

    def change(b):
        shape = _child(b, child)
        _check_editable(shape, path)
        if shape_type(shape) == COLLECTION:
            if segs != ["name"] or shape is b:
                raise d.unknown(path)
            shape["name"] = d.text(path, value)
        else:
            _set_shape(shape, segs, path, value)
    return _edit_child(body, child, change)


def set_nest_field(body, child, nest_path, path, value_text):
    segs = d.split_path(path)
    value = d.parse_value(path, value_text)

    def change(b):
        shape = _nested(_child(b, child), nest_path)
        _check_editable(shape, path)
        if shape_type(shape) == COLLECTION:
            raise d.unknown(path)
        _set_shape(shape, segs, path, value)
    return _edit_child(body, child, change)


def child_reply(body, child, ref_types, say, memo=None):
    return shape_fields(_child(body, child), ref_types, say, memo=memo)


def nest_reply(body, child, nest_path, ref_types, say, memo=None):
    return shape_fields(_nested(_child(body, child), nest_path), ref_types, say, nested=True,
                        memo=memo)


def nest_list_reply(body, child, say, added=()):
    return nest_list(_child(body, child), say, added)


# ---------------------------------------------------------------------------------------------
# structure: dimension, children and nested shapes

ADD_TYPES = {"2d": TYPES_2D + (COLLECTION,), "3d": TYPES_3D + (COLLECTION,)}
NEST_TYPES = {"2d": TYPES_2D, "3d": TYPES_3D}
_NEW_SIZES = {"radius": 0.2, "semi_axis_a": 0.1, "semi_axis_c": 0.15, "cylinder_radius": 0.1,
              "cylinder_height": 0.2, "semi_axis_x": 0.12, "semi_axis_y": 0.08,
              "semi_axis_z": 0.05}


def new_shape(t, material_key):
    """A shape of type `t` at the origin with small sizes; a collection holds nothing yet."""
    if t == COLLECTION:
        return {"shape": COLLECTION, "name": "", "children": []}
    s = {"shape": t}
    if t in TYPES_3D:
        s.update(center=[0.0, 0.0, 0.0], euler_angles=[0.0, 0.0, 0.0])
    else:
        s.update(center=[0.0, 0.0], angle=0.0)
    s.update({m: _NEW_SIZES[m] for m in SIZES.get(t, ())})
    if t in ("rect", "ellipse"):
        s["halfwidth"] = [0.2, 0.1]
    elif t == "poly":
        s["vertices"] = [[-0.1, -0.1], [0.1, -0.1], [0.0, 0.1]]
    elif t == "bezier_poly_2":
        s["control_points"] = [[[-0.1, 0.0], [0.0, 0.15], [0.1, 0.0]],
                               [[0.1, 0.0], [0.0, -0.15], [-0.1, 0.0]]]
    elif t == "revolution":
        s.update(nparam=1, nint=80, r_circ=0.2, theta_breaks=[],
                 generatrix=dict(GENERATRIX_DEFAULTS))
    elif t == "axial_truncated":
        s.update(z_clip_min=-0.05, z_clip_max=0.05, source={"shape": "sphere", "radius": 0.1})
    elif t == "layered_spheroid":
        s["layers"] = [{"semi_axis_c": 0.15, "semi_axis_a": 0.1, "n": 1.5, "k": 0.0}]
    elif t == "fem":
        s["scale"] = 1.0
    if material_key:
        s["material"] = {"$ref": material_key}
    return s


def _collection(body):
    if shape_type(body) != COLLECTION:
        raise SessionError("err.geo.not_collection", type=form_type(shape_type(body)) or "?")
    return body


def dimension(body):
    """"2d", "3d" or "empty": the collection's, or that of a single shape's type."""
    if shape_type(body) == COLLECTION:
        return body.get("dim", "empty")
    return "3d" if is_3d(shape_type(body)) else "2d"


def set_dim(body, dim):
    """The collection's dimension; it stays once the collection holds shapes."""
    _collection(body)
    d.choice("dim", dim, ("2d", "3d"))
    current = dimension(body)
    if dim == current:
        return body
    if body["children"] and current != "empty":
        raise SessionError("err.geo.dim_locked", dim=current)
    return _edit_copy(body, lambda b: b.__setitem__("dim", dim), (), deep=False)


def _types_of(table, body):
    dim = dimension(body)
    if dim not in table:
        raise SessionError("err.geo.dim_empty")
    return table[dim]


def add_child(body, t, material_key):
    """A copy with a new last child (a collection takes no material)."""
    _collection(body)
    d.choice("type", t, _types_of(ADD_TYPES, body))
    d.text("material", material_key)

    def change(b):
        b["children"] = [*b["children"], new_shape(t, "" if t == COLLECTION else material_key)]
    return _edit_copy(body, change, (), deep=False)


def remove_child(body, child):
    _collection(body)

    def change(b):
        _child(b, child)
        # by index: equal children may be one object (a parse shares references)
        kids = list(b["children"])
        del kids[int(child)]
        b["children"] = kids
    return _edit_copy(body, change, (), deep=False)


def _nest_parent(kid, parent_path):
    """The shape that takes nested shapes: the child itself for an empty path."""
    parent = _nested(kid, parent_path) if parent_path else kid
    _check_editable(parent, "children")
    if shape_type(parent) == COLLECTION:
        raise SessionError("geo.nested_collection")
    return parent


def add_nest(body, child, parent_path, t, material_key):
    """(copy, nest path of the new shape): a new last shape inside the one `parent_path`
    names below the child."""
    d.choice("type", t, _types_of(NEST_TYPES, body))
    d.text("material", material_key)
    made = []

    def change(b):
        parent = _nest_parent(_child(b, child), parent_path)
        kids = d.list_member(parent, "children")
        kids.append(new_shape(t, material_key))
        made.append((parent_path + "." if parent_path else "") + str(len(kids) - 1))
    new = _edit_child(body, child, change)
    return new, made[0]


def remove_nest(body, child, nest_path):
    def change(b):
        kid = _child(b, child)
        _nested(kid, nest_path)
        head, _, last = nest_path.rpartition(".")
        del _nest_parent(kid, head)["children"][int(last)]
    return _edit_child(body, child, change)


def added_after_child_removal(added, child):
    """The session's added nested shapes once child `child` (an int) is gone."""
    return [(c - (c > child), p) for c, p in added if c != child]


def added_after_nest_removal(added, child, nest_path):
    """The same once the nested shape at `nest_path` of `child` is gone: its subtree leaves,
    the later siblings and their subtrees move up by one."""
    segs = nest_path.split(".")
    depth, last = len(segs) - 1, int(segs[-1])
    out = []
    for c, p in added:
        ps = p.split(".")
        if c == child and ps[:depth + 1] == segs:
            continue
        if c == child and len(ps) > depth and ps[:depth] == segs[:depth] and int(ps[depth]) > last:
            ps[depth] = str(int(ps[depth]) - 1)
        out.append((c, ".".join(ps)))
    return out


# ---------------------------------------------------------------------------------------------
# checks and extent

def member_lists(kids, *names):
    """[the value of `name` in each child] per name, in one pass each (the children dicts)."""
    return [list(map(dict.get, kids, itertools.repeat(name))) for name in names]


def _plain_child(child):
    """A "poly" shape of three vertices or more, without nested shapes, that is no reference
    (as a layout import writes each child)."""
    return (type(child) is dict and child.get("shape") == "poly" and child.get("children") is None
            and "$ref" not in child and type(child.get("vertices")) is list
            and len(child["vertices"]) >= 3)


def _material_key(material):
    """The key of a material that is {"$ref": key} with a key text; None for any other."""
    key = material.get("$ref") if type(material) is dict else None
    return key if type(key) is str and key else None


def plain_polygons(body):
    """The children of a collection that are all plain (_plain_child); None for any other
    body."""
    kids = body.get("children") if shape_type(body) == COLLECTION else None
    if not isinstance(kids, list) or not kids or not all(map(_plain_child, kids)):
        return None
    return kids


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
    plain = layout.kids if layout is not None else plain_polygons(body)
    if plain is not None:
        # what the walk finds of plain polygons: their material references, each key asked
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
    """What the checks find of a plain polygons layout (plain_polygons): its children `kids`,
    the members beside them (`head`), the indices of the children whose material is no
    {"$ref": key} with a key (`odd`), and how many children refer to each material key
    (`keys`)."""

    def __init__(self, kids, head, odd, keys):
        self.kids, self.head, self.odd, self.keys = kids, head, odd, keys


def plain_layout(body, prior=None, change=None):
    """The body's PlainLayout, None for a body that is no plain polygons layout. `prior`, that
    of a body before an edit, and `change`, the changes.Change from that body to this one:
    only the children the edit put in are checked, those it took out counted out."""
    kids = body.get("children") if shape_type(body) == COLLECTION else None
    head = {k: v for k, v in body.items() if k != "children"}
    if prior is not None and change is not None and kids:
        put = change.inserted()
        if not all(_plain_child(kids[i]) for i in put):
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
    if plain_polygons(body) is None:
        return None
    odd, keys = set(), collections.Counter()
    for i, key in enumerate(map(_material_key, member_lists(kids, "material")[0])):
        if key is None:
            odd.add(i)
        else:
            keys[key] += 1
    return PlainLayout(kids, head, odd, keys)


def _rotated_box(points, center, angle):
    c, s = math.cos(angle), math.sin(angle)
    xs = [center[0] + c * x - s * y for x, y in points]
    ys = [center[1] + s * x + c * y for x, y in points]
    return min(xs), max(xs), min(ys), max(ys)


# ---------------------------------------------------------------------------------------------
# the extent

def extent(shape, resolve, own=""):
    """(x0, x1, y0, y1) of a shape in the x-y plane, or None; `resolve(key)` gives the body of
    a referenced geometry, `own` is the key the shape is stored under. Raises WalkRefused."""
    boxes = _Boxes()
    Walk(resolve, own).walk(shape, boxes)
    return union(boxes.found)


class _Boxes(Visitor):
    """own_box of every shape other than a collection (the meshes' arrays for this walk)."""

    def __init__(self):
        self.found = []
        self._memo = Memo()

    def shape(self, node, t, ctx):
        if t != COLLECTION:
            self.found.append(own_box(node, self._memo))
        return ctx


def own_center(shape):
    """The centre the extent places a shape at."""
    return _numbers_or(shape.get("center") or shape.get("center_um"), 2, [0.0, 0.0])


def own_box(shape, memo):
    """(x0, x1, y0, y1) of a shape other than a collection by itself, at its own centre and
    angle (its nested shapes not included), or None; a mesh's arrays are kept in `memo`
    (caches.Memo)."""
    t = shape_type(shape)
    center = own_center(shape)
    angle = d.finite_or(shape.get("angle"), 0.0)
    points = None
    if t in ("circle", "sphere"):
        r = d.finite_or(shape.get("radius"), 1.0)
        points = [(-r, -r), (r, r)]
        angle = 0.0
    elif t in ("rect", "ellipse"):
        hx, hy = _numbers_or(shape.get("halfwidth"), 2, [0.5, 0.5])
        points = [(-hx, -hy), (hx, -hy), (hx, hy), (-hx, hy)]
    elif t == "poly":
        points = [tuple(_numbers_or(v, 2, [0, 0])) for v in d.listed(shape.get("vertices"))]
    elif t == "bezier_poly_2":
        points = [tuple(_numbers_or(p, 2, [0, 0]))
                  for seg in d.listed(shape.get("control_points")) for p in d.listed(seg)]
    elif t == "box":
        sx, sy = _numbers_or(shape.get("size_um"), 2, [1.0, 1.0])
        points, angle = [(-sx / 2, -sy / 2), (sx / 2, sy / 2)], 0.0
    elif t in TYPES_3D:
        r = _reach(shape, memo)
        points, angle = ([(-r, -r), (r, r)], 0.0) if r else (None, 0.0)
    return _rotated_box(points, center, angle) if points else None


def _reach(shape, memo):
    """The largest distance of a 3D shape's surface from its centre (a bounding radius)."""
    t = shape_type(shape)
    vals = [d.finite_or(shape.get(m), 0.0) for m in SIZES.get(t, ())]
    if t == "finite_cylinder":
        vals = [math.hypot(vals[0], vals[1] / 2)] if len(vals) == 2 else vals
    elif t == "revolution":
        g = shape.get("generatrix") if isinstance(shape.get("generatrix"), dict) else {}
        g = {**GENERATRIX_DEFAULTS, **g}
        vals = [d.finite_or(g.get("R"), 0.2), d.finite_or(shape.get("r_circ"), 0.2)]
    elif t == "axial_truncated":
        src = shape.get("source") if isinstance(shape.get("source"), dict) else {}
        return _reach(src, memo)
    elif t == "layered_spheroid":
        vals = [d.finite_or(ly.get(m), 0.0) for ly in d.listed(shape.get("layers"))
                if isinstance(ly, dict) for m in ("semi_axis_a", "semi_axis_c")]
    elif t == "fem":
        mesh = shape.get("mesh") if isinstance(shape.get("mesh"), dict) else {}
        scale = d.finite_or(shape.get("scale"), 1.0)
        reach = mesh_arrays.reach(shape, memo)
        vals = ([scale * reach] if reach is not None else
                [scale * math.hypot(*(d.finite_or(c, 0.0) for c in v[:3]))
                 for v in d.listed(mesh.get("vertices")) if isinstance(v, list)])
    return max(vals) if vals else 0.0


def padded(box, pad):
    """[x0, x1, y0, y1] of a box grown on each side by `pad` times its size; [] for None."""
    if box is None:
        return []
    x0, x1, y0, y1 = box
    px, py = pad * (x1 - x0), pad * (y1 - y0)
    return [x0 - px, x1 + px, y0 - py, y1 + py]


def union(boxes):
    boxes = [b for b in boxes if b is not None]
    if not boxes:
        return None
    return (min(b[0] for b in boxes), max(b[1] for b in boxes), min(b[2] for b in boxes),
            max(b[3] for b in boxes))
