"""What the property editors ask of the session, against lumra_devserver with the sample set:
the checks behind validate_doc and save_doc, the structure methods, field paths saved and
read back through lumra_wrapper, and the STL import."""
import json
import os
import struct
import threading
import tracemalloc

import pytest

from clients.user.gui_session import geometry
from clients.user.gui_session.imports_files import FILE_LIMIT
from session_data import put_objects, stored_payload


@pytest.fixture
def app(devserver, connect):
    return connect(devserver, language="en")


def j(text):
    return json.loads(text)


def opened(app, kind, key):
    assert j(app.tree_click(kind, key))["ok"]
    return j(app.shell_json(kind))["doc_id"]


def body(app, kind):
    return j(app.payload_json(kind))


def paths(app, kind):
    reply = j(app.validate_doc(kind))
    found = [e["path"] for e in reply["errors"]]
    assert reply["ok"] is (not found)
    assert reply["message"] == (reply["errors"][0]["message"] if found else "")
    return found


def saved(app, server, kind, key):
    """Saves the kind's shell document in place and reads it back from the server."""
    reply = j(app.save_doc(j(app.shell_json(kind))["doc_id"]))
    assert reply["ok"], reply
    return stored_payload(server, key)


def set_header(app, kind, tags):
    shell = j(app.shell_json(kind))
    app.set_shell(kind, shell["name"], tags, shell["comment"])


# ---------------------------------------------------------------- validation

def mat(*args):
    return lambda a: a.set_material_field(*args)


def geo(*args):
    return lambda a: a.set_geometry_child_field(*args)


def films(*args):
    return lambda a: a.set_films_layer_field(*args)


VALIDATION = [
    # kind, key, edits, paths named (the program marks by these)
    ("material", "sio2_fused_const", [], []),
    ("material", "sio2_fused_const", [lambda a: set_header(a, "material", "glass,,dielectric")],
     ["tags"]),
    ("material", "sio2_fused_const", [lambda a: set_header(a, "material", "glass, ")], ["tags"]),
    ("material", "sio2_fused_const", [lambda a: set_header(a, "material", " ")], []),
    ("material", "sio2_fused_const", [mat("thermal.enabled", "true")], ["thermal_dispersion"]),
    ("material", "sio2_fused_const", [mat("thermal.enabled", "true"),
                                      mat("t_ref.specified", "true")], []),
    ("material", "sio2_fused_const", [mat("ria", '"relative"')], ["relative_air"]),
    ("material", "sio2_fused_const", [mat("ria", '"relative"'),
                                      mat("relative_air", '"no_such_air"')], ["relative_air"]),
    ("material", "sio2_fused_const", [mat("ria", '"relative"'),
                                      mat("relative_air", '"si_pillar"')], ["relative_air"]),
    ("material", "sio2_fused_const", [mat("ria", '"relative"'), mat("relative_air", '"air"')],
     []),
    ("material", "sio2_fused_const", [mat("n.mode", '"tabulated"')], ["n.curve"]),
    ("material", "si_crystalline_sampled", [mat("k.curve.x.2", "0.5")], ["k.curve"]),
    ("material", "porous_silica_mg", [mat("inclusion", '"gone"')], ["inclusion"]),
    ("geometry", "geometry_template_2d", [lambda a: a.remove_geometry_child("0")], ["shapes"]),
    ("geometry", "shapes_2d_gallery", [geo("2", "material", '"no_such_glass"')],
     ["shapes[2].material"]),
    ("geometry", "shapes_2d_gallery", [lambda a: a.set_geometry_nest_field(
        "0", "0", "material", '""')], ["shapes[0].children[0].material"]),
    ("films", "bandpass_draft", [], ["layers"]),
    ("films", "patterned_stack", [films("2", "background_material", '"no_such"')],
     ["layers[2].background_material"]),
    ("films", "patterned_stack", [films("0", "geometry", '"air"')], ["layers[0].geometry"]),
    ("films", "patterned_stack", [films("3", "coatings.1.background_material", '""')],
     ["layers[3].coatings[1].background_material"]),
]


@pytest.mark.parametrize("kind, key, edits, named", VALIDATION)
def test_validation_and_save_refuse_the_same(app, devserver, kind, key, edits, named):
    doc_id = opened(app, kind, key)
    for edit in edits:
        edit(app)
    assert paths(app, kind) == named
    reply = j(app.save_doc(doc_id))
    assert reply["ok"] is (not named)
    if named:
        assert reply["message"] == j(app.validate_doc(kind))["message"]


def test_stored_values_the_setters_would_refuse_are_named(devserver, connect):
    put_objects(devserver, [
        ("material", ["t"], {"key": "warm", "name": "warm", "n": {"mode": "constant",
                                                                  "value": 1.5},
                             "thermal": {"enabled": True, "coeffs": [0, 0, 0, 0, 0, 0]}}),
        ("material", ["t"], {"key": "odd_table", "name": "t", "n": {
            "mode": "tabulated", "curve": {"x": [0.4, "NaN", 0.8], "y": [1, 1, 1]}}}),
        ("films", ["t"], {"key": "flat", "name": "f", "incident": {"$ref": "air"},
                          "substrate": {"$ref": "air"}, "layers": [
                              {"type": "coating", "depth": 0, "background_material":
                               {"$ref": "air"}},
                              {"type": "coating_group", "repeat": 2, "coatings": [
                                  {"depth": -1, "background_material": {"$ref": "air"}}]}]}),
    ])
    app = connect(devserver, language="en")
    for kind, key, named in [
            ("material", "warm", ["thermal_dispersion"]),
            ("material", "odd_table", ["n.curve"]),
            ("films", "flat", ["layers[0].depth", "layers[1].coatings[0].depth"])]:
        opened(app, kind, key)
        assert paths(app, kind) == named


def test_references_are_checked_against_the_last_listing(app, devserver):
    opened(app, "material", "sio2_fused_const")
    app.set_material_field("ria", '"relative"')
    app.set_material_field("relative_air", '"fresh_air"')
    assert paths(app, "material") == ["relative_air"]
    put_objects(devserver, [("material", ["t"], {"key": "fresh_air", "name": "air 2",
                                                 "model": "constant", "n": 1.0003, "k": 0})])
    assert paths(app, "material") == ["relative_air"]      # not listed yet
    app.refresh()
    assert paths(app, "material") == []
    devserver.stop()                                       # no request is made
    assert paths(app, "material") == []
    app.set_shell("material", "", "", "")
    assert paths(app, "material") == ["name"]


def test_an_unchanged_header_changes_nothing(app):
    opened(app, "films", "hl_mirror_1064")
    shell = j(app.shell_json("films"))
    before = (app.payload_json("films"), app.shell_json("films"))
    for _ in range(3):
        app.set_shell("films", shell["name"], ", ".join(shell["tags"]), shell["comment"])
    assert (app.payload_json("films"), app.shell_json("films")) == before


# ---------------------------------------------------------------- material type

@pytest.mark.parametrize("new_type, expect, named", [
    ("maxwell_garnett", {"volume_fraction": 0.0}, ["host", "inclusion"]),
    ("packing_density", {"packing_density": 1.0}, ["base", "void_material"]),
    ("anisotropic_nk", {"abcde": [[1, 0], [0, 0], [0, 0], [1, 0], [1, 0]]}, []),
    ("user_defined", {"callback": {"language": "python", "entry": "eps",
                                   "source": "def eps(wl_um):\n    return 2.25 + 0j\n"}}, []),
    ("isotropic_dispersion", {"t_ref": {"specified": True, "T_ref_C": 20.0}}, []),
])
def test_material_type_keeps_the_header_and_starts_the_new_fields(app, new_type, expect,
                                                                  named):
    opened(app, "material", "sf10_cauchy")
    header = {k: j(app.shell_json("material"))[k] for k in ("name", "tags", "comment")}
    n_before = body(app, "material")["n"]
    app.set_material_type(new_type)
    b = body(app, "material")
    assert (b["type"], b["n"]) == (new_type, n_before)
    assert {k: b[k] for k in expect} == expect
    if new_type != "isotropic_dispersion":
        assert "relative_air" not in b and "thermal" not in b
    shell = j(app.shell_json("material"))
    assert ({k: shell[k] for k in header}, shell["material_type"]) == (header, new_type)
    assert j(app.material_fields_json())["type"] == new_type
    assert paths(app, "material") == named


def test_unknown_material_type_is_refused(app):
    opened(app, "material", "air")
    with pytest.raises(ValueError, match="type must be one of"):
        app.set_material_type("metal")
    assert j(app.shell_json("material"))["dirty"] is False


# ---------------------------------------------------------------- films structure

def layer_summary(payload):
    out = []
    for layer in payload["layers"]:
        if layer["type"] == "coating_group":
            out.append(("group", [c.get("background_material", {}).get("$ref")
                                  for c in layer["coatings"]]))
        else:
            out.append((layer["type"], layer.get("background_material", {}).get("$ref"),
                        layer.get("geometry", {}).get("$ref")))
    return out


FILMS_STEPS = [
    # call, resulting stack (media/scatterer/coating: type, material, geometry)
    (lambda a: a.move_films_layer("0", "2"),
     [("scatterer", "sf10_cauchy", "shapes_3d_gallery"), ("coating", "sio2_fused_const", None),
      ("media", "sio2_fused_const", "shapes_2d_gallery"),
      ("group", ["sf10_cauchy", "sio2_fused_const"])]),
    (lambda a: a.move_films_layer("3", "0"),
     [("group", ["sf10_cauchy", "sio2_fused_const"]),
      ("scatterer", "sf10_cauchy", "shapes_3d_gallery"), ("coating", "sio2_fused_const", None),
      ("media", "sio2_fused_const", "shapes_2d_gallery")]),
    (lambda a: a.add_films_layer("coating", "air", "shapes_2d_gallery"),
     [..., ("coating", "air", None)]),
    (lambda a: a.add_films_layer("scatterer", "bk7_sellmeier", "si_pillar"),
     [..., ("scatterer", "bk7_sellmeier", "si_pillar")]),
    (lambda a: a.add_films_layer("coating_group", "tio2_rutile_const", ""),
     [..., ("group", ["tio2_rutile_const"])]),
    (lambda a: a.remove_films_layer("1"),
     [("group", ["sf10_cauchy", "sio2_fused_const"]), ("coating", "sio2_fused_const", None),
      ("media", "sio2_fused_const", "shapes_2d_gallery"), ("coating", "air", None),
      ("scatterer", "bk7_sellmeier", "si_pillar"), ("group", ["tio2_rutile_const"])]),
    (lambda a: a.add_films_coating("0", "air"),
     [("group", ["sf10_cauchy", "sio2_fused_const", "air"]), ...]),
    (lambda a: a.move_films_coating("0", "2", "0"),
     [("group", ["air", "sf10_cauchy", "sio2_fused_const"]), ...]),
    (lambda a: a.remove_films_coating("0", "1"),
     [("group", ["air", "sio2_fused_const"]), ...]),
    (lambda a: a.add_films_coating("5", "sio2_fused_const"),
     [..., ("group", ["tio2_rutile_const", "sio2_fused_const"])]),
    (lambda a: a.reverse_films_layers(),
     [("group", ["sio2_fused_const", "tio2_rutile_const"]),
      ("scatterer", "bk7_sellmeier", "si_pillar"), ("coating", "air", None),
      ("media", "sio2_fused_const", "shapes_2d_gallery"), ("coating", "sio2_fused_const", None),
      ("group", ["sio2_fused_const", "air"])]),
]


def matches(summary, expect):
    """`expect` with ... standing for the entries before or after the ones given."""
    if expect[0] is ...:
        return summary[-(len(expect) - 1):] == expect[1:]
    if expect[-1] is ...:
        return summary[:len(expect) - 1] == expect[:-1]
    return summary == expect


def test_films_structure_saved_and_read_back(app, devserver):
    opened(app, "films", "patterned_stack")
    for step, expect in FILMS_STEPS:
        step(app)
        assert matches(layer_summary(body(app, "films")), expect), layer_summary(
            body(app, "films"))
    labels = j(app.films_layers_list_json())["labels"]
    assert len(labels) == 6 and j(app.shell_json("films"))["dirty"] is True
    new_layer = body(app, "films")["layers"][1]
    assert (new_layer["depth"], new_layer["is_incoherent"]) == (0.1, False)
    assert body(app, "films")["layers"][0]["repeat"] == 1
    stack = body(app, "films")
    payload = saved(app, devserver, "films", "patterned_stack")
    assert payload == {"key": "patterned_stack", "name": "patterned stack", **stack}


@pytest.mark.parametrize("call, error", [
    (lambda a: a.move_films_layer("0", "4"), "layer: index 4 is out of range"),
    (lambda a: a.move_films_layer("x", "1"), "layer: index x is out of range"),
    (lambda a: a.remove_films_layer("-1"), "layer: index -1 is out of range"),
    (lambda a: a.add_films_layer("substrate", "air", ""), "type must be one of"),
    (lambda a: a.add_films_coating("2", "air"), "Layer 2 is not a coating group"),
    (lambda a: a.move_films_coating("3", "0", "2"), "coatings: index 2 is out of range"),
    (lambda a: a.remove_films_coating("3", "5"), "coatings: index 5 is out of range"),
])
def test_films_structure_refusals_change_nothing(app, call, error):
    opened(app, "films", "patterned_stack")
    before = app.payload_json("films")
    with pytest.raises(ValueError, match=error):
        call(app)
    assert app.payload_json("films") == before
    assert j(app.shell_json("films"))["dirty"] is False


def test_a_coating_group_keeps_one_coating(app):
    opened(app, "films", "bandpass_draft")
    app.add_films_layer("coating_group", "air", "")
    with pytest.raises(ValueError, match="coatings: at least 1 entries must stay"):
        app.remove_films_coating("0", "0")
    assert [c["background_material"] for c in body(app, "films")["layers"][0]["coatings"]] == [
        {"$ref": "air"}]


# ---------------------------------------------------------------- geometry structure

def nest_paths(app, child):
    return j(app.geometry_nest_list_json(child))["paths"]


def test_geometry_structure_saved_and_read_back(app, devserver):
    opened(app, "geometry", "shapes_2d_gallery")
    with pytest.raises(ValueError, match="dimension stays 2d"):
        app.set_geometry_collection_dim("3d")
    app.set_geometry_collection_dim("2d")                   # the one it has: nothing changes
    assert j(app.shell_json("geometry"))["dirty"] is False
    with pytest.raises(ValueError, match="type must be one of: circle, rect, ellipse, poly, "
                                         "bezier_poly_2, collection"):
        app.add_geometry_child("sphere", "air")
    app.add_geometry_child("poly", "air")
    app.add_geometry_child("collection", "air")
    shapes = j(app.geometry_shapes_list_json())
    assert shapes["types"][-2:] == ["poly", "geometry_collection"]
    assert (shapes["dim"], shapes["dim_locked"]) == ("2d", True)
    kids = body(app, "geometry")["children"]
    assert kids[6] == {"shape": "poly", "center": [0.0, 0.0], "angle": 0.0,
                       "vertices": [[-0.1, -0.1], [0.1, -0.1], [0.0, 0.1]],
                       "material": {"$ref": "air"}}
    assert kids[7] == {"shape": "collection", "name": "", "children": []}

    assert nest_paths(app, "0") == ["0"]
    app.add_geometry_nest_child("0", "", "ellipse", "air")          # the child itself
    app.add_geometry_nest_child("0", "0", "circle", "bk7_sellmeier")
    app.add_geometry_nest_child("0", "1", "poly", "air")
    assert nest_paths(app, "0") == ["0", "1", "0.0", "1.0"]        # new ones last
    app.remove_geometry_nest_child("0", "0")
    assert nest_paths(app, "0") == ["0", "0.0"]                    # the former 1 and 1.0
    assert [k["shape"] for k in body(app, "geometry")["children"][0]["children"]] == [
        "ellipse"]
    with pytest.raises(ValueError, match="type must be one of"):
        app.add_geometry_nest_child("0", "", "collection", "")
    with pytest.raises(ValueError, match="No such nested shape: 3"):
        app.remove_geometry_nest_child("0", "3")
    with pytest.raises(ValueError, match="A nested collection is not edited here"):
        app.add_geometry_nest_child("5", "", "circle", "air")

    app.remove_geometry_child("1")
    app.remove_geometry_child("6")                                  # the empty collection
    assert j(app.geometry_shapes_list_json())["types"] == [
        "circle", "ellipse", "poly", "bezier_poly_2", "geometry_collection", "poly"]
    assert nest_paths(app, "0") == ["0", "0.0"]
    shape = body(app, "geometry")
    payload = saved(app, devserver, "geometry", "shapes_2d_gallery")
    assert payload == {"key": "shapes_2d_gallery", "name": "2D shapes", **shape}


def test_dimension_is_chosen_before_adding(devserver, connect):
    put_objects(devserver, [("geometry", ["t"], {"key": "g_new", "name": "new",
                                                 "shape": "collection", "dim": "empty",
                                                 "children": []})])
    app = connect(devserver, language="en")
    opened(app, "geometry", "g_new")
    with pytest.raises(ValueError, match="Choose the dimension"):
        app.add_geometry_child("circle", "air")
    app.set_geometry_collection_dim("2d")
    app.set_geometry_collection_dim("3d")                   # nothing added yet: free
    assert j(app.geometry_shapes_list_json())["dim_locked"] is False
    for t in geometry.ADD_TYPES["3d"]:
        app.add_geometry_child(t, "air")
    assert j(app.geometry_shapes_list_json())["types"] == list(geometry.TYPES_3D) + [
        "geometry_collection"]
    assert paths(app, "geometry") == []                     # new shapes are valid as made
    for i, t in enumerate(geometry.TYPES_3D):
        app.add_geometry_nest_child(str(i), "", "sphere", "air")
    assert j(app.geometry_shapes_list_json())["dim_locked"] is True
    with pytest.raises(ValueError, match="dimension stays 3d"):
        app.set_geometry_collection_dim("2d")
    assert j(app.geometry_mesh_json(j(app.shell_json("geometry"))["doc_id"]))["ok"]


def test_structure_of_a_single_shape_root(app):
    opened(app, "geometry", "si_pillar")
    with pytest.raises(ValueError, match="not a collection"):
        app.add_geometry_child("sphere", "air")
    with pytest.raises(ValueError, match="not a collection"):
        app.remove_geometry_child("0")
    app.add_geometry_nest_child("0", "", "sphere", "air")
    assert nest_paths(app, "0") == ["0"]
    assert body(app, "geometry")["children"][0]["shape"] == "sphere"


# ---------------------------------------------------------------- field paths, saved

FIELDS = [
    # kind, key, setter args, (payload member path, value read back)
    ("material", "air_edlen", ("n.formula", '"formula_vl_gases_ciddor"'),
     ("n.coefficients", [0.0, 5792105.0, 238.0185, 167917.0, 57.362])),
    ("material", "air_edlen", ("n.coeff.2", "238.02"), ("n.coefficients.2", 238.02)),
    ("material", "air_edlen", ("water_vapor", "1000"), ("water_vapor", 1000.0)),
    ("material", "air_edlen", ("water_vapor", '"dry"'), ("water_vapor", "dry")),
    ("material", "bk7_sellmeier", ("n.wl_window", '{"wl_min_unbounded":true,'
                                   '"wl_max_unbounded":false,"wl_min":"NaN","wl_max":2}'),
     ("n.wl_window", {"wl_min_unbounded": True, "wl_max_unbounded": False, "wl_min": 0.3,
                      "wl_max": 2.0})),
    ("material", "bk7_sellmeier", ("n.wl_window", '{"wl_min_unbounded":false,'
                                   '"wl_max_unbounded":false,"wl_min":0.400000006,'
                                   '"wl_max":2}'),
     ("n.wl_window.wl_min", 0.400000006)),
    ("material", "bk7_sellmeier", ("n.wl_window", '{"wl_min_unbounded":false,'
                                   '"wl_max_unbounded":true,"wl_min":0.5,'
                                   '"wl_max":"Infinity"}'), ("n.wl_window.wl_max", 2.5)),
    ("material", "si_crystalline_sampled", ("n.curve.interpolator", '"pchip"'),
     ("n.curve.interpolator", "pchip")),
    ("material", "si_crystalline_sampled", ("k.curve.y.0", "0.39"), ("k.curve.y.0", 0.39)),
    ("material", "sf10_cauchy", ("ria", '"unspecified"'), ("relative_air", None)),
    ("material", "sf10_cauchy", ("T_ref_C", "25"), ("t_ref.T_ref_C", 25.0)),
    ("material", "sf10_cauchy", ("thermal.5", "0.26"), ("thermal.coeffs.5", 0.26)),
    ("material", "sf10_cauchy", ("thermal.enabled", "false"), ("thermal.enabled", False)),
    ("material", "lc_5cb_aniso", ("abcde.1", "[0.100000001,-0.5]"), ("abcde.1", [0.100000001,
                                                                                -0.5])),
    ("material", "user_drude_metal", ("callback_entry", '"eps2"'), ("callback.entry", "eps2")),
    ("material", "bk7_packed_film", ("packing_density", "0.5"), ("packing_density", 0.5)),
    ("material", "bk7_packed_film", ("void_material", '"air"'), ("void_material",
                                                                 {"$ref": "air"})),
    ("geometry", "shapes_2d_gallery", ("0", "angle", "1.57079637"),
     ("children.0.angle", 1.57079637)),
    ("geometry", "shapes_2d_gallery", ("1", "halfwidth.0", "0.100000001"),
     ("children.1.halfwidth", [0.100000001, 0.1])),
    ("geometry", "shapes_2d_gallery", ("4", "control_points.add", "null"),
     ("children.4.control_points.2", [[0.1, 0.0], [0.0, -0.15], [-0.1, 0.0]])),
    ("geometry", "shapes_2d_gallery", ("5", "name", '"trimer"'), ("children.5.name",
                                                                  "trimer")),
    ("geometry", "shapes_3d_gallery", ("3", "euler_angles.2", "-0.5"),
     ("children.3.euler_angles", [0.3, 0.2, -0.5])),
    ("geometry", "shapes_3d_gallery", ("4", "theta_breaks.1", "3.14159274"),
     ("children.4.theta_breaks", [0.0, 3.14159274])),
    ("geometry", "shapes_3d_gallery", ("4", "generatrix.kind", '"sphere"'),
     ("children.4.generatrix.kind", "sphere")),
    ("geometry", "shapes_3d_gallery", ("5", "z_clip_max", "0.09"),
     ("children.5.z_clip_max", 0.09)),
    ("geometry", "shapes_3d_gallery", ("5", "source.type", '"finite_cylinder"'),
     ("children.5.source.cylinder_height", 0.2)),
    ("geometry", "shapes_3d_gallery", ("5", "source.nint", "40"), ("children.5.source.nint",
                                                                    40)),
    ("geometry", "shapes_3d_gallery", ("5", "source.generatrix.type", '"builtin"'),
     ("children.5.source.generatrix.type", "builtin")),
    ("geometry", "shapes_3d_gallery", ("6", "layers.rem", "0"),
     ("children.6.layers", [{"semi_axis_c": 0.1, "semi_axis_a": 0.08, "n": 1.46, "k": 0.0}])),
    ("geometry", "shapes_3d_gallery", ("6", "layer_k.1", "0.02"),
     ("children.6.layers.1.k", 0.02)),
    ("films", "patterned_stack", ("3", "coatings.1.is_incoherent", "true"),
     ("layers.3.coatings.1.is_incoherent", True)),
    ("films", "patterned_stack", ("3", "repeat", "1"), ("layers.3.repeat", 1)),
    ("films", "patterned_stack", ("1", "depth", "0.25"), ("layers.1.depth", 0.25)),
    ("films", "patterned_stack", ("2", "background_material", '"air"'),
     ("layers.2.background_material", {"$ref": "air"})),
]


def member(payload, path):
    value = payload
    for seg in path.split("."):
        if isinstance(value, list):
            value = value[int(seg)]
        elif seg in value:
            value = value[seg]
        else:
            return None
    return value


SETTERS = {"material": "set_material_field", "geometry": "set_geometry_child_field",
           "films": "set_films_layer_field"}


@pytest.mark.parametrize("kind, key, args, expect", FIELDS,
                         ids=[f"{r[1]}:{r[2][-2]}={r[2][-1]}" for r in FIELDS])
def test_field_paths_saved_and_read_back(app, devserver, kind, key, args, expect):
    opened(app, kind, key)
    getattr(app, SETTERS[kind])(*args)
    path, value = expect
    assert member(body(app, kind), path) == value
    assert member(saved(app, devserver, kind, key), path) == value


@pytest.mark.parametrize("kind, key, args, error", [
    ("material", "bk7_sellmeier", ("n.wl_window", '{"wl_min_unbounded":false,'
                                   '"wl_max_unbounded":false,"wl_min":"NaN","wl_max":2}'),
     "n.wl_window must be a finite number"),
    ("material", "lc_5cb_aniso", ("abcde.0", '["Infinity",0]'), "abcde.0 must be a finite"),
    ("material", "air_edlen", ("n.coeff.5", "1"), "n.coeff.5: index 5 is out of range"),
    ("geometry", "shapes_2d_gallery", ("3", "vertices.0.0", '"NaN"'),
     "vertices.0.0 must be a finite number"),
    ("geometry", "shapes_2d_gallery", ("4", "control_points.9.0.0", "1"), "index 9"),
    ("geometry", "shapes_2d_gallery", ("4", "control_points.1.1", "1"), "Unknown field path"),
    ("geometry", "shapes_3d_gallery", ("5", "source.scale", "1"), "Unknown field path: "
                                                                   "source.scale"),
    ("geometry", "shapes_3d_gallery", ("5", "z_clip_min", "true"), "Wrong type"),
    ("geometry", "shapes_3d_gallery", ("4", "generatrix.R", '"-Infinity"'), "finite"),
    ("geometry", "shapes_3d_gallery", ("4", "nint", '"NaN"'), "nint must be a finite number"),
    ("films", "patterned_stack", ("0", "coatings.0.depth", "1"), "Unknown field path"),
])
def test_field_refusals_name_the_path(app, kind, key, args, error):
    opened(app, kind, key)
    before = app.payload_json(kind)
    with pytest.raises(ValueError, match=error):
        getattr(app, SETTERS[kind])(*args)
    assert app.payload_json(kind) == before


def test_list_edits_keep_the_order_and_the_minimum(app):
    opened(app, "material", "si_crystalline_sampled")
    app.set_material_field("n.curve.x.3", "0.55")           # now below x[2]: not sorted
    assert body(app, "material")["n"]["curve"]["x"][:4] == [0.4, 0.5, 0.6, 0.55]
    assert paths(app, "material") == ["n.curve"]
    opened(app, "geometry", "shapes_2d_gallery")
    app.set_geometry_child_field("3", "vertices.rem", "3")
    with pytest.raises(ValueError, match="vertices.rem: at least 3 entries must stay"):
        app.set_geometry_child_field("3", "vertices.rem", "0")
    app.set_geometry_child_field("4", "control_points.rem", "1")
    with pytest.raises(ValueError, match="at least 1 entries must stay"):
        app.set_geometry_child_field("4", "control_points.rem", "0")
    opened(app, "geometry", "shapes_3d_gallery")
    app.set_geometry_child_field("6", "layers.rem", "1")
    with pytest.raises(ValueError, match="layers.rem: at least 1"):
        app.set_geometry_child_field("6", "layers.rem", "0")


def test_sources_are_stored_and_never_run(app, devserver, tmp_path):
    marker = tmp_path / "ran"
    source = f"open({str(marker)!r}, 'w').close()\ndef eps(wl_um):\n    return 2\n"
    doc = opened(app, "material", "user_drude_metal")
    app.set_material_field("callback_source", json.dumps(source))
    assert not j(app.plot_nk_json(doc))["ok"]
    assert saved(app, devserver, "material", "user_drude_metal")["callback"]["source"] == source
    geo_doc = opened(app, "geometry", "shapes_3d_gallery")
    app.set_geometry_child_field("4", "generatrix.type", '"python"')
    app.set_geometry_child_field("4", "generatrix.callback_source", json.dumps(source))
    app.geometry_mesh_json(geo_doc)
    reply = j(app.geometry_child_fields_json("4"))
    assert (reply["generatrix_type"], reply["generatrix_callback_source"]) == ("python", source)
    assert saved(app, devserver, "geometry", "shapes_3d_gallery")["children"][4][
        "generatrix"]["callback_source"] == source
    assert not marker.exists()


# ---------------------------------------------------------------- STL import

def binary_stl(triangles, header=b""):
    out = header.ljust(80, b"\0") + struct.pack("<I", len(triangles))
    for tri in triangles:
        out += struct.pack("<12fH", 0, 0, 1, *[c for p in tri for c in p], 0)
    return out


def ascii_stl(triangles):
    lines = ["solid part"]
    for tri in triangles:
        lines += ["  facet normal 0 0 1", "    outer loop"]
        lines += [f"      vertex {x:g} {y:g} {z:g}" for x, y, z in tri]
        lines += ["    endloop", "  endfacet"]
    return ("\n".join(lines + ["endsolid part"]) + "\n").encode()


PYRAMID = [((0, 0, 0), (2, 0, 0), (0, 1, 0)), ((0, 0, 0), (2, 0, 0), (0, 0, 0.5)),
           ((0, 0, 0), (0, 1, 0), (0, 0, 0.5))]


@pytest.mark.parametrize("name, content", [
    ("bin.stl", binary_stl(PYRAMID)),
    ("solid_header.stl", binary_stl(PYRAMID, b"solid but binary")),
    ("text.stl", ascii_stl(PYRAMID)),
])
@pytest.mark.parametrize("child, prefix", [("7", ""), ("5", "source.")])
def test_stl_import_binary_and_ascii(app, devserver, tmp_path, name, content, child, prefix):
    path = tmp_path / name
    path.write_bytes(content)
    opened(app, "geometry", "shapes_3d_gallery")
    if prefix:
        app.set_geometry_child_field(child, "source.type", '"fem"')
    app.set_geometry_child_field(child, prefix + "import_stl", json.dumps(str(path)))
    reply = j(app.geometry_child_fields_json(child))
    key = "source_mesh_stl_summary" if prefix else "mesh_stl_summary"
    assert reply[key] == f"{name}: 3 triangles, x 0…2, y 0…1, z 0…0.5"
    shape = saved(app, devserver, "geometry", "shapes_3d_gallery")["children"][int(child)]
    target = shape["source"] if prefix else shape
    assert target["stl_file"] == str(path)
    assert (len(target["mesh"]["vertices"]), len(target["mesh"]["triangles"]),
            target["mesh"]["bbox"]) == (4, 3, [[0, 0, 0], [2, 1, 0.5]])


def sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def finishes(call):
    """The exception that `call` raised, after checking that it did not block."""
    result = []

    def run():
        try:
            call()
            result.append(None)
        except Exception as e:          # noqa: BLE001 - handed to the test
            result.append(e)
    t = threading.Thread(target=run, daemon=True)
    t.start()
    t.join(30)
    assert result, "the import blocked"
    return result[0]


@pytest.mark.parametrize("make, error", [
    (lambda p: os.mkfifo(p), "not a regular file"),
    (lambda p: os.symlink("/dev/zero", p), "not a regular file"),
    (lambda p: sparse(p, FILE_LIMIT + 1), "at most 64 MiB"),
])
def test_stl_import_refuses_at_once(app, tmp_path, make, error):
    path = tmp_path / "in.stl"
    make(path)
    opened(app, "geometry", "shapes_3d_gallery")
    before = app.payload_json("geometry")
    tracemalloc.start()
    e = finishes(lambda: app.set_geometry_child_field("7", "import_stl",
                                                      json.dumps(str(path))))
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    assert isinstance(e, ValueError) and error in str(e)
    assert peak < 8 << 20          # nothing of the file was read
    assert app.payload_json("geometry") == before


@pytest.mark.parametrize("make", [
    lambda p: sparse(p, FILE_LIMIT + 1),                             # over the one limit
    lambda p: p.write_bytes(binary_stl(PYRAMID)[:-10]),              # cut short
    lambda p: p.write_bytes(b"no mesh here"),
    lambda p: p.write_bytes(b"\0" * 80 + struct.pack("<I", 0)),     # no triangles
], ids=["over 64 MiB", "truncated", "not STL", "empty"])
@pytest.mark.parametrize("language", ["en", "zh"])
def test_the_property_window_refuses_an_stl_file_as_file_import_does(connect, devserver,
                                                                     tmp_path, make, language):
    app = connect(devserver, language=language)
    path = tmp_path / "in.stl"
    make(path)
    row = j(app.import_probe(str(path)))
    assert row["stl_status_ok"] == ["false"], row
    opened(app, "geometry", "shapes_3d_gallery")
    with pytest.raises(ValueError) as e:
        app.set_geometry_child_field("7", "import_stl", json.dumps(str(path)))
    assert str(e.value) == row["stl_errors"][0]

