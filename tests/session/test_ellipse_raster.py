"""The raster of circles and ellipses against their cell coverage found here independently, by
exact integration of the disc over each cell; and the ring that stands for one where another
shape overlaps it, within its bound of that coverage."""
import math

import numpy as np
import pytest

from clients.user.gui_session.editor_data import ellipses, raster_view
from session_data import layout_raster

GLASS = "pd/glass_n15"           # n = 1.5 in the sample data
EPS = 1.5 ** 2
SHARE = 1e-5                     # of a cell, the most a raster may miss of the coverage


def _disc_in_box(r, x0, x1, y0, y1):
    """The area of the disc |p| < r within [x0, x1] x [y0, y1]: the integral over x of the
    height of the disc within [y0, y1], piecewise a constant or ±sqrt(r² - x²)."""
    lo, hi = max(x0, -r), min(x1, r)
    if hi <= lo:
        return 0.0

    def h(x):
        return math.sqrt(max(r * r - x * x, 0.0))

    def H(x):                    # the integral of h
        return (x * h(x) + r * r * math.asin(max(-1.0, min(1.0, x / r)))) / 2
    cuts = {lo, hi}
    for y in (y0, y1):
        if abs(y) < r:
            cuts.update(x for x in (-h(y), h(y)) if lo < x < hi)
    cuts = sorted(cuts)
    total = 0.0
    for a, b in zip(cuts, cuts[1:]):
        m = h((a + b) / 2)
        if min(y1, m) <= max(y0, -m):
            continue
        top = y1 * (b - a) if y1 < m else H(b) - H(a)
        bottom = y0 * (b - a) if y0 > -m else H(a) - H(b)
        total += top - bottom
    return total


def _shares(cx, cy, a, b, x0, x1, y0, y1, nx, ny):
    """ny x nx: the share of each cell that the ellipse of semi-axes a (along x) and b covers,
    found as the disc of radius b once x is scaled by b / a."""
    dx, dy, k = (x1 - x0) / nx, (y1 - y0) / ny, b / a
    out = np.zeros((ny, nx))
    for j in range(ny):
        for i in range(nx):
            out[j, i] = _disc_in_box(b, (x0 + i * dx - cx) * k, (x0 + (i + 1) * dx - cx) * k,
                                     y0 + j * dy - cy, y0 + (j + 1) * dy - cy) / k / (dx * dy)
    return out


# (shape members, the axis-aligned ellipse it is: centre, semi-axis along x, along y)
SHAPES = [
    ({"shape": "circle", "center": [1.03, 0.97], "radius": 0.5}, (1.03, 0.97, 0.5, 0.5)),
    # turned, a circle is the same circle
    ({"shape": "circle", "center": [2.61, 1.4], "radius": 0.33, "angle": 0.7},
     (2.61, 1.4, 0.33, 0.33)),
    ({"shape": "ellipse", "center": [1.2, 2.2], "halfwidth": [0.7, 0.25]}, (1.2, 2.2, 0.7, 0.25)),
    # turned by a right angle: its axes swapped
    ({"shape": "ellipse", "center": [2.5, 2.6], "halfwidth": [0.45, 0.2],
      "angle": math.pi / 2}, (2.5, 2.6, 0.2, 0.45)),
    # smaller than a cell, and across the region's edge
    ({"shape": "circle", "center": [3.33, 0.52], "radius": 0.02}, (3.33, 0.52, 0.02, 0.02)),
    ({"shape": "circle", "center": [0.1, 3.0], "radius": 0.4}, (0.1, 3.0, 0.4, 0.4)),
    ({"shape": "ellipse", "center": [3.7, 3.5], "halfwidth": [0.3, 0.6]}, (3.7, 3.5, 0.3, 0.6)),
]
REGION = (0.0, 3.9, 0.3, 3.8)
NX, NY = 41, 29


def _raster(devserver, connect, kids, region=REGION, nx=NX, ny=NY):
    return layout_raster(devserver, connect, kids, region, nx, ny)


def test_circles_and_ellipses_cover_each_cell_exactly(devserver, connect):
    kids = [{**s, "material": {"$ref": GLASS}} for s, _ in SHAPES]
    got = _raster(devserver, connect, kids)
    want = 1 + (EPS - 1) * sum(_shares(*e, *REGION, NX, NY) for _, e in SHAPES)
    np.testing.assert_allclose(got, want, rtol=0, atol=SHARE * (EPS - 1))
    assert abs(got - want).max() < 1e-7       # the closed form, to the reply's digits


def test_a_circle_cut_by_a_later_shape_keeps_to_its_bound(devserver, connect):
    """A rect over part of a circle on grid lines: the cells under it are the rect's, the
    others the circle's exact share."""
    region, n = (0.0, 2.0, 0.0, 2.0), 40
    circle = {"shape": "circle", "center": [0.97, 1.01], "radius": 0.61,
              "material": {"$ref": GLASS}}
    rect = {"shape": "rect", "center": [1.25, 1.0], "halfwidth": [0.25, 0.5],
            "material": {"$ref": "air"}}
    got = _raster(devserver, connect, [circle, rect], region, n, n)
    want = 1 + (EPS - 1) * _shares(0.97, 1.01, 0.61, 0.61, *region, n, n)
    want[10:30, 20:30] = 1.0
    np.testing.assert_allclose(got, want, rtol=0, atol=SHARE * (EPS - 1))


@pytest.mark.parametrize("r, cell", [(0.3, 0.1), (0.15, 0.01), (5.0, 0.02), (0.02, 0.5)])
def test_the_ring_of_an_ellipse_keeps_to_its_bound(r, cell):
    """The ring for cells of a size, covered as a polygon, within SHARE of each cell's
    share of the circle (and the same for an ellipse, which the ring's bound takes by its
    largest axis)."""
    n = max(4, min(64, math.ceil(2.4 * r / cell)))
    x0 = y0 = -1.2 * r
    x1 = y1 = x0 + n * cell
    for a, b in ((r, r), (r, r / 3)):
        row = ellipses.place(np.array([[1, 0, 0, 1, 0.013 * cell, -0.021 * cell]]), a, b)[0]
        ring = ellipses.ring(row, ellipses.ring_tolerance(cell, cell))
        got = raster_view._coverage(ring, np.array([len(ring)]), np.ones(1), np.ones(1),
                                    x0, y0, cell, cell, n, n).real
        want = _shares(0.013 * cell, -0.021 * cell, a, b, x0, x1, y0, y1, n, n)
        assert abs(got - want).max() < SHARE
