"""A running lumra_gui under Xvfb (Mesa llvmpipe) beside another client of the same
lumra_devserver: what a refresh says and shows after the other client's changes, saves
over the other client's changes and deletions through the unsaved-changes prompt, a
$ref pick while the server is gone, and a tag delete while the other client tags an object."""
import json
import pathlib
import sys

import lumra_wrapper as lw
from gui_helpers import free_port, screenshot
from menu_tree_screen import (SEED, boot, click, click_showing, count_pixels, find_button, grab, keys,
                              open_tree_tab, pixel, screen_calm, text_lines, type_text, wait_lines, yellow)
from program_screen import (calls_after, closed_within, group_order, now, open_group, shortcut, wait_call,
                            wait_tabs)

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "gui_import"))
from test_import_program import make_stl, probe, wait_wizard  # noqa: E402

NAME_FIELD = (1215, 105)       # the property window's name field
PLOT_BOX = (300, 60, 660, 560)  # inside the central node, below the editor tabs
NEUTRAL = (150, 650)           # the empty lower part of the left column
NEWEST_MESSAGE = (170, 742, 800, 20)  # the collapsed message bar's line, after its time
ROW_PICK = (968, 267)          # "选…" of the first row of a 1200 x 560 mesh wizard
WIZARD_ROWS = ((250, 450), (1100, 450))  # empty table of the wizard, beside a dialog above it
DIALOG_BOX = (400, 200, 480, 400)  # the middle, where a dialog above the wizard opens


def artifact(build_dir, name):
    return pathlib.Path(build_dir) / "artifacts" / name


def other_client(port, method, *args):
    """The reply of one request of another client of the server."""
    client = lw.Client()
    client.connect("127.0.0.1", port)
    try:
        return getattr(client, method)(*args)
    finally:
        client.close()


def stored(port, key):
    """The stored object of key, None when the server has none."""
    got = other_client(port, "get", key)
    return got if got["ok"] else None


def leaf_order(kind, tag):
    """The keys of a tag group as the tree lists them: by label (the payload's name, else
    the key), ignoring case."""
    rows = []
    for obj in json.loads(SEED.read_text(encoding="utf-8"))["objects"]:
        if obj["kind"] == kind and tag in (obj.get("tags") or []):
            name = obj["payload"].get("name")
            rows.append(((name.strip() if isinstance(name, str) and name.strip() else obj["key"]), obj["key"]))
    return [key for _, key in sorted(rows, key=lambda lk: (lk[0].casefold(), lk[1]))]


def open_leaf(gui, display, kind, tag, key):
    """Opens key from its tag group of the kind's tree (shown already) in the preview editor."""
    leaves = open_group(gui, display, kind, tag)
    t = now()
    click(display, 90, sum(leaves[leaf_order(kind, tag).index(key)]) // 2)
    assert wait_call(gui, "tree_click", t, what=f"the open of {key}")["args"] == [kind, key]
    wait_call(gui, "focus_editor", t, what=f"the editor of {key} focused")


def warned(display):
    """Pixels of a warning's colour on the message bar's newest line."""
    return count_pixels(grab(display), NEWEST_MESSAGE, yellow)


def stored_name(port, key):
    got = stored(port, key)
    return json.loads(got["objects"][0]["payload_json"])["name"] if got else None


def dim_yellow(r, g, b):  # a warning in the message bar under a dialog's dimming
    return r > 215 and g > 185 and 95 < b < 150 and r - b > 80


def next_dialog(gui, display, calm, what, other_than=None, points=None):
    """Waits until a dialog is drawn the same in two grabs frames apart, differs from the
    grab other_than, and dims the screen: its colours at points (those of screen_calm by
    default) differ from calm; answers that grab."""
    seen = {"rows": None}

    def steady():
        gui.frames_drawn(3, f"frames of {what}")
        rows = grab(display, DIALOG_BOX)
        same, seen["rows"] = rows == seen["rows"], rows
        dimmed = (screen_calm(display, points) if points else screen_calm(display)) != calm
        return same and rows != other_than and dimmed
    gui.wait_for(steady, what=what)
    return seen["rows"]


def edit_name(gui, display, text):
    t = now()
    click(display, *NAME_FIELD)
    keys(display, "ctrl+a")
    type_text(display, text)
    keys(display, "Return")
    wait_call(gui, "mark_dirty", t, what="the edit marked unsaved")


# ---------------------------------------------------------------- refresh

def test_a_refresh_names_the_document_it_closed(gui, devserver, xdisplay, build_dir):
    boot(gui, xdisplay, devserver.port)
    open_tree_tab(xdisplay, 1)
    key = leaf_order("material", "models")[0]
    open_leaf(gui, xdisplay, "material", "models", key)
    wait_tabs(gui, xdisplay, 1, "the editor of the object")

    # A refresh that closes nothing says nothing.
    click(xdisplay, *NEUTRAL)
    refreshed = shortcut(gui, xdisplay, "F5", "refresh")
    wait_call(gui, "shell_json", refreshed["t"], what="the shells read after the refresh")
    gui.frames_drawn(4, "the frames after the refresh")
    assert warned(xdisplay) == 0, "a refresh that closed nothing posted a warning"

    assert other_client(devserver.port, "delete", key)["ok"]
    refreshed = shortcut(gui, xdisplay, "F5", "refresh")
    wait_tabs(gui, xdisplay, 0, "no editor of the deleted object")
    # The message bar names the document closed, as a warning.
    gui.wait_for(lambda: warned(xdisplay) > 20, what="the warning naming the closed document",
                 seen=lambda: f"{warned(xdisplay)} warning pixels")
    screenshot(xdisplay, artifact(build_dir, "gui_e2e_refresh_closed.png"))


def test_a_refresh_recomputes_the_plot_of_a_mixture_whose_host_changed(gui, devserver, xdisplay, build_dir):
    boot(gui, xdisplay, devserver.port)
    open_tree_tab(xdisplay, 1)
    open_leaf(gui, xdisplay, "material", "models", "porous_silica_mg")
    wait_tabs(gui, xdisplay, 1, "the mixture's editor")
    click(xdisplay, *NEUTRAL)
    gui.frames_drawn(6, "the mixture's plot")
    before = grab(xdisplay, PLOT_BOX)
    screenshot(xdisplay, artifact(build_dir, "gui_e2e_mixture_before.png"))

    # Another client makes the host a much denser glass.
    host = stored(devserver.port, "sio2_fused_const")
    payload = dict(json.loads(host["objects"][0]["payload_json"]), n=2.4)
    assert other_client(devserver.port, "edit", "sio2_fused_const", json.dumps(payload))["ok"]

    refreshed = shortcut(gui, xdisplay, "F5", "refresh")
    wait_call(gui, "plot_nk_json", refreshed["t"], what="the plot computed again after the refresh")
    seen = {}

    def redrawn():
        seen["rows"] = grab(xdisplay, PLOT_BOX)
        return seen["rows"] != before
    gui.wait_for(redrawn, what="the plot showing the changed host", seen=lambda: "the plot unchanged")
    screenshot(xdisplay, artifact(build_dir, "gui_e2e_mixture_after.png"))


# ---------------------------------------------------------------- a $ref pick while the server is gone


def test_after_an_offline_pick_f5_reaches_the_refresh(gui, start_devserver, xdisplay, build_dir, tmp_path):
    port = free_port()
    db = tmp_path / "db.sqlite"
    server = start_devserver("--port", port, "--db", db, "--seed", SEED)
    stl = tmp_path / "part.stl"
    make_stl(stl, False, 2)
    # The session answers the key query from its last listing, also while the server is
    # gone: the query's failure is made once by the session's test hook.
    boot(gui, xdisplay, port, LUMRA_SESSION_FAIL="list_keys_json")
    server.proc.kill()
    server.proc.wait()
    probe(gui, xdisplay, str(stl))
    wait_wizard(gui, xdisplay)
    wizard = screen_calm(xdisplay, WIZARD_ROWS)

    # The pick's key query fails: its error comes first, then the picker, with the keys
    # read before (none here).
    t = now()
    click(xdisplay, *ROW_PICK)
    wait_call(gui, "list_keys_json", t, what="the key query of the pick")
    wait_call(gui, "userize_message", t, what="the error of the key query")
    error = next_dialog(gui, xdisplay, wizard, "the error dialog", points=WIZARD_ROWS)
    keys(xdisplay, "Escape")
    next_dialog(gui, xdisplay, wizard, "the picker over the wizard", other_than=error, points=WIZARD_ROWS)
    screenshot(xdisplay, artifact(build_dir, "gui_e2e_offline_picker.png"))
    keys(xdisplay, "Escape")
    gui.wait_for(lambda: screen_calm(xdisplay, WIZARD_ROWS) == wizard, what="the picker closed")
    # The wizard dropped without importing.
    t = now()
    keys(xdisplay, "Escape")
    keys(xdisplay, "n")
    wait_call(gui, "import_cancel", t, what="the wizard dropped")

    # Back on the same port: once the program has reconnected, F5 refreshes.
    start_devserver("--port", port, "--db", db)
    back = now()

    def mirrored():
        tries = [c["t"] for c in calls_after(gui, "try_reconnect", back)]
        return tries and calls_after(gui, "shell_json", tries[-1])
    gui.wait_for(mirrored, what="the reconnect")
    click(xdisplay, *NEUTRAL)
    shortcut(gui, xdisplay, "F5", "refresh")


# ---------------------------------------------------------------- saves through the unsaved-changes prompt

def test_the_prompts_save_of_a_document_deleted_elsewhere_asks_for_its_key_and_the_queue_goes_on(
        gui, devserver, xdisplay, build_dir):
    port = devserver.port
    boot(gui, xdisplay, port)
    open_tree_tab(xdisplay, 1)
    key = "lc_5cb_aniso"
    tags = stored(port, key)["objects"][0]["tags"]
    open_leaf(gui, xdisplay, "material", "models", key)
    edit_name(gui, xdisplay, "Kept material")
    open_tree_tab(xdisplay, 2)
    tag = group_order("geometry")[0]
    leaves = open_group(gui, xdisplay, "geometry", tag)
    t = now()
    click(xdisplay, 90, sum(leaves[0]) // 2)
    geometry = wait_call(gui, "tree_click", t, what="the open of a geometry")["args"][1]
    wait_tabs(gui, xdisplay, 2, "the material's and the geometry's editors")
    edit_name(gui, xdisplay, "Kept geometry")

    assert other_client(port, "delete", key)["ok"]

    # The close asks about the material first; its save finds the object gone.
    calm = screen_calm(xdisplay)
    gui.request_close(xdisplay)
    prompt = next_dialog(gui, xdisplay, calm, "the unsaved-changes prompt")
    t = now()
    keys(xdisplay, "y")
    assert wait_call(gui, "save_doc", t, what="the save of the prompt")["args"]
    key_dialog = next_dialog(gui, xdisplay, calm, "the key dialog", other_than=prompt)
    # The message bar says why, as the dialog opens.
    rows = screenshot(xdisplay, artifact(build_dir, "gui_e2e_deleted_save_as.png"))
    assert count_pixels(rows, NEWEST_MESSAGE, dim_yellow) > 20, "no warning on the message bar"
    assert stored(port, key) is None

    # OK stores it under its old key and tags; the queue goes on to the geometry.
    t = now()
    keys(xdisplay, "Return")
    assert wait_call(gui, "confirm_save_as", t, what="the save under the key")["args"] == \
        ["material", key, ",".join(tags)]
    assert stored_name(port, key) == "Kept material"
    next_dialog(gui, xdisplay, calm, "the prompt for the geometry", other_than=key_dialog)
    t = now()
    keys(xdisplay, "y")
    wait_call(gui, "save_doc", t, what="the save of the geometry")
    gui.wait_for(lambda: stored_name(port, geometry) == "Kept geometry", what="the geometry stored")
    gui.request_close(xdisplay)
    assert closed_within(gui.proc, 10) == 0


def test_the_prompts_save_over_another_clients_change_is_refused_then_stores(gui, devserver, xdisplay,
                                                                             build_dir):
    port = devserver.port
    boot(gui, xdisplay, port)
    open_tree_tab(xdisplay, 1)
    key = "bk7_packed_film"
    open_leaf(gui, xdisplay, "material", "models", key)
    edit_name(gui, xdisplay, "Mine")
    payload = dict(json.loads(stored(port, key)["objects"][0]["payload_json"]), name="Theirs")
    assert other_client(port, "edit", key, json.dumps(payload))["ok"]

    # The first save stores nothing and says why; the prompt comes back.
    calm = screen_calm(xdisplay)
    gui.request_close(xdisplay)
    prompt = next_dialog(gui, xdisplay, calm, "the unsaved-changes prompt")
    t = now()
    keys(xdisplay, "y")
    wait_call(gui, "save_doc", t, what="the save of the prompt")
    refusal = wait_call(gui, "userize_message", t, what="the refusal shown")["args"][0]
    assert key in refusal, refusal
    error = next_dialog(gui, xdisplay, calm, "the error dialog", other_than=prompt)
    screenshot(xdisplay, artifact(build_dir, "gui_e2e_changed_refused.png"))
    assert stored_name(port, key) == "Theirs"
    keys(xdisplay, "Escape")
    next_dialog(gui, xdisplay, calm, "the prompt again", other_than=error)

    # Asked again, the save replaces their version; the close goes on.
    t = now()
    keys(xdisplay, "y")
    wait_call(gui, "save_doc", t, what="the second save")
    gui.wait_for(lambda: stored_name(port, key) == "Mine", what="the edit stored",
                 seen=lambda: stored_name(port, key))
    gui.request_close(xdisplay)
    assert closed_within(gui.proc, 10) == 0


# ---------------------------------------------------------------- a tag delete beside another client

EXPAND_BAR = (20, 752)        # the message bar's arrow button
BAR_LINES = (140, 736, 1110, 62)  # the expanded bar's lines, right of their times


def bar_lines(display):
    """(a warning, the columns of its text) of each line of the expanded message bar, oldest first."""
    rows = grab(display)
    x, y, w, h = BAR_LINES
    lines, last = [], None
    for r in range(y, y + h):
        lit = [(cx, yellow(*pixel(rows, cx, r))) for cx in range(x, x + w)
               if yellow(*pixel(rows, cx, r)) or min(pixel(rows, cx, r)) > 150]
        if not lit:
            continue
        if last is None or r - last > 4:
            lines.append([0, set()])
        last = r
        lines[-1][0] += sum(warm for _, warm in lit)
        lines[-1][1].update(cx for cx, _ in lit)
    return [(warm > 20, frozenset(cols)) for warm, cols in lines]


def test_a_tag_delete_keeps_what_another_client_tagged_while_it_was_confirmed(gui, devserver, xdisplay,
                                                                             build_dir):
    port = devserver.port
    boot(gui, xdisplay, port)
    click(xdisplay, *EXPAND_BAR)
    gui.wait_for(lambda: bar_lines(xdisplay), what="the expanded message bar")
    connected = bar_lines(xdisplay)[-1]
    open_tree_tab(xdisplay, 3)
    groups = group_order("films")
    line = text_lines(grab(xdisplay))[groups.index("draft")]
    t = now()
    click_showing(gui, xdisplay, 60, sum(line) // 2, (40, sum(line) // 2 + 8, 160, 40), "the group's menu",
                  button=3)
    calm = screen_calm(xdisplay)
    click(xdisplay, 90, sum(line) // 2 + 24)
    assert wait_call(gui, "tag_delete_prep", t, what="the deletion of the tag prepared")["args"] == ["films", "draft"]
    next_dialog(gui, xdisplay, calm, "the delete confirmation")

    # While the confirmation is open, another client stores an object with the tag.
    payload = {"key": "draft_theirs", "name": "their draft", "incident": {"$ref": "air"},
               "substrate": {"$ref": "air"}, "layers": []}
    assert other_client(port, "put", "films", ["draft"], json.dumps(payload), "")["ok"]
    rows = screenshot(xdisplay, artifact(build_dir, "gui_e2e_tag_delete_confirm.png"))
    ok = find_button(rows, (500, 405, 60, 40))   # 确认, left of 取消
    assert ok, "no confirmation button"
    t = now()
    click(xdisplay, *ok)
    assert wait_call(gui, "delete_tag", t, what="the tag delete")["args"] == ["films", "draft"]
    assert stored(port, "bandpass_draft") is None
    assert stored_name(port, "draft_theirs") == "their draft"
    # The message bar names the kept object in the status and then says what was deleted; no
    # warning, since no template was skipped.
    seen = {}

    def said():
        seen["lines"] = bar_lines(xdisplay)
        return len(seen["lines"]) >= 3 and connected not in seen["lines"][-2:]
    gui.wait_for(said, what="the status of the kept object and of the delete", seen=lambda: seen["lines"])
    screenshot(xdisplay, artifact(build_dir, "gui_e2e_tag_delete_kept.png"))
    kept, deleted = seen["lines"][-2:]
    assert kept != deleted and not kept[0] and not deleted[0], "a warning, or no status of the kept object"
    # The tree keeps the group, which holds their object now.
    wait_lines(gui, xdisplay, len(groups), what="the films groups after the delete")
