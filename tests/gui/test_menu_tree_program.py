"""The main menu, its shortcuts, the connection panel and the tree windows of a
running lumra_gui under Xvfb (Mesa llvmpipe) against lumra_devserver with the
sample data."""
import pathlib
import time

import pytest

from gui_helpers import free_port, screenshot
from menu_tree_screen import (BADGE_BOX, ENGLISH_ITEM, HELP_MENU, LANGUAGE_ITEM, LEFT_X1,
                              MESSAGE_LINE, QUERY_FIELD, SEED, boot, click, click_showing, count_pixels, focus_left,
                              find_button, grab, key_each, keys, pixel, open_tree_tab, orange,
                              screen_calm, seeded_tree, tab_spans, text_lines, type_each,
                              wait_lines, yellow)

KINDS = ["material", "geometry", "films"]
MENU_BOX = (150, 26, 120, 60)       # below the Help menu's title
SUBMENU_BOX = (240, 60, 100, 60)    # right of the language item


def panel_shown(rows):
    """The left column's window draws its right border."""
    border = [pixel(rows, LEFT_X1 - 1, y) for y in range(100, 600)]
    return sum(1 for p in border if 50 < p[0] < 90 and p[2] > p[0]) > 400


# ---------------------------------------------------------------- trees

def test_trees_show_the_seeded_objects_by_tag(gui, devserver, xdisplay, build_dir):
    boot(gui, xdisplay, devserver.port)
    for index, kind in enumerate(KINDS, start=1):
        groups = seeded_tree(kind)
        open_tree_tab(xdisplay, index)
        lines = text_lines(grab(xdisplay))
        assert len(lines) == len(groups), (kind, lines)
        # Open each group in turn (all of them open need not fit the window) and close it again.
        for n, ((top, bottom), keys_) in enumerate(zip(lines, iter_sorted(groups))):
            click(xdisplay, 60, (top + bottom) // 2)
            wait_lines(gui, xdisplay, len(groups) + len(keys_), what=f"{kind} group {n} open")
            if not n:
                screenshot(xdisplay, pathlib.Path(build_dir) / "artifacts" / f"gui_tree_{kind}.png")
            click(xdisplay, 60, (top + bottom) // 2)
            wait_lines(gui, xdisplay, len(groups), what=f"{kind} group {n} closed")
    # Clicking groups selects tags and opens nothing: no open went to the session.
    assert gui.calls("tree_click") == [] and gui.calls("tree_dblclick") == []


def test_query_narrows_the_tree(gui, devserver, xdisplay):
    boot(gui, xdisplay, devserver.port)
    open_tree_tab(xdisplay, 1)
    click(xdisplay, *QUERY_FIELD)
    type_each(gui, xdisplay, "sio2")
    sent = [c["args"] for c in gui.calls("set_filter")]
    assert sent == [["material", "s"], ["material", "si"], ["material", "sio"], ["material", "sio2"]]
    # Each edit reloads that tree, after its filter was set.
    gui.wait_for(lambda: len(gui.calls("tree_flat")) >= 3 + 4, what="the reloads of the tree")
    assert len(gui.calls("tree_flat")) == 3 + 4
    assert gui.calls("tree_flat")[-1]["args"] == ["material"]
    assert gui.calls("tree_flat")[-1]["t"] >= gui.calls("set_filter")[-1]["t"]
    groups = [t for t, ks in seeded_tree("material").items() if "sio2_fused_const" in ks]
    wait_lines(gui, xdisplay, len(groups), what="the narrowed tree")
    # Emptying the query shows every group again.
    key_each(gui, xdisplay, ["BackSpace"] * 4, "set_filter")
    assert gui.calls("set_filter")[-1]["args"] == ["material", ""]
    wait_lines(gui, xdisplay, len(seeded_tree("material")), what="the whole tree")


def test_shortcuts_are_ignored_while_a_text_field_is_active(gui, devserver, xdisplay):
    boot(gui, xdisplay, devserver.port)
    open_tree_tab(xdisplay, 1)
    before = len(text_lines(grab(xdisplay)))
    click(xdisplay, *QUERY_FIELD)
    type_each(gui, xdisplay, "x")
    seen = {}

    def narrowed_shown():
        seen["n"] = len(text_lines(grab(xdisplay)))
        return seen["n"] < before
    gui.wait_for(narrowed_shown, what="the tree narrowed by the query")
    narrowed = seen["n"]
    keys(xdisplay, "ctrl+b", "F5", "Down", "Delete", "ctrl+s", "ctrl+grave")
    # One more character and its removal: the program has handled every key before them.
    type_each(gui, xdisplay, "y")
    key_each(gui, xdisplay, ["BackSpace"], "set_filter")
    # The keys went to the field, which kept its text (Delete at its end removes nothing).
    assert [c["args"] for c in gui.calls("set_filter")][-3:] == \
        [["material", "x"], ["material", "xy"], ["material", "x"]]
    assert gui.calls("refresh") == [] and gui.calls("tree_click") == []
    rows = wait_lines(gui, xdisplay, narrowed, what="the narrowed tree with no group opened by Down")
    assert panel_shown(rows), "Ctrl+B hid the panel while typing"
    assert count_pixels(rows, MESSAGE_LINE, yellow) == 0, "a shortcut posted a warning while typing"

    # Out of the field the same keys act.
    click(xdisplay, 700, 400)
    assert gui.calls("refresh") == []
    keys(xdisplay, "F5")
    gui.wait_for(lambda: len(gui.calls("refresh")) == 1, what="the refresh of F5")
    keys(xdisplay, "ctrl+b")
    gui.wait_for(lambda: not panel_shown(grab(xdisplay)), what="Ctrl+B hiding the panel")
    keys(xdisplay, "ctrl+b")
    gui.wait_for(lambda: panel_shown(grab(xdisplay)), what="Ctrl+B showing the panel")


def test_arrow_keys_select_and_open_groups_in_the_focused_tree(gui, devserver, xdisplay):
    boot(gui, xdisplay, devserver.port)
    open_tree_tab(xdisplay, 1)
    groups = seeded_tree("material")
    click(xdisplay, 700, 400)  # the tree keeps the arrow keys when another window has the focus
    keys(xdisplay, "Down")
    # Down without a selection selects the first leaf, opens its group and the document.
    first = next(iter_sorted(groups))
    gui.wait_for(lambda: [c["args"] for c in gui.calls("tree_click")][:1] == [["material", first[0]]],
                 what="the open of the first leaf")
    wait_lines(gui, xdisplay, len(groups) + len(first), what="the first group open")
    assert [c["args"] for c in gui.calls("tree_click")] == [["material", first[0]]]


def iter_sorted(groups):
    """Groups in the order of the session's tree: tags ignoring case, the untagged last."""
    order = sorted((t for t in groups if t), key=lambda t: (t.casefold(), t))
    return (groups[t] for t in order + ([""] if "" in groups else []))


# ---------------------------------------------------------------- menu

def test_language_switch_changes_titles_and_keeps_the_layout(gui, devserver, xdisplay, build_dir):
    boot(gui, xdisplay, devserver.port)
    focus_left(xdisplay)
    rows = grab(xdisplay)
    zh_tabs = tab_spans(rows)
    bundles = len(gui.calls("i18n_bundle_json"))
    click_showing(gui, xdisplay, *HELP_MENU, MENU_BOX, "the Help menu")
    click_showing(gui, xdisplay, *LANGUAGE_ITEM, SUBMENU_BOX, "the language submenu")
    click(xdisplay, *ENGLISH_ITEM)
    gui.wait_for(lambda: len(gui.calls("i18n_bundle_json")) > bundles, what="the English bundle")
    assert [c["args"] for c in gui.calls("set_language")] == [["en"]]
    assert len(gui.calls("i18n_bundle_json")) == bundles + 1
    focus_left(xdisplay)
    seen = {}

    def retitled():
        seen["tabs"] = tab_spans(grab(xdisplay))
        return len(seen["tabs"]) == 4 and seen["tabs"][-1][1] > zh_tabs[-1][1]
    gui.wait_for(retitled, what="the English tab titles", seen=lambda: seen.get("tabs"))
    after = screenshot(xdisplay, pathlib.Path(build_dir) / "artifacts" / "gui_language_en.png")
    en_tabs = tab_spans(after)
    assert len(en_tabs) == 4 and en_tabs[0][0] == zh_tabs[0][0]
    assert en_tabs[-1][1] > zh_tabs[-1][1], "the tab titles did not change"
    # The dock layout is the same: an empty row across every column is unchanged.
    assert after[400] == rows[400]
    assert [r[LEFT_X1 * 3 - 3:LEFT_X1 * 3] for r in after[60:700]] == \
        [r[LEFT_X1 * 3 - 3:LEFT_X1 * 3] for r in rows[60:700]]


# ---------------------------------------------------------------- connection panel

@pytest.mark.parametrize("read_only", [True, False])
def test_read_only_badge(gui, start_devserver, xdisplay, build_dir, read_only):
    args = ["--db", ":memory:", "--seed", SEED] + (["--read-only"] if read_only else [])
    server = start_devserver(*args)
    boot(gui, xdisplay, server.port)
    name = "gui_conn_readonly.png" if read_only else None
    rows = screenshot(xdisplay, name and pathlib.Path(build_dir) / "artifacts" / name)
    badge = count_pixels(rows, BADGE_BOX, orange)
    assert (badge > 20) == read_only, badge
    # Connected either way: no reconnect button.
    assert find_button(rows, (5, 105, 200, 60)) is None


def test_reconnect_button_after_the_server_is_back(gui, xdisplay, start_devserver, build_dir):
    port = free_port()
    boot(gui, xdisplay, port)
    keys(xdisplay, "Escape")  # the error dialog of the failed boot
    button = find_button(grab(xdisplay), (5, 105, 200, 60))
    assert button, "no reconnect button while disconnected"
    # Just after a periodic attempt, so the button's attempt is told apart by its time.
    n = len(gui.calls("try_reconnect"))
    gui.wait_for(lambda: len(gui.calls("try_reconnect")) > n, what="a periodic attempt")
    periodic = gui.calls("try_reconnect")[-1]["t"]
    start_devserver("--port", port, "--db", ":memory:", "--seed", SEED)
    click(xdisplay, *button)

    def mirrored_after_attempt():
        attempts = [c["t"] for c in gui.calls("try_reconnect") if c["t"] > periodic]
        return attempts and all(any(c["t"] > attempts[0] for c in gui.calls(m))
                                for m in ("shell_json", "workspace_json")) and attempts[0]
    gui.wait_for(mirrored_after_attempt, what="a reconnect with shells and workspace mirrored")
    first = mirrored_after_attempt()
    assert first - periodic < 1.6, "the button made no attempt of its own"
    # The trees are not reloaded by the button.
    assert not any(c["t"] > first for c in gui.calls("tree_flat"))
    rows = screenshot(xdisplay, pathlib.Path(build_dir) / "artifacts" / "gui_reconnected.png")
    assert find_button(rows, (5, 105, 200, 60)) is None, "the button stays after the reconnect"


# ---------------------------------------------------------------- context menu

def test_failing_protection_query_keeps_the_tree_drawn(gui, devserver, xdisplay, build_dir):
    boot(gui, xdisplay, devserver.port, LUMRA_SESSION_FAIL="is_delete_protected")
    open_tree_tab(xdisplay, 1)
    closed = text_lines(grab(xdisplay))
    first = closed[0]
    click(xdisplay, 60, sum(first) // 2)          # open the first group
    seen = {}

    def group_open():
        seen["lines"] = text_lines(grab(xdisplay))
        return len(seen["lines"]) > len(closed)
    gui.wait_for(group_open, what="the first group open")
    leaf = seen["lines"][1]
    calm = screen_calm(xdisplay)
    click(xdisplay, 80, sum(leaf) // 2, button=3)

    def worded():
        return [c["args"][0] for c in gui.calls("userize_message")]
    gui.wait_for(lambda: any(w.startswith("is_delete_protected") for w in worded()),
                 what="the protection failure shown")
    gui.wait_for(lambda: screen_calm(xdisplay) != calm, what="the error dialog")
    screenshot(xdisplay, pathlib.Path(build_dir) / "artifacts" / "gui_protect_failed.png")
    keys(xdisplay, "Escape")                       # close the error dialog
    gui.wait_for(lambda: screen_calm(xdisplay) == calm, what="the error dialog closed")
    asked = len(gui.calls("is_delete_protected"))
    click(xdisplay, 80, sum(leaf) // 2, button=3)
    gui.wait_for(lambda: len(gui.calls("is_delete_protected")) > asked,
                 what="the reopened menu asking again")
    gui.stop()
    assert "frame error" not in gui.proc.stderr.read()


@pytest.mark.parametrize("read_only", [False, True])
def test_leaf_menu_asks_for_protection_only_while_writing_is_allowed(gui, start_devserver, xdisplay,
                                                                     read_only):
    server = start_devserver(*(["--db", ":memory:", "--seed", SEED] + (["--read-only"] if read_only else [])))
    boot(gui, xdisplay, server.port)
    open_tree_tab(xdisplay, 1)
    closed = text_lines(grab(xdisplay))
    first = closed[0]
    click(xdisplay, 60, sum(first) // 2)
    leaf = text_lines(wait_lines(gui, xdisplay, len(closed) + len(next(iter_sorted(seeded_tree("material"))))))[1]
    click_showing(gui, xdisplay, 80, sum(leaf) // 2, (84, sum(leaf) // 2 + 6, 120, 30), "the leaf's menu", button=3)
    if read_only:
        gui.frames_drawn(6, "the leaf's menu")
        assert gui.calls("is_delete_protected") == []
    else:
        # Every frame while the menu is open, for the leaf under it.
        gui.wait_for(lambda: len(gui.calls("is_delete_protected")) > 3, what="the menu's frames")
        asked = [c["args"] for c in gui.calls("is_delete_protected")]
        assert set(map(tuple, asked)) == {("air",)}
    # The group's menu holds "删除" only; choosing it prepares the deletion of the tag.
    keys(xdisplay, "Escape")
    menu = (40, sum(first) // 2 + 8, 160, 40)
    click_showing(gui, xdisplay, 60, sum(first) // 2, menu, "the group's menu", button=3)
    t = time.time()
    click(xdisplay, 90, sum(first) // 2 + 24)
    if not read_only:
        gui.wait_for(lambda: gui.calls("tag_delete_prep"), what="the deletion of the tag prepared")
    else:
        gui.frames_until(t + 1.0, "frames after choosing the item")
    assert len(gui.calls("tag_delete_prep")) == (0 if read_only else 1)
