"""Quadratic Bézier shapes ("bezier_poly_2") as they are, one row each: the region their
segments bound, its exact cell coverage and box, and the ring that stands for one where a set
operation needs a polygon (another shape overlaps it).

A row is its placed control points, three a segment, one segment after another (as a ring's
vertices in the arrays of shapes2d). The region is the one the segments bound in turn, joined
by a straight line where one does not start where the one before it ends, the last joined to
the first.
"""
import numpy as np

from .ellipses import MAX_RING, share_area
from .numerics import next_vertex, runs, starts

# chords of each segment of the ring that tells whether a curve is valid, and that stands for
# one that is not (mended)
CHECK_SAMPLES = 32


def segments(xy, sizes):
    """(row, points (k, 3, 2)) of the rows' segments and of the straight joins between them
    (a line as the segment whose middle point is halfway), in row order."""
    count = np.asarray(sizes, np.int64) // 3
    pts = np.asarray(xy, float).reshape(-1, 3, 2)
    row = np.repeat(np.arange(len(count)), count)
    nxt = next_vertex(count)
    gap = (pts[:, 2] != pts[nxt, 0]).any(axis=1)
    if not gap.any():
        return row, pts
    a, b = pts[gap, 2], pts[nxt[gap], 0]
    joins = np.stack([a, (a + b) / 2, b], axis=1)
    order = np.argsort(np.concatenate([row, row[gap]]), kind="stable")
    return np.concatenate([row, row[gap]])[order], np.concatenate([pts, joins])[order]


def _poly(p):
    """(c0, c1, c2) of p(t) = c0 + c1 t + c2 t² of the segments' coordinates p (k, 3)."""
    return p[:, 0], 2 * (p[:, 1] - p[:, 0]), p[:, 0] - 2 * p[:, 1] + p[:, 2]


def _moment(a0, a1, a2, b1, b2, h):
    """∫_0^h (a0 + a1 s + a2 s²)(b1 + 2 b2 s) ds."""
    return (a0 * b1 * h + (2 * a0 * b2 + a1 * b1) * h ** 2 / 2 +
            (2 * a1 * b2 + a2 * b1) * h ** 3 / 3 + a2 * b2 * h ** 4 / 2)


def _crossings(c0, c1, c2, lines):
    """(segment, t) where c0 + c1 t + c2 t² crosses the lines 0 .. lines, 0 < t < 1: the lines
    strictly within the range it takes over [0, 1], each solved as a quadratic."""
    end = c0 + c1 + c2
    with np.errstate(divide="ignore", invalid="ignore"):
        top = -c1 / (2 * c2)
        inner = np.where((top > 0) & (top < 1), c0 + c1 * top + c2 * top * top, c0)
    lo = np.minimum(np.minimum(c0, end), inner)
    hi = np.maximum(np.maximum(c0, end), inner)
    first = np.clip(np.floor(lo) + 1, 0, lines + 1).astype(np.int64)
    last = np.clip(np.ceil(hi) - 1, -1, lines).astype(np.int64)
    seg, line = runs(first, np.maximum(last - first + 1, 0))
    a, b, c = c2[seg], c1[seg], c0[seg] - line
    root = np.sqrt(np.maximum(b * b - 4 * a * c, 0.0))
    q = -(b + np.copysign(root, b)) / 2
    with np.errstate(divide="ignore", invalid="ignore"):
        t = np.concatenate([q / a, c / q])
    seg = np.concatenate([seg, seg])
    keep = (t > 0) & (t < 1)
    return seg[keep], t[keep]


def _turns(row, u, v, rows):
    """The sign of each row's area (+1 counter-clockwise), about its first point."""
    first = np.searchsorted(row, np.arange(rows))
    first = np.minimum(first, len(row) - 1) if len(row) else first
    a0, a1, a2 = _poly(u - u[first[row], 0][:, None])
    _, b1, b2 = _poly(v)
    return np.sign(np.bincount(row, _moment(a0, a1, a2, b1, b2, 1.0), rows))


def coverage(xy, sizes, sign, value, x0, y0, dx, dy, nx, ny):
    """The sum over Bézier rows (their control points xy, three a segment, `sizes` each; +1 or
    -1; a complex value each) of the value times the area fraction of each cell the region
    covers, ny x nx, exactly.

    As for a ring (raster_view._coverage_part), the area within a cell is the sum over the
    pieces of the boundary in the cell's row of -∫ (the part of [u, nx] in the cell's column)
    dv; each segment is cut where it crosses a grid line (the roots of a quadratic), so that
    each piece lies in one cell, and ∫ u dv of a piece of a quadratic is a polynomial in its
    parameter."""
    out = np.zeros((ny, nx), complex)
    if not len(sizes):
        return out
    row, p = segments(xy, sizes)
    u, v = (p[:, :, 0] - x0) / dx, (p[:, :, 1] - y0) / dy
    turn = _turns(row, u, v, len(sizes))
    cu, cv = _poly(u), _poly(v)
    k = len(row)
    su, tu = _crossings(*cu, nx)
    sv, tv = _crossings(*cv, ny)
    seg = np.concatenate([np.arange(k), np.arange(k), su, sv])
    t = np.concatenate([np.zeros(k), np.ones(k), tu, tv])
    order = np.lexsort((t, seg))
    seg, t = seg[order], t[order]
    piece = np.flatnonzero(seg[1:] == seg[:-1])
    e, t0, h = seg[piece], t[piece], t[piece + 1] - t[piece]
    (u0, u1, u2), (v0, v1, v2) = ((c[0][e], c[1][e], c[2][e]) for c in (cu, cv))
    # each piece about its start: p(t0 + s) = p(t0) + (c1 + 2 c2 t0) s + c2 s²
    ua, ub = u0 + (u1 + u2 * t0) * t0, u1 + 2 * u2 * t0
    va, vb = v0 + (v1 + v2 * t0) * t0, v1 + 2 * v2 * t0
    dv = (vb + v2 * h) * h
    um = ua + (ub + u2 * h / 2) * h / 2
    rw = np.floor(va + (vb + v2 * h / 2) * h / 2)
    col = np.clip(np.floor(um), 0, nx - 1)
    # the part of [u, nx] in the cell's column, -∫ (u - col - 1) dv: pieces left of the
    # grid count as on its left side, right of it as on its right side
    own = np.where(um < 0, dv, np.where(um >= nx, 0.0,
                                        -_moment(ua - col - 1, ub, u2, vb, v2, h)))
    keep = np.flatnonzero((rw >= 0) & (rw < ny) & (h > 0))
    w = -(np.asarray(sign, float) * turn)[row[e[keep]]]
    z = np.asarray(value, complex)[row[e[keep]]]
    cell = (rw[keep] * nx + col[keep]).astype(np.int64)
    own, dv = own[keep], dv[keep]
    for part, zc in ((out.real, z.real), (out.imag, z.imag)):
        part[...] = np.bincount(cell, w * zc * own, ny * nx).reshape(ny, nx)
        right = np.bincount(cell, w * zc * dv, ny * nx).reshape(ny, nx)
        part[:, 1:] += np.cumsum(right, axis=1)[:, :-1]
    return out


def extremes(c0, c1, c2):
    """(low, high) of each segment's coordinate of control values c0, c1, c2 over [0, 1]: its
    ends, and its turning point where it lies within."""
    lo, hi = np.minimum(c0, c2), np.maximum(c0, c2)
    den = c0 - 2 * c1 + c2
    with np.errstate(divide="ignore", invalid="ignore"):
        t = (c0 - c1) / den
        mid = (1 - t) * (1 - t) * c0 + 2 * (1 - t) * t * c1 + t * t * c2
    inside = (den != 0) & (t > 0) & (t < 1)
    return np.where(inside, np.minimum(lo, mid), lo), np.where(inside, np.maximum(hi, mid), hi)


def boxes(xy, sizes):
    """(n, 4) x0, y0, x1, y1 of each row's curve (a row of one segment at least)."""
    pts = np.asarray(xy, float).reshape(-1, 3, 2)
    at = starts(np.asarray(sizes, np.int64) // 3)
    x0, x1 = extremes(pts[:, 0, 0], pts[:, 1, 0], pts[:, 2, 0])
    y0, y1 = extremes(pts[:, 0, 1], pts[:, 1, 1], pts[:, 2, 1])
    return np.column_stack([np.minimum.reduceat(x0, at), np.minimum.reduceat(y0, at),
                            np.maximum.reduceat(x1, at), np.maximum.reduceat(y1, at)])


def ring_counts(pts, tol):
    """Chords of each segment (pts (m, 3, 2)) of one row's ring for cells whose ring
    tolerance is `tol` (ellipses.ring_tolerance): the n chords of a quadratic of control
    points p0, p1, p2 leave out |(p1 - p0) x (p2 - p1)| / (3 n²) between them and the curve,
    so that each segment's n keeps that under its m-th of half a cell's share (share_area),
    whichever cells the gaps fall in."""
    m = len(pts)
    e, f = pts[:, 1] - pts[:, 0], pts[:, 2] - pts[:, 1]
    lune = np.abs(e[:, 0] * f[:, 1] - e[:, 1] * f[:, 0]) / 3
    share = share_area(tol) / m if tol > 0 else 0.0
    cap = max(1, MAX_RING // max(m, 1))
    with np.errstate(divide="ignore", invalid="ignore"):
        n = np.ceil(np.sqrt(lune / share)) if share > 0 else np.full(m, float(cap))
    return np.clip(np.nan_to_num(n, nan=1.0, posinf=cap), 1, cap).astype(np.int64)


def ring(xy, tol=None, counts=None):
    """The vertices (not closed) of a ring of one row's curve: each segment's chords (its
    ring_counts for `tol`, or `counts` a segment), the end of one that the next does not
    start at kept."""
    pts = np.asarray(xy, float).reshape(-1, 3, 2)
    n = ring_counts(pts, tol) if counts is None else np.full(len(pts), counts, np.int64)
    seg, j = runs(np.zeros(len(pts), np.int64), n)
    s = (j / n[seg])[:, None]
    p0, p1, p2 = pts[seg, 0], pts[seg, 1], pts[seg, 2]
    out = (1 - s) ** 2 * p0 + 2 * (1 - s) * s * p1 + s ** 2 * p2
    gap = (pts[:, 2] != np.roll(pts[:, 0], -1, axis=0)).any(axis=1)
    if gap.any():
        last = np.cumsum(n) - 1
        out = np.insert(out, last[gap] + 1, pts[gap, 2], axis=0)
    return out


def control_polygons(xy, sizes, rows):
    """(vertices, sizes, clean) of the control polygons of the curves `rows` whose segments
    each start where the one before ends (clean, a mask over rows): p0 and p1 of each
    segment. Where that polygon turns the same way at every vertex and goes round once, so
    does the curve (each segment turns within its corner of it), which is then a valid
    polygon's boundary."""
    at, n = starts(sizes)[rows], np.asarray(sizes, np.int64)[rows]
    _, src = runs(at, n)
    pts = np.asarray(xy, float)[src].reshape(-1, 3, 2)
    count = n // 3
    nxt = next_vertex(count)
    gap = (pts[:, 2] != pts[nxt, 0]).any(axis=1)
    clean = np.add.reduceat(gap, starts(count)) == 0 if len(count) else np.zeros(0, bool)
    pts = pts[np.repeat(clean, count)]
    return pts[:, :2].reshape(-1, 2), 2 * count[clean], clean
