"""Per-kind state: the tree query and the view parameters, with their JSON forms."""
import json
import math

from .config import RASTER_METHODS
from .errors import SessionError

FILMS_MODES = ("layers_3d", "coating_xz", "coating_stack")

# Member, type and check of the view object, in the order the program writes them.
_REAL = (float, int)
VIEW_MEMBERS = (
    ("wavelength_um", _REAL, lambda v: v > 0),
    ("nx", int, lambda v: v > 0),
    ("ny", int, lambda v: v > 0),
    ("x0", _REAL, None),
    ("x1", _REAL, None),
    ("y0", _REAL, None),
    ("y1", _REAL, None),
    ("raster_method", str, lambda v: v in RASTER_METHODS or v == ""),
    ("plot_T_override", _REAL, None),   # null: the material's reference temperature
    ("plot_P_atm", _REAL, lambda v: v > 0),
    ("plot_n", int, lambda v: v > 1),
    ("mesh_n_u", int, lambda v: v > 0),
    ("mesh_n_v", int, lambda v: v > 0),
    ("films_mode", str, lambda v: v in FILMS_MODES or v == ""),
    ("films_halfspace_margin", _REAL, lambda v: v >= 0),
)
_NULLABLE = {"plot_T_override"}


def default_view(gui):
    """The view that a kind starts with, from the `gui` settings."""
    nx, ny = gui.raster_grid_shape
    return {
        "wavelength_um": gui.raster_wavelength_um, "nx": nx, "ny": ny,
        "x0": 0.0, "x1": 1.0, "y0": 0.0, "y1": 1.0,
        "raster_method": gui.raster_method, "plot_T_override": None,
        "plot_P_atm": 1.0, "plot_n": 50, "mesh_n_u": 24, "mesh_n_v": 48,
        "films_mode": "layers_3d", "films_halfspace_margin": 0.15,
    }


def parse_view(text, current):
    """A copy of `current` with the members of the JSON object `text`; raises SessionError
    naming the first member that is unknown, of the wrong type or out of range."""
    try:
        given = json.loads(text, parse_constant=lambda c: float("nan"))
    except ValueError as e:
        raise SessionError("err.view.json", detail=str(e)) from None
    if not isinstance(given, dict):
        raise SessionError("err.view.object")
    known = {name: (types, check) for name, types, check in VIEW_MEMBERS}
    view = dict(current)
    for name, value in given.items():
        if name not in known:
            raise SessionError("err.view.unknown", member=name)
        types, check = known[name]
        if value is None and name in _NULLABLE:
            view[name] = None
            continue
        if isinstance(value, bool) or not isinstance(value, types):
            raise SessionError("err.view.type", member=name)
        if isinstance(value, float) and not math.isfinite(value):
            raise SessionError("err.view.finite", member=name)
        if check is not None and not check(value):
            raise SessionError("err.view.range", member=name, value=repr(value))
        view[name] = float(value) if types is _REAL else value
    if not view["x1"] > view["x0"] or not view["y1"] > view["y0"]:
        raise SessionError("err.view.region")
    return view


class KindState:
    def __init__(self, kind, gui):
        self.kind = kind
        self.filter = ""
        self.view = default_view(gui)
