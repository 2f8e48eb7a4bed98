"""Layouts whose rows are larger than one stored object: the hierarchy counted without
flattening, the rows that fit flattened as gdspy and klayout flatten them, coordinates stored
as the grid's decimals, the estimate beside the text the apply writes, hierarchies too deep
to read, and under an address-space cap a probe and apply that answer messages; a call that
runs out of memory answers its failure."""
import json
import subprocess
import textwrap
import warnings
from decimal import Decimal

import numpy as np
import pytest

from clients.user.gui_session import get_app, imports, imports_gds
from clients.user.gui_session.replies import dumps
from conftest import ROOT

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    import gdspy


def write(path, cells):
    lib = gdspy.GdsLibrary(unit=1e-6, precision=1e-9)
    for cell in cells:
        lib.add(cell)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        lib.write_gds(str(path))
    return str(path)


def pillar(name="PILLAR", points=16):
    cell = gdspy.Cell(name, True)
    cell.add(gdspy.Round((0.05, 0), 0.15, number_of_points=points, layer=1))
    return cell


def metasurface(path, n, spacing=0.5):
    """A pillar in an n x n AREF: a file of a few hundred bytes."""
    cell = pillar()
    top = gdspy.Cell("TOP", True)
    top.add(gdspy.CellArray(cell, n, n, (spacing, spacing), origin=(-3.0, 2.0)))
    return write(path, [top, cell])


def nested(path):
    """Arrays and references with rotation, reflection and magnification, two levels deep,
    and a path and a second layer."""
    cell = pillar(points=7)
    cell.add(gdspy.Rectangle((0, 0), (0.2, 0.05), layer=2, datatype=1))
    cell.add(gdspy.FlexPath([(0, 0), (1, 1)], 0.1, layer=3))
    mid = gdspy.Cell("MID", True)
    mid.add(gdspy.CellArray(cell, 7, 5, (0.5, 0.75), origin=(1, 2), rotation=30,
                            magnification=1.5, x_reflection=True))
    mid.add(gdspy.CellReference(cell, (3, -1), rotation=90, x_reflection=True,
                                magnification=2))
    mid.add(gdspy.Polygon([(0, 0), (1, 0), (0, 1)], layer=1))
    top = gdspy.Cell("TOP", True)
    top.add(gdspy.CellArray(mid, 3, 4, (20.0, 30.0), origin=(-5, 7), rotation=180))
    top.add(gdspy.CellReference(mid, (100, 100), rotation=-45))
    top.add(gdspy.CellArray(cell, 2, 2, (1.0, 1.0), magnification=0.5))
    return write(path, [top, mid, cell])


def singles(path):
    """Runs of single references: one cell placed 300 times with rotations, reflections and
    magnifications, then another cell 40 times plainly, then the first again."""
    rng = np.random.default_rng(7)
    cell, other = pillar(points=5), pillar("DOT", points=4)
    other.add(gdspy.Rectangle((0, 0), (0.01, 0.02), layer=2))
    top = gdspy.Cell("TOP", True)
    for k in range(300):
        top.add(gdspy.CellReference(cell, tuple(rng.uniform(-50, 50, 2).round(3)),
                                    rotation=[0, 90, 30, -45][k % 4],
                                    magnification=[1, 2, 0.5][k % 3], x_reflection=k % 5 == 0))
    for k in range(40):
        top.add(gdspy.CellReference(other, (k * 0.25, -k * 0.125)))
    top.add(gdspy.CellReference(cell, (7.5, 7.5)))
    return write(path, [top, cell, other])


def children_text(row, material=imports.DEFAULT_MATERIAL):
    return len(dumps(imports_gds.shape(row, material, row["bbox"])["children"]).encode())


HALF_NM = 0.0005 + 1e-12       # flattened copies lie on the file's 1 nm grid


# ---------------------------------------------------------------- counted, flattened, estimated

@pytest.mark.parametrize("fixture", [nested, singles, lambda p: metasurface(p, 150)])
def test_rows_flatten_as_gdspy_and_are_measured_exactly(tmp_path, fixture):
    path = fixture(tmp_path / "a.gds")
    rows = imports_gds.read(path)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        back = gdspy.GdsLibrary(infile=path)
    for r in rows:
        want = back.cell_dict[r["cell"]].get_polygons(by_spec=True)[(r["layer"], r["datatype"])]
        assert list(map(len, r["polygons"])) == list(map(len, want))
        pts = np.concatenate(want)
        np.testing.assert_allclose(np.concatenate(r["polygons"]), pts, rtol=0, atol=HALF_NM)
        np.testing.assert_allclose(r["bbox"], [pts[:, 0].min(), pts[:, 0].max(),
                                               pts[:, 1].min(), pts[:, 1].max()], atol=HALF_NM)
        exact = children_text(r)
        assert r["counts"][:2] == (len(want), len(pts))
        assert imports_gds.least_bytes(r["counts"]) <= exact
        assert imports_gds.stored_bytes(r["counts"], imports.DEFAULT_MATERIAL) == exact


def grid_layout(path, unit, precision, ints):
    """A polygon whose vertices are the given database-unit integers, and copies of it by a
    reference and an array on the grid."""
    step = precision / unit                    # user units of one database unit
    pts = np.array(ints, dtype=float).reshape(-1, 2) * step
    cell = gdspy.Cell("P", True)
    cell.add(gdspy.Polygon(pts, layer=1))
    top = gdspy.Cell("T", True)
    top.add(gdspy.CellReference(cell, (3 * step, -7 * step), rotation=90, x_reflection=True))
    top.add(gdspy.CellArray(cell, 3, 2, (1001 * step, 13 * step), origin=(-5 * step, 0)))
    lib = gdspy.GdsLibrary(unit=unit, precision=precision)
    lib.add([top, cell])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        lib.write_gds(str(path))
    return str(path)


@pytest.mark.parametrize("unit, precision", [
    (1e-6, 1e-9), (1e-6, 5e-9), (1e-6, 1e-10), (1e-6, 2.5e-10), (1e-9, 1e-9), (1e-3, 1e-6),
    (1e-6, 1e-6), (1e-6, 1e-8)])
def test_coordinates_are_stored_as_the_decimals_of_the_grid(tmp_path, unit, precision):
    ints = [71, 0, -71, 3, 1, 123456789, -987654321, 5, 1000000, -1]
    rows = {r["cell"]: r for r in imports_gds.read(grid_layout(tmp_path / "g.gds", unit,
                                                              precision, ints))}
    dbu = Decimal(f"{precision * 1e6:.6g}")     # µm of one database unit
    for name, row in rows.items():
        text = dumps(imports_gds.shape(row, "m", row["bbox"])["children"])
        stored = [np.array(c["vertices"], dtype=object)
                  for c in json.loads(text, parse_float=Decimal)]
        for vertices in stored:
            # each number is its integer times the unit, written in that decimal's digits
            assert all(v % dbu == 0 for v in vertices.ravel()), (name, vertices)
        if name == "P":
            assert [v for p in stored for v in p.ravel()] == [n * dbu for n in ints]
        assert len(text.encode()) == imports_gds.stored_bytes(row["counts"], "m")


def estimate_layouts(tmp_path):
    """AREF and SREF layouts, among them nested ones, a nm user unit and a rotated array."""
    def aref_rotated(path):
        top = gdspy.Cell("TOP", True)
        top.add(gdspy.CellArray(pillar(points=7), 90, 70, (0.37, 0.41), origin=(12.5, -40),
                                rotation=30, magnification=1.5))
        return write(path, [top, pillar(points=7)])

    def srefs_scattered(path):
        rng = np.random.default_rng(3)
        cell, top = pillar(points=8), gdspy.Cell("TOP", True)
        for x, y in rng.uniform(-800, 800, (4000, 2)).round(3):
            top.add(gdspy.CellReference(cell, (x, y)))
        return write(path, [top, cell])

    def nested_arrays(path):
        cell, mid, top = pillar(points=6), gdspy.Cell("MID", True), gdspy.Cell("TOP", True)
        for k in range(30):
            mid.add(gdspy.CellReference(cell, (k * 0.7, (k % 4) * 0.3)))
        top.add(gdspy.CellArray(mid, 12, 25, (22.0, 1.5), origin=(-100, 3)))
        top.add(gdspy.Rectangle((0, 0), (1, 1), layer=1))
        return write(path, [top, mid, cell])

    def nm_unit(path):
        lib = gdspy.GdsLibrary(unit=1e-9, precision=1e-9)
        cell, top = gdspy.Cell("PILLAR", True), gdspy.Cell("TOP", True)
        cell.add(gdspy.Round((50, 0), 150, number_of_points=16, layer=1))
        top.add(gdspy.CellArray(cell, 120, 90, (500, 500), origin=(-3000, 2000)))
        lib.add([top, cell])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            lib.write_gds(str(path))
        return str(path)
    return [lambda p: metasurface(p, 140), aref_rotated, srefs_scattered, nested_arrays,
            nm_unit, singles]


def test_the_estimate_of_a_counted_row_is_its_stored_size(tmp_path, monkeypatch):
    for k, make in enumerate(estimate_layouts(tmp_path)):
        path = make(tmp_path / f"e{k}.gds")
        exact = {(r["cell"], r["layer"]): children_text(r) for r in imports_gds.read(path)}
        # with a frame of one byte every row is counted, none flattened
        monkeypatch.setattr(imports_gds, "FRAME_LIMIT", 1)
        for r in imports_gds.read(path):
            assert r["polygons"] is None
            estimate = imports_gds.stored_bytes(r["counts"], imports.DEFAULT_MATERIAL)
            assert estimate == pytest.approx(exact[(r["cell"], r["layer"])], rel=0.05), \
                (k, r["cell"])
        monkeypatch.undo()


def test_a_row_over_one_frame_is_counted_not_flattened(tmp_path):
    n = 3163                                      # 10,004,569 pillars of 16 vertices
    path = metasurface(tmp_path / "meta.gds", n)
    draft = imports.probe(path)
    imports.check(draft, set(), {imports.DEFAULT_MATERIAL}, True)
    reply = json.loads(imports.draft_reply(draft))
    assert reply["gds_names"] == ["TOP_L1D0", "PILLAR_L1D0"]
    assert reply["gds_status_ok"] == ["false", "true"]
    assert reply["gds_selected"] == ["false", "true"]
    top = draft.rows[0]
    assert top["polygons"] is None and top["counts"][:2] == (n * n, n * n * 16)
    error = reply["gds_errors"][0]
    assert error.startswith("too large to store as one object: about ")
    assert "10,004,569 polygons" in error and "at most 256 MiB in one piece" in error
    estimate = float(error.split("about ")[1].split(" MiB")[0])
    # the pillar's own text, placed n^2 times (coordinates of up to 4 digits before the point)
    one = children_text(draft.rows[1])
    assert one * n * n / 2 ** 20 < estimate < 1.5 * one * n * n / 2 ** 20
    r = 0.15
    np.testing.assert_allclose(reply["gds_roi"][0],
                               [-3.0 + 0.05 - r, -3.0 + 0.05 + r + 0.5 * (n - 1),
                                2.0 - r, 2.0 + r + 0.5 * (n - 1)], rtol=1e-9)


def test_a_cell_that_references_itself_is_refused(tmp_path):
    a, b = gdspy.Cell("A", True), gdspy.Cell("B", True)
    a.add(gdspy.Rectangle((0, 0), (1, 1)))
    a.add(gdspy.CellReference(b))
    b.add(gdspy.CellReference(a, (2, 0)))
    path = write(tmp_path / "loop.gds", [a, b])
    with pytest.raises(imports.DraftRefused, match="references itself"):
        imports.probe(path)


def chain(path, depth):
    """Cells nested `depth` deep, each a square and a reference to the next."""
    cells = [gdspy.Cell(f"C{i}", True) for i in range(depth)]
    for i, cell in enumerate(cells):
        cell.add(gdspy.Rectangle((0, 0), (1, 1)))
        if i + 1 < depth:
            cell.add(gdspy.CellReference(cells[i + 1], (0.5, 0)))
    return write(path, cells)


def test_a_hierarchy_deeper_than_the_walk_is_refused_with_its_depth(tmp_path):
    app = get_app()
    reply = json.loads(app.import_probe(chain(tmp_path / "256.gds", imports_gds.MAX_DEPTH)))
    assert reply["ok"] and len(reply["gds_names"]) == imports_gds.MAX_DEPTH
    assert reply["gds_roi"][0] == [0.0, 0.5 * (imports_gds.MAX_DEPTH - 1) + 1, 0.0, 1.0]
    for depth in (imports_gds.MAX_DEPTH + 1, 3000):
        path = chain(tmp_path / f"{depth}.gds", depth)
        reply = json.loads(app.import_probe(path))
        assert reply == {"ok": False, "message": f"{path}: its cells nest {depth:,} levels "
                         "deep; the import reads at most 256 levels"}


# ---------------------------------------------------------------- OASIS by klayout

KLAYOUT_ENV = {"PYTHONPATH": "/usr/lib/klayout/pymod", "LD_LIBRARY_PATH": "/usr/lib/klayout"}

# a leaf of a box, a polygon and a path on two layers; a middle cell holding an array of
# it mirrored, turned and magnified, and a single copy; a top of an array of the middle
OAS_NESTED = """
leaf = ly.create_cell("LEAF")
l1, l2 = ly.layer(db.LayerInfo(1, 0)), ly.layer(db.LayerInfo(2, 7))
leaf.shapes(l1).insert(db.Box(0, 0, 100, 240))
leaf.shapes(l1).insert(db.Polygon([db.Point(0, 0), db.Point(300, 40), db.Point(120, 200)]))
leaf.shapes(l2).insert(db.Path([db.Point(0, 0), db.Point(400, 0), db.Point(400, 300)], 20))
mid = ly.create_cell("MID")
mid.insert(db.CellInstArray(leaf.cell_index(), db.ICplxTrans(2, 90, True, 1000, -500),
                            db.Vector(700, 0), db.Vector(0, 900), 3, 4))
mid.insert(db.CellInstArray(leaf.cell_index(), db.Trans(db.Trans.R270, db.Vector(-64, 8))))
mid.shapes(l1).insert(db.Box(-2000, -2000, -1000, -1000))
top = ly.create_cell("TOP")
top.insert(db.CellInstArray(mid.cell_index(), db.ICplxTrans(0.5, 180, False, 0, 0),
                            db.Vector(10000, 2000), db.Vector(0, 7000), 2, 5))
"""
OAS_META = """
pillar = ly.create_cell("PILLAR")
l1 = ly.layer(db.LayerInfo(1, 0))
a = [2 * math.pi * k / 16 for k in range(16)]
pillar.shapes(l1).insert(db.Polygon([db.Point(round(50 + 150 * math.cos(t)),
                                              round(150 * math.sin(t))) for t in a]))
top = ly.create_cell("TOP")
top.insert(db.CellInstArray(pillar.cell_index(), db.Trans(db.Vector(-3000, 2000)),
                            db.Vector(500, 0), db.Vector(0, 500), N, N))
"""
# klayout's own flattening: per cell and layer, each polygon's vertices
OAS_TRUTH = """
out = {}
for cell in ly.each_cell():
    for li in ly.layer_indexes():
        info, polys = ly.get_info(li), []
        it = cell.begin_shapes_rec(li)
        while not it.at_end():
            p = it.shape().polygon.transformed(it.trans()).resolved_holes()
            polys.append([[q.x, q.y] for q in p.each_point_hull()])
            it.next()
        if polys:
            out[f"{cell.name}_L{info.layer}D{info.datatype}"] = polys
print(json.dumps(out))
"""


def klayout(script, *args):
    done = subprocess.run(["/usr/bin/python3", "-c", "import json, math, sys\n"
                           "import klayout.db as db\n" + script, *map(str, args)],
                          env=KLAYOUT_ENV, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


def write_oas(path, cells, n=0):
    klayout("ly = db.Layout(); ly.dbu = 0.001; N = int(sys.argv[2])\n" + cells +
            "ly.write(sys.argv[1])\n", path, n)
    return str(path)


def vertex_sets(polygons):
    """The polygons as sorted vertex lists, in sorted order (klayout starts and turns each
    polygon its own way)."""
    return sorted(sorted(map(tuple, np.asarray(p).tolist())) for p in polygons)


def test_oasis_rows_are_counted_and_flattened_as_klayout_flattens_them(tmp_path):
    path = write_oas(tmp_path / "n.oas", OAS_NESTED)
    truth = json.loads(klayout("ly = db.Layout(); ly.read(sys.argv[1])\n" + OAS_TRUTH, path))
    rows = {f"{r['cell']}_L{r['layer']}D{r['datatype']}": r for r in imports_gds.read(path)}
    assert sorted(rows) == sorted(truth)
    for name, r in rows.items():
        want = [np.array(p) / 1000 for p in truth[name]]
        assert r["counts"][:2] == (len(want), sum(map(len, want))), name
        assert vertex_sets(r["polygons"]) == vertex_sets(want), name
        assert children_text(r) == imports_gds.stored_bytes(r["counts"],
                                                            imports.DEFAULT_MATERIAL)


def test_an_oasis_array_of_ten_million_is_counted_not_flattened(tmp_path):
    n = 3163
    path = write_oas(tmp_path / "meta.oas", OAS_META, n)
    draft = imports.probe(path)
    top = next(r for r in draft.rows if r["cell"] == "TOP")
    assert top["polygons"] is None and top["counts"][:2] == (n * n, n * n * 16)
    assert top["read_error"].startswith("too large to store as one object: about ")
    assert "10,004,569 polygons" in top["read_error"]
    gds = next(r for r in imports.probe(metasurface(tmp_path / "meta.gds", n)).rows
               if r["cell"] == "TOP")
    # the same pillars in the same array, estimated alike
    assert top["counts"][2] == pytest.approx(gds["counts"][2], rel=0.05)
    np.testing.assert_allclose(top["bbox"], gds["bbox"], atol=HALF_NM)


# a square of 100 database units in an array of columns x rows, one unit apart
OAS_SQUARES = """
square = ly.create_cell("SQUARE")
square.shapes(ly.layer(db.LayerInfo(1, 0))).insert(db.Box(0, 0, 100, 100))
top = ly.create_cell("TOP")
top.insert(db.CellInstArray(square.cell_index(), db.Trans(), db.Vector(1, 0), db.Vector(0, 1),
                            %d, %d))
"""
# (columns, rows): copies just under 2**63, just over it, and klayout's most, (2**32 - 1)**2
HUGE_ARRAYS = {"under 2**63": (2**32 - 1, 2**31), "over 2**63": (2**32 - 1, 2**31 + 1),
               "(2**32 - 1)**2": (2**32 - 1, 2**32 - 1)}


@pytest.mark.parametrize("columns, rows", HUGE_ARRAYS.values(), ids=HUGE_ARRAYS.keys())
def test_an_array_counted_past_64_bits_is_refused_with_its_count(tmp_path, columns, rows):
    path = write_oas(tmp_path / "huge.oas", OAS_SQUARES % (columns, rows))
    reply = json.loads(get_app().import_probe(path))
    assert reply["ok"], reply
    top = reply["gds_names"].index("TOP_L1D0")
    error = reply["gds_errors"][top]
    assert error.startswith("too large to store as one object: about "), error
    assert f" MiB for {columns * rows:,} polygons, at most 256 MiB" in error
    np.testing.assert_allclose(reply["gds_roi"][top], [0.0, (columns - 1 + 100) / 1000,
                                                       0.0, (rows - 1 + 100) / 1000], rtol=1e-12)


# ---------------------------------------------------------------- under an address-space cap

CHILD = textwrap.dedent("""
    import json, resource, sys
    sys.path.insert(0, sys.argv[1])
    from clients.user.gui_session import get_app

    def cap(extra):
        vm = next(int(l.split()[1]) * 1024 for l in open("/proc/self/status")
                  if l.startswith("VmSize"))
        resource.setrlimit(resource.RLIMIT_AS, (vm + extra, resource.RLIM_INFINITY))

    def say(reply):
        print(reply, flush=True)
        return json.loads(reply)

    app = get_app()
    app.load_config(sys.argv[2], "db")
    app.connect_and_refresh()
    cap(int(sys.argv[4]))
    probe = say(app.import_probe(sys.argv[3]))
    n = len(probe["gds_names"])
    for i in range(n):
        # every row selected, as the program sends it before an apply
        say(app.import_update(json.dumps({"gds_row": {
            "index": i, "selected": True, "name": probe["gds_names"][i],
            "material": probe["gds_materials"][i], "roi_um": probe["gds_roi"][i]}})))
    cap(int(sys.argv[5]))
    say(app.import_apply())
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY,) * 2)
    say(app.shell_json("geometry"))
""")


def run_capped(path, config, probe_room, apply_room):
    """The child's replies: the probe, one per row update, the apply, a shell reply after."""
    done = subprocess.run(["/usr/bin/python3", "-c", CHILD, str(ROOT), config, path,
                           str(probe_room), str(apply_room)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    return [json.loads(line) for line in done.stdout.splitlines()]


def test_capped_probe_and_apply_answer_messages(devserver, write_config, tmp_path):
    config = write_config([("db", "127.0.0.1", devserver.port)], language="en")
    gib = 1 << 30
    # ten million pillars: answered from the hierarchy within 1 GiB
    replies = run_capped(metasurface(tmp_path / "meta.gds", 3163), config, gib, gib)
    probe, apply, after = replies[0], replies[-2], replies[-1]
    assert probe["ok"] and "too large to store as one object" in probe["gds_errors"][0]
    assert not apply["ok"] and apply["focus_kind"] == ""
    assert apply["message"].startswith("row 'TOP_L1D0' cannot be imported: too large to store")
    assert apply["message"].endswith("nothing was imported")
    assert after["ok"]
    # 1.44 million rectangles fit one frame at least, so they are flattened; writing their
    # objects out does not fit 200 MiB more
    cell = gdspy.Cell("SQ", True)
    cell.add(gdspy.Rectangle((0, 0), (0.2, 0.2), layer=4))
    top = gdspy.Cell("GRID", True)
    top.add(gdspy.CellArray(cell, 1200, 1200, (0.5, 0.5)))
    replies = run_capped(write(tmp_path / "grid.gds", [top, cell]), config, 2 * gib,
                         200 << 20)
    probe, apply, after = replies[0], replies[-2], replies[-1]
    assert probe["ok"] and probe["gds_status_ok"] == ["true", "true"]
    assert not apply["ok"] and apply["focus_kind"] == ""
    assert apply["message"] == ("too large to write out in memory: GRID_L4D0, SQ_L4D0; "
                                "nothing was imported")
    assert after["ok"]


# probes of one file under rising caps, each reply printed once the cap is lifted
PROBES = textwrap.dedent("""
    import json, resource, sys
    sys.path.insert(0, sys.argv[1])
    from clients.user.gui_session import get_app

    app = get_app()
    app.set_language("en")
    vm = next(int(l.split()[1]) * 1024 for l in open("/proc/self/status")
              if l.startswith("VmSize"))
    replies = []
    for extra in sys.argv[3:]:
        resource.setrlimit(resource.RLIMIT_AS, (vm + (int(extra) << 20), resource.RLIM_INFINITY))
        replies.append(app.import_probe(sys.argv[2]))
        app.import_cancel()
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY,) * 2)
    for reply in replies:
        print(reply)
""")


def rectangles(path, n):
    cell = gdspy.Cell("TOP", True)
    for i in range(n):
        x, y = i % 300, i // 300
        cell.add(gdspy.Rectangle((x, y), (x + 0.5, y + 0.5), layer=i % 3))
    return write(path, [cell])


def test_a_probe_short_of_memory_says_so_wherever_it_runs_out(tmp_path, monkeypatch):
    path = rectangles(tmp_path / "r.gds", 30_000)
    no_memory = {"ok": False, "message": f"{path}: too large to read into memory; no import "
                                         "was started"}

    def no_room(*args, **kwargs):
        raise MemoryError()
    # not taken for a file gdspy cannot read
    monkeypatch.setattr(gdspy, "GdsLibrary", no_room)
    assert json.loads(get_app().import_probe(path)) == no_memory
    monkeypatch.undo()
    # out of memory in gdspy's read, in the count, in the checks or in the reply, and
    # while the failed call's memory is still held
    caps = list(range(4, 40, 5)) + [1024]
    done = subprocess.run(["/usr/bin/python3", "-c", PROBES, str(ROOT), path,
                           *map(str, caps)], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    replies = [json.loads(line) for line in done.stdout.splitlines()]
    assert len(replies) == len(caps)
    for cap, reply in zip(caps, replies):
        assert reply == no_memory or reply["ok"] and len(reply["gds_names"]) == 3, cap
    assert replies[0] == no_memory and replies[-1]["ok"]


def test_a_row_shown_importable_is_stored_and_one_too_large_refused_at_the_probe(
        devserver, connect, tmp_path, monkeypatch):
    """Against a frame of 1 MiB: pillars whose least text fits it and whose text does not,
    and pillars that fit, stored at the size the probe measured."""
    limit = 1 << 20
    monkeypatch.setattr(imports, "FRAME_LIMIT", limit)
    monkeypatch.setattr(imports_gds, "FRAME_LIMIT", limit)
    app = connect(devserver, language="en")
    over = json.loads(app.import_probe(metasurface(tmp_path / "over.gds", 58)))
    row = app._import.rows[0]
    assert imports_gds.least_bytes(row["counts"]) < limit < imports.layout_bytes(row)
    assert over["gds_status_ok"][0] == "false"
    assert over["gds_errors"][0] == imports_gds.too_large(row["counts"], row["material"],
                                                         imports.layout_bytes(row))
    fits = json.loads(app.import_probe(metasurface(tmp_path / "fits.gds", 50)))
    assert fits["gds_status_ok"] == ["true", "true"]
    sizes = [imports.layout_bytes(r) for r in app._import.rows]
    apply = json.loads(app.import_apply())
    assert apply["ok"], apply
    for key, size in zip(apply["keys"], sizes):
        stored = app._db.get(key)["payload_json"]
        assert len(stored.encode()) == size - len("geometry")


def test_selected_rows_over_one_frame_together_are_refused(devserver, connect, tmp_path):
    """Two rows each under one frame, over it together: refused before their objects are
    made."""
    cells = []
    for name, n in (("A", 1000), ("B", 1000)):
        cell = gdspy.Cell(name + "SQ", True)
        cell.add(gdspy.Rectangle((0, 0), (0.2, 0.2), layer=1))
        top = gdspy.Cell(name, True)
        top.add(gdspy.CellArray(cell, n, n, (0.5, 0.5)))
        cells += [top, cell]
    app = connect(devserver, language="en")
    probe = json.loads(app.import_probe(write(tmp_path / "two.gds", cells)))
    assert probe["gds_status_ok"] == ["true"] * 4
    apply = json.loads(app.import_apply())
    assert not apply["ok"]
    assert apply["message"].startswith("the selected rows are too large to send to the "
                                       "database in one piece: ")
    assert apply["message"].endswith(" MiB, at most 256 MiB; nothing was imported")


# ---------------------------------------------------------------- out of memory at the dispatch

def test_a_call_out_of_memory_answers_its_failure(monkeypatch, tmp_path):
    app = get_app()
    app.set_language("en")

    def no_memory(*args):
        raise MemoryError()
    # a data reply: ok false naming the call
    monkeypatch.setattr(imports, "probe", no_memory)
    reply = json.loads(app.import_probe(str(tmp_path / "a.gds")))
    assert reply == {"ok": False, "message": f"{tmp_path / 'a.gds'}: too large to read into "
                                             "memory; no import was started"}
    monkeypatch.setattr(app, "_import", object())
    monkeypatch.setattr(app, "_import_checked", no_memory)
    reply = json.loads(app.import_apply())
    assert reply == {"ok": False, "message": "import_apply ran out of memory: the data it "
                                             "works on is too large for this session"}
    # any other reply: an error naming the call, in the current language
    monkeypatch.setattr(app._texts, "bundle_json", no_memory)
    with pytest.raises(ValueError) as raised:
        app.i18n_bundle_json()
    assert not isinstance(raised.value, MemoryError)
    assert str(raised.value) == ("i18n_bundle_json ran out of memory: the data it works on "
                                 "is too large for this session")
    app.set_language("zh")
    with pytest.raises(ValueError, match="^i18n_bundle_json：内存不足"):
        app.i18n_bundle_json()
