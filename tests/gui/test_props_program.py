"""The property windows of a running lumra_gui under Xvfb (Mesa llvmpipe) against
lumra_devserver with the sample data: a document of each kind opened from its
tree, the header edited and saved and read back, and a read-only remote."""
import json
import pathlib

from gui_helpers import screenshot
from menu_tree_screen import (SEED, boot, click, find_button, grab, keys, open_tree_tab, seeded_tree, text_lines,
                              type_text, wait_changed, wait_lines)

KINDS = ["material", "geometry", "films"]
NAME_FIELD = (1218, 104)          # the name row of the property window in the default layout
SAVE_BOX = (990, 90, 40, 600)     # the label column below the tabs: its only button is Save


def opens(gui):
    return [c for c in gui.calls() if c["method"] in ("tree_click", "tree_dblclick")]


def open_first_leaf(gui, display, kind_index):
    """Double-clicks the first key of the first group of a tree; returns the key opened
    (a slow first open may take the second click as a click of its own)."""
    open_tree_tab(display, kind_index)
    closed = text_lines(grab(display))
    top, bottom = closed[0]
    click(display, 60, (top + bottom) // 2)
    groups = seeded_tree(KINDS[kind_index - 1])
    first = sorted((t for t in groups if t), key=lambda t: (t.casefold(), t))[0]
    top, bottom = text_lines(wait_lines(gui, display, len(closed) + len(groups[first]), what="the first group open"))[1]
    before = len(opens(gui))
    gui.click(90, (top + bottom) // 2, count=2)
    gui.wait_for(lambda: len(opens(gui)) > before, what="the open")
    return opens(gui)[-1]["args"][1]


def validated(gui, kind):
    return sum(1 for c in gui.calls("validate_doc") if c["args"] == [kind])


def stored(server, key):
    import lumra_wrapper
    client = lumra_wrapper.Client()
    client.connect("127.0.0.1", server.port)
    reply = client.get(key)
    client.close()
    return json.loads(reply["objects"][0]["payload_json"])


def test_each_kind_opens_into_its_validated_window(gui, devserver, xdisplay, build_dir):
    boot(gui, xdisplay, devserver.port)
    for index, kind in enumerate(KINDS, start=1):
        open_first_leaf(gui, xdisplay, index)
        # The shown window asks for its validation frame after frame, after its header.
        before = validated(gui, kind)
        gui.wait_for(lambda: validated(gui, kind) >= before + 5, what=f"{kind} validation")
        methods = [c["method"] for c in gui.calls()[-6:]]
        assert "set_shell" in methods and "validate_doc" in methods, methods
        screenshot(xdisplay, pathlib.Path(build_dir) / "artifacts" / f"gui_props_{kind}.png")
    # Only the window on top asks: the films window now, none of the others.
    gui.frames_drawn(12, "frames with the films window on top")
    recent = {tuple(c["args"]) for c in gui.calls("validate_doc")[-10:]}
    assert recent == {("films",)}, recent


def test_header_edit_is_saved_and_read_back(gui, devserver, xdisplay, build_dir):
    boot(gui, xdisplay, devserver.port)
    key = open_first_leaf(gui, xdisplay, 1)
    gui.wait_for(lambda: validated(gui, "material") > 3, what="the material window")
    click(xdisplay, *NAME_FIELD)
    keys(xdisplay, "End", *["BackSpace"] * 8)
    type_text(xdisplay, "Renamed")
    gui.wait_for(lambda: gui.calls("set_shell")[-1:] and gui.calls("set_shell")[-1]["args"][:2] == ["material", "Renamed"],
                 what="the new name")
    assert gui.calls("mark_dirty"), "typing did not mark the document"
    save = find_button(grab(xdisplay), SAVE_BOX)
    assert save, "no Save button"
    click(xdisplay, *save)
    gui.wait_for(lambda: gui.calls("save_doc"), what="the save")
    screenshot(xdisplay, pathlib.Path(build_dir) / "artifacts" / "gui_props_saved.png")
    assert stored(devserver, key)["name"] == "Renamed"


def test_read_only_remote_greys_the_window(gui, start_devserver, xdisplay, build_dir):
    server = start_devserver("--db", ":memory:", "--seed", SEED, "--read-only")
    boot(gui, xdisplay, server.port)
    key = open_first_leaf(gui, xdisplay, 1)
    gui.wait_for(lambda: validated(gui, "material") > 3, what="the material window")
    name = gui.calls("set_shell")[-1]["args"][1]
    click(xdisplay, *NAME_FIELD)
    type_text(xdisplay, "zz")
    assert gui.calls("set_shell")[-1]["args"][1] == name
    assert not gui.calls("mark_dirty")
    save = find_button(grab(xdisplay), SAVE_BOX)
    if save:
        click(xdisplay, *save)
    assert not gui.calls("save_doc")
    screenshot(xdisplay, pathlib.Path(build_dir) / "artifacts" / "gui_props_read_only.png")
    assert stored(server, key)["name"] == name


VIS_TAB = (1060, 73)              # the property window's 可视化 tab in the default layout
PROPS_BOX = (990, 90, 280, 200)   # the rows below its tabs


def test_a_click_made_where_the_last_frame_had_no_pointer_switches_the_tab(gui, devserver, xdisplay):
    """The pointer leaves the tree leaf and presses the tab before any frame saw it there
    (as while a long call holds the window): the tab still takes the click."""
    boot(gui, xdisplay, devserver.port)
    open_first_leaf(gui, xdisplay, 1)
    gui.frames_drawn(3, "frames with the material shown")
    before = grab(xdisplay, PROPS_BOX)
    screen = gui.screen()
    screen.move(*VIS_TAB)
    screen.clicks(1, 1)
    wait_changed(gui, xdisplay, PROPS_BOX, before, "the visualisation tab shown")
