"""The n/k view of a material, and the permittivity the raster reads of each material.

Reads (materials.py's schema): "type", the sides "n" and "k" (mode, value, formula and
coefficients, wl_window, curve with interpolator and endpoint rules), "t_ref", "ria",
"relative_air", "water_vapor", "thermal", "volume_fraction", "host", "inclusion",
"packing_density", "base", "void_material"; the view's "plot_T_override" (null: the
material's reference temperature), "plot_P_atm", "plot_n". Referenced materials are read
through the reply's read layer (reads.Reads.body).

Writes the n/k plot: "wl" (µm, plot_n values over the material's window), "n", "k",
"alpha" = 4πk/λ (1/µm).
"""
import math

import numpy as np

from .. import documents as d
from .. import materials as mat
from ..errors import SessionError
from ..walks import MAX_DEPTH
from .numerics import ATM_PA, DEFAULT_WINDOW, MAX_PLOT_N, bounded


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
    return res.body("material", key), path + (key,)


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
    body = res.body("material", key)
    if body is None:
        raise SessionError("data.ref", member=member, obj=key or "-")
    try:
        return complex(complex_index(body, np.array([wl_um]), res, Conditions(),
                                     (key,))[0] ** 2)
    except SessionError as e:
        raise SessionError("data.of_material", obj=key, detail=e) from None
