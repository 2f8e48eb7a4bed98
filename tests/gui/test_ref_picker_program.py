"""The $ref picker of a running lumra_gui under Xvfb, opened from a material's
relative_air field: what is typed once the picker is on the screen goes to its
filter, at each opening, with no click into the field first; keys made before
the picker was on the screen (its first frame slowed, as on a loaded machine)
filter nothing. The list still takes a click."""
import pytest

from menu_tree_screen import boot, count_pixels, grab, text_lines, xdo

import test_props_program as props
from test_dialog_input_program import title_bar

PICK_BUTTON = (1195, 435)            # "选 relative_air…" of the first material in the default layout
PICKER_TITLE = (433, 200, 414, 25)   # the picker's title bar, centred over the window
FILTER_BOX = (440, 234, 318, 24)     # its filter field
LIST_BOX = (436, 262, 400, 296)      # its list of keys
KEYS = 12                            # the sample's materials but the open one


def picker_up(display):
    return count_pixels(grab(display), PICKER_TITLE, title_bar) > 8000


def listed(display):
    return len(text_lines(grab(display), LIST_BOX))


def open_picker(gui, display, rows, early=None):
    """Clicks the picker's button (with early keys typed right after the click); answers
    once the picker is on the screen showing `rows` keys."""
    lists = len(gui.calls("list_keys_json"))
    if early:
        xdo(display, "mousemove", *PICK_BUTTON, "click", "1", "type", early)
    else:
        gui.click(*PICK_BUTTON)
    gui.wait_for(lambda: len(gui.calls("list_keys_json")) > lists, what="the key query of the picker")
    gui.wait_for(lambda: picker_up(display), what="the picker on the screen")
    gui.wait_for(lambda: listed(display) == rows, what=f"the picker listing {rows} keys",
                 seen=lambda: f"{listed(display)} keys")


def typed_filters(gui, display, text, rows):
    """Types text at once (one write); the list then shows `rows` keys and the field the text."""
    field = grab(display, FILTER_BOX)
    gui.type(text)
    gui.wait_for(lambda: listed(display) == rows, what=f"{text!r} filtering the list to {rows} keys",
                 seen=lambda: f"{listed(display)} keys")
    assert grab(display, FILTER_BOX) != field, "the filter field does not show the typing"


@pytest.mark.parametrize("slow", ["0", "0.6"])
def test_the_filter_takes_what_is_typed_once_the_picker_is_shown(gui, devserver, xdisplay, slow):
    boot(gui, xdisplay, devserver.port, LUMRA_TEST_SLOW_DIALOG_FRAME=slow)
    assert props.open_first_leaf(gui, xdisplay, 1) == "air"
    gui.wait_for(lambda: props.validated(gui, "material") > 3, what="the material window")
    # Made while the slowed first frame of the picker was being drawn, "zz" filters nothing.
    open_picker(gui, xdisplay, KEYS, early="zz" if slow != "0" else None)
    gui.frames_drawn(5, "frames with the picker")
    assert listed(xdisplay) == KEYS, "a key made before the picker was shown reached its filter"
    typed_filters(gui, xdisplay, "bk7", 2)
    gui.press("Return")
    gui.wait_for(lambda: not picker_up(xdisplay), what="the picker closed by Enter")
    # Opened again: the kept filter lists its keys, and what is typed replaces it.
    open_picker(gui, xdisplay, 2)
    typed_filters(gui, xdisplay, "sf10", 1)
    top, bottom = text_lines(grab(xdisplay), LIST_BOX)[0]
    gui.click(LIST_BOX[0] + 40, (top + bottom) // 2)
    gui.wait_for(lambda: not picker_up(xdisplay), what="the picker closed by the choice")
    gui.wait_for(lambda: any(c["args"] == ["relative_air", '"sf10_cauchy"'] for c in gui.calls("set_material_field")),
                 what="the chosen key sent", seen=lambda: gui.calls("set_material_field")[-2:])
