"""The session's workspace against lumra_devserver with the sample set: editors, focus and
closing, the unsaved-changes queue, save and save-as, refresh, regions, delete, reconnect."""
import json
import pathlib

import pytest

from session_data import put_objects


@pytest.fixture
def app(devserver, connect):
    return connect(devserver, language="en")


def j(text):
    return json.loads(text)


def stored(server, key):
    import lumra_wrapper
    client = lumra_wrapper.Client()
    client.connect("127.0.0.1", server.port)
    reply = client.get(key)
    client.close()
    if not reply["ok"]:
        return None
    obj = reply["objects"][0]
    return {"payload": json.loads(obj["payload_json"]), "tags": obj["tags"],
            "comment": obj["comment"]}


def workspace(app, kind):
    ws = j(app.workspace_json(kind))
    return ([d["opened_key"] for d in ws["documents"]],
            [(e["editor_id"], e["pinned"]) for e in ws["editors"]])


def edit(app, kind="material", path="n.value", value="1.6"):
    app.set_material_field(path, value)
    app.mark_dirty(kind)


# ---------------------------------------------------------------- editors

def test_preview_pin_beside_and_the_workspace(app):
    steps = [
        # call, key, (action, editor number), documents, editors (number, pinned)
        ("tree_click", "air", ("preview_open", 1), ["air"], [(1, False)]),
        ("tree_click", "tio2_rutile_const", ("preview_swap", 1), ["tio2_rutile_const"],
         [(1, False)]),
        ("tree_dblclick", "tio2_rutile_const", ("open_pinned", 1), ["tio2_rutile_const"],
         [(1, True)]),
        ("tree_click", "air", ("preview_open", 2), ["tio2_rutile_const", "air"],
         [(1, True), (2, False)]),
        ("open_beside", "air", ("open_beside", 3), ["tio2_rutile_const", "air"],
         [(1, True), (2, False), (3, True)]),
        ("tree_click", "tio2_rutile_const", ("open_pinned", 1), ["tio2_rutile_const", "air"],
         [(1, True), (2, False), (3, True)]),
        ("tree_dblclick", "bk7_sellmeier", ("open_pinned", 4),
         ["tio2_rutile_const", "air", "bk7_sellmeier"],
         [(1, True), (2, False), (3, True), (4, True)]),
    ]
    ids = {}
    for call, key, (action, n), docs, eds in steps:
        reply = j(getattr(app, call)("material", key))
        ids.setdefault(n, reply["editor_id"])
        assert (reply["action"], reply["editor_id"], reply["opened_key"]) == (
            action, ids[n], key), call
        shell = j(app.shell_json("material"))
        assert (shell["opened_key"], shell["editor_open"]) == (key, True)
        assert workspace(app, "material") == (docs, [(ids[m], p) for m, p in eds])
    assert workspace(app, "geometry") == ([], [])
    every = j(app.workspace_json())
    assert len(every["editors"]) == 4


def test_new_documents_name_their_pinned_editor(app):
    for kind, reply in (("films", j(app.new_blank("films"))), ("geometry", j(app.new_blank_3d()))):
        assert (reply["action"], reply["ok"]) == ("new_blank", True)
        assert workspace(app, kind) == ([""], [(reply["editor_id"], True)])
        assert j(app.shell_json(kind))["doc_id"] == reply["doc_id"]


def test_focus_moves_the_shell_and_mark_dirty_pins(app):
    first = j(app.tree_dblclick("material", "air"))["editor_id"]
    second = j(app.tree_click("material", "sio2_fused_const"))["editor_id"]
    focus = j(app.focus_editor(first))
    assert (focus["ok"], focus["kind"], focus["opened_key"], focus["pinned"]) == (
        True, "material", "air", True)
    assert j(app.shell_json("material"))["opened_key"] == "air"
    j(app.focus_editor(second))
    edit(app)
    assert dict(workspace(app, "material")[1])[second] is True
    app.pin_editor(first)
    with pytest.raises(ValueError, match="No such editor: ed-0"):
        app.focus_editor("ed-0")


@pytest.mark.parametrize("touched, beside, mode, prompt, docs_after", [
    (False, False, "request", False, []),
    (True, False, "request", True, ["air"]),
    (True, True, "request", False, ["air"]),
    (True, False, "save_done", False, ["air"]),
    (True, False, "discard", False, []),
])
def test_close_editor(app, touched, beside, mode, prompt, docs_after):
    ed = j(app.tree_click("material", "air"))["editor_id"]
    if beside:
        app.open_beside("material", "air")
    if touched:
        edit(app)
    reply = j(app.close_editor(ed, mode))
    assert (reply["ok"], reply["need_dirty_prompt"]) == (True, prompt)
    if prompt:
        assert (reply["kind"], reply["name"], reply["opened_key"], reply["doc_id"]) == (
            "material", "Air", "air", j(app.shell_json("material"))["doc_id"])
        assert ed in dict(workspace(app, "material")[1])
    else:
        assert ed not in dict(workspace(app, "material")[1])
    assert workspace(app, "material")[0] == docs_after
    assert j(app.shell_json("material"))["has_object"] is bool(docs_after)


def test_unsaved_queue_lists_touched_documents_only(app):
    app.new_blank("material")                       # dirty from the start, untouched
    app.tree_click("films", "bandpass_draft")
    app.set_shell("films", "草稿", "draft", "")
    app.mark_dirty("films")
    entries = j(app.dirty_queue_json())["entries"]
    assert [(e["kind"], e["name"], e["opened_key"]) for e in entries] == [
        ("films", "草稿", "bandpass_draft")]
    app.unload_document(entries[0]["doc_id"])
    assert j(app.dirty_queue_json())["entries"] == []
    assert workspace(app, "films") == ([], [])


# ---------------------------------------------------------------- save, save as, refresh

def test_save_writes_the_document_schema_under_its_key(app, devserver):
    app.tree_click("material", "sio2_fused_const")
    edit(app, path="n.value", value="1.46")
    app.set_shell("material", "石英 SiO2", "glass, 常用", "改过的注释")
    doc = j(app.shell_json("material"))["doc_id"]
    assert j(app.save_doc(doc)) == {"ok": True, "message": "", "doc_id": doc,
                                    "opened_key": "sio2_fused_const"}
    saved = stored(devserver, "sio2_fused_const")
    assert (saved["tags"], saved["comment"]) == (["glass", "常用"], "改过的注释")
    payload = saved["payload"]
    assert (payload["key"], payload["name"], payload["n"]["mode"], payload["n"]["value"]) == (
        "sio2_fused_const", "石英 SiO2", "constant", 1.46)
    assert "model" not in payload
    shell = j(app.shell_json("material"))
    assert (shell["dirty"], shell["zero_touch"]) == (False, True)


def test_untitled_document_goes_through_save_as(app, devserver):
    app.new_blank("films")
    app.set_shell("films", "My Film #1", "draft", "c")
    doc = j(app.shell_json("films"))["doc_id"]
    reply = j(app.save_doc(doc))
    assert (reply["ok"], reply["save_as_pending"]) == (False, True)
    shell = j(app.shell_json("films"))
    assert (shell["save_as_pending"], shell["save_as_key"], shell["save_as_tags"]) == (
        True, "my_film_1", ["draft"])
    refused = j(app.confirm_save_as("films", "ar_quarterwave_550", "draft"))
    assert (refused["ok"], refused["message"]) == (
        False, "The key ar_quarterwave_550 exists already; choose another")
    assert j(app.confirm_save_as("films", "  ", ""))["ok"] is False
    done = j(app.confirm_save_as("films", "my_film_1", "draft, new"))
    assert (done["ok"], done["opened_key"]) == (True, "my_film_1")
    saved = stored(devserver, "my_film_1")
    assert (saved["payload"]["name"], saved["tags"], saved["payload"]["layers"][0]["type"]) == (
        "My Film #1", ["draft", "new"], "coating")
    shell = j(app.shell_json("films"))
    assert (shell["opened_key"], shell["save_as_pending"], shell["dirty"]) == (
        "my_film_1", False, False)
    assert j(app.save_doc(doc))["ok"] is True       # now under its key


def test_save_as_proposes_a_free_key_and_can_be_cancelled(app):
    app.new_blank("material")
    app.set_shell("material", "Air", "", "")
    reply = j(app.save_doc(j(app.shell_json("material"))["doc_id"]))
    assert reply["save_as_pending"] is True
    assert j(app.shell_json("material"))["save_as_key"] == "air_2"
    app.cancel_save_as("material")
    assert j(app.shell_json("material"))["save_as_pending"] is False
    assert j(app.confirm_save_as("material", "new_air", ""))["ok"] is False


@pytest.mark.parametrize("name, edits, message", [
    ("", [], "The name must not be empty"),
    ("x", [("ria", '"relative"')], "A refractive index relative to air needs"),
])
def test_invalid_documents_are_not_saved(app, devserver, name, edits, message):
    app.tree_click("material", "tio2_rutile_const")
    app.set_shell("material", name, "", "")
    for args in edits:
        app.set_material_field(*args)
    reply = j(app.save_doc(j(app.shell_json("material"))["doc_id"]))
    assert (reply["ok"], reply["message"].startswith(message)) == (False, True)
    assert stored(devserver, "tio2_rutile_const")["payload"]["name"] == "TiO2"


def test_save_on_a_read_only_server_fails_with_the_reason(start_devserver, connect):
    seed = pathlib.Path(__file__).resolve().parents[2] / "server" / "seed" / "sample.json"
    app = connect(start_devserver("--db", ":memory:", "--seed", seed, "--read-only"),
                  language="en")
    app.tree_click("films", "ar_quarterwave_550")     # a stack that passes the checks
    reply = j(app.save_doc(j(app.shell_json("films"))["doc_id"]))
    assert reply["ok"] is False and "PERMISSION_DENIED" in reply["message"]


def test_apply_payload_takes_the_body(app):
    app.tree_click("geometry", "si_pillar")
    body = j(app.payload_json("geometry"))
    body["cylinder_radius"] = 0.2
    app.apply_payload_json("geometry", json.dumps({**body, "name": "ignored"}))
    assert j(app.payload_json("geometry"))["cylinder_radius"] == 0.2
    assert j(app.shell_json("geometry"))["name"] == "Si pillar"
    for text, error in (("[1]", "must be a JSON object"), ("{", "not valid JSON")):
        with pytest.raises(ValueError, match=error):
            app.apply_payload_json("geometry", text)


def test_refresh_reads_unedited_documents_and_closes_deleted_ones(app, devserver):
    import lumra_wrapper
    app.tree_dblclick("material", "air")
    app.tree_dblclick("material", "tio2_rutile_const")
    edit(app)
    app.tree_dblclick("films", "bandpass_draft")
    client = lumra_wrapper.Client()
    client.connect("127.0.0.1", devserver.port)
    assert client.edit("air", json.dumps({"key": "air", "name": "Air 2", "model": "constant",
                                          "n": 1.0003, "k": 0}))["ok"]
    assert client.edit("tio2_rutile_const", json.dumps({"key": "tio2_rutile_const",
                                                        "name": "other"}))["ok"]
    assert client.delete("bandpass_draft")["ok"]
    client.close()
    app.refresh()
    names = {d["opened_key"]: d["name"] for d in j(app.workspace_json("material"))["documents"]}
    assert names == {"air": "Air 2", "tio2_rutile_const": "TiO2"}
    assert workspace(app, "films") == ([], [])
    assert "bandpass_draft" not in app.tree_flat("films")


# ---------------------------------------------------------------- default regions

@pytest.mark.parametrize("kind, key, bounds", [
    ("geometry", "geometry_template_2d", [-0.22, 0.22, -0.22, 0.22]),
    ("geometry", "si_pillar", None),
    ("films", "hl_mirror_1064", [-0.5, 0.5, -0.15, 4 * (0.1132 + 0.1824) + 0.1132 + 0.15]),
])
def test_default_regions_are_the_document_extent(app, kind, key, bounds):
    app.tree_click(kind, key)
    doc = j(app.shell_json(kind))["doc_id"]
    call = app.geometry_default_roi_json if kind == "geometry" else app.films_default_roi_json
    got = j(call(doc))["bounds"]
    assert j(call())["bounds"] == got
    if bounds is None:
        assert got[1] > got[0] and got[3] > got[2]
    else:
        assert got == pytest.approx(bounds)


# A layout as an import stores it: polygons far from the origin, no region of its own.
LAYOUT = {"key": "layout_cell", "name": "layout", "shape": "collection", "dim": "2d",
          "children": [{"shape": "poly", "center": [0.0, 0.0], "angle": 0.0,
                        "material": {"$ref": "air"},
                        "vertices": [[120.0, 40.0], [180.0, 40.0], [150.0, 90.0]]}]}
EMPTY = {"key": "empty_cell", "name": "empty", "shape": "collection", "dim": "2d",
         "children": []}


@pytest.mark.parametrize("call, args, region", [
    ("new_blank", ("geometry",), "roi"),
    ("new_blank_3d", (), "roi"),
    ("tree_click", ("geometry", "layout_cell"), "roi"),
    ("tree_dblclick", ("geometry", "shapes_2d_gallery"), "roi"),
    ("tree_click", ("geometry", "empty_cell"), [0.0, 1.0, 0.0, 1.0]),
])
def test_a_geometry_opens_on_its_default_region(app, devserver, call, args, region):
    put_objects(devserver, [("geometry", [], LAYOUT), ("geometry", [], EMPTY)])
    app.refresh()
    doc = j(getattr(app, call)(*args))["doc_id"]
    view = j(app.view_json("geometry"))["view"]
    assert view == j(app.view_json("geometry", doc))["view"]
    if region == "roi":
        region = j(app.geometry_default_roi_json(doc))["bounds"]
        assert region[1] > region[0] and region[3] > region[2] and region != [0, 1, 0, 1]
    assert [view[m] for m in ("x0", "x1", "y0", "y1")] == pytest.approx(region)


def test_films_region_spans_the_layers_geometries(app):
    app.tree_click("films", "patterned_stack")
    x0, x1, _, _ = j(app.films_default_roi_json())["bounds"]
    app.tree_click("geometry", "shapes_2d_gallery")
    gx0, gx1, _, _ = j(app.geometry_default_roi_json())["bounds"]
    assert x0 <= gx0 and x1 >= gx1


# ---------------------------------------------------------------- delete

def test_delete_key(app):
    ed = j(app.tree_click("films", "bandpass_draft"))["editor_id"]
    done = j(app.delete_key("bandpass_draft"))
    assert (done["ok"], done["failed_count"], done["closed_editor_ids"]) == (True, 0, [ed])
    assert workspace(app, "films") == ([], [])
    kept = j(app.delete_key("air"))
    assert (kept["ok"], kept["failed_count"], kept["referrer_keys"]) == (
        True, 1, ["ar_quarterwave_550", "hl_mirror_1064", "pillar_cell"])
    template = j(app.delete_key("films_template"))
    assert (template["ok"], template["message"]) == (
        False, "This object is a template for new documents and cannot be deleted")
    assert j(app.delete_key("bandpass_draft"))["message"] == (
        "The database has no object bandpass_draft")


def test_delete_tag_counts_deleted_failed_and_skipped(start_devserver, connect):
    server = start_devserver("--db", ":memory:")
    put_objects(server, [
        ("material", ["T"], {"key": "k1", "name": "k1"}),
        ("material", ["T"], {"key": "k2", "name": "k2"}),
        ("material", ["T", "template"], {"key": "t", "name": "t"}),
        ("films", [], {"key": "r1", "a": {"$ref": "k1"}}),
        ("films", [], {"key": "r2", "a": {"$ref": "k1"}}),
    ])
    app = connect(server)
    ed = j(app.tree_click("material", "k2"))["editor_id"]
    app.set_shell("material", "k2 edited", "T", "")
    app.mark_dirty("material")
    prep = j(app.tag_delete_prep("material", "T"))
    assert (prep["count"], prep["skipped_count"], prep["warn_dirty"]) == (2, 1, True)
    reply = j(app.delete_tag("material", "T"))
    assert {k: reply[k] for k in ("ok", "deleted_count", "failed_count", "skipped_count",
                                  "failed_keys", "referrer_keys", "closed_editor_ids")} == {
        "ok": True, "deleted_count": 1, "failed_count": 1, "skipped_count": 1,
        "failed_keys": ["k1"], "referrer_keys": ["r1", "r2"], "closed_editor_ids": [ed]}
    assert app.tree_flat("material") == "G\tT\nL\tk1\tk1\nL\tt\tt\nG\ttemplate\nL\tt\tt\n"


# ---------------------------------------------------------------- reconnect and wording

def test_set_connection_switches_only_once_the_new_remote_stands(
        app, devserver, start_devserver, write_config):
    other = start_devserver("--db", ":memory:")
    path = write_config([("db", "127.0.0.1", devserver.port), ("other", "127.0.0.1", other.port),
                         ("down", "127.0.0.1", 1)], language="en")
    app.load_config(path, "db")
    app.tree_click("material", "air")
    with pytest.raises(RuntimeError, match="cannot connect to remote 'down'"):
        app.set_connection("down")
    assert j(app.shell_json("material"))["opened_key"] == "air"
    with pytest.raises(ValueError, match="The configuration has no remote nowhere"):
        app.set_connection("nowhere")
    app.set_connection("other")
    assert j(app.remotes_json())["connected"] == "other"
    assert j(app.shell_json("material"))["has_object"] is False
    assert app.tree_flat("material") == ""


@pytest.mark.parametrize("language, raw, text", [
    ("zh", "is_delete_protected failed", "会话调用 is_delete_protected 失败"),
    ("en", "is_delete_protected failed", "The session call is_delete_protected failed"),
    ("zh", "is_delete_protected missing", "会话没有方法 is_delete_protected"),
    ("zh", "nothing_like_it failed", "nothing_like_it failed"),
    ("zh", "set_view: view member 'nx' is unknown", "view member 'nx' is unknown"),
])
def test_raw_texts_in_the_current_language(app, language, raw, text):
    app.set_language(language)
    assert app.userize_message(raw) == text


def test_own_errors_follow_the_language(app):
    app.set_language("zh")
    with pytest.raises(ValueError, match="^未知的可视化参数 'zoom'$"):
        app.set_view("geometry", '{"zoom":1}')
    with pytest.raises(ValueError, match="^没有这个编辑器：ed-x$"):
        app.pin_editor("ed-x")


def test_workspace_replies_keep_the_reading_rules(app):
    """Every top-level scalar of these replies is the first occurrence of its key."""
    from session_data import assert_reply_form
    ed = j(app.tree_click("material", "air"))["editor_id"]
    edit(app)
    app.new_blank("films")
    films_doc = j(app.shell_json("films"))["doc_id"]
    app.set_shell("films", "x", "", "")
    replies = [app.tree_click("material", "air"), app.focus_editor(ed),
               app.close_editor(ed, "request"), app.save_doc(films_doc),
               app.delete_key("air"), app.delete_tag("films", "draft"), app.dirty_queue_json(),
               app.workspace_json("material"), app.mark_dirty("material"),
               app.tag_delete_prep("material", "ambient")]
    for text in replies:
        reply = json.loads(text)
        assert_reply_form(text, [k for k, v in reply.items() if not isinstance(v, (list, dict))])
