"""Editor data: n/k curves, permittivity rasters, meshes and films views of open documents.

Index:
  Resolver           referenced objects, read once per reply
  materials          plot window, tables and their interpolators, sides, mixtures, n/k plot
  geometry walk      frames, the shapes in paint order
  2D shapes          the shapes as arrays in one walk (Shapes2D): extent, overlaps, view mode
  raster             exact cell coverage of the arrays, band limit, the reply
  meshes             the mesh builder, surfaces of revolution, solids, boxes, imported meshes
  films              the unrolled stack, slabs, cross-section and stack replies

Reads (the document schema of materials, geometry and films; see those modules):
  material body   "type", the sides "n" and "k" (mode, value, formula and coefficients,
                  wl_window, curve with interpolator and endpoint rules), "t_ref", "ria",
                  "relative_air", "water_vapor", "thermal", "volume_fraction", "host",
                  "inclusion", "packing_density", "base", "void_material"
  geometry body   the root shape or collection, "children", nested "children" of a shape,
                  {"$ref": key} children, "background" of a collection, each shape's
                  "material", centre, angle or Euler angles and sizes
  films body      "incident", "substrate", "layers" (coating groups unrolled by "repeat")
  view            "plot_T_override" (null: the material's reference temperature),
                  "plot_P_atm", "plot_n", "mesh_n_u", "mesh_n_v", "films_mode",
                  "films_halfspace_margin", "x0", "x1", "y0", "y1"
  raster request  {"nx", "ny", "x0", "x1", "y0", "y1", "wavelength_um", "raster_method"}
Referenced objects are read from the database through a resolver (saved state, not the
unsaved edits of an open document).

Writes (the fields of a data reply after "ok" and "message"):
  n/k plot        "wl" (µm, plot_n values over the material's window), "n", "k",
                  "alpha" = 4πk/λ (1/µm)
  raster          "rows" = ny, "cols" = nx, "data_re", "data_im": ε row-major, row 0 at y0,
                  column 0 at x0, cell centres; "bounds": [x0, y0, x1, y1]
  mesh            "positions" (x, y, z per vertex in the display frame: product (X, Y, Z)
                  sent as (X, Z, -Y)), "normals" ([]: the program computes area-weighted
                  vertex normals, as the session would), "indices" (integers, three per
                  triangle),
                  "parts": [{"key", "rgba", "index_range": [first, count]}], "bbox":
                  [xmin, xmax, ymin, ymax, zmin, zmax], "radius" (half the box diagonal)
  films           "mode"; "layers_3d": a mesh; "coating_xz": "x", "z_edges" (ascending from
                  the substrate side), "band_keys", "band_rgba" (one per band between two
                  edges), "z_lo", "z_hi"; "coating_stack": "depths", "labels", "rgba" (from
                  the incident side)
  Positions and raster values are rounded to about nine significant digits of the largest
  magnitude in their list. What was left out of a mesh or a raster (shapes of the other
  dimension, references that cannot be read or nest too deep, with their keys) is named in
  the message of an ok reply.

Computation:
  - Temperatures in °C, pressures in Pa, wavelengths in µm. The plot's temperature is the
    view's override or the material's reference temperature (20 °C when none is given);
    rasters use each material's reference temperature at 1 atm.
  - Isotropic material: each side by its mode; a table by its interpolator ("cubic_spline" is
    the natural spline, "log_linear" interpolates log y and needs positive values) and, outside
    its range, by its endpoint rules ("error" refuses the wavelength). Then the thermo-optic
    Δn at ΔT = T - T_ref, then, for a relative index, n times the reference air's n.
  - Maxwell Garnett and packing density mix the referenced materials' ε = (n + ik)²; packing
    density as p ε_base + (1 - p) ε_void.
  - The plot window: per end, the n side's bound (a table's range counts as bounded), else
    the k side's, else 0.38 / 0.78 µm; a mixture takes the overlap of its components.
  - Raster: shapes painted in document order, nested shapes over their parent; a cell's ε is
    the area-weighted mean of what covers it and the background (vacuum without one).
    "overlap" is exact per cell for the polygons (circles and ellipses as polygons of the
    same area, bezier segments sampled); "fourier" keeps the harmonics up to a quarter of
    each grid size of that raster's 2D FFT.
  - Nested shapes are placed in their parent's frame (centre, then rotation); referenced
    geometries and collections in the frame of what holds them. Euler angles rotate as
    Rz(α) Ry(β) Rz(γ).
  - Walks over references start at the document's own key: a reference back to a key on the
    path is a cycle, and the view answers with it; so does a mixture or relative index whose
    materials lead back. A geometry whose references would repeat more shapes than a walk
    may visit is not walked (geometry.walk_size): the view says it is too large to show.
  - Mesh: surfaces of revolution and ellipsoids sampled by mesh_n_u along the profile and
    mesh_n_v around the axis; a clip or a truncation closes the profile with flat caps. A
    clipped imported mesh is closed by Delaunay triangles inside each cross-section (exact
    for convex sections). An imported mesh is drawn with its facets flat: a vertex is sent
    once where the faces around it are within SMOOTH_ANGLE of their mean normal (there flat
    and smooth shading look the same), and once per triangle where they are not. A Python
    generatrix is never run: that shape is left out and named in the message.
  - Films: z = 0 at the substrate, the stack above it; half-spaces films_halfspace_margin
    thick; layers_3d slabs span the view's x0..x1 and y0..y1.
"""
import array
import colorsys
import itertools
import math

import numpy as np

from . import documents as d
from . import films as films_mod
from . import geometry as geo
from . import materials as mat
from . import meshes
from .errors import SessionError
from .replies import Numbers

DEFAULT_WINDOW = (0.38, 0.78)
MAX_DEPTH = geo.MAX_DEPTH      # nesting of references and mixtures
ATM_PA = 101325.0
CIRCLE_SEGMENTS = 512
BEZIER_SAMPLES = 32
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


class Resolver:
    """Bodies of referenced objects, read once per reply; None for what cannot be read.
    `own`: the key the document is stored under, where every walk's path starts."""

    def __init__(self, fetch, own=""):
        self._fetch = fetch      # (kind, key) -> body in the kind's schema, or None
        self._cache = {}
        self.own = own

    def get(self, kind, key):
        if not key:
            return None
        if (kind, key) not in self._cache:
            self._cache[(kind, key)] = self._fetch(kind, key)
        return self._cache[(kind, key)]


# =============================================================================================
# materials

def _side_window(side):
    """(lo or None, hi or None) of one side."""
    if side.get("mode") == "tabulated":
        x = _finite_list(side.get("curve", {}).get("x"))
        return (min(x), max(x)) if x else (None, None)
    w = side.get("wl_window") if isinstance(side.get("wl_window"), dict) else {}
    lo = None if w.get("wl_min_unbounded") is not False else d.finite_or(w.get("wl_min"), None)
    hi = None if w.get("wl_max_unbounded") is not False else d.finite_or(w.get("wl_max"), None)
    return lo, hi


def _finite_list(value):
    if not isinstance(value, list):
        return []
    return [float(v) for v in value if not isinstance(v, bool) and isinstance(v, (int, float))
            and math.isfinite(v)]


def _member(res, key, path):
    """(body or None, path) of a material referenced from the last one on `path` (the keys
    from the root, "" for a root stored under no key): a key already on the path is a cycle,
    a path longer than MAX_DEPTH nests too deep."""
    if key and key in path:
        raise SessionError("data.ref_cycle", chain=" → ".join(path[path.index(key):] + (key,)))
    if len(path) > MAX_DEPTH:
        raise SessionError("data.ref_depth", obj=key or "-", depth=MAX_DEPTH)
    return res.get("material", key), path + (key,)


def _bounds(body, res, path):
    """(lo or None, hi or None) of a material reached through the keys of `path`."""
    t = mat.material_type(body)
    if t == "isotropic_dispersion":
        n_lo, n_hi = _side_window(body["n"])
        k_lo, k_hi = _side_window(body["k"])
        return (n_lo if n_lo is not None else k_lo), (n_hi if n_hi is not None else k_hi)
    members = {"maxwell_garnett": ("host", "inclusion"),
               "packing_density": ("base", "void_material")}.get(t, ())
    lo = hi = None
    for m in members:
        sub, sub_path = _member(res, d.ref_key(body.get(m)), path)
        if sub is None:
            continue
        s_lo, s_hi = _bounds(sub, res, sub_path)
        lo = s_lo if lo is None else (lo if s_lo is None else max(lo, s_lo))
        hi = s_hi if hi is None else (hi if s_hi is None else min(hi, s_hi))
    return lo, hi


def plot_window(body, res):
    lo, hi = _bounds(body, res, (res.own,))
    width = DEFAULT_WINDOW[1] - DEFAULT_WINDOW[0]
    if lo is None and hi is None:
        return DEFAULT_WINDOW
    if lo is None:
        lo = DEFAULT_WINDOW[0] if DEFAULT_WINDOW[0] < hi else max(hi - width, hi / 2)
    if hi is None:
        hi = DEFAULT_WINDOW[1] if DEFAULT_WINDOW[1] > lo else lo + width
    if not hi > lo:
        raise SessionError("data.window_empty", lo=f"{lo:g}", hi=f"{hi:g}")
    return lo, hi


# --- tables ----------------------------------------------------------------------------------

def _natural_spline(x, y, t):
    n = len(x)
    h = np.diff(x)
    m = np.zeros(n)                  # second derivatives; zero at both ends
    if n > 2:
        a = h[:-1]
        b = 2 * (h[:-1] + h[1:])
        c = h[1:]
        r = 6 * (np.diff(y[1:]) / h[1:] - np.diff(y[:-1]) / h[:-1])
        for i in range(1, n - 2):    # tridiagonal elimination
            w = a[i] / b[i - 1]
            b[i] -= w * c[i - 1]
            r[i] -= w * r[i - 1]
        sol = np.zeros(n - 2)
        sol[-1] = r[-1] / b[-1]
        for i in range(n - 4, -1, -1):
            sol[i] = (r[i] - c[i] * sol[i + 1]) / b[i]
        m[1:-1] = sol
    i = np.clip(np.searchsorted(x, t, side="right") - 1, 0, n - 2)
    hi = h[i]
    u, v = x[i + 1] - t, t - x[i]
    return (m[i] * u ** 3 + m[i + 1] * v ** 3) / (6 * hi) + \
        (y[i] / hi - m[i] * hi / 6) * u + (y[i + 1] / hi - m[i + 1] * hi / 6) * v


def _pchip_slopes(x, y):
    """Fritsch-Carlson slopes: monotone between the samples, one-sided three-point ends."""
    h = np.diff(x)
    delta = np.diff(y) / h
    n = len(x)
    if n == 2:
        return np.array([delta[0], delta[0]])
    dk = np.zeros(n)
    w1 = 2 * h[1:] + h[:-1]
    w2 = h[1:] + 2 * h[:-1]
    same = (np.sign(delta[1:]) * np.sign(delta[:-1])) > 0
    with np.errstate(divide="ignore", invalid="ignore"):
        mean = (w1 + w2) / (w1 / delta[:-1] + w2 / delta[1:])
    dk[1:-1] = np.where(same, mean, 0.0)

    def end(h0, h1, m0, m1):
        s = ((2 * h0 + h1) * m0 - h0 * m1) / (h0 + h1)
        if np.sign(s) != np.sign(m0):
            return 0.0
        if np.sign(m0) != np.sign(m1) and abs(s) > abs(3 * m0):
            return 3 * m0
        return s
    dk[0] = end(h[0], h[1], delta[0], delta[1])
    dk[-1] = end(h[-1], h[-2], delta[-1], delta[-2])
    return dk


def _pchip(x, y, t):
    dk = _pchip_slopes(x, y)
    i = np.clip(np.searchsorted(x, t, side="right") - 1, 0, len(x) - 2)
    h = x[i + 1] - x[i]
    s = (t - x[i]) / h
    h00, h10 = 2 * s ** 3 - 3 * s ** 2 + 1, s ** 3 - 2 * s ** 2 + s
    h01, h11 = -2 * s ** 3 + 3 * s ** 2, s ** 3 - s ** 2
    return h00 * y[i] + h10 * h * dk[i] + h01 * y[i + 1] + h11 * h * dk[i + 1]


def _nearest(x, y, t):
    i = np.clip(np.searchsorted(x, t), 1, len(x) - 1)
    left = (t - x[i - 1]) <= (x[i] - t)
    return np.where(left, y[i - 1], y[i])


def interpolate(curve, t, side_name="n"):
    """The table's values at the wavelengths t (numpy array)."""
    x = curve.get("x") or []
    y = curve.get("y") or []
    if len(x) < 2 or len(x) != len(y) or len(_finite_list(x)) != len(x) or \
            len(_finite_list(y)) != len(y):
        raise SessionError("data.curve", side=side_name)
    x, y = np.asarray(x, float), np.asarray(y, float)
    if np.any(np.diff(x) <= 0):
        raise SessionError("data.curve_order", side=side_name)
    kind = curve.get("interpolator") or "linear"
    inside = np.clip(t, x[0], x[-1])
    if kind == "nearest":
        out = _nearest(x, y, inside)
    elif kind == "linear":
        out = np.interp(inside, x, y)
    elif kind == "log_linear":
        if np.any(y <= 0):
            raise SessionError("data.log_linear", side=side_name)
        out = np.exp(np.interp(inside, x, np.log(y)))
    elif kind == "cubic_spline":
        out = _natural_spline(x, y, inside)
    elif kind == "pchip":
        out = _pchip(x, y, inside)
    else:
        raise SessionError("data.interpolator", side=side_name, name=kind)
    ends = ((t < x[0], curve.get("endpoint_low") or "clamp", 0, 1),
            (t > x[-1], curve.get("endpoint_high") or "clamp", -1, -2))
    for mask, rule, end, inner in ends:
        if not mask.any():
            continue
        if rule == "error":
            raise SessionError("data.out_of_range", side=side_name, wl=f"{t[mask][0]:g}",
                               lo=f"{x[0]:g}", hi=f"{x[-1]:g}")
        if rule == "linear_extrap":
            slope = (y[end] - y[inner]) / (x[end] - x[inner])
            out = np.where(mask, y[end] + slope * (t - x[end]), out)
        # "clamp": the end value, already there
    return out


# --- sides and materials -----------------------------------------------------------------------

class Conditions:
    """Temperature (°C, None: each material's reference) and pressure (Pa) of an evaluation."""

    def __init__(self, T_C=None, P_Pa=ATM_PA):
        self.T_C, self.P_Pa = T_C, P_Pa


def reference_temperature(body):
    t = body.get("t_ref") if isinstance(body.get("t_ref"), dict) else {}
    if t.get("specified") is True:
        return d.finite_or(t.get("T_ref_C"), 20.0)
    return 20.0


def _vapour(body):
    wv = body.get("water_vapor", "dry")
    return float(wv) if isinstance(wv, (int, float)) and not isinstance(wv, bool) else 0.0


def _side(body, s, wl, T, P):
    side = body[s]
    mode = side.get("mode")
    if mode == "constant":
        v = d.finite_or(side.get("value"), None)
        if v is None:
            raise SessionError("data.value", side=s)
        return np.full(wl.shape, v)
    if mode == "tabulated":
        return interpolate(side.get("curve") or {}, wl, s)
    if mode in ("formula", "gas"):
        f = mat.formula_of(side)
        if f is None:
            raise SessionError("data.formula", side=s, name=side.get("formula") or "?")
        coeffs = side.get("coefficients") or []
        if len(_finite_list(coeffs)) != len(coeffs):
            raise SessionError("data.coefficients", side=s)
        out = np.empty(wl.shape)
        for i, w in enumerate(wl):
            try:
                out[i] = f.value(coeffs, float(w), T, P, _vapour(body)) if f.gas else \
                    f.value(coeffs, float(w))
            except (ValueError, ZeroDivisionError, OverflowError):
                out[i] = math.nan
        bad = ~np.isfinite(out)
        if bad.any():
            raise SessionError("data.formula_value", side=s, wl=f"{wl[bad][0]:g}")
        return out
    raise SessionError("data.mode", side=s, mode=mode or "?")


def _thermal_dn(body, n, wl, dT):
    t = body.get("thermal")
    if not isinstance(t, dict) or t.get("enabled") is not True:
        return 0.0
    c = t.get("coeffs") if isinstance(t.get("coeffs"), list) else []
    c = [d.finite_or(v, None) for v in c[:6]]
    if len(c) < 6 or None in c:
        raise SessionError("data.thermal")
    D0, D1, D2, E0, E1, ltk = c
    with np.errstate(divide="ignore", invalid="ignore"):
        dn = (n * n - 1) / (2 * n) * (D0 * dT + D1 * dT ** 2 + D2 * dT ** 3 +
                                       (E0 * dT + E1 * dT ** 2) / (wl * wl - ltk * ltk))
    if not np.all(np.isfinite(dn)):
        raise SessionError("data.thermal_value")
    return dn


def complex_index(body, wl, res, cond, path=("",)):
    """n + ik of a material at the wavelengths wl (numpy array, µm), reached through the keys
    of `path`."""
    t = mat.material_type(body)
    T = reference_temperature(body) if cond.T_C is None else cond.T_C
    if t == "isotropic_dispersion":
        n = _side(body, "n", wl, T, cond.P_Pa)
        k = _side(body, "k", wl, T, cond.P_Pa)
        n = n + _thermal_dn(body, n, wl, T - reference_temperature(body))
        if body.get("ria") == "relative":
            air, air_path = _member(res, d.ref_key(body.get("relative_air")), path)
            if air is None:
                raise SessionError("data.ref", member="relative_air",
                                   obj=d.ref_key(body.get("relative_air")) or "-")
            n = n * complex_index(air, wl, res, Conditions(T, cond.P_Pa), air_path).real
        return n + 1j * k
    if t in ("maxwell_garnett", "packing_density"):
        a, b, f_key = (("host", "inclusion", "volume_fraction") if t == "maxwell_garnett"
                       else ("base", "void_material", "packing_density"))
        eps = []
        for m in (a, b):
            sub, sub_path = _member(res, d.ref_key(body.get(m)), path)
            if sub is None:
                raise SessionError("data.ref", member=m, obj=d.ref_key(body.get(m)) or "-")
            eps.append(complex_index(sub, wl, res, cond, sub_path) ** 2)
        f = d.finite_or(body.get(f_key), None)
        if f is None or not 0 <= f <= 1:
            raise SessionError("data.fraction", member=f_key)
        if t == "packing_density":
            e = f * eps[0] + (1 - f) * eps[1]
        else:
            eh, ei = eps
            with np.errstate(divide="ignore", invalid="ignore"):
                e = eh * (ei + 2 * eh + 2 * f * (ei - eh)) / (ei + 2 * eh - f * (ei - eh))
            if not np.all(np.isfinite(e)):
                raise SessionError("data.mixing")
        return np.sqrt(e.astype(complex))
    if t == "anisotropic_nk":
        raise SessionError("data.anisotropic")
    if t == "user_defined":
        raise SessionError("data.callback")
    raise SessionError("data.material_type", type=t or "?")


def bounded(values, name, default, limit):
    """values[name] when it is an integer (else `default`); raises naming it above `limit`."""
    v = values.get(name)
    v = v if isinstance(v, int) and not isinstance(v, bool) else default
    if v > limit:
        raise SessionError("err.field.limit", path=name, value=v, limit=limit)
    return v


def plot_nk(body, view, res):
    lo, hi = plot_window(body, res)
    count = bounded(view, "plot_n", 50, MAX_PLOT_N)
    wl = np.linspace(lo, hi, max(2, count))
    T = view.get("plot_T_override")
    P = d.finite_or(view.get("plot_P_atm"), 1.0) * ATM_PA
    nk = complex_index(body, wl, res, Conditions(None if T is None else float(T), P),
                       (res.own,))
    n, k = nk.real, nk.imag
    if not (np.all(np.isfinite(n)) and np.all(np.isfinite(k))):
        raise SessionError("data.nk_value")
    return {"wl": wl.tolist(), "n": n.tolist(), "k": k.tolist(),
            "alpha": (4 * math.pi * k / wl).tolist()}


def permittivity(key, wl_um, res, member="material"):
    """ε of a referenced material at one wavelength, at its reference temperature and 1 atm."""
    body = res.get("material", key)
    if body is None:
        raise SessionError("data.ref", member=member, obj=key or "-")
    try:
        return complex(complex_index(body, np.array([wl_um]), res, Conditions(),
                                     (key,))[0] ** 2)
    except SessionError as e:
        raise SessionError("data.of_material", obj=key, detail=e) from None


def word(say, error):
    """The text of an error of this module, nested errors worded too."""
    values = {k: (word(say, v) if isinstance(v, SessionError) else v)
              for k, v in error.values.items()}
    return say(error.key, **values)


# =============================================================================================
# geometry: walking the shapes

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


def _nums(value, n, default):
    return geo._numbers_or(value, n, default)


def _walk(body, res, visit, frame, notes):
    """Calls visit(shape, frame) for every leaf shape in paint order; a shape holding nested
    shapes comes before them, and they are placed in its frame. A geometry whose references
    cycle or repeat too many shapes is not walked: raises geo.WalkRefused."""
    geo.walk_size(body, lambda key: res.get("geometry", key), res.own)
    _walk_from(body, res, visit, frame, notes, res.own or "-", 0, False)


def _walk_from(body, res, visit, frame, notes, holder, depth, nested):
    """_walk below the object stored under `holder`."""
    if depth > MAX_DEPTH:
        notes.append(("data.ref_depth", {"obj": d.ref_key(body) or holder,
                                         "depth": MAX_DEPTH}))
        return
    if d.is_ref(body):
        key = d.ref_key(body)
        target = res.get("geometry", key)
        if target is None:
            notes.append(("data.ref", {"member": "geometry", "obj": key or "-"}))
            return
        _walk_from(target, res, visit, frame, notes, key, depth + 1, False)
        return
    if not isinstance(body, dict):
        return
    t = geo.shape_type(body)
    if t == geo.COLLECTION:
        for kid in d.listed(body.get("children")):
            _walk_from(kid, res, visit, frame, notes, holder, depth + 1, False)
        return
    inner = visit(body, frame, nested)
    if inner is not None:
        for kid in d.listed(body.get("children")):
            _walk_from(kid, res, visit, inner, notes, holder, depth + 1, True)


def _refused_dim(body):
    """The view mode of a geometry that is not walked: its own dimension, so that its view
    asks for the data and shows why there is none."""
    return "mesh3d" if geo.dimension(body) == "3d" else "raster"


# =============================================================================================
# geometry: the 2D shapes as arrays

def _ellipse_ring(a, b, n=CIRCLE_SEGMENTS):
    """A polygon of n vertices with the ellipse's area."""
    scale = math.sqrt(2 * math.pi / (n * math.sin(2 * math.pi / n)))
    t = np.linspace(0, 2 * math.pi, n, endpoint=False)
    return np.column_stack([a * scale * np.cos(t), b * scale * np.sin(t)])


def _bezier_ring(segments):
    pts = []
    s = np.linspace(0, 1, BEZIER_SAMPLES, endpoint=False)[:, None]
    for seg in segments:
        p0, p1, p2 = (np.asarray(_nums(p, 2, [0, 0]), float) for p in (seg + [[0, 0]] * 3)[:3])
        pts.append((1 - s) ** 2 * p0 + 2 * (1 - s) * s * p1 + s ** 2 * p2)
    return np.vstack(pts) if pts else np.zeros((0, 2))


def _local_ring(shape):
    """The ring of a 2D shape other than "poly" around its centre, or None."""
    t = geo.shape_type(shape)
    if t == "circle":
        r = d.finite_or(shape.get("radius"), 0.0)
        return _ellipse_ring(r, r) if r > 0 else None
    if t in ("rect", "ellipse"):
        hx, hy = _nums(shape.get("halfwidth"), 2, [0.5, 0.5])
        if not (hx > 0 and hy > 0):
            return None
        if t == "ellipse":
            return _ellipse_ring(hx, hy)
        return np.array([[-hx, -hy], [hx, -hy], [hx, hy], [-hx, hy]])
    if t == "bezier_poly_2":
        segs = [s for s in d.listed(shape.get("control_points")) if isinstance(s, list)]
        ring = _bezier_ring(segs)
        return ring if len(ring) >= 3 else None
    return None


def _vertex_table(lists):
    """(sizes, vertices (sum sizes, 2)) of "poly" vertex lists, each vertex as
    geometry._numbers_or reads it. Lists of plain [x, y] numbers are read in bulk."""
    sizes = np.fromiter(map(len, lists), np.int64, len(lists))
    flat = list(itertools.chain.from_iterable(lists))
    if set(map(type, flat)) <= {list} and set(map(len, flat)) <= {2} and \
            set(map(type, itertools.chain.from_iterable(flat))) <= {float, int}:
        try:
            xy = np.fromiter(itertools.chain.from_iterable(flat), float,
                             2 * len(flat)).reshape(-1, 2)
        except OverflowError:
            pass
        else:
            return sizes, np.where(np.isfinite(xy), xy, 0.0)
    return sizes, np.array([_nums(v, 2, [0, 0]) for v in flat], float).reshape(-1, 2)


def _placed_rings(xy, sizes, frames):
    """The vertices placed by per-ring frames (a, b, c, d, tx, ty): (a x + b y + tx,
    c x + d y + ty)."""
    f = np.asarray(frames, float).reshape(-1, 6)
    out = np.empty_like(xy)
    x, y = xy[:, 0], xy[:, 1]
    for col, (m, n, t) in enumerate(((0, 1, 4), (2, 3, 5))):
        out[:, col] = np.repeat(f[:, m], sizes) * x
        out[:, col] += np.repeat(f[:, n], sizes) * y
        out[:, col] += np.repeat(f[:, t], sizes)
    return out


def _starts(sizes):
    return np.cumsum(sizes) - sizes


def _ring_boxes(xy, sizes):
    """(n, 4) x0, y0, x1, y1 of rings of at least one vertex each."""
    at = _starts(sizes)
    return np.column_stack([np.minimum.reduceat(xy[:, 0], at), np.minimum.reduceat(xy[:, 1], at),
                            np.maximum.reduceat(xy[:, 0], at), np.maximum.reduceat(xy[:, 1], at)])


def _next_vertex(sizes):
    """For each vertex of the rings (not closed) the index of the next one around its ring."""
    nxt = np.arange(1, int(sizes.sum()) + 1)
    nxt[np.cumsum(sizes) - 1] = _starts(sizes)
    return nxt


def _simple_convex(xy, sizes):
    """Whether each ring (at least 3 vertices) turns the same way at every vertex and goes
    round once: such a polygon is valid, and shapely need not be asked."""
    nxt = _next_vertex(sizes)
    prv = np.empty_like(nxt)
    prv[nxt] = np.arange(len(nxt))
    e1, e2 = xy - xy[prv], xy[nxt] - xy
    cross = e1[:, 0] * e2[:, 1] - e1[:, 1] * e2[:, 0]
    at = _starts(sizes)
    same = (np.minimum.reduceat(cross, at) > 0) | (np.maximum.reduceat(cross, at) < 0)
    turned = np.add.reduceat(np.arctan2(cross, (e1 * e2).sum(axis=1)), at)
    return same & (np.abs(np.abs(turned) - 2 * math.pi) < 1e-6)


def _turned_box(xy, sizes, own):
    """(x0, x1, y0, y1) of the rings' vertices, each ring turned by (c, s) and moved to
    (x, y) of its row of `own`."""
    c, s = np.repeat(own[:, 0], sizes), np.repeat(own[:, 1], sizes)
    xs = np.repeat(own[:, 2], sizes) + c * xy[:, 0] - s * xy[:, 1]
    ys = np.repeat(own[:, 3], sizes) + s * xy[:, 0] + c * xy[:, 1]
    return float(xs.min()), float(xs.max()), float(ys.min()), float(ys.max())


def _compose(outer, c, s, cx, cy):
    """The frame (a, b, c, d, tx, ty) of a shape at (cx, cy) turned by the angle of (c, s),
    inside `outer` (None: the plane)."""
    if outer is None:
        return (c, -s, s, c, cx, cy)
    a, b, c2, d2, tx, ty = outer
    return (a * c + b * s, -a * s + b * c, c2 * c + d2 * s, -c2 * s + d2 * c,
            a * cx + b * cy + tx, c2 * cx + d2 * cy + ty)


class Shapes2D:
    """What the 2D views read of a geometry, from one walk over its shapes (and references):
      refused       the WalkRefused of a geometry that is not walked, else None
      count_2d, count_3d   the 2D and 3D shapes the walk visits (the view mode)
      notes         what the raster leaves out, in walk order
      keys          the material key of each polygon, in paint order
      sizes, xy     the vertex count of each polygon and the vertices placed, one ring after
                    another (not closed)
      box           (n, 4) x0, y0, x1, y1 of each polygon
      mended        polygon index -> the shapely polygon of a ring that was not valid
                    (buffer(0))
      read          (kind, key) -> what the walk read of each referenced geometry
    extent() and cuts() are found when first asked."""

    def __init__(self, body, res):
        self.notes, self.read, self.mended = [], {}, {}
        self.count_2d = self.count_3d = 0
        self.refused = None
        # Per shape in plain arrays, not Python objects: a layout holds millions of them.
        self._polys = []              # the "poly" shapes visited
        self._own = array.array("d")  # c, s, x, y of each: cosine and sine of its angle, and
        #                               its centre as the extent takes it
        self._others = []             # leaf shapes of other types, for the extent
        self._paint = array.array("q")   # per painted shape: its index in _polys, or -1
        self._rings = {}              # painted shape -> its ring, for types other than "poly"
        self._frames = array.array("d")  # per painted shape: its frame (a, b, c, d, tx, ty)
        self.keys = []
        try:
            geo.walk_size(body, lambda key: res.get("geometry", key), res.own)
        except geo.WalkRefused as e:
            self.refused = e
        else:
            self._walk(body, res, None, res.own or "-", 0, True)
        self.read = {k: v for k, v in getattr(res, "stamps", {}).items() if k[0] == "geometry"}
        self._build()
        self._extent = self._cuts = None

    # --- the walk

    def _walk(self, node, res, frame, holder, depth, painted):
        """As _walk_from: every shape is visited; those below a shape that is not 2D are not
        painted (nor named in the notes)."""
        if depth > MAX_DEPTH:
            if painted:
                self.notes.append(("data.ref_depth", {"obj": d.ref_key(node) or holder,
                                                      "depth": MAX_DEPTH}))
            return
        if d.is_ref(node):
            key = d.ref_key(node)
            target = res.get("geometry", key)
            if target is None:
                if painted:
                    self.notes.append(("data.ref", {"member": "geometry", "obj": key or "-"}))
                return
            self._walk(target, res, frame, key, depth + 1, painted)
            return
        if not isinstance(node, dict):
            return
        t = geo.shape_type(node)
        kids = d.listed(node.get("children"))
        if t == geo.COLLECTION:
            leaf = painted and depth + 1 <= MAX_DEPTH
            for kid in kids:
                if not (leaf and self._poly_leaf(kid, frame)):
                    self._walk(kid, res, frame, holder, depth + 1, painted)
            return
        inner = None
        if t in geo.TYPES_2D:
            self.count_2d += 1
            if painted:
                c = _nums(node.get("center"), 2, [0.0, 0.0])
                angle = d.finite_or(node.get("angle"), 0.0)
                inner = _compose(frame, math.cos(angle), math.sin(angle), c[0], c[1])
                key = d.ref_key(node.get("material"))
                ring = None if t == "poly" else _local_ring(node)
                if ring is not None or (t == "poly" and
                                        len(d.listed(node.get("vertices"))) >= 3):
                    if ring is not None:
                        self._rings[len(self.keys)] = ring
                    self._paint.append(len(self._polys) if ring is None else -1)
                    self._frames.extend(inner)
                    self.keys.append(key)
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
            self._others.append(node)
        for kid in kids:
            self._walk(kid, res, inner, holder, depth + 1, painted and inner is not None)

    def _poly_leaf(self, node, frame):
        """_walk of a painted "poly" shape without nested shapes and with three vertices or
        more, the most of a layout, in one step; False for any other node (not walked)."""
        if not isinstance(node, dict) or "$ref" in node or geo.shape_type(node) != "poly" \
                or d.listed(node.get("children")) or len(d.listed(node.get("vertices"))) < 3:
            return False
        self.count_2d += 1
        center = node.get("center")
        c = _nums(center, 2, [0.0, 0.0])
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

    # --- the polygons

    def _build(self):
        poly_sizes, poly_xy = _vertex_table([d.listed(p.get("vertices")) for p in self._polys])
        self._polys = None
        own = np.frombuffer(self._own, float).reshape(-1, 4)
        self._poly_box = _turned_box(poly_xy, poly_sizes, own) if len(poly_xy) else None
        paint = np.frombuffer(self._paint, np.int64)
        is_poly = paint >= 0
        sizes = np.zeros(len(paint), np.int64)
        sizes[is_poly] = poly_sizes[paint[is_poly]]
        sizes[~is_poly] = [len(self._rings[i]) for i in np.flatnonzero(~is_poly)]
        at = _starts(sizes)
        local = np.empty((int(sizes.sum()), 2))
        _, dest = _runs(at[is_poly], sizes[is_poly])
        _, src = _runs(_starts(poly_sizes)[paint[is_poly]], sizes[is_poly])
        local[dest] = poly_xy[src]
        del poly_xy, dest, src
        for i, ring in self._rings.items():
            local[at[i]:at[i] + sizes[i]] = ring
        xy = _placed_rings(local, sizes, np.frombuffer(self._frames, float))
        del local
        self._own = self._paint = self._frames = self._rings = None
        keys = self.keys
        keep = np.ones(len(sizes), bool)
        if len(sizes):
            for i in np.flatnonzero(~_simple_convex(xy, sizes)):
                keep[i] = self._mend(i, xy[at[i]:at[i] + sizes[i]])
        if not keep.all():
            xy = xy[np.repeat(keep, sizes)]
            moved = np.cumsum(keep) - 1
            self.mended = {int(moved[i]): g for i, g in self.mended.items()}
            sizes = sizes[keep]
            keys = [k for k, kept in zip(keys, keep) if kept]
        self.sizes, self.xy, self.keys = sizes, xy, keys
        self.at = _starts(sizes)
        self.box = _ring_boxes(xy, sizes) if len(sizes) else np.zeros((0, 4))
        for i, g in self.mended.items():
            self.box[i] = g.bounds

    def _mend(self, i, ring):
        """Whether polygon i stays: a ring that is not valid is mended (buffer(0)), one that
        is left without area is dropped."""
        from shapely.geometry import Polygon
        poly = Polygon(ring)
        if poly.is_valid:
            return poly.area > 0
        poly = poly.buffer(0)
        if poly.is_empty or not poly.area > 0:
            return False
        self.mended[i] = poly
        return True

    def polygon(self, i):
        """The shapely polygon of polygon i."""
        from shapely.geometry import Polygon
        if i in self.mended:
            return self.mended[i]
        return Polygon(self.xy[self.at[i]:self.at[i] + self.sizes[i]])

    def rings(self, i):
        """(vertices, +1 or -1) of polygon i's rings, not closed."""
        if i in self.mended:
            return [(ring[:-1], s) for ring, s in _rings(self.mended[i])]
        return [(self.xy[self.at[i]:self.at[i] + self.sizes[i]], 1.0)]

    # --- extent and cuts

    def extent(self):
        """geometry.extent of the document. Raises WalkRefused."""
        if self.refused is not None:
            raise self.refused
        if self._extent is None:
            self._extent = (geo.union([self._poly_box] + [geo.own_box(s) for s in self._others]),)
        return self._extent[0]

    def cuts(self):
        """(hidden, cut): hidden[i] for a polygon that a later copy of itself covers whole
        (as repeated references place it); cut[i] the part of polygon i that the later
        polygons leave uncovered, for those that a later one overlaps. Only polygons whose
        boxes overlap are compared, so polygons that never touch cost no union at all."""
        if self._cuts is None:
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
                    cut[int(i[a])] = _polygonal(self.polygon(int(i[a])).difference(
                        unary_union([self.polygon(int(k)) for k in j[a:b]])))
            self._cuts = (hidden, cut)
        return self._cuts

    def _copies(self):
        """Whether each polygon has a later copy of itself (the same vertices)."""
        hidden = np.zeros(len(self.sizes), bool)
        if len(self.sizes) < 2:
            return hidden
        order = np.lexsort((self.sizes, self.box[:, 3], self.box[:, 2], self.box[:, 1],
                           self.box[:, 0]))
        a, b = order[:-1], order[1:]
        alike = ((self.box[a] == self.box[b]).all(axis=1) & (self.sizes[a] == self.sizes[b]))
        for k in np.flatnonzero(alike):
            i, j = int(a[k]), int(b[k])
            if i not in self.mended and j not in self.mended and np.array_equal(
                    self.rings(i)[0][0], self.rings(j)[0][0]):
                hidden[i] = True
        return hidden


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
    owner, local = _runs(np.zeros(len(small), np.int64), count)
    ids = small[owner]
    cx = first[ids, 0] + local % nx[ids]
    cy = first[ids, 1] + local // nx[ids]
    cell_id = cy * cols + cx
    order = np.argsort(cell_id, kind="stable")     # boxes stay in order within a cell
    ids, cell_id = ids[order], cell_id[order]
    group_end = np.searchsorted(cell_id, cell_id, side="right")
    p, q = _runs(np.arange(1, len(ids) + 1), group_end - np.arange(len(ids)) - 1)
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


# =============================================================================================
# geometry: permittivity raster

def _rings(geom):
    """(vertices of the closed ring, +1 outer or -1 hole) of a polygon or multipolygon."""
    for poly in (geom.geoms if geom.geom_type == "MultiPolygon" else [geom]):
        yield np.array(poly.exterior.coords), 1.0
        for hole in poly.interiors:
            yield np.array(hole.coords), -1.0


def _runs(first, count):
    """(owner, value): for each i, count[i] values first[i], first[i] + 1, ..."""
    owner = np.repeat(np.arange(len(count)), count)
    step = np.arange(len(owner)) - np.repeat(np.cumsum(count) - count, count)
    return owner, np.repeat(first, count) + step


def _crossings(a, b, lines):
    """(edge, t) where the edges a -> b (one coordinate) cross the grid lines 0 .. lines
    strictly between their ends: the point a + t (b - a)."""
    lo, hi = np.minimum(a, b), np.maximum(a, b)
    first = np.clip(np.floor(lo) + 1, 0, lines + 1).astype(np.int64)
    last = np.clip(np.ceil(hi) - 1, -1, lines).astype(np.int64)
    edge, line = _runs(first, np.maximum(last - first + 1, 0))
    return edge, (line - a[edge]) / (b[edge] - a[edge])


KERNEL_VERTICES = 1 << 16      # vertices the coverage kernel takes at a time


def _coverage(xy, sizes, sign, value, x0, y0, dx, dy, nx, ny):
    """The sum over rings (vertices xy, one ring after another, not closed; +1 outer or -1
    hole; a complex value each) of the value times the signed area fraction of each cell the
    ring covers, ny x nx. Rings are taken KERNEL_VERTICES vertices at a time."""
    out = np.zeros((ny, nx), complex)
    at = _starts(sizes)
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
    start = _starts(sizes)
    nxt = _next_vertex(sizes)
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


def _polygonal(geom):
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


def _meeting(shapes, hidden, cut, grid):
    """Whether each polygon's uncovered part covers some of the grid: by the boxes, and by
    shapely for the polygons cut by later ones or lying across the grid's edge."""
    box = shapes.box
    gx0, gy0, gx1, gy1 = grid
    meets = ~hidden & (box[:, 2] > gx0) & (box[:, 0] < gx1) & (box[:, 3] > gy0) & \
        (box[:, 1] < gy1)
    across = meets & ~((box[:, 0] >= gx0) & (box[:, 2] <= gx1) & (box[:, 1] >= gy0) &
                       (box[:, 3] <= gy1))
    for i in set(np.flatnonzero(across).tolist()) | set(cut):
        if not hidden[i]:
            meets[i] = _meets(cut[i] if i in cut else shapes.polygon(i), grid)
    return meets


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


def rasterize(body, shapes, request_text, res):
    """The raster reply of a geometry whose 2D shapes are `shapes` (Shapes2D)."""
    req = _request(request_text)
    if shapes.refused is not None:
        raise shapes.refused
    nx, ny = req["nx"], req["ny"]
    x0, y0 = req["x0"], req["y0"]
    dx, dy = (req["x1"] - x0) / nx, (req["y1"] - y0) / ny
    wl = req["wavelength_um"]
    bg_key = d.ref_key(body.get("background")) if isinstance(body, dict) else ""
    eps_bg = permittivity(bg_key, wl, res, "background") if bg_key else 1.0 + 0j
    grid = (x0, y0, req["x1"], req["y1"])
    keys = shapes.keys
    n = len(keys)
    hidden, cut = shapes.cuts() if n else (np.zeros(0, bool), {})
    meets = _meeting(shapes, hidden, cut, grid)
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
    # the plain polygons straight from the arrays, the others ring by ring
    xy = [shapes.xy if plain.all() else shapes.xy[np.repeat(plain, shapes.sizes)]]
    sizes, sign, z = [shapes.sizes[plain]], [np.ones(int(plain.sum()))], [value[plain]]
    for i in np.flatnonzero(meets & ~plain):
        rings = ([(r[:-1], s) for r, s in _rings(cut[i])] if i in cut else shapes.rings(i))
        for r, s in rings:
            if len(r) >= 3:
                xy.append(r)
                sizes.append([len(r)])
                sign.append([s])
                z.append([value[i]])
    eps = eps_bg + _coverage(np.concatenate(xy), np.concatenate(sizes).astype(np.int64),
                             np.concatenate(sign), np.concatenate(z), x0, y0, dx, dy, nx, ny)
    if req["raster_method"] == "fourier":
        eps = band_limit(eps)
    return {"rows": ny, "cols": nx, "data_re": short_list(eps.real),
            "data_im": short_list(eps.imag),
            "bounds": [x0, y0, req["x1"], req["y1"]]}, list(shapes.notes)


# =============================================================================================
# meshes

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


def _box_piece(lo, hi):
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


def _fem(shape, notes):
    got = meshes.arrays(shape)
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


def _shape_pieces(shape, n_u, n_v, notes):
    """Pieces of one 3D shape in its own frame; None when it cannot be meshed."""
    t = geo.shape_type(shape)
    if t == "box":
        s = np.array(_nums(shape.get("size_um") or shape.get("size"), 3, [1.0, 1.0, 1.0]))
        return [_box_piece(-s / 2, s / 2)] if np.all(s > 0) else None
    if t == "fem":
        got = _fem(shape, notes)
        return [_faceted(*got)] if got else None
    if t == "axial_truncated":
        src = shape.get("source") if isinstance(shape.get("source"), dict) else {}
        z_min = d.finite_or(shape.get("z_clip_min"), -math.inf)
        z_max = d.finite_or(shape.get("z_clip_max"), math.inf)
        if geo.shape_type(src) == "fem":
            got = _fem(src, notes)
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

    def pieces_of(shape):
        """The shape's pieces; a shape that references place again is meshed once more and
        kept (one placed once is not kept: a large mesh stays single)."""
        if id(shape) in meshed:
            return meshed[id(shape)]
        got = _shape_pieces(shape, n_u, n_v, notes)
        if id(shape) in placed_once:
            meshed[id(shape)] = got
        placed_once.add(id(shape))
        return got

    def visit(shape, frame, nested):
        t = geo.shape_type(shape)
        if not geo.is_3d(t):
            if t in geo.TYPES_2D:
                notes.append(("data.skip_2d", {"type": t}))
            return None
        c = shape.get("center") if "center" in shape else shape.get("center_um")
        own = frame3(_nums(c, 3, [0.0, 0.0, 0.0]), _nums(shape.get("euler_angles"), 3,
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
        pieces = pieces_of(shape)
        if pieces:
            mesh.add(key, mesh.colours.rgba(key, HOLDER_ALPHA if holder else 1.0),
                     _placed(pieces, placed))
        return placed
    _walk(body, res, visit, None, notes)
    return mesh.reply(), notes


# =============================================================================================
# films

def unrolled(body):
    """[(material key, depth)] of the stack from the incident side, repeats unrolled."""
    out, stack = [], _stack(body)
    for i, rep, layers in stack:
        if len(out) + rep * len(layers) > MAX_FILMS_LAYERS:
            raise SessionError("data.films_layers", **_count_holder(stack, i),
                               count=sum(r * len(ls) for _, r, ls in stack),
                               limit=MAX_FILMS_LAYERS)
        out += layers * rep
    return out


def _count_holder(stack, last):
    """(path, value) of the member that makes the stack up to layer `last` too long: the
    repeat of the group that unrolls to the most layers, or the layer list itself."""
    groups = [(r * len(ls), i, r) for i, r, ls in stack if i <= last and r > 1]
    if not groups:
        return {"path": "layers", "value": sum(1 for i, _, _ in stack if i <= last)}
    _, i, rep = max(groups, key=lambda g: (g[0], -g[1]))
    return {"path": f"layers.{i}.repeat", "value": rep}


def _stack(body):
    """[(index, repeat, [(material key, depth)])] of the layers, a plain layer repeated
    once."""
    out = []
    for i, layer in enumerate(d.listed(body.get("layers"))):
        if not isinstance(layer, dict):
            continue
        if layer.get("type") == "coating_group":
            rep = layer.get("repeat")
            rep = rep if isinstance(rep, int) and not isinstance(rep, bool) and rep > 0 else 1
            coats = [c for c in d.listed(layer.get("coatings")) if isinstance(c, dict)]
            out.append((i, rep, [(d.ref_key(c.get("background_material")),
                                  max(0.0, d.finite_or(c.get("depth"), 0.0))) for c in coats]))
        elif layer.get("type") in films_mod.LAYER_TYPES:
            out.append((i, 1, [(d.ref_key(layer.get("background_material")),
                                max(0.0, d.finite_or(layer.get("depth"), 0.0)))]))
    return out


def films_plottable(body):
    return any(depth > 0 for _, _, layers in _stack(body) for _, depth in layers)


def films_mode(view):
    return view.get("films_mode") or "layers_3d"


def _bands(body, margin):
    """[(key, z_bottom, z_top)] from the substrate up: substrate, layers, incident."""
    layers = [(k, dep) for k, dep in unrolled(body) if dep > 0]
    top = sum(dep for _, dep in layers)
    bands = []
    if margin > 0:
        bands.append((d.ref_key(body.get("substrate")), -margin, 0.0))
    z = 0.0
    for key, dep in reversed(layers):
        bands.append((key, z, z + dep))
        z += dep
    if margin > 0:
        bands.append((d.ref_key(body.get("incident")), top, top + margin))
    return bands


def films_plot(body, view):
    mode = films_mode(view)
    if not films_plottable(body):
        raise SessionError("data.films_empty")
    margin = max(0.0, d.finite_or(view.get("films_halfspace_margin"), 0.15))
    # Every view of the stack gives a material the same colour: the colours are dealt from
    # the substrate up, half-spaces included, whatever the view lists first.
    colours = Colours()
    for key, _, _ in _bands(body, 1.0):
        colours.rgba(key)
    if mode == "coating_stack":
        stack = unrolled(body)
        return {"depths": [dep for _, dep in stack], "labels": [k or "?" for k, _ in stack],
                "rgba": [colours.rgba(k) for k, _ in stack]}
    bands = _bands(body, margin)
    x0 = d.finite_or(view.get("x0"), 0.0)
    x1 = d.finite_or(view.get("x1"), 1.0)
    if mode == "coating_xz":
        edges = [bands[0][1]] + [b[2] for b in bands]
        return {"x": np.linspace(x0, x1, XZ_SAMPLES).tolist(), "z_edges": edges,
                "band_keys": [b[0] or "?" for b in bands],
                "band_rgba": [colours.rgba(b[0], 0.9) for b in bands],
                "z_lo": edges[0], "z_hi": edges[-1]}
    if mode != "layers_3d":
        raise SessionError("data.films_mode", mode=mode)
    y0 = d.finite_or(view.get("y0"), 0.0)
    y1 = d.finite_or(view.get("y1"), 1.0)
    mesh = MeshBuilder()
    mesh.colours = colours
    halves = {0, len(bands) - 1} if margin > 0 else set()
    for i, (key, z_lo, z_hi) in enumerate(bands):
        alpha = HALFSPACE_ALPHA if i in halves else 1.0
        mesh.add(key or "?", colours.rgba(key, alpha),
                 [_box_piece((x0, y0, z_lo), (x1, y1, z_hi))])
    return mesh.reply()
