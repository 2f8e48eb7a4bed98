"""The view object that the program sends with set_view, as the session reads it.

The texts are the program's own output for the cases of its unit test
(ViewText.MembersInOrderWithNineDigits)."""
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))

from clients.user.gui_session.shells import parse_view  # noqa: E402

DEFAULT_TEXT = ('{"wavelength_um":0.550000012,"nx":128,"ny":128,"x0":0,"x1":1,"y0":0,"y1":1,'
                '"raster_method":"","plot_T_override":null,"plot_P_atm":1,"plot_n":50,"mesh_n_u":24,'
                '"mesh_n_v":48,"films_mode":"layers_3d","films_halfspace_margin":0.150000006}')

START = {"wavelength_um": 1.0, "nx": 1, "ny": 1, "x0": 0.0, "x1": 1.0, "y0": 0.0, "y1": 1.0,
         "raster_method": "fourier", "plot_T_override": 5.0, "plot_P_atm": 2.0, "plot_n": 3,
         "mesh_n_u": 4, "mesh_n_v": 5, "films_mode": "coating_xz", "films_halfspace_margin": 1.0}


def test_default_view_is_taken_whole():
    view = parse_view(DEFAULT_TEXT, START)
    assert view == {"wavelength_um": pytest.approx(0.55), "nx": 128, "ny": 128, "x0": 0.0, "x1": 1.0,
                    "y0": 0.0, "y1": 1.0, "raster_method": "", "plot_T_override": None,
                    "plot_P_atm": 1.0, "plot_n": 50, "mesh_n_u": 24, "mesh_n_v": 48,
                    "films_mode": "layers_3d", "films_halfspace_margin": pytest.approx(0.15)}


@pytest.mark.parametrize("x0, x1, apart", [
    ("1000.00012", "1000.00018", True),   # nine digits keep the bounds apart
    ("1000", "1000", False),              # six digits would make the region empty
])
def test_close_bounds(x0, x1, apart):
    text = DEFAULT_TEXT.replace('"x0":0,"x1":1', f'"x0":{x0},"x1":{x1}')
    view = parse_view(text, START)
    assert (view["x0"] < view["x1"]) is apart


@pytest.mark.parametrize("typed, member, value", [
    ('"wavelength_um":0', "wavelength_um", 0.0),    # the first keystroke of 0.633
    ('"nx":0', "nx", 0),
    ('"x0":0,"x1":0', "x1", 0.0),                   # an empty region
])
def test_view_being_typed_is_kept(typed, member, value):
    text = DEFAULT_TEXT.replace('"x0":0,"x1":1', '"x0":0,"x1":1,' + typed)
    assert parse_view(text, START)[member] == value


@pytest.mark.parametrize("text, error", [
    ('{"raster_method":"nearest"}', "'raster_method' is out of range"),
    ('{"films_mode":"flat"}', "'films_mode' is out of range"),
    ('{"nx":1.5}', "'nx' has the wrong type"),
    ('{"x0":Infinity}', "'x0' must be finite"),
    ('{"zoom":1}', "'zoom' is unknown"),
])
def test_view_refusals(text, error):
    with pytest.raises(ValueError, match=error):
        parse_view(text, START)
