"""The raster of quadratic Bézier shapes against their cell coverage found here independently:
a lens of two segments that are exactly parabola arcs, integrated over each cell in closed
form; the ring that stands for one where another shape overlaps it, within its bound; the
curve's box from its extremes; which curves are held as they are and which mended."""
import math

import numpy as np
import pytest

from clients.user.gui_session import caches, geometry
from clients.user.gui_session.editor_data import beziers, raster_view, shapes2d
from session_data import layout_raster

GLASS = "pd/glass_n15"           # n = 1.5 in the sample data
EPS = 1.5 ** 2
SHARE = 1e-5                     # of a cell, the most a raster may miss of the coverage


def _lens(r, up, down):
    """The control points of the lens |x| < r, -down (1 - x²/r²) < y < up (1 - x²/r²): two
    segments whose x runs linearly, so each is exactly its parabola."""
    return [[[-r, 0.0], [0.0, 2 * up], [r, 0.0]], [[r, 0.0], [0.0, -2 * down], [-r, 0.0]]]


def _lens_in_box(r, up, down, x0, x1, y0, y1):
    """The area of that lens within [x0, x1] x [y0, y1]: the integral over x of the height of
    [max(y0, -down f), min(y1, up f)], f = 1 - x²/r², cut where a bound changes."""
    lo, hi = max(x0, -r), min(x1, r)
    if hi <= lo:
        return 0.0

    def F(x):                    # the integral of f
        return x - x ** 3 / (3 * r * r)
    cuts = {lo, hi}
    for y in (y0, y1):
        for k in (up, -down):
            if k and 0 < y / k < 1:
                cuts.update(x for x in (-r * math.sqrt(1 - y / k), r * math.sqrt(1 - y / k))
                            if lo < x < hi)
    cuts = sorted(cuts)
    total = 0.0
    for a, b in zip(cuts, cuts[1:]):
        f = 1 - ((a + b) / 2) ** 2 / (r * r)
        if min(y1, up * f) <= max(y0, -down * f):
            continue
        top = y1 * (b - a) if y1 < up * f else up * (F(b) - F(a))
        bottom = y0 * (b - a) if y0 > -down * f else -down * (F(b) - F(a))
        total += top - bottom
    return total


def _shares(centre, r, up, down, turned, x0, x1, y0, y1, nx, ny):
    """ny x nx: the share of each cell the lens at `centre` covers; `turned`: by a right angle
    (x and y swapped about its centre)."""
    cx, cy = centre
    dx, dy = (x1 - x0) / nx, (y1 - y0) / ny
    out = np.zeros((ny, nx))
    for j in range(ny):
        for i in range(nx):
            bx = (x0 + i * dx - cx, x0 + (i + 1) * dx - cx)
            by = (y0 + j * dy - cy, y0 + (j + 1) * dy - cy)
            if turned:       # the point (x, y) of the lens lies at (-y, x)
                bx, by = by, (-bx[1], -bx[0])
            out[j, i] = _lens_in_box(r, up, down, *bx, *by) / (dx * dy)
    return out


# (centre, r, up, down, turned by a right angle)
LENSES = [((1.03, 0.97), 0.5, 0.3, 0.3, False),
          ((2.6, 1.3), 0.45, 0.5, 0.15, False),
          ((1.2, 2.5), 0.6, 0.2, 0.35, True),
          ((3.4, 0.6), 0.03, 0.01, 0.02, False),         # within a cell
          ((0.1, 3.2), 0.4, 0.3, 0.3, False),            # across the region's edge
          ((3.6, 3.4), 0.35, 0.5, 0.4, True)]
REGION = (0.0, 3.9, 0.3, 3.8)
NX, NY = 41, 29


def _child(centre, r, up, down, turned):
    return {"shape": "bezier_poly_2", "center": list(centre), "angle": math.pi / 2 * turned,
            "control_points": _lens(r, up, down), "material": {"$ref": GLASS}}


def _raster(devserver, connect, kids, region=REGION, nx=NX, ny=NY):
    return layout_raster(devserver, connect, kids, region, nx, ny)


def test_curves_cover_each_cell_exactly(devserver, connect):
    got = _raster(devserver, connect, [_child(*lens) for lens in LENSES])
    want = 1 + (EPS - 1) * sum(_shares(*lens, *REGION, NX, NY) for lens in LENSES)
    assert abs(got - want).max() < 1e-7       # the closed form, to the reply's digits


def test_a_curve_cut_by_a_later_shape_keeps_to_its_bound(devserver, connect):
    """A rect over part of a lens on grid lines: the cells under it are the rect's, the
    others the lens's exact share."""
    region, n = (0.0, 2.0, 0.0, 2.0), 40
    rect = {"shape": "rect", "center": [1.25, 1.0], "halfwidth": [0.25, 0.5],
            "material": {"$ref": "air"}}
    lens = ((0.97, 1.01), 0.61, 0.45, 0.3, False)
    got = _raster(devserver, connect, [_child(*lens), rect], region, n, n)
    want = 1 + (EPS - 1) * _shares(*lens, *region, n, n)
    want[10:30, 20:30] = 1.0
    np.testing.assert_allclose(got, want, rtol=0, atol=SHARE * (EPS - 1))


@pytest.mark.parametrize("r, cell", [(0.3, 0.1), (0.15, 0.01), (5.0, 0.02), (0.02, 0.5)])
def test_the_ring_of_a_curve_keeps_to_its_bound(r, cell):
    """The ring for cells of a size, covered as a polygon, within SHARE of each cell's share
    of the lens (a flat one too, whose chords the bound counts by its curvature)."""
    n = max(4, min(64, math.ceil(2.4 * r / cell)))
    x0 = y0 = -1.2 * r
    x1 = y1 = x0 + n * cell
    for up, down in ((r, r), (r / 3, r / 20)):
        cx, cy = 0.013 * cell, -0.021 * cell
        pts = np.array(_lens(r, up, down)).reshape(-1, 2) + [cx, cy]
        ring = beziers.ring(pts, raster_view._tolerance(
            {"nx": n, "ny": n, "x0": x0, "x1": x1, "y0": y0, "y1": y1}))
        got = raster_view._coverage(ring, np.array([len(ring)]), np.ones(1), np.ones(1),
                                    x0, y0, cell, cell, n, n).real
        want = _shares((cx, cy), r, up, down, False, x0, x1, y0, y1, n, n)
        assert abs(got - want).max() < SHARE


def test_a_curve_and_a_join_cover_as_the_region_they_bound():
    """Segments that do not meet are joined by straight lines (here a lens's lower half
    moved down: the lens with a rect between its halves); clockwise or not, the same."""
    r, h, gap = 0.5, 0.3, 0.2
    up, down = _lens(r, h, h)
    pts = np.array([up, [[p[0], p[1] - gap] for p in down]]).reshape(-1, 2)
    grid = (-0.6, -0.7, 0.1, 0.1, 12, 14)
    for xy in (pts, pts[::-1].copy()):
        got = beziers.coverage(xy, [6], [1.0], [1.0], *grid).real
        # the lens's halves, the lower one moved down by gap, and the rect between them
        want = np.zeros((14, 12))
        for j in range(14):
            for i in range(12):
                ax, ay = -0.6 + i * 0.1, -0.7 + j * 0.1
                upper = _lens_in_box(r, h, 0.0, ax, ax + 0.1, ay, ay + 0.1)
                lower = _lens_in_box(r, 0.0, h, ax, ax + 0.1, ay + gap, ay + 0.1 + gap)
                rect = max(0.0, min(ax + 0.1, r) - max(ax, -r)) * \
                    max(0.0, min(ay + 0.1, 0.0) - max(ay, -gap))
                want[j, i] = (upper + lower + rect) / 0.01
        assert abs(got - want).max() < 1e-12


def _shapes(body):
    res = type("Res", (), {"own": "", "doc_memo": caches.Memo(), "stamps": {},
                           "body": lambda self, kind, key: None})()
    return shapes2d.Shapes2D(body, res)


def test_a_curves_box_is_that_of_its_extremes():
    """The extent of a turned lens is that of its curve, not of its control points; read in
    bulk (a layout of plain shapes) and walked (nested) alike, to the last digit, as are the
    boxes of the other types beside it."""
    child = {**_child((1.0, 2.0), 0.5, 0.3, 0.2, False), "angle": 0.3}
    c, s = math.cos(0.3), math.sin(0.3)
    xs = np.linspace(-0.5, 0.5, 20001)
    f = 1 - xs ** 2 / 0.25
    outline = np.concatenate([np.column_stack([xs, 0.3 * f]), np.column_stack([xs, -0.2 * f])])
    px, py = 1.0 + c * outline[:, 0] - s * outline[:, 1], 2.0 + s * outline[:, 0] + \
        c * outline[:, 1]
    box = geometry.own_box(child, None)
    np.testing.assert_allclose(box, [px.min(), px.max(), py.min(), py.max()], atol=1e-8)
    # beside other turned shapes, whose boxes the bulk read finds as the walk does too
    others = [{"shape": t, "center": [2.0 + k, -1.0], "angle": 0.1 + k, "halfwidth": [0.3, 0.1],
               "material": {"$ref": GLASS}} for k, t in enumerate(["rect", "ellipse", "rect"])]
    others.append({"shape": "poly", "center": [2.5, 1.0], "angle": 1.1, "vertices": [
        [0.0, 0.0], [0.3, 0.1], [0.1, 0.4]], "material": {"$ref": GLASS}})
    layout = {"shape": "collection", "dim": "2d", "children": [child, _child(
        (3.0, 0.5), 0.2, 0.2, 0.2, True)] + others}
    nested = {"shape": "collection", "dim": "2d", "children": [
        {"shape": "collection", "children": layout["children"]}]}
    bulk, walked = _shapes(layout), _shapes(nested)
    assert bulk._bulk and not walked._bulk
    assert bulk.extent() == walked.extent() == geometry.extent(layout, lambda key: None)
    assert (bulk.extent()[0], bulk.extent()[3]) == (box[0], box[3])
    np.testing.assert_allclose(bulk.box[0], [box[0], box[2], box[1], box[3]], atol=1e-12)


# curves that are valid (held as they are) and not (mended from their ring), and whether the
# control polygon alone tells (no shapely at the open)
VALIDITY = {
    "lens": (_lens(0.3, 0.2, 0.2), True, False),
    # concave: its control polygon turns both ways, shapely finds it valid
    "crescent": ([[[0.0, 0.0], [0.5, -0.3], [1.0, 0.0]], [[1.0, 0.0], [0.5, -0.1], [0.0, 0.0]]],
                 True, True),
    # a figure of eight: the mended ring
    "eight": ([[[0.0, 0.0], [0.5, 0.6], [1.0, 0.0]], [[1.0, 0.0], [1.5, -0.6], [2.0, 0.0]],
               [[2.0, 0.0], [1.5, 0.6], [1.0, 0.0]], [[1.0, 0.0], [0.5, -0.6], [0.0, 0.0]]],
              False, True),
}


@pytest.mark.parametrize("name", VALIDITY)
def test_which_curves_are_mended(monkeypatch, name):
    points, held, asked = VALIDITY[name]
    mends = []
    real = shapes2d.Shapes2D._mend
    monkeypatch.setattr(shapes2d.Shapes2D, "_mend",
                        lambda self, i, ring: mends.append(i) or real(self, i, ring))
    body = {"shape": "collection", "dim": "2d", "children": [
        {"shape": "bezier_poly_2", "control_points": points, "material": {"$ref": GLASS}}]}
    shapes = _shapes(body)
    assert bool(mends) == asked
    assert (0 not in shapes.mended) == held
    grid = (-0.5, -0.5, 0.05, 0.05, 60, 24)
    pts = shapes.points(0)
    ring = beziers.ring(pts, counts=2000)
    fine = raster_view._coverage(ring, np.array([len(ring)]), np.ones(1), np.ones(1),
                                 *grid).real
    if held:        # the exact coverage is that of a fine ring
        got = beziers.coverage(pts, [len(pts)], [1.0], [1.0], *grid).real
        assert abs(got - fine).max() < 1e-5
