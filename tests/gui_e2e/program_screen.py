"""Driving the workspace of a running lumra_gui: the central dock node's tabs,
the tree's groups and leaves, the menus of the default layout (Chinese labels)."""
import subprocess
import time

from gui_helpers import screenshot
from menu_tree_screen import (TAB_Y, click, grab, seeded_tree, tab_spans, text_lines, wait_lines, xdo)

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
    try:
        gui.wait_for(done, timeout=15, what=f"{what} ({count})")
    except BaseException:
        screenshot(display, gui.log.parent / "tabs_failed.png")
        raise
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


def wait_call(gui, method, since, what=None, timeout=15):
    """The first `method` call logged after time since."""
    gui.wait_for(lambda: calls_after(gui, method, since), timeout=timeout, what=what or method)
    return calls_after(gui, method, since)[0]


def now():
    return time.time()


def double_click(display, x, y):
    xdo(display, "mousemove", x, y, "click", "--repeat", "2", "--delay", "80", 1)
    time.sleep(0.3)


def closed_within(proc, timeout):
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


def until_call(gui, act, method, what, tries=3, wait=4.0):
    """Does act until the program answers it with a `method` call (a few tries, for
    input that a loaded machine may deliver too slowly); answers that call."""
    for _ in range(tries):
        t = now()
        act()
        end = now() + wait
        while now() < end:
            got = calls_after(gui, method, t)
            if got:
                return got[0]
            time.sleep(0.05)
    raise AssertionError(f"{what} never led to {method}")


def shortcut(gui, display, key, method):
    return until_call(gui, lambda: xdo(display, "key", key), method, key)
