"""Editors, documents, deletion, the close prompt and the remote switch of a
running lumra_gui under Xvfb (Mesa llvmpipe) against lumra_devserver with the
sample data."""
import json
import pathlib

import pytest

import lumra_wrapper as lw
from gui_helpers import free_port, screenshot
from menu_tree_screen import (SEED, boot, click, click_showing, find_button, grab, keys, open_tree_tab,
                              pixel, screen_calm, seeded_tree, type_text, wait_lines)
from program_screen import (EDITOR_AREA, NEW_ITEMS, NEW_MENU, RESET_LAYOUT, VIEW_MENU, calls_after,
                            closed_within, double_click, group_order, now, open_group, shortcut,
                            until_call, wait_call, wait_tabs)


def artifact(build_dir, name):
    return pathlib.Path(build_dir) / "artifacts" / name


def focused_ids(gui):
    return [c["args"][0] for c in gui.calls("focus_editor")]


def new_document(gui, display, kind):
    t = now()
    click_showing(gui, display, *NEW_MENU, (NEW_MENU[0] - 20, 30, 120, 70), "the New menu")
    click(display, *NEW_ITEMS[kind])
    wait_call(gui, "new_blank", t, what=f"the new {kind}")
    return wait_call(gui, "focus_editor", t, what="the new editor focused")["args"][0]


# ---------------------------------------------------------------- editors

def test_preview_pin_beside_new_docking_and_close(gui, devserver, xdisplay, build_dir):
    boot(gui, xdisplay, devserver.port)
    open_tree_tab(xdisplay, 1)
    leaves = open_group(gui, xdisplay, "material", "glass")
    assert len(leaves) >= 4

    # A click previews; a click on another leaf swaps the same preview editor.
    click(xdisplay, 90, sum(leaves[0]) // 2)
    first = wait_call(gui, "focus_editor", 0, what="the preview focused")["args"][0]
    wait_tabs(gui, xdisplay, 1, "the preview editor")
    t = now()
    click(xdisplay, 90, sum(leaves[1]) // 2)
    wait_call(gui, "tree_click", t)
    assert wait_call(gui, "focus_editor", t)["args"] == [first]
    tabs = wait_tabs(gui, xdisplay, 1, "the swapped preview")

    # A double-click on its tab pins it: the next click opens a second preview.
    t = now()
    pinned = until_call(gui, lambda: double_click(xdisplay, sum(tabs[0]) // 2, 34), "pin_editor",
                        "the double-click on the tab")
    assert pinned["args"] == [first]
    click(xdisplay, 90, sum(leaves[2]) // 2)
    second = wait_call(gui, "focus_editor", t, what="the second preview focused")["args"][0]
    assert second != first
    wait_tabs(gui, xdisplay, 2, "pinned and preview editors")

    # Open beside, from the leaf's context menu: an editor of its own.
    t = now()
    click_showing(gui, xdisplay, 90, sum(leaves[3]) // 2, (100, sum(leaves[3]) // 2 + 8, 120, 20), "the leaf's menu",
                  button=3)
    click(xdisplay, 125, sum(leaves[3]) // 2 + 19)
    wait_call(gui, "open_beside", t, what="the open beside")
    beside = wait_call(gui, "focus_editor", t)["args"][0]
    assert beside not in (first, second)
    tabs = wait_tabs(gui, xdisplay, 3, "three editors")

    # The first editor focused again by its tab, then a new document.
    t = now()
    click(xdisplay, sum(tabs[0]) // 2, 34)
    assert wait_call(gui, "focus_editor", t, what="the focus by the tab")["args"] == [first]
    new = new_document(gui, xdisplay, "material")
    assert new not in (first, second, beside)
    wait_tabs(gui, xdisplay, 4, "four editors docked in the centre")
    screenshot(xdisplay, artifact(build_dir, "gui_e2e_docked.png"))

    # After a layout reset every editor is docked in the centre again.
    click_showing(gui, xdisplay, *VIEW_MENU, (VIEW_MENU[0] - 10, RESET_LAYOUT[1] - 8, 120, 16), "the View menu")
    click(xdisplay, *RESET_LAYOUT)
    wait_tabs(gui, xdisplay, 4, "the editors after the layout reset")
    screenshot(xdisplay, artifact(build_dir, "gui_e2e_layout_reset.png"))

    # Ctrl+W closes the focused new document; the most recently used other editor takes the focus.
    t = now()
    click(xdisplay, *EDITOR_AREA)
    keys(xdisplay, "ctrl+w")
    assert wait_call(gui, "close_editor", t, what="the close")["args"] == [new, "request"]
    assert wait_call(gui, "focus_editor", t, what="the refocus")["args"] == [first]
    wait_tabs(gui, xdisplay, 3, "the editors left")


# ---------------------------------------------------------------- saving

NAME_FIELD = (1215, 105)       # the property window's name field
SAVE_AS_OK = (450, 443)


def test_ctrl_s_on_a_new_document_saves_it_under_a_new_key(gui, devserver, xdisplay, build_dir):
    boot(gui, xdisplay, devserver.port)
    new = new_document(gui, xdisplay, "material")
    click(xdisplay, *NAME_FIELD)
    type_text(xdisplay, "E2E glass")
    keys(xdisplay, "Return")
    click(xdisplay, *EDITOR_AREA)
    # taken before the key: the dialog may already be up once save_doc shows in the log
    calm = screen_calm(xdisplay)
    saved = shortcut(gui, xdisplay, "ctrl+s", "save_doc")
    doc_id = saved["args"][0]
    assert doc_id
    # The session asks for a key: the save-as dialog proposes one from the name.
    gui.wait_for(lambda: screen_calm(xdisplay) != calm or calls_after(gui, "save_doc", saved["t"]),
                 what="the save-as dialog")
    screenshot(xdisplay, artifact(build_dir, "gui_e2e_save_as.png"))
    t = now()
    click(xdisplay, *SAVE_AS_OK)
    confirmed = wait_call(gui, "confirm_save_as", t, what="the save-as confirmed")
    assert confirmed["args"][:2] == ["material", "e2e_glass"]

    client = lw.Client()
    client.connect(devserver.host, devserver.port)
    try:
        got = client.get("e2e_glass")
    finally:
        client.close()
    assert got["ok"], got
    (obj,) = got["objects"]
    assert obj["kind"] == "material"
    payload = json.loads(obj["payload_json"])
    assert payload["type"] == "isotropic_dispersion" and payload["n"]["value"] == 1.5
    # The editor stays on the document, now under its key.
    assert new in [c["args"][0] for c in gui.calls("focus_editor")]


def is_button(p):
    """The colour find_button looks for: a framed widget of the dark style."""
    return p[2] > 90 and p[2] - p[0] > 50 and p[0] < 80


def connected_client(server):
    client = lw.Client()
    client.connect(server.host, server.port)
    return client


# ---------------------------------------------------------------- deleting and refreshing

def test_delete_key_confirm_and_refresh(gui, devserver, xdisplay, build_dir):
    boot(gui, xdisplay, devserver.port)
    open_tree_tab(xdisplay, 1)
    groups = len(group_order("material"))
    leaves = open_group(gui, xdisplay, "material", "models")
    t = now()
    click(xdisplay, 90, sum(leaves[0]) // 2)
    key = wait_call(gui, "tree_click", t, what="the leaf opened")["args"][1]

    # The Delete key asks for a confirmation, which deletes the object.
    calm = screen_calm(xdisplay)
    shortcut(gui, xdisplay, "Delete", "is_delete_protected")
    gui.wait_for(lambda: screen_calm(xdisplay) != calm, what="the delete confirmation")
    rows = screenshot(xdisplay, artifact(build_dir, "gui_e2e_delete_confirm.png"))
    ok = find_button(rows, (430, 400, 200, 45))
    assert ok, "no confirmation button"
    t = now()
    click(xdisplay, *ok)
    assert wait_call(gui, "delete_key", t, what="the delete")["args"] == [key]
    wait_lines(gui, xdisplay, groups + len(leaves) - 1, what="the tree without the deleted leaf")
    client = connected_client(devserver)
    try:
        assert not client.get(key)["ok"]
        # Deleted elsewhere: F5 shows the database as it is now.
        other = next(k for k in seeded_tree("material")["models"] if k != key)
        assert client.delete(other)["ok"]
    finally:
        client.close()
    click(xdisplay, 150, 650)
    shortcut(gui, xdisplay, "F5", "refresh")
    wait_lines(gui, xdisplay, groups + len(leaves) - 2, what="the tree after the refresh")


def test_refresh_after_a_delete_elsewhere_leaves_no_editor_of_the_object(gui, devserver, xdisplay):
    boot(gui, xdisplay, devserver.port)
    open_tree_tab(xdisplay, 1)
    leaves = open_group(gui, xdisplay, "material", "models")
    t = now()
    click(xdisplay, 90, sum(leaves[0]) // 2)
    key = wait_call(gui, "tree_click", t, what="the leaf opened")["args"][1]
    wait_call(gui, "focus_editor", t, what="its preview focused")
    wait_tabs(gui, xdisplay, 1, "the preview editor")

    client = connected_client(devserver)
    try:
        assert client.delete(key)["ok"]
    finally:
        client.close()
    click(xdisplay, 150, 650)
    refreshed = shortcut(gui, xdisplay, "F5", "refresh")
    # The session closed the editor with the document: the program lets it go.
    wait_call(gui, "workspace_json", refreshed["t"], what="the editors read after the refresh")
    wait_tabs(gui, xdisplay, 0, "no editor of the deleted object")


# ---------------------------------------------------------------- closing the program

HERE = pathlib.Path(__file__).resolve().parent


@pytest.fixture
def dirty_gui(build_dir, tmp_path):
    from gui_helpers import GuiRun
    run = GuiRun(build_dir, tmp_path, session_dir=HERE / "dirty_session" / "clients")
    yield run
    run.stop()


def test_close_asks_about_an_unsaved_document_and_dont_save_closes(dirty_gui, devserver, xdisplay,
                                                                    build_dir):
    gui = dirty_gui
    boot(gui, xdisplay, devserver.port, LUMRA_TEST_DIRTY="material:air")
    wait_tabs(gui, xdisplay, 1, "the edited document's editor")
    calm = screen_calm(xdisplay)
    gui.request_close(xdisplay)
    gui.wait_for(lambda: screen_calm(xdisplay) != calm, what="the unsaved-changes prompt")
    screenshot(xdisplay, artifact(build_dir, "gui_e2e_close_prompt.png"))
    assert gui.proc.poll() is None, "the window closed with an unsaved document"
    # N answers Don't save: the document is dropped, the program stays until asked again.
    t = now()
    keys(xdisplay, "n")
    unloaded = wait_call(gui, "unload_document", t, what="the document dropped")
    assert unloaded["args"][0]
    assert gui.proc.poll() is None
    gui.request_close(xdisplay)
    assert closed_within(gui.proc, 10) == 0


def test_failing_unsaved_list_keeps_the_window(gui, devserver, xdisplay, build_dir):
    boot(gui, xdisplay, devserver.port, LUMRA_SESSION_FAIL="dirty_queue_json")
    calm = screen_calm(xdisplay)
    gui.request_close(xdisplay)
    gui.wait_for(lambda: screen_calm(xdisplay) != calm, what="the error dialog")
    screenshot(xdisplay, artifact(build_dir, "gui_e2e_close_failed.png"))
    gui.frames_drawn(10, "frames with the error dialog")
    assert gui.proc.poll() is None, "a failed read of the unsaved list closed the window"
    assert gui.window_id(xdisplay)
    # The failure is shown once; closed again with nothing unsaved, the program ends.
    keys(xdisplay, "Escape")
    gui.wait_for(lambda: screen_calm(xdisplay) == calm, what="the error dialog closed")
    gui.request_close(xdisplay)
    assert closed_within(gui.proc, 10) == 0


def test_an_unread_unsaved_list_offers_to_close_without_saving(dirty_gui, devserver, xdisplay,
                                                               build_dir):
    gui = dirty_gui
    boot(gui, xdisplay, devserver.port, LUMRA_TEST_DIRTY="material:air",
         LUMRA_SESSION_FAIL="dirty_queue_json")
    wait_tabs(gui, xdisplay, 1, "the edited document's editor")
    calm = screen_calm(xdisplay)
    gui.request_close(xdisplay)
    gui.wait_for(lambda: screen_calm(xdisplay) != calm, timeout=10, what="the error dialog")
    rows = screenshot(xdisplay, artifact(build_dir, "gui_e2e_close_unread.png"))
    assert gui.proc.poll() is None, "a failed read of the unsaved list closed the window"
    # Beside the dialog's close button: close without saving, which ends the program.
    box = (300, 390, 680, 45)
    first = find_button(rows, box)
    assert first, "no button in the error dialog"
    right = max(x for x in range(box[0], box[0] + box[2]) if is_button(pixel(rows, x, first[1])))
    assert right > first[0] + 60, "only one button in the error dialog"
    # The click ends the program: no frame after it is waited for.
    gui.move(right - 15, first[1])
    gui.screen().clicks(1, 1)
    assert closed_within(gui.proc, 10) == 0


# ---------------------------------------------------------------- another remote

def test_switch_to_a_second_remote(gui, start_devserver, xdisplay, tmp_path, build_dir):
    first = start_devserver("--db", ":memory:", "--seed", SEED)
    objects = json.loads(SEED.read_text(encoding="utf-8"))["objects"]
    only = dict(next(o for o in objects if o["kind"] == "material" and o["key"] == "air"), tags=["second"])
    seed = tmp_path / "second.json"
    seed.write_text(json.dumps({"objects": [only]}), encoding="utf-8")
    second = start_devserver("--db", ":memory:", "--seed", seed)
    gui.write_config(first.port)
    text = gui.config.read_text(encoding="utf-8").replace(
        "gui:", f"    - name: second\n      host: 127.0.0.1\n      port: {second.port}\ngui:", 1)
    gui.config.write_text(text, encoding="utf-8")
    gui.start(xdisplay)
    gui.wait_for(lambda: len(gui.calls("tree_flat")) >= 3, what="the end of the boot")

    # An editor of the first remote's object, dropped by the switch.
    open_tree_tab(xdisplay, 1)
    leaves = open_group(gui, xdisplay, "material", "glass")
    click(xdisplay, 90, sum(leaves[0]) // 2)
    wait_tabs(gui, xdisplay, 1, "an editor before the switch")

    open_tree_tab(xdisplay, 0)
    t = now()
    click_showing(gui, xdisplay, 50, 118, (60, 126, 100, 20), "the remote's menu", button=3)
    screenshot(xdisplay, artifact(build_dir, "gui_e2e_remote_menu.png"))
    click(xdisplay, 90, 137)
    assert wait_call(gui, "set_connection", t, what="the switch")["args"] == ["second"]
    gui.wait_for(lambda: len(calls_after(gui, "tree_flat", t)) >= 3, what="the trees read again")
    wait_tabs(gui, xdisplay, 0, "no editor after the switch")
    open_tree_tab(xdisplay, 1, groups=1)
    screenshot(xdisplay, artifact(build_dir, "gui_e2e_second_remote.png"))


# ---------------------------------------------------------------- lost connection

RECONNECT_BUTTON_BOX = (5, 105, 200, 60)   # below the remotes in the connection panel


def stored_name(port, key):
    client = lw.Client()
    client.connect("127.0.0.1", port)
    try:
        got = client.get(key)
    finally:
        client.close()
    assert got["ok"], got
    return json.loads(got["objects"][0]["payload_json"])["name"]


def test_lost_server_is_noticed_and_the_unsaved_edit_saved_once_it_is_back(
        gui, start_devserver, xdisplay, tmp_path, build_dir):
    port = free_port()
    db = tmp_path / "db.sqlite"
    server = start_devserver("--port", port, "--db", db, "--seed", SEED)
    boot(gui, xdisplay, port)
    open_tree_tab(xdisplay, 1)
    leaves = open_group(gui, xdisplay, "material", "glass")
    click(xdisplay, 90, sum(leaves[0]) // 2)
    key = wait_call(gui, "tree_click", 0, what="the open")["args"][1]
    wait_tabs(gui, xdisplay, 1, "the editor of the object")
    t = now()
    click(xdisplay, *NAME_FIELD)
    keys(xdisplay, "ctrl+a")
    type_text(xdisplay, "Kept glass")
    keys(xdisplay, "Return")
    wait_call(gui, "mark_dirty", t, what="the edit marked unsaved")

    # The server dies; one action finds out, and the program keeps trying to reconnect.
    open_tree_tab(xdisplay, 2)
    other = open_group(gui, xdisplay, "geometry", group_order("geometry")[0])
    server.proc.kill()
    server.proc.wait()
    lost = now()
    click(xdisplay, 90, sum(other[0]) // 2)
    wait_call(gui, "tree_click", lost, what="the open of a geometry")
    gui.wait_for(lambda: len(calls_after(gui, "try_reconnect", lost)) >= 3, what="reconnect attempts")
    attempts = [c["t"] for c in calls_after(gui, "try_reconnect", lost)]
    # Every 2 s of frames; only the first may come sooner.
    assert all(b - a > 1.9 for a, b in zip(attempts[1:], attempts[2:])), attempts
    keys(xdisplay, "Escape")  # the error dialog of the open
    open_tree_tab(xdisplay, 0)
    rows = screenshot(xdisplay, artifact(build_dir, "gui_e2e_connection_lost.png"))
    assert find_button(rows, RECONNECT_BUTTON_BOX), "no reconnect button after the loss"

    # The server is back on the same port: the next attempt connects and mirrors again.
    start_devserver("--port", port, "--db", db)
    back = now()

    def mirrored():
        tries = [c["t"] for c in calls_after(gui, "try_reconnect", back)]
        return tries and all(calls_after(gui, m, tries[-1]) for m in ("shell_json", "workspace_json"))
    gui.wait_for(mirrored, what="the reconnect with shells and workspace mirrored")
    wait_tabs(gui, xdisplay, 1, "the editor back")
    gui.wait_for(lambda: find_button(grab(xdisplay), RECONNECT_BUTTON_BOX) is None,
                 what="the reconnect button gone")

    # The edit is still unsaved, its editor focused again: Ctrl+S saves it.
    assert stored_name(port, key) != "Kept glass"
    saved = shortcut(gui, xdisplay, "ctrl+s", "save_doc")
    assert saved["args"][0]
    gui.wait_for(lambda: stored_name(port, key) == "Kept glass", what="the edit stored",
                 seen=lambda: stored_name(port, key))
