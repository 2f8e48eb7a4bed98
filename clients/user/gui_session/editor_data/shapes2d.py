"""The 2D shapes of a geometry as arrays, from one walk (walks.Walk): the extent, the
overlaps and the view mode; after an edit of a layout of plain shapes, the arrays before it
with the rows of the children it took out and put in (Shapes2D.edited).

Reads the geometry body (geometry.py): the 2D shapes' "center", "angle", "material", sizes,
"vertices" and "control_points", nested "children" and {"$ref": key} children, referenced
geometries through the reply's read layer. Writes nothing of a reply itself: viz_mode and
is_rasterizable answer the program, the raster reads the arrays.

Each shape painted is one row of the arrays: a "poly" or "rect" as its ring, a "circle" or
"ellipse" as what it is (its centre and axes, ellipses.py), a "bezier_poly_2" as its control
points (beziers.py).
"""
import array
import copy
import itertools
import math

import numpy as np

from .. import documents as d
from .. import geometry as geo
from ..caches import Memo
from ..geometry_extent import bezier_segments
from ..walks import COLLECTION, Visitor, Walk, WalkRefused
from . import beziers, ellipses
from .numerics import next_vertex, nums, rings_of, runs, starts
from .raster_view import polygonal


_NUMBER = {float, int}
# the source of a painted row other than a "poly" (an index of the polygons): its own ring,
# an ellipse, a curve's control points
_RING, _OVAL, _CURVE = -1, -2, -3
_TYPE_CODE = {t: k for k, t in enumerate(geo.TYPES_2D)}     # a 2D type's number in bulk reads


def _refused_dim(body):
    """The view mode of a geometry that is not walked: its own dimension, so that its view
    asks for the data and shows why there is none."""
    return "mesh3d" if geo.dimension(body) == "3d" else "raster"


def _local_ring(shape):
    """The ring of a "rect" around its centre, or None."""
    hx, hy = nums(shape.get("halfwidth"), 2, [0.5, 0.5])
    if not (hx > 0 and hy > 0):
        return None
    return np.array([[-hx, -hy], [hx, -hy], [hx, hy], [-hx, hy]])


def _curve_points(shape):
    """The control points (3 a segment) of a "bezier_poly_2" around its centre, or None
    without a segment."""
    segs = bezier_segments(shape)
    return np.array(segs, float).reshape(-1, 2) if segs else None


def _semi_axes(shape):
    """(a, b) of a "circle" or "ellipse" along its own x and y, or None without sizes."""
    if geo.shape_type(shape) == "circle":
        r = d.finite_or(shape.get("radius"), 0.0)
        return (r, r) if r > 0 else None
    hx, hy = nums(shape.get("halfwidth"), 2, [0.5, 0.5])
    return (hx, hy) if hx > 0 and hy > 0 else None


def _picked(items, rows):
    """The items at the indices `rows` (ascending), all of them as they are."""
    return items if len(rows) == len(items) else [items[i] for i in rows.tolist()]


def _clean(values, *lengths):
    """Whether values are nested lists of exactly these lengths down to numbers."""
    for n in lengths:
        if not set(map(type, values)) <= {list} or not set(map(len, values)) <= {n}:
            return False
        values = list(itertools.chain.from_iterable(values))
    return set(map(type, values)) <= _NUMBER


def _floats(values, shape, default):
    """values (clean, _clean) as an array of `shape`, each as documents.finite_or reads it; None
    for integers beyond a float."""
    try:
        out = np.fromiter(values, float, math.prod(shape)).reshape(shape)
    except OverflowError:
        return None
    out[~np.isfinite(out)] = default
    return out


def _numbers(values, default):
    """documents.finite_or of each value, in bulk where all are numbers."""
    if set(map(type, values)) <= _NUMBER:
        found = _floats(values, (len(values),), default)
        if found is not None:
            return found
    return np.array([d.finite_or(v, default) for v in values], float)


def _pairs(values, default):
    """geometry._numbers_or(value, 2, default) of each value, in bulk where all are pairs of
    numbers."""
    if _clean(values, 2):
        found = _floats(itertools.chain.from_iterable(values), (len(values), 2), 0.0)
        if found is not None:
            return found
    return np.array([nums(v, 2, default) for v in values], float).reshape(-1, 2)


def _vertex_table(lists):
    """(sizes, vertices (sum sizes, 2)) of "poly" vertex lists, each vertex as
    geometry._numbers_or reads it. Lists of plain [x, y] numbers are read in bulk."""
    sizes = np.fromiter(map(len, lists), np.int64, len(lists))
    flat = list(itertools.chain.from_iterable(lists))
    if _clean(flat, 2):
        xy = _floats(itertools.chain.from_iterable(flat), (len(flat), 2), 0.0)
        if xy is not None:
            return sizes, xy
    return sizes, np.array([nums(v, 2, [0, 0]) for v in flat], float).reshape(-1, 2)


def _merged(parts):
    """(sizes, vertices) of rings given as (rows, sizes, vertices) parts, in the order of their
    rows."""
    parts = [p for p in parts if len(p[0])]
    if not parts:
        return np.zeros(0, np.int64), np.zeros((0, 2))
    rows = np.concatenate([p[0] for p in parts])
    sizes = np.concatenate([p[1] for p in parts]).astype(np.int64)
    xy = np.concatenate([p[2] for p in parts])
    if len(parts) == 1 and (np.diff(rows) > 0).all():
        return sizes, xy
    order = np.argsort(rows, kind="stable")
    _, src = runs(starts(sizes)[order], sizes[order])
    return sizes[order], xy[src]


def _uniform(sizes):
    """The vertex count of every ring where all have the same (one at least), else 0: their
    vertices then reshape to one row a ring, as fast as a ring's values repeat."""
    return int(sizes[0]) if len(sizes) and sizes[0] > 0 and (sizes == sizes[0]).all() else 0


def _placed_rings(xy, sizes, frames):
    """The vertices placed by per-ring frames (a, b, c, d, tx, ty): (a x + b y + tx,
    c x + d y + ty)."""
    f = np.asarray(frames, float).reshape(-1, 6)
    out = np.empty_like(xy)
    x, y = xy[:, 0], xy[:, 1]
    k = _uniform(sizes)
    if k:
        x, y = x.reshape(-1, k), y.reshape(-1, k)
        for col, (m, n, t) in enumerate(((0, 1, 4), (2, 3, 5))):
            out[:, col] = (f[:, m, None] * x + f[:, n, None] * y + f[:, t, None]).ravel()
        return out
    for col, (m, n, t) in enumerate(((0, 1, 4), (2, 3, 5))):
        out[:, col] = np.repeat(f[:, m], sizes) * x
        out[:, col] += np.repeat(f[:, n], sizes) * y
        out[:, col] += np.repeat(f[:, t], sizes)
    return out


def _ring_boxes(xy, sizes):
    """(n, 4) x0, y0, x1, y1 of rings of at least one vertex each."""
    k = _uniform(sizes)
    if k:
        x, y = xy[:, 0].reshape(-1, k), xy[:, 1].reshape(-1, k)
        return np.column_stack([x.min(axis=1), y.min(axis=1), x.max(axis=1), y.max(axis=1)])
    at = starts(sizes)
    return np.column_stack([np.minimum.reduceat(xy[:, 0], at), np.minimum.reduceat(xy[:, 1], at),
                            np.maximum.reduceat(xy[:, 0], at), np.maximum.reduceat(xy[:, 1], at)])


_BLOCK = 1 << 16                # vertices tested at a time: the temporaries stay small


def _simple_convex(xy, sizes):
    """Whether each ring (at least 3 vertices) turns the same way at every vertex and goes
    round once: such a polygon is valid, and shapely need not be asked."""
    out = np.empty(len(sizes), bool)
    ends = np.cumsum(sizes)
    a = 0
    while a < len(sizes):
        b = max(a + 1, int(np.searchsorted(ends, ends[a] - sizes[a] + _BLOCK, "right")))
        lo = int(ends[a] - sizes[a])
        out[a:b] = _simple_convex_block(xy[lo:int(ends[b - 1])], sizes[a:b])
        a = b
    return out


def _simple_convex_block(xy, sizes):
    nxt = next_vertex(sizes)
    prv = np.empty_like(nxt)
    prv[nxt] = np.arange(len(nxt))
    e1, e2 = xy - xy[prv], xy[nxt] - xy
    cross = e1[:, 0] * e2[:, 1] - e1[:, 1] * e2[:, 0]
    at = starts(sizes)
    same = (np.minimum.reduceat(cross, at) > 0) | (np.maximum.reduceat(cross, at) < 0)
    turned = np.add.reduceat(np.arctan2(cross, (e1 * e2).sum(axis=1)), at)
    return same & (np.abs(np.abs(turned) - 2 * math.pi) < 1e-6)


def _turned_boxes(xy, sizes, own):
    """(n, 4) x0, x1, y0, y1 of each ring's vertices (one vertex at least each), the ring
    turned by (c, s) and moved to (x, y) of its row of `own`."""
    k = _uniform(sizes)
    if k:
        x, y = xy[:, 0].reshape(-1, k), xy[:, 1].reshape(-1, k)
        c, s = own[:, 0, None], own[:, 1, None]
        xs = own[:, 2, None] + c * x - s * y
        ys = own[:, 3, None] + s * x + c * y
        return np.column_stack([xs.min(axis=1), xs.max(axis=1), ys.min(axis=1),
                                ys.max(axis=1)])
    c, s = np.repeat(own[:, 0], sizes), np.repeat(own[:, 1], sizes)
    xs = np.repeat(own[:, 2], sizes) + c * xy[:, 0] - s * xy[:, 1]
    ys = np.repeat(own[:, 3], sizes) + s * xy[:, 0] + c * xy[:, 1]
    at = starts(sizes)
    return np.column_stack([np.minimum.reduceat(xs, at), np.maximum.reduceat(xs, at),
                            np.minimum.reduceat(ys, at), np.maximum.reduceat(ys, at)])


def _rect_boxes(half, own):
    """_turned_boxes of rects of half widths `half` (n, 2; above 0), in closed form: the four
    corners' coordinates (x + c hx') - s hy' and (y + s hx') + c hy' (hx' = +-hx, hy' = +-hy)
    are least and most at the ends of the signs, as rounding keeps the order of sums."""
    c, s, x, y = own[:, 0], own[:, 1], own[:, 2], own[:, 3]
    cx, sy = np.abs(c * half[:, 0]), np.abs(s * half[:, 1])
    sx, cy = np.abs(s * half[:, 0]), np.abs(c * half[:, 1])
    return np.column_stack([(x - cx) - sy, (x + cx) + sy, (y - sx) - cy, (y + sx) + cy])


def _placed_rect_boxes(half, frames):
    """_ring_boxes of the rects of half widths `half` (n, 2) placed by `frames` (n, 6) as
    _placed_rings places their corners: a x' + b y' + tx, least and most at the ends of the
    signs."""
    out = np.empty((len(half), 4))
    for col, (m, n, t) in enumerate(((0, 1, 4), (2, 3, 5))):
        reach = np.abs(frames[:, m] * half[:, 0]) + np.abs(frames[:, n] * half[:, 1])
        out[:, col], out[:, col + 2] = -reach + frames[:, t], reach + frames[:, t]
    return out


def _curve_boxes(pts, count, own):
    """(n, 4) x0, x1, y0, y1 of curves of `count` segments each (pts (sum count, 3, 2)), each
    turned and moved by its row of `own`, as geometry_extent's box of a curve finds them."""
    c, s = np.repeat(own[:, 0], 3 * count), np.repeat(own[:, 1], 3 * count)
    flat = pts.reshape(-1, 2)
    xs = np.repeat(own[:, 2], 3 * count) + c * flat[:, 0] - s * flat[:, 1]
    ys = np.repeat(own[:, 3], 3 * count) + s * flat[:, 0] + c * flat[:, 1]
    return beziers.boxes(np.column_stack([xs, ys]), 3 * count)[:, [0, 2, 1, 3]]


def _union_box(boxes):
    """(x0, x1, y0, y1) over boxes of _turned_boxes; None for none."""
    if not len(boxes):
        return None
    return (float(boxes[:, 0].min()), float(boxes[:, 1].max()), float(boxes[:, 2].min()),
            float(boxes[:, 3].max()))


def _compose(outer, c, s, cx, cy):
    """The frame (a, b, c, d, tx, ty) of a shape at (cx, cy) turned by the angle of (c, s),
    inside `outer` (None: the plane)."""
    if outer is None:
        return (c, -s, s, c, cx, cy)
    a, b, c2, d2, tx, ty = outer
    return (a * c + b * s, -a * s + b * c, c2 * c + d2 * s, -c2 * s + d2 * c,
            a * cx + b * cy + tx, c2 * cx + d2 * cy + ty)


class Shapes2D(Visitor):
    """What the 2D views read of a geometry, from one walk over its shapes (and references):
      refused       the WalkRefused of a geometry that is not walked, else None
      count_2d, count_3d   the 2D shapes and 3D shapes the walk visits (the view mode)
      notes         what the raster leaves out, in walk order
      keys          the material key of each shape painted (a row), in paint order
      sizes, xy     the vertex count of each row's ring and the vertices placed, one ring after
                    another (not closed); a circle or ellipse has none, a curve its control
                    points (beziers.py)
      oval, conic   whether each row is a circle or ellipse, and (n, 6) its row of ellipses.py
                    (zeros for the others)
      curve         whether each row is a curve
      box           (n, 4) x0, y0, x1, y1 of each row
      mended        row -> the shapely polygon of a ring that was not valid (buffer(0))
      read          (kind, key) -> what the walk read of each referenced geometry
      kids          the body's "children" list they were made from (None without one)
    extent() and cuts() are found when first asked."""

    def __init__(self, body, res):
        self.notes, self.read, self.mended = [], {}, {}
        self.count_2d = self.count_3d = 0
        self.refused = None
        # Per shape in plain arrays, not Python objects: a layout holds millions of them.
        self._polys = []              # the "poly" shapes visited
        self._own = array.array("d")  # c, s, x, y of each: cosine and sine of its angle, and
        #                               its centre as the extent takes it
        self._others = []             # (shape, memo) of leaf shapes of other types, for the
        #                               extent: the memo of what holds the shape
        self._paint = array.array("q")   # per row: its index in _polys, _RING, _OVAL or _CURVE
        self._rings = []              # the ring or control points of each _RING and _CURVE
        #                               row, in paint order
        self._axes = array.array("d")    # a, b of each _OVAL row, in paint order
        self._frames = array.array("d")  # per row: its frame (a, b, c, d, tx, ty)
        self.keys = []
        # the meshes' arrays for the extent: the document's memo keeps those of its body, this
        # one those of the referenced geometries it holds
        self._ref_memo = Memo()
        self._vertex_lists = None     # the "poly" shapes' vertex lists, when read in bulk
        self._bulk = False            # the body's children all plain shapes, read in bulk
        self._ring_table = None       # (sizes, vertices) of the _RING and _CURVE rows, when
        #                               read in bulk
        self._leaf_boxes = None       # read in bulk: x0, x1, y0, y1 of each child by itself
        self._other_box = None        # read in bulk: the union of those of the others
        self._leaf_union = False      # whether _poly_box is to be made of all _leaf_boxes
        self._rects = None            # read in bulk: (rows, half widths) of the rects
        try:
            if not self._plain_layout(body):
                Walk(lambda key: res.body("geometry", key), res.own).walk(
                    body, self, (None, True, res.doc_memo))
        except WalkRefused as e:
            self.refused = e
        self.read = {k: v for k, v in res.stamps.items() if k[0] == "geometry"}
        self._build()
        self._extent = None
        self._cuts = {}             # ring tolerance -> cuts()
        self.painted_rows = {}      # (grid, ring tolerance) -> raster_view._painted_rows
        self._plain = None          # _plain_children, found when an edit first asks
        self.kids = body.get("children") if isinstance(body, dict) else None

    # --- the walk (ctx: the frame of the shapes, whether they are painted, and the memo of
    # what holds them; those below a shape that is not 2D are visited but not painted, nor
    # named in the notes)

    def note(self, key, values, ctx):
        if ctx[1]:
            self.notes.append((key, values))

    def shape(self, node, t, ctx):
        if t == COLLECTION:
            return ctx
        frame, painted, memo = ctx
        inner = None
        if t in geo.TYPES_2D:
            self.count_2d += 1
            if painted:
                c = nums(node.get("center"), 2, [0.0, 0.0])
                angle = d.finite_or(node.get("angle"), 0.0)
                inner = _compose(frame, math.cos(angle), math.sin(angle), c[0], c[1])
                row = self._row(node, t)
                if row is not None:
                    self._paint.append(row)
                    self._frames.extend(inner)
                    self.keys.append(d.ref_key(node.get("material")))
                else:
                    self.notes.append(("data.skip_shape", {"type": t}))
        elif geo.is_3d(t):
            self.count_3d += 1
            if painted:
                self.notes.append(("data.skip_3d", {"type": t}))
        if t == "poly":
            angle = d.finite_or(node.get("angle"), 0.0)
            if not (painted and node.get("center")):     # else the extent's centre is c
                c = geo.own_center(node)
            self._polys.append(node)
            self._own.extend((math.cos(angle), math.sin(angle), c[0], c[1]))
        else:
            self._others.append((node, memo))
        return inner, painted and inner is not None, memo

    def _row(self, node, t):
        """The source of a painted 2D shape's row (its data kept), or None for one that is not
        painted."""
        if t == "poly":
            return len(self._polys) if len(d.listed(node.get("vertices"))) >= 3 else None
        if t in ("circle", "ellipse"):
            axes = _semi_axes(node)
            if axes is None:
                return None
            self._axes.extend(axes)
            return _OVAL
        ring = _local_ring(node) if t == "rect" else _curve_points(node)
        if ring is None:
            return None
        self._rings.append(ring)
        return _RING if t == "rect" else _CURVE

    def enter(self, key, ctx):
        return ctx[0], ctx[1], self._ref_memo

    def leaf(self, node, ctx):
        """The walk of a painted "poly" shape without nested shapes and with three vertices or
        more, the most of a layout, in one step; False for any other node (not walked)."""
        if not ctx[1] or not isinstance(node, dict) or "$ref" in node \
                or geo.shape_type(node) != "poly" or d.listed(node.get("children")) \
                or len(d.listed(node.get("vertices"))) < 3:
            return False
        frame = ctx[0]
        self.count_2d += 1
        center = node.get("center")
        c = nums(center, 2, [0.0, 0.0])
        angle = d.finite_or(node.get("angle"), 0.0)
        cos, sin = math.cos(angle), math.sin(angle)
        self._paint.append(len(self._polys))
        self._frames.extend(_compose(frame, cos, sin, c[0], c[1]))
        self.keys.append(d.ref_key(node.get("material")))
        if not center:
            c = geo.own_center(node)
        self._polys.append(node)
        self._own.extend((cos, sin, c[0], c[1]))
        return True

    def _plain_layout(self, body):
        """What the walk finds of a collection whose children are all plain 2D shapes (as a
        layout import or the Add button writes them), or of a root that is one, found in bulk:
        one pass per member over the children instead of calls per shape. False, with nothing
        found, for a body where one is not painted and for any other body."""
        kids = geo.plain_shapes(body)
        if kids is None:
            if not geo.plain_child(body):
                return False
            kids = [body]
        n = len(kids)
        types, centers, angles, mats = geo.member_lists(kids, "shape", "center", "angle",
                                                        "material")
        # as nums and finite_or read them, and the same cosine and sine as the walk's
        center = _pairs(centers, [0.0, 0.0])
        angle = _numbers(angles, 0.0)
        if angle.any():
            cos = np.fromiter(map(math.cos, angle.tolist()), float, n)
            sin = np.fromiter(map(math.sin, angle.tolist()), float, n)
        else:                            # as math.cos and math.sin give them at 0 and -0
            cos, sin = np.ones(n), angle.copy()
        mine = center                    # the centre the extent takes
        if not all(centers):
            mine = center.copy()
            for i in (i for i, c in enumerate(centers) if not c):
                mine[i] = geo.own_center(kids[i])
        own = np.column_stack([cos, sin, mine])
        of = np.fromiter(map(_TYPE_CODE.__getitem__, types), np.int8, n)
        paint = np.full(n, _OVAL, np.int64)
        boxes = np.zeros((n, 4))
        rings, axes = [], []             # (rows, sizes, vertices) of the rings; (rows, a, b)
        polys = np.flatnonzero(of == _TYPE_CODE["poly"])
        paint[polys] = np.arange(len(polys))
        circles = np.flatnonzero(of == _TYPE_CODE["circle"])
        r = _numbers(geo.member_lists(_picked(kids, circles), "radius")[0], 0.0)
        if not (r > 0).all():
            return False
        axes.append((circles, r, r))
        boxes[circles] = np.column_stack([mine[circles, 0] - r, mine[circles, 0] + r,
                                          mine[circles, 1] - r, mine[circles, 1] + r])
        for t in ("rect", "ellipse"):
            rows = np.flatnonzero(of == _TYPE_CODE[t])
            half = _pairs(geo.member_lists(_picked(kids, rows), "halfwidth")[0], [0.5, 0.5])
            if not (half > 0).all():
                return False
            boxes[rows] = _rect_boxes(half, own[rows])
            if t == "rect":
                corners = (half[:, None, :] * [[-1, -1], [1, -1], [1, 1], [-1, 1]]).reshape(-1,
                                                                                          2)
                rings.append((rows, np.full(len(rows), 4), corners))
                paint[rows] = _RING
                self._rects = (rows, half)
            else:
                axes.append((rows, half[:, 0], half[:, 1]))
        if not self._bulk_beziers(kids, np.flatnonzero(of == _TYPE_CODE["bezier_poly_2"]), own,
                                  rings, boxes, paint):
            return False
        self.keys = _material_keys(mats)
        self._bulk = True
        self.count_2d = n
        self._vertex_lists = geo.member_lists(_picked(kids, polys), "vertices")[0]
        self._own = own[polys].ravel()
        self._poly_rows = polys
        self._paint = paint
        self._frames = np.column_stack([cos, -sin, sin, cos, center]).ravel()
        self._ring_table = _merged(rings)
        ovals = np.concatenate([p[0] for p in axes])
        order = np.argsort(ovals, kind="stable")
        self._axes = np.column_stack([np.concatenate([p[1] for p in axes]),
                                      np.concatenate([p[2] for p in axes])])[order]
        self._leaf_boxes = boxes
        others = np.flatnonzero(of != _TYPE_CODE["poly"])
        self._other_box = _union_box(boxes[others])
        return True

    @staticmethod
    def _bulk_beziers(kids, rows, own, rings, boxes, paint):
        """The control points and boxes of the "bezier_poly_2" children `rows` into `rings`
        and `boxes`, their segments of three points read in bulk; False when one is not
        painted."""
        if not len(rows):
            return True
        segs = geo.member_lists(_picked(kids, rows), "control_points")[0]
        paint[rows] = _CURVE
        if set(map(type, segs)) <= {list} and \
                _clean(list(itertools.chain.from_iterable(segs)), 3, 2):
            count = np.fromiter(map(len, segs), np.int64, len(segs))
            if not count.all():
                return False
            pts = _floats(itertools.chain.from_iterable(itertools.chain.from_iterable(
                itertools.chain.from_iterable(segs))), (int(count.sum()), 3, 2), 0.0)
            if pts is not None:
                rings.append((rows, 3 * count, pts.reshape(-1, 2)))
                boxes[rows] = _curve_boxes(pts, count, own[rows])
                return True
        for i in rows:
            pts = _curve_points(kids[i])
            if pts is None:
                return False
            rings.append(([i], [len(pts)], pts))
            boxes[i] = geo.own_box(kids[i], None)
        return True

    # --- the rows

    def _build(self):
        lists = self._vertex_lists
        if lists is None:
            lists = [d.listed(p.get("vertices")) for p in self._polys]
        self._vertex_lists = None
        poly_sizes, poly_xy = _vertex_table(lists)
        del lists
        self._polys = None
        own = np.asarray(self._own, float).reshape(-1, 4)
        some = poly_sizes > 0
        boxes = (_turned_boxes(poly_xy, poly_sizes[some], own[some]) if some.any() else
                 np.zeros((0, 4)))
        self._poly_box = _union_box(boxes)
        if self._bulk:
            self._leaf_boxes[self._poly_rows] = boxes
        paint = np.asarray(self._paint, np.int64)
        frames = np.asarray(self._frames, float).reshape(-1, 6)
        is_poly, oval, curve = paint >= 0, paint == _OVAL, paint == _CURVE
        is_ring = (paint == _RING) | curve            # placed by their frames alike
        ring_sizes, ring_xy = (self._ring_table if self._ring_table is not None else _merged(
            [(np.arange(len(self._rings)), list(map(len, self._rings)),
              np.concatenate(self._rings) if self._rings else np.zeros((0, 2)))]))
        sizes = np.zeros(len(paint), np.int64)
        sizes[is_poly] = poly_sizes[paint[is_poly]]
        sizes[is_ring] = ring_sizes
        at = starts(sizes)
        local = np.empty((int(sizes.sum()), 2))
        _, dest = runs(at[is_poly], sizes[is_poly])
        _, src = runs(starts(poly_sizes)[paint[is_poly]], sizes[is_poly])
        local[dest] = poly_xy[src]
        del poly_xy, dest, src
        _, dest = runs(at[is_ring], sizes[is_ring])
        local[dest] = ring_xy
        del ring_xy, dest
        xy = _placed_rings(local, sizes, frames)
        del local
        conic = np.zeros((len(paint), 6))
        axes = np.asarray(self._axes, float).reshape(-1, 2)
        conic[oval] = ellipses.place(frames[oval], axes[:, 0], axes[:, 1])
        self._own = self._paint = self._frames = self._rings = self._axes = None
        self._ring_table = None
        rect = np.zeros(len(paint), bool)
        if self._rects is not None:
            rect[self._rects[0]] = True
            rect_box = _placed_rect_boxes(self._rects[1], frames[rect])
        self._rects = None
        keys = self.keys
        keep = np.ones(len(sizes), bool)
        # a rect of sizes above 0 is valid as it is
        polys = np.flatnonzero(is_poly)
        if len(polys):
            vertices = xy if len(polys) == len(sizes) else xy[np.repeat(is_poly, sizes)]
            for i in polys[~_simple_convex(vertices, sizes[polys])]:
                keep[i] = self._mend(i, xy[at[i]:at[i] + sizes[i]])
        curves = np.flatnonzero(curve)
        if len(curves):
            fine = np.zeros(len(curves), bool)
            hull_xy, hull_sizes, clean = beziers.control_polygons(xy, sizes, curves)
            if clean.any():
                fine[clean] = _simple_convex(hull_xy, hull_sizes)
            for i in curves[~fine]:
                keep[i] = self._mend(i, beziers.ring(xy[at[i]:at[i] + sizes[i]],
                                                     counts=beziers.CHECK_SAMPLES))
        if not keep.all():
            xy = xy[np.repeat(keep, sizes)]
            moved = np.cumsum(keep) - 1
            self.mended = {int(moved[i]): g for i, g in self.mended.items()}
            sizes, oval, conic, curve = sizes[keep], oval[keep], conic[keep], curve[keep]
            rect = rect[keep]
            keys = [k for k, kept in zip(keys, keep) if kept]
        self.sizes, self.xy, self.keys, self.oval, self.conic = sizes, xy, keys, oval, conic
        self.curve = curve
        self.at = starts(sizes)
        self.box = np.zeros((len(sizes), 4))
        if rect.any():
            self.box[rect] = rect_box
        ringed = ~oval & ~curve & ~rect
        if ringed.any():        # the vertices of the polygons (ovals have none)
            self.box[ringed] = _ring_boxes(xy if not (curve | rect).any() else
                                           xy[np.repeat(ringed, sizes)], sizes[ringed])
        self.box[oval] = ellipses.boxes(conic[oval])
        if curve.any():
            self.box[curve] = beziers.boxes(xy[np.repeat(curve, sizes)], sizes[curve])
        for i, g in self.mended.items():
            self.box[i] = g.bounds

    def edited(self, body, res, change):
        """The 2D shapes of `body`, made from these when `change` (the changes.Change from
        their children, kids, to those of `body`) took out and put in a few children of a
        collection of plain shapes, each one row, and put in plain shapes: their rows of the
        arrays are taken out and made, all else is kept. None for any other edit (the caller
        walks `body` again)."""
        if not self._plain_children(change.before) or geo.shape_type(body) != COLLECTION:
            return None
        new = change.kids
        made = {}
        for i in change.inserted():
            if not geo.plain_child(new[i]):
                return None
            one = made[i] = Shapes2D(new[i], res)     # walked as a root: the frame of a child
            if not one._bulk or one.mended or len(one.sizes) != 1:
                return None
        sizes = change.spliced_rows(self.sizes, lambda i: made[i].sizes[0])
        same = all(r == k == 1 for _, r, k in change.hunks) and \
            all(sizes[i] == self.sizes[i] for i in made)
        if same:                            # the vertices written over in a copy
            xy = self.xy.copy()
            for i, one in made.items():
                xy[int(self.at[i]):int(self.at[i]) + len(one.xy)] = one.xy
        else:
            pieces, pos = [], 0
            for at, removed, inserted, new_at in change.steps():
                pieces.append(self.xy[pos:int(self.at[at]) if at < len(self.at) else
                                      len(self.xy)])
                pieces += [made[i].xy for i in range(new_at, new_at + inserted)]
                pos = int(self.at[at + removed]) if at + removed < len(self.at) else len(self.xy)
            pieces.append(self.xy[pos:])
            xy = np.concatenate(pieces)
        out = copy.copy(self)
        out.sizes, out.xy, out.kids = sizes, xy, new
        out.keys = change.spliced(self.keys, lambda i: made[i].keys[0])
        for name in ("box", "oval", "conic", "curve", "_leaf_boxes"):
            setattr(out, name, change.spliced_rows(getattr(self, name),
                                                   lambda i: getattr(made[i], name)[0]))
        out.count_2d = len(sizes)
        out.at = starts(sizes)
        out._poly_box = out._other_box = None       # the children's, when extent() asks
        out._leaf_union = True
        out._extent, out._cuts, out.painted_rows = None, {}, {}
        out._plain = True
        return out

    def _plain_children(self, body):
        """Whether these shapes are of `body`, a collection whose children are all plain
        shapes, each one row of the arrays, with nothing read, left out or mended."""
        if self._plain is None:
            kids = body.get("children") if geo.shape_type(body) == COLLECTION else None
            self._plain = (self._bulk and self.refused is None and not self.read
                           and not self.notes and not self.mended and isinstance(kids, list)
                           and len(kids) == len(self.sizes) == len(self._leaf_boxes))
        return self._plain

    def _mend(self, i, ring):
        """Whether polygon i stays: a ring that is not valid is mended (buffer(0)), one that
        is left without area is dropped. A curve's ring (beziers.CHECK_SAMPLES) tells whether
        it is valid; one that is not stands as that ring mended."""
        from shapely.geometry import Polygon
        poly = Polygon(ring)
        if poly.is_valid:
            return poly.area > 0
        poly = poly.buffer(0)
        if poly.is_empty or not poly.area > 0:
            return False
        self.mended[i] = poly
        return True

    def polygon(self, i, tol):
        """The shapely polygon of row i; a circle, ellipse or curve as its ring for `tol`
        (ellipses.ring, beziers.ring)."""
        from shapely.geometry import Polygon
        if i in self.mended:
            return self.mended[i]
        return Polygon(self.rings(i, tol)[0][0])

    def rings(self, i, tol):
        """(vertices, +1 or -1) of row i's rings, not closed; a circle, ellipse or curve as
        its ring for `tol` (above 0)."""
        if i in self.mended:
            return [(ring[:-1], s) for ring, s in rings_of(self.mended[i])]
        if self.oval[i]:
            return [(ellipses.ring(self.conic[i], tol), 1.0)]
        if self.curve[i]:
            return [(beziers.ring(self.points(i), tol), 1.0)]
        return [(self.points(i), 1.0)]

    def points(self, i):
        """Row i's vertices, or a curve's control points, as placed."""
        return self.xy[self.at[i]:self.at[i] + self.sizes[i]]

    # --- extent and cuts

    def extent(self):
        """geometry.extent of the document. Raises WalkRefused."""
        if self.refused is not None:
            raise self.refused
        if self._extent is None:
            if self._leaf_union:
                self._poly_box, self._leaf_union = _union_box(self._leaf_boxes), False
            self._extent = (geo.union([self._poly_box, self._other_box] +
                                      [geo.own_box(*s) for s in self._others]),)
        return self._extent[0]

    def cuts(self, tol):
        """(hidden, cut): hidden[i] for a row that a later copy of itself covers whole (as
        repeated references place it); cut[i] the part of row i that the later rows leave
        uncovered, for those that a later one overlaps, a circle or ellipse as its ring within
        `tol`. Only rows whose boxes overlap are compared, so rows that never touch cost no
        union at all."""
        if tol not in self._cuts:
            hidden = self._copies()
            shown = np.flatnonzero(~hidden)
            i, j = _overlapping(self.box[shown])
            i, j = shown[i], shown[j]
            cut = {}
            if len(i):
                from shapely.ops import unary_union
                order = np.argsort(i, kind="stable")
                i, j = i[order], j[order]
                first = np.flatnonzero(np.r_[True, i[1:] != i[:-1]])
                for a, b in zip(first, np.r_[first[1:], len(i)]):
                    cut[int(i[a])] = polygonal(self.polygon(int(i[a]), tol).difference(
                        unary_union([self.polygon(int(k), tol) for k in j[a:b]])))
            self._cuts[tol] = (hidden, cut)
        return self._cuts[tol]

    def _copies(self):
        """Whether each row has a later copy of itself."""
        hidden = np.zeros(len(self.sizes), bool)
        if len(self.sizes) < 2:
            return hidden
        order = np.lexsort((self.sizes, self.box[:, 3], self.box[:, 2], self.box[:, 1],
                           self.box[:, 0]))
        a, b = order[:-1], order[1:]
        hidden[a[self.copies(a, b)]] = True
        return hidden

    def copies(self, a, b):
        """Whether rows b are copies of rows a (the same vertices, control points or ellipse;
        none mended)."""
        alike = ((self.box[a] == self.box[b]).all(axis=1) & (self.sizes[a] == self.sizes[b]) &
                 (self.conic[a] == self.conic[b]).all(axis=1) &
                 (self.curve[a] == self.curve[b]))
        for k in np.flatnonzero(alike):
            i, j = int(a[k]), int(b[k])
            alike[k] = i not in self.mended and j not in self.mended and (
                self.oval[i] or np.array_equal(self.points(i), self.points(j)))
        return alike


def _material_keys(mats):
    """documents.ref_key of each material, in bulk where all are {"$ref": text}."""
    refs = list(map(dict.get, mats, itertools.repeat("$ref"))) \
        if set(map(type, mats)) == {dict} else None
    return refs if refs is not None and set(map(type, refs)) == {str} else \
        [d.ref_key(m) for m in mats]


def _overlapping(box):
    """(i, j), i < j, of the boxes (n x 4: x0, y0, x1, y1) that overlap over some area. A grid
    of cells about as large as the boxes lists each box in the cells it covers, and only the
    boxes of one cell are compared; a box over many cells is compared with every box."""
    none = np.zeros(0, np.int64)
    n = len(box)
    if n < 2:
        return none, none
    w, h = box[:, 2] - box[:, 0], box[:, 3] - box[:, 1]
    lo = box[:, :2].min(axis=0)
    span = float(max((box[:, 2:] - lo).max(), 0.0))
    cell = max(float(np.median(np.maximum(w, h))), span / 4096, 1e-300)
    first = np.floor((box[:, :2] - lo) / cell).astype(np.int64)
    last = np.floor((box[:, 2:] - lo) / cell).astype(np.int64)
    cols = int(last[:, 0].max()) + 1
    nx, ny = last[:, 0] - first[:, 0] + 1, last[:, 1] - first[:, 1] + 1
    big = nx * ny > 64
    out_i, out_j = [], []
    for b in np.flatnonzero(big):      # compared with every box (a big one once)
        hit = ((box[:, 0] < box[b, 2]) & (box[b, 0] < box[:, 2]) & (box[:, 1] < box[b, 3]) &
               (box[b, 1] < box[:, 3]))
        hit[b] = False
        hit &= ~big | (np.arange(n) > b)
        k = np.flatnonzero(hit)
        out_i.append(np.minimum(k, b))
        out_j.append(np.maximum(k, b))
    small = np.flatnonzero(~big)
    count = (nx * ny)[small]
    owner, local = runs(np.zeros(len(small), np.int64), count)
    ids = small[owner]
    cx = first[ids, 0] + local % nx[ids]
    cy = first[ids, 1] + local // nx[ids]
    cell_id = cy * cols + cx
    order = np.argsort(cell_id, kind="stable")     # boxes stay in order within a cell
    ids, cell_id = ids[order], cell_id[order]
    group_end = np.searchsorted(cell_id, cell_id, side="right")
    p, q = runs(np.arange(1, len(ids) + 1), group_end - np.arange(len(ids)) - 1)
    i, j = ids[p], ids[q]
    hit = ((box[i, 0] < box[j, 2]) & (box[j, 0] < box[i, 2]) & (box[i, 1] < box[j, 3]) &
           (box[j, 1] < box[i, 3]))
    i, j, p = i[hit], j[hit], p[hit]
    # a pair that shares several cells counts in the cell of its common box's low corner
    corner = np.floor((np.maximum(box[i, :2], box[j, :2]) - lo) / cell).astype(np.int64)
    once = corner[:, 1] * cols + corner[:, 0] == cell_id[p]
    out_i.append(i[once])
    out_j.append(j[once])
    return np.concatenate(out_i), np.concatenate(out_j)


def viz_mode(body, shapes):
    """"none" with nothing to show, "mesh3d" for 3D, "raster" for 2D."""
    if shapes.refused is not None:
        return _refused_dim(body)
    dim = body.get("dim") if geo.shape_type(body) == geo.COLLECTION else None
    found_2d, found_3d = shapes.count_2d, shapes.count_3d
    if not found_2d and not found_3d:
        return "none"
    if dim == "3d" or (dim != "2d" and found_3d >= found_2d and found_3d):
        return "mesh3d"
    return "raster" if found_2d else "none"


def is_rasterizable(body, shapes):
    if shapes.refused is not None:      # the raster says why
        return True
    return viz_mode(body, shapes) == "raster" and len(shapes.keys) > 0
