"""Geometry documents' schema: the shape types and their members, the body read from a
stored payload, the children of a body and the shapes that a child index and a nest path name.

Reads a stored geometry payload (geometry.py gives the body's schema): "shape", "children",
"dim", and the sample set's "cylinder" with "radius_um", "height_um", "center_um". Writes
the body: a collection's "dim" (from its children when it stores none) and its "children" as
a list, the sample set's cylinder as "finite_cylinder" with "cylinder_radius",
"cylinder_height" and "center"; every other member kept as it is.
"""
import itertools

from . import documents as d
from .errors import SessionError
from .walks import COLLECTION, shape_type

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
    if isinstance(kids, list) and _unmapped(kids):
        kids = None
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


def _unmapped(kids):
    """Whether _map_legacy leaves each of the children as it is, found a member at a time:
    objects none of which is a "cylinder" or holds a list of children."""
    if set(map(type, kids)) != {dict}:
        return False
    shapes = map(dict.get, kids, itertools.repeat("shape"))
    nested = map(type, map(dict.get, kids, itertools.repeat("children")))
    return "cylinder" not in shapes and list not in set(nested)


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


def _numbers_or(value, n, default):
    if isinstance(value, list) and len(value) >= n:
        return [d.finite_or(v, 0.0) for v in value[:n]]
    return list(default)
