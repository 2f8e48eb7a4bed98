"""Typing into the number fields of a running lumra_gui under Xvfb against
lumra_devserver: a value the session refuses while it is typed neither opens
a dialog nor takes the focus, and a typed coefficient recomputes the plot once."""
import pathlib

from gui_helpers import screenshot
from menu_tree_screen import (SEED, boot, click, count_pixels, grab, keys, open_tree_tab, screen_calm,
                              text_lines, xdo)

import test_props_program as props

DEPTH_FIELD = (1150, 496)          # the selected layer's depth in the films window of the default layout
DEPTH_BOX = (1120, 484, 74, 24)
TYPE_LABEL = (1010, 466)           # a label of the same table: a click there leaves the field
MESSAGE_BOX = (1120, 508, 140, 24)  # right under the depth field
CALM = ((400, 150), (150, 650), (600, 13), (640, 690))  # away from the property window


def red(r, g, b):                  # error text (1.0, 0.35, 0.25)
    return r > 200 and 60 < g < 130 and b < 100


def frames_later(gui, kind, n=3):
    """Waits until the window has drawn n more frames (one validation each)."""
    before = props.validated(gui, kind)
    gui.wait_for(lambda: props.validated(gui, kind) >= before + n, what=f"{n} frames of the {kind} window")


def sends(gui, value):
    return [c for c in gui.calls("set_films_layer_field") if c["args"][1:] == ["depth", value]]


def test_refused_depth_keeps_the_focus_and_the_typing(gui, devserver, xdisplay, build_dir):
    boot(gui, xdisplay, devserver.port)
    key = props.open_first_leaf(gui, xdisplay, 3)
    assert key == "ar_quarterwave_550"
    xdo(xdisplay, "mousemove", 640, 780)
    frames_later(gui, "films")
    stored_view = grab(xdisplay, DEPTH_BOX)
    calm = screen_calm(xdisplay, CALM)

    # A refused value: no dialog, the message under the field, the form read again once left.
    click(xdisplay, *DEPTH_FIELD)
    keys(xdisplay, "ctrl+a")
    xdo(xdisplay, "type", "--delay", "80", "--", "-1")
    gui.wait_for(lambda: sends(gui, "-1"), what="the send of -1")
    frames_later(gui, "films")
    rows = grab(xdisplay)
    screenshot(xdisplay, pathlib.Path(build_dir) / "artifacts" / "gui_props_refused_typing.png")
    assert screen_calm(xdisplay, CALM) == calm, "a dialog opened"
    assert count_pixels(rows, MESSAGE_BOX, red) > 20, "no message under the field"
    assert not gui.calls("close_films_editor")
    rereads = len(gui.calls("films_layer_fields_json"))
    click(xdisplay, *TYPE_LABEL)
    xdo(xdisplay, "mousemove", 640, 780)
    gui.wait_for(lambda: len(gui.calls("films_layer_fields_json")) > rereads, what="the form read again")
    frames_later(gui, "films")
    rows = grab(xdisplay)
    screenshot(xdisplay, pathlib.Path(build_dir) / "artifacts" / "gui_props_refused_left.png")
    assert screen_calm(xdisplay, CALM) == calm, "a dialog opened"
    assert count_pixels(rows, MESSAGE_BOX, red) > 20, "the message left the field"
    assert grab(xdisplay, DEPTH_BOX) == stored_view, "the field does not show the stored value"

    # 0.2 typed over a refused 0: every key reaches the field.
    click(xdisplay, *DEPTH_FIELD)
    keys(xdisplay, "ctrl+a")
    xdo(xdisplay, "type", "--delay", "120", "0.2")
    gui.wait_for(lambda: sends(gui, "0.200000003"), what="the send of 0.2")
    assert sends(gui, "0"), "the refused 0 was not sent"
    click(xdisplay, *TYPE_LABEL)
    frames_later(gui, "films")
    save = props.find_button(grab(xdisplay), props.SAVE_BOX)
    assert save, "no Save button"
    click(xdisplay, *save)
    gui.wait_for(lambda: gui.calls("save_doc"), what="the save")
    layers = props.stored(devserver, key)["layers"]
    # The field holds single precision: 0.2 is sent and stored as 0.200000003.
    assert [round(layer.get("depth", layer.get("thickness_um")), 6) for layer in layers] == [0.2]


def open_second_group_leaf(gui, display, kind_index, group):
    """Opens the first key of the tree's group at index `group` by a double click."""
    open_tree_tab(display, kind_index)
    top, bottom = text_lines(grab(display))[group]
    click(display, 60, (top + bottom) // 2)
    top, bottom = text_lines(grab(display))[group + 1]
    before = len(props.opens(gui))
    xdo(display, "mousemove", 90, (top + bottom) // 2, "click", "--repeat", "2", "--delay", "80", "1")
    gui.wait_for(lambda: len(props.opens(gui)) > before, what="the open")
    return props.opens(gui)[-1]["args"][1]


B1_FIELD = (1185, 399)             # the first Sellmeier coefficient of N-BK7 in the default layout
B2_LABEL = (1000, 429)


def test_typed_coefficient_recomputes_the_plot_once(gui, devserver, xdisplay, build_dir):
    boot(gui, xdisplay, devserver.port)
    assert open_second_group_leaf(gui, xdisplay, 1, 2) == "bk7_sellmeier"
    gui.wait_for(lambda: gui.calls("plot_nk_json"), what="the plot")
    frames_later(gui, "material")
    plots = len(gui.calls("plot_nk_json"))
    click(xdisplay, *B1_FIELD)
    keys(xdisplay, "ctrl+a")
    xdo(xdisplay, "type", "--delay", "60", "1.25")
    gui.wait_for(lambda: any(c["args"] == ["n.coeff.0", "1.25"] for c in gui.calls("set_material_field")),
                 what="the send of 1.25")
    click(xdisplay, *B2_LABEL)
    gui.wait_for(lambda: len(gui.calls("plot_nk_json")) > plots, what="the recomputed plot")
    frames_later(gui, "material", 10)
    screenshot(xdisplay, pathlib.Path(build_dir) / "artifacts" / "gui_props_coefficient.png")
    sent = [c["t"] for c in gui.calls("set_material_field")]
    recomputed = [c["t"] for c in gui.calls("plot_nk_json")][plots:]
    assert len(sent) >= 2, sent
    # A recompute waits for the leave or for a pause of the typing, which a
    # starved machine may make between two keys.
    pauses = sum(1 for a, b in zip(sent, sent[1:]) if b - a > 0.3)
    assert 1 <= len(recomputed) <= 1 + pauses, (sent, recomputed)
    for t in recomputed:
        before = [s for s in sent if s <= t]
        assert not before or t - before[-1] > 0.25 or t > sent[-1], (sent, recomputed)
