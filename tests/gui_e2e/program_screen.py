"""Driving the workspace of a running lumra_gui: the central dock node's tabs,
the tree's groups and leaves, the menus of the default layout (Chinese labels)."""
import subprocess
import time

from gui_helpers import patience, running_on
from menu_tree_screen import (TAB_Y, click, grab, seeded_tree, tab_spans, text_lines, wait_lines)

CENTRE = (284, 980)          # x range of the central dock node of the default layout
NEW_MENU = (74, 13)
NEW_ITEMS = {"material": (90, 44), "geometry": (90, 68), "films": (90, 91)}
VIEW_MENU = (121, 13)
RESET_LAYOUT = (135, 196)
EDITOR_AREA = (630, 400)     # inside the central node, below its tabs


def central_tabs(rows):
    """(start, end) of each editor tab in the central node's strip: tabs are bluish,
    the unselected ones faintly, the strip between them grey."""
    return tab_spans(rows, TAB_Y + 2, CENTRE[1], CENTRE[0], lambda p: p[2] - p[0] >= 10)


def wait_tabs(gui, display, count, what="the editor tabs"):
    seen = {}

    def done():
        seen["tabs"] = central_tabs(grab(display))
        return len(seen["tabs"]) == count
    gui.wait_for(done, what=f"{what} ({count})", seen=lambda: f"tabs at {seen.get('tabs')}")
    return seen["tabs"]


def group_order(kind):
    groups = seeded_tree(kind)
    order = sorted((t for t in groups if t), key=lambda t: (t.casefold(), t))
    return order + ([""] if "" in groups else [])


def open_group(gui, display, kind, tag):
    """Opens a tag group of the shown tree; answers the (top, bottom) of its leaves."""
    order = group_order(kind)
    index = order.index(tag)
    line = text_lines(grab(display))[index]
    click(display, 60, sum(line) // 2)
    count = len(seeded_tree(kind)[tag])
    rows = wait_lines(gui, display, len(order) + count, what=f"the group {tag} open")
    return text_lines(rows)[index + 1:index + 1 + count]


def calls_after(gui, method, t):
    return [c for c in gui.calls(method) if c["t"] > t]


def wait_call(gui, method, since, what=None, timeout=None):
    """The first `method` call logged after time since."""
    gui.wait_for(lambda: calls_after(gui, method, since), what=what or method)
    return calls_after(gui, method, since)[0]


def now():
    return time.time()


def double_click(display, x, y):
    running_on(display).click(x, y, count=2)


def closed_within(proc, timeout):
    try:
        return proc.wait(timeout=patience(timeout))
    except subprocess.TimeoutExpired:
        return None


def until_call(gui, act, method, what, tries=3, wait=None):
    """Does act until the program answers it with a `method` call; answers that
    call. act is done again only when frames drawn after it show no such call (a
    double-click whose clicks a slow frame held too far apart is two clicks)."""
    t = now()
    for _ in range(tries):
        act()
        gui.frames_drawn(4, what)
        got = calls_after(gui, method, t)
        if got:
            return got[0]
    gui.failure(f"{what} never led to {method} in {tries} tries")


def shortcut(gui, display, key, method):
    """A key answered by a `method` call in the frame that saw it."""
    t = now()
    gui.press(key)
    return wait_call(gui, method, t, what=f"the {method} of {key}")
