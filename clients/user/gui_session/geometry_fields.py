"""The shape replies of the geometry form: the fields of a child or of a nested shape, and the
listing of a child's nested shapes.

Reads the body (geometry.py): a shape's "shape", "material", "center", "angle" or
"euler_angles", sizes, "halfwidth", "vertices", "control_points", a revolution's "nparam",
"nint", "r_circ", "theta_breaks" and "generatrix", an axial truncation's "z_clip_min",
"z_clip_max" and "source", "layers", a mesh's "mesh", "stl_file" and "scale", nested
"children". Writes the shape reply: "type", "editable", "message", those members as the form
reads them ("generatrix_<member>", "source_<member>", "layer_semi_axes_c", "layer_semi_axes_a",
"layer_n", "layer_k", "mesh_stl_summary", "import_stl_path"), a collection child's "name"
and "n_shapes"; the nested listing's labels, nest paths and types.
"""
import math
import os

from . import documents as d
from . import mesh_arrays
from .caches import Memo
from .geometry_schema import (COLLECTION_FORM_TYPE, GENERATRIX_DEFAULTS, LAYER_MEMBERS, SIZES,
                              TYPES_2D, TYPES_3D, _child, _nested, _numbers_or, form_type)
from .walks import COLLECTION, Visitor, Walk, shape_type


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


def child_reply(body, child, ref_types, say, memo=None):
    return shape_fields(_child(body, child), ref_types, say, memo=memo)


def nest_reply(body, child, nest_path, ref_types, say, memo=None):
    return shape_fields(_nested(_child(body, child), nest_path), ref_types, say, nested=True,
                        memo=memo)


def nest_list_reply(body, child, say, added=()):
    return nest_list(_child(body, child), say, added)
