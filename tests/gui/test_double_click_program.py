"""Double-clicks on a tree leaf of a running lumra_gui under Xvfb whose session opens
slowly (slow_open_session): the clicks are judged by when they were made, not by when
the busy program got to see them."""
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


def first_leaf(gui, display):
    """Opens the material tree and its first group; the centre of the group's first leaf."""
    open_tree_tab(display, 1)
    lines = text_lines(grab(display))
    click(display, 60, sum(lines[0]) // 2)
    groups = seeded_tree("material")
    first = sorted((t for t in groups if t), key=lambda t: (t.casefold(), t))[0]
    lines = text_lines(wait_lines(gui, display, len(lines) + len(groups[first]), what="the group open"))
    return 80, sum(lines[1]) // 2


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
