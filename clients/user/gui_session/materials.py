"""Material documents: the body schema, the form reply, the field setter and the checks.

Body (the stored payload without "key" and "name"); members not listed are kept as they are:
  "type"          "isotropic_dispersion" (default), "user_defined", "anisotropic_nk",
                  "maxwell_garnett" or "packing_density"
  "n", "k"        one dispersion side each:
                  {"mode": "constant" | "formula" | "tabulated" | "gas" (n only),
                   "value": number,                      constant
                   "formula": name, "coefficients": [numbers],   formula and gas
                   "wl_window": {"wl_min_unbounded": bool, "wl_max_unbounded": bool,
                                 "wl_min": µm, "wl_max": µm},
                   "curve": {"x": [µm], "y": [values], "interpolator": "nearest" | "linear" |
                             "log_linear" | "cubic_spline" | "pchip",
                             "endpoint_low", "endpoint_high": "clamp" | "error" |
                             "linear_extrap"}}
  "t_ref"         {"specified": bool, "T_ref_C": °C}
  "ria"           "unspecified" | "absolute" | "relative"; "relative_air": {"$ref": key}
  "water_vapor"   "dry" or the water vapour pressure in Pa (gas formulas)
  "thermal"       {"enabled": bool, "coeffs": [D0, D1, D2, E0, E1, λ_tk]}; a missing or null
                  coefficient makes the model incomplete
  "abcde"         five [re, im] pairs (anisotropic_nk)
  "callback"      {"language": "python", "entry": text, "source": text} (user_defined; kept
                  as text, never run)
  "volume_fraction", "host", "inclusion"          maxwell_garnett (references as {"$ref"})
  "packing_density", "base", "void_material"      packing_density
A change of type drops the members of the other types (the first five under "t_ref" belong to
"isotropic_dispersion") and starts the new type's at defaults: callback "eps" returning a
constant ε, the identity tensor, volume fraction 0, packing density 1; n and k stay.
Formula coefficients are named by the formula; a slot named "unused" is kept but not read
(Ciddor's air has no constant term in the layout it shares with Edlén's).

The sample set's simple forms are read into this schema: "model": "constant" with numbers
"n" and "k"; "model": "sampled" with "wavelength_um" and the lists "n" and "k"; "model":
"formula" with "formula": "sellmeier", "b" (B1..B3), "c_um2" (C1..C3, µm²), "range_um" and a
constant "k". A save writes the schema above.

Field paths (relative to the document): "n." or "k." followed by "mode", "value", "formula",
"coeff.<i>", "wl_window", "curve.interpolator", "curve.endpoint_low", "curve.endpoint_high",
"curve.x.<i>", "curve.y.<i>"; "t_ref.specified", "T_ref_C", "ria", "relative_air",
"water_vapor", "thermal.enabled", "thermal.<i>", "abcde.<i>", "callback_entry",
"callback_source", "volume_fraction", "host", "inclusion", "packing_density", "base",
"void_material".
"""
import math

from . import documents as d
from .errors import SessionError

# (member, type) that a stored payload must hold with that type, when it holds it at all,
# to be opened as a document.
STRUCTURE = (("type", str),)
TYPES = ("isotropic_dispersion", "user_defined", "anisotropic_nk", "maxwell_garnett",
         "packing_density")
MODES_N = ("constant", "formula", "tabulated", "gas")
MODES_K = ("constant", "formula", "tabulated")
INTERPOLATORS = ("nearest", "linear", "log_linear", "cubic_spline", "pchip")
ENDPOINTS = ("clamp", "error", "linear_extrap")
RIA = ("unspecified", "absolute", "relative")
OPEN_WINDOW = {"wl_min_unbounded": True, "wl_max_unbounded": True, "wl_min": 0.38,
               "wl_max": 0.78}
DEFAULT_ABCDE = [[1.0, 0.0], [0.0, 0.0], [0.0, 0.0], [1.0, 0.0], [1.0, 0.0]]


# ---------------------------------------------------------------------------------------------
# formulas (λ in µm; σ = 1/λ in 1/µm)

class Formula:
    def __init__(self, name, names, defaults, expr, fn, gas=False):
        self.name, self.coeff_names, self.defaults = name, names, defaults
        self.expr, self.fn, self.gas = expr, fn, gas

    def value(self, coeffs, wl_um, T_C=15.0, P_Pa=101325.0, vapour_Pa=0.0):
        """The formula's value at one wavelength (n for most, any side value for cauchy)."""
        c = list(coeffs) + self.defaults[len(coeffs):]
        if self.gas:
            return self.fn(c, wl_um, T_C, P_Pa, vapour_Pa)
        return self.fn(c, wl_um)


def _sellmeier(c, wl):
    l2 = wl * wl
    return math.sqrt(1 + sum(c[i] * l2 / (l2 - c[i + 3]) for i in range(3)))


def _cauchy(c, wl):
    return c[0] + c[1] / wl ** 2 + c[2] / wl ** 4


def _edlen(c, wl, T, P, f):
    """Edlén's equation in the form of Birch and Downs: standard air, then temperature,
    pressure (Pa) and water vapour (Pa)."""
    s2 = (1 / wl) ** 2
    ns = (c[0] + c[1] / (c[2] - s2) + c[3] / (c[4] - s2)) * 1e-8
    ntp = P * ns / 96095.43 * (1 + 1e-8 * (0.601 - 0.00972 * T) * P) / (1 + 0.003661 * T)
    return 1 + ntp - f * (3.7345 - 0.0401 * s2) * 1e-10


def _ciddor(c, wl, T, P, f):
    """Ciddor's dispersion of standard dry air (15 °C, 101325 Pa, 450 ppm CO2), scaled to the
    density at T and P; it has no constant term, so the first coefficient is unused."""
    s2 = (1 / wl) ** 2
    n15 = (c[1] / (c[2] - s2) + c[3] / (c[4] - s2)) * 1e-8
    return 1 + n15 * (P / 101325.0) * (288.15 / (T + 273.15))


def _peck_reeder(c, wl, T, P, f):
    """Peck and Reeder's dispersion of dry air at 15 °C and 101325 Pa, scaled to the density
    at T and P."""
    s2 = (1 / wl) ** 2
    n15 = (c[0] + c[1] / (c[2] - s2) + c[3] / (c[4] - s2)) * 1e-8
    return 1 + n15 * (P / 101325.0) * (288.15 / (T + 273.15))


FORMULAS = {f.name: f for f in (
    Formula("sellmeier", ["B1", "B2", "B3", "C1", "C2", "C3"],
            [1.03961212, 0.231792344, 1.01046945, 0.00600069867, 0.0200179144, 103.560653],
            "n^2 = 1 + B1 λ^2/(λ^2 - C1) + B2 λ^2/(λ^2 - C2) + B3 λ^2/(λ^2 - C3)  (λ in µm, "
            "C in µm^2)", _sellmeier),
    Formula("cauchy", ["A", "B", "C"], [1.5046, 0.00420, 0.0],
            "n = A + B/λ^2 + C/λ^4  (λ in µm)", _cauchy),
)}
GAS_FORMULAS = {f.name: f for f in (
    Formula("formula_vl_gases_edlen", ["A", "B", "C", "D", "E"],
            [8342.54, 2406147.0, 130.0, 15998.0, 38.9],
            "(n-1)_s 1e8 = A + B/(C - σ^2) + D/(E - σ^2); (n-1)_tp = p (n-1)_s/96095.43 "
            "(1 + 1e-8 (0.601 - 0.00972 t) p)/(1 + 0.003661 t); n - n_tp = -f (3.7345 - "
            "0.0401 σ^2) 1e-10  (σ = 1/λ in 1/µm, p and f in Pa, t in °C)", _edlen, gas=True),
    Formula("formula_vl_gases_peck_reeder", ["A", "B", "C", "D", "E"],
            [8060.51, 2480990.0, 132.274, 17455.7, 39.32957],
            "(n-1) 1e8 = A + B/(C - σ^2) + D/(E - σ^2) at 15 °C and 101325 Pa, scaled by "
            "p/101325 · 288.15/(t + 273.15)  (σ = 1/λ in 1/µm)", _peck_reeder, gas=True),
    Formula("formula_vl_gases_ciddor", ["unused", "B", "C", "D", "E"],
            [0.0, 5792105.0, 238.0185, 167917.0, 57.362],
            "(n-1) 1e8 = B/(C - σ^2) + D/(E - σ^2) at 15 °C, 101325 Pa and 450 ppm CO2, "
            "scaled by p/101325 · 288.15/(t + 273.15)  (σ = 1/λ in 1/µm)", _ciddor, gas=True),
)}


def formula_of(side):
    table = GAS_FORMULAS if side["mode"] == "gas" else FORMULAS
    return table.get(d.text_or(side.get("formula")))


# ---------------------------------------------------------------------------------------------
# reading stored payloads

def new_side(mode="constant", value=1.0):
    return {"mode": mode, "value": value, "formula": "", "coefficients": [],
            "wl_window": dict(OPEN_WINDOW),
            "curve": {"x": [], "y": [], "interpolator": "linear", "endpoint_low": "clamp",
                      "endpoint_high": "clamp"}}


def _side_from(value, modes, default_value):
    """A side of the schema, missing members filled in; members of the wrong type read as
    missing."""
    side = new_side(value=default_value)
    if isinstance(value, dict):
        side.update({k: v for k, v in value.items() if k not in ("wl_window", "curve")})
        if isinstance(value.get("wl_window"), dict):
            side["wl_window"].update(value["wl_window"])
        if isinstance(value.get("curve"), dict):
            side["curve"].update(value["curve"])
    if side.get("mode") not in modes:
        side["mode"] = "constant"
    blank_side = new_side()
    for member in ("formula", "coefficients"):
        if not isinstance(side.get(member), type(blank_side[member])):
            side[member] = blank_side[member]
    for member, default in blank_side["curve"].items():
        if not isinstance(side["curve"].get(member), type(default)):
            side["curve"][member] = default
    return side


def _numbers(value):
    return [float(v) for v in value] if isinstance(value, list) and all(
        isinstance(v, (int, float)) and not isinstance(v, bool) for v in value) else None


def from_stored(payload):
    """The body of a stored payload (without "key" and "name")."""
    body = dict(payload)
    model = body.get("model") if "type" not in body else None
    if model == "constant" and not isinstance(body.get("n"), dict):
        body.pop("model")
        body["n"] = new_side(value=d.number_or_unheld(body.get("n"), 1.0))
        body["k"] = new_side(value=d.number_or_unheld(body.get("k"), 0.0))
    elif model == "sampled" and _numbers(body.get("wavelength_um")) is not None:
        body.pop("model")
        wl = _numbers(body.pop("wavelength_um"))
        for s in ("n", "k"):
            side = new_side("tabulated")
            side["curve"]["x"] = list(wl)
            side["curve"]["y"] = _numbers(body.get(s)) or []
            body[s] = side
    elif model == "formula" and d.text_or(body.get("formula")) in FORMULAS:
        body.pop("model")
        side = new_side("formula")
        side["formula"] = body.pop("formula")
        b, c = _numbers(body.pop("b", None)), _numbers(body.pop("c_um2", None))
        side["coefficients"] = (b + c) if side["formula"] == "sellmeier" and b and c else (
            b or list(FORMULAS[side["formula"]].defaults))
        rng = _numbers(body.pop("range_um", None))
        if rng and len(rng) == 2:
            side["wl_window"] = {"wl_min_unbounded": False, "wl_max_unbounded": False,
                                 "wl_min": rng[0], "wl_max": rng[1]}
        body["n"] = side
        body["k"] = new_side(value=d.number_or_unheld(body.get("k"), 0.0))
    body.setdefault("type", "isotropic_dispersion")
    body["n"] = _side_from(body.get("n"), MODES_N, 1.5)
    body["k"] = _side_from(body.get("k"), MODES_K, 0.0)
    return body


def material_type(body):
    """The body's type; "" for a stored type that is not a text."""
    return d.text_or(body.get("type", "isotropic_dispersion"))


def blank():
    return from_stored({"type": "isotropic_dispersion", "n": new_side(value=1.5),
                        "k": new_side(value=0.0)})


# ---------------------------------------------------------------------------------------------
# the form reply

def _thermal(body):
    t = body.get("thermal")
    if not isinstance(t, dict):
        return False, False, [0.0] * 6
    coeffs = t.get("coeffs") if isinstance(t.get("coeffs"), list) else []
    values = [d.finite_or(c, None) for c in coeffs[:6]]
    incomplete = len(values) < 6 or None in values
    enabled = t.get("enabled") is True
    return enabled and not incomplete, enabled and incomplete, values


def _water_vapor(body):
    wv = body.get("water_vapor", "dry")
    return wv if isinstance(wv, (int, float)) and not isinstance(wv, bool) else "dry"


def _side_fields(s, side):
    formula = formula_of(side)
    window = side["wl_window"]
    curve = side["curve"]
    return {
        f"{s}_mode": side["mode"],
        f"{s}_value": d.finite_or(side.get("value"), None),
        f"{s}_formula": side.get("formula") or "",
        f"{s}_coefficients": [d.finite_or(c, None) for c in side.get("coefficients") or []],
        f"{s}_coeff_names": list(formula.coeff_names) if formula else [],
        f"{s}_formula_expr": formula.expr if formula else "",
        f"{s}_wl_min_unbounded": window.get("wl_min_unbounded") is not False,
        f"{s}_wl_max_unbounded": window.get("wl_max_unbounded") is not False,
        f"{s}_wl_min": d.finite_or(window.get("wl_min"), 0.38),
        f"{s}_wl_max": d.finite_or(window.get("wl_max"), 0.78),
        f"{s}_curve_x": [d.finite_or(v, None) for v in curve.get("x") or []],
        f"{s}_curve_y": [d.finite_or(v, None) for v in curve.get("y") or []],
        f"{s}_interpolator": curve.get("interpolator") or "linear",
        f"{s}_endpoint_low": curve.get("endpoint_low") or "clamp",
        f"{s}_endpoint_high": curve.get("endpoint_high") or "clamp",
    }


def fields(body):
    """The keys of the material form, in one flat object (the formula lists last)."""
    t_ref = body.get("t_ref") if isinstance(body.get("t_ref"), dict) else {}
    enabled, incomplete, coeffs = _thermal(body)
    cb = body.get("callback") if isinstance(body.get("callback"), dict) else {}
    abcde = body.get("abcde") if isinstance(body.get("abcde"), list) else DEFAULT_ABCDE
    out = {"type": material_type(body)}
    out.update(_side_fields("n", body["n"]))
    out.update(_side_fields("k", body["k"]))
    out.update({
        "t_ref_specified": t_ref.get("specified") is True,
        "T_ref_C": d.finite_or(t_ref.get("T_ref_C"), 20.0),
        "ria": body.get("ria") if body.get("ria") in RIA else "unspecified",
        "relative_air": d.ref_key(body.get("relative_air")),
        "thermal_enabled": enabled,
        "thermal_incomplete": incomplete,
        "thermal_coeffs": coeffs,
        "water_vapor": _water_vapor(body),
        "abcde": [[d.finite_or(v, 0.0) for v in pair[:2]] for pair in abcde
                  if isinstance(pair, list)],
        "callback_source": d.text_or(cb.get("source")),
        "callback_entry": d.text_or(cb.get("entry")),
        "callback_language": d.text_or(cb.get("language")) or "python",
        "volume_fraction": d.finite_or(body.get("volume_fraction"), 0.0),
        "host": d.ref_key(body.get("host")),
        "inclusion": d.ref_key(body.get("inclusion")),
        "packing_density": d.finite_or(body.get("packing_density"), 1.0),
        "base": d.ref_key(body.get("base")),
        "void_material": d.ref_key(body.get("void_material")),
        "formulas": [{"name": n} for n in FORMULAS],
        "formulas_gas": [{"name": n} for n in GAS_FORMULAS],
    })
    return out


# ---------------------------------------------------------------------------------------------
# setting one field

def _set_side(side, s, rest, path, value):
    modes = MODES_N if s == "n" else MODES_K
    head = rest[0] if rest else None
    if rest == ["mode"]:
        side["mode"] = d.choice(path, value, modes)
        if side["mode"] in ("formula", "gas") and formula_of(side) is None:
            table = GAS_FORMULAS if side["mode"] == "gas" else FORMULAS
            side["formula"] = next(iter(table))
            side["coefficients"] = list(table[side["formula"]].defaults)
    elif rest == ["value"]:
        side["value"] = d.number(path, value)
    elif rest == ["formula"]:
        table = GAS_FORMULAS if side["mode"] == "gas" else FORMULAS
        name = d.choice(path, value, tuple(table))
        if name != side.get("formula"):
            side["formula"] = name
            side["coefficients"] = list(table[name].defaults)
    elif head == "coeff" and len(rest) == 2:
        coeffs = side.setdefault("coefficients", [])
        coeffs[d.at(path, coeffs, rest[1])] = d.number(path, value)
    elif rest == ["wl_window"]:
        side["wl_window"] = _window(path, value, side["wl_window"])
    elif head == "curve" and len(rest) == 2 and rest[1] == "interpolator":
        side["curve"]["interpolator"] = d.choice(path, value, INTERPOLATORS)
    elif head == "curve" and len(rest) == 2 and rest[1] in ("endpoint_low", "endpoint_high"):
        side["curve"][rest[1]] = d.choice(path, value, ENDPOINTS)
    elif head == "curve" and len(rest) == 3 and rest[1] in ("x", "y"):
        values = side["curve"][rest[1]]
        v = d.number(path, value)
        if rest[1] == "x" and not v > 0:
            raise SessionError("err.field.positive", path=path)
        values[d.at(path, values, rest[2])] = v
    else:
        raise d.unknown(path)


def _window(path, value, current):
    if not isinstance(value, dict):
        raise SessionError("err.field.type", path=path)
    w = dict(current)
    for bound in ("min", "max"):
        w[f"wl_{bound}_unbounded"] = d.flag(path, value.get(f"wl_{bound}_unbounded"))
        given = value.get(f"wl_{bound}")
        if w[f"wl_{bound}_unbounded"]:
            w[f"wl_{bound}"] = d.finite_or(given, w[f"wl_{bound}"])   # an open bound keeps any
        else:
            w[f"wl_{bound}"] = d.size(path, given)
    if not (w["wl_min_unbounded"] or w["wl_max_unbounded"]) and not w["wl_max"] > w["wl_min"]:
        raise SessionError("err.field.window", path=path)
    return w


def _thermal_block(body):
    t = body.get("thermal")
    if not isinstance(t, dict):
        t = body["thermal"] = {"enabled": False, "coeffs": [0.0] * 6}
    coeffs = t.get("coeffs") if isinstance(t.get("coeffs"), list) else []
    t["coeffs"] = (coeffs + [None] * 6)[:6]
    return t


def _t_ref(body):
    if not isinstance(body.get("t_ref"), dict):
        body["t_ref"] = {"specified": False, "T_ref_C": 20.0}
    return body["t_ref"]


def _callback(body):
    if not isinstance(body.get("callback"), dict):
        body["callback"] = {"language": "python", "entry": "", "source": ""}
    return body["callback"]


def set_field(body, path, value_text):
    """A copy of `body` with the field at `path` set; raises SessionError naming the path."""
    segs = d.split_path(path)
    value = d.parse_value(path, value_text)

    def change(b):
        head = segs[0]
        if head in ("n", "k") and len(segs) > 1:
            _set_side(b[head], head, segs[1:], path, value)
        elif segs == ["t_ref", "specified"]:
            _t_ref(b)["specified"] = d.flag(path, value)
        elif segs == ["T_ref_C"]:
            _t_ref(b)["T_ref_C"] = d.number(path, value)
        elif segs == ["ria"]:
            b["ria"] = d.choice(path, value, RIA)
            if b["ria"] == "unspecified":
                b.pop("relative_air", None)   # the clear button of the reference air
        elif segs == ["water_vapor"]:
            if value == "dry":
                b["water_vapor"] = "dry"
            else:
                wv = d.number(path, value)
                if wv < 0:
                    raise SessionError("err.field.minimum", path=path, minimum=0)
                b["water_vapor"] = wv
        elif segs == ["thermal", "enabled"]:
            _thermal_block(b)["enabled"] = d.flag(path, value)
        elif head == "thermal" and len(segs) == 2 and isinstance(segs[1], int):
            t = _thermal_block(b)
            t["coeffs"][d.at(path, t["coeffs"], segs[1])] = d.number(path, value)
        elif head == "abcde" and len(segs) == 2 and isinstance(segs[1], int):
            pairs = b.get("abcde") if isinstance(b.get("abcde"), list) else []
            pairs = (pairs + [list(p) for p in DEFAULT_ABCDE[len(pairs):]])[:5]
            pairs[d.at(path, pairs, segs[1])] = d.number_list(value, path, 2)
            b["abcde"] = pairs
        elif segs in (["callback_entry"], ["callback_source"]):
            _callback(b)[segs[0].split("_")[1]] = d.text(path, value)
        elif segs in (["volume_fraction"], ["packing_density"]):
            b[head] = d.fraction(path, value)
        elif segs in (["relative_air"], ["host"], ["inclusion"], ["base"], ["void_material"]):
            r = d.reference(path, value)
            if r is None:
                b.pop(head, None)
            else:
                b[head] = r
        else:
            raise d.unknown(path)
    return d.edit_copy(body, change)


# Members that belong to one type; the n and k sides belong to every body.
TYPE_MEMBERS = {
    "isotropic_dispersion": ("t_ref", "ria", "relative_air", "water_vapor", "thermal"),
    "user_defined": ("callback",),
    "anisotropic_nk": ("abcde",),
    "maxwell_garnett": ("volume_fraction", "host", "inclusion"),
    "packing_density": ("packing_density", "base", "void_material"),
}
DEFAULT_CALLBACK = {"language": "python", "entry": "eps",
                    "source": "def eps(wl_um):\n    return 2.25 + 0j\n"}


def set_type(body, type_text):
    """A copy of `body` of another type: the members of the other types leave (their
    references would otherwise stay stored out of sight), the new type's start at defaults."""
    if type_text not in TYPES:
        raise SessionError("err.field.choice", path="type", choices=", ".join(TYPES))
    if type_text == material_type(body):
        return body

    def change(b):
        for t, members in TYPE_MEMBERS.items():
            if t != type_text:
                for m in members:
                    b.pop(m, None)
        b["type"] = type_text
        if type_text == "user_defined":
            b["callback"] = dict(DEFAULT_CALLBACK)
        elif type_text == "anisotropic_nk":
            b["abcde"] = [list(p) for p in DEFAULT_ABCDE]
        elif type_text == "maxwell_garnett":
            b["volume_fraction"] = 0.0
        elif type_text == "packing_density":
            b["packing_density"] = 1.0
    return d.edit_copy(body, change)


# ---------------------------------------------------------------------------------------------
# checks

def _side_errors(s, side):
    out = []
    if side["mode"] in ("formula", "gas") and formula_of(side) is None:
        out.append((f"{s}.formula", "err.check.formula"))
    if side["mode"] == "tabulated":
        x, y = side["curve"].get("x"), side["curve"].get("y")
        x = [d.finite_or(v, None) for v in x] if isinstance(x, list) else []
        y = [d.finite_or(v, None) for v in y] if isinstance(y, list) else []
        if len(x) < 2 or len(x) != len(y) or None in x or None in y:
            out.append((f"{s}.curve", "err.check.curve"))
        elif any(b <= a for a, b in zip(x, x[1:])):
            out.append((f"{s}.curve", "err.check.curve_order"))
    return out


def references(body):
    """(member, key) of the material references the body's type uses, in member order."""
    t = material_type(body)
    members = {"maxwell_garnett": ("host", "inclusion"),
               "packing_density": ("base", "void_material")}.get(t, ())
    if t == "isotropic_dispersion" and body.get("ria") == "relative":
        members = ("relative_air",)
    return [(m, d.ref_key(body.get(m))) for m in members if d.ref_key(body.get(m))]


def _known_everywhere(kind, key):
    return True


def errors(body, known=_known_everywhere):
    """(path, text key[, values]) of every problem that keeps the document from being saved;
    `known(kind, key)` tells whether a referenced object exists."""
    out = []
    kind = material_type(body)

    def problems(members, text_key):
        return [p for p in (d.ref_problem(m, body.get(m), "material", known, text_key)
                            for m in members) if p]
    if kind == "isotropic_dispersion":
        out += _side_errors("n", body["n"]) + _side_errors("k", body["k"])
        enabled, incomplete = _thermal(body)[:2]
        t_ref = body.get("t_ref") if isinstance(body.get("t_ref"), dict) else {}
        if incomplete:
            out.append(("thermal_dispersion", "err.check.thermal"))
        elif enabled and (t_ref.get("specified") is not True
                          or d.finite_or(t_ref.get("T_ref_C"), None) is None):
            out.append(("thermal_dispersion", "err.check.thermal_t_ref"))
        if body.get("ria") == "relative":
            out += problems(("relative_air",), "err.check.relative_air")
    elif kind == "maxwell_garnett":
        out += problems(("host", "inclusion"), "err.check.ref_missing")
    elif kind == "packing_density":
        out += problems(("base", "void_material"), "err.check.ref_missing")
    elif kind == "user_defined":
        cb = body.get("callback") if isinstance(body.get("callback"), dict) else {}
        if not d.text_or(cb.get("entry")) or not d.text_or(cb.get("source")):
            out.append(("callback_source", "err.check.callback"))
    return out
