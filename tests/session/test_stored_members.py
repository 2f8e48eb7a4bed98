"""Stored objects whose members have the wrong type, as any other client may store them: the
session reads them without raising, opened directly and reached through references."""
import copy
import json
import pathlib
import random

import pytest

from clients.user.gui_session import films, geometry, materials, workspace
from clients.user.gui_session.documents import ref_key
from clients.user.gui_session.errors import Unreadable
from clients.user.gui_session.library import Library
from clients.user.gui_session.shells import FILMS_MODES
from session_data import other_client, put_objects, stored_payload

SEED = {o["key"]: o for o in json.loads(
    (pathlib.Path(__file__).resolve().parents[2] / "server" / "seed" / "sample.json")
    .read_text(encoding="utf-8"))["objects"]}
WRONG = (["x"], 7, {"a": 1}, None)          # a list, a number, an object, null
SMALL_VIEW = json.dumps({"nx": 8, "ny": 8, "plot_n": 5, "mesh_n_u": 6, "mesh_n_v": 6})
RASTER = json.dumps({"nx": 8, "ny": 8, "x0": -1, "x1": 1, "y0": -1, "y1": 1,
                     "wavelength_um": 0.55, "raster_method": "overlap"})
REFUSED = "refused"


def at(payload, member):
    value = payload
    for seg in member:
        value = value[seg]
    return value


def with_member(payload, member, value):
    out = copy.deepcopy(payload)
    at(out, member[:-1])[member[-1]] = value
    return out


def wrong_values(payload, member):
    """The values of WRONG whose JSON type differs from the member's stored one."""
    def kind(v):
        return "number" if isinstance(v, (int, float)) and not isinstance(v, bool) else type(v)
    return [w for w in WRONG if kind(w) != kind(at(payload, member))]


def via(key, **payload):
    return {"key": key, "name": key, **payload}


def referrers(kind, key):
    """Objects that reach `key` the ways a document can: a mixture (also through a member
    of its host that the session does not read), a 2D and a 3D shape, a collection's
    background, a stack's half-space and layers, a collection's child."""
    air = {"$ref": "air"}
    ref = {"$ref": key}
    if kind == "material":
        return [("material", [], via("via_mix", type="maxwell_garnett", volume_fraction=0.3,
                                     host=ref, inclusion=air)),
                ("material", [], via("via_note", n={"mode": "constant", "value": 1.2},
                                     note=ref)),
                ("material", [], via("via_noted_mix", type="maxwell_garnett",
                                     volume_fraction=0.3, host={"$ref": "via_note"},
                                     inclusion=air)),
                ("geometry", [], via("via_2d", shape="collection", dim="2d", background=ref,
                                     children=[{"shape": "circle", "center": [0, 0],
                                                "radius": 0.3, "material": ref}])),
                ("geometry", [], via("via_3d", shape="collection", dim="3d",
                                     children=[{"shape": "sphere", "center": [0, 0, 0],
                                                "radius": 0.3, "material": ref}])),
                ("films", [], via("via_stack", incident=air, substrate=ref, layers=[
                    {"type": "coating", "depth": 0.1, "background_material": ref}]))]
    if kind == "geometry":
        return [("geometry", [], via("via_group", shape="collection", children=[
                    ref, {"shape": "sphere", "center": [0, 0, 0], "radius": 0.3,
                          "material": air}])),
                ("films", [], via("via_media", incident=air, substrate=air, layers=[
                    {"type": "media", "depth": 0.1, "background_material": air,
                     "geometry": ref}]))]
    return []


def editor_replies(app, kind, doc_id):
    """Every reply the program asks for to show the kind's shell document in its forms and
    editors."""
    out = [app.shell_json(kind), app.payload_json(kind), app.payload_json_pretty_doc(doc_id),
           app.workspace_json(kind), app.validate_doc(kind)]
    if kind == "material":
        out += [app.material_fields_json(), app.plot_nk_json(doc_id)]
    elif kind == "geometry":
        assert app.geometry_viz_mode(doc_id) in ("none", "raster", "mesh3d")
        assert isinstance(app.geometry_is_rasterizable(doc_id), bool)
        out += [app.geometry_shapes_list_json(), app.geometry_default_roi_json(doc_id),
                app.rasterization_json(RASTER, doc_id), app.geometry_mesh_json(doc_id)]
        for i in range(len(json.loads(out[-4])["labels"])):
            out += [app.geometry_child_fields_json(str(i)), app.geometry_nest_list_json(str(i))]
            out += [app.geometry_nest_fields_json(str(i), p)
                    for p in json.loads(out[-1])["paths"]]
    else:
        assert isinstance(app.films_is_plottable(doc_id), bool)
        out += [app.films_layers_list_json(), app.films_default_roi_json(doc_id)]
        out += [app.films_layer_fields_json(str(i))
                for i in range(len(json.loads(out[-2])["labels"]))]
        for mode in FILMS_MODES:
            app.set_view(kind, json.dumps({"films_mode": mode}))
            out.append(app.films_plot_json(doc_id))
    return [json.loads(text) for text in out]


def open_every_way(app, kind, key):
    return [json.loads(call(kind, key))
            for call in (app.tree_click, app.tree_dblclick, app.open_beside)]


# (key, member of its stored payload, what shows it: REFUSED for an opening refused with a
# message naming the object and the member, a check's path, or None)
ROWS = [
    ("porous_silica_mg", ("type",), REFUSED),
    ("porous_silica_mg", ("host",), "host"),
    ("porous_silica_mg", ("host", "$ref"), "host"),
    ("porous_silica_mg", ("volume_fraction",), None),
    ("bk7_packed_film", ("base",), "base"),
    ("bk7_packed_film", ("packing_density",), None),
    ("sf10_cauchy", ("n",), None),
    ("sf10_cauchy", ("n", "mode"), None),
    ("sf10_cauchy", ("n", "formula"), "n.formula"),
    ("sf10_cauchy", ("n", "coefficients"), None),
    ("sf10_cauchy", ("n", "coefficients", 1), None),
    ("sf10_cauchy", ("n", "wl_window"), None),
    ("sf10_cauchy", ("n", "wl_window", "wl_min"), None),
    ("sf10_cauchy", ("k", "curve"), "k.curve"),
    ("sf10_cauchy", ("k", "curve", "x"), "k.curve"),
    ("sf10_cauchy", ("k", "curve", "y", 1), "k.curve"),
    ("sf10_cauchy", ("k", "curve", "interpolator"), None),
    ("sf10_cauchy", ("t_ref",), "thermal_dispersion"),
    ("sf10_cauchy", ("t_ref", "T_ref_C"), "thermal_dispersion"),
    ("sf10_cauchy", ("ria",), None),
    ("sf10_cauchy", ("relative_air",), "relative_air"),
    ("sf10_cauchy", ("thermal",), None),
    ("sf10_cauchy", ("thermal", "coeffs"), "thermal_dispersion"),
    ("sf10_cauchy", ("name",), "name"),
    ("si_crystalline_sampled", ("model",), None),
    ("si_crystalline_sampled", ("wavelength_um",), None),
    ("si_crystalline_sampled", ("n", 2), None),
    ("user_drude_metal", ("callback",), "callback_source"),
    ("user_drude_metal", ("callback", "entry"), "callback_source"),
    ("lc_5cb_aniso", ("abcde",), None),
    ("lc_5cb_aniso", ("abcde", 0, 1), None),
    ("shapes_2d_gallery", ("shape",), REFUSED),
    ("shapes_2d_gallery", ("children",), REFUSED),
    ("shapes_2d_gallery", ("dim",), None),
    ("shapes_2d_gallery", ("background",), None),
    ("shapes_2d_gallery", ("children", 0), None),
    ("shapes_2d_gallery", ("children", 0, "shape"), None),
    ("shapes_2d_gallery", ("children", 0, "center"), None),
    ("shapes_2d_gallery", ("children", 0, "radius"), None),
    ("shapes_2d_gallery", ("children", 0, "material"), "shapes[0].material"),
    ("shapes_2d_gallery", ("children", 0, "children"), None),
    ("shapes_2d_gallery", ("children", 0, "children", 0, "halfwidth"), None),
    ("shapes_2d_gallery", ("children", 3, "vertices"), "shapes[3].vertices"),
    ("shapes_2d_gallery", ("children", 3, "vertices", 0), None),
    ("shapes_2d_gallery", ("children", 4, "control_points"), None),
    ("shapes_2d_gallery", ("children", 4, "control_points", 0, 1), None),
    ("shapes_2d_gallery", ("children", 5, "name"), None),
    ("shapes_2d_gallery", ("children", 5, "children"), None),
    ("shapes_3d_gallery", ("children", 0, "euler_angles"), None),
    ("shapes_3d_gallery", ("children", 4, "nparam"), None),
    ("shapes_3d_gallery", ("children", 4, "theta_breaks"), None),
    ("shapes_3d_gallery", ("children", 4, "generatrix"), None),
    ("shapes_3d_gallery", ("children", 4, "generatrix", "kind"), None),
    ("shapes_3d_gallery", ("children", 4, "generatrix", "R"), None),
    ("shapes_3d_gallery", ("children", 5, "source"), None),
    ("shapes_3d_gallery", ("children", 5, "source", "generatrix"), None),
    ("shapes_3d_gallery", ("children", 6, "layers"), None),
    ("shapes_3d_gallery", ("children", 6, "layers", 0), None),
    ("shapes_3d_gallery", ("children", 6, "layers", 0, "semi_axis_a"), None),
    ("shapes_3d_gallery", ("children", 7, "mesh"), None),
    ("shapes_3d_gallery", ("children", 7, "mesh", "vertices"), None),
    ("shapes_3d_gallery", ("children", 7, "mesh", "vertices", 1), None),
    ("shapes_3d_gallery", ("children", 7, "mesh", "triangles", 0), None),
    ("shapes_3d_gallery", ("children", 7, "stl_file"), None),
    ("pillar_cell", ("children", 0, "$ref"), "shapes[0]"),
    ("si_pillar", ("radius_um",), None),
    ("patterned_stack", ("layers",), REFUSED),
    ("patterned_stack", ("incident",), "incident"),
    ("patterned_stack", ("layers", 0), None),
    ("patterned_stack", ("layers", 0, "type"), None),
    ("patterned_stack", ("layers", 0, "depth"), "layers[0].depth"),
    ("patterned_stack", ("layers", 0, "geometry"), "layers[0].geometry"),
    ("patterned_stack", ("layers", 3, "repeat"), None),
    ("patterned_stack", ("layers", 3, "coatings"), "layers[3].coatings"),
    ("patterned_stack", ("layers", 3, "coatings", 0), "layers[3].coatings[0].depth"),
    ("patterned_stack", ("layers", 3, "coatings", 0, "background_material"),
     "layers[3].coatings[0].background_material"),
    ("hl_mirror_1064", ("groups",), REFUSED),
    ("hl_mirror_1064", ("groups", 0), None),
    ("hl_mirror_1064", ("groups", 0, "layers"), None),
    ("hl_mirror_1064", ("groups", 0, "repeat"), None),
    ("hl_mirror_1064", ("layers", 0, "material"), "layers[1].background_material"),
    ("material_template", ("type",), REFUSED),
    ("geometry_template_2d", ("children",), REFUSED),
    ("films_template", ("layers",), REFUSED),
]


@pytest.mark.parametrize("key, member, shown", ROWS,
                         ids=[".".join(map(str, (k,) + m)) for k, m, _ in ROWS])
def test_wrong_typed_members_are_read_without_raising(devserver, connect, key, member, shown):
    kind = SEED[key]["kind"]
    seeded = SEED[key]["payload"]
    put_objects(devserver, referrers(kind, key))
    app = connect(devserver, language="en")
    for k in ("material", "geometry", "films"):
        app.set_view(k, SMALL_VIEW)
    assert open_every_way(app, kind, key)[0]["ok"]     # open, so that a refresh reads it again
    for n, wrong in enumerate(wrong_values(seeded, member)):
        other_client(devserver, [("edit", key, json.dumps(with_member(seeded, member, wrong)),
                                  SEED[key]["tags"], "")])
        app.refresh()
        # reached through references: the object cannot block an edit of what refers to it
        messages = []
        for rkind, _, rpayload in referrers(kind, key):
            doc_id = open_every_way(app, rkind, rpayload["key"])[0]["doc_id"]
            messages += [r["message"] for r in editor_replies(app, rkind, doc_id)
                         if isinstance(r.get("message"), str)]
            app.set_shell(rkind, f"edit {n}", "", "")
            saved = json.loads(app.save_doc(doc_id))
            assert saved["ok"], (rpayload["key"], saved)
            assert stored_payload(devserver, rpayload["key"])["name"] == f"edit {n}"
        if shown == REFUSED and kind != "films":
            # the editors show it as a reference they cannot read, by its key
            assert any(f"refers to cannot be read: {key}" in m for m in messages), messages
        # opened directly
        replies = open_every_way(app, kind, key)
        if shown == REFUSED:
            text = f"{key} cannot be opened: its member {member[0]} has a value of the wrong type"
            assert [(r["ok"], r["message"]) for r in replies] == [(False, text)] * 3
            app.set_language("zh")
            assert json.loads(app.tree_click(kind, key))["message"] == (
                f"无法打开 {key}：成员 {member[0]} 的值类型不对")
            app.set_language("en")
            new = json.loads(app.new_blank(kind))     # a template that cannot be read is skipped
            editor_replies(app, kind, new["doc_id"])
            continue
        assert all(r["ok"] for r in replies), replies
        checked = editor_replies(app, kind, replies[0]["doc_id"])[4]
        saved = json.loads(app.save_doc(replies[0]["doc_id"]))
        if shown is not None:
            assert shown in [e["path"] for e in checked["errors"]], checked
            assert not saved["ok"]


@pytest.mark.parametrize("key, member, wrong, edit, reply, expect", [
    ("sf10_cauchy", ("t_ref",), [1], lambda a: a.set_material_field("T_ref_C", "25"),
     lambda a: a.material_fields_json(), {"T_ref_C": 25.0}),
    ("shapes_2d_gallery", ("children", 3, "vertices"), 7,
     lambda a: a.set_geometry_child_field("3", "vertices.add", "null"),
     lambda a: a.geometry_child_fields_json("3"), {"vertices": [[0.0, 0.0]]}),
    ("shapes_2d_gallery", ("children", 0, "children"), {"a": 1},
     lambda a: a.add_geometry_nest_child("0", "", "rect", "air"),
     lambda a: a.geometry_nest_list_json("0"), {"paths": ["0"]}),
    ("shapes_3d_gallery", ("children", 6, "layers"), 7,
     lambda a: a.set_geometry_child_field("6", "layers.add", "null"),
     lambda a: a.geometry_child_fields_json("6"), {"layer_n": [1.5]}),
    ("shapes_3d_gallery", ("children", 6, "layers", 0), 7,
     lambda a: a.set_geometry_child_field("6", "layer_n.0", "2"),
     lambda a: a.geometry_child_fields_json("6"), {"layer_n": [2.0]}),
    ("patterned_stack", ("layers", 3, "coatings", 0), None,
     lambda a: a.set_films_layer_field("3", "coatings.0.depth", "0.2"),
     lambda a: a.films_layer_fields_json("3"), {"coatings": [
         {"label": "[0] ? · 0.2 µm", "depth": 0.2, "is_incoherent": False,
          "background_material": ""},
         {"label": "[1] sio2_fused_const · 0.09 µm", "depth": 0.09, "is_incoherent": False,
          "background_material": "sio2_fused_const"}]}),
])
def test_setters_edit_over_wrong_typed_members(devserver, connect, key, member, wrong, edit,
                                               reply, expect):
    kind = SEED[key]["kind"]
    payload = with_member(SEED[key]["payload"], member, wrong)
    other_client(devserver, [("edit", key, json.dumps(payload), SEED[key]["tags"], "")])
    app = connect(devserver, language="en")
    assert open_every_way(app, kind, key)[0]["ok"]
    edit(app)
    got = json.loads(reply(app))
    assert {k: got[k] for k in expect} == expect


# ---------------------------------------------------------------- seeded wrong values

POOL = (["x"], [[1, 2]], [{"$ref": "air"}], 7, -1.5, 0, True, None, "text", {"a": 1},
        {"$ref": 7}, {"$ref": "air"})


def members(value, path=()):
    """Every member path of a payload, list entries included."""
    if isinstance(value, dict):
        for k, v in value.items():
            yield path + (k,)
            yield from members(v, path + (k,))
    elif isinstance(value, list):
        for i, v in enumerate(value):
            yield path + (i,)
            yield from members(v, path + (i,))


def openers(obj, store):
    """What opening reads: the document, its referenced geometries' types and bodies, its form
    replies and checks, and the references the cycle check follows."""
    def ref_type(key):
        found = store.get(key)
        return geometry.root_type_of(json.loads(found["payload_json"])) if found else ""

    def body_of(key):
        found = store.get(key)
        return geometry.from_stored(json.loads(found["payload_json"])) if found else None

    def say(key, **values):
        return key
    kind = obj["kind"]
    if kind != "films":
        Library._stored_references(kind, obj)
    try:
        doc = workspace.document_from(obj, {}, ref_type)
    except Unreadable as e:
        return e.values["member"]
    b = doc.body
    if kind == "material":
        json.dumps([materials.fields(b), materials.errors(b), materials.references(b)])
    elif kind == "geometry":
        types = {k: ref_type(k) for k in map(ref_key, geometry.children_of(b)) if k}
        out = [geometry.shapes_list(b, types), geometry.errors(b), geometry.references(b),
               geometry.extent(b, body_of)]
        for i in range(len(geometry.children_of(b))):
            out.append(geometry.child_reply(b, str(i), types, say))
            paths = geometry.nest_list_reply(b, str(i), say)[3]
            out += [geometry.nest_reply(b, str(i), p, types, say) for p in paths]
        json.dumps(out)
    else:
        json.dumps([films.layers_list(b), films.errors(b), films.geometry_refs(b),
                    films.region(b, None, 0.15)] +
                   [films.layer_fields(b, str(i), say) for i in range(len(b["layers"]))])
    return ""


def test_seeded_wrong_values_over_every_member_open_or_are_refused_by_name():
    rng = random.Random(20240611)
    store = {k: {**o, "payload_json": json.dumps(o["payload"])} for k, o in SEED.items()
             if o["kind"] in ("material", "geometry", "films")}
    for key, obj in store.items():
        referring = [o for o in store.values() if json.dumps({"$ref": key}) in o["payload_json"]]
        for member in members(obj["payload"]):
            if member == ("key",):
                continue
            for value in rng.sample(POOL, 3):
                payload = with_member(obj["payload"], member, value)
                mutated = {**obj, "payload_json": json.dumps(payload)}
                now = {**store, key: mutated}
                refused = openers(mutated, now)
                assert refused in ("", member[0]) and (not refused or len(member) == 1)
                for other in referring:
                    assert openers(other, now) == ""
