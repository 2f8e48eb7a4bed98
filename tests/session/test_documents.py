"""Documents of the session against lumra_devserver with the sample set: opening and mapping,
the form replies, field paths and values, checks, header and new documents."""
import json
import math
import os
import struct

import pytest

from clients.user.gui_session import json_values, materials
from session_data import (assert_reply_form, first_value, other_client, put_objects,
                          stored_payload)

SEED = json.loads((__import__("pathlib").Path(__file__).resolve().parents[2] / "server" /
                   "seed" / "sample.json").read_text(encoding="utf-8"))["objects"]
DOC_KINDS = ("material", "geometry", "films")


@pytest.fixture
def app(devserver, connect):
    return connect(devserver, language="en")


def opened(app, kind, key):
    reply = json.loads(app.tree_click(kind, key))
    assert reply["ok"], reply
    return reply


def read(text):
    """The reply, after checking that every top-level scalar is where the program finds it."""
    reply = json.loads(text)
    scalars = [k for k, v in reply.items() if not isinstance(v, (list, dict))]
    return assert_reply_form(text, scalars)


def form_replies(app, kind):
    """Every form reply of the kind's shell document, as the program asks for them."""
    if kind == "material":
        return [app.material_fields_json()]
    if kind == "films":
        layers = read(app.films_layers_list_json())
        return [app.films_layers_list_json()] + [app.films_layer_fields_json(str(i))
                                                 for i in range(len(layers["labels"]))]
    out = [app.geometry_shapes_list_json()]
    for i in range(len(read(out[0])["labels"])):
        out += [app.geometry_child_fields_json(str(i)), app.geometry_nest_list_json(str(i))]
        out += [app.geometry_nest_fields_json(str(i), p)
                for p in json.loads(out[-1])["paths"]]
    return out


def body(app, kind):
    return json.loads(app.payload_json(kind))


# ---------------------------------------------------------------- opening every sample

@pytest.mark.parametrize("obj", [o for o in SEED if o["kind"] in DOC_KINDS],
                         ids=lambda o: o["key"])
def test_every_sample_opens_and_reads_as_the_program_reads_it(app, obj):
    kind = obj["kind"]
    result = opened(app, kind, obj["key"])
    assert (result["action"], result["opened_key"]) == ("preview_open", obj["key"])
    assert result["editor_id"].startswith("ed-")
    shell = read(app.shell_json(kind))
    assert (shell["has_object"], shell["opened_key"], shell["name"], shell["tags"],
            shell["comment"], shell["dirty"]) == (
        True, obj["key"], obj["payload"]["name"], obj["tags"], obj["comment"], False)
    for text in form_replies(app, kind):
        read(text)
    assert "name" not in body(app, kind) and "key" not in body(app, kind)
    json.loads(app.validate_doc(kind))


def test_every_shape_layer_type_and_mode_appears_in_the_samples(app):
    seen = set()
    for obj in SEED:
        if obj["kind"] not in DOC_KINDS:
            continue
        opened(app, obj["kind"], obj["key"])
        for text in form_replies(app, obj["kind"]):
            r = json.loads(text)
            seen.update(r.get("types", []))
            seen.update(r[k] for k in ("type", "n_mode", "k_mode") if isinstance(r.get(k), str))
            if r.get("type") == "axial_truncated":
                seen.add("source:" + r["source_type"])
    assert set(materials.TYPES) | set(materials.MODES_N) <= seen
    assert {"circle", "rect", "ellipse", "poly", "bezier_poly_2", "sphere", "spheroid",
            "finite_cylinder", "triaxial_ellipsoid", "revolution", "axial_truncated",
            "layered_spheroid", "fem", "geometry_collection", "coating", "media", "scatterer",
            "coating_group"} <= seen
    templates = {o["kind"] for o in SEED if "template" in o["tags"]}
    assert templates == set(DOC_KINDS)


# ---------------------------------------------------------------- the sample set's simple forms

@pytest.mark.parametrize("key, expect", [
    ("sio2_fused_const", {"n_mode": "constant", "n_value": 1.458, "k_mode": "constant",
                          "k_value": 0.0}),
    ("si_crystalline_sampled", {"n_mode": "tabulated", "k_mode": "tabulated",
                                "n_curve_x": [0.4, 0.5, 0.6, 0.7, 0.8, 1.0, 1.2],
                                "n_curve_y": [5.57, 4.30, 3.94, 3.78, 3.69, 3.57, 3.52],
                                "n_interpolator": "linear", "k_endpoint_low": "clamp"}),
    ("bk7_sellmeier", {"n_mode": "formula", "n_formula": "sellmeier",
                       "n_coefficients": [1.03961212, 0.231792344, 1.01046945, 0.00600069867,
                                          0.0200179144, 103.560653],
                       "n_coeff_names": ["B1", "B2", "B3", "C1", "C2", "C3"],
                       "n_wl_min_unbounded": False, "n_wl_min": 0.3, "n_wl_max": 2.5,
                       "k_mode": "constant", "k_value": 0.0}),
    ("air_edlen", {"n_mode": "gas", "n_formula": "formula_vl_gases_edlen",
                   "water_vapor": 1200.0, "ria": "absolute", "t_ref_specified": True}),
    ("sf10_cauchy", {"ria": "relative", "relative_air": "air_edlen", "thermal_enabled": True,
                     "thermal_incomplete": False, "k_interpolator": "pchip",
                     "k_endpoint_high": "linear_extrap"}),
    ("lc_5cb_aniso", {"type": "anisotropic_nk", "abcde": [[2.89, 0.001], [0.0, 0.0],
                                                          [0.0, 0.0], [2.89, 0.001],
                                                          [3.35, 0.002]]}),
    ("porous_silica_mg", {"type": "maxwell_garnett", "volume_fraction": 0.3,
                        "host": "sio2_fused_const", "inclusion": "air_edlen"}),
    ("bk7_packed_film", {"type": "packing_density", "packing_density": 0.92,
                         "base": "bk7_sellmeier", "void_material": "air_edlen"}),
    ("user_drude_metal", {"type": "user_defined", "callback_entry": "eps",
                          "callback_language": "python"}),
])
def test_material_forms(app, key, expect):
    opened(app, "material", key)
    fields = read(app.material_fields_json())
    assert {k: fields[k] for k in expect} == expect
    names = [f["name"] for f in fields["formulas"]]
    assert names == ["sellmeier", "cauchy"]
    assert "formula_vl_gases_edlen" in [f["name"] for f in fields["formulas_gas"]]
    assert json.loads(app.shell_json("material"))["material_type"] == fields["type"]


def test_geometry_simple_forms_references_and_box(app):
    opened(app, "geometry", "si_pillar")
    shapes = read(app.geometry_shapes_list_json())
    assert (shapes["is_collection"], shapes["root_type"], shapes["types"]) == (
        False, "finite_cylinder", ["finite_cylinder"])
    child = read(app.geometry_child_fields_json("0"))
    assert (child["editable"], child["cylinder_radius"], child["cylinder_height"],
            child["center"], child["material"]) == (True, 0.12, 0.6, [0.0, 0.0, 0.3],
                                                    "si_crystalline_sampled")

    opened(app, "geometry", "sio2_substrate_block")
    box = read(app.geometry_child_fields_json("0"))
    assert (box["type"], box["editable"]) == ("box", False) and "box" in box["message"]

    opened(app, "geometry", "pillar_cell")
    shapes = read(app.geometry_shapes_list_json())
    assert (shapes["is_collection"], shapes["dim"], shapes["types"]) == (
        True, "3d", ["box", "finite_cylinder"])
    ref = read(app.geometry_child_fields_json("1"))
    assert (ref["type"], ref["editable"]) == ("finite_cylinder", False)
    assert "si_pillar" in ref["message"]
    assert json.loads(app.geometry_nest_list_json("1"))["ok"] is False
    with pytest.raises(ValueError, match="si_pillar"):
        app.set_geometry_child_field("1", "radius", "1")
    assert body(app, "geometry")["children"][1] == {"$ref": "si_pillar"}


def test_nested_shapes_are_listed_by_short_paths(app):
    opened(app, "geometry", "shapes_2d_gallery")
    nest = read(app.geometry_nest_list_json("0"))
    assert (nest["paths"], nest["types"]) == (["0"], ["rect"])
    fields = read(app.geometry_nest_fields_json("0", "0"))
    assert (fields["type"], fields["halfwidth"], fields["angle"]) == ("rect", [0.08, 0.04], 0.3)
    app.set_geometry_nest_field("0", "0", "halfwidth.1", "0.05")
    assert body(app, "geometry")["children"][0]["children"][0]["halfwidth"] == [0.08, 0.05]
    assert read(app.geometry_child_fields_json("0"))["radius"] == 0.25
    with pytest.raises(ValueError, match="No such nested shape: 3"):
        app.geometry_nest_fields_json("0", "3")


def test_films_groups_come_before_layers_as_coating_groups(app):
    opened(app, "films", "hl_mirror_1064")
    layers = read(app.films_layers_list_json())
    assert layers["types"] == ["coating_group", "coating"]
    group = read(app.films_layer_fields_json("0"))
    assert group["repeat"] == 4
    assert [(c["depth"], c["background_material"]) for c in group["coatings"]] == [
        (0.1132, "tio2_rutile_const"), (0.1824, "sio2_fused_const")]
    coating = read(app.films_layer_fields_json("1"))
    assert (coating["depth"], coating["background_material"], coating["is_incoherent"]) == (
        0.1132, "tio2_rutile_const", False)
    media = (opened(app, "films", "patterned_stack"), read(app.films_layer_fields_json("0")))[1]
    assert (media["type"], media["geometry"]) == ("media", "shapes_2d_gallery")
    assert "geometry" not in read(app.films_layer_fields_json("2"))


def test_members_the_session_does_not_know_survive(devserver, connect):
    put_objects(devserver, [
        ("material", ["t"], {"key": "m_extra", "name": "x", "model": "constant", "n": 1.4,
                             "k": 0, "vendor": {"id": 7, "$ref_note": "keep"}}),
        ("geometry", ["t"], {"key": "g_extra", "name": "g", "shape": "collection",
                             "lattice": "hex", "children": [
                                 {"shape": "circle", "radius": 0.1, "tag": "a",
                                  "material": {"$ref": "air"}}, {"$ref": "si_pillar"}]}),
        ("films", ["t"], {"key": "f_extra", "name": "f", "incident": {"$ref": "air"},
                          "layers": [{"material": {"$ref": "air"}, "thickness_um": 0.1,
                                      "roughness_nm": 2}]}),
    ])
    app = connect(devserver)
    opened(app, "material", "m_extra")
    assert body(app, "material")["vendor"] == {"id": 7, "$ref_note": "keep"}
    opened(app, "geometry", "g_extra")
    app.set_geometry_child_field("0", "radius", "0.2")
    b = body(app, "geometry")
    assert (b["lattice"], b["dim"], b["children"][0]["tag"], b["children"][0]["radius"],
            b["children"][1]) == ("hex", "3d", "a", 0.2, {"$ref": "si_pillar"})
    opened(app, "films", "f_extra")
    app.set_films_layer_field("0", "depth", "0.2")
    layer = body(app, "films")["layers"][0]
    assert layer == {"type": "coating", "background_material": {"$ref": "air"}, "depth": 0.2,
                     "roughness_nm": 2, "is_incoherent": False}
    assert body(app, "films")["incident"] == {"$ref": "air"}


# ---------------------------------------------------------------- setters

SET_OK = [
    # kind, key, setter args, (reply reader, key, expected)
    ("material", "sio2_fused_const", ("n.value", "1.47"), ("n_value", 1.47)),
    ("material", "sio2_fused_const", ("n.mode", '"formula"'), ("n_formula", "sellmeier")),
    ("material", "bk7_sellmeier", ("n.coeff.3", "0.006"), ("n_coefficients", [
        1.03961212, 0.231792344, 1.01046945, 0.006, 0.0200179144, 103.560653])),
    ("material", "bk7_sellmeier", ("n.formula", '"cauchy"'), ("n_coeff_names",
                                                               ["A", "B", "C"])),
    ("material", "bk7_sellmeier", ("n.wl_window", '{"wl_min_unbounded":true,'
                                   '"wl_max_unbounded":false,"wl_min":nan,"wl_max":2}'),
     ("n_wl_max", 2.0)),
    ("material", "si_crystalline_sampled", ("k.curve.y.6", "0.001"), ("k_curve_y", [
        0.387, 0.073, 0.025, 0.012, 0.0065, 0.0012, 0.001])),
    ("material", "si_crystalline_sampled", ("n.curve.endpoint_low", '"error"'),
     ("n_endpoint_low", "error")),
    ("material", "air_edlen", ("water_vapor", '"dry"'), ("water_vapor", "dry")),
    ("material", "sio2_fused_const", ("thermal.1", "2e-8"), ("thermal_coeffs",
                                                             [0.0, 2e-8, 0.0, 0.0, 0.0, 0.0])),
    ("material", "sf10_cauchy", ("ria", '"unspecified"'), ("relative_air", "")),
    ("material", "lc_5cb_aniso", ("abcde.4", "[3.4,0.003]"), ("abcde", [
        [2.89, 0.001], [0.0, 0.0], [0.0, 0.0], [2.89, 0.001], [3.4, 0.003]])),
    ("material", "user_drude_metal", ("callback_source", '"def eps(w):\\n    return 2\\n"'),
     ("callback_source", "def eps(w):\n    return 2\n")),
    ("material", "porous_silica_mg", ("host", '"bk7_sellmeier"'), ("host", "bk7_sellmeier")),
    ("geometry", "shapes_2d_gallery", ("0", "angle", "1.57079637"), ("angle", 1.57079637)),
    ("geometry", "shapes_2d_gallery", ("3", "vertices.add", "null"), ("vertices", [
        [-0.2, -0.1], [0.2, -0.1], [0.25, 0.1], [-0.1, 0.15], [-0.1, 0.15]])),
    ("geometry", "shapes_2d_gallery", ("3", "vertices.rem", "0"), ("vertices", [
        [0.2, -0.1], [0.25, 0.1], [-0.1, 0.15]])),
    ("geometry", "shapes_2d_gallery", ("3", "vertices.1.0", "0.3"), ("vertices", [
        [-0.2, -0.1], [0.3, -0.1], [0.25, 0.1], [-0.1, 0.15]])),
    ("geometry", "shapes_2d_gallery", ("4", "control_points.1.2.1", "0.05"),
     ("control_points", [[[-0.1, 0.0], [0.0, 0.15], [0.1, 0.0]],
                         [[0.1, 0.0], [0.0, -0.15], [-0.1, 0.05]]])),
    ("geometry", "shapes_3d_gallery", ("0", "center.2", "0.5"), ("center", [0.0, 0.0, 0.5])),
    ("geometry", "shapes_3d_gallery", ("4", "generatrix.z_hi", "0.11"),
     ("generatrix_z_hi", 0.11)),
    ("geometry", "shapes_3d_gallery", ("4", "generatrix.top_flat", "false"),
     ("generatrix_top_flat", False)),
    ("geometry", "shapes_3d_gallery", ("5", "source.generatrix.callback_entry", '"prof"'),
     ("source_generatrix_callback_entry", "prof")),
    ("geometry", "shapes_3d_gallery", ("5", "source.type", '"spheroid"'),
     ("source_type", "spheroid")),
    ("geometry", "shapes_3d_gallery", ("6", "layers.add", "null"), ("layer_n",
                                                                   [3.5, 1.46, 1.46])),
    ("geometry", "shapes_3d_gallery", ("6", "layer_semi_axes_c.1", "0.12"),
     ("layer_semi_axes_c", [0.06, 0.12])),
    ("geometry", "shapes_3d_gallery", ("7", "scale", "0.2"), ("scale", 0.2)),
    ("geometry", "shapes_3d_gallery", ("1", "material", '""'), ("material", "")),
    ("films", "patterned_stack", ("0", "geometry", '"shapes_3d_gallery"'),
     ("geometry", "shapes_3d_gallery")),
    ("films", "patterned_stack", ("3", "coatings.1.depth", "0.1"), ("coatings", None)),
    ("films", "patterned_stack", ("3", "repeat", "5"), ("repeat", 5)),
    ("films", "patterned_stack", ("2", "is_incoherent", "false"), ("is_incoherent", False)),
]


def set_and_read(app, kind, args):
    if kind == "material":
        app.set_material_field(*args)
        return read(app.material_fields_json())
    if kind == "geometry":
        app.set_geometry_child_field(*args)
        return read(app.geometry_child_fields_json(args[0]))
    app.set_films_layer_field(*args)
    return read(app.films_layer_fields_json(args[0]))


@pytest.mark.parametrize("kind, key, args, expect", SET_OK,
                         ids=[f"{r[1]}:{r[2][-2]}" for r in SET_OK])
def test_setters_change_one_field(app, kind, key, args, expect):
    opened(app, kind, key)
    fields = set_and_read(app, kind, args)
    name, value = expect
    if value is not None:
        assert fields[name] == value
    else:
        assert fields["coatings"][1]["depth"] == 0.1
    shell = json.loads(app.shell_json(kind))
    assert (shell["dirty"], shell["zero_touch"]) == (True, True)   # touched by mark_dirty
    assert json.loads(app.mark_dirty(kind))["doc_id"] == shell["doc_id"]
    assert json.loads(app.shell_json(kind))["zero_touch"] is False


SET_REFUSED = [
    # kind, key, setter args, text of the error
    ("material", "sio2_fused_const", ("n.nope", "1"), "Unknown field path: n.nope"),
    ("material", "sio2_fused_const", ("n..value", "1"), "Invalid field path: n..value"),
    ("material", "sio2_fused_const", ("n.coeff.01", "1"), "Invalid field path: n.coeff.01"),
    ("material", "sio2_fused_const", ("n.value", '"NaN"'), "n.value must be a finite number"),
    ("material", "sio2_fused_const", ("n.value", "true"), "Wrong type of value for n.value"),
    ("material", "sio2_fused_const", ("n.value", "1,"), "is not valid JSON"),
    ("material", "sio2_fused_const", ("k.mode", '"gas"'), "k.mode must be one of"),
    ("material", "sio2_fused_const", ("n.formula", '"edlen"'), "n.formula must be one of"),
    ("material", "bk7_sellmeier", ("n.coeff.6", "1"), "n.coeff.6: index 6 is out of range"),
    ("material", "bk7_sellmeier", ("n.wl_window", '{"wl_min_unbounded":false,'
                                   '"wl_max_unbounded":false,"wl_min":2,"wl_max":1}'),
     "upper wavelength must exceed"),
    ("material", "si_crystalline_sampled", ("n.curve.x.7", "1"), "index 7 is out of range"),
    ("material", "si_crystalline_sampled", ("n.curve.x.0", "-1"), "must be greater than 0"),
    ("material", "sio2_fused_const", ("thermal.6", "1"), "index 6 is out of range"),
    ("material", "sio2_fused_const", ("water_vapor", "-3"), "must not be below 0"),
    ("material", "sio2_fused_const", ("volume_fraction", "1.5"), "between 0 and 1"),
    ("material", "lc_5cb_aniso", ("abcde.1", "[1]"), "Wrong type of value for abcde.1"),
    ("material", "sio2_fused_const", ("host", "3"), "Wrong type of value for host"),
    ("geometry", "shapes_2d_gallery", ("0", "radius", "0"), "radius must be greater than 0"),
    ("geometry", "shapes_2d_gallery", ("0", "radius", '"Infinity"'), "must be a finite"),
    ("geometry", "shapes_2d_gallery", ("0", "semi_axis_a", "1"), "Unknown field path"),
    ("geometry", "shapes_2d_gallery", ("0", "center.2", "1"), "index 2 is out of range"),
    ("geometry", "shapes_2d_gallery", ("0", "euler_angles.0", "1"), "Unknown field path"),
    ("geometry", "shapes_2d_gallery", ("6", "radius", "1"), "index 6 is out of range"),
    ("geometry", "shapes_2d_gallery", ("5", "radius", "1"), "Unknown field path: radius"),
    ("geometry", "shapes_2d_gallery", ("3", "vertices.rem", "4"), "index 4 is out of range"),
    ("geometry", "shapes_2d_gallery", ("3", "vertices.0", "1"), "Unknown field path"),
    ("geometry", "shapes_2d_gallery", ("3", "vertices.add", "1"), "Wrong type"),
    ("geometry", "shapes_3d_gallery", ("2", "cylinder_height", "-0.1"), "greater than 0"),
    ("geometry", "shapes_3d_gallery", ("4", "nint", "0"), "nint must not be below 1"),
    ("geometry", "shapes_3d_gallery", ("4", "generatrix.kind", '"cone"'), "must be one of"),
    ("geometry", "shapes_3d_gallery", ("5", "source.type", '"box"'), "must be one of"),
    ("geometry", "shapes_3d_gallery", ("5", "source.radius", "1"), "Unknown field path"),
    ("geometry", "shapes_3d_gallery", ("6", "layer_n.2", "1"), "index 2 is out of range"),
    ("geometry", "shapes_3d_gallery", ("7", "import_stl", '"/nonexistent.stl"'),
     "cannot open /nonexistent.stl"),
    ("films", "patterned_stack", ("2", "depth", "0"), "depth must be greater than 0"),
    ("films", "patterned_stack", ("2", "geometry", '"x"'), "Unknown field path: geometry"),
    ("films", "patterned_stack", ("3", "repeat", "0"), "repeat must not be below 1"),
    ("films", "patterned_stack", ("3", "repeat", "1.5"), "Wrong type"),
    ("films", "patterned_stack", ("3", "coatings.2.depth", "1"), "index 2 is out of range"),
    ("films", "patterned_stack", ("4", "depth", "1"), "index 4 is out of range"),
]


@pytest.mark.parametrize("kind, key, args, error", SET_REFUSED,
                         ids=[f"{r[1]}:{r[2][-2]}={r[2][-1]}" for r in SET_REFUSED])
def test_refused_values_change_nothing(app, kind, key, args, error):
    opened(app, kind, key)
    before = app.payload_json(kind)
    with pytest.raises(ValueError) as e:
        set_and_read(app, kind, args)
    assert error in str(e.value)
    assert app.payload_json(kind) == before
    assert json.loads(app.shell_json(kind))["dirty"] is False


def test_errors_follow_the_language(app):
    opened(app, "films", "patterned_stack")
    app.set_language("zh")
    with pytest.raises(ValueError, match="^depth 必须大于 0$"):
        app.set_films_layer_field("2", "depth", "-1")


def write_stl(path, triangles):
    with open(path, "wb") as f:
        f.write(b"\0" * 80 + struct.pack("<I", len(triangles)))
        for tri in triangles:
            f.write(struct.pack("<12fH", 0, 0, 1, *[c for p in tri for c in p], 0))


@pytest.mark.parametrize("make, error", [
    (lambda p: os.mkfifo(p), "not a regular file"),
    (lambda p: p.mkdir(), "not a regular file"),
    (lambda p: p.write_bytes(b"solid x\nendsolid x\n"), "no triangles in"),
    (lambda p: p.write_bytes(b"\0" * 84), "no triangles in"),
])
def test_stl_import_refuses_what_is_no_stl_file_at_once(app, tmp_path, make, error):
    path = tmp_path / "in.stl"
    make(path)
    opened(app, "geometry", "shapes_3d_gallery")
    before = app.payload_json("geometry")
    with pytest.raises(ValueError, match=error):
        app.set_geometry_child_field("7", "import_stl", json.dumps(str(path)))
    assert app.payload_json("geometry") == before


def test_stl_import_keeps_the_triangles(app, tmp_path):
    square = [((0, 0, 0), (1, 0, 0), (1, 1, 0)), ((0, 0, 0), (1, 1, 0), (0, 1, 0))]
    write_stl(tmp_path / "sq.stl", square)
    opened(app, "geometry", "shapes_3d_gallery")
    app.set_geometry_child_field("7", "import_stl", json.dumps(str(tmp_path / "sq.stl")))
    fields = read(app.geometry_child_fields_json("7"))
    assert fields["mesh_stl_summary"] == "sq.stl: 2 triangles, x 0…1, y 0…1, z 0…0"
    mesh = body(app, "geometry")["children"][7]["mesh"]
    assert len(mesh["vertices"]) == 4          # shared by position
    assert [[tuple(mesh["vertices"][i]) for i in tri] for tri in mesh["triangles"]] == \
        [list(tri) for tri in square]


def test_the_same_stl_imported_again_is_compared_in_one_piece(app, tmp_path, monkeypatch):
    """An import of the file the shape holds already changes nothing, and its mesh is not
    compared number by number."""
    strip = [((i, 0, 0), (i + 1, 0, 0), (i, 1, 0)) for i in range(500)]
    write_stl(tmp_path / "strip.stl", strip)
    opened(app, "geometry", "shapes_3d_gallery")
    app.set_geometry_child_field("7", "import_stl", json.dumps(str(tmp_path / "strip.stl")))
    text, doc = app.payload_json("geometry"), app._ws.docs[app._shell_doc("geometry").doc_id]
    revision = doc.revision
    same, calls = json_values.same_json, []
    monkeypatch.setattr(json_values, "same_json", lambda a, b: (calls.append(1), same(a, b))[1])
    app.set_geometry_child_field("7", "import_stl", json.dumps(str(tmp_path / "strip.stl")))
    assert doc.revision == revision and app.payload_json("geometry") == text
    assert len(calls) < 100, len(calls)


# ---------------------------------------------------------------- checks

@pytest.mark.parametrize("kind, key, edits, paths", [
    ("material", "sio2_fused_const", [], []),
    ("material", "sio2_fused_const", [("ria", '"relative"')], ["relative_air"]),
    ("material", "si_crystalline_sampled", [("n.curve.x.1", "0.3")], ["n.curve"]),
    ("geometry", "shapes_2d_gallery", [("0", "material", '""')], ["shapes[0].material"]),
    ("geometry", "geometry_template_3d", [("0", "material", '""')], ["shapes[0].material"]),
    ("films", "patterned_stack", [("0", "background_material", '""'), ("1", "geometry", '""')],
     ["layers[0].background_material", "layers[1].geometry"]),
    ("films", "patterned_stack", [("3", "coatings.0.background_material", '""')],
     ["layers[3].coatings[0].background_material"]),
])
def test_validate_doc_names_the_paths_the_program_classifies(app, kind, key, edits, paths):
    opened(app, kind, key)
    for args in edits:
        {"material": app.set_material_field, "geometry": app.set_geometry_child_field,
         "films": app.set_films_layer_field}[kind](*args)
    reply = json.loads(app.validate_doc(kind))
    assert [e["path"] for e in reply["errors"]] == paths
    assert reply["ok"] is (not paths)
    assert all(e["message"] for e in reply["errors"])
    app.set_shell(kind, "", "", "")
    assert json.loads(app.validate_doc(kind))["errors"][0]["path"] == "name"


def test_validate_reads_the_incomplete_thermal_model(devserver, connect):
    put_objects(devserver, [("material", ["t"], {
        "key": "hot", "name": "hot", "n": {"mode": "constant", "value": 1.5},
        "thermal": {"enabled": True, "coeffs": [1, None, 3]}})])
    app = connect(devserver)
    opened(app, "material", "hot")
    text = app.material_fields_json()
    fields = read(text)
    assert (fields["thermal_enabled"], fields["thermal_incomplete"],
            fields["thermal_coeffs"]) == (False, True, [1.0, None, 3.0])
    assert first_value(text, "thermal_incomplete") is True
    assert json.loads(app.validate_doc("material"))["errors"][0]["path"] == "thermal_dispersion"


LANGUAGE_RASTER = json.dumps({"nx": 4, "ny": 4, "x0": -1.0, "x1": 1.0, "y0": -1.0, "y1": 1.0,
                              "wavelength_um": 0.55, "raster_method": "overlap"})


@pytest.mark.parametrize("ask, texts", [
    (lambda app, doc: app.validate_doc("geometry"),
     ("shapes[0]：数据库中没有 no_such_geo", "shapes[0]: no_such_geo is not in the database")),
    (lambda app, doc: app.rasterization_json(LANGUAGE_RASTER, doc),
     ("geometry 引用的对象无法读取：no_such_geo",
      "the object that geometry refers to cannot be read: no_such_geo")),
], ids=["validate_doc", "raster"])
def test_an_answer_kept_for_the_revision_follows_the_language(devserver, connect, ask, texts):
    key = put_objects(devserver, [("geometry", [], {
        "name": "g", "shape": "collection", "dim": "2d", "children": [
            {"$ref": "no_such_geo"},
            {"shape": "rect", "center": [0.0, 0.0], "angle": 0.0, "halfwidth": [0.5, 0.5],
             "material": {"$ref": "sio2_fused_const"}, "children": []}]})])[0]
    app = connect(devserver)
    doc = opened(app, "geometry", key)["doc_id"]
    # each language in turn, and back to the first: the same revision each time
    for language, text in zip(("zh", "en", "zh"), texts + texts[:1]):
        app.set_language(language)
        assert json.loads(ask(app, doc))["message"] == text


def cycle_verdict(reply, saved, path, chain):
    """Checks the validation and the save of a document; True when both passed."""
    if path is None:
        assert reply["ok"] and saved["ok"], (reply, saved)
        return True
    assert [e["path"] for e in reply["errors"]] == [path]
    assert reply["message"] == f"{path}: the reference leads back to this object ({chain})"
    assert not saved["ok"] and saved["message"] == reply["message"]
    return False


def mixture(key, host, inclusion):
    return ("material", [], {"key": key, "name": key, "type": "maxwell_garnett",
                             "volume_fraction": 0.3, "host": {"$ref": host},
                             "inclusion": {"$ref": inclusion}})


@pytest.mark.parametrize("edits, path, chain", [
    ([("host", '"porous_silica_mg"')], "host", "porous_silica_mg → porous_silica_mg"),
    ([("inclusion", '"mix_b"')], "inclusion", "porous_silica_mg → mix_b → porous_silica_mg"),
    ([("host", '"mix_c"')], "host", "porous_silica_mg → mix_c → mix_b → porous_silica_mg"),
    # a reference that leads elsewhere, and one in a member the type does not use
    ([("host", '"mix_d"')], None, None),
    ([("base", '"porous_silica_mg"')], None, None),
])
def test_a_reference_cycle_through_the_document_is_refused(devserver, connect, edits, path,
                                                          chain):
    put_objects(devserver, [mixture("mix_b", "air_edlen", "porous_silica_mg"),
                            mixture("mix_c", "mix_b", "air_edlen"),
                            mixture("mix_d", "bk7_packed_film", "mix_b2"),
                            mixture("mix_b2", "air_edlen", "air_edlen")])
    app = connect(devserver, language="en")
    doc_id = opened(app, "material", "porous_silica_mg")["doc_id"]
    for args in edits:
        app.set_material_field(*args)
    reply = json.loads(app.validate_doc("material"))
    saved = json.loads(app.save_doc(doc_id))
    stored = stored_payload(devserver, "porous_silica_mg")
    if cycle_verdict(reply, saved, path, chain):
        return
    assert stored["host"] == {"$ref": "sio2_fused_const"}
    assert stored["inclusion"] == {"$ref": "air_edlen"}


def edit_payloads(server, objects):
    """Another client's edits: each (kind, tags, payload) row replaces its object's payload."""
    import lumra_wrapper
    client = lumra_wrapper.Client()
    client.connect("127.0.0.1", server.port)
    for _, tags, payload in objects:
        reply = client.edit(payload["key"], json.dumps(payload), list(tags), "")
        assert reply["ok"], reply
    client.close()


@pytest.mark.parametrize("later, path, chain", [
    # another client closes the cycle after the session's listing
    ([mixture("mix_q", "mix_p", "air_edlen")], "inclusion", "mix_p → mix_q → mix_p"),
    ([mixture("mix_q", "mix_r", "air_edlen"), mixture("mix_r", "air_edlen", "mix_p")],
     "inclusion", "mix_p → mix_q → mix_r → mix_p"),
    # and one that breaks the cycle the listing still shows
    ([mixture("mix_s", "air_edlen", "air_edlen")], None, None),
])
def test_the_save_finds_cycles_as_the_server_holds_the_references(devserver, connect, later,
                                                                   path, chain):
    put_objects(devserver, [mixture("mix_p", "air_edlen", "air_edlen"),
                            mixture("mix_q", "air_edlen", "air_edlen"),
                            mixture("mix_r", "air_edlen", "air_edlen"),
                            mixture("mix_s", "air_edlen", "mix_p")])
    app = connect(devserver, language="en")
    doc_id = opened(app, "material", "mix_p")["doc_id"]
    edit_payloads(devserver, later)
    app.set_material_field("inclusion", '"mix_s"' if path is None else '"mix_q"')
    saved = json.loads(app.save_doc(doc_id))
    stored = stored_payload(devserver, "mix_p")
    if path is None:
        assert saved["ok"] and stored["inclusion"] == {"$ref": "mix_s"}, saved
        return
    assert not saved["ok"]
    assert saved["message"] == f"{path}: the reference leads back to this object ({chain})"
    assert stored["inclusion"] == {"$ref": "air_edlen"}


def group(key, *children):
    return ("geometry", [], {"key": key, "name": key, "shape": "collection", "dim": "2d",
                             "children": [{"$ref": c} for c in children]})


def ball(key, *nested):
    """A geometry whose root is a sphere holding references as nested shapes."""
    return ("geometry", [], {"key": key, "name": key, "shape": "sphere", "radius": 1.0,
                             "center": [0.0, 0.0, 0.0], "euler_angles": [0.0, 0.0, 0.0],
                             "material": {"$ref": "sio2_fused_const"},
                             "children": [{"$ref": c} for c in nested]})


@pytest.mark.parametrize("objects, path, chain", [
    ([group("ring_a", "ring_a")], "children.0", "ring_a → ring_a"),
    ([group("ring_a", "ring_c", "ring_b"), group("ring_b", "ring_a"), group("ring_c")],
     "children.1", "ring_a → ring_b → ring_a"),
    ([group("ring_a", "ring_b"), group("ring_b", "ring_c"), group("ring_c")], None, None),
    # references nested in a plain shape, in the document and in what it refers to
    ([ball("ring_a", "ring_b"), group("ring_b", "ring_a")], "children.0",
     "ring_a → ring_b → ring_a"),
    ([group("ring_a", "ring_b"), ball("ring_b", "ring_c", "ring_a"), ball("ring_c")],
     "children.0", "ring_a → ring_b → ring_a"),
    ([ball("ring_a", "ring_b"), ball("ring_b", "ring_c"), ball("ring_c")], None, None),
])
def test_a_geometry_reference_cycle_is_refused(devserver, connect, objects, path, chain):
    put_objects(devserver, objects)
    app = connect(devserver, language="en")
    doc_id = opened(app, "geometry", "ring_a")["doc_id"]
    reply = json.loads(app.validate_doc("geometry"))
    saved = json.loads(app.save_doc(doc_id))
    cycle_verdict(reply, saved, path, chain)


def test_validate_doc_finds_a_cycle_another_client_closed_once_it_is_listed(devserver, connect):
    put_objects(devserver, [group("ring_a", "ring_b"), group("ring_b")])
    app = connect(devserver, language="en")
    opened(app, "geometry", "ring_a")
    assert json.loads(app.validate_doc("geometry"))["ok"]
    edit_payloads(devserver, [group("ring_b", "ring_a")])
    assert json.loads(app.validate_doc("geometry"))["ok"]     # as the last listing holds it
    app.refresh()
    reply = json.loads(app.validate_doc("geometry"))
    assert reply["message"] == ("children.0: the reference leads back to this object "
                                "(ring_a → ring_b → ring_a)")


GONE = [("material", [], {"key": "gone_mat", "name": "gone", "n": {"mode": "constant",
                                                                  "value": 1.2}}),
        group("gone_geo")]


def ref_child(app):
    b = body(app, "geometry")
    b["children"][0] = {"$ref": "gone_geo"}
    app.apply_payload_json("geometry", json.dumps(b))


@pytest.mark.parametrize("kind, key, edit, message", [
    ("material", "porous_silica_mg", lambda a: a.set_material_field("host", '"gone_mat"'),
     "host: gone_mat is not in the database"),
    ("material", "sf10_cauchy", lambda a: a.set_material_field("relative_air", '"gone_mat"'),
     "relative_air: gone_mat is not in the database"),
    ("geometry", "shapes_2d_gallery",
     lambda a: a.set_geometry_child_field("1", "material", '"gone_mat"'),
     "shapes[1].material: gone_mat is not in the database"),
    ("geometry", "pillar_cell", ref_child, "shapes[0]: gone_geo is not in the database"),
    ("films", "patterned_stack", lambda a: a.set_films_layer_field("0", "geometry", '"gone_geo"'),
     "layers[0].geometry: gone_geo is not in the database"),
])
def test_a_reference_deleted_by_another_client_is_refused_at_save(devserver, connect, kind,
                                                                  key, edit, message):
    put_objects(devserver, GONE)
    app = connect(devserver, language="en")
    doc_id = opened(app, kind, key)["doc_id"]
    edit(app)
    assert json.loads(app.validate_doc(kind))["ok"]     # the last listing still holds it
    before = stored_payload(devserver, key)
    other_client(devserver, [("delete", "gone_mat"), ("delete", "gone_geo")])
    saved = json.loads(app.save_doc(doc_id))
    assert (saved["ok"], saved["message"]) == (False, message)
    assert stored_payload(devserver, key) == before


MIX_OF_Q = {"type": "maxwell_garnett", "volume_fraction": 0.3, "host": {"$ref": "mix_q"},
            "inclusion": {"$ref": "air_edlen"}}
GROUP_OF_Q = {"shape": "collection", "dim": "2d", "children": [{"$ref": "ring_q"}]}


@pytest.mark.parametrize("kind, stored, new_body, later, message", [
    # another client's object refers to the key the new document is saved as
    ("material", [mixture("mix_q", "new_key", "air_edlen")], MIX_OF_Q, [],
     "host: the reference leads back to this object (new_key → mix_q → new_key)"),
    ("geometry", [group("ring_q", "new_key")], GROUP_OF_Q, [],
     "children.0: the reference leads back to this object (new_key → ring_q → new_key)"),
    # a referenced object deleted between the save and the key's confirmation
    ("material", [mixture("mix_q", "air_edlen", "air_edlen")], MIX_OF_Q,
     [("delete", "mix_q")], "host: mix_q is not in the database"),
    ("material", [mixture("mix_q", "other_key", "air_edlen")], MIX_OF_Q, [], None),
])
def test_save_as_runs_the_checks_of_a_save_under_the_new_key(devserver, connect, kind, stored,
                                                             new_body, later, message):
    put_objects(devserver, stored)
    app = connect(devserver, language="en")
    doc_id = read(app.new_blank(kind))["doc_id"]
    app.apply_payload_json(kind, json.dumps(new_body))
    app.set_shell(kind, "new", "", "")
    assert json.loads(app.save_doc(doc_id))["save_as_pending"]
    other_client(devserver, later)
    reply = json.loads(app.confirm_save_as(kind, "new_key", ""))
    saved = stored_payload(devserver, "new_key")
    if message is None:
        assert reply["ok"] and saved["host"] == {"$ref": "mix_q"}, reply
        return
    assert (reply["ok"], reply["message"]) == (False, message)
    assert saved is None
    assert json.loads(app.shell_json(kind))["save_as_pending"]   # another key may follow


# ---------------------------------------------------------------- header, view, new documents

def test_header_round_trip_and_dirty_only_on_change(app):
    opened(app, "films", "ar_quarterwave_550")
    shell = json.loads(app.shell_json("films"))
    app.set_shell("films", shell["name"], ",".join(shell["tags"]), shell["comment"])
    assert json.loads(app.shell_json("films"))["dirty"] is False
    app.set_shell("films", "增透膜 λ/4", " ar_coating , 可见光,ar_coating,", "注释：中文")
    shell = read(app.shell_json("films"))
    assert (shell["name"], shell["tags"], shell["comment"], shell["dirty"],
            shell["zero_touch"]) == ("增透膜 λ/4", ["ar_coating", "可见光"], "注释：中文", True, True)


def test_opening_an_open_document_keeps_its_edits(app):
    opened(app, "material", "air")
    app.set_material_field("n.value", "1.0003")
    app.mark_dirty("material")
    opened(app, "material", "sio2_fused_const")
    assert read(app.material_fields_json())["n_value"] == 1.458
    doc = json.loads(app.shell_json("material"))["doc_id"]
    opened(app, "material", "air")
    assert read(app.material_fields_json())["n_value"] == 1.0003
    assert json.loads(app.shell_json("material"))["doc_id"] != doc


def test_views_belong_to_documents(app):
    assert json.loads(app.tree_dblclick("geometry", "si_pillar"))["action"] == "open_pinned"
    app.set_view("geometry", '{"nx":300}')
    doc = json.loads(app.shell_json("geometry"))["doc_id"]
    opened(app, "geometry", "pillar_cell")
    assert json.loads(app.view_json("geometry"))["view"]["nx"] == 128
    assert json.loads(app.view_json("geometry", doc))["view"]["nx"] == 300
    with pytest.raises(LookupError):
        app.view_json("films", doc)


@pytest.mark.parametrize("call, kind, expect", [
    (lambda a: a.new_blank("material"), "material", {"type": "isotropic_dispersion"}),
    (lambda a: a.new_blank("geometry"), "geometry", {"dim": "2d"}),
    (lambda a: a.new_blank_3d(), "geometry", {"dim": "3d"}),
    (lambda a: a.new_blank("films"), "films", {"substrate": {"$ref": "bk7_sellmeier"}}),
])
def test_new_documents_start_from_the_templates(app, call, kind, expect):
    reply = read(call(app))
    assert (reply["ok"], reply["action"], reply["opened_key"]) == (True, "new_blank", "")
    shell = json.loads(app.shell_json(kind))
    assert (shell["opened_key"], shell["name"], shell["dirty"], shell["zero_touch"]) == (
        "", "", True, True)
    assert "template" not in shell["tags"]
    assert shell["untitled_title"].startswith("Untitled ")
    b = body(app, kind)
    assert {k: b[k] for k in expect} == expect


def test_new_documents_without_templates_are_built_in(start_devserver, connect):
    app = connect(start_devserver("--db", ":memory:"))
    for call, kind in ((lambda: app.new_blank("films"), "films"),
                       (app.new_blank_3d, "geometry"), (lambda: app.new_blank("geometry"),
                                                        "geometry")):
        assert json.loads(call())["ok"]
    assert body(app, "geometry") == {"shape": "collection", "dim": "empty", "children": []}
    assert json.loads(app.shell_json("geometry"))["untitled_title"] == "未命名几何 2"


@pytest.mark.parametrize("kind, key, text", [
    ("material", "no_such_key", "The database has no object no_such_key"),
    ("material", "si_pillar", "si_pillar is not a material object"),
])
def test_opening_what_cannot_be_opened(app, kind, key, text):
    if key == "no_such_key":
        reply = json.loads(app.tree_click(kind, key))
        assert (reply["ok"], reply["message"]) == (False, text)
    else:
        with pytest.raises(ValueError, match=text):
            app.tree_dblclick(kind, key)
    assert json.loads(app.shell_json(kind))["has_object"] is False


def test_sellmeier_of_the_sample_bk7_is_the_catalog_index():
    f = materials.FORMULAS["sellmeier"]
    sample = next(o for o in SEED if o["key"] == "bk7_sellmeier")["payload"]
    assert math.isclose(f.value(sample["b"] + sample["c_um2"], 0.5876), 1.5168, abs_tol=1e-4)
    air = materials.GAS_FORMULAS["formula_vl_gases_edlen"]
    n = air.value(air.defaults, 0.633, 20.0, 101325.0, 0.0)
    assert math.isclose((n - 1) * 1e8, 27180, abs_tol=1)   # dry air, 633 nm, 20 °C, 101325 Pa


# ---------------------------------------------------------------- the parse of a payload

def _nested(levels, inner):
    """A payload whose numbers repeat (its values shared in the parse), nesting `levels`
    deep with `inner` at the deepest."""
    return ('{"pad": [' + ", ".join(["0.5"] * 100) + '], "x": ' + "[" * (levels - 1) + inner +
            "]" * (levels - 1) + "}")


@pytest.mark.parametrize("levels, inner, deep", [
    (100, "0.25", False), (100, "", False), (100, '"t"', False), (99, '{"$ref": "m"}', False),
    (101, "0.25", True), (101, "", True), (102, "0.25", True), (100, '{"$ref": "m"}', True)])
def test_shared_values_keep_the_nesting_bound(monkeypatch, levels, inner, deep):
    from clients.user.gui_session import documents, json_values
    monkeypatch.setattr(json_values, "_SHARED_FROM", 0)      # shared at any size
    text = _nested(levels, inner)
    assert json_values._sharing(text)
    payload, too_deep = documents.read_payload(text)
    assert too_deep is deep
    if not deep:
        assert payload == json.loads(text)
        assert all(type(v) is float for v in payload["pad"])
