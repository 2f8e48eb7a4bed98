"""Clicks on the tree leaves of a running lumra_gui under Xvfb whose session opens
slowly (slow_open_session): the clicks are judged by when and where they were made, not
by when the busy program got to see them and where the pointer was then; the pointer
shows the watch while an open holds the window."""
import pathlib
import time

import pytest

from gui_helpers import GuiRun, HERE, patience
from menu_tree_screen import boot, click, grab, open_tree_tab, seeded_tree, text_lines, wait_lines

SLOW_OPEN = 2.0


@pytest.fixture
def slow_gui(build_dir, tmp_path):
    if not (pathlib.Path(build_dir) / "lumra_gui").exists():
        pytest.skip("lumra_gui is not built")
    run = GuiRun(build_dir, tmp_path, session_dir=HERE / "slow_open_session" / "clients")
    yield run
    run.stop()


def first_leaves(gui, display):
    """Opens the material tree and its first group; the centres of the group's first two leaves."""
    open_tree_tab(display, 1)
    lines = text_lines(grab(display))
    click(display, 60, sum(lines[0]) // 2)
    groups = seeded_tree("material")
    first = sorted((t for t in groups if t), key=lambda t: (t.casefold(), t))[0]
    assert len(groups[first]) >= 2, "the first group has one leaf"
    lines = text_lines(wait_lines(gui, display, len(lines) + len(groups[first]), what="the group open"))
    return (80, sum(lines[1]) // 2), (80, sum(lines[2]) // 2)


def first_leaf(gui, display):
    return first_leaves(gui, display)[0]


def slow_marks(gui, method, mark):
    return [c for c in gui.calls("slow_open") if c["args"][:2] == [method, mark]]


def wait_mark(gui, method, mark, count):
    """Waits (closely: the next click must follow within a double-click time) for the
    count-th `mark` of the slow `method`; answers its log time."""
    end = time.time() + patience()
    while len(slow_marks(gui, method, mark)) < count:
        if time.time() > end or gui.proc.poll() is not None:
            gui.failure(f"no {mark} of {method} #{count}")
        time.sleep(0.005)
    return slow_marks(gui, method, mark)[count - 1]["t"]


def test_clicks_made_during_a_slow_open(slow_gui, devserver, xdisplay):
    gui = slow_gui
    boot(gui, xdisplay, devserver.port, LUMRA_TEST_SLOW_OPEN=SLOW_OPEN)
    x, y = first_leaf(gui, xdisplay)
    gui.move(x, y)
    screen = gui.screen()

    # A double-click whose second click comes while the first click's open runs:
    # one open, then one double-click, not two opens.
    sent = time.time()
    screen.clicks(1, 1)
    wait_mark(gui, "tree_click", "begin", 1)
    second = time.time()
    screen.clicks(1, 1)
    assert second - sent < 0.3, f"the test sent its clicks {second - sent:.2f} s apart"
    assert wait_mark(gui, "tree_click", "end", 1) > second, "the second click came after the open"
    wait_mark(gui, "tree_dblclick", "end", 1)
    gui.frames_drawn(6, "frames after the double-click")
    assert len(gui.calls("tree_click")) == 1
    assert len(gui.calls("tree_dblclick")) == 1

    # A single click on the same leaf while its open runs opens nothing again.
    screen.clicks(1, 1)
    begun = wait_mark(gui, "tree_click", "begin", 2)
    while time.time() < begun + 0.6:     # well past a double-click time
        time.sleep(0.02)
    late = time.time()
    screen.clicks(1, 1)
    assert wait_mark(gui, "tree_click", "end", 2) > late, "the late click came after the open"
    gui.frames_drawn(8, "frames after the late click")
    assert len(gui.calls("tree_click")) == 2
    assert len(gui.calls("tree_dblclick")) == 1

    # Once the open has ended, a click on the leaf opens it as before.
    gui.click(x, y)
    wait_mark(gui, "tree_click", "end", 3)
    assert len(gui.calls("tree_dblclick")) == 1


def click_at(screen, x, y):
    """The pointer to (x, y) and a click there, sent at once: no frame need see them."""
    screen.move(x, y)
    screen.clicks(1, 1)


def clock_property_of_another_type(gui):
    """Another client gives the property the program reads the server's clock from a
    type and format of its own."""
    from Xlib import Xatom
    screen = gui.screen()
    window = screen.d.create_resource_object("window", gui.window_id(gui.display))
    window.change_property(screen.d.intern_atom("LUMRA_CLICK_CLOCK"), Xatom.INTEGER, 32, [7])
    screen.sync()


class Pointer:
    """The pointer's image as the X server shows it (XFIXES), beside X's watch as the
    cursor font draws it: the program runs with no cursor theme (XCURSOR_PATH), whose
    watch would be animated."""

    def __init__(self, display):
        from Xlib import X, display as xdisplay_mod
        from Xlib.ext import xtest
        self.d = xdisplay_mod.Display(display)
        self.d.xfixes_query_version()
        # Shown over a window of our own.
        screen = self.d.screen()
        font = self.d.open_font("cursor")
        watch = font.create_glyph_cursor(font, 150, 151, (0, 0, 0), (65535, 65535, 65535))  # XC_watch
        probe = screen.root.create_window(1200, 700, 40, 40, 0, screen.root_depth,
                                          override_redirect=True, cursor=watch)
        probe.map()
        self.d.sync()
        xtest.fake_input(self.d, X.MotionNotify, x=1220, y=720)
        self.d.sync()
        self.watch = self.image()
        probe.destroy()
        self.d.sync()

    def image(self):
        r = self.d.xfixes_get_cursor_image(self.d.screen().root)
        return (r.width, r.height, r.xhot, r.yhot, tuple(r.cursor_image))

    def close(self):
        self.d.close()


def wait_image(gui, pointer, want, what, until=None):
    end = time.time() + patience()
    while pointer.image() != want:
        if until is not None and until():
            gui.failure(f"{what} came too late")
        if time.time() > end or gui.proc.poll() is not None:
            gui.failure(f"no {what}")
        time.sleep(0.02)


def test_clicks_act_where_they_were_made(slow_gui, devserver, xdisplay):
    gui = slow_gui
    boot(gui, xdisplay, devserver.port, LUMRA_TEST_SLOW_OPEN=1.2, XCURSOR_PATH=str(gui.log.parent / "no_cursor_theme"))
    (ax, ay), (bx, by) = first_leaves(gui, xdisplay)
    clock_property_of_another_type(gui)
    pointer = Pointer(xdisplay)
    try:
        gui.move(ax, ay)
        gui.frames_drawn(3, "the pointer over the leaf")
        rest = pointer.image()
        assert rest != pointer.watch

        # A click on A, then the pointer to B while the open runs: A opens, and the
        # pointer is the watch until it has.
        screen = gui.screen()
        screen.clicks(1, 1)
        wait_mark(gui, "tree_click", "begin", 1)
        screen.move(bx, by)
        wait_image(gui, pointer, pointer.watch, "watch during the open",
                   until=lambda: slow_marks(gui, "tree_click", "end"))
        wait_mark(gui, "tree_click", "end", 1)
        gui.frames_drawn(3, "frames after the open")
        wait_image(gui, pointer, rest, "the window's own pointer after the open")

        # Clicks on B, A, B, the last three made while the first one's open runs:
        # each opens its own leaf.
        screen.clicks(1, 1)
        wait_mark(gui, "tree_click", "begin", 2)
        for x, y in ((ax, ay), (bx, by), (ax, ay)):
            click_at(screen, x, y)
        wait_mark(gui, "tree_click", "end", 5)
        gui.frames_drawn(4, "frames after the opens")
        keys = [c["args"][1] for c in gui.calls("tree_click")]
        assert len(keys) == 5 and keys[0] != keys[1], keys
        assert keys == [keys[0], keys[1], keys[0], keys[1], keys[0]], keys
        assert not gui.calls("tree_dblclick")

        # A double-click on B whose second click comes while the open runs, the
        # pointer then on A: B is pinned, and A is not opened. The clock property
        # again has another client's type.
        clock_property_of_another_type(gui)
        gui.move(bx, by)
        screen.clicks(1, 1)
        wait_mark(gui, "tree_click", "begin", 6)
        screen.clicks(1, 1)
        screen.move(ax, ay)
        wait_mark(gui, "tree_dblclick", "end", 1)
        gui.frames_drawn(6, "frames after the double-click")
        assert [c["args"][1] for c in gui.calls("tree_dblclick")] == [keys[1]]
        assert len(gui.calls("tree_click")) == 6
        assert gui.proc.poll() is None
    finally:
        pointer.close()


def send_click(gui, x, y):
    """A press and a release sent to the window with XSendEvent: time CurrentTime (0)."""
    from Xlib import X
    from Xlib.protocol import event
    screen = gui.screen()
    d = screen.d
    window = d.create_resource_object("window", gui.window_id(gui.display))
    root = d.screen().root
    origin = window.translate_coords(root, 0, 0)
    for kind, mask, state in ((event.ButtonPress, X.ButtonPressMask, 0),
                              (event.ButtonRelease, X.ButtonReleaseMask, X.Button1Mask)):
        ev = kind(time=X.CurrentTime, root=root, window=window, same_screen=1, child=X.NONE,
                  root_x=x - origin.x, root_y=y - origin.y, event_x=x, event_y=y, state=state, detail=1)
        window.send_event(ev, event_mask=mask)
    d.sync()


def test_a_sent_press_is_not_the_second_click(slow_gui, devserver, xdisplay):
    """A press sent 1.5 s after a real click, while that click's open holds the program:
    it carries no time of its own (CurrentTime), so the program places it after the real
    click's stamps: never the second click of a double-click, and, made while the open of
    the same key ran, it opens nothing again."""
    gui = slow_gui
    boot(gui, xdisplay, devserver.port, LUMRA_TEST_SLOW_OPEN=SLOW_OPEN)
    x, y = first_leaf(gui, xdisplay)
    gui.move(x, y)
    sent = time.time()
    gui.screen().clicks(1, 1)
    wait_mark(gui, "tree_click", "begin", 1)
    while time.time() < sent + 1.5:     # the gap the test is about; no frame is drawn meanwhile
        time.sleep(0.02)
    send_click(gui, x, y)
    pressed = time.time()
    assert wait_mark(gui, "tree_click", "end", 1) > pressed, "the open ended before the sent press"
    gui.frames_drawn(6, "frames after the sent click")
    assert not gui.calls("tree_dblclick")
    assert len(gui.calls("tree_click")) == 1
