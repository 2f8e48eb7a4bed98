"""Reading and driving the menu, the connection panel and the tree windows of a
running lumra_gui under Xvfb: mouse and keys through xdotool, what is shown
through screenshots of the default layout."""
import json
import os
import subprocess

from gui_helpers import ROOT, running_on, screenshot

SEED = ROOT / "server" / "seed" / "sample.json"

LEFT_X1 = 280          # right edge of the left column of the default layout
TAB_Y = 26             # a row through the tab strip of the left column, above the titles
QUERY_FIELD = (100, 73)
TREE_BOX = (30, 92, 240, 600)   # x, y, w, h of the tree lines below the query
BADGE_BOX = (60, 60, 80, 22)    # right of the "remotes" heading
MESSAGE_LINE = (90, 738, 900, 60)   # the message bar's lines, right of its buttons
HELP_MENU = (168, 13)           # the Help menu while the labels are Chinese
LANGUAGE_ITEM = (165, 67)
ENGLISH_ITEM = (258, 92)


def xdo(display, *args):
    subprocess.run(["xdotool", *map(str, args)], env=dict(os.environ, DISPLAY=display), check=True)


# The input helpers below answer once the program has drawn frames that saw the
# input (never after a fixed pause); what the input changes is to be waited for.
# `settle` is accepted for older callers and not used.

def click(display, x, y, button=1, settle=None):
    running_on(display).click(x, y, button)


def keys(display, *names, settle=None):
    """Presses each key (or combination, e.g. ctrl+b) in turn, each seen by a frame."""
    run = running_on(display)
    for name in names:
        run.press(name)


def type_text(display, text, settle=None):
    running_on(display).type(text)


def type_each(gui, display, text, method="set_filter", timeout=None):
    """Types text one character at a time, each after the program has sent the
    previous one to the session (one more `method` call), so that no two
    characters reach the program in the same frame."""
    for ch in text:
        before = len(gui.calls(method))
        gui.screen().text(ch)
        gui.wait_for(lambda: len(gui.calls(method)) > before, what=f"the {method} of {ch!r}",
                     seen=lambda: f"{len(gui.calls(method)) - before} new {method} calls")


def key_each(gui, display, names, method, timeout=None):
    """Presses each key after the previous one was answered by a `method` call and
    a frame has begun with the key up again (a key down at two frame starts in a
    row is one press to the UI)."""
    for name in names:
        before = len(gui.calls(method))
        gui.screen().key(name)
        gui.wait_for(lambda: len(gui.calls(method)) > before, what=f"the {method} of {name}",
                     seen=lambda: f"{len(gui.calls(method)) - before} new {method} calls")
        gui.frames_drawn(3, f"the release of {name}")


def wait_lines(gui, display, count, box=TREE_BOX, timeout=None, what="the tree lines"):
    """Waits until box shows count lines of text; answers the last grab."""
    seen = {}

    def done():
        seen["rows"] = grab(display)
        return len(text_lines(seen["rows"], box)) == count
    gui.wait_for(done, what=f"{what} ({count})",
                 seen=lambda: f"{len(text_lines(seen['rows'], box))} lines" if "rows" in seen else "no grab")
    return seen["rows"]


def wait_changed(gui, display, box, before, what):
    """Waits until box differs from the grab `before` (of that box); answers the new grab."""
    seen = {}

    def changed():
        seen["rows"] = grab(display, box)
        return seen["rows"] != before
    gui.wait_for(changed, what=what, seen=lambda: "the box unchanged")
    return seen["rows"]


def click_showing(gui, display, x, y, box, what, button=1):
    """Clicks, then waits until box (a menu's or a dialog's place) shows something new."""
    before = grab(display, box)
    click(display, x, y, button)
    return wait_changed(gui, display, box, before, what)


def grab(display, box=None):
    return screenshot(display, None, box)


def pixel(rows, x, y):
    return tuple(rows[y][x * 3:x * 3 + 3])


def tab_spans(rows, y=TAB_Y, x1=LEFT_X1, x0=0, is_tab=lambda p: p[2] >= 100):
    """(start, end) of each tab in the left column's strip (or in x0 to x1), from the left."""
    spans, start = [], None
    for x in range(x0, x1):
        blue = is_tab(pixel(rows, x, y))
        if blue and start is None:
            start = x
        elif not blue and start is not None:
            spans.append((start, x))
            start = None
    if start is not None:
        spans.append((start, x1))
    return [s for s in spans if s[1] - s[0] > 10]


def text_lines(rows, box=TREE_BOX):
    """(top, bottom) of each line of bright text in box; strokes closer than 4 rows merge."""
    x, y, w, h = box
    lit = [any(r[i] > 150 and r[i + 1] > 150 and r[i + 2] > 150 for i in range(x * 3, (x + w) * 3, 3))
           for r in rows[y:y + h]]
    lines = []
    for i, on in enumerate(lit):
        if not on:
            continue
        if lines and i - lines[-1][1] <= 4:
            lines[-1][1] = i
        else:
            lines.append([i, i])
    return [(y + a, y + b) for a, b in lines]


def count_pixels(rows, box, test):
    x, y, w, h = box
    n = 0
    for r in rows[y:y + h]:
        for i in range(x * 3, (x + w) * 3, 3):
            if test(r[i], r[i + 1], r[i + 2]):
                n += 1
    return n


def orange(r, g, b):      # the read-only badge (1.0, 0.75, 0.2)
    return r > 220 and 160 < g < 215 and b < 90


def yellow(r, g, b):      # a warning in the message bar (1.0, 0.85, 0.3)
    return r > 220 and g > 190 and b < 110


def find_button(rows, box):
    """Centre of the first button-coloured block in box (a framed widget of the dark style)."""
    x, y, w, h = box
    hits = [(cx, cy) for cy in range(y, y + h) for cx in range(x, x + w)
            if (lambda p: p[2] > 90 and p[2] - p[0] > 50 and p[0] < 80)(pixel(rows, cx, cy))]
    if not hits:
        return None
    ys = sorted({cy for _, cy in hits})
    top = ys[0]
    block = [p for p in hits if p[1] - top < 30]
    xs = [p[0] for p in block]
    return (min(xs) + max(xs)) // 2, (top + max(p[1] for p in block)) // 2


def seeded_tree(kind):
    """{tag: [keys]} of the sample data for a kind, as the trees group it."""
    objects = json.loads(SEED.read_text(encoding="utf-8"))["objects"]
    groups = {}
    for obj in objects:
        if obj["kind"] != kind:
            continue
        for tag in dict.fromkeys(obj.get("tags") or [""]):
            groups.setdefault(tag, []).append(obj["key"])
    return groups


def boot(gui, display, port, **env):
    """Starts the program; answers once frames drawn after the trees were read show them."""
    gui.write_config(port)
    gui.start(display, **env)
    gui.wait_for(lambda: len(gui.calls("tree_flat")) >= 3, what="the end of the boot")
    gui.frames_drawn(3, "the first frames after the boot")


def focus_left(display):
    """Clicks the empty lower part of the left column, so its tabs show in focused colours."""
    click(display, 150, 650)


def open_tree_tab(display, kind_index, timeout=None, groups=None):
    """Clicks the tab of a tree window (1 material, 2 geometry, 3 films; 0 the connection panel),
    then waits until the tree shows `groups` lines (by default the seeded groups of its kind)."""
    gui = running_on(display)
    focus_left(display)
    seen = {}

    def four_tabs():
        seen["spans"] = tab_spans(grab(display))
        return len(seen["spans"]) == 4
    gui.wait_for(four_tabs, what="the four tabs of the left column", seen=lambda: seen.get("spans"))
    a, b = seen["spans"][kind_index]
    click(display, (a + b) // 2, TAB_Y + 8)
    if 1 <= kind_index <= 3:
        kind = ("material", "geometry", "films")[kind_index - 1]
        wait_lines(gui, display, len(seeded_tree(kind)) if groups is None else groups, what=f"the {kind} tree")
    else:
        gui.frames_drawn(3, "the connection panel")


def screen_calm(display, points=((400, 150), (1100, 150), (400, 650), (1100, 650))):
    """Colours at points away from the dialogs, which a modal's dimming changes."""
    rows = grab(display)
    return [pixel(rows, x, y) for x, y in points]
