"""The session's imports against lumra_devserver with the sample set: a probe per format with
files made here, row checks, edits, the all-or-nothing apply, a read-only server, files that
must not be read, the reply form, and the sample-table import into an open material."""
import json
import locale
import math
import os
import pathlib
import struct
import subprocess
import threading
import warnings
from decimal import Decimal

import numpy as np
import pytest

from clients.user.gui_session import get_app, imports_curve
from session_data import assert_reply_form, first_value, put_objects, stored_payload

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    import gdspy
    from stl import Mode, mesh as stl_mesh


@pytest.fixture
def app(devserver, connect):
    return connect(devserver, language="en")


def j(text):
    return json.loads(text)


def upd(app, **body):
    return j(app.import_update(json.dumps(body, ensure_ascii=False)))


# ---------------------------------------------------------------- fixture files

def write_gds(path):
    lib = gdspy.GdsLibrary(unit=1e-6)
    top, sub = gdspy.Cell("TOP", True), gdspy.Cell("SUB", True)
    sub.add(gdspy.Rectangle((0, 0), (1, 2), layer=1))
    top.add(gdspy.CellReference(sub, (5, 0)))
    top.add(gdspy.Polygon([(0, 0), (1, 0), (0, 1)], layer=2, datatype=3))
    lib.add(top)
    lib.add(sub)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        lib.write_gds(str(path))
    return str(path)


def write_oas(path):
    script = (
        "import sys, klayout.db as db\n"
        "ly = db.Layout(); ly.dbu = 0.001\n"
        "top = ly.create_cell('TOP'); sub = ly.create_cell('SUB')\n"
        "l1 = ly.layer(db.LayerInfo(1, 0))\n"
        "sub.shapes(l1).insert(db.Box(0, 0, 1000, 2000))\n"
        "top.insert(db.CellInstArray(sub.cell_index(), db.Trans(db.Point(5000, 0))))\n"
        "ly.write(sys.argv[1])\n")
    env = {"PYTHONPATH": "/usr/lib/klayout/pymod", "LD_LIBRARY_PATH": "/usr/lib/klayout"}
    subprocess.run(["/usr/bin/python3", "-c", script, str(path)], env=env, check=True,
                   timeout=60)
    return str(path)


TETRA = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], dtype=float)
TETRA_FACES = [[0, 2, 1], [0, 1, 3], [1, 2, 3], [0, 3, 2]]


def write_stl(path, faces=TETRA_FACES, mode=Mode.BINARY, points=TETRA):
    m = stl_mesh.Mesh(np.zeros(len(faces), dtype=stl_mesh.Mesh.dtype))
    for i, f in enumerate(faces):
        m.vectors[i] = points[f]
    m.save(str(path), mode=mode)
    return str(path)


AGF = ("CC test catalog\n"
       "NM N-BK7 2 517642 1.5168 64.17 0 1\n"
       "CD 1.03961212 0.00600069867 0.231792344 0.0200179144 1.01046945 103.560653 0 0 0 0\n"
       "LD 0.3 2.5\n"
       "NM F2 1 620364 1.62 36.37 0 1\n"
       "CD 1 2 3 4 5 6\n")


def write(path, text, encoding="utf-8"):
    path.write_bytes(text.encode(encoding))
    return str(path)


# ---------------------------------------------------------------- probe per format

def test_probe_reads_each_format(app, tmp_path):
    cases = [
        # file maker, format, catalog name, names, extra checks
        (lambda: write_gds(tmp_path / "a.gds"), "gds", None,
         ["TOP_L1D0", "TOP_L2D3", "SUB_L1D0"],
         {"gds_cells": ["TOP", "TOP", "SUB"], "gds_layer_labels": ["1/0", "2/3", "1/0"],
          "gds_roi": [[5, 6, 0, 2], [0, 1, 0, 1], [0, 1, 0, 2]],
          "gds_materials": ["pd/glass_n15"] * 3}),
        (lambda: write_oas(tmp_path / "a.oas"), "gds", None, ["SUB_L1D0", "TOP_L1D0"],
         {"gds_roi": [[0, 1, 0, 2], [5, 6, 0, 2]]}),
        (lambda: write_stl(tmp_path / "bin.stl"), "stl", "bin", ["bin"],
         {"stl_mesh_summaries": ["4 triangles, closed"], "stl_mesh_ok": ["true"]}),
        (lambda: write_stl(tmp_path / "asc.stl", mode=Mode.ASCII), "stl", "asc", ["asc"],
         {"stl_mesh_ok": ["true"], "stl_file_names": ["asc.stl"]}),
        (lambda: write(tmp_path / "cat.agf", AGF), "agf", "cat", ["N-BK7", "F2"],
         {"glasses_status_ok": ["true", "false"], "glasses_selected": ["true", "false"],
          "glasses_errors": ["", "dispersion formula 1 is not supported"]}),
        (lambda: write(tmp_path / "u16.agf", "\ufeff" + AGF, "utf-16-le"), "agf", "u16",
         ["N-BK7", "F2"], {}),
        (lambda: write(tmp_path / "si.csv", "wl,n\n0.5,3.9\n0.4,4.1\n"), "curve", "si", None,
         {"n_preview_x": [0.4, 0.5], "n_preview_y": [4.1, 3.9], "n_ok": True, "k_path": ""}),
        (lambda: write(tmp_path / "si.txt", "# λ n\n0.5 3.9\n"), "curve", "si", None,
         {"n_preview_x": [0.5]}),
    ]
    for make, fmt, catalog, names, extra in cases:
        path = make()
        reply = j(app.import_probe(path))
        assert reply["ok"], (path, reply)
        assert reply["format"] == fmt
        if catalog is not None:
            assert reply["catalog_name"] == catalog
        key = {"gds": "gds_names", "stl": "stl_names", "agf": "glasses_names"}.get(fmt)
        if names is not None:
            assert reply[key] == names, path
        for k, v in extra.items():
            assert reply[k] == v, (path, k)


def test_probe_several_stl_files_and_refusals(app, tmp_path):
    a, b = write_stl(tmp_path / "a.stl"), write_stl(tmp_path / "b.stl", mode=Mode.ASCII)
    encoding = locale.getpreferredencoding(False)
    reply = j(app.import_probe(f"{a};{b}; "))
    assert reply["stl_names"] == ["a", "b"] and reply["catalog_name"] == ""
    # the ASCII reader leaves the interpreter's text encoding as it found it
    assert locale.getpreferredencoding(False) == encoding
    csv = write(tmp_path / "t.csv", "1,1\n")
    for name in ("junk.gds", "junk.oas"):
        (tmp_path / name).write_bytes(b"this is no layout")
    (tmp_path / "latin.agf").write_bytes("NM Glas\xe4 2\n".encode("latin-1"))
    (tmp_path / "empty.gds").write_bytes(b"")
    for text, message in [
        (str(tmp_path / "junk.gds"), "not a readable GDSII file"),
        (str(tmp_path / "junk.oas"), "not a readable OASIS file"),
        (str(tmp_path / "latin.agf"), "not UTF-8 text"),
        (write(tmp_path / "none.agf", "CC no glass\n"), "no glass"),
        (str(tmp_path / "empty.gds"), "no polygons"),
        (str(tmp_path / "f.vlct"), ".vlct files are not supported"),
        (str(tmp_path / "f.dxf"), ".dxf files are not supported"),
        (f"{a};{csv}", "several files can be imported together only as STL meshes"),
        ("", "no file given"),
        (str(tmp_path / "missing.gds"), "cannot open"),
    ]:
        reply = j(app.import_probe(text))
        assert not reply["ok"] and message in reply["message"], text


def test_stl_rows_that_cannot_import_and_open_meshes(app, tmp_path):
    good = write_stl(tmp_path / "good.stl")
    raw = open(good, "rb").read()
    (tmp_path / "cut.stl").write_bytes(raw[:-10])
    open_mesh = write_stl(tmp_path / "open.stl", faces=TETRA_FACES[:3])
    flat = write_stl(tmp_path / "flat.stl", faces=[[0, 1, 1]] + TETRA_FACES)
    nan_pts = TETRA.copy()
    nan_pts[3, 2] = np.nan
    nan = write_stl(tmp_path / "nan.stl", points=nan_pts)
    (tmp_path / "empty.stl").write_bytes(b"\0" * 80 + struct.pack("<I", 0))
    (tmp_path / "junk.stl").write_bytes(b"no mesh here")
    cases = [
        # file, status OK, mesh OK, error part, summary part
        (good, True, True, "", "closed"),
        (str(tmp_path / "cut.stl"), False, False, "truncated binary STL", ""),
        (open_mesh, True, False, "", "open"),
        (flat, True, False, "", "1 degenerate"),
        (nan, False, False, "not finite", ""),
        (str(tmp_path / "empty.stl"), False, False, "no triangles", ""),
        (str(tmp_path / "junk.stl"), False, False, "not an STL file", ""),
    ]
    reply = j(app.import_probe(";".join(c[0] for c in cases)))
    for i, (path, ok, mesh_ok, error, summary) in enumerate(cases):
        assert reply["stl_status_ok"][i] == ("true" if ok else "false"), path
        assert reply["stl_selected"][i] == ("true" if ok else "false"), path
        assert reply["stl_mesh_ok"][i] == ("true" if mesh_ok else "false"), path
        assert error in reply["stl_errors"][i], path
        assert summary in reply["stl_mesh_summaries"][i], path
    assert reply["status_summary_ok"] == 3 and reply["status_summary_other"] == 4


def test_sample_table_reader():
    good = [
        # text, s_lam, s_y, y_kind, x, y
        ("wl n\n# c\n0.6;1.4\n0.4\t1.6\n0.5, 1.5\n", 1, 1, "n",
         [0.4, 0.5, 0.6], [1.6, 1.5, 1.4]),
        ("\ufeff400,2\n500,3\n", 0.001, 2, "n", [0.4, 0.5], [4, 6]),
        ("1 0.5\n", 1, 1, "alpha_per_um", [1.0], [0.5 / (4 * math.pi)]),
    ]
    for text, s_lam, s_y, kind, x, y in good:
        gx, gy = imports_curve.parse_table(text.lstrip("\ufeff"), s_lam, s_y, kind)
        assert gx == pytest.approx(x) and gy == pytest.approx(y), text
    bad = [
        ("0.5,1\n0.5,2\n", 1, "line 2: wavelength 0.5 repeats line 1"),
        ("0.5,1\n0,2\n", 1, "line 2: wavelength 0 is not above 0"),
        ("0.5,1\nx,2\n", 1, "line 2: expected two numbers"),
        ("0.5,1,3\n", 1, "line 1: expected two numbers"),
        ("0.5,nan\n", 1, "line 1: expected two numbers"),
        ("# only\nheader\n", 1, "no lines of numbers"),
        ("0.5,1\n", None, "wavelength factor"),
        ("0.5,1\n", -1, "wavelength factor"),
    ]
    for text, s_lam, message in bad:
        with pytest.raises(imports_curve.TableError) as e:
            imports_curve.parse_table(text, s_lam, 1, "n")
        assert message in str(e.value), text


# ---------------------------------------------------------------- checks and edits

def test_row_names_and_materials_are_checked(app, tmp_path):
    j(app.import_probe(write_gds(tmp_path / "a.gds")))
    cases = [
        # name of row 0, material of row 0, status of row 0, error part
        ("", "pd/glass_n15", "other", "empty"),
        ('a"b', "pd/glass_n15", "other", "quote"),
        ("a\\b", "pd/glass_n15", "other", "backslash"),
        ("a\tb", "pd/glass_n15", "other", "control"),
        ("SUB_L1D0", "pd/glass_n15", "dup_list", "repeats"),
        ("air", "pd/glass_n15", "dup_catalog", "key of the database"),
        ("fresh", "si_pillar", "other", "not a material"),
        ("fresh", "", "other", "no material"),
        ("新しい", "air", "ok", ""),
    ]
    for name, material, status, error in cases:
        reply = upd(app, gds_row={"index": 0, "selected": True, "name": name,
                                  "material": material, "roi_um": [5, 6, 0, 2]})
        assert reply["ok"], reply
        assert reply["gds_names"][0] == name
        assert reply["gds_status_ok"][0] == ("true" if status == "ok" else "false"), name
        assert reply["gds_selected"][0] == reply["gds_status_ok"][0]
        assert error in reply["gds_errors"][0], name
        counts = {s: reply["status_summary_" + s] for s in ("ok", "dup_list", "dup_catalog",
                                                             "other")}
        expect = {"ok": 2, "dup_list": 0, "dup_catalog": 0, "other": 0}
        if status == "dup_list":
            expect.update(ok=1, dup_list=2)      # both rows of the name
        else:
            expect[status] += 1
        assert counts == expect, name


def test_edits_refused_with_ok_false(app, tmp_path):
    assert not j(app.import_update('{"categories":"a"}'))["ok"]       # no draft yet
    j(app.import_probe(write(tmp_path / "c.agf", AGF)))
    row = {"index": 0, "selected": True, "name": "x", "state": "state:Solid"}
    cases = [
        "not json",
        "[1]",
        "{}",
        json.dumps({"glass_row": {**row, "index": 2}}),
        json.dumps({"glass_row": {**row, "index": -1}}),
        json.dumps({"glass_row": {**row, "index": True}}),
        json.dumps({"glass_row": {**row, "selected": "true"}}),
        json.dumps({"glass_row": {**row, "state": "state:Plasma"}}),
        json.dumps({"gds_row": {"index": 0, "reset_bbox": True}}),
        json.dumps({"stl_row": {"index": 0}}),
        json.dumps({"n_side": {"path": ""}}),
        json.dumps({"reverse_layers": True}),
        json.dumps({"films_name": "f", "films_categories": "", "categories": ""}),
        json.dumps({"select_all": 1}),
        json.dumps({"categories": "a", "extra": 1}),
    ]
    for body in cases:
        reply = j(app.import_update(body))
        assert not reply["ok"] and reply["message"], body
    reply = upd(app, glass_row={**row, "name": "kept"})
    assert reply["glasses_names"] == ["kept", "F2"]       # the refusals changed nothing


def test_glass_rows_states_categories_and_select_all(app, tmp_path):
    j(app.import_probe(write(tmp_path / "c.agf", AGF)))
    reply = upd(app, glass_row={"index": 0, "selected": True, "name": "bk7_imp",
                                "state": "state:Gas"})
    assert reply["glasses_states"] == ["state:GasOrVacuum", "state:Solid"]
    reply = upd(app, select_all=False)
    assert reply["glasses_selected"] == ["false", "false"] and not reply["can_apply"]
    reply = upd(app, select_all=True)
    assert reply["glasses_selected"] == ["true", "false"] and reply["can_apply"]
    assert upd(app, categories="glass, 导入 ,glass")["categories_csv"] == "glass, 导入 ,glass"
    reply = j(app.import_apply())
    assert reply["ok"] and reply["focus_kind"] == "material" and reply["keys"] == ["bk7_imp"]
    obj = stored(app, "bk7_imp")
    assert obj["tags"] == ["glass", "导入", "state:GasOrVacuum"]
    n = obj["payload"]["n"]
    assert n["mode"] == "formula" and n["formula"] == "sellmeier"
    assert n["coefficients"] == [1.03961212, 0.231792344, 1.01046945, 0.00600069867,
                                 0.0200179144, 103.560653]
    assert (n["wl_window"]["wl_min"], n["wl_window"]["wl_max"]) == (0.3, 2.5)
    j(app.tree_click("material", "bk7_imp"))
    fields = j(app.material_fields_json())
    assert fields["ok"]


def stored(app, key):
    obj = app._db.get(key)
    return None if obj is None else {"payload": json.loads(obj["payload_json"]),
                                      "tags": obj["tags"]}


# ---------------------------------------------------------------- apply

def test_layout_apply_roi_and_reset(app, devserver, tmp_path):
    j(app.import_probe(write_gds(tmp_path / "a.gds")))
    row = {"index": 0, "selected": True, "name": "lay_top", "material": "air"}
    reply = upd(app, gds_row={**row, "roi_um": [0, 1, 0, 123456.4]})
    assert reply["gds_roi"][0] == [0, 1, 0, 123456.4]
    reply = upd(app, gds_row={**row, "roi_um": [0, 1, 0, 123456.398]})    # its float, "%.9g"
    assert reply["gds_roi"][0] == [0, 1, 0, 123456.4]
    assert upd(app, gds_row={"index": 0, "reset_bbox": True})["gds_roi"][0] == [5, 6, 0, 2]
    reply = upd(app, gds_row={**row, "roi_um": [1, 1, 0, 2]})
    assert reply["gds_status_ok"][0] == "false" and "ROI" in reply["gds_errors"][0]
    upd(app, gds_row={**row, "roi_um": [-0.5, 7, 0, 123456.4]})
    upd(app, gds_row={"index": 1, "selected": False, "name": "TOP_L2D3",
                      "material": "pd/glass_n15", "roi_um": [0, 1, 0, 1]})
    app.set_filter("geometry", "no such words")
    reply = j(app.import_apply())
    assert reply["ok"] and reply["focus_kind"] == "geometry"
    assert reply["keys"] == ["lay_top", "SUB_L1D0"]
    assert app.get_filter("geometry") == ""
    assert stored_payload(devserver, "TOP_L2D3") is None
    payload = stored_payload(devserver, "lay_top")
    assert payload["name"] == "lay_top" and payload["roi_um"] == [-0.5, 7, 0, 123456.4]
    [poly] = payload["children"]
    assert poly["shape"] == "poly" and poly["material"] == {"$ref": "air"}
    assert sorted(map(tuple, poly["vertices"])) == [(5, 0), (5, 2), (6, 0), (6, 2)]
    assert "lay_top" in app.tree_flat("geometry")
    j(app.tree_click("geometry", "lay_top"))
    assert j(app.geometry_shapes_list_json())["ok"]
    assert not j(app.import_update('{"categories":""}'))["ok"]      # the draft is done


def magnified_gds(path, mags, precision=1e-9, plain=False):
    """The rectangle (0, 0)-(1, 2) µm in "SUB", placed at (5, 0) by a chain of references
    of the given magnifications, "TOP" the outermost; `plain`: "TOP" places "SUB" as it is
    before that."""
    lib = gdspy.GdsLibrary(unit=1e-6, precision=precision)
    below = sub = gdspy.Cell("SUB", True)
    below.add(gdspy.Rectangle((0, 0), (1, 2), layer=1))
    lib.add(below)
    for k, mag in enumerate(mags):
        cell = gdspy.Cell("TOP" if k == len(mags) - 1 else f"MID{k}", True)
        if plain and k == len(mags) - 1:
            cell.add(gdspy.CellReference(sub, (0, 0)))
        cell.add(gdspy.CellReference(below, (5, 0) if k == 0 else (0, 0), magnification=mag))
        lib.add(cell)
        below = cell
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        lib.write_gds(str(path))
    return str(path)


@pytest.mark.parametrize("mags, precision, plain, refused", [
    # magnifications, database unit (m), a plain copy first, the refusal's range (None:
    # stored exactly)
    ([1e10], 1e-9, False, None),
    ([-1e10], 1e-9, False, None),
    ([4.99999999997e11], 1e-9, False, None),          # 999999999994 µm, just inside
    ([5e11], 1e-9, False, "reaches 1e+12 µm, and a vertex is stored exactly only within "
                          "±999999999999.999 µm"),
    ([1e10], 1e-12, False, "reaches 2e+10 µm, and a vertex is stored exactly only within "
                           "±999999999.999999 µm"),
    ([1e70], 1e-9, False, "reaches 2e+70 µm"),
    ([1e70] * 5, 1e-9, False, "reaches beyond any number"),  # inf
    ([1e70] * 6, 1e-9, True, "reaches beyond any number"),   # NaN after a finite box
], ids=["1e10", "-1e10", "edge", "over", "1e10-pm", "1e70", "1e350", "1e350-after"])
def test_magnified_coordinates_are_stored_exactly_or_refused(app, devserver, tmp_path, mags,
                                                              precision, plain, refused):
    draft = j(app.import_probe(magnified_gds(tmp_path / "m.gds", mags, precision, plain)))
    assert draft["ok"], draft
    top = draft["gds_cells"].index("TOP")
    sub = draft["gds_cells"].index("SUB")
    assert draft["gds_status_ok"][sub] == "true"
    assert all(math.isfinite(v) for roi in draft["gds_roi"] for v in roi)
    row = {"index": top, "selected": True, "name": "mag_top", "material": "air",
           "roi_um": draft["gds_roi"][top]}
    reply = upd(app, gds_row=row)
    applied = j(app.import_apply())
    if refused:
        error = reply["gds_errors"][top]
        assert reply["gds_status_ok"][top] == "false"
        assert error.startswith("coordinates out of range: the row ") and refused in error
        assert not applied["ok"] and applied["message"] == (
            f"row 'mag_top' cannot be imported: {error}; nothing was imported")
        assert stored_payload(devserver, "mag_top") is None
        return
    assert reply["gds_status_ok"][top] == "true", reply
    assert applied["ok"], applied
    mag = Decimal(repr(math.prod(mags)))
    want = {(5 + x * mag, y * mag) for x, y in ((0, 0), (0, 2), (1, 2), (1, 0))}
    obj = app._db.get("mag_top")
    [poly] = json.loads(obj["payload_json"], parse_float=Decimal)["children"]
    assert {tuple(v) for v in poly["vertices"]} == want
    x0, x1, y0, y1 = sorted(v[0] for v in want)[0::3] + sorted(v[1] for v in want)[0::3]
    assert draft["gds_roi"][top] == [float(v) for v in (x0, x1, y0, y1)]


def test_mesh_apply_keeps_the_triangles(app, devserver, tmp_path):
    j(app.import_probe(write_stl(tmp_path / "tet.stl")))
    reply = j(app.import_apply())
    assert reply["ok"] and reply["keys"] == ["tet"]
    payload = stored_payload(devserver, "tet")
    assert payload["shape"] == "fem" and payload["material"] == {"$ref": "pd/glass_n15"}
    v, t = np.array(payload["mesh"]["vertices"]), payload["mesh"]["triangles"]
    assert [v[i].tolist() for i in t[0]] == TETRA[TETRA_FACES[0]].tolist()
    assert [sorted(v[i].tolist() for i in tri) for tri in t] == [
        sorted(TETRA[f].tolist()) for f in TETRA_FACES]


def _mesh_table(kind, n, width=3):
    rng = np.random.default_rng(n * 10 + width)
    if kind == "ints":
        return rng.integers(0, 10 ** 12, (n, width))
    if kind == "small ints":
        return rng.integers(0, 10, (n, width))
    if kind == "huge ints":                              # past the numpy writer: json writes them
        return rng.integers(10 ** 15, 2 ** 62, (n, width))
    scale = 10.0 ** rng.integers(-40, 38, (n, 1)) if kind == "floats" else 1.0
    table = (rng.standard_normal((n, width)) * scale).astype(np.float32)
    if kind == "floats" and n > 2:
        table[0] = [0.0, -0.0, 1.0][:width] + [0.0] * (width - 3)
        table[1, 0] = np.float32(1e-45)                 # the least float32 above zero
    return table


@pytest.mark.parametrize("kind, n, width", [
    ("floats", 1, 3), ("floats", 2, 3), ("floats", 700, 3), ("plain floats", 50, 3),
    ("floats", 9, 1), ("floats", 9, 2), ("ints", 1, 3), ("ints", 500, 3),
    ("small ints", 40, 3), ("huge ints", 30, 3), ("ints", 6, 1), ("floats", 0, 3), ("ints", 0, 3),
])
def test_mesh_rows_write_the_text_of_their_lists(kind, n, width):
    from clients.user.gui_session.imports_stl import MeshRows
    from clients.user.gui_session.replies import dumps
    table = _mesh_table(kind, n, width)
    lists = table.tolist()
    assert dumps({"mesh": {"vertices": MeshRows(table), "after": 1}}) == \
        json.dumps({"mesh": {"vertices": lists, "after": 1}}, ensure_ascii=False)


def test_mesh_apply_stores_the_lists_text(app, devserver, tmp_path):
    from clients.user.gui_session import imports_stl
    points = _mesh_table("floats", 12)
    faces = [[0, 1, 2], [3, 4, 5], [6, 7, 8], [9, 10, 11], [0, 4, 8]]
    path = write_stl(tmp_path / "mesh_Ω.stl", faces=faces, points=points)
    j(app.import_probe(path))
    assert j(app.import_apply())["ok"]
    row = imports_stl.read(path)
    body = {**imports_stl.shape(row, "pd/glass_n15"),
            "mesh": {"vertices": row["vertices"].tolist(),
                     "triangles": row["triangles"].tolist()}}
    assert stored_payload(devserver, "mesh_Ω") == json.loads(json.dumps(
        {"key": "mesh_Ω", "name": "mesh_Ω", **body}))
    vertices, triangles = imports_stl.mesh_lists(row)
    assert (vertices, triangles) == (body["mesh"]["vertices"], body["mesh"]["triangles"])


def test_apply_is_all_or_nothing(app, devserver, tmp_path):
    j(app.import_probe(write_gds(tmp_path / "a.gds")))
    assert j(app.import_update('{"categories":"x"}'))["can_apply"]
    put_objects(devserver, [("geometry", [], {"key": "SUB_L1D0", "name": "taken"})])
    reply = j(app.import_apply())
    assert not reply["ok"] and "SUB_L1D0" in reply["message"]
    for key in ("TOP_L1D0", "TOP_L2D3"):
        assert stored_payload(devserver, key) is None
    reply = j(app.import_update('{"categories":"x"}'))
    assert reply["gds_status_ok"] == ["true", "true", "false"]
    assert "key of the database" in reply["gds_errors"][2]
    assert reply["gds_selected"] == ["true", "true", "false"] and reply["can_apply"]
    assert "key already taken: SUB_L1D0" in j(app.import_apply())["message"]
    reply = upd(app, gds_row={"index": 2, "selected": False, "name": "SUB_L1D0",
                              "material": "pd/glass_n15", "roi_um": [0, 1, 0, 2]})
    assert reply["can_apply"]
    assert j(app.import_apply())["keys"] == ["TOP_L1D0", "TOP_L2D3"]


def test_curve_catalog_draft_and_apply(app, devserver, tmp_path):
    n = write(tmp_path / "n.csv", "0.5,1.5\n0.4,1.6\n")
    k = write(tmp_path / "k.txt", "500 2\n400 1\n")
    j(app.import_probe(n))
    side = {"path": k, "s_lam": 0.001, "s_y": 1, "y_kind": "alpha_per_um"}
    reply = upd(app, k_side=side)
    assert reply["k_ok"] and reply["k_preview_x"] == pytest.approx([0.4, 0.5])
    assert reply["k_preview_y"] == pytest.approx([0.4 / (4 * math.pi), 1.0 / (4 * math.pi)])
    assert reply["k_y_kind"] == "alpha_per_um"
    # the program's single-precision 0.001 and 2.302585e-5, sent with nine digits
    reply = upd(app, k_side={**side, "s_lam": 0.00100000005, "s_y": 2.30258502e-05})
    assert reply["k_preview_x"] == [0.4, 0.5] and reply["k_s_y"] == 2.302585e-05
    reply = upd(app, k_side={**side, "path": n, "s_lam": "NaN"})
    assert not reply["k_ok"] and reply["k_s_lam"] == "NaN" and not reply["can_apply"]
    reply = upd(app, name="air", state="state:Liquid", categories="c",
                n_side={"path": n, "s_lam": 1, "s_y": 1, "y_kind": "n"}, k_side=side)
    assert reply["status_summary_dup_catalog"] == 1 and not reply["can_apply"]
    assert "key of the database" in reply["error"]
    reply = upd(app, name="mixed", state="state:Liquid", categories="c",
                n_side={"path": "", "s_lam": 1, "s_y": 1, "y_kind": "n"}, k_side=side)
    assert reply["can_apply"] and reply["n_path"] == "" and reply["state"] == "state:Liquid"
    reply = j(app.import_apply())
    assert reply["ok"] and reply["focus_kind"] == "material"
    payload = stored_payload(devserver, "mixed")
    assert payload["n"]["mode"] == "constant"
    assert payload["k"]["mode"] == "tabulated"
    assert payload["k"]["curve"]["x"] == pytest.approx([0.4, 0.5])


def test_read_only_server_refuses_the_apply(start_devserver, connect, tmp_path):
    seed = pathlib.Path(__file__).resolve().parents[2] / "server" / "seed" / "sample.json"
    server = start_devserver("--db", ":memory:", "--seed", seed, "--read-only")
    app = connect(server, language="en")
    reply = j(app.import_probe(write_gds(tmp_path / "a.gds")))
    assert reply["ok"] and not reply["can_apply"]
    reply = j(app.import_apply())
    assert not reply["ok"] and "read-only" in reply["message"]


def test_database_failures_inside_an_import_give_messages(fixed_port_server, connect, tmp_path):
    """A probe, an edit and an apply while the server is gone, and an apply whose write
    finds it gone: each answers with the not-connected message."""
    offline = "Not connected to the database"
    gds = write_gds(tmp_path / "a.gds")

    def stop_first(app):
        fixed_port_server.stop()

    def stop_at_write(app):
        request = app._db.request

        def failing(op, *args, **kwargs):
            if op == "batch_put":
                fixed_port_server.stop()
            return request(op, *args, **kwargs)
        app._db.request = failing

    for when in (stop_first, stop_at_write):
        fixed_port_server.start()
        if when is stop_first:
            put_objects(fixed_port_server, [("material", [], {"key": "pd/glass_n15", "name": "g"})])
        app = connect(fixed_port_server, language="en")
        assert j(app.import_probe(gds))["can_apply"]
        when(app)
        if when is stop_first:
            for reply in (j(app.import_probe(gds)), upd(app, categories="x")):
                assert reply["ok"] and reply["error"] == offline and not reply["can_apply"]
            # the probe that found the server gone says so in the shells' status
            assert (j(app.shell_json("material"))["status"]
                    == "The connection to the database was lost")
        reply = j(app.import_apply())
        assert not reply["ok"] and reply["message"] == offline, when.__name__


@pytest.mark.parametrize("language, offline, lost", [
    ("zh", "未连接数据库", False),                      # never connected
    ("en", "Not connected to the database", True),     # the server went away
])
def test_an_offline_draft_says_not_connected_once(fixed_port_server, connect, write_config,
                                                  tmp_path, language, offline, lost):
    """The rows' materials cannot be looked up: no row is blamed for them, the draft carries
    the not-connected text."""
    if lost:
        app = connect(fixed_port_server.start(), language=language)
        fixed_port_server.stop()
    else:
        app = get_app()
        app.load_config(write_config([("db", "127.0.0.1", fixed_port_server.port)],
                                     language=language), "db")
    files = {"gds": write_gds(tmp_path / "a.gds"), "stl": write_stl(tmp_path / "m.stl")}
    for fmt, path in files.items():
        reply = j(app.import_probe(path))
        assert reply["ok"] and reply["error"] == offline and not reply["can_apply"], reply
        assert set(reply[fmt + "_errors"]) == {""}, reply
    # an empty material is the row's own problem, connected or not
    reply = upd(app, stl_row={"index": 0, "selected": True, "name": "m", "material": ""})
    assert (reply["stl_errors"], reply["error"]) == (["no material given"], offline)


def test_cancel_drops_the_draft(app, tmp_path):
    j(app.import_probe(write(tmp_path / "c.agf", AGF)))
    app.import_cancel()
    assert not j(app.import_update('{"categories":""}'))["ok"]
    assert not j(app.import_apply())["ok"]


# ---------------------------------------------------------------- unsafe files

def within(seconds, fn, *args):
    """fn(*args), which must return within the time."""
    out = []
    t = threading.Thread(target=lambda: out.append(fn(*args)), daemon=True)
    t.start()
    t.join(seconds)
    assert out, f"{fn.__name__}{args} did not return within {seconds} s"
    return out[0]


def test_files_that_must_not_be_read(app, tmp_path):
    fifo = tmp_path / "pipe.csv"
    os.mkfifo(fifo)
    (tmp_path / "dir.gds").mkdir()
    os.symlink(fifo, tmp_path / "link.agf")
    os.mkfifo(tmp_path / "pipe.stl")
    big_csv, big_stl = tmp_path / "big.csv", tmp_path / "big.stl"
    with open(big_csv, "wb") as f:
        f.truncate((4 << 20) + 1)
    with open(big_stl, "wb") as f:
        f.truncate((64 << 20) + 1)
    cases = [
        # path, where the refusal shows, text
        (str(tmp_path / "dir.gds"), "message", "not a regular file"),
        (str(tmp_path / "link.agf"), "message", "not a regular file"),
        (str(fifo), "n_error", "not a regular file"),
        (str(big_csv), "n_error", "file too large"),
        (str(tmp_path / "pipe.stl"), "stl_errors", "not a regular file"),
        (str(big_stl), "stl_errors", "file too large"),
    ]
    for path, where, text in cases:
        reply = j(within(10, app.import_probe, path))
        found = reply[where][0] if where == "stl_errors" else reply[where]
        assert text in found, (path, reply)
    for side in ("n", "k"):
        params = json.dumps({"path": "/dev/zero", "s_lam": 1, "s_y": 1, "y_kind": side})
        reply = j(within(10, app.preview_material_curve, side, params))
        assert not reply["ok"] and "not a regular file: /dev/zero" in reply["message"]


@pytest.mark.parametrize("language, missing, not_a_folder", [
    ("zh", "无法打开 {}：没有这个文件或目录", "无法打开 {}：路径中有一段不是目录"),
    ("en", "cannot open {}: No such file or directory", "cannot open {}: Not a directory"),
])
def test_a_file_that_cannot_be_opened_is_named_in_the_language(devserver, connect, tmp_path,
                                                                language, missing, not_a_folder):
    app = connect(devserver, language=language)
    (tmp_path / "a.gds").write_bytes(b"")
    cases = [(str(tmp_path / "mesh1e6.stl…aref1e6.gds"), missing),
             (str(tmp_path / "a.gds" / "b.gds"), not_a_folder),
             (str(tmp_path / "none.agf"), missing)]
    for path, text in cases:
        reply = j(app.import_probe(path))
        assert not reply["ok"] and reply["message"] == text.format(path), reply
        # the program asks for the user's wording of what it shows: it stands
        assert app.userize_message(reply["message"]) == reply["message"]
    path = str(tmp_path / "none.csv")
    reply = j(app.import_probe(path))                 # a side of the sample-table wizard
    assert reply["ok"] and reply["n_error"] == missing.format(path), reply
    side = {"path": str(tmp_path / "gone.csv"), "s_lam": 1, "s_y": 1, "y_kind": "k"}
    reply = upd(app, k_side=side)
    assert reply["ok"] and reply["k_error"] == missing.format(side["path"]), reply
    params = json.dumps({"path": path, "s_lam": 1, "s_y": 1, "y_kind": "n"})
    for reply in (j(app.preview_material_curve("n", params)),
                  j(app.import_material_curve("n", params))):
        assert not reply["ok"] and reply["message"] == missing.format(path), reply
    # a mesh: its row in the wizard, and a geometry's own STL import
    path = str(tmp_path / "mesh1e6.stl")
    reply = j(app.import_probe(path))
    assert reply["ok"] and reply["stl_errors"] == [missing.format(path)], reply
    assert j(app.tree_click("geometry", "shapes_3d_gallery"))["ok"]
    with pytest.raises(ValueError) as e:
        app.set_geometry_child_field("7", "import_stl", json.dumps(path))
    assert str(e.value) == missing.format(path)


# ---------------------------------------------------------------- reply form

def test_reply_form(app, tmp_path):
    makers = [write_gds(tmp_path / "a.gds"), write_stl(tmp_path / "ü.stl"),
              write(tmp_path / "c.agf", AGF), write(tmp_path / "λ.csv", "0.5,1\n")]
    scalars = ["format", "error", "can_apply", "categories_csv", "status_summary_ok",
               "status_summary_dup_list", "status_summary_dup_catalog", "status_summary_other"]
    for path in makers:
        text = app.import_probe(path)
        reply = assert_reply_form(text, scalars)
        json.loads(text, parse_constant=lambda c: pytest.fail(f"{c} in {path}"))
        for key, value in reply.items():
            if key.endswith(("_selected", "_status_ok", "_mesh_ok")):
                assert set(value) <= {"true", "false"}, key
    text = app.import_probe(str(tmp_path / "λ.csv"))
    assert '"name": "λ"' in text
    reply = assert_reply_form(text, scalars + ["name", "state", "n_path", "n_ok", "k_ok"])
    assert first_value(text, "n_s_lam") == 1


def test_sample_table_into_the_open_material(app, tmp_path):
    j(app.tree_click("material", "air"))
    table = write(tmp_path / "k.csv", "λ,α\n0.5,4\n0.4,2\n")
    params = json.dumps({"path": table, "s_lam": 1, "s_y": 1, "y_kind": "alpha_per_um"})
    reply = j(app.preview_material_curve("k", params))
    assert reply["ok"] and reply["x"] == [0.4, 0.5]
    assert reply["y"] == pytest.approx([0.8 / (4 * math.pi), 2 / (4 * math.pi)])
    bad = [("k", json.dumps({"path": table, "s_lam": 1, "s_y": 1, "y_kind": "n"})),
           ("x", params), ("k", "{"), ("k", json.dumps({"path": ""}))]
    for side, p in bad:
        assert not j(app.preview_material_curve(side, p))["ok"], p
    assert not j(app.shell_json("material"))["dirty"]
    reply = j(app.import_material_curve("k", params))
    assert reply["ok"]
    assert j(app.shell_json("material"))["dirty"]
    k = j(app.payload_json("material"))["k"]
    assert k["mode"] == "tabulated" and k["curve"]["x"] == [0.4, 0.5]


def test_shared_vertices_restore_every_triangle():
    from clients.user.gui_session import imports_stl
    rng = np.random.default_rng(1)
    v = rng.random((300, 3, 3)).astype(np.float32)
    v[5, 1] = v[3, 2]
    v[7, 0] = [0.0, 0.0, 0.0]
    v[8, 0] = [-0.0, 0.0, -0.0]
    points, tris = imports_stl.shared_vertices(v)
    assert np.array_equal(points[tris], v + np.float32(0.0))
    assert len(points) == 900 - 2
