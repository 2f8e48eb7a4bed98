"""The permittivity raster of a geometry's 2D shapes: exact cell coverage (of circles,
ellipses and curves too, ellipses.py, beziers.py), band limit; after an edit, the raster before it with the coverage
of the shapes it changed (and of those they overlap) taken out and put in (raster, Raster).

Reads the raster request {"nx", "ny", "x0", "x1", "y0", "y1", "wavelength_um",
"raster_method"}, the geometry's "background" and the shapes' arrays (shapes2d.Shapes2D).
Writes "rows" = ny, "cols" = nx, "data_re", "data_im": ε row-major, row 0 at y0, column 0
at x0, cell centres; "bounds": [x0, y0, x1, y1].
"""
import collections

import numpy as np

from .. import documents as d
from ..errors import SessionError
from . import beziers, ellipses
from .numerics import (MAX_RASTER_CELLS, MAX_RASTER_SIDE, next_vertex, rings_of, runs, starts,
                       bounded, short_list)
from .nk_view import permittivity


def _crossings(a, b, lines):
    """(edge, t) where the edges a -> b (one coordinate) cross the grid lines 0 .. lines
    strictly between their ends: the point a + t (b - a)."""
    lo, hi = np.minimum(a, b), np.maximum(a, b)
    first = np.clip(np.floor(lo) + 1, 0, lines + 1).astype(np.int64)
    last = np.clip(np.ceil(hi) - 1, -1, lines).astype(np.int64)
    edge, line = runs(first, np.maximum(last - first + 1, 0))
    return edge, (line - a[edge]) / (b[edge] - a[edge])


KERNEL_VERTICES = 1 << 16      # vertices the coverage kernel takes at a time


def _coverage(xy, sizes, sign, value, x0, y0, dx, dy, nx, ny):
    """The sum over rings (vertices xy, one ring after another, not closed; +1 outer or -1
    hole; a complex value each) of the value times the signed area fraction of each cell the
    ring covers, ny x nx. Rings are taken KERNEL_VERTICES vertices at a time."""
    out = np.zeros((ny, nx), complex)
    at = starts(sizes)
    ring = 0
    while ring < len(sizes):
        end = max(ring + 1, int(np.searchsorted(at, at[ring] + KERNEL_VERTICES)))
        lo, hi = at[ring], at[end - 1] + sizes[end - 1]
        out += _coverage_part(xy[lo:hi], sizes[ring:end], sign[ring:end], value[ring:end],
                              x0, y0, dx, dy, nx, ny)
        ring = end
    return out


def _coverage_part(xy, sizes, sign, value, x0, y0, dx, dy, nx, ny):
    """_coverage of some rings.

    In cell units, the area of a ring inside a cell is the sum over its edges of -dv times
    the part of [u, nx] that falls in the cell's column (Green's theorem, counter-clockwise
    positive). Each edge is cut where it crosses a grid line; a piece adds -dv (1 + col -
    mean u) to its own cell and -dv to every cell on its right in its row."""
    u, v = (xy[:, 0] - x0) / dx, (xy[:, 1] - y0) / dy
    ring = np.repeat(np.arange(len(sizes)), sizes)
    start = starts(sizes)
    nxt = next_vertex(sizes)
    # orientation of each ring, about its first vertex so that a small ring far out keeps it
    ru, rv = u - u[start][ring], v - v[start][ring]
    turn = np.sign(np.add.reduceat(ru * rv[nxt] - ru[nxt] * rv, start))
    ua, va, ub, vb = u, v, u[nxt], v[nxt]
    weight = (np.asarray(sign, float) * turn)[ring]
    # level edges add nothing; nor do edges above or below the grid
    keep = (va != vb) & (np.maximum(va, vb) > 0) & (np.minimum(va, vb) < ny)
    ua, va, ub, vb = ua[keep], va[keep], ub[keep], vb[keep]
    weight, z = weight[keep], np.asarray(value, complex)[ring[keep]]
    n = len(ua)
    ex, tx = _crossings(ua, ub, nx)
    ey, ty = _crossings(va, vb, ny)
    edge = np.concatenate([np.arange(n), np.arange(n), ex, ey])
    t = np.concatenate([np.zeros(n), np.ones(n), tx, ty])
    order = np.lexsort((t, edge))
    edge, t = edge[order], t[order]
    pu = np.where(t == 1.0, ub[edge], ua[edge] + t * (ub - ua)[edge])
    pv = np.where(t == 1.0, vb[edge], va[edge] + t * (vb - va)[edge])
    piece = np.flatnonzero(edge[1:] == edge[:-1])
    e = edge[piece]
    dv = pv[piece + 1] - pv[piece]
    row = np.floor((pv[piece] + pv[piece + 1]) / 2)
    inside = (row >= 0) & (row < ny) & (dv != 0)
    piece, e, dv, row = piece[inside], e[inside], dv[inside], row[inside].astype(np.int64)
    # pieces left of the grid count as on its left side, right of it as on its right side
    mean_u = (np.clip(pu[piece], 0, nx) + np.clip(pu[piece + 1], 0, nx)) / 2
    col = np.clip(np.floor(mean_u), 0, nx - 1).astype(np.int64)
    w = -dv * weight[e]
    cell = row * nx + col
    out = np.zeros((ny, nx), complex)
    for part, c in ((out.real, z[e].real), (out.imag, z[e].imag)):
        part[...] = np.bincount(cell, w * c * (col + 1 - mean_u), ny * nx).reshape(ny, nx)
        right = np.bincount(cell, w * c, ny * nx).reshape(ny, nx)
        part[:, 1:] += np.cumsum(right, axis=1)[:, :-1]
    return out


def polygonal(geom):
    """The area of a set operation's result; lines and points it may leave are dropped."""
    from shapely.geometry import MultiPolygon
    if geom.geom_type in ("Polygon", "MultiPolygon"):
        return geom
    parts = [g for g in getattr(geom, "geoms", []) if g.geom_type in ("Polygon", "MultiPolygon")]
    polys = [p for g in parts for p in (g.geoms if g.geom_type == "MultiPolygon" else [g])]
    return MultiPolygon(polys)


def _meets(region, grid):
    """Whether a polygonal region covers some of the grid's rectangle (x0, y0, x1, y1)."""
    from shapely.geometry import box
    if region.is_empty:
        return False
    bx0, by0, bx1, by1 = region.bounds
    gx0, gy0, gx1, gy1 = grid
    if bx1 <= gx0 or bx0 >= gx1 or by1 <= gy0 or by0 >= gy1:
        return False
    if gx0 <= bx0 and bx1 <= gx1 and gy0 <= by0 and by1 <= gy1:
        return True
    return region.intersection(box(*grid)).area > 0


def _meeting(shapes, hidden, cut, grid, tol, rows=None):
    """Whether each row's uncovered part covers some of the grid: by the boxes, and by shapely
    for the rows cut by later ones or polygons lying across the grid's edge (a circle or
    ellipse across it by itself, a curve as its ring for `tol`). `rows`: of those rows alone
    (none of them hidden or cut)."""
    box = shapes.box if rows is None else shapes.box[rows]
    gx0, gy0, gx1, gy1 = grid
    meets = ~hidden & (box[:, 2] > gx0) & (box[:, 0] < gx1) & (box[:, 3] > gy0) & \
        (box[:, 1] < gy1)
    across = meets & ~((box[:, 0] >= gx0) & (box[:, 2] <= gx1) & (box[:, 1] >= gy0) &
                       (box[:, 3] <= gy1))
    for i in set(np.flatnonzero(across).tolist()) | set(cut):
        if hidden[i]:
            continue
        row = i if rows is None else int(rows[i])
        if i in cut:
            meets[i] = _meets(cut[i], grid)
        elif shapes.oval[row]:
            meets[i] = ellipses.meets(shapes.conic[row], grid)
        else:
            meets[i] = _meets(shapes.polygon(row, tol), grid)
    return meets


def _overlaps(box, boxes):
    """The rows of `box` (n x 4: x0, y0, x1, y1) that overlap some of `boxes` over some area,
    as cuts() compares them."""
    if not len(boxes):
        return np.zeros(0, np.int64)
    lo, hi = boxes[:, :2].min(axis=0), boxes[:, 2:].max(axis=0)
    # those that overlap the boxes' union, one side at a time over the fewer left
    near = np.flatnonzero(box[:, 0] < hi[0])
    for col, bound, below in ((2, lo[0], False), (1, hi[1], True), (3, lo[1], False)):
        side = box[near, col]
        near = near[side < bound if below else bound < side]
    hit = np.zeros(len(near), bool)
    for b in boxes:
        other = box[near]
        hit |= ((other[:, 0] < b[2]) & (b[0] < other[:, 2]) & (other[:, 1] < b[3]) &
                (b[1] < other[:, 3]))
    return near[hit]


def _has_copy(shapes, rows):
    """Whether each of `rows` (ascending) has a copy of itself later among them: only rows of
    the same box are compared (a few against each other, many by their boxes sorted)."""
    out = np.zeros(len(rows), bool)
    if len(rows) < 2:
        return out
    box = shapes.box[rows]
    if len(rows) <= 64:
        same = np.triu((box[:, None] == box[None]).all(axis=2), 1)
        pairs = [(a, rows[same[a]]) for a in np.flatnonzero(same.any(axis=1))]
    else:
        group = np.unique(box, axis=0, return_inverse=True)[1].ravel()
        pairs = [(a, rows[a + 1:][group[a + 1:] == group[a]])
                 for a in np.flatnonzero(np.bincount(group)[group] > 1)]
    for a, later in pairs:
        out[a] = len(later) > 0 and bool(shapes.copies(np.full(len(later), rows[a]),
                                                         later).any())
    return out


def _painted_rows(shapes, rows, grid, tol):
    """{row: (rings, ellipses, curves, shown)} of rows `rows` of plain shapes (none mended):
    the rings, the ellipse (ellipses.py) and the curve's control points (beziers.py) each
    paints once the later rows that overlap it cut it, and whether it shows, as cuts(tol) and
    _painted make them: a row a later copy hides paints nothing, and a copy that a later one
    hides cuts nothing. Each row's is kept with the shapes (they do not change), so that the
    raster after the next edit finds those it takes out made."""
    made = shapes.painted_rows.setdefault((grid, tol), {})
    rows = [i for i in rows if i not in made]
    box = shapes.box
    # the rows that overlap any of them, found in one pass; each row's among those
    near = _overlaps(box, box[rows]) if rows else np.zeros(0, np.int64)
    for i in rows:
        later = near[near > i]
        b, other = box[i], box[later]
        later = later[(other[:, 0] < b[2]) & (b[0] < other[:, 2]) & (other[:, 1] < b[3]) &
                      (b[1] < other[:, 3])]
        # hidden by a later copy; the copies among the later rows cut as the last of them
        # (a copy has the same box: only those are compared)
        if len(later) and _has_copy(shapes, np.r_[i, later])[0]:
            made[i] = ([], [], [], False)
            continue
        later = later[~_has_copy(shapes, later)]
        if len(later):
            cover = [shapes.polygon(int(k), tol) for k in later]
            if len(cover) > 1:
                from shapely.ops import unary_union
                cover = [unary_union(cover)]
            cut = polygonal(shapes.polygon(i, tol).difference(cover[0]))
            shown = _meets(cut, grid)
            made[i] = ([(r[:-1], s) for r, s in rings_of(cut)] if shown else [], [], [], shown)
        else:
            shown = bool(_meeting(shapes, np.zeros(1, bool), {}, grid, tol, np.array([i]))[0])
            oval, curve = shown and bool(shapes.oval[i]), shown and bool(shapes.curve[i])
            made[i] = (shapes.rings(i, tol) if shown and not oval and not curve else [],
                       [shapes.conic[i]] if oval else [], [shapes.points(i)] if curve else [],
                       shown)
    return made


def _request(text):
    try:
        req = d.parse_object(text)
    except SessionError:
        raise SessionError("data.request") from None
    out = {}
    for m in ("nx", "ny"):
        v = req.get(m)
        if isinstance(v, bool) or not isinstance(v, int) or v <= 0:
            raise SessionError("data.request_member", member=m)
        out[m] = bounded(req, m, v, MAX_RASTER_SIDE)
    for m in ("x0", "x1", "y0", "y1", "wavelength_um"):
        v = d.finite_or(req.get(m), None)
        if v is None:
            raise SessionError("data.request_member", member=m)
        out[m] = v
    if not (out["x1"] > out["x0"] and out["y1"] > out["y0"] and out["wavelength_um"] > 0):
        raise SessionError("data.request_region")
    if out["nx"] * out["ny"] > MAX_RASTER_CELLS:
        raise SessionError("data.raster_size", cells=out["nx"] * out["ny"],
                           limit=MAX_RASTER_CELLS)
    method = req.get("raster_method")
    if method not in ("overlap", "fourier"):
        raise SessionError("data.raster_method", method=str(method))
    out["raster_method"] = method
    return out


def band_limit(eps):
    """The harmonics of eps up to a quarter of each grid size, the rest cut."""
    ny, nx = eps.shape
    spec = np.fft.fft2(eps)
    fy = np.abs(np.fft.fftfreq(ny) * ny)
    fx = np.abs(np.fft.fftfreq(nx) * nx)
    keep = (fy[:, None] <= ny // 4) & (fx[None, :] <= nx // 4)
    return np.fft.ifft2(np.where(keep, spec, 0))


class Raster:
    """A raster made (raster): its `reply` and `notes`, and what the raster after the next
    edit starts from: the request `req`, the `shapes` painted and whether they are plain (one
    row per child of a collection of plain shapes, shapes2d.Shapes2D._plain_children),
    the background's ε, each material's as read (`eps_of`, in the order read) and how many
    rows that show are of it (`shown`), and `eps`, the cells' ε before the band limit."""

    def __init__(self, reply, notes, req, shapes, plain, eps_bg, eps_of, shown, eps):
        self.reply, self.notes, self.req, self.shapes = reply, notes, req, shapes
        self.plain, self.eps_bg, self.eps_of, self.shown, self.eps = \
            plain, eps_bg, eps_of, shown, eps

    @property
    def kids(self):
        """The children list of the body whose shapes it painted."""
        return self.shapes.kids


def rasterize(body, shapes, request_text, res):
    """The raster reply of a geometry whose 2D shapes are `shapes` (Shapes2D), and its notes."""
    made = raster(body, shapes, request_text, res)
    return made.reply, made.notes


def raster(body, shapes, request_text, res, prior=None, change=None):
    """The Raster of a geometry whose 2D shapes are `shapes` (Shapes2D). `prior`, the Raster
    of the body before an edit, and `change`, the changes.Change from its children
    (prior.kids) to these:
    where the shapes the edit took out and put in overlap no other, the materials read
    give what they gave and the request is the same, the cells are those before with the
    coverage of the shapes taken out subtracted and that of those put in added."""
    req = _request(request_text)
    if shapes.refused is not None:
        raise shapes.refused
    wl = req["wavelength_um"]
    bg_key = d.ref_key(body.get("background")) if isinstance(body, dict) else ""
    eps_bg = permittivity(bg_key, wl, res, "background") if bg_key else 1.0 + 0j
    carried = _carried(body, shapes, req, res, prior, change, eps_bg)
    if carried is not None:
        eps, eps_of, shown, plain = carried
    else:
        eps, eps_of, shown = _painted(shapes, req, res, eps_bg)
        plain = shapes._plain_children(body)
    return Raster(_reply(eps, req), list(shapes.notes), req, shapes, plain, eps_bg, eps_of,
                  shown, eps)


def _grid(req):
    """(x0, y0, dx, dy, nx, ny) of the request's cells."""
    nx, ny = req["nx"], req["ny"]
    return (req["x0"], req["y0"], (req["x1"] - req["x0"]) / nx, (req["y1"] - req["y0"]) / ny,
            nx, ny)


def _tolerance(req):
    """How near the ring of a circle or ellipse that a set operation takes keeps to it."""
    _, _, dx, dy, _, _ = _grid(req)
    return ellipses.ring_tolerance(dx, dy)


def _cover(rings, ovals, curves, grid):
    """The coverage (_coverage, ellipses.coverage, beziers.coverage) of rings [(vertices,
    sign, value)], of ellipses [(row, sign, value)] and of curves [(control points, sign,
    value)] on the cells of `grid` (_grid)."""
    out = _coverage(np.concatenate([r for r, _, _ in rings] or [np.zeros((0, 2))]),
                    np.array([len(r) for r, _, _ in rings], np.int64),
                    np.array([s for _, s, _ in rings], float),
                    np.array([z for _, _, z in rings], complex), *grid)
    if ovals:
        out += ellipses.coverage(np.array([e for e, _, _ in ovals], float).reshape(-1, 6),
                                 [s for _, s, _ in ovals], [z for _, _, z in ovals], *grid)
    if curves:
        out += beziers.coverage(np.concatenate([c for c, _, _ in curves]),
                                np.array([len(c) for c, _, _ in curves], np.int64),
                                [s for _, s, _ in curves], [z for _, _, z in curves], *grid)
    return out


def _painted(shapes, req, res, eps_bg):
    """(ε of the cells before the band limit, {material key: ε} as read, {material key: the
    rows of it that show}) of every row."""
    wl = req["wavelength_um"]
    grid = (req["x0"], req["y0"], req["x1"], req["y1"])
    keys = shapes.keys
    n = len(keys)
    tol = _tolerance(req)
    hidden, cut = shapes.cuts(tol) if n else (np.zeros(0, bool), {})
    meets = _meeting(shapes, hidden, cut, grid, tol)
    # Painted from the top: the last shape without a material refuses the raster, each
    # material is read at the topmost shape of it that shows, in that order.
    names = sorted(set(keys))
    index = {k: i for i, k in enumerate(names)}
    of = np.fromiter((index[k] for k in keys), np.int64, n)
    events = {}
    for i in np.flatnonzero(meets)[::-1]:
        events.setdefault(names[of[i]], int(i))
    if "" in index:
        events[""] = int(np.flatnonzero(of == index[""])[-1])
    eps_of = {}
    for key, _ in sorted(events.items(), key=lambda e: -e[1]):
        if not key:
            raise SessionError("data.no_material")
        eps_of[key] = permittivity(key, wl, res)
    value = np.array([eps_of.get(k, 0.0) - eps_bg for k in names], complex)[of]
    plain = meets & ~np.isin(np.arange(n), list(cut) + list(shapes.mended))
    # the plain rows straight from the arrays, the others ring by ring
    ringed = plain & ~shapes.oval & ~shapes.curve
    oval, curve = plain & shapes.oval, plain & shapes.curve
    xy = [shapes.xy if ringed.all() else shapes.xy[np.repeat(ringed, shapes.sizes)]]
    sizes, sign, z = [shapes.sizes[ringed]], [np.ones(int(ringed.sum()))], [value[ringed]]
    for i in np.flatnonzero(meets & ~plain):
        rings = ([(r[:-1], s) for r, s in rings_of(cut[i])] if i in cut else
                 shapes.rings(i, tol))
        for r, s in rings:
            if len(r) >= 3:
                xy.append(r)
                sizes.append([len(r)])
                sign.append([s])
                z.append([value[i]])
    grid = _grid(req)
    eps = eps_bg + _coverage(np.concatenate(xy), np.concatenate(sizes).astype(np.int64),
                             np.concatenate(sign), np.concatenate(z), *grid)
    if oval.any():
        eps += ellipses.coverage(shapes.conic[oval], np.ones(int(oval.sum())), value[oval],
                                 *grid)
    if curve.any():
        eps += beziers.coverage(shapes.xy[np.repeat(curve, shapes.sizes)], shapes.sizes[curve],
                                np.ones(int(curve.sum())), value[curve], *grid)
    counts = np.bincount(of[meets], minlength=len(names))
    return eps, eps_of, collections.Counter({names[i]: int(c) for i, c in enumerate(counts) if c})


# At most this many shapes are painted again after an edit (the changed ones and those they
# overlap); more are painted afresh.
REPAINTED = 256


def _carried(body, shapes, req, res, before, change, eps_bg):
    """(ε of the cells, materials read, rows shown of each, True) of `shapes` made from
    the Raster `before` for what `change` took out and put in (raster's rules), or None."""
    if before is None or change is None or not before.plain or before.req != req or \
            before.eps_bg != eps_bg or not shapes._plain_children(body):
        return None
    old, out, put = before.shapes, change.removed(), change.inserted()
    # a shape without a material refuses the raster, shown or not
    if any(shapes.keys[i] == "" for i in put):
        return None
    # the changed shapes and those they overlap: what they paint taken out and put in
    changed = np.concatenate([old.box[out], shapes.box[put]]).reshape(-1, 4)
    out = sorted(set(out) | set(_overlaps(old.box, changed).tolist()))
    put = sorted(set(put) | set(_overlaps(shapes.box, changed).tolist()))
    if len(out) + len(put) > REPAINTED:
        return None
    grid, tol = (req["x0"], req["y0"], req["x1"], req["y1"]), _tolerance(req)
    was, now = _painted_rows(old, out, grid, tol), _painted_rows(shapes, put, grid, tol)
    shown = collections.Counter(before.shown)
    shown.subtract(old.keys[i] for i in out if was[i][3])
    shown.update(shapes.keys[i] for i in put if now[i][3])
    shown = +shown
    eps_of = {}
    try:                 # the materials that show read as a raster made afresh reads them
        for key in [*(shapes.keys[i] for i in put if now[i][3]), *before.eps_of]:
            if key in shown and key not in eps_of:
                eps_of[key] = permittivity(key, req["wavelength_um"], res)
                if eps_of[key] != before.eps_of.get(key, eps_of[key]):
                    return None
    except SessionError:
        return None                 # the raster made afresh says why
    def value(key):
        return before.eps_of.get(key, eps_of.get(key)) - eps_bg
    rings, ovals, curves = [], [], []
    for rows, sign, painted, keys in ((out, -1.0, was, old.keys), (put, 1.0, now, shapes.keys)):
        for i in rows:
            rings += [(r, sign * s, value(keys[i])) for r, s in painted[i][0]]
            ovals += [(e, sign, value(keys[i])) for e in painted[i][1]]
            curves += [(c, sign, value(keys[i])) for c in painted[i][2]]
    if not rings and not ovals and not curves:
        return before.eps, eps_of, shown, True
    return before.eps + _cover(rings, ovals, curves, _grid(req)), eps_of, shown, True


def _reply(eps, req):
    nx, ny = req["nx"], req["ny"]
    if req["raster_method"] == "fourier":
        eps = band_limit(eps)
    return {"rows": ny, "cols": nx, "data_re": short_list(eps.real),
            "data_im": short_list(eps.imag),
            "bounds": [req["x0"], req["y0"], req["x1"], req["y1"]]}
