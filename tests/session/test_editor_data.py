"""Editor data of the session against lumra_devserver with the sample set, checked against
independent references: catalogue values, numpy.interp, closed-form curves, analytic volumes
and areas."""
import json
import math
import pathlib

import numpy as np
import pytest

from session_data import assert_reply_form, preview_normals, put_objects


@pytest.fixture
def app(devserver, connect):
    return connect(devserver, language="en")


def open_doc(app, kind, key):
    reply = json.loads(app.tree_click(kind, key))
    assert reply["ok"], reply
    return reply["doc_id"]


def reply_of(text, *scalars):
    return assert_reply_form(text, ("ok", "message") + scalars)


def side(mode="constant", **extra):
    return {"mode": mode, **extra}


def material(n, k=None, **extra):
    return {"name": "m", "type": "isotropic_dispersion", "n": n,
            "k": k or side(value=0.0), **extra}


def closed(lo, hi):
    return {"wl_min_unbounded": False, "wl_max_unbounded": False, "wl_min": lo, "wl_max": hi}


def table(x, y, interpolator="linear", low="clamp", high="clamp"):
    return side("tabulated", curve={"x": x, "y": y, "interpolator": interpolator,
                                    "endpoint_low": low, "endpoint_high": high})


def plot(app, server, payload, **view):
    key = put_objects(server, [("material", ["t"], payload)])[0]
    doc = open_doc(app, "material", key)
    if view:
        app.set_view("material", json.dumps(view))
    return reply_of(app.plot_nk_json(doc))


# ---------------------------------------------------------------- n/k curves

def test_n_bk7_gives_the_catalogue_index_at_the_helium_d_line(app, devserver):
    rep = plot(app, devserver, material(side(
        "formula", formula="sellmeier",
        coefficients=[1.03961212, 0.231792344, 1.01046945, 0.00600069867, 0.0200179144,
                      103.560653], wl_window=closed(0.5876, 0.7))))
    assert rep["ok"] and rep["wl"][0] == pytest.approx(0.5876)
    assert rep["n"][0] == pytest.approx(1.5168, abs=1e-4)


def test_the_sample_n_bk7_plots_over_its_range(app):
    rep = reply_of(app.plot_nk_json(open_doc(app, "material", "bk7_sellmeier")))
    assert rep["ok"] and (rep["wl"][0], rep["wl"][-1], len(rep["wl"])) == (0.3, 2.5, 50)
    assert np.interp(0.5876, rep["wl"], rep["n"]) == pytest.approx(1.5168, abs=2e-4)


def test_a_linear_table_matches_numpy_interp_and_alpha_is_4_pi_k_over_lambda(app):
    doc = open_doc(app, "material", "si_crystalline_sampled")
    app.set_view("material", json.dumps({"plot_n": 37}))
    rep = reply_of(app.plot_nk_json(doc))
    x = [0.4, 0.5, 0.6, 0.7, 0.8, 1.0, 1.2]
    wl = np.array(rep["wl"])
    assert (wl[0], wl[-1], len(wl)) == (0.4, 1.2, 37)
    np.testing.assert_allclose(rep["n"], np.interp(wl, x, [5.57, 4.30, 3.94, 3.78, 3.69, 3.57,
                                                           3.52]), rtol=1e-12)
    np.testing.assert_allclose(rep["k"], np.interp(wl, x, [0.387, 0.073, 0.025, 0.012, 0.0065,
                                                           0.0012, 0.0]), atol=1e-15)
    np.testing.assert_allclose(rep["alpha"], 4 * math.pi * np.array(rep["k"]) / wl, rtol=1e-12)


X = [0.4, 0.5, 0.65, 0.8]


@pytest.mark.parametrize("interpolator, y, expect", [
    # each interpolator reproduces the curve it is exact for
    ("linear", [2 + 0.5 * v for v in X], lambda w: 2 + 0.5 * w),
    ("cubic_spline", [2 + 0.5 * v for v in X], lambda w: 2 + 0.5 * w),
    ("pchip", [2 + 0.5 * v for v in X], lambda w: 2 + 0.5 * w),
    ("log_linear", [1e-3 * math.exp(4 * v) for v in X], lambda w: 1e-3 * np.exp(4 * w)),
    ("nearest", [1.0, 2.0, 3.0, 4.0],
     lambda w: np.array([1.0, 2.0, 3.0, 4.0])[np.argmin(np.abs(np.subtract.outer(w, X)), 1)]),
])
def test_interpolators_reproduce_the_curves_they_are_exact_for(app, devserver, interpolator,
                                                                 y, expect):
    rep = plot(app, devserver, material(side(value=1.5), table(X, y, interpolator)),
               plot_n=61)
    wl = np.array(rep["wl"])
    np.testing.assert_allclose(rep["k"], expect(wl), rtol=1e-9, atol=1e-12)


def natural_spline(x, y, t):
    """The natural cubic spline at t: second derivatives from the full tridiagonal system
    (zero at both ends), solved by numpy.linalg.solve; each piece as a polynomial in t - x_i."""
    x, y, t = np.asarray(x, float), np.asarray(y, float), np.asarray(t, float)
    n, h = len(x), np.diff(x)
    a, r = np.zeros((n, n)), np.zeros(n)
    a[0, 0] = a[-1, -1] = 1
    for i in range(1, n - 1):
        a[i, i - 1:i + 2] = h[i - 1], 2 * (h[i - 1] + h[i]), h[i]
        r[i] = 6 * ((y[i + 1] - y[i]) / h[i] - (y[i] - y[i - 1]) / h[i - 1])
    m = np.linalg.solve(a, r)
    i = np.clip(np.searchsorted(x, t, side="right") - 1, 0, n - 2)
    d = t - x[i]
    slope = (y[i + 1] - y[i]) / h[i] - h[i] * (2 * m[i] + m[i + 1]) / 6
    return y[i] + slope * d + m[i] / 2 * d ** 2 + (m[i + 1] - m[i]) / (6 * h[i]) * d ** 3


def pchip(x, y, t):
    """Piecewise cubic Hermite with Fritsch-Carlson slopes: at an inner sample the weighted
    harmonic mean of the neighbouring secants (zero where they differ in sign or one is
    zero), at an end the three-point slope kept to the secant's sign and within three times
    it where the secants turn."""
    x, y, t = np.asarray(x, float), np.asarray(y, float), np.asarray(t, float)
    n, h = len(x), np.diff(x)
    sec = np.diff(y) / h
    d = np.zeros(n)
    for k in range(1, n - 1):
        if sec[k - 1] * sec[k] > 0:
            w1, w2 = 2 * h[k] + h[k - 1], h[k] + 2 * h[k - 1]
            d[k] = (w1 + w2) / (w1 / sec[k - 1] + w2 / sec[k])
    for k, (h0, h1, s0, s1) in ((0, (h[0], h[1], sec[0], sec[1])),
                                (n - 1, (h[-1], h[-2], sec[-1], sec[-2]))):
        e = ((2 * h0 + h1) * s0 - h0 * s1) / (h0 + h1)
        if e * s0 <= 0:
            e = 0.0
        elif s0 * s1 < 0 and abs(e) > 3 * abs(s0):
            e = 3 * s0
        d[k] = e
    i = np.clip(np.searchsorted(x, t, side="right") - 1, 0, n - 2)
    u, hi, s = t - x[i], h[i], sec[i]
    c2 = (3 * s - 2 * d[i] - d[i + 1]) / hi
    c3 = (d[i] + d[i + 1] - 2 * s) / hi ** 2
    return y[i] + d[i] * u + c2 * u ** 2 + c3 * u ** 3


# Curved data on uneven steps: a rise, a turn and a fall, so that every coefficient counts.
CURVED_X = [0.4, 0.47, 0.6, 0.66, 0.8, 0.95, 1.1]
CURVED_Y = [0.02, 0.35, 0.9, 0.8, 0.15, 0.12, 0.4]
# The same values with the two steps at each end unequal: an end slope that takes its two
# steps' weights the wrong way round shows only here.
UNEVEN_END_X = [0.4, 0.43, 0.6, 0.66, 0.8, 0.9, 1.1]


@pytest.mark.parametrize("x", [CURVED_X, UNEVEN_END_X], ids=["even ends", "uneven ends"])
@pytest.mark.parametrize("interpolator, reference", [
    ("cubic_spline", natural_spline),
    ("pchip", pchip),
])
def test_splines_on_curved_data_match_independent_values(app, devserver, interpolator,
                                                         reference, x):
    rep = plot(app, devserver, material(side(value=1.5),
                                        table(x, CURVED_Y, interpolator)), plot_n=97)
    wl = np.array(rep["wl"])
    assert (wl[0], wl[-1]) == (x[0], x[-1])
    np.testing.assert_allclose(rep["k"], reference(x, CURVED_Y, wl), rtol=1e-9, atol=1e-12)
    # the samples themselves, and a curve that is not the straight line between them
    np.testing.assert_allclose(reference(x, CURVED_Y, x), CURVED_Y, atol=1e-12)
    assert np.max(np.abs(rep["k"] - np.interp(wl, x, CURVED_Y))) > 0.01


# Data whose three-point end slope takes an end rule: (samples, end, the slope the rule gives,
# the three-point slope it replaces).
@pytest.mark.parametrize("y, end, slope, unruled", [
    # the three-point slope against the end secant's sign: flat instead
    ([0.5, 0.51, 0.71], 0, 0.0, -0.85),
    ([0.71, 0.51, 0.5], -1, 0.0, 0.85),
    # the secants turn and the three-point slope passes three times the end secant: capped
    ([1.0, 1.1, 0.6], 0, 3.0, 4.0),
    ([0.6, 1.1, 1.0], -1, -3.0, -4.0),
], ids=["sign-low", "sign-high", "cap-low", "cap-high"])
def test_pchip_end_rules(app, devserver, y, end, slope, unruled):
    x = [0.4, 0.5, 0.6]
    rep = plot(app, devserver, material(side(value=1.5), table(x, y, "pchip")), plot_n=201)
    wl, k = np.array(rep["wl"]), np.array(rep["k"])
    np.testing.assert_allclose(k, pchip(x, y, wl), rtol=1e-9, atol=1e-12)
    pair = slice(0, 2) if end == 0 else slice(-2, None)
    at_end = np.diff(k[pair])[0] / np.diff(wl[pair])[0]
    assert at_end == pytest.approx(slope, abs=0.1) and abs(at_end - unruled) > 0.5


def test_pchip_keeps_monotone_data_monotone_where_a_spline_overshoots(app, devserver):
    x, y = [0.4, 0.5, 0.6, 0.7, 0.8], [0.0, 0.0, 1.0, 1.0, 1.0]
    k = {i: np.array(plot(app, devserver, material(side(value=1.5), table(x, y, i)),
                          plot_n=81)["k"]) for i in ("pchip", "cubic_spline")}
    assert np.all(np.diff(k["pchip"]) >= -1e-15) and k["pchip"].min() >= 0
    assert k["pchip"].max() <= 1 + 1e-15
    assert k["cubic_spline"].max() > 1.01


@pytest.mark.parametrize("low, high, expect", [
    ("clamp", "clamp", lambda w: np.interp(w, [0.5, 0.7], [1.6, 1.8])),
    ("linear_extrap", "linear_extrap", lambda w: 1.6 + (w - 0.5)),
    ("clamp", "linear_extrap", lambda w: np.where(w < 0.5, 1.6, 1.6 + (w - 0.5))),
])
def test_endpoint_rules_outside_the_table(app, devserver, low, high, expect):
    # the k side's closed window reaches past the n table on both ends
    rep = plot(app, devserver, material(table([0.5, 0.7], [1.6, 1.8], "linear", low, high),
                                        side(value=0.0, wl_window=closed(0.3, 0.9))))
    wl = np.array(rep["wl"])
    assert (wl[0], wl[-1]) == (0.5, 0.7)     # the n table's range comes first
    rep = plot(app, devserver, material(side(value=1.0, wl_window=closed(0.3, 0.9)),
                                        table([0.5, 0.7], [1.6, 1.8], "linear", low, high)))
    wl = np.array(rep["wl"])
    assert rep["ok"] and (wl[0], wl[-1]) == (0.3, 0.9)
    np.testing.assert_allclose(rep["k"], expect(wl), rtol=1e-12)


@pytest.mark.parametrize("payload, words", [
    (material(side(value=1.0, wl_window=closed(0.3, 0.9)),
              table([0.5, 0.7], [0.1, 0.2], "linear", "error", "clamp")), "endpoint rule error"),
    (material(side(value=1.0, wl_window=closed(0.3, 0.6)),
              table([0.5, 0.7], [0.1, 0.2], "linear", "clamp", "error")), None),
    (material(side(value=1.0), table([0.5, 0.7], [0.0, 0.2], "log_linear")), "positive"),
    ({"name": "lc", "type": "anisotropic_nk"}, "anisotropic"),
    ({"name": "cb", "type": "user_defined", "callback": {"entry": "f", "source": "x"}},
     "never run"),
    (material(side(value=1.5), thermal={"enabled": True, "coeffs": [1e-5, None]}), "incomplete"),
    ({"name": "mg", "type": "maxwell_garnett", "volume_fraction": 0.2,
      "host": {"$ref": "no_such_key"}, "inclusion": {"$ref": "air"}}, "no_such_key"),
])
def test_what_cannot_be_computed_answers_ok_false_with_the_reason(app, devserver, payload,
                                                                  words):
    rep = plot(app, devserver, payload)
    if words is None:       # the high end stays inside the table: computed
        assert rep["ok"], rep
        return
    assert not rep["ok"] and words in rep["message"] and "wl" not in rep


@pytest.mark.parametrize("payload, view, n0", [
    # Maxwell Garnett, ε_h = 4, ε_i = 1, f = 0.3: 4 (1 + 8 - 1.8) / (1 + 8 + 0.9)
    ({"name": "mg", "type": "maxwell_garnett", "volume_fraction": 0.3,
      "host": {"$ref": "h2"}, "inclusion": {"$ref": "air"}}, {}, math.sqrt(4 * 7.2 / 9.9)),
    ({"name": "pd", "type": "packing_density", "packing_density": 0.92,
      "base": {"$ref": "h15"}, "void_material": {"$ref": "air"}}, {},
     math.sqrt(0.92 * 2.25 + 0.08)),
    # thermo-optic Δn = (n² - 1) / 2n · D0 ΔT at ΔT = 100 K
    (material(side(value=1.5), t_ref={"specified": True, "T_ref_C": 20.0},
              thermal={"enabled": True, "coeffs": [1e-5, 0, 0, 0, 0, 0.2]}),
     {"plot_T_override": 120.0}, 1.5 + 1.25 / 3 * 1e-3),
    (material(side(value=1.5), t_ref={"specified": True, "T_ref_C": 20.0},
              thermal={"enabled": True, "coeffs": [1e-5, 0, 0, 0, 0, 0.2]}), {}, 1.5),
])
def test_mixing_and_thermo_optic_models(app, devserver, payload, view, n0):
    for key, n in (("h2", 2.0), ("h15", 1.5)):
        put_objects(devserver, [("material", ["t"], {"key": key, "name": key, "model":
                                                    "constant", "n": n, "k": 0.0})])
    rep = plot(app, devserver, payload, **view)
    assert rep["ok"], rep
    assert rep["n"][0] == pytest.approx(n0, abs=1e-12)


def test_edlen_air_gives_standard_air_and_water_vapour_lowers_it(app, devserver):
    coeffs = [8342.54, 2406147.0, 130.0, 15998.0, 38.9]
    base = material(side("gas", formula="formula_vl_gases_edlen", coefficients=coeffs,
                         wl_window=closed(0.6328, 0.7)))
    dry = plot(app, devserver, base, plot_T_override=15.0)
    wet = plot(app, devserver, {**base, "water_vapor": 1200.0}, plot_T_override=15.0)
    # standard air (15 °C, 101325 Pa, dry) at 632.8 nm: (n - 1) 1e8 = 27653
    assert dry["n"][0] - 1 == pytest.approx(2.7653e-4, abs=1e-8)
    sigma2 = (1 / 0.6328) ** 2
    assert dry["n"][0] - wet["n"][0] == pytest.approx(1200 * (3.7345 - 0.0401 * sigma2) * 1e-10,
                                                      rel=1e-9)
    hot = plot(app, devserver, base, plot_T_override=40.0, plot_P_atm=0.5)
    assert 0 < hot["n"][0] - 1 < (dry["n"][0] - 1) / 2


SEED = json.loads((pathlib.Path(__file__).resolve().parents[2] / "server" / "seed" /
                   "sample.json").read_text(encoding="utf-8"))["objects"]


@pytest.mark.parametrize("obj", [o for o in SEED if o["kind"] == "material"],
                         ids=lambda o: o["key"])
def test_every_sample_material_answers(app, obj):
    rep = reply_of(app.plot_nk_json(open_doc(app, "material", obj["key"])))
    computable = obj["payload"].get("type") not in ("anisotropic_nk", "user_defined")
    assert rep["ok"] is computable, rep
    if computable:
        assert len(rep["wl"]) == len(rep["n"]) == len(rep["k"]) == len(rep["alpha"]) == 50
    else:
        assert rep["message"]


def test_unknown_documents_and_other_kinds_raise(app):
    geo = open_doc(app, "geometry", "si_pillar")
    for call in (lambda: app.plot_nk_json("doc-none"), lambda: app.plot_nk_json(geo),
                 lambda: app.films_plot_json(geo), lambda: app.geometry_viz_mode("doc-none")):
        with pytest.raises(LookupError):
            call()


# ---------------------------------------------------------------- geometry modes and rasters

@pytest.mark.parametrize("key, mode, rasterizable", [
    ("shapes_2d_gallery", "raster", True), ("shapes_3d_gallery", "mesh3d", False),
    ("pillar_cell", "mesh3d", False), ("si_pillar", "mesh3d", False),
    ("sio2_substrate_block", "mesh3d", False),
])
def test_view_modes(app, key, mode, rasterizable):
    doc = open_doc(app, "geometry", key)
    assert (app.geometry_viz_mode(doc), app.geometry_is_rasterizable(doc)) == (mode, rasterizable)


def test_an_empty_collection_shows_nothing(app):
    doc = json.loads(app.new_blank("geometry"))["doc_id"]
    app.apply_payload_json("geometry", json.dumps({"shape": "collection", "dim": "2d",
                                                   "children": []}))
    assert (app.geometry_viz_mode(doc), app.geometry_is_rasterizable(doc)) == ("none", False)


def geometry(app, server, root):
    key = put_objects(server, [("geometry", ["t"], {"name": "g", **root})])[0]
    return open_doc(app, "geometry", key)


def raster(app, doc, method="overlap", nx=64, ny=64, region=(-0.5, 0.5, -0.5, 0.5), wl=0.55):
    x0, x1, y0, y1 = region
    req = json.dumps({"nx": nx, "ny": ny, "x0": x0, "x1": x1, "y0": y0, "y1": y1,
                      "wavelength_um": wl, "raster_method": method}, separators=(",", ":"))
    rep = reply_of(app.rasterization_json(req, doc), "rows", "cols")
    assert rep["ok"], rep
    assert (rep["rows"], rep["cols"], rep["bounds"]) == (ny, nx, [x0, y0, x1, y1])
    shape = (ny, nx)
    return np.array(rep["data_re"]).reshape(shape) + 1j * np.array(rep["data_im"]).reshape(shape)


def circle(center, r, mat="sio2_fused_const", **extra):
    return {"shape": "circle", "center": center, "angle": 0.0, "radius": r,
            "material": {"$ref": mat}, **extra}


def two_d(*children, **extra):
    return {"shape": "collection", "dim": "2d", "children": list(children), **extra}


@pytest.mark.parametrize("nx, ny, center, r", [
    (64, 64, [0.1, -0.05], 0.3), (37, 53, [0.0, 0.0], 0.123), (128, 96, [-0.3, 0.31], 0.15),
])
def test_a_circle_covers_its_analytic_area(app, devserver, nx, ny, center, r):
    eps = raster(app, geometry(app, devserver, two_d(circle(center, r))), nx=nx, ny=ny)
    eps_c = 1.458 ** 2
    cell = (1 / nx) * (1 / ny)
    frac = (eps.real - 1) / (eps_c - 1)
    assert frac.min() >= -1e-12 and frac.max() <= 1 + 1e-12
    assert frac.sum() * cell == pytest.approx(math.pi * r * r, rel=1e-6)
    assert np.abs(eps.imag).max() < 1e-12


def test_rows_start_at_y0_and_columns_at_x0(app, devserver):
    rect = {"shape": "rect", "center": [-0.375, -0.4375], "angle": 0.0,
            "halfwidth": [0.125, 0.0625], "material": {"$ref": "tio2_rutile_const"}}
    eps = raster(app, geometry(app, devserver, two_d(rect)), nx=8, ny=8)
    inside = np.zeros((8, 8), bool)
    inside[0, 0:2] = True                   # bottom row, two left columns
    expect = np.where(inside, (2.35 + 0.0005j) ** 2, 1.0)
    np.testing.assert_allclose(eps, expect, rtol=1e-12, atol=1e-12)


def test_later_and_nested_shapes_paint_over_and_the_background_fills_the_rest(app, devserver):
    inner = {"shape": "rect", "center": [0.0, 0.0], "angle": 0.0, "halfwidth": [0.05, 0.05],
             "material": {"$ref": "tio2_rutile_const"}}
    doc = geometry(app, devserver, two_d(circle([0.25, 0.0], 0.2, children=[inner]),
                                         background={"$ref": "bk7_sellmeier"}))
    eps = raster(app, doc, nx=40, ny=40)
    cell = 1 / 1600
    tio2, sio2 = (2.35 + 0.0005j) ** 2, 1.458 ** 2
    bk7 = eps[-1, 0]
    assert bk7.real == pytest.approx(1.5185 ** 2, abs=2e-3)
    area_tio2 = ((eps.imag / tio2.imag) * cell).sum()
    assert area_tio2 == pytest.approx(0.01, rel=1e-9)
    # the nested square sits at its parent's centre
    rows, cols = np.nonzero(np.abs(eps - tio2) < 1e-9)
    assert (cols.mean() + 0.5) / 40 - 0.5 == pytest.approx(0.25, abs=1e-9)
    assert (rows.mean() + 0.5) / 40 - 0.5 == pytest.approx(0.0, abs=1e-9)
    area_sio2 = ((eps.real - bk7.real) * cell).sum() - area_tio2 * (tio2.real - bk7.real)
    assert area_sio2 / (sio2 - bk7.real) == pytest.approx(math.pi * 0.04 - 0.01, rel=1e-5)


def test_fourier_keeps_the_mean_and_the_low_harmonics(app, devserver):
    doc = geometry(app, devserver, two_d(circle([0.0, 0.0], 0.3)))
    exact = raster(app, doc, "overlap", 32, 32)
    smooth = raster(app, doc, "fourier", 32, 32)
    # the reply carries about nine significant digits
    assert smooth.mean() == pytest.approx(exact.mean(), abs=1e-8)
    fe, fs = np.fft.fft2(exact), np.fft.fft2(smooth)
    np.testing.assert_allclose(fs[:9, :9], fe[:9, :9], atol=1e-5)
    assert np.abs(fs[12:21, :]).max() < 1e-5
    assert not np.allclose(smooth, exact)


def test_the_sample_2d_gallery_rasterises_with_either_method(app):
    doc = open_doc(app, "geometry", "shapes_2d_gallery")
    for method in ("overlap", "fourier"):
        eps = raster(app, doc, method, 48, 40, (-1, 1, -1, 1))
        assert np.all(np.isfinite(eps)) and len(np.unique(np.round(eps.real, 6))) > 5


@pytest.mark.parametrize("change, words", [
    ({"nx": 0}, "nx"), ({"x1": -1.0}, "empty"), ({"raster_method": "magic"}, "magic"),
    ({"nx": 4000, "ny": 4000}, "too large"), ({"wavelength_um": "NaN"}, "wavelength_um"),
    ({"nx": 4194304, "ny": 1}, "nx = 4194304 is above its limit of 4096"),
])
def test_a_bad_raster_request_answers_ok_false(app, change, words):
    doc = open_doc(app, "geometry", "shapes_2d_gallery")
    req = {"nx": 8, "ny": 8, "x0": 0, "x1": 1, "y0": 0, "y1": 1, "wavelength_um": 0.55,
           "raster_method": "overlap", **change}
    rep = reply_of(app.rasterization_json(json.dumps(req), doc))
    assert not rep["ok"] and words in rep["message"] and "data_re" not in rep


# ---------------------------------------------------------------- meshes

def volumes(rep):
    """Volume of each part by the divergence theorem, in order."""
    V = np.array(rep["positions"]).reshape(-1, 3)
    T = np.array(rep["indices"], np.int64).reshape(-1, 3)
    out = []
    for part in rep["parts"]:
        first, count = part["index_range"]
        t = T[first // 3:(first + count) // 3]
        out.append(np.einsum("ij,ij->i", V[t[:, 0]], np.cross(V[t[:, 1]], V[t[:, 2]])).sum() / 6)
    return out


def mesh(app, doc, n_u=24, n_v=48):
    app.set_view("geometry", json.dumps({"mesh_n_u": n_u, "mesh_n_v": n_v}))
    rep = reply_of(app.geometry_mesh_json(doc), "radius")
    assert rep["ok"], rep
    V = np.array(rep["positions"]).reshape(-1, 3)
    assert all(isinstance(i, int) for i in rep["indices"])
    assert len(rep["indices"]) % 3 == 0 and max(rep["indices"]) < len(V)
    rep["normals"] = preview_normals(rep).ravel().tolist()     # as the program draws them
    np.testing.assert_allclose(rep["bbox"], [V[:, 0].min(), V[:, 0].max(), V[:, 1].min(),
                                             V[:, 1].max(), V[:, 2].min(), V[:, 2].max()])
    return rep


def spheroid(a, c):
    return 4 / 3 * math.pi * a * a * c


def cap_volume(a, c, z0, z1):
    """Volume of the spheroid (a across, c along z) between z0 and z1."""
    def f(z):
        return math.pi * a * a * (z - z ** 3 / (3 * c * c))
    return f(z1) - f(z0)


def test_every_3d_sample_shape_has_its_analytic_volume(app):
    rep = mesh(app, open_doc(app, "geometry", "shapes_3d_gallery"), 160, 320)
    expected = [
        ("sio2_fused_const", spheroid(0.1, 0.1)),
        ("bk7_sellmeier", spheroid(0.08, 0.15)),
        ("si_crystalline_sampled", math.pi * 0.07 ** 2 * 0.2),
        ("sf10_cauchy", 4 / 3 * math.pi * 0.12 * 0.08 * 0.05),
        ("bk7_sellmeier", cap_volume(0.08, 0.12, -0.12, 0.1)),     # flat top only
        ("si_crystalline_sampled · layer 0 (n=3.5, k=0.01)", spheroid(0.05, 0.06)),
        ("si_crystalline_sampled · layer 1 (n=1.46, k=0)", spheroid(0.08, 0.1)),
        ("bk7_sellmeier", 0.1 ** 3 / 6),
    ]
    assert [p["key"] for p in rep["parts"]] == [k for k, _ in expected]
    for (key, v), got in zip(expected, volumes(rep)):
        assert got == pytest.approx(v, rel=2e-3), key
    assert "Python" in rep["message"]       # the truncated shape with a Python generatrix


def test_truncated_shapes_are_closed_in_their_profile(app, devserver):
    def trunc(source, lo, hi, x):
        return {"shape": "axial_truncated", "center": [x, 0.0, 0.0],
                "euler_angles": [0.3, 1.1, -0.4], "z_clip_min": lo, "z_clip_max": hi,
                "material": {"$ref": "air"}, "source": source}
    gen = {"type": "builtin", "kind": "trunc_sphere", "R": 0.2, "z_lo": -0.15, "z_hi": 0.1,
           "top_flat": True, "bot_flat": True}
    doc = geometry(app, devserver, {"shape": "collection", "dim": "3d", "children": [
        trunc({"shape": "sphere", "radius": 0.2}, -0.05, 0.12, 0.0),
        trunc({"shape": "finite_cylinder", "cylinder_radius": 0.1, "cylinder_height": 0.4},
              -0.5, 0.1, 1.0),
        trunc({"shape": "spheroid", "semi_axis_a": 0.1, "semi_axis_c": 0.3}, 0.1, 0.5, 2.0),
        trunc({"shape": "revolution", "generatrix": gen}, -0.1, 0.5, 3.0),
        trunc({"shape": "triaxial_ellipsoid", "semi_axis_x": 0.1, "semi_axis_y": 0.2,
               "semi_axis_z": 0.3}, -1.0, 0.0, 4.0),
        trunc({"shape": "fem", "scale": 2.0, "mesh": {
            "vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]],
            "triangles": [[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]]}}, 0.5, 1.0, 5.0),
    ]})
    got = volumes(mesh(app, doc, 160, 320))
    expected = [cap_volume(0.2, 0.2, -0.05, 0.12), math.pi * 0.01 * 0.3,
                cap_volume(0.1, 0.3, 0.1, 0.3), cap_volume(0.2, 0.2, -0.1, 0.1),
                4 / 3 * math.pi * 0.1 * 0.2 * 0.3 / 2,
                (1.5 ** 3 - 1.0) / 6]        # tetrahedron of edge 2 between z = 0.5 and 1
    assert len(got) == len(expected)
    for v, g in zip(expected, got):
        assert g == pytest.approx(v, rel=2e-3)


def test_positions_are_sent_in_the_display_frame(app, devserver):
    # a cylinder standing on z = 0 up to z = 0.6, its centre moved along product y
    doc = geometry(app, devserver, {"shape": "cylinder", "radius_um": 0.12, "height_um": 0.6,
                                    "center_um": [0.0, 0.5, 0.3],
                                    "material": {"$ref": "air"}})
    rep = mesh(app, doc)
    np.testing.assert_allclose(rep["bbox"], [-0.12, 0.12, 0.0, 0.6, -0.62, -0.38], atol=1e-12)
    assert rep["radius"] == pytest.approx(math.sqrt(0.24 ** 2 * 2 + 0.36) / 2)
    assert volumes(rep)[0] > 0
    V = np.array(rep["positions"]).reshape(-1, 3)
    N = np.array(rep["normals"]).reshape(-1, 3)
    wall = np.abs(N[:, 1]) < 1e-9
    outward = np.column_stack([V[:, 0], np.zeros(len(V)), V[:, 2] + 0.5])
    assert wall.any() and np.all(np.einsum("ij,ij->i", N[wall], outward[wall]) > 0)
    np.testing.assert_allclose(np.abs(np.hypot(V[wall, 0], V[wall, 2] + 0.5)), 0.12)
    caps = ~wall
    np.testing.assert_allclose(N[caps, 1], np.where(V[caps, 1] > 0.3, 1.0, -1.0), atol=1e-9)


def test_a_collection_with_references_meshes_each_child_in_place(app):
    rep = mesh(app, open_doc(app, "geometry", "pillar_cell"), 64, 128)
    assert [p["key"] for p in rep["parts"]] == ["sio2_fused_const", "si_crystalline_sampled"]
    box, pillar = volumes(rep)
    assert box == pytest.approx(0.5 * 0.5 * 2.0, rel=1e-12)
    assert pillar == pytest.approx(math.pi * 0.12 ** 2 * 0.6, rel=2e-3)
    np.testing.assert_allclose(rep["bbox"], [-0.25, 0.25, -2.0, 0.6, -0.25, 0.25], atol=1e-12)
    assert rep["parts"][0]["rgba"] != rep["parts"][1]["rgba"]


def test_nested_shapes_are_placed_in_their_parents_frame(app, devserver):
    # parent turned by α = 90° about z and lifted; the nested sphere sits 0.5 along its x
    nested = {"shape": "sphere", "center": [0.5, 0.0, 0.0], "radius": 0.1,
              "material": {"$ref": "tio2_rutile_const"}}
    doc = geometry(app, devserver, {"shape": "collection", "dim": "3d", "children": [
        {"shape": "sphere", "center": [1.0, 2.0, 3.0], "euler_angles": [math.pi / 2, 0, 0],
         "radius": 1.0, "material": {"$ref": "air"}, "children": [nested]}]})
    rep = mesh(app, doc)
    parent, inner = rep["parts"]
    assert parent["rgba"][3] < 1 and inner["rgba"][3] == 1.0
    V = np.array(rep["positions"]).reshape(-1, 3)
    T = np.array(rep["indices"]).reshape(-1, 3)
    first, count = inner["index_range"]
    used = V[np.unique(T[first // 3:(first + count) // 3])]
    centre = (used.min(axis=0) + used.max(axis=0)) / 2
    # product (1, 2.5, 3) in the display frame
    np.testing.assert_allclose(centre, [1.0, 3.0, -2.5], atol=1e-9)


def test_mesh_sampling_follows_the_view(app):
    doc = open_doc(app, "geometry", "geometry_template_3d")
    coarse, fine = mesh(app, doc, 3, 3), mesh(app, doc, 30, 60)
    assert len(coarse["indices"]) < len(fine["indices"])
    assert volumes(coarse)[0] < volumes(fine)[0] < spheroid(0.2, 0.2)


# ---------------------------------------------------------------- films

def films_reply(app, doc, mode, **view):
    app.set_view("films", json.dumps({"films_mode": mode, **view}))
    rep = reply_of(app.films_plot_json(doc), "mode")
    assert rep["ok"] and rep["mode"] == mode, rep
    return rep


HL_DEPTHS = [0.1132, 0.1824] * 4 + [0.1132]     # (HL)^4 H from the incident side


@pytest.mark.parametrize("margin", [0.15, 0.4, 0.0])
def test_z_edges_step_by_the_depths(app, margin):
    doc = open_doc(app, "films", "hl_mirror_1064")
    rep = films_reply(app, doc, "coating_xz", films_halfspace_margin=margin, x0=-0.5, x1=0.5)
    halves = [margin] if margin else []
    np.testing.assert_allclose(np.diff(rep["z_edges"]), halves + HL_DEPTHS[::-1] + halves,
                               atol=1e-12)
    assert (rep["z_lo"], rep["z_hi"]) == (rep["z_edges"][0], rep["z_edges"][-1])
    keys = ["tio2_rutile_const", "sio2_fused_const"] * 4 + ["tio2_rutile_const"]
    ends = (["sio2_fused_const"], ["air"]) if margin else ([], [])
    assert rep["band_keys"] == ends[0] + keys[::-1] + ends[1]
    assert len(rep["band_rgba"]) == len(rep["band_keys"])
    assert (rep["x"][0], rep["x"][-1]) == (-0.5, 0.5) and len(rep["x"]) >= 2


def test_the_stack_lists_every_layer_from_the_incident_side(app):
    rep = films_reply(app, open_doc(app, "films", "hl_mirror_1064"), "coating_stack")
    np.testing.assert_allclose(rep["depths"], HL_DEPTHS)
    assert rep["labels"] == ["tio2_rutile_const", "sio2_fused_const"] * 4 + ["tio2_rutile_const"]
    assert len({tuple(c) for c in rep["rgba"]}) == 2


@pytest.mark.parametrize("key", ["hl_mirror_1064", "patterned_stack"])
def test_a_material_has_one_colour_in_every_view_of_a_film(app, key):
    doc = open_doc(app, "films", key)
    stack = films_reply(app, doc, "coating_stack")
    xz = films_reply(app, doc, "coating_xz", films_halfspace_margin=0.2)
    mesh = films_reply(app, doc, "layers_3d", films_halfspace_margin=0.2)
    seen = {}
    for keys, colours in [(stack["labels"], stack["rgba"]), (xz["band_keys"], xz["band_rgba"]),
                          ([p["key"] for p in mesh["parts"]], [p["rgba"] for p in mesh["parts"]])]:
        for k, rgba in zip(keys, colours):
            assert seen.setdefault(k, rgba[:3]) == rgba[:3], k
    assert len({tuple(c) for c in seen.values()}) == len(seen)


def test_layers_3d_are_slabs_over_the_view_region(app):
    doc = open_doc(app, "films", "patterned_stack")
    rep = films_reply(app, doc, "layers_3d", x0=-1.0, x1=2.0, y0=0.0, y1=0.5,
                      films_halfspace_margin=0.2)
    depths = [0.2, 0.3, 0.0943] + [0.06, 0.09] * 3
    vol = volumes(rep)
    assert len(vol) == len(depths) + 2
    np.testing.assert_allclose(vol, [1.5 * d for d in [0.2] + depths[::-1] + [0.2]], rtol=1e-9)
    V = np.array(rep["positions"]).reshape(-1, 3)
    total = sum(depths)
    np.testing.assert_allclose(rep["bbox"], [-1.0, 2.0, -0.2, total + 0.2, -0.5, 0.0],
                               atol=1e-12)
    assert V.shape[0] == 24 * len(vol)
    alphas = [p["rgba"][3] for p in rep["parts"]]
    assert alphas[0] < 1 and alphas[-1] < 1 and set(alphas[1:-1]) == {1.0}


def test_films_without_layers_are_not_plottable(app):
    doc = open_doc(app, "films", "bandpass_draft")
    assert app.films_is_plottable(doc) is False
    rep = reply_of(app.films_plot_json(doc), "mode")
    assert not rep["ok"] and rep["message"] and rep["mode"] == "layers_3d"
    assert app.films_is_plottable(open_doc(app, "films", "ar_quarterwave_550")) is True


def test_messages_follow_the_language(devserver, connect):
    zh = connect(devserver, language="zh")
    rep = json.loads(zh.plot_nk_json(open_doc(zh, "material", "lc_5cb_aniso")))
    assert not rep["ok"] and "各向异性" in rep["message"]
