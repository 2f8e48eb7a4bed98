"""The numbers the views share: their limits and constants, the reply's short lists, frames
in two and three dimensions, and the ring arrays of the 2D shapes and the raster.

Reads a view's counts ("plot_n", "mesh_n_u", "mesh_n_v", "nx", "ny": bounded) and centres
and angles as geometry.py reads them. Writes the number lists of a reply (short_list).
"""
import math

import numpy as np

from .. import geometry as geo
from ..errors import SessionError
from ..replies import Numbers


DEFAULT_WINDOW = (0.38, 0.78)
ATM_PA = 101325.0
MAX_RASTER_CELLS = 1024 * 1024
# Counts a user types or another client stores, bounded by what a reply carries and the
# window can use; a view asked beyond one answers with the field, the value and the limit.
MAX_MESH_N = 1024              # mesh_n_u, mesh_n_v
MAX_MESH_CELLS = 256 * 256     # mesh_n_u x mesh_n_v
MAX_PLOT_N = 20000             # plot_n
MAX_RASTER_SIDE = 4096         # nx, ny of a raster request
MAX_FILMS_LAYERS = 1000        # layers of a stack with its coating groups unrolled
XZ_SAMPLES = 65
HALFSPACE_ALPHA = 0.35
HOLDER_ALPHA = 0.45            # a shape holding nested shapes, an outer layer
# The largest angle between a face's normal and the mean normal of a vertex of it at which
# the vertex is shared: the smooth normal then shades within a few levels of 255 of the
# flat face, so the picture of a mesh of fine facets is that of its facets.
SMOOTH_ANGLE = math.radians(1.0)


def short_list(values, out=None):
    """The values as a flat list of a reply, rounded to about nine significant digits of the
    largest: the reply stays short and the program reads single precision. `out`: an array
    to round into (values itself may be given)."""
    largest = float(np.abs(values).max()) if np.size(values) else 0.0
    digits = max(0, 9 - math.ceil(math.log10(largest))) if largest > 0 else 0
    return Numbers(np.round(values, digits, out), digits)


def bounded(values, name, default, limit):
    """values[name] when it is an integer (else `default`); raises naming it above `limit`."""
    v = values.get(name)
    v = v if isinstance(v, int) and not isinstance(v, bool) else default
    if v > limit:
        raise SessionError("err.field.limit", path=name, value=v, limit=limit)
    return v


def word(say, error):
    """The text of an error of this module, nested errors worded too."""
    values = {k: (word(say, v) if isinstance(v, SessionError) else v)
              for k, v in error.values.items()}
    return say(error.key, **values)


class Frame:
    """x' = R x + c, in two or three dimensions."""

    def __init__(self, c, R):
        self.c, self.R = np.asarray(c, float), np.asarray(R, float)

    def then(self, inner):
        """The frame of `inner` placed in this one."""
        return Frame(self.R @ inner.c + self.c, self.R @ inner.R)

    def apply(self, pts):
        return pts @ self.R.T + self.c

    def turn(self, vecs):
        return vecs @ self.R.T


def _rot2(t):
    return np.array([[math.cos(t), -math.sin(t)], [math.sin(t), math.cos(t)]])


def frame2(cx=0.0, cy=0.0, angle=0.0):
    return Frame([cx, cy], _rot2(angle))


def frame3(center=(0.0, 0.0, 0.0), angles=(0.0, 0.0, 0.0)):
    """Euler angles (α, β, γ) as Rz(α) Ry(β) Rz(γ)."""
    def rz(t):
        R = np.eye(3)
        R[:2, :2] = _rot2(t)
        return R
    b = angles[1]
    ry = np.array([[math.cos(b), 0, math.sin(b)], [0, 1, 0], [-math.sin(b), 0, math.cos(b)]])
    return Frame(center, rz(angles[0]) @ ry @ rz(angles[2]))


def nums(value, n, default):
    return geo._numbers_or(value, n, default)


def starts(sizes):
    return np.cumsum(sizes) - sizes


def next_vertex(sizes):
    """For each vertex of the rings (not closed) the index of the next one around its ring."""
    nxt = np.arange(1, int(sizes.sum()) + 1)
    nxt[np.cumsum(sizes) - 1] = starts(sizes)
    return nxt


def rings_of(geom):
    """(vertices of the closed ring, +1 outer or -1 hole) of a polygon or multipolygon."""
    for poly in (geom.geoms if geom.geom_type == "MultiPolygon" else [geom]):
        yield np.array(poly.exterior.coords), 1.0
        for hole in poly.interiors:
            yield np.array(hole.coords), -1.0


def runs(first, count):
    """(owner, value): for each i, count[i] values first[i], first[i] + 1, ..."""
    owner = np.repeat(np.arange(len(count)), count)
    step = np.arange(len(owner)) - np.repeat(np.cumsum(count) - count, count)
    return owner, np.repeat(first, count) + step
