"""Layouts (.gds by gdspy, .oas by klayout): one geometry row per cell and layer/datatype.

Reads: the file, at most 64 MiB, with references flattened into each cell; coordinates in
µm. GDSII goes through gdspy in this process: a row is counted from the cell hierarchy first
(polygons and vertices, times each array's repetitions) and flattened only when its least
stored text fits one frame; one that does not keeps "polygons" None, its counts and its box.
OASIS goes through klayout's Python module, which lies in klayout's own directory off
Python's and the loader's paths: a child process of /usr/bin/python3 with both paths set
reads the already opened file under a time-out.
Writes: rows {"cell", "layer", "datatype", "polygons": [(k, 2) float arrays], "counts":
(polygons, vertices, the mean JSON text of a vertex), "bbox": [x0, x1, y0, y1]}, in the
file's cell order and by layer, then datatype.
"""
import itertools
import json
import os
import subprocess
import warnings

import numpy as np

from .database import FRAME_LIMIT, mib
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
            "counts": (len(polygons), len(pts), _vertex_text(polygons)),
            "bbox": [float(pts[:, 0].min()), float(pts[:, 0].max()),
                     float(pts[:, 1].min()), float(pts[:, 1].max())]}


# ---------------------------------------------------------------------------------------------
# stored sizes

_VERTEX_MIN = len("[0.0, 0.0]")          # a float is written in 3 characters at least
_SAMPLE = 2000                           # polygons whose text is measured for an estimate


def _vertex_text(polygons):
    """The mean length of a vertex "[x, y]" as json writes it, over a sample of the
    polygons."""
    step = max(1, len(polygons) // _SAMPLE)
    sample = polygons[::step]
    count = sum(map(len, sample))
    if not count:
        return float(_VERTEX_MIN)
    # each polygon's list less its brackets and the ", " between its vertices
    text = sum(len(json.dumps(p.tolist())) - 2 - 2 * (len(p) - 1) for p in sample)
    return text / count


def _child_text(material):
    return len(json.dumps({"shape": "poly", "center": [0.0, 0.0], "angle": 0.0,
                           "material": {"$ref": material}, "vertices": []},
                          ensure_ascii=False).encode("utf-8"))


def stored_bytes(counts, material, vertex_text=None):
    """The bytes of a row's children as the apply writes them, for `counts` (polygons,
    vertices, the mean text of a vertex): estimated, or at least (vertex_text=_VERTEX_MIN,
    and with the shortest material key when `material` is None)."""
    polygons, vertices, mean = counts
    if vertex_text is not None:
        mean = vertex_text
    child = _child_text("x" if material is None else material)
    # with the ", " between the children and between the vertices of each
    return int(polygons * child + vertices * (mean + 2))


def least_bytes(counts, material=None):
    return stored_bytes(counts, material, _VERTEX_MIN)


def too_large(counts, material):
    """The row error of a layout row that cannot be stored as one object."""
    return (f"too large to store as one object: about {mib(stored_bytes(counts, material))} "
            f"MiB for {counts[0]:,} polygons, at most {mib(FRAME_LIMIT)} MiB in one piece")


# ---------------------------------------------------------------------------------------------
# GDSII: the hierarchy counted first, each row flattened only when it can be stored

_ONE, _MPONE, _PMONE_INT = np.array((1.0, 1.0)), np.array((-1.0, 1.0)), np.array((1, -1))


class _Hierarchy:
    """The cells of a gdspy library by layer/datatype: their own polygons, and what the
    references make of them counted and boxed without flattening."""

    def __init__(self):
        self.own = {}        # cell name -> {spec: [polygons]}
        self.summary = {}    # cell name -> {spec: [polygons, vertices, x0, x1, y0, y1]}

    def own_polygons(self, cell):
        found = self.own.get(cell.name)
        if found is None:
            found = {}
            for polyset in cell.polygons:
                for points, layer, datatype in zip(polyset.polygons, polyset.layers,
                                                   polyset.datatypes):
                    found.setdefault((layer, datatype), []).append(np.array(points))
            for path in cell.paths:
                for spec, polys in path.get_polygons(True).items():
                    found.setdefault(spec, []).extend(polys)
            self.own[cell.name] = found
        return found

    def summaries(self, cell, walking=()):
        """{spec: [polygons, vertices, x0, x1, y0, y1]} of the cell flattened."""
        done = self.summary.get(cell.name)
        if done is not None:
            return done
        if cell.name in walking:
            raise FileRefused(f"cell {cell.name} references itself")
        walking = walking + (cell.name,)
        out = {}
        for spec, polys in self.own_polygons(cell).items():
            polys = [p for p in polys if len(p)]
            if polys:
                pts = np.concatenate(polys)
                out[spec] = [len(polys), len(pts), *_box(pts)]
        for ref in cell.references:
            if isinstance(ref.ref_cell, str):       # a cell the file lacks
                continue
            times = _repeats(ref)
            for spec, (n, v, *box) in self.summaries(ref.ref_cell, walking).items():
                corners = _place(ref, np.array([[box[0], box[2]], [box[0], box[3]],
                                                [box[1], box[2]], [box[1], box[3]]]),
                                 "corners")
                have = out.setdefault(spec, [0, 0, np.inf, -np.inf, np.inf, -np.inf])
                have[0] += n * times
                have[1] += v * times
                b = _box(corners.reshape(-1, 2))
                have[2:] = [min(have[2], b[0]), max(have[3], b[1]),
                            min(have[4], b[2]), max(have[5], b[3])]
        self.summary[cell.name] = out
        return out

    def flat(self, cell, spec, memo, sample=False):
        """The cell's polygons of one spec, references flattened in gdspy's order and
        arithmetic; with `sample`, of a few copies of each and of a few references only."""
        if cell.name in memo:
            return memo[cell.name]
        polys = list(self.own_polygons(cell).get(spec, ()))
        refs = [r for r in cell.references if not isinstance(r.ref_cell, str)
                and spec in self.summaries(r.ref_cell)]
        if sample:
            polys = polys[::max(1, len(polys) // _SAMPLE)]
            refs = refs[::max(1, len(refs) // 16)]
        for ref in refs:
            inner = self.flat(ref.ref_cell, spec, memo, sample)
            if not inner:
                continue
            ends = np.cumsum([len(p) for p in inner]).tolist()
            placed = _place(ref, np.concatenate(inner), "sample" if sample else "all")
            # copy by copy, each copy's polygons in the cell's order
            columns = [list(placed[:, a:b]) for a, b in zip([0] + ends, ends)]
            polys.extend(itertools.chain.from_iterable(zip(*columns)))
        memo[cell.name] = polys
        return polys


def _box(pts):
    return [float(pts[:, 0].min()), float(pts[:, 0].max()),
            float(pts[:, 1].min()), float(pts[:, 1].max())]


def _repeats(ref):
    return ref.columns * ref.rows if hasattr(ref, "columns") else 1


def _spots(n, which):
    if which == "all":
        return range(n)
    if which == "corners":
        return sorted({0, n - 1})
    return sorted(set(np.linspace(0, n - 1, min(n, 4)).round().astype(int).tolist()))


def _place(ref, pts, which="all"):
    """The points (k, 2) placed by a reference: (copies, k, 2), a CellArray's copies column
    by column as gdspy lists them; "corners" or "sample" keep a few of its copies."""
    if ref.rotation is not None:
        ct = np.cos(ref.rotation * np.pi / 180.0)
        st = np.sin(ref.rotation * np.pi / 180.0) * _MPONE
    if not hasattr(ref, "columns"):
        p = pts[None]
        if ref.x_reflection:
            p = p * _PMONE_INT
        if ref.magnification is not None:
            p = p * (ref.magnification * _ONE)
    else:
        cols, rows = _spots(ref.columns, which), _spots(ref.rows, which)
        ii, jj = np.meshgrid(np.asarray(cols, np.float64), np.asarray(rows, np.float64),
                             indexing="ij")
        spc = np.stack([ref.spacing[0] * ii.ravel(), ref.spacing[1] * jj.ravel()], -1)
        p = pts * (ref.magnification * _ONE) if ref.magnification else pts
        p = p[None] + spc[:, None, :]
        if ref.x_reflection:
            p = p * _PMONE_INT
    if ref.rotation is not None:
        p = p * ct + p[..., ::-1] * st
    if ref.origin is not None:
        p = p + np.array(ref.origin)
    return p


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
    tree = _Hierarchy()
    rows = []
    for name, cell in lib.cell_dict.items():
        summaries = tree.summaries(cell)
        for (layer, datatype) in sorted(summaries):
            n, v, *box = summaries[(layer, datatype)]
            if least_bytes((n, v, None)) > FRAME_LIMIT:
                # cannot be stored whatever the row's name and material: never flattened
                sample = tree.flat(cell, (layer, datatype), {}, sample=True)
                rows.append({"cell": name, "layer": int(layer), "datatype": int(datatype),
                             "polygons": None, "counts": (n, v, _vertex_text(
                                 [p * scale for p in sample])),
                             "bbox": [b * scale for b in box]})
                continue
            polygons = [p * scale if scale != 1 else p
                        for p in tree.flat(cell, (layer, datatype), {}) if len(p)]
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
