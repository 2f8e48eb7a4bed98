"""The mesh view of a 3D geometry: the mesh builder, surfaces of revolution, solids, boxes
and imported meshes.

Reads the geometry body (geometry.py): the 3D shapes' "center", "euler_angles",
"material", sizes, "generatrix", "source", "layers", "mesh" and "scale", nested "children"
and {"$ref": key} children (walks.Walk); the view's "mesh_n_u", "mesh_n_v".
Writes "positions" (x, y, z per vertex in the display frame: product (X, Y, Z) sent as
(X, Z, -Y)), "normals" ([]: the program computes area-weighted vertex normals), "indices"
(three per triangle), "parts": [{"key", "rgba", "index_range": [first, count]}], "bbox":
[xmin, xmax, ymin, ymax, zmin, zmax], "radius" (half the box diagonal).
"""
import colorsys
import math

import numpy as np

from .. import documents as d
from .. import geometry as geo
from .. import mesh_arrays
from ..errors import SessionError
from ..replies import Numbers
from ..walks import COLLECTION, SKIP, Visitor, Walk
from .numerics import (HOLDER_ALPHA, MAX_MESH_CELLS, MAX_MESH_N, SMOOTH_ANGLE, nums, bounded,
                       frame3, short_list)


def palette(i):
    """The i-th colour of the parts: hues a golden angle apart."""
    r, g, b = colorsys.hsv_to_rgb((0.58 + i * 0.618034) % 1.0, 0.55, 0.92)
    return [round(r, 4), round(g, 4), round(b, 4)]


class Colours:
    """One colour per key, in the order keys first appear."""

    def __init__(self):
        self._keys = {}

    def rgba(self, key, alpha=1.0):
        if not key:
            return [0.6, 0.6, 0.6, alpha]
        if key not in self._keys:
            self._keys[key] = palette(len(self._keys))
        return self._keys[key] + [alpha]


def vertex_normals(V, T):
    """Area-weighted vertex normals; the up normal (product z) for an unused vertex."""
    N = np.zeros_like(V)
    if len(T):
        fn = np.cross(V[T[:, 1]] - V[T[:, 0]], V[T[:, 2]] - V[T[:, 0]])
        for corner in range(3):
            for c in range(3):
                N[:, c] += np.bincount(T[:, corner], weights=fn[:, c], minlength=len(V))
    length = np.linalg.norm(N, axis=1)
    good = length > 1e-12
    N[good] /= length[good][:, None]
    N[~good] = [0.0, 0.0, 1.0]
    return N


def _display(arrays):
    """The (m, 3) arrays stacked, product (X, Y, Z) as display (X, Z, -Y): y up on screen."""
    out = np.empty((sum(len(a) for a in arrays), 3))
    at = 0
    for a in arrays:
        rows = out[at:at + len(a)]
        rows[:, 0], rows[:, 1] = a[:, 0], a[:, 2]
        np.negative(a[:, 1], out=rows[:, 2])
        at += len(a)
    return out


class MeshBuilder:
    """Parts of one mesh in the product frame; `reply` turns it into the display frame.

    Pieces keep their own vertices, so the program's area-weighted normals, computed over
    the whole reply, are each piece's own: normals are sent only when a piece brings its own
    (then for every vertex)."""

    def __init__(self):
        self.V, self.N, self.T, self.parts = [], [], [], []
        self.count = 0           # vertices so far
        self.triangles = 0       # triangles so far
        self.colours = Colours()

    def add(self, key, rgba, pieces):
        """One part from pieces (vertices m x 3, triangles k x 3, normals or None); each
        piece keeps its own vertices, so its normals do not blend across a crease."""
        first = self.triangles * 3
        tri_count = 0
        for V, T, N in pieces:
            if not len(T):
                continue
            T = np.asarray(T, np.int64)
            self.V.append(V)
            self.N.append((V, T, N))
            self.T.append(T + self.count)
            self.count += len(V)
            tri_count += len(T)
        self.triangles += tri_count
        if tri_count:
            self.parts.append({"key": key, "rgba": rgba,
                               "index_range": [first, tri_count * 3]})

    def reply(self):
        if not self.parts:
            raise SessionError("data.mesh_empty")
        Vd = _display(self.V)
        normals = []
        if any(N is not None for _, _, N in self.N):
            Nd = _display([vertex_normals(V, T) if N is None else N for V, T, N in self.N])
            normals = Numbers(np.round(Nd, 6, Nd), 6)
        lo, hi = Vd.min(axis=0), Vd.max(axis=0)
        radius = float(np.linalg.norm(hi - lo) / 2) or 1.0
        return {"positions": short_list(Vd, out=Vd), "normals": normals,
                "indices": Numbers(np.vstack(self.T)), "parts": self.parts,
                "bbox": [float(lo[0]), float(hi[0]), float(lo[1]), float(hi[1]),
                         float(lo[2]), float(hi[2])],
                "radius": radius}


def revolve(profile, n_v, sx=1.0, sy=1.0):
    """A surface of revolution about z of a profile [(ρ, z)], listed from the bottom up: the
    outward side faces away from the axis. Points on the axis are single vertices."""
    phi = np.linspace(0, 2 * math.pi, n_v, endpoint=False)
    ring = np.column_stack([np.cos(phi) * sx, np.sin(phi) * sy])
    prof = np.asarray(profile, float)
    pole = np.abs(prof[:, 0]) <= 1e-12 * max(1.0, np.abs(prof[:, 0]).max())
    sizes = np.where(pole, 1, n_v)
    starts = np.concatenate([[0], np.cumsum(sizes)[:-1]])
    V = np.zeros((int(sizes.sum()), 3))
    for (rho, z), at, one in zip(prof, starts, pole):
        if one:
            V[at, 2] = z
        else:
            V[at:at + n_v, :2] = ring * rho
            V[at:at + n_v, 2] = z
    j = np.arange(n_v)
    jn = (j + 1) % n_v
    T = []
    for r in range(len(prof) - 1):
        lo, hi = starts[r], starts[r + 1]
        if not pole[r] and not pole[r + 1]:
            T += [np.column_stack([lo + j, lo + jn, hi + jn]),
                  np.column_stack([lo + j, hi + jn, hi + j])]
        elif not pole[r]:
            T.append(np.column_stack([lo + j, lo + jn, np.full(n_v, hi)]))
        elif not pole[r + 1]:
            T.append(np.column_stack([np.full(n_v, lo), hi + jn, hi + j]))
    return V, (np.vstack(T) if T else np.zeros((0, 3))).astype(np.int64)


class Solid:
    """An axisymmetric body: an ellipsoidal or cylindrical profile between z_lo and z_hi,
    scaled by (sx, sy) across the axis."""

    def __init__(self, kind, a, c, z_lo, z_hi, sx=1.0, sy=1.0):
        self.kind, self.a, self.c = kind, a, c     # ellipsoid: a across, c along; cylinder: r, h/2
        self.z_lo, self.z_hi, self.sx, self.sy = z_lo, z_hi, sx, sy

    def clipped(self, z_min, z_max):
        return Solid(self.kind, self.a, self.c, max(self.z_lo, z_min), min(self.z_hi, z_max),
                     self.sx, self.sy)

    def pieces(self, n_u, n_v):
        if not self.z_hi > self.z_lo:
            return []
        if self.kind == "cylinder":
            side = [(self.a, self.z_lo), (self.a, self.z_hi)]
            rim_lo = rim_hi = self.a
        else:
            th = np.linspace(math.acos(max(-1.0, min(1.0, -self.z_lo / self.c))),
                             math.acos(max(-1.0, min(1.0, -self.z_hi / self.c))), n_u + 1)
            side = [(self.a * math.sin(t), -self.c * math.cos(t)) for t in th]
            side[0] = (side[0][0], self.z_lo)
            side[-1] = (side[-1][0], self.z_hi)
            rim_lo, rim_hi = side[0][0], side[-1][0]
        tol = 1e-9 * max(self.a, self.c)
        out = [side]
        if rim_lo > tol:
            out.insert(0, [(0.0, self.z_lo), (rim_lo, self.z_lo)])
        if rim_hi > tol:
            out.append([(rim_hi, self.z_hi), (0.0, self.z_hi)])
        return [revolve(p, n_v, self.sx, self.sy) + (None,) for p in out]


def _ellipsoid(a, c, sx=1.0, sy=1.0):
    return Solid("ellipsoid", a, c, -c, c, sx, sy)


def _generatrix_solid(g):
    """The body of a built-in generatrix; None for one that is not built in."""
    g = {**geo.GENERATRIX_DEFAULTS, **(g if isinstance(g, dict) else {})}
    if g.get("type") != "builtin":
        return None
    R = d.finite_or(g.get("R"), 0.2)
    kind = g.get("kind")
    if kind == "sphere":
        return _ellipsoid(R, R)
    a, c = (R, R) if kind != "trunc_spheroid" else (d.finite_or(g.get("a"), 0.1),
                                                  d.finite_or(g.get("b"), 0.2))
    body = _ellipsoid(a, c)
    lo = d.finite_or(g.get("z_lo"), -c) if g.get("bot_flat") is not False else -c
    hi = d.finite_or(g.get("z_hi"), c) if g.get("top_flat") is not False else c
    return body.clipped(lo, hi)


def _solid(shape):
    """The Solid of a shape type that has one, or None."""
    t = geo.shape_type(shape)
    size = {m: d.finite_or(shape.get(m), 0.0) for m in geo.SIZES.get(t, ())}
    if t == "sphere":
        return _ellipsoid(size["radius"], size["radius"])
    if t == "spheroid":
        return _ellipsoid(size["semi_axis_a"], size["semi_axis_c"])
    if t == "triaxial_ellipsoid":
        return _ellipsoid(1.0, size["semi_axis_z"], size["semi_axis_x"], size["semi_axis_y"])
    if t == "finite_cylinder":
        h = size["cylinder_height"] / 2
        return Solid("cylinder", size["cylinder_radius"], h, -h, h)
    if t == "revolution":
        return _generatrix_solid(shape.get("generatrix"))
    return None


def box_piece(lo, hi):
    """A box with its own vertices per face (flat normals)."""
    x = (lo[0], hi[0])
    y = (lo[1], hi[1])
    z = (lo[2], hi[2])
    faces = [  # corners counter-clockwise seen from outside
        [(0, 0, 0), (0, 1, 0), (1, 1, 0), (1, 0, 0)],   # -z
        [(0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)],   # +z
        [(0, 0, 0), (1, 0, 0), (1, 0, 1), (0, 0, 1)],   # -y
        [(0, 1, 0), (0, 1, 1), (1, 1, 1), (1, 1, 0)],   # +y
        [(0, 0, 0), (0, 0, 1), (0, 1, 1), (0, 1, 0)],   # -x
        [(1, 0, 0), (1, 1, 0), (1, 1, 1), (1, 0, 1)],   # +x
    ]
    V = np.array([[x[i], y[j], z[k]] for f in faces for i, j, k in f], float)
    T = np.array([[4 * f, 4 * f + 1, 4 * f + 2] for f in range(6)] +
                 [[4 * f, 4 * f + 2, 4 * f + 3] for f in range(6)], np.int64)
    return V, T, None


def _faceted(V, T):
    """The mesh with its facets flat (SMOOTH_ANGLE): vertices where the faces around them
    bend are given once per triangle, the others are shared; unused vertices go."""
    face = np.cross(V[T[:, 1]] - V[T[:, 0]], V[T[:, 2]] - V[T[:, 0]])
    mean = np.zeros_like(V)
    for k in range(3):
        for c in range(3):
            mean[:, c] += np.bincount(T[:, k], weights=face[:, c], minlength=len(V))
    area = np.sqrt(np.einsum("ij,ij->i", face, face))
    length = np.sqrt(np.einsum("ij,ij->i", mean, mean))
    limit = math.cos(SMOOTH_ANGLE) * area
    bent = np.zeros(len(V), bool)
    used = np.zeros(len(V), bool)
    for k in range(3):
        at = T[:, k]
        used[at] = True
        # cos(face, mean) * |face| * |mean| against cos(SMOOTH_ANGLE) * |face| * |mean|; a
        # face of no area bends nothing, a vertex whose faces cancel is bent
        dot = np.einsum("ij,ij->i", face, mean[at])
        bent[at[(dot <= limit * length[at]) & ((area > 0) | (length[at] == 0))]] = True
    shared = used & ~bent
    index = np.cumsum(shared) - 1
    corners = T.ravel()
    split = bent[corners]
    out = index[corners]
    out[split] = np.count_nonzero(shared) + np.arange(np.count_nonzero(split))
    return np.concatenate([V[shared], V[corners[split]]]), out.reshape(-1, 3), None


def _same_points(V, T):
    """The mesh with each exact position one vertex."""
    V, inverse = np.unique(V, axis=0, return_inverse=True)
    return V, inverse.reshape(-1)[T]


def _fem(shape, notes, memo):
    got = mesh_arrays.arrays(shape, memo)
    if got is None:
        notes.append(("data.skip_mesh", {}))
        return None
    return got[0] * d.finite_or(shape.get("scale"), 1.0), got[1]


def _clip_triangles(V, T, z_min, z_max):
    """The closed mesh cut to z_min <= z <= z_max: the cut triangles, and flat caps over the
    cross-sections."""
    tris = [V[t] for t in T]
    caps = []
    for z0, keep_above in ((z_min, True), (z_max, False)):
        if not math.isfinite(z0):
            continue
        out, cut = [], []
        for tri in tris:
            poly, seg = _clip_polygon(list(tri), z0, keep_above)
            cut += seg
            for i in range(1, len(poly) - 1):
                out.append([poly[0], poly[i], poly[i + 1]])
        tris = out
        caps += _cap(cut, z0, keep_above)
    tris += caps
    if not tris:
        return np.zeros((0, 3)), np.zeros((0, 3), np.int64)
    V2 = np.array(tris, float).reshape(-1, 3)
    return V2, np.arange(len(V2), dtype=np.int64).reshape(-1, 3)


def _crossing(p, q, z0):
    """Where the edge p-q meets z = z0, the same point whichever way the edge is given."""
    if tuple(p) > tuple(q):
        p, q = q, p
    s = (z0 - p[2]) / (q[2] - p[2])
    x = p + s * (q - p)
    x[2] = z0
    return x


def _clip_polygon(pts, z0, keep_above):
    """(the part of a convex polygon on the kept side of z = z0, the cut segment or [])."""
    def inside(p):
        return p[2] >= z0 if keep_above else p[2] <= z0
    out, seg = [], []
    for i, p in enumerate(pts):
        q = pts[(i + 1) % len(pts)]
        if inside(p):
            out.append(p)
        if inside(p) != inside(q):
            x = _crossing(p, q, z0)
            out.append(x)
            seg.append(x)
    return out, ([(seg[0], seg[1])] if len(seg) == 2 else [])


def _cap(segments, z0, keep_above):
    """Triangles closing the cross-section at z = z0, facing away from the kept side."""
    from shapely.geometry import LineString
    from shapely.ops import polygonize, triangulate
    lines = [LineString([tuple(np.round(a[:2], 12)), tuple(np.round(b[:2], 12))])
             for a, b in segments if np.linalg.norm(a[:2] - b[:2]) > 0]
    out = []
    for poly in polygonize(lines):
        for tri in triangulate(poly):
            if not poly.contains(tri.representative_point()):
                continue
            (x0, y0), (x1, y1), (x2, y2) = list(tri.exterior.coords)[:3]
            ccw = (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0) > 0
            pts = [np.array([x, y, z0]) for x, y in ((x0, y0), (x1, y1), (x2, y2))]
            if ccw == keep_above:            # the bottom cap faces -z, the top cap +z
                pts = pts[::-1]
            out.append(pts)
    return out


def _shape_pieces(shape, n_u, n_v, notes, memo):
    """Pieces of one 3D shape in its own frame; None when it cannot be meshed. A mesh's
    arrays are kept in `memo` (caches.Memo of what holds the shape)."""
    t = geo.shape_type(shape)
    if t == "box":
        s = np.array(nums(shape.get("size_um") or shape.get("size"), 3, [1.0, 1.0, 1.0]))
        return [box_piece(-s / 2, s / 2)] if np.all(s > 0) else None
    if t == "fem":
        got = _fem(shape, notes, memo)
        return [_faceted(*got)] if got else None
    if t == "axial_truncated":
        src = shape.get("source") if isinstance(shape.get("source"), dict) else {}
        z_min = d.finite_or(shape.get("z_clip_min"), -math.inf)
        z_max = d.finite_or(shape.get("z_clip_max"), math.inf)
        if geo.shape_type(src) == "fem":
            got = _fem(src, notes, memo)
            if not got:
                return None
            return [_faceted(*_same_points(*_clip_triangles(*got, z_min, z_max)))]
        solid = _solid(src)
        if solid is None:
            _note_solid(src, notes)
            return None
        return solid.clipped(z_min, z_max).pieces(n_u, n_v) or None
    solid = _solid(shape)
    if solid is None:
        _note_solid(shape, notes)
        return None
    return solid.pieces(n_u, n_v) or None


def _note_solid(shape, notes):
    g = shape.get("generatrix") if isinstance(shape.get("generatrix"), dict) else {}
    if geo.shape_type(shape) == "revolution" and g.get("type") == "python":
        notes.append(("data.skip_python", {}))
    else:
        notes.append(("data.skip_shape", {"type": geo.shape_type(shape) or "?"}))


def _placed(pieces, frame):
    out = []
    for V, T, N in pieces:
        out.append((frame.apply(V), T, None if N is None else frame.turn(N)))
    return out


def _mesh_counts(view):
    def count(m, default):
        return max(3, bounded(view, m, default, MAX_MESH_N))
    n_u, n_v = count("mesh_n_u", 24), count("mesh_n_v", 48)
    if n_u * n_v > MAX_MESH_CELLS:
        raise SessionError("err.field.limit", path="mesh_n_u × mesh_n_v",
                           value=f"{n_u} × {n_v} = {n_u * n_v}", limit=MAX_MESH_CELLS)
    return n_u, n_v


def geometry_mesh(body, view, res):
    n_u, n_v = _mesh_counts(view)
    notes = []
    mesh = MeshBuilder()
    placed_once, meshed = set(), {}     # ids of shapes; id -> pieces, or None

    def pieces_of(shape, memo):
        """The shape's pieces; a shape that references place again is meshed once more and
        kept (one placed once is not kept: a large mesh stays single)."""
        if id(shape) in meshed:
            return meshed[id(shape)]
        got = _shape_pieces(shape, n_u, n_v, notes, memo)
        if id(shape) in placed_once:
            meshed[id(shape)] = got
        placed_once.add(id(shape))
        return got

    def visit(shape, frame, memo):
        t = geo.shape_type(shape)
        if not geo.is_3d(t):
            if t in geo.TYPES_2D:
                notes.append(("data.skip_2d", {"type": t}))
            return None
        c = shape.get("center") if "center" in shape else shape.get("center_um")
        own = frame3(nums(c, 3, [0.0, 0.0, 0.0]), nums(shape.get("euler_angles"), 3,
                                                         [0.0, 0.0, 0.0]))
        placed = (frame or frame3()).then(own)
        key = d.ref_key(shape.get("material"))
        holder = bool(shape.get("children"))
        if t == "layered_spheroid":
            layers = [ly for ly in d.listed(shape.get("layers")) if isinstance(ly, dict)]
            axes = [(d.finite_or(ly.get("semi_axis_a"), 0.0), d.finite_or(ly.get("semi_axis_c"),
                                                                          0.0)) for ly in layers]
            inner = min(range(len(axes)), key=lambda i: axes[i][0] ** 2 * axes[i][1],
                        default=0)
            for i, (ly, (a, c_)) in enumerate(zip(layers, axes)):
                if not (a > 0 and c_ > 0):
                    notes.append(("data.skip_shape", {"type": t}))
                    continue
                label = (f"{key} · " if key else "") + \
                    f"layer {i} (n={d.finite_or(ly.get('n'), 0.0):g}, " \
                    f"k={d.finite_or(ly.get('k'), 0.0):g})"
                alpha = 1.0 if i == inner else HOLDER_ALPHA   # the outer layers show the core
                mesh.add(label, mesh.colours.rgba(label, alpha),
                         _placed(_ellipsoid(a, c_).pieces(n_u, n_v), placed))
            return placed
        pieces = pieces_of(shape, memo)
        if pieces:
            mesh.add(key, mesh.colours.rgba(key, HOLDER_ALPHA if holder else 1.0),
                     _placed(pieces, placed))
        return placed
    Walk(lambda key: res.body("geometry", key), res.own).walk(
        body, _Placing(visit, notes, res.reply_memo), (None, res.doc_memo))
    return mesh.reply(), notes


class _Placing(Visitor):
    """ctx: the frame of the shapes (None: the plane's) and the memo of what holds them (the
    document's for its body, the reply's for referenced geometries); visit(shape, frame,
    memo) places a shape and gives the frame of its nested shapes, None when they are not
    meshed."""

    def __init__(self, visit, notes, reply_memo):
        self._visit, self._notes, self._reply_memo = visit, notes, reply_memo

    def shape(self, node, t, ctx):
        if t == COLLECTION:
            return ctx
        inner = self._visit(node, *ctx)
        return SKIP if inner is None else (inner, ctx[1])

    def enter(self, key, ctx):
        return ctx[0], self._reply_memo

    def note(self, key, values, ctx):
        self._notes.append((key, values))
