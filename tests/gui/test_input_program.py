"""Input made while a running lumra_gui under Xvfb is held (the program stopped, as
during a long session call, and continued): what was typed before a close request
reaches its field before the unsaved-changes prompt opens, and none of it answers
the prompt; Ctrl+S saves in any order of release, held or live; a save the prompt
started that fails shows its error and then the same question again."""
import contextlib
import os
import signal

from gui_helpers import patience
from menu_tree_screen import boot, click, keys, xdo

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
    gui.frames_drawn(10, "frames after the typing")
    # On a loaded machine a close message sent while the program is stopped is at times
    # never seen by it (not even by GLFW's close callback): it is sent again, after the
    # typing either way.
    if not gui.calls("dirty_queue_json"):
        gui.request_close(xdisplay)
    assert gui.calls("dirty_queue_json")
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
