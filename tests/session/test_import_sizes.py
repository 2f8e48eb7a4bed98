"""Layouts whose rows are larger than one stored object: the hierarchy counted without
flattening, the rows that fit flattened as gdspy flattens them, the estimate beside the text
the apply writes, and under an address-space cap a probe and apply that answer messages; a
call that runs out of memory answers its failure."""
import json
import subprocess
import textwrap
import warnings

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


def children_text(row, material=imports.DEFAULT_MATERIAL):
    return len(dumps(imports_gds.shape(row, material, row["bbox"])["children"]).encode())


# ---------------------------------------------------------------- counted, flattened, estimated

@pytest.mark.parametrize("fixture", ["nested", "aref"])
def test_rows_flatten_as_gdspy_and_the_estimate_is_the_stored_text(tmp_path, fixture):
    path = nested(tmp_path / "n.gds") if fixture == "nested" else \
        metasurface(tmp_path / "a.gds", 150)
    rows = imports_gds.read(path)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        back = gdspy.GdsLibrary(infile=path)
    for r in rows:
        want = back.cell_dict[r["cell"]].get_polygons(by_spec=True)[(r["layer"], r["datatype"])]
        assert len(r["polygons"]) == len(want)
        for got, w in zip(r["polygons"], want):
            np.testing.assert_allclose(got, w, rtol=1e-12, atol=1e-12)
        pts = np.concatenate(want)
        np.testing.assert_allclose(r["bbox"], [pts[:, 0].min(), pts[:, 0].max(),
                                               pts[:, 1].min(), pts[:, 1].max()], atol=1e-12)
        exact = children_text(r)
        assert r["counts"][:2] == (len(want), len(pts))
        assert imports_gds.least_bytes(r["counts"]) <= exact
        # the mean vertex text comes from a sample of 2,000 polygons at most
        assert imports_gds.stored_bytes(r["counts"], imports.DEFAULT_MATERIAL) == \
            pytest.approx(exact, rel=0.02)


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
    assert apply["message"].endswith("MiB at least, at most 256 MiB; nothing was imported")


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
