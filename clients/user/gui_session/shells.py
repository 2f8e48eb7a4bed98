"""Per-kind state: the tree query and the view parameters, with their JSON forms."""
import json
import math

from .config import RASTER_METHODS
from .errors import SessionError

FILMS_MODES = ("layers_3d", "coating_xz", "coating_stack")

# Member, type and allowed texts of the view object, in the order the program writes them.
# Numbers are kept as typed (a region still empty, a wavelength or a count still 0): the
# view is sent at every keystroke, and whoever uses it tells when it cannot be used.
_REAL = (float, int)
VIEW_MEMBERS = (
    ("wavelength_um", _REAL, None),
    ("nx", int, None),
    ("ny", int, None),
    ("x0", _REAL, None),
    ("x1", _REAL, None),
    ("y0", _REAL, None),
    ("y1", _REAL, None),
    ("raster_method", str, RASTER_METHODS + ("",)),
    ("plot_T_override", _REAL, None),   # null: the material's reference temperature
    ("plot_P_atm", _REAL, None),
    ("plot_n", int, None),
    ("mesh_n_u", int, None),
    ("mesh_n_v", int, None),
    ("films_mode", str, FILMS_MODES + ("",)),
    ("films_halfspace_margin", _REAL, None),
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
    naming the first member that is unknown, of the wrong type, not finite or a text that
    is not one of its choices."""
    try:
        given = json.loads(text, parse_constant=lambda c: float("nan"))
    except ValueError as e:
        raise SessionError("err.view.json", detail=str(e)) from None
    if not isinstance(given, dict):
        raise SessionError("err.view.object")
    known = {name: (types, choices) for name, types, choices in VIEW_MEMBERS}
    view = dict(current)
    for name, value in given.items():
        if name not in known:
            raise SessionError("err.view.unknown", member=name)
        types, choices = known[name]
        if value is None and name in _NULLABLE:
            view[name] = None
            continue
        if isinstance(value, bool) or not isinstance(value, types):
            raise SessionError("err.view.type", member=name)
        if isinstance(value, float) and not math.isfinite(value):
            raise SessionError("err.view.finite", member=name)
        if choices is not None and value not in choices:
            raise SessionError("err.view.range", member=name, value=repr(value))
        view[name] = float(value) if types is _REAL else value
    return view


class KindState:
    def __init__(self, kind, gui):
        self.kind = kind
        self.filter = ""
        self.view = default_view(gui)
