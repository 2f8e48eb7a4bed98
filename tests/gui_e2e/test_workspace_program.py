"""Editors, documents, deletion, the close prompt and the remote switch of a
running lumra_gui under Xvfb (Mesa llvmpipe) against lumra_devserver with the
sample data."""
import json
import pathlib

import pytest

import lumra_wrapper as lw
from gui_helpers import screenshot
from menu_tree_screen import SEED, boot, click, grab, keys, open_tree_tab, screen_calm, text_lines
from program_screen import (EDITOR_AREA, NEW_ITEMS, NEW_MENU, RESET_LAYOUT, VIEW_MENU, calls_after,
                            closed_within, double_click, now, open_group, wait_call, wait_tabs)


def artifact(build_dir, name):
    return pathlib.Path(build_dir) / "artifacts" / name


def focused_ids(gui):
    return [c["args"][0] for c in gui.calls("focus_editor")]


def new_document(gui, display, kind):
    t = now()
    click(display, *NEW_MENU, settle=0.6)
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
    double_click(xdisplay, sum(tabs[0]) // 2, 34)
    assert wait_call(gui, "pin_editor", t, what="the pin by the tab")["args"] == [first]
    click(xdisplay, 90, sum(leaves[2]) // 2)
    second = wait_call(gui, "focus_editor", t, what="the second preview focused")["args"][0]
    assert second != first
    wait_tabs(gui, xdisplay, 2, "pinned and preview editors")

    # Open beside, from the leaf's context menu: an editor of its own.
    t = now()
    click(xdisplay, 90, sum(leaves[3]) // 2, button=3, settle=0.6)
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
    click(xdisplay, *VIEW_MENU, settle=0.6)
    click(xdisplay, *RESET_LAYOUT, settle=1.0)
    wait_tabs(gui, xdisplay, 4, "the editors after the layout reset")
    screenshot(xdisplay, artifact(build_dir, "gui_e2e_layout_reset.png"))

    # Ctrl+W closes the focused new document; the most recently used other editor takes the focus.
    t = now()
    click(xdisplay, *EDITOR_AREA, settle=0.6)
    keys(xdisplay, "ctrl+w")
    assert wait_call(gui, "close_editor", t, what="the close")["args"] == [new, "request"]
    assert wait_call(gui, "focus_editor", t, what="the refocus")["args"] == [first]
    wait_tabs(gui, xdisplay, 3, "the editors left")
