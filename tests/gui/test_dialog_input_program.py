"""A key made right after what opens a dialog of a running lumra_gui under Xvfb (the
unsaved-changes prompt of a switch, a double-click or a close request, the error of a
save another client refused), live and through xdotool with its own delays, never
answers that dialog before it was on the screen: the dialog comes up and waits, and
then takes the same key. Each case runs as it comes and with the frame that first
draws the dialog slowed (LUMRA_TEST_SLOW_DIALOG_FRAME, a loaded machine)."""

import pytest

from gui_helpers import patience
from menu_tree_screen import boot, click, count_pixels, grab, text_lines, xdo

import test_input_program as inp
import test_props_program as props

DIALOG_BOX = (330, 250, 620, 300)   # around the middle of the screen, where a dialog opens


def title_bar(r, g, b):             # an active window's title bar (0.16, 0.29, 0.48)
    return abs(r - 41) <= 2 and abs(g - 74) <= 2 and abs(b - 122) <= 2


def dialog_up(display):
    return count_pixels(grab(display), DIALOG_BOX, title_bar) > 2000


def wait_dialog(gui, display, up, what):
    gui.wait_for(lambda: dialog_up(display) == up, what=what)


@pytest.fixture
def slowed():
    """The frame that first draws a dialog takes this long to reach the screen: the key,
    made about 0.1 s after the click as xdotool makes it, comes while it is drawn."""
    return {"LUMRA_TEST_SLOW_DIALOG_FRAME": "0.6"}


def edited_material(gui, display, devserver, slowed):
    """Boots, opens the first material and adds X to its name; answers its key and stored name."""
    boot(gui, display, devserver.port, **slowed)
    key, name = inp.open_name_field(gui, display, devserver)
    gui.type("X")
    gui.wait_for(lambda: inp.names(gui)[-1:] == [name + "X"], what="the typed X")
    return key, name


def other_leaf(display):
    """The centre of the second row of the open group: another material, which asks first."""
    top, bottom = text_lines(grab(display))[2]
    return 90, (top + bottom) // 2


def dialog_waits(gui, display, what):
    """The dialog comes up and stays there through frames drawn after the early key."""
    wait_dialog(gui, display, True, f"the {what} on the screen")
    gui.frames_drawn(10, f"frames with the {what}")
    assert dialog_up(display), f"the early key answered the {what}"


def test_a_key_after_the_click_that_opens_the_switch_prompt(gui, devserver, xdisplay, slowed):
    key, name = edited_material(gui, xdisplay, devserver, slowed)
    x, y = other_leaf(xdisplay)
    opens = len(gui.calls("tree_click"))
    xdo(xdisplay, "mousemove", x, y, "click", "1", "key", "n")
    dialog_waits(gui, xdisplay, "prompt")
    assert not gui.calls("unload_document") and len(gui.calls("tree_click")) == opens, "the prompt took the early n"
    assert inp.names(gui)[-1:] == [name + "X"]
    xdo(xdisplay, "key", "n")  # the control: the prompt shown takes the same key
    gui.wait_for(lambda: gui.calls("unload_document"), what="Don't save of the prompt shown")
    wait_dialog(gui, xdisplay, False, "the prompt gone")
    assert props.stored(devserver, key)["name"] == name


def test_a_key_after_the_double_click_that_opens_the_switch_prompt(gui, devserver, xdisplay, slowed):
    key, name = edited_material(gui, xdisplay, devserver, slowed)
    x, y = other_leaf(xdisplay)
    xdo(xdisplay, "mousemove", x, y, "click", "--repeat", "2", "--delay", "80", "1", "key", "n")
    dialog_waits(gui, xdisplay, "prompt")
    assert not gui.calls("unload_document"), "the prompt took the early n"
    xdo(xdisplay, "key", "n")
    gui.wait_for(lambda: gui.calls("unload_document"), what="Don't save of the prompt shown")
    # The second click came before the prompt was seen: the prompt's open is the first click's.
    gui.wait_for(lambda: [c for c in props.opens(gui) if c["args"][1] != key], what="the other material open")
    assert props.stored(devserver, key)["name"] == name


def test_a_key_after_the_close_request(gui, devserver, xdisplay, slowed):
    key, name = edited_material(gui, xdisplay, devserver, slowed)
    gui.wm_delete(xdisplay)
    xdo(xdisplay, "sleep", "0.1", "key", "n")
    gui.wait_for(lambda: gui.calls("dirty_queue_json"), what="the close test")
    dialog_waits(gui, xdisplay, "prompt")
    assert gui.proc.poll() is None, "the window closed"
    assert not gui.calls("unload_document"), "the prompt took the early n"
    xdo(xdisplay, "key", "n")
    gui.wait_for(lambda: gui.calls("unload_document"), what="Don't save of the prompt shown")
    gui.request_close(xdisplay)
    assert gui.proc.wait(timeout=patience()) == 0
    assert props.stored(devserver, key)["name"] == name


@pytest.mark.parametrize("answer", ["Return", "Escape"])
def test_a_key_after_a_refused_save(gui, devserver, xdisplay, slowed, answer):
    key, name = edited_material(gui, xdisplay, devserver, slowed)
    click(xdisplay, *inp.NAME_LABEL)  # out of the field: the shortcuts wait while one takes text
    inp.touch(devserver, key)
    xdo(xdisplay, "key", "ctrl+s", answer)
    gui.wait_for(lambda: gui.calls("save_doc"), what="the refused save")
    dialog_waits(gui, xdisplay, "error")
    assert len(gui.calls("save_doc")) == 1
    xdo(xdisplay, "key", answer)  # the control: the error shown takes the same key
    wait_dialog(gui, xdisplay, False, "the error closed by the same key")
    assert props.stored(devserver, key)["name"] == name, "the refused save stored the edit"


def test_a_sent_key_after_the_click_that_opens_the_switch_prompt(gui, devserver, xdisplay, slowed):
    """A key sent to the window (XSendEvent, no time of its own, as `xdotool key --window`
    sends it) while the frame that first draws the prompt is drawn is judged by its place
    after the click's stamps, not by when the program read it."""
    key, name = edited_material(gui, xdisplay, devserver, slowed)
    x, y = other_leaf(xdisplay)
    window = gui.window_id(xdisplay)
    xdo(xdisplay, "mousemove", x, y, "click", "1", "sleep", "0.2", "key", "--window", window, "n")
    dialog_waits(gui, xdisplay, "prompt")
    assert not gui.calls("unload_document"), "the prompt took the early sent n"
    xdo(xdisplay, "key", "--window", window, "n")  # the control: sent once the prompt shows
    gui.wait_for(lambda: gui.calls("unload_document"), what="Don't save of the prompt shown")
    assert props.stored(devserver, key)["name"] == name
