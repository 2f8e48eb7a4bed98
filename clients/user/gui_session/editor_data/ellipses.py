"""Circles and ellipses of the 2D shapes as they are, one row each: their exact cell coverage,
whether they meet a rectangle, and the ring that stands for one where a set operation needs a
polygon (another shape overlaps it).

A row is (cx, cy, A, B, C, D): the points (cx + A cos t + B sin t, cy + C cos t + D sin t),
t in [0, 2π) (a circle or an ellipse placed by its frame).
"""
import math

import numpy as np

from .numerics import runs

# The share of a cell that a ring standing for an ellipse may miss or add: its vertex count
# is set from the request's cells so that the chord's gap along the curve within one cell
# stays below it.
RING_SHARE = 1e-5
MIN_RING = 16
MAX_RING = 1 << 18


def place(frames, a, b):
    """The rows of ellipses of semi-axes (a, b) along their own x and y, placed by frames
    (n, 6) a, b, c, d, tx, ty (as shapes2d composes them)."""
    f = np.asarray(frames, float).reshape(-1, 6)
    return np.column_stack([f[:, 4], f[:, 5], f[:, 0] * a, f[:, 1] * b, f[:, 2] * a,
                            f[:, 3] * b])


def boxes(rows):
    """(n, 4) x0, y0, x1, y1 of each row's ellipse."""
    rx, ry = np.hypot(rows[:, 2], rows[:, 3]), np.hypot(rows[:, 4], rows[:, 5])
    return np.column_stack([rows[:, 0] - rx, rows[:, 1] - ry, rows[:, 0] + rx, rows[:, 1] + ry])


def ring_tolerance(dx, dy):
    """The largest gap between an ellipse and the chords of its ring for cells dx by dy: a
    convex curve runs at most 2 (dx + dy) within a cell, so the ring's area within one
    misses at most that times the gap."""
    return RING_SHARE * dx * dy / (4 * (dx + dy))


def share_area(tol):
    """Half a cell's share of area (RING_SHARE) for cells whose ring_tolerance is `tol`, at
    most: tol = RING_SHARE dx dy / (4 (dx + dy)) <= RING_SHARE sqrt(dx dy) / 8, so that
    dx dy >= (8 tol / RING_SHARE)²."""
    return RING_SHARE * (8 * tol / RING_SHARE) ** 2 / 2


def ring(row, tol):
    """The vertices (not closed) of a ring inscribed in the row's ellipse for cells whose
    ring_tolerance is `tol` (at most MAX_RING vertices): its chords within `tol` of the curve,
    or, where that takes fewer, all it leaves out under half a cell's share (share_area)."""
    cx, cy, A, B, C, D = (float(v) for v in row)
    reach = math.sqrt(A * A + B * B + C * C + D * D)     # above the largest semi-axis
    n = MIN_RING
    if reach > 0 and tol < reach:
        # a chord of a step of 2π/n lies within reach (1 - cos(π/n)) of the curve
        n = math.ceil(math.pi / math.acos(1 - tol / reach))
        # the ring leaves out |AD - BC| (π - n sin(2π/n) / 2) < |AD - BC| 2π³ / (3 n²) of
        # the ellipse's area, whichever cells that falls in
        n = min(n, math.ceil(math.sqrt(2 * math.pi ** 3 * abs(A * D - B * C) /
                                       (3 * share_area(tol)))))
        n = max(MIN_RING, min(MAX_RING, n))
    t = np.linspace(0, 2 * math.pi, n, endpoint=False)
    c, s = np.cos(t), np.sin(t)
    return np.column_stack([cx + A * c + B * s, cy + C * c + D * s])


def meets(row, grid):
    """Whether the row's ellipse covers some of the rectangle `grid` (x0, y0, x1, y1): in the
    frame where the ellipse is the unit circle the rectangle is a parallelogram, which it
    meets when it lies inside it or nearer than 1 to an edge of it."""
    cx, cy, A, B, C, D = (float(v) for v in row)
    det = A * D - B * C
    if det == 0:
        return False
    x0, y0, x1, y1 = grid
    px = np.array([x0, x1, x1, x0]) - cx
    py = np.array([y0, y0, y1, y1]) - cy
    qx, qy = (D * px - B * py) / det, (-C * px + A * py) / det
    ex, ey = np.roll(qx, -1) - qx, np.roll(qy, -1) - qy
    cross = ex * -qy - ey * -qx            # the origin's side of each edge
    if (cross > 0).all() or (cross < 0).all():
        return True
    t = np.clip(-(qx * ex + qy * ey) / (ex * ex + ey * ey), 0, 1)
    return bool((np.hypot(qx + t * ex, qy + t * ey) < 1).any())


def _params(center, ca, cb, lines):
    """(ellipse, t) where u = center + ca cos t + cb sin t crosses the grid lines 0 .. lines
    (strictly inside the ellipse's reach)."""
    reach = np.hypot(ca, cb)
    first = np.clip(np.floor(center - reach) + 1, 0, lines + 1).astype(np.int64)
    last = np.clip(np.ceil(center + reach) - 1, -1, lines).astype(np.int64)
    owner, line = runs(first, np.maximum(last - first + 1, 0))
    phase = np.arctan2(cb, ca)[owner]
    half = np.arccos(np.clip((line - center[owner]) / reach[owner], -1, 1))
    return np.concatenate([owner, owner]), np.concatenate([phase + half, phase - half])


def coverage(rows, sign, value, x0, y0, dx, dy, nx, ny):
    """The sum over ellipses (rows; +1 or -1; a complex value each) of the value times the
    area fraction of each cell the ellipse covers, ny x nx, exactly.

    As for a ring (raster_view._coverage_part), the area within a cell is the sum over the
    pieces of the curve in the cell's row of -∫ (the part of [u, nx] in the cell's column)
    dv; the curve is cut where it crosses a grid line, so that each piece lies in one cell,
    and ∫ u dv of a piece of an ellipse has a closed form."""
    out = np.zeros((ny, nx), complex)
    m = len(rows)
    if not m:
        return out
    cu, cv = (rows[:, 0] - x0) / dx, (rows[:, 1] - y0) / dy
    A, B, C, D = rows[:, 2] / dx, rows[:, 3] / dx, rows[:, 4] / dy, rows[:, 5] / dy
    det = A * D - B * C
    ou, tu = _params(cu, A, B, nx)
    ov, tv = _params(cv, C, D, ny)
    every = np.arange(m)
    owner = np.concatenate([every, every, ou, ov])
    t = np.concatenate([np.zeros(m), np.full(m, 2 * math.pi), np.mod(tu, 2 * math.pi),
                        np.mod(tv, 2 * math.pi)])
    order = np.lexsort((t, owner))
    owner, t = owner[order], t[order]
    piece = np.flatnonzero(owner[1:] == owner[:-1])
    e, t0, t1 = owner[piece], t[piece], t[piece + 1]
    a, b, c, d = A[e], B[e], C[e], D[e]
    c0, s0, c1, s1 = np.cos(t0), np.sin(t0), np.cos(t1), np.sin(t1)
    dv = c * (c1 - c0) + d * (s1 - s0)
    tm = (t0 + t1) / 2
    um = cu[e] + a * np.cos(tm) + b * np.sin(tm)
    row = np.floor(cv[e] + c * np.cos(tm) + d * np.sin(tm))
    inside = (row >= 0) & (row < ny) & (t1 > t0)
    col = np.clip(np.floor(um), 0, nx - 1)
    # ∫ (u - cu) dv over the piece
    moment = ((b * d - a * c) / 2 * (s1 * s1 - s0 * s0) + det[e] / 2 * (t1 - t0) +
              (a * d + b * c) / 4 * (2 * s1 * c1 - 2 * s0 * c0))
    # the part of [u, nx] in the cell's column: pieces left of the grid count as on its
    # left side, right of it as on its right side
    own = np.where(um < 0, dv, np.where(um >= nx, 0.0, (col + 1 - cu[e]) * dv - moment))
    weight = (np.asarray(sign, float) * np.sign(det))[e]
    z = np.asarray(value, complex)[e]
    keep = np.flatnonzero(inside)
    cell = (row[keep] * nx + col[keep]).astype(np.int64)
    w, own, dv, z = -weight[keep], own[keep], dv[keep], z[keep]
    for part, zc in ((out.real, z.real), (out.imag, z.imag)):
        part[...] = np.bincount(cell, w * zc * own, ny * nx).reshape(ny, nx)
        right = np.bincount(cell, w * zc * dv, ny * nx).reshape(ny, nx)
        part[:, 1:] += np.cumsum(right, axis=1)[:, :-1]
    return out
