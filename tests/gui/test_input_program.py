"""Input made while a running lumra_gui under Xvfb is held (the program stopped, as
during a long session call, and continued): what was typed before a close request
reaches its field before the unsaved-changes prompt opens, and none of it answers
the prompt; a key made with the click that opens a prompt, or while the prompt
before it in a queue was shown, does not answer it; each press of a key acts
once; Ctrl+S saves in any order of release, held or live; a save the prompt
started that fails shows its error and then the same question again."""
import contextlib
import os
import signal
import time

from gui_helpers import patience
from menu_tree_screen import boot, click, grab, keys, text_lines, xdo

import test_props_program as props

NAME_LABEL = (1010, 104)  # left of the name field


@contextlib.contextmanager
def held(gui):
    """The program stopped meanwhile: input waits at the X server, stamped when it was made."""
    os.kill(gui.proc.pid, signal.SIGSTOP)
    try:
        yield gui.screen()
    finally:
        os.kill(gui.proc.pid, signal.SIGCONT)


def names(gui):
    return [c["args"][1] for c in gui.calls("set_shell") if c["args"][0] == "material"]


def open_name_field(gui, display, devserver):
    """Opens the first material with the cursor at the end of its name; answers its key and name."""
    key = props.open_first_leaf(gui, display, 1)
    gui.wait_for(lambda: props.validated(gui, "material") > 3, what="the material window")
    click(display, *props.NAME_FIELD)
    keys(display, "End")
    return key, props.stored(devserver, key)["name"]


def stored_name(devserver, key, want, gui):
    gui.wait_for(lambda: props.stored(devserver, key)["name"] == want, what=f"{want!r} stored",
                 seen=lambda: props.stored(devserver, key)["name"])


def test_keys_typed_in_a_wait_reach_the_field_before_the_close_prompt(gui, devserver, xdisplay):
    boot(gui, xdisplay, devserver.port)
    key, name = open_name_field(gui, xdisplay, devserver)
    with held(gui) as screen:
        screen.text(" nice")   # "n" is the prompt's Don't save
        gui.wm_delete(xdisplay)
    gui.wait_for(lambda: names(gui)[-1:] == [name + " nice"], what="the typing in its field",
                 seen=lambda: names(gui)[-3:])
    gui.wait_for(lambda: gui.calls("dirty_queue_json"), what="the close test after the typing")
    gui.frames_drawn(10, "frames with the prompt")
    assert gui.proc.poll() is None, "the window closed"
    assert not gui.calls("unload_document") and not gui.calls("save_doc"), "the prompt took a typed key"
    # The prompt is up and answers its own keys: Save stores the edit.
    gui.press("y")
    gui.wait_for(lambda: gui.calls("save_doc"), what="the save")
    stored_name(devserver, key, name + " nice", gui)
    gui.request_close(xdisplay)
    assert gui.proc.wait(timeout=patience()) == 0


def test_ctrl_s_saves_in_any_order_of_release(gui, devserver, xdisplay):
    boot(gui, xdisplay, devserver.port)
    key, name = open_name_field(gui, xdisplay, devserver)
    gui.type("X")
    gui.wait_for(lambda: names(gui)[-1:] == [name + "X"], what="the typed X")
    click(xdisplay, *NAME_LABEL)  # out of the field: the shortcuts wait while one takes text
    xdo(xdisplay, "key", "ctrl+s")  # live: its four events reach one frame's poll
    gui.wait_for(lambda: len(gui.calls("save_doc")) == 1, what="the live Ctrl+S")
    stored_name(devserver, key, name + "X", gui)
    click(xdisplay, *props.NAME_FIELD)
    keys(xdisplay, "End")
    gui.type("Y")
    gui.wait_for(lambda: names(gui)[-1:] == [name + "XY"], what="the typed Y")
    click(xdisplay, *NAME_LABEL)
    with held(gui) as screen:
        screen.key_events([("ctrl", True), ("s", True), ("ctrl", False), ("s", False)])
    gui.wait_for(lambda: len(gui.calls("save_doc")) == 2, what="the held Ctrl+S, Ctrl let go first")
    stored_name(devserver, key, name + "XY", gui)
    gui.frames_drawn(10, "frames after the saves")
    assert len(gui.calls("save_doc")) == 2


def touch(devserver, key):
    """Another client edits the object: the program's next save of it is refused once."""
    import lumra_wrapper
    client = lumra_wrapper.Client()
    client.connect("127.0.0.1", devserver.port)
    assert client.edit(key, "", None, "changed elsewhere")["ok"]
    client.close()


def test_a_value_typed_while_a_refused_save_runs_reaches_its_field_before_the_error(
        gui, devserver, xdisplay):
    boot(gui, xdisplay, devserver.port)
    key, name = open_name_field(gui, xdisplay, devserver)
    gui.type("X")
    gui.wait_for(lambda: names(gui)[-1:] == [name + "X"], what="the typed X")
    click(xdisplay, *NAME_LABEL)
    touch(devserver, key)
    with held(gui) as screen:
        screen.key("ctrl+s")
        screen.move(*props.NAME_FIELD)
        screen.clicks(1, 1)
        screen.key("ctrl+a")
        screen.text("abc")
        screen.key("Return")  # would be the error dialog's OK
    gui.wait_for(lambda: gui.calls("save_doc"), what="the refused save")
    gui.wait_for(lambda: names(gui)[-1:] == ["abc"], what="the typing in its field",
                 seen=lambda: names(gui)[-3:])
    # The error is up once the typing has acted: it, not the field, takes keys now.
    gui.frames_drawn(5, "frames with the error")
    gui.type("Z")
    gui.frames_drawn(5, "frames after a key")
    assert names(gui)[-1:] == ["abc"], "a key reached the field under the error"
    assert props.stored(devserver, key)["name"] == name
    gui.press("Escape")
    gui.frames_drawn(3, "frames after the error")
    gui.press("ctrl+s")  # asked again: stored
    gui.wait_for(lambda: len(gui.calls("save_doc")) == 2, what="the second save")
    stored_name(devserver, key, "abc", gui)


def test_a_failed_save_of_the_close_queue_asks_again(gui, devserver, xdisplay):
    boot(gui, xdisplay, devserver.port)
    key, name = open_name_field(gui, xdisplay, devserver)
    keys(xdisplay, "ctrl+a", "BackSpace")  # a material without a name cannot be saved
    gui.wait_for(lambda: names(gui)[-1:] == [""], what="the name emptied")
    gui.request_close(xdisplay)
    gui.frames_drawn(5, "frames with the prompt")
    gui.press("y")
    gui.wait_for(lambda: gui.calls("save_doc"), what="the save of the prompt")
    gui.frames_drawn(5, "frames with the error")
    assert gui.proc.poll() is None
    gui.press("Escape")  # the error closed: the same question again
    gui.frames_drawn(5, "frames with the prompt again")
    gui.press("n")
    gui.wait_for(lambda: gui.calls("unload_document"), what="Don't save of the prompt asked again")
    gui.request_close(xdisplay)
    assert gui.proc.wait(timeout=patience()) == 0
    assert props.stored(devserver, key)["name"] == name


def test_a_key_made_with_the_click_that_opens_the_switch_prompt_does_not_answer_it(gui, devserver, xdisplay):
    boot(gui, xdisplay, devserver.port)
    key, name = open_name_field(gui, xdisplay, devserver)
    gui.type("X")
    gui.wait_for(lambda: names(gui)[-1:] == [name + "X"], what="the typed X")
    # The second row of the open group: another material, which asks first.
    lines = text_lines(grab(xdisplay))
    top, bottom = lines[2]
    xdo(xdisplay, "mousemove", 90, (top + bottom) // 2, "click", "1", "key", "n")  # live, "n" a moment after
    gui.frames_drawn(10, "frames after the click and the key")
    assert not gui.calls("unload_document"), "the key answered the prompt it was made before"
    assert names(gui)[-1:] == [name + "X"]
    # The prompt is up and answers a key made while it shows.
    gui.press("n")
    gui.wait_for(lambda: gui.calls("unload_document"), what="Don't save of the prompt")
    assert props.stored(devserver, key)["name"] == name


def open_geometry_name_field(gui, display):
    props.open_first_leaf(gui, display, 2)
    gui.wait_for(lambda: props.validated(gui, "geometry") > 3, what="the geometry window")
    click(display, *props.NAME_FIELD)
    keys(display, "End")


def test_a_key_made_while_a_prompt_of_the_close_queue_shows_does_not_answer_the_next(gui, devserver, xdisplay):
    boot(gui, xdisplay, devserver.port)
    open_name_field(gui, xdisplay, devserver)
    gui.type("X")
    gui.wait_for(lambda: gui.calls("mark_dirty"), what="the material edited")
    open_geometry_name_field(gui, xdisplay)
    dirty = len(gui.calls("mark_dirty"))
    gui.type("Y")
    gui.wait_for(lambda: len(gui.calls("mark_dirty")) > dirty, what="the geometry edited")
    gui.request_close(xdisplay)
    gui.frames_drawn(5, "frames with the first prompt")
    with held(gui) as screen:
        screen.text("nxn")  # Don't save, a key of nothing, Don't save
    gui.wait_for(lambda: gui.calls("unload_document"), what="Don't save of the first prompt")
    gui.frames_drawn(10, "frames after the keys")
    assert len(gui.calls("unload_document")) == 1, "a key made before the second prompt answered it"
    assert gui.proc.poll() is None
    gui.press("n")  # the second prompt is up and answers it
    gui.wait_for(lambda: len(gui.calls("unload_document")) == 2, what="Don't save of the second prompt")
    gui.request_close(xdisplay)
    assert gui.proc.wait(timeout=patience()) == 0


def test_each_press_of_a_key_made_in_a_wait_acts_once(gui, devserver, xdisplay):
    boot(gui, xdisplay, devserver.port)
    key, name = open_name_field(gui, xdisplay, devserver)
    gui.type("abcdefg")
    gui.wait_for(lambda: names(gui)[-1:] == [name + "abcdefg"], what="the typing")
    with held(gui) as screen:
        # In one write: presses of one key in one millisecond too, which GLFW drops.
        for press in ["BackSpace"] * 5 + ["Left"] * 5:
            screen.key(press)
        screen.text("Z")
    left = name + "ab"  # five characters deleted, Z typed five places back
    want = left[:-5] + "Z" + left[-5:]
    gui.wait_for(lambda: names(gui)[-1:] == [want], what=repr(want), seen=lambda: names(gui)[-3:])


def test_every_close_request_is_taken_while_the_program_is_stopped(gui, devserver, xdisplay):
    """A close request, the program stopped right after it for 0.4 s (a session call, a
    starved machine): each one asks the close test, whose prompt Escape then cancels."""
    boot(gui, xdisplay, devserver.port)
    key, name = open_name_field(gui, xdisplay, devserver)
    gui.type("X")
    gui.wait_for(lambda: names(gui)[-1:] == [name + "X"], what="the typed X")
    for attempt in range(1, 6):
        gui.wm_delete(xdisplay)
        with held(gui):
            time.sleep(0.4)   # how long the program is held, not a wait for it
        gui.wait_for(lambda: len(gui.calls("dirty_queue_json")) == attempt, what=f"the close test of request {attempt}")
        gui.frames_drawn(5, "frames with the prompt")
        assert gui.proc.poll() is None, "the window closed"
        gui.press("Escape")
    assert not gui.calls("unload_document") and not gui.calls("save_doc")
    assert props.stored(devserver, key)["name"] == name


def test_a_burst_of_presses_of_one_key_acts_once_per_press(gui, devserver, xdisplay):
    """Presses of one key in one write, live and during a wait (GLFW drops a press in the
    millisecond of the one before): each acts once."""
    boot(gui, xdisplay, devserver.port)
    key, name = open_name_field(gui, xdisplay, devserver)
    gui.type("abcdefg")
    gui.wait_for(lambda: names(gui)[-1:] == [name + "abcdefg"], what="the typing")
    xdo(xdisplay, "key", "--delay", "0", *["BackSpace"] * 5)
    gui.wait_for(lambda: names(gui)[-1:] == [name + "ab"], what="five characters deleted",
                 seen=lambda: names(gui)[-3:])
    with held(gui):
        xdo(xdisplay, "type", "--delay", "0", "q" * 40)
    want = name + "ab" + "q" * 40
    gui.wait_for(lambda: names(gui)[-1:] == [want], what="40 q typed", seen=lambda: names(gui)[-1:])
    gui.frames_drawn(10, "frames after the typing")
    assert names(gui)[-1] == want
