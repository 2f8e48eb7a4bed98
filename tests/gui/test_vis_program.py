"""The visualisation editors of a running lumra_gui under Xvfb (Mesa llvmpipe) against
lumra_devserver with the sample data: the n/k plot, the permittivity raster, the 3D mesh
and the films modes, the mouse on the preview, and every export through the editor's menu
and the save dialog, read back by independent readers."""
import json
import pathlib
import shutil
import tempfile

import pytest

from gui_helpers import GuiRun, ROOT, running_on, screenshot
from menu_tree_screen import (boot, click, click_showing, grab, open_tree_tab, pixel, seeded_tree, text_lines,
                              type_text, wait_changed, wait_lines)

CENTRE = (630, 380)           # inside the editor area of the default layout
EDITOR_BOX = (300, 60, 670, 630)
FILE_FIELD = (610, 559)       # the save dialog's file name, centred in the window
SAVE_BUTTON = (391, 589)
ROW = 24                      # menu row pitch; a separator adds 4


def artifact(build_dir, name):
    return pathlib.Path(build_dir) / "artifacts" / name


def open_leaf(display, kind_index, group, leaf=0, settle=None, added=0):
    """Opens the tree of a kind, then its group `group` (by line) and the leaf below it;
    answers once the editor has drawn the same picture in frames apart. `added`: the
    group's leaves besides the sample data's."""
    gui = running_on(display)
    open_tree_tab(display, kind_index)
    lines = text_lines(grab(display))
    click(display, 60, sum(lines[group]) // 2)
    groups = seeded_tree(("material", "geometry", "films")[kind_index - 1])
    order = sorted((t for t in groups if t), key=lambda t: (t.casefold(), t)) + ([""] if "" in groups else [])
    lines = text_lines(wait_lines(gui, display, len(lines) + len(groups[order[group]]) + added,
                                       what="the group open"))
    before = grab(display, EDITOR_BOX)
    click(display, 80, sum(lines[group + 1 + leaf]) // 2)
    wait_changed(gui, display, EDITOR_BOX, before, "the editor drawn")
    wait_still(gui, display, EDITOR_BOX)


def wait_still(gui, display, box):
    """Waits until two grabs of box with frames drawn between them are the same."""
    seen = {"rows": grab(display, box)}

    def still():
        gui.frames_drawn(3, "frames of the editor")
        rows = grab(display, box)
        same = rows == seen["rows"]
        seen["rows"] = rows
        return same
    gui.wait_for(still, what="the editor's picture to stay the same")


def screen_quiet(display, box=(FILE_FIELD[0] - 100, FILE_FIELD[1] - 6, 200, 12)):
    """The save dialog's file field is gone: no bright text in its place."""
    rows = grab(display, box)
    return not any(min(r[i:i + 3]) > 200 for r in rows for i in range(0, len(r), 3))


def changed_rows(a, b, box=EDITOR_BOX):
    x, y, w, h = box
    return sum(1 for r in range(y, y + h) if a[r][x * 3:(x + w) * 3] != b[r][x * 3:(x + w) * 3])


def hold_keys(display, *names):
    """Presses the keys together (the program holds their releases for a frame)."""
    running_on(display).press("+".join(names))


def export_through_menu(gui, display, at, export_row, item, target):
    """Right click at `at`, the export submenu on the menu's row `export_row` (its y offset
    from the click), item 0 (JSON) or 1 (the view), then the save dialog on `target`."""
    x, y = at
    row_y = y + export_row
    click_showing(gui, display, x, y, (x + 8, y + 6, 150, export_row), "the editor's menu", button=3)
    gui.move(x + 40, row_y)
    seen = {}

    def highlighted():
        rows = grab(display)
        edge = x + 40
        while edge < 1270 and (lambda p: p[2] > 180 and p[0] < 120)(pixel(rows, edge, row_y)):
            edge += 1
        seen["edge"] = edge
        return edge > x + 60
    gui.wait_for(highlighted, what="the export row highlighted", seen=lambda: f"highlight ends at {seen['edge']}")
    edge = seen["edge"]
    before = grab(display, (edge + 4, row_y - 8, 100, ROW + 16))
    gui.move(edge + 30, row_y)
    wait_changed(gui, display, (edge + 4, row_y - 8, 100, ROW + 16), before, "the export submenu")
    gui.move(edge + 30, row_y + item * ROW)
    click_showing(gui, display, edge + 30, row_y + item * ROW, (FILE_FIELD[0] - 100, FILE_FIELD[1] - 6, 200, 12),
                  "the save dialog")
    click(display, *FILE_FIELD)
    hold_keys(display, "ctrl", "a")   # select the proposed name, replaced by the typing
    hold_keys(display, "BackSpace")
    type_text(display, str(target))
    click(display, *SAVE_BUTTON)
    gui.wait_for(lambda: target.exists() and target.stat().st_size > 0 or item == 0 and target.exists(),
                 what=f"the export {target.name}")
    gui.wait_for(lambda: screen_quiet(display), what="the save dialog closed")


@pytest.fixture
def out_dir():
    """A short directory for the exported files: its path is typed into the save dialog."""
    path = pathlib.Path(tempfile.mkdtemp(prefix="lv", dir="/tmp"))
    yield path
    shutil.rmtree(path, ignore_errors=True)


def read_stl(path):
    from stl import mesh
    return mesh.Mesh.from_file(str(path))


# ---------------------------------------------------------------- material, raster, mesh

def test_material_plot_and_its_exports(gui, devserver, xdisplay, build_dir, out_dir):
    boot(gui, xdisplay, devserver.port)
    open_leaf(xdisplay, 1, 0)             # ambient: Air
    rows = screenshot(xdisplay, artifact(build_dir, "gui_vis_material.png"))
    assert sum(1 for x in range(380, 890) if pixel(rows, x, 365)[0] > 200) > 100, "no n/k curve"
    csv = out_dir / "air_nk.csv"
    export_through_menu(gui, xdisplay, CENTRE, 18 + ROW + 4, 1, csv)
    lines = csv.read_text(encoding="ascii").splitlines()
    assert lines[0] == "wl_um,n,k" and len(lines) > 10
    assert {tuple(map(float, ln.split(",")))[1:] for ln in lines[1:]} == {(1.0, 0.0)}
    pretty = out_dir / "air.json"
    export_through_menu(gui, xdisplay, CENTRE, 18 + ROW + 4, 0, pretty)
    text = pretty.read_text(encoding="utf-8")
    assert text.endswith("}\n") and json.loads(text)["key"] == "air"
    assert "\n  \"" in text
    # Toggling the right axis refits the plot to the absorption curve.
    click_showing(gui, xdisplay, *CENTRE, (CENTRE[0] + 8, CENTRE[1] + 6, 150, 30), "the editor's menu", button=3)
    click(xdisplay, CENTRE[0] + 40, CENTRE[1] + 18)
    gui.wait_for(lambda: changed_rows(rows, grab(xdisplay)) > 0, what="the plot refitted")
    screenshot(xdisplay, artifact(build_dir, "gui_vis_material_alpha.png"))


def test_raster_of_a_2d_geometry_and_its_png(gui, devserver, xdisplay, build_dir, out_dir):
    boot(gui, xdisplay, devserver.port)
    open_leaf(xdisplay, 2, 0)             # 2d: 2D shapes
    rows = screenshot(xdisplay, artifact(build_dir, "gui_vis_raster.png"))
    # The colour scale beside the heatmap runs from dark purple to yellow (Viridis).
    scale = [pixel(rows, 920, y) for y in range(80, 680, 20)]
    assert scale[0][0] > 200 and scale[0][1] > 200 and scale[-1][2] > scale[-1][1], scale
    png = out_dir / "shapes.png"
    export_through_menu(gui, xdisplay, CENTRE, 22 + 2 * ROW + 4, 1, png)
    from PIL import Image
    with Image.open(png) as im:
        assert im.mode == "RGBA" and im.size == (128, 128)
        colours = set(im.getdata())
    assert len(colours) > 10


def test_mesh_preview_follows_the_mouse_and_exports_stl(gui, devserver, xdisplay, build_dir, out_dir):
    boot(gui, xdisplay, devserver.port)
    open_leaf(xdisplay, 2, 1)             # 3d: the first 3D geometry
    before = screenshot(xdisplay, artifact(build_dir, "gui_vis_mesh.png"))
    meshes = len(gui.calls("geometry_mesh_json"))
    assert meshes == 1, "one mesh reply per recompute, not one per frame"
    x, y = CENTRE
    gui.move(x, y)
    gui.button(1, True)
    for i in range(1, 11):
        gui.move(x + 8 * i, y + 3 * i)
    gui.button(1, False)
    wait_still(gui, xdisplay, EDITOR_BOX)
    dragged = grab(xdisplay)
    assert changed_rows(before, dragged) > 100, "the drag did not turn the camera"
    gui.click(x + 80, y + 30, button=4)
    gui.click(x + 80, y + 30, button=4)
    wait_still(gui, xdisplay, EDITOR_BOX)
    wheeled = screenshot(xdisplay, artifact(build_dir, "gui_vis_mesh_moved.png"))
    assert changed_rows(dragged, wheeled) > 100, "the wheel did not zoom"
    stl = out_dir / "mesh.stl"
    export_through_menu(gui, xdisplay, CENTRE, 18 + 8 * ROW + 8, 1, stl)
    m = read_stl(stl)
    assert len(m.vectors) > 100
    assert abs(float(m.max_[2]) + float(m.min_[2])) < 1e-3  # a centred solid, in the product frame
    gui.frames_drawn(10, "frames after the export")
    assert len(gui.calls("geometry_mesh_json")) == meshes, "drawing asked for the mesh again"


def picture_mesh():
    """A collection of two imported meshes: a dome of fine facets (sent with shared
    vertices) and a cube (sent with a vertex per corner)."""
    import numpy as np
    n = 48
    x, y = np.meshgrid(np.linspace(-0.35, 0.35, n + 1), np.linspace(-0.35, 0.35, n + 1),
                       indexing="ij")
    dome = np.column_stack([x.ravel(), y.ravel(), np.sqrt(1 - x ** 2 - y ** 2).ravel() - 0.9])
    at = np.arange((n + 1) ** 2).reshape(n + 1, n + 1)
    a, b, c, d = at[:-1, :-1], at[1:, :-1], at[1:, 1:], at[:-1, 1:]
    tris = np.concatenate([np.stack([a, b, c], -1).reshape(-1, 3),
                           np.stack([a, c, d], -1).reshape(-1, 3)])
    cube = [[i, j, k] for i in (0, 0.4) for j in (0, 0.4) for k in (0, 0.4)]
    faces = [[0, 3, 2], [0, 1, 3], [4, 7, 5], [4, 6, 7], [0, 5, 1], [0, 4, 5], [2, 7, 6],
             [2, 3, 7], [0, 6, 4], [0, 2, 6], [1, 7, 3], [1, 5, 7]]      # outward

    def fem(center, vertices, triangles, material):
        return {"shape": "fem", "center": center, "euler_angles": [0.0, 0.0, 0.0],
                "material": {"$ref": material}, "scale": 1.0,
                "mesh": {"vertices": vertices, "triangles": triangles}}
    return {"key": "mesh_picture", "name": "0 mesh picture", "shape": "collection",
            "dim": "3d", "children": [fem([0.0, 0.0, 0.0], dome.tolist(), tris.tolist(),
                                          "sio2_fused_const"),
                                      fem([0.4, -0.2, -0.1], cube, faces, "bk7_sellmeier")]}


def corner_session(tmp_path):
    """The session package sending meshes as it did before vertices were shared: a vertex
    per triangle corner, with the normals."""
    copy = tmp_path / "session" / "clients"
    shutil.copytree(ROOT / "clients", copy, ignore=shutil.ignore_patterns("__pycache__"))
    path = copy / "user" / "gui_session" / "editor_data" / "mesh_view.py"
    text = path.read_text(encoding="utf-8")
    for old, new in (("def _faceted(V, T):\n",
                      "def _faceted(V, T):\n    V, T = V[T.ravel()], np.arange(T.size).reshape(-1, 3)\n"),
                     ("if any(N is not None for _, _, N in self.N):", "if True:")):
        assert text.count(old) == 1, old
        text = text.replace(old, new)
    path.write_text(text, encoding="utf-8")
    return copy


def test_a_mesh_with_shared_vertices_draws_the_picture_of_its_facets(build_dir, tmp_path, devserver,
                                                                    xdisplay):
    if not (pathlib.Path(build_dir) / "lumra_gui").exists():
        pytest.skip("lumra_gui is not built")
    import lumra_wrapper
    client = lumra_wrapper.Client()
    client.connect("127.0.0.1", devserver.port)
    assert client.put("geometry", ["3d"], json.dumps(picture_mesh()), "")["ok"]
    client.close()
    pictures = []
    for name, session in (("shared", None), ("corners", corner_session(tmp_path))):
        gui = GuiRun(build_dir, tmp_path / name, session)
        try:
            boot(gui, xdisplay, devserver.port)
            open_leaf(xdisplay, 2, 1, added=1)    # 3d: the picture's mesh, first by its name
            pictures.append(screenshot(xdisplay, artifact(build_dir, f"gui_vis_mesh_{name}.png"),
                                       EDITOR_BOX))
        finally:
            gui.stop()
    shared, corners = pictures
    assert changed_rows(shared, [bytes(len(shared[0]))] * len(shared), (0, 0, *EDITOR_BOX[2:])) > 300
    apart = [max(abs(a - b) for a, b in zip(ra[i:i + 3], rb[i:i + 3]))
             for ra, rb in zip(shared, corners) for i in range(0, len(ra), 3)]
    assert max(apart) <= 8 and sum(d > 3 for d in apart) < len(apart) // 100, max(apart)


# ---------------------------------------------------------------- films

def films_session(tmp_path, mode):
    """The session package with `mode` as the films view's default."""
    copy = tmp_path / "session" / "clients"
    shutil.copytree(ROOT / "clients", copy, ignore=shutil.ignore_patterns("__pycache__"))
    shells = copy / "user" / "gui_session" / "shells.py"
    text = shells.read_text(encoding="utf-8")
    assert '"films_mode": "layers_3d"' in text
    shells.write_text(text.replace('"films_mode": "layers_3d"', f'"films_mode": "{mode}"'), encoding="utf-8")
    return copy


@pytest.mark.parametrize("mode, export_row, suffix", [
    ("layers_3d", 18 + 6 * ROW + 4, ".stl"),
    ("coating_xz", 18 + ROW + 4, "_xz.csv"),
    ("coating_stack", 18 + ROW + 4, "_stack.csv"),
])
def test_films_in_each_mode(build_dir, tmp_path, out_dir, devserver, xdisplay, mode, export_row, suffix):
    if not (pathlib.Path(build_dir) / "lumra_gui").exists():
        pytest.skip("lumra_gui is not built")
    gui = GuiRun(build_dir, tmp_path / "run", films_session(tmp_path, mode))
    try:
        boot(gui, xdisplay, devserver.port)
        open_leaf(xdisplay, 3, 0)   # ar_coating: the quarter-wave coating
        rows = screenshot(xdisplay, artifact(build_dir, f"gui_vis_films_{mode}.png"))
        assert changed_rows(rows, [bytes(len(rows[0]))] * len(rows)) > 300
        # The material legend sits in the top left corner of the picture or the plot, and
        # beside the rows of the stack, at the right edge of the view.
        xs = range(820, 970) if mode == "coating_stack" else range(330, 480)
        legend_text = sum(1 for y in range(70, 130) for x in xs if min(pixel(rows, x, y)) > 200)
        assert legend_text > 30, "no legend"
        at = CENTRE if mode != "coating_stack" else (630, 600)
        target = out_dir / f"films{suffix}"
        export_through_menu(gui, xdisplay, at, export_row, 1, target)
        if suffix == ".stl":
            assert len(read_stl(target).vectors) > 10
        else:
            lines = target.read_text(encoding="utf-8").splitlines()
            assert len(lines) >= 2 and "," in lines[0]
    finally:
        gui.stop()
