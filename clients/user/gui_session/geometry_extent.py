"""The extent of a geometry in the x-y plane, each shape's own box, walked as the views walk.

Reads the body (geometry.py): each shape's "center" (the sample set's "center_um"), "angle",
sizes, "halfwidth", "vertices", "control_points", a "box"'s "size_um", and a 3D shape's
reach (its sizes, a generatrix's "R" and "r_circ", a source's, the layers', a mesh's
vertices and "scale"). Writes (x0, x1, y0, y1).
"""
import math

from . import documents as d
from . import mesh_arrays
from .caches import Memo
from .geometry_schema import GENERATRIX_DEFAULTS, SIZES, TYPES_3D, _numbers_or
from .walks import COLLECTION, Visitor, Walk, shape_type


def _rotated_box(points, center, angle):
    c, s = math.cos(angle), math.sin(angle)
    xs = [center[0] + c * x - s * y for x, y in points]
    ys = [center[1] + s * x + c * y for x, y in points]
    return min(xs), max(xs), min(ys), max(ys)


def bezier_segments(shape):
    """[(p0, p1, p2), ...] of a "bezier_poly_2": each listed segment's first three points, a
    missing one at (0, 0)."""
    return [tuple(tuple(_numbers_or(p, 2, [0, 0])) for p in (seg + [[0, 0]] * 3)[:3])
            for seg in d.listed(shape.get("control_points")) if isinstance(seg, list)]


def _curve_box(segments, center, angle):
    """(x0, x1, y0, y1) of quadratic segments turned and placed as _rotated_box places points:
    each segment's ends and its turning point where it lies within (a curve's box, not its
    control points')."""
    c, s = math.cos(angle), math.sin(angle)
    xs, ys = [], []
    for seg in segments:
        for out, vals in ((xs, [center[0] + c * x - s * y for x, y in seg]),
                          (ys, [center[1] + s * x + c * y for x, y in seg])):
            a, b, e = vals
            out += (a, e)
            den = a - 2 * b + e
            t = (a - b) / den if den != 0 else 0.0
            if 0 < t < 1:
                out.append((1 - t) * (1 - t) * a + 2 * (1 - t) * t * b + t * t * e)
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
        segments = bezier_segments(shape)
        return _curve_box(segments, center, angle) if segments else None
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
