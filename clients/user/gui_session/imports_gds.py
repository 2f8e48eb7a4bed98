"""Layouts (.gds by gdspy, .oas by klayout): one geometry row per cell and layer/datatype.

Reads: the file, at most 64 MiB, with references flattened into each cell; coordinates in
µm. GDSII goes through gdspy in this process. OASIS goes through klayout's Python module,
which lies in klayout's own directory off Python's and the loader's paths: a child process
of /usr/bin/python3 with both paths set reads the already opened file under a time-out.
Writes: rows {"cell", "layer", "datatype", "polygons": [(k, 2) float arrays], "bbox":
[x0, x1, y0, y1]}, in the file's cell order and by layer, then datatype.
"""
import json
import os
import subprocess
import warnings

import numpy as np

from .imports_files import FILE_LIMIT, FileRefused, open_regular

KLAYOUT_DIR = "/usr/lib/klayout"
KLAYOUT_PYTHON = "/usr/bin/python3"
OASIS_TIMEOUT_S = 120

_OASIS_CHILD = r"""
import json, sys
import klayout.db as db
ly = db.Layout()
ly.read("/proc/self/fd/" + sys.argv[1])
out = sys.stdout
for cell in ly.each_cell():
    for li in ly.layer_indexes():
        info = ly.get_info(li)
        polys = []
        it = cell.begin_shapes_rec(li)
        while not it.at_end():
            s = it.shape()
            if s.is_polygon() or s.is_box() or s.is_path():
                p = s.polygon.transformed(it.trans()).resolved_holes()
                polys.append([c for q in p.each_point_hull() for c in (q.x, q.y)])
            it.next()
        if polys:
            out.write(json.dumps([cell.name, info.layer, info.datatype, ly.dbu, polys]))
            out.write("\n")
"""


def _row(cell, layer, datatype, polygons):
    pts = np.concatenate(polygons)
    return {"cell": cell, "layer": int(layer), "datatype": int(datatype), "polygons": polygons,
            "bbox": [float(pts[:, 0].min()), float(pts[:, 0].max()),
                     float(pts[:, 1].min()), float(pts[:, 1].max())]}


def _read_gds(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        import gdspy
    fd = open_regular(path, FILE_LIMIT)
    with os.fdopen(fd, "rb") as f:
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                lib = gdspy.GdsLibrary(infile=f)
        except Exception as e:             # gdspy raises many kinds on bad input
            raise FileRefused(f"not a readable GDSII file: {path} ({e})") from None
    scale = lib.unit / 1e-6
    rows = []
    for name, cell in lib.cell_dict.items():
        by_spec = cell.get_polygons(by_spec=True)
        for (layer, datatype) in sorted(by_spec):
            polygons = [np.asarray(p, dtype=np.float64) * scale for p in by_spec[(layer, datatype)]
                        if len(p)]
            if polygons:
                rows.append(_row(name, layer, datatype, polygons))
    return rows


def _read_oasis(path):
    if not os.path.isdir(os.path.join(KLAYOUT_DIR, "pymod", "klayout")):
        raise FileRefused(f"OASIS files need klayout, which is not installed ({path})")
    fd = open_regular(path, FILE_LIMIT)
    env = {"PATH": "/usr/bin:/bin", "PYTHONPATH": os.path.join(KLAYOUT_DIR, "pymod"),
           "LD_LIBRARY_PATH": KLAYOUT_DIR, "LANG": "C.UTF-8"}
    try:
        done = subprocess.run([KLAYOUT_PYTHON, "-c", _OASIS_CHILD, str(fd)], env=env,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=OASIS_TIMEOUT_S, pass_fds=(fd,))
    except subprocess.TimeoutExpired:
        raise FileRefused(f"reading {path} took longer than {OASIS_TIMEOUT_S} s") from None
    except OSError as e:
        raise FileRefused(f"cannot run klayout for {path}: {e.strerror or e}") from None
    finally:
        os.close(fd)
    if done.returncode != 0:
        last = (done.stderr.decode("utf-8", "replace").strip().splitlines() or [""])[-1]
        raise FileRefused(f"not a readable OASIS file: {path} ({last[:200]})")
    rows = []
    for line in done.stdout.decode("utf-8", "replace").splitlines():
        cell, layer, datatype, dbu, polys = json.loads(line)
        per_um = 1 / dbu           # dividing by a whole number keeps 1000 dbu at 1.0 µm
        if abs(per_um - round(per_um)) < 1e-6:
            polygons = [np.asarray(p, dtype=np.float64).reshape(-1, 2) / round(per_um)
                        for p in polys if p]
        else:
            polygons = [np.asarray(p, dtype=np.float64).reshape(-1, 2) * dbu
                        for p in polys if p]
        if polygons:
            rows.append(_row(cell, layer, datatype, polygons))
    cells = {}
    for r in rows:
        cells.setdefault(r["cell"], len(cells))
    rows.sort(key=lambda r: (cells[r["cell"]], r["layer"], r["datatype"]))
    return rows


def read(path):
    """The rows of a layout file; raises FileRefused."""
    rows = _read_oasis(path) if path.lower().endswith(".oas") else _read_gds(path)
    if not rows:
        raise FileRefused(f"no polygons in {path}")
    return rows


def shape(row, material_key, roi):
    """The 2D geometry body of a layout row: one "poly" per polygon."""
    mat = {"$ref": material_key}
    return {"shape": "collection", "dim": "2d", "roi_um": list(roi),
            "children": [{"shape": "poly", "center": [0.0, 0.0], "angle": 0.0, "material": mat,
                          "vertices": p.tolist()} for p in row["polygons"]]}
