"""Objects another client stores and values a user types that the session cannot take as
they are: nesting deeper than it takes, NUL and lone surrogates, numbers beyond a float,
counts beyond what a reply carries. Each goes through every call the program makes for it,
in a child process bounded in time and address space."""
import json
import pathlib
import subprocess

import pytest
from gui_helpers import patience

from session_data import (other_client, program_cut, program_frame, program_string,
                          program_tags, put_objects, stored_payload)

ROOT = pathlib.Path(__file__).resolve().parents[2]
SEED = ROOT / "server" / "seed" / "sample.json"


def j(text):
    return json.loads(text)


DEEP = "[" * 995 + "]" * 995
BIG_INT = "9" * 400
COATING = '{"type": "coating", "depth": 0.1, "is_incoherent": false, ' \
          '"background_material": {"$ref": "sio2_fused_const"}}'


def group(repeat):
    return ('{"type": "coating_group", "repeat": %d, "coatings": [{"depth": 0.1, '
            '"is_incoherent": false, "background_material": {"$ref": "sio2_fused_const"}}]}'
            % repeat)


def films(key, *layers):
    return ('{"key": "%s", "name": "%s", "incident": {"$ref": "air"}, "substrate": '
            '{"$ref": "sio2_fused_const"}, "layers": [%s]}' % (key, key, ", ".join(layers)))


# spheres nested in spheres, 49 levels: the payload nests 100 deep
NESTED = "[" + '{"type": "sphere", "radius": 0.1, "children": ['.join([""] * 49) + \
    "]}" * 48 + "]"
MATERIAL = '{"key": "%s", "name": %s, "model": "constant", "n": %s, "k": 0.0%s}'
SPHERE = ('{"key": "%s", "name": "%s", "dim": "3d", "children": [{"type": "sphere", '
          '"radius": 0.2, "center": [0, 0, 0], "material": {"$ref": "sio2_fused_const"}%s}]}')

# (kind, key, payload JSON text as another client stores it, words the open or a view
# reply holds). Every payload is one the server takes.
HOSTILE = [
    ("material", "h_deep_m", MATERIAL % ("h_deep_m", '"deep"', "1.5", ', "x": ' + DEEP),
     "nests deeper than 100 levels"),
    ("geometry", "h_deep_g", SPHERE % ("h_deep_g", "deep", ', "x": ' + DEEP),
     "nests deeper than 100 levels"),
    ("films", "h_deep_f", films("h_deep_f", COATING)[:-1] + ', "x": ' + DEEP + "}",
     "nests deeper than 100 levels"),
    ("material", "h_uses_deep", '{"key": "h_uses_deep", "name": "uses deep", "type": '
     '"maxwell_garnett", "volume_fraction": 0.2, "inclusion": {"$ref": "h_deep_m"}, '
     '"host": {"$ref": "sio2_fused_const"}}', "refers to cannot be read: h_deep_m"),
    # as deep as the session takes: every call answers
    ("material", "h_edge_m", MATERIAL % ("h_edge_m", '"edge"', "1.5", ', "x": ' + "[" * 99
                                         + "]" * 99), None),
    ("geometry", "h_edge_g", SPHERE % ("h_edge_g", "edge", ', "children": ' + NESTED), None),
    ("material", "h_nul", MATERIAL % ("h_nul", '"a\\u0000b"', "1.5", ""), None),
    ("material", "h_surrogate", MATERIAL % ("h_surrogate", '"x\\ud800y"', "1.5", ""), None),
    ("material", "h_inf", MATERIAL % ("h_inf", '"inf"', "1e400", ""),
     "n: the stored value 1e400 cannot be held as a number"),
    ("material", "h_bigint", MATERIAL % ("h_bigint", '"bigint"', BIG_INT, ', "x": [1e999]'),
     "n: the stored value 999999999999… (400 characters) cannot be held as a number"),
    ("films", "h_repeat5", films("h_repeat5", group(100000)),
     "layers.0.repeat = 100000: the stack unrolls to 100000 layers (limit 1000)"),
    ("films", "h_repeat6", films("h_repeat6", COATING, group(10 ** 6)),
     "layers.1.repeat = 1000000: the stack unrolls to 1000001 layers (limit 1000)"),
    # the limit is crossed at a plain coating: the group's repeat holds the count
    ("films", "h_repeat_coat", films("h_repeat_coat", group(1000), COATING, COATING),
     "layers.0.repeat = 1000: the stack unrolls to 1002 layers (limit 1000)"),
    # numbers a float does not hold in the shapes and layers the views read
    ("geometry", "h_inf_g", SPHERE.replace('"radius": 0.2', '"radius": 1e400') % (
        "h_inf_g", "inf", ', "center2": [0, ' + BIG_INT + ', 0]'),
     "children.0.center2.1: the stored value 999999999999… (400 characters) cannot be held"),
    ("films", "h_inf_f", films("h_inf_f", COATING)[:-1] + ', "design_wavelength_um": 1e400}',
     "design_wavelength_um: the stored value 1e400 cannot be held as a number"),
    # counts the user types: the view of a plain object asked beyond its bounds
    ("material", "sio2_fused_const", None, "plot_n = 10000000 is above its limit of 20000"),
    ("geometry", "shapes_3d_gallery", None,
     "mesh_n_u × mesh_n_v = 1024 × 1024 = 1048576 is above its limit of 65536"),
    ("geometry", "si_pillar", None, "mesh_n_u = 1000000 is above its limit of 1024"),
    ("geometry", "shapes_2d_gallery", None, "nx = 4194304 is above its limit of 4096"),
]

# The view the program sends when the user typed the counts (the 3D view and the plot).
HUGE_VIEW = json.dumps({"plot_n": 10 ** 7, "mesh_n_u": 1024, "mesh_n_v": 1024})
HUGER_VIEW = json.dumps({"mesh_n_u": 10 ** 6})
HUGE_RASTER = json.dumps({"nx": 4194304, "ny": 1, "x0": -1.0, "x1": 1.0, "y0": -1.0,
                          "y1": 1.0, "wavelength_um": 0.55, "raster_method": "overlap"})
RASTER = json.dumps({"nx": 32, "ny": 32, "x0": -1.0, "x1": 1.0, "y0": -1.0, "y1": 1.0,
                     "wavelength_um": 0.55, "raster_method": "overlap"})

# Every call the program makes for an object, after the trees: argv root, configuration,
# then [kind, key, raster request, view] as JSON. One line per call: {"call", "seconds",
# "reply"}; a call that raises prints its error and the child exits with 3.
CHILD = r"""
import json, resource, sys, time, traceback
resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
sys.path.insert(0, sys.argv[1])
sys.path.insert(0, sys.argv[1] + "/tests/session")
from clients.user.gui_session import get_app
from session_data import program_frame
app = get_app()
app.load_config(sys.argv[2], "db")
app.connect_and_refresh()
kind, key, raster, view = json.loads(sys.argv[3])
doc = []


def opened():
    reply = app.tree_click(kind, key)
    if json.loads(reply)["ok"]:
        doc.append(json.loads(reply)["doc_id"])
    return reply


def frames():
    for _ in range(3):
        program_frame(app, kind)
    return app.shell_json(kind)


before = [("trees", lambda: [app.tree_flat(k) for k in ("material", "geometry", "films")]),
          ("keys", lambda: app.list_keys_json(kind)),
          ("protected", lambda: app.is_delete_protected(key)),
          ("open", opened)]
per_doc = [("shell", lambda: app.shell_json(kind)),
           ("frame", frames),
           ("payload", lambda: app.payload_json(kind)),
           ("pretty", lambda: app.payload_json_pretty_doc(doc[0])),
           ("validate", lambda: app.validate_doc(kind)),
           ("workspace", lambda: app.workspace_json(kind)),
           ("view", lambda: app.set_view(kind, view) if view else None)]
per_kind = {
    "material": [("fields", lambda: app.material_fields_json()),
                 ("plot", lambda: app.plot_nk_json(doc[0]))],
    "geometry": [("shapes", lambda: app.geometry_shapes_list_json()),
                 ("child", lambda: app.geometry_child_fields_json(0)),
                 ("viz_mode", lambda: app.geometry_viz_mode(doc[0])),
                 ("rasterizable", lambda: app.geometry_is_rasterizable(doc[0])),
                 ("roi", lambda: app.geometry_default_roi_json(doc[0])),
                 ("raster", lambda: app.rasterization_json(raster, doc[0])),
                 ("mesh", lambda: app.geometry_mesh_json(doc[0]))],
    "films": [("layers", lambda: app.films_layers_list_json()),
              ("layer", lambda: app.films_layer_fields_json(0)),
              ("plottable", lambda: app.films_is_plottable(doc[0])),
              ("roi", lambda: app.films_default_roi_json(doc[0])),
              ("plot", lambda: app.films_plot_json(doc[0]))]}
after = [("save", lambda: (app.mark_dirty(kind), app.save_doc(doc[0]))[1]),
         ("refresh", app.refresh),
         ("trees_after", lambda: [app.tree_flat(k) for k in ("material", "geometry", "films")])]
for name, call in before + per_doc + per_kind[kind] + after:
    if not doc and (name, call) in per_doc + per_kind[kind] + after[:1]:
        continue
    start = time.perf_counter()
    try:
        reply = call()
    except BaseException:
        print(json.dumps({"call": name, "raised": traceback.format_exc()}), flush=True)
        sys.exit(3)
    print(json.dumps({"call": name, "seconds": time.perf_counter() - start, "reply": reply},
                     ensure_ascii=False), flush=True)
"""

LISTED = {"material": ["sio2_fused_const", "h_deep_m", "h_nul", "h_surrogate", "h_inf"],
          "geometry": ["shapes_3d_gallery", "h_deep_g"],
          "films": ["patterned_stack", "h_deep_f", "h_repeat5", "h_repeat6"]}
COMMENT = "a\x07b\0c"


def raw_object(server, key):
    import lumra_wrapper
    client = lumra_wrapper.Client()
    client.connect("127.0.0.1", server.port)
    reply = client.get(key)
    client.close()
    return reply["objects"][0]


def valid_text(value):
    """Every text of a reply is valid UTF-8 without NUL."""
    if isinstance(value, str):
        assert "\0" not in value and "\\u0000" not in value
        value.encode("utf-8")
    elif isinstance(value, list):
        for v in value:
            valid_text(v)


@pytest.fixture
def hostile(start_devserver, write_config):
    """call(kind, key, raster, view) -> ({call: its line of CHILD}, server), on a server
    holding the sample data and every hostile object."""
    server = start_devserver("--db", ":memory:", "--seed", SEED)
    import lumra_wrapper
    client = lumra_wrapper.Client()
    client.connect("127.0.0.1", server.port)
    for kind, key, text, _ in HOSTILE:
        if text is not None:
            reply = client.put(kind, ["hostile", "x\u0007"], text, COMMENT)
            assert reply["ok"], (key, reply)
    client.close()
    config = write_config([("db", "127.0.0.1", server.port)], language="en")

    def call(kind, key, raster, view):
        done = subprocess.run(["/usr/bin/python3", "-X", "utf8", "-c", CHILD, str(ROOT),
                               str(config), json.dumps([kind, key, raster, view])],
                              capture_output=True, encoding="utf-8", timeout=patience(120))
        lines = [json.loads(line) for line in done.stdout.splitlines()]
        assert done.returncode == 0, (lines[-1:], done.stderr[-3000:])
        return {line["call"]: line for line in lines}, server
    return call


@pytest.mark.parametrize("kind, key, text, words", HOSTILE, ids=[h[1] for h in HOSTILE])
def test_no_call_raises_on_a_hostile_object_and_every_other_object_shows(
        hostile, kind, key, text, words):
    raster = HUGE_RASTER if key == "shapes_2d_gallery" else RASTER
    view = {"si_pillar": HUGER_VIEW, "shapes_2d_gallery": ""}.get(key, HUGE_VIEW if text is None
                                                                 else "")
    calls, server = hostile(kind, key, raster, view)
    for line in calls.values():
        reply = line["reply"]
        valid_text(reply)
        if isinstance(reply, str) and reply.startswith("{"):
            valid_text(list(j(reply).values()))
        # a small object's view answers at once, also when it refuses
        assert line["seconds"] < patience(5), line
    trees = calls["trees"]["reply"]
    for tree, k in zip(trees, ("material", "geometry", "films")):
        assert all(f"\t{other}\t" in tree for other in LISTED[k]), (k, tree)
    assert calls["trees_after"]["reply"] == trees
    opened = j(calls["open"]["reply"])
    said = [opened["message"]] + [j(calls[c]["reply"])["message"] for c in calls
                                  if c in ("plot", "mesh", "raster", "validate")]
    if words:
        assert any(words in m for m in said), said
    if key.startswith("h_deep"):
        assert opened["message"] == (f"{key} cannot be opened: its payload nests deeper than "
                                     "100 levels")
        return
    saved = j(calls["save"]["reply"])
    if key.startswith(("h_inf", "h_bigint")):
        # a save would store another number
        assert saved["message"].startswith(words.split(": ")[0] + ": the stored value"), saved
        assert not j(calls["validate"]["reply"])["ok"]
        assert raw_object(server, key)["payload_json"] == text
    else:
        assert saved["ok"], saved
    if text is not None:
        # the header the program sent back every frame was no edit
        stored = raw_object(server, key)
        assert (stored["comment"], stored["tags"]) == (COMMENT, ["hostile", "x\u0007"])
        assert json.loads(stored["payload_json"])["name"] == json.loads(text)["name"]


def test_a_stored_name_with_nul_or_a_surrogate_shows_as_the_replacement_character(
        devserver, connect):
    other_client(devserver, [("put", "material", ["t"], MATERIAL % ("odd", '"a\\u0000b"',
                                                                    "1.5", ""), ""),
                             ("put", "material", ["t"], MATERIAL % ("odd2", '"x\\ud800y"',
                                                                    "1.5", ""), "")])
    app = connect(devserver, language="en")
    tree = app.tree_flat("material")
    assert "L\todd\ta\ufffdb\n" in tree and "L\todd2\tx\ufffdy\n" in tree
    assert "L\tsio2_fused_const\t" in tree
    doc_id = j(app.tree_click("material", "odd2"))["doc_id"]
    assert j(app.shell_json("material"))["name"] == "x\ufffdy"
    assert "x\ufffdy" in app.payload_json_pretty_doc(doc_id)
    # a save of another edit keeps the stored name; an edit of the name stores the edit
    app.set_shell("material", "x\ufffdy", "t", "")
    app.set_material_field("n.value", "1.47")
    assert j(app.save_doc(doc_id))["ok"]
    assert stored_payload(devserver, "odd2")["name"] == "x\ud800y"
    app.set_shell("material", "x\ufffdyz", "t", "")
    assert j(app.save_doc(doc_id))["ok"]
    assert stored_payload(devserver, "odd2")["name"] == "x\ufffdyz"


# ---------------------------------------------------------------- the header the program holds

@pytest.mark.parametrize("name, tags, comment", [
    ("é" * 600, ["long", "t" * 1200], "c" * 5000),
    ("a\u0007b", ["x\u0007y", "z"], "line\nnext\ttab \"quoted\" back\\slash \u0001"),
    ("a\\u0007b", ["\\"], "\u0007" * 3000),
], ids=["long", "control", "escapes"])
def test_the_header_the_program_sends_back_every_frame_is_no_edit(devserver, connect, name,
                                                                    tags, comment):
    stored = {"key": "hdr", "name": name, "model": "constant", "n": 1.5, "k": 0.0}
    other_client(devserver, [("put", "material", tags, json.dumps(stored), comment)])
    app = connect(devserver, language="en")
    doc_id = j(app.tree_click("material", "hdr"))["doc_id"]
    for _ in range(3):
        program_frame(app, "material")
    assert j(app.shell_json("material"))["dirty"] is False
    assert j(app.validate_doc("material"))["ok"]
    app.set_material_field("n.value", "1.47")
    program_frame(app, "material")
    assert j(app.save_doc(doc_id))["ok"]
    obj = raw_object(devserver, "hdr")
    assert (json.loads(obj["payload_json"])["name"], sorted(obj["tags"]), obj["comment"]) == (
        name, sorted(tags), comment)
    # a real edit of what the program holds is stored as typed
    shell = app.shell_json("material")
    held = program_cut(program_string(shell, "name"), 512)
    app.set_shell("material", held + "!", program_cut(program_tags(shell, "tags"), 1024), "new")
    assert j(app.save_doc(doc_id))["ok"]
    obj = raw_object(devserver, "hdr")
    assert (json.loads(obj["payload_json"])["name"], obj["comment"]) == (held + "!", "new")


# ---------------------------------------------------------------- deletes beside another client

TAGGED = [("material", ["imp9"], {"key": "ta", "name": "ta", "model": "constant", "n": 1.4}),
          ("material", ["imp9"], {"key": "tb", "name": "tb", "model": "constant", "n": 1.5}),
          ("material", ["imp9", "template"], {"key": "tt", "name": "template"})]


def test_a_tag_delete_keeps_an_object_made_again_after_the_confirmation(devserver, connect):
    put_objects(devserver, TAGGED)
    app = connect(devserver, language="en")
    prep = j(app.tag_delete_prep("material", "imp9"))
    assert (prep["count"], prep["skipped_count"]) == (2, 1)
    remade = json.dumps({"key": "ta", "name": "new content", "model": "constant", "n": 2.0})
    other_client(devserver, [("delete", "ta"), ("put", "material", ["imp9"], remade, ""),
                             ("put", "material", ["imp9"], json.dumps({"key": "tn"}), "")])
    reply = j(app.delete_tag("material", "imp9"))
    # the template is the only skip; what the user never saw is kept and named
    assert (reply["deleted_count"], reply["skipped_count"], reply["failed_count"]) == (1, 1, 0)
    assert sorted(reply["kept_keys"]) == ["ta", "tn"]
    assert stored_payload(devserver, "ta")["name"] == "new content"
    assert stored_payload(devserver, "tb") is None
    assert j(app.shell_json("material"))["status"].startswith('Tag "imp9": kept ')


def test_two_programs_deleting_one_tag_each_count_what_they_removed(devserver, connect):
    put_objects(devserver, TAGGED)
    first, second = connect(devserver, language="en"), connect(devserver, language="en")
    for app in (first, second):
        assert j(app.tag_delete_prep("material", "imp9"))["count"] == 2
    done = []
    real = second._db._client

    class Racing:
        """The second program's connection: the first program's delete runs between the
        second's listing and its delete."""

        def __getattr__(self, name):
            if name == "batch_delete" and not done:
                done.append(j(first.delete_tag("material", "imp9")))
            return getattr(real, name)
    second._db._client = Racing()
    late = j(second.delete_tag("material", "imp9"))
    assert done[0]["deleted_count"] == 2
    assert (late["ok"], late["deleted_count"], late["failed_count"]) == (True, 0, 0)
    assert "\tta\t" not in second.tree_flat("material")


@pytest.mark.parametrize("edited", [False, True])
@pytest.mark.parametrize("now_kind, payload", [
    ("geometry", {"key": "ta", "name": "ta", "children": []}),
    ("films", {"key": "ta", "name": "ta", "layers": []}),
])
def test_a_key_delete_refuses_an_object_of_another_kind(devserver, connect, edited, now_kind,
                                                        payload):
    put_objects(devserver, TAGGED)
    app = connect(devserver, language="en")
    if edited:
        j(app.tree_click("material", "ta"))
        app.set_shell("material", "renamed", "imp9", "")
    other_client(devserver, [("delete", "ta"), ("put", now_kind, [], json.dumps(payload), "")])
    reply = j(app.delete_key("ta"))
    assert (reply["ok"], reply["message"]) == (
        False, f"ta now holds a {now_kind} object, not a material object: it was not deleted")
    assert stored_payload(devserver, "ta") == payload
    assert "\tta\t" not in app.tree_flat("material")
    assert "\tta\t" in app.tree_flat(now_kind)
