"""File → Import in a running lumra_gui under Xvfb (Mesa llvmpipe) against
lumra_devserver with the sample data: a layout and three meshes imported
through their wizards, a sample table imported into an open material, and
the import refused on a read-only server."""
import json
import pathlib
import sys
import time
import warnings

import pytest

import lumra_wrapper as lw
from gui_helpers import free_port, screenshot
from menu_tree_screen import (SEED, boot, click, click_showing, grab, keys, open_tree_tab, pixel, screen_calm,
                              type_text, wait_changed)

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "gui_e2e"))
from program_screen import calls_after, open_group  # noqa: E402

FILE_MENU = (27, 13)
FILE_ITEMS = (10, 30, 120, 30)  # below the File menu's title
IMPORT_ITEM = (45, 44)
PATH_FIELD = (810, 367)        # the path input of the import dialog
WIZARD_OK = (67, 629)          # "确定" of a 1200 x 560 wizard
TREE_TABS = {"material": (58, 39), "geometry": (97, 39)}
FROM_FILE_N = (1160, 255)      # "从文件导入" of the n table in the material's property window
CURVE_PATH_FIELD = (695, 268)  # the path input of "导入采样表"
CURVE_NM = (445, 349)          # "nm##lam"


def artifact(build_dir, name):
    return pathlib.Path(build_dir) / "artifacts" / name


def make_gds(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        import gdspy
    lib = gdspy.GdsLibrary(unit=1e-6, precision=1e-9)
    cell = gdspy.Cell("CHIP", exclude_from_current=True)
    cell.add(gdspy.Rectangle((0, 0), (10, 5), layer=1, datatype=0))
    cell.add(gdspy.Polygon([(0, 0), (4, 0), (2, 3)], layer=2, datatype=0))
    lib.add(cell)
    lib.write_gds(str(path))


def make_stl(path, ascii_mode, scale):
    import numpy
    from stl import mesh, Mode
    v = numpy.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], dtype=float) * scale
    faces = [(0, 2, 1), (0, 1, 3), (0, 3, 2), (1, 2, 3)]
    m = mesh.Mesh(numpy.zeros(len(faces), dtype=mesh.Mesh.dtype))
    for i, f in enumerate(faces):
        m.vectors[i] = v[list(f)]
    m.save(str(path), mode=Mode.ASCII if ascii_mode else Mode.BINARY)


def stored(devserver, key):
    return stored_on(devserver.port, key)


def stored_on(port, key):
    client = lw.Client()
    client.connect("127.0.0.1", port)
    try:
        return client.get(key)
    finally:
        client.close()


def open_import_dialog(gui, display, enabled=True):
    """Chooses File > Import; answers whether a dialog came up (the screen dimmed),
    waited for when the item is enabled, else looked for in frames after the click."""
    before = screen_calm(display)
    click_showing(gui, display, *FILE_MENU, FILE_ITEMS, "the File menu")
    click(display, *IMPORT_ITEM)
    if enabled:
        gui.wait_for(lambda: screen_calm(display) != before, what="the import dialog")
    else:
        gui.frames_drawn(8, "frames after the click on the item")
    return screen_calm(display) != before


def probe(gui, display, path_text):
    assert open_import_dialog(gui, display), "the import dialog did not open"
    click(display, *PATH_FIELD)
    type_text(display, path_text)
    keys(display, "Return")
    gui.wait_for(lambda: gui.calls("import_probe"), what="the probe")
    assert gui.calls("import_probe")[-1]["args"] == [path_text]


def apply_wizard(gui, display):
    """Clicks OK; waits for the apply and the trees read again."""
    click(display, *WIZARD_OK)
    gui.wait_for(lambda: gui.calls("import_apply"), what="the apply")
    gui.wait_for(lambda: len(gui.calls("get_filter")) >= 3, what="the tree queries")
    gui.frames_drawn(3, "the frames after the apply")


def wait_wizard(gui, display):
    """Waits until the wizard's OK button is drawn and the wizard stays the same."""
    box = (WIZARD_OK[0] - 30, WIZARD_OK[1] - 10, 60, 20)
    seen = {"rows": grab(display, box)}

    def still():
        gui.frames_drawn(3, "frames of the wizard")
        rows = grab(display, box)
        same, seen["rows"] = rows == seen["rows"], rows
        return same and any(max(r) > 150 for r in rows)
    gui.wait_for(still, what="the wizard drawn")


def tab_brightness(rows, kind):
    x, y = TREE_TABS[kind]
    return sum(pixel(rows, x - 12, y + 8))


def test_layout_import_through_the_wizard(gui, devserver, xdisplay, build_dir, tmp_path):
    gds = tmp_path / "chip.gds"
    make_gds(gds)
    boot(gui, xdisplay, devserver.port)
    probe(gui, xdisplay, str(gds))
    wait_wizard(gui, xdisplay)
    screenshot(xdisplay, artifact(build_dir, "gui_import_gds_wizard.png"))
    apply_wizard(gui, xdisplay)

    # Every row pushed again, then the categories, then the apply.
    updates = [json.loads(c["args"][0]) for c in gui.calls("import_update")]
    assert [u["gds_row"]["index"] for u in updates if "gds_row" in u] == [0, 1]
    assert "categories" in updates[-1]
    names = [u["gds_row"]["name"] for u in updates if "gds_row" in u]
    for name in names:
        got = stored(devserver, name)
        assert got["ok"], got
        (obj,) = got["objects"]
        assert obj["kind"] == "geometry"
        payload = json.loads(obj["payload_json"])
        text = json.dumps(payload)
        assert '"poly"' in text and '"$ref"' in text and "roi_um" in text, text

    # The geometry tree is raised in the left column.
    rows = grab(xdisplay)
    screenshot(xdisplay, artifact(build_dir, "gui_import_gds_applied.png"))
    assert tab_brightness(rows, "geometry") > tab_brightness(rows, "material")


def test_three_meshes_at_once(gui, devserver, xdisplay, build_dir, tmp_path):
    paths = []
    for i, ascii_mode in enumerate((False, True, False)):
        p = tmp_path / f"part{i}.stl"
        make_stl(p, ascii_mode, 1 + i)
        paths.append(str(p))
    boot(gui, xdisplay, devserver.port)
    probe(gui, xdisplay, ";".join(paths))
    wait_wizard(gui, xdisplay)
    screenshot(xdisplay, artifact(build_dir, "gui_import_stl_wizard.png"))
    apply_wizard(gui, xdisplay)
    updates = [json.loads(c["args"][0]) for c in gui.calls("import_update")]
    rows = [u["stl_row"] for u in updates if "stl_row" in u]
    assert [r["index"] for r in rows] == [0, 1, 2]
    assert all(r["material"] == "pd/glass_n15" for r in rows)
    for r in rows:
        got = stored(devserver, r["name"])
        assert got["ok"], got
        assert '"fem"' in got["objects"][0]["payload_json"]


def test_sample_table_into_the_open_material(gui, devserver, xdisplay, build_dir, tmp_path):
    csv = tmp_path / "n.csv"
    csv.write_text("# λ in nm\nwl,n\n400,1.5\n500,1.49\n600,1.48\n", encoding="utf-8")
    boot(gui, xdisplay, devserver.port)
    open_tree_tab(xdisplay, 1)
    leaves = open_group(gui, xdisplay, "material", "sampled")
    t = time.time()
    click(xdisplay, 90, sum(leaves[0]) // 2)
    gui.wait_for(lambda: [c for c in gui.calls("validate_doc") if c["t"] > t], what="the material's window")
    calm = screen_calm(xdisplay)
    click(xdisplay, *FROM_FILE_N)
    gui.wait_for(lambda: screen_calm(xdisplay) != calm, what="the sample table dialog")
    click(xdisplay, *CURVE_PATH_FIELD)
    type_text(xdisplay, str(csv))
    params = {"path": str(csv), "s_lam": 0.00100000005, "s_y": 1, "y_kind": "n"}

    def previewed():
        calls = gui.calls("preview_material_curve")
        return calls and calls[-1]["args"][0] == "n" and json.loads(calls[-1]["args"][1]) == params

    click(xdisplay, *CURVE_NM)
    gui.wait_for(previewed, what="the preview in nm",
                 seen=lambda: gui.calls("preview_material_curve")[-1:])
    screenshot(xdisplay, artifact(build_dir, "gui_import_sample_table.png"))
    t = time.time()
    keys(xdisplay, "Return")  # Enter confirms the enabled import
    gui.wait_for(lambda: gui.calls("import_material_curve"), what="the import")
    (call,) = gui.calls("import_material_curve")
    assert call["args"][0] == "n" and json.loads(call["args"][1]) == params
    gui.wait_for(lambda: [c for c in gui.calls("mark_dirty") if c["t"] > t], what="the document marked edited")


def test_import_refused_on_a_read_only_server(gui, start_devserver, xdisplay):
    server = start_devserver("--db", ":memory:", "--seed", SEED, "--read-only")
    boot(gui, xdisplay, server.port)
    assert not open_import_dialog(gui, xdisplay, enabled=False), "the import menu item is enabled on a read-only server"
    assert not gui.calls("import_probe")


def test_mesh_import_while_the_server_is_gone_applies_once_it_is_back(
        gui, start_devserver, xdisplay, build_dir, tmp_path):
    port = free_port()
    db = tmp_path / "db.sqlite"
    server = start_devserver("--port", port, "--db", db, "--seed", SEED)
    stl = tmp_path / "offline_part.stl"
    make_stl(stl, False, 2)
    boot(gui, xdisplay, port)
    server.proc.kill()
    server.proc.wait()

    # The probe finds the database gone: the wizard says so, and the loss is noticed.
    lost = time.time()
    probe(gui, xdisplay, str(stl))
    wait_wizard(gui, xdisplay)
    gui.wait_for(lambda: len(calls_after(gui, "try_reconnect", lost)) >= 2, what="reconnect attempts")
    screenshot(xdisplay, artifact(build_dir, "gui_import_offline_wizard.png"))
    assert not gui.calls("import_apply")

    # Back on the same port: the program reconnects and the same wizard is checked again.
    start_devserver("--port", port, "--db", db)
    back = time.time()

    def rechecked():
        tries = [c["t"] for c in calls_after(gui, "try_reconnect", back)]
        return tries and calls_after(gui, "import_update", tries[-1])
    gui.wait_for(rechecked, what="the wizard checked again after the reconnect")
    wait_wizard(gui, xdisplay)
    screenshot(xdisplay, artifact(build_dir, "gui_import_rechecked_wizard.png"))
    apply_wizard(gui, xdisplay)
    got = stored_on(port, "offline_part")
    assert got["ok"], got
    assert '"fem"' in got["objects"][0]["payload_json"]
