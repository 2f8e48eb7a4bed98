"""Layouts (.gds by gdspy, .oas by klayout): one geometry row per cell and layer/datatype.

Reads: the file, at most 64 MiB, into one model of cells (their own polygons in database
units, and their references to other cells as runs of placed copies), counted from the
hierarchy before anything is flattened. A row is flattened only when its estimated stored
text fits one frame; then its text is measured exactly, and one that does not fit keeps
"polygons" None, its counts and its box. Coordinates are the file's database-unit integers
(flattened copies rounded to them, as klayout does), stored in µm as the shortest decimal of
the integer times the unit. GDSII goes through gdspy in this process. OASIS goes through
klayout's Python module, which lies in klayout's own directory off Python's and the loader's
paths: a child process of /usr/bin/python3 with both paths set reads the already opened file
under a time-out and writes back its cells unflattened.
A row whose coordinates (references magnified, arrays repeated) reach beyond
±(10**15 - 1) database units, where a double no longer holds the integer times the unit as
its shortest decimal, is refused with the range, never rounded or wrapped; a row of more
copies than 64 bits number (an OASIS array of (2**32 - 1)**2, nested arrays) is refused as
too large with its count, never sampled.
Writes: rows {"cell", "layer", "datatype", "polygons": [(k, 2) float arrays], "counts":
(polygons, vertices, the mean JSON text of a vertex), "bbox": [x0, x1, y0, y1], "error": ""
or why the row cannot be imported}, in the file's cell order and by layer, then datatype.
"""
import json
import math
import operator
import os
import subprocess
import warnings
from decimal import Decimal

import numpy as np

from .database import FRAME_LIMIT, mib
from .imports_files import FILE_LIMIT, FileRefused, open_regular

KLAYOUT_DIR = "/usr/lib/klayout"
KLAYOUT_PYTHON = "/usr/bin/python3"
OASIS_TIMEOUT_S = 120
MAX_DEPTH = 256                # levels of cell references a layout may nest
_CHILD_NO_MEMORY = 3           # the OASIS child's exit status when it ran out of memory

# one line of JSON per cell, in klayout's cell order: [cell index, name, own, references],
# own a list of [layer, datatype, vertex counts, x y x y ...], a reference [cell index,
# [angle, mag, mirror], [dx, dy, ax, ay, bx, by, na, nb] for an array or [x y x y ...], the
# displacements of its copies]
_OASIS_CHILD = r"""
import json, sys
try:
    import klayout.db as db
    ly = db.Layout()
    ly.read("/proc/self/fd/" + sys.argv[1])
    out = sys.stdout
    out.write(json.dumps(ly.dbu) + "\n")
    specs = [(li, ly.get_info(li)) for li in ly.layer_indexes()]
    for cell in ly.each_cell():
        own = []
        for li, info in specs:
            counts, coords = [], []
            for s in cell.shapes(li).each():
                if s.is_polygon() or s.is_box() or s.is_path():
                    hull = list(s.polygon.resolved_holes().each_point_hull())
                    counts.append(len(hull))
                    coords.extend(c for q in hull for c in (q.x, q.y))
            if counts:
                own.append([info.layer, info.datatype, counts, coords])
        refs = []
        for inst in cell.each_inst():
            arr = inst.cell_inst
            t = arr.cplx_trans
            place = [t.angle, t.mag, t.is_mirror()]
            if arr.is_regular_array():
                refs.append([arr.cell_index, place, True, [t.disp.x, t.disp.y, arr.a.x,
                             arr.a.y, arr.b.x, arr.b.y, arr.na, arr.nb]])
            else:
                refs.append([arr.cell_index, place, False, [c for m in arr.each_cplx_trans()
                                                           for c in (m.disp.x, m.disp.y)]])
        out.write(json.dumps([cell.cell_index(), cell.name, own, refs]) + "\n")
except MemoryError:
    sys.exit(3)
"""


# ---------------------------------------------------------------------------------------------
# stored sizes

_VERTEX_MIN = len("[0.0, 0.0]")          # a float is written in 3 characters at least
_SAMPLE = 16384                          # vertices whose text is measured in the cell itself
_SAMPLE_COPY = 1024                      # and in each copy of a cell below it
_PICK = 64                               # copies picked at random per run while sampling
_VISITS = 1024                           # copies sampled before one is picked per run
_KEPT_VERTICES = 1 << 16                 # cells flattened to this many vertices are kept
_FLATTEN_MARGIN = 1.05                   # an estimate this far over one frame stays counted
_INT64_MAX = (1 << 63) - 1               # the most copies a run's sample may number


def _child_text(material):
    return len(json.dumps({"shape": "poly", "center": [0.0, 0.0], "angle": 0.0,
                           "material": {"$ref": material}, "vertices": []},
                          ensure_ascii=False).encode("utf-8"))


def stored_bytes(counts, material, vertex_text=None):
    """The bytes of a row's children list as the apply writes it, for `counts` (polygons,
    vertices, the mean text of a vertex "[x, y]"): exact for a flattened row, estimated for
    one that is not; at least with vertex_text=_VERTEX_MIN and, when `material` is None, the
    shortest material key."""
    polygons, vertices, mean = counts
    if vertex_text is not None:
        mean = vertex_text
    if not polygons:
        return 2
    child = _child_text("x" if material is None else material)
    # "[" + the children with ", " between them and between each one's vertices + "]"
    return int(round(polygons * child + vertices * (mean + 2)))


def least_bytes(counts, material=None):
    return stored_bytes(counts, material, _VERTEX_MIN)


def too_large(counts, material, size=None):
    """The row error of a layout row that cannot be stored as one object."""
    if size is None:
        size = stored_bytes(counts, material)
    return (f"too large to store as one object: about {mib(size)} "
            f"MiB for {counts[0]:,} polygons, at most {mib(FRAME_LIMIT)} MiB in one piece")


# ---------------------------------------------------------------------------------------------
# the database unit: integers written as shortest decimals

EXACT_DIGITS = 15                       # |integer x unit| below 10**15 is written exactly
_POW10 = 10 ** np.arange(19, dtype=np.int64)
_POW10_32 = _POW10[:10].astype(np.int32)


def _digits(a):
    """The decimal digits of each integer of `a` (>= 1)."""
    return np.searchsorted(_POW10_32 if a.dtype == np.int32 else _POW10, a, side="right")


def _fraction_digits(r, k):
    """The digits json writes after the point for remainders r < 10**k (one for 0)."""
    if k <= 6:
        table = np.full(10 ** k, k, np.int8)
        for i in range(1, k):
            table[::10 ** i] -= 1
        table[0] = 1
        return table[r]
    out = np.where(r == 0, 1, k)
    for i in range(1, k):
        out -= (r % 10 ** i == 0) & (r != 0)
    return out


def float_text(m, k):
    """The length of the text json writes for each m / 10**k, m int64 with |m| < 10**15
    (so that the double's shortest decimal is m's digits)."""
    shape, m = np.shape(m), np.ravel(m)
    a = np.abs(m)
    if k <= 9 and (not a.size or a.max() < 2 ** 31):
        a = a.astype(np.int32)             # twice as fast to divide
    div = a.dtype.type(10 ** k)
    q = a // div
    out = _digits(np.maximum(q, 1)) + 1 + _fraction_digits(a - q * div, k) + (m < 0)
    if k >= 5:                             # below 1e-4 in exponent form: "7.1e-05"
        small = np.flatnonzero((a < 10 ** (k - 4)) & (a > 0))
        if small.size:
            s, t = a[small], np.zeros(small.size, np.int64)
            while True:
                z = s % 10 == 0
                if not z.any():
                    break
                s, t = np.where(z, s // 10, s), t + z
            d = _digits(s)
            x = _digits(a[small]) - 1 - k
            out[small] = d + (d > 1) + 2 + np.where(np.abs(x) >= 100, 3, 2) + (m[small] < 0)
    out[a == 0] = 3                        # "0.0"
    return out.reshape(shape)


class _Grid:
    """The file's database unit in µm, as a short decimal p / 10**k."""

    def __init__(self, unit_um, path):
        if not (math.isfinite(unit_um) and unit_um > 0):
            raise FileRefused(f"not a readable layout file: {path} (database unit {unit_um})")
        _, digits, exp = Decimal(f"{unit_um:.6g}").as_tuple()
        self.p = int("".join(map(str, digits))) * 10 ** max(exp, 0)
        self.k = max(-exp, 0)
        self.div = float(10 ** self.k)
        self.reach = (10 ** EXACT_DIGITS - 1) // self.p    # largest |coordinate| in dbu

    def out_of_range(self, box):
        """Why a box of float coordinates in dbu cannot be stored exactly ("" when it can):
        non-finite, or rounded beyond self.reach."""
        a = np.abs(np.asarray(box, np.float64))
        with np.errstate(invalid="ignore"):
            if np.all(np.rint(a) <= self.reach):
                return ""
        far = a.max() * self.p / self.div  # NaN when any coordinate is NaN
        reach = f"{far:.6g} µm" if math.isfinite(far) else "beyond any number"
        limit = Decimal(self.reach * self.p).scaleb(-self.k)
        return (f"coordinates out of range: the row reaches {reach}, and a vertex is stored "
                f"exactly only within ±{limit} µm")

    def ints(self, pts):
        return np.rint(pts).astype(np.int64)

    def um(self, ints):
        """µm of integer coordinates: m / 10**k is the closest double to the decimal."""
        return (ints * self.p) / self.div

    def longest_vertex(self, box):
        """The longest text of a vertex "[x, y]" inside a box of integer coordinates."""
        largest = int(max(map(abs, box)) + 1) * self.p
        return 2 * (len(str(largest)) + self.k + 3) + 4

    def vertex_text(self, ints):
        """The total text of the vertices "[x, y]" of (n, 2) integer coordinates."""
        return int(float_text(ints * self.p, self.k).sum()) + 4 * len(ints)


# ---------------------------------------------------------------------------------------------
# the model: cells, their own polygons and their references as runs of copies

class _Cell:
    __slots__ = ("name", "own", "refs")

    def __init__(self, name, own, refs):
        self.name = name
        self.own = own            # spec -> (points (m, 2) float of integers, counts (n,))
        self.refs = refs          # [_Copies] in the file's order


class _Copies:
    """References in a row to one cell: each copy places a point p at lin @ p + offset;
    `lin` is (2, 2) for all or (n, 2, 2) one each; an array's offsets origin + i a + j b
    (column i, row j, column by column) are made only when asked for."""

    def __init__(self, cell, lin, offsets=None, array=None):
        self.cell, self.lin, self.offsets, self.array = cell, lin, offsets, array
        self.count = len(offsets) if array is None else array[3] * array[4]

    def offsets_of(self, idx=None):
        if self.array is None:
            return self.offsets if idx is None else self.offsets[idx]
        origin, a, b, na, nb = self.array
        if idx is None:
            idx = np.arange(self.count)
        i, j = np.divmod(np.asarray(idx, np.int64), nb)
        return origin + i[:, None] * a + j[:, None] * b

    def lin_of(self, idx):
        if self.lin.ndim == 2:
            return np.broadcast_to(self.lin, (len(idx), 2, 2))
        return self.lin[idx]

    def place(self, pts, idx=None):
        """(k, 2) points in every copy (or the copies `idx`): (copies, k, 2)."""
        offsets = self.offsets_of(idx)
        if self.lin.ndim == 2:
            return (pts @ self.lin.T)[None] + offsets[:, None, :]
        lin = self.lin if idx is None else self.lin[idx]
        return np.einsum("nij,kj->nki", lin, pts) + offsets[:, None, :]

    def box(self, box):
        x0, x1, y0, y1 = box
        corners = np.array([[x0, y0], [x0, y1], [x1, y0], [x1, y1]])
        if self.array is None:
            return _box(self.place(corners).reshape(-1, 2))
        # the copies at the array's four corners, placed from their column and row: an
        # index of a copy need not fit in 64 bits
        origin, a, b, na, nb = self.array
        offsets = np.array([origin + float(i) * a + float(j) * b
                            for i in (0, na - 1) for j in (0, nb - 1)])
        return _box(((corners @ self.lin.T)[None] + offsets[:, None, :]).reshape(-1, 2))


def _box(pts):
    return [float(pts[:, 0].min()), float(pts[:, 0].max()),
            float(pts[:, 1].min()), float(pts[:, 1].max())]


def _linear(angle_deg, mag, mirror):
    """mag R(angle) diag(1, -1 when mirrored), each an array of one value per copy."""
    angle = np.radians(angle_deg)
    c, s = np.cos(angle) * mag, np.sin(angle) * mag
    f = np.where(mirror, -1.0, 1.0)
    lin = np.stack([np.stack([c, -s * f], -1), np.stack([s, c * f], -1)], -2)
    if lin.ndim == 3 and len(lin) and (lin == lin[0]).all():
        return lin[0]
    return lin


def _below_first(cells, path):
    """The cell names, each after the cells it references; raises FileRefused for a cycle
    or for cells nested deeper than MAX_DEPTH, walked without recursion."""
    depth, order, on_path = {}, [], set()

    def below(name):
        return iter(list(dict.fromkeys(r.cell for r in cells[name].refs)))
    for root in cells:
        if root in depth:
            continue
        stack, on_path = [(root, below(root))], {root}
        while stack:
            name, it = stack[-1]
            for child in it:
                if child in depth:
                    continue
                if child in on_path:
                    raise FileRefused(f"cell {child} references itself")
                on_path.add(child)
                stack.append((child, below(child)))
                break
            else:
                stack.pop()
                on_path.discard(name)
                depth[name] = 1 + max((depth[r.cell] for r in cells[name].refs), default=0)
                order.append(name)
    deepest = max(depth.values(), default=0)
    if deepest > MAX_DEPTH:
        raise FileRefused(f"{path}: its cells nest {deepest:,} levels deep; the import reads "
                          f"at most {MAX_DEPTH} levels")
    return order


class _Layout:
    """The model's cells, counted and boxed per layer/datatype without flattening."""

    def __init__(self, cells, grid, path):
        self.cells, self.grid = cells, grid
        self.memo = {}        # (cell name, spec) -> a small cell flattened
        self.summary = {}     # cell name -> {spec: [polygons, vertices, x0, x1, y0, y1]}
        with np.errstate(over="ignore", invalid="ignore"):   # such boxes refuse their rows
            self._count(_below_first(cells, path))

    def _count(self, order):
        cells = self.cells
        for name in order:
            cell, out = cells[name], {}
            for spec, (pts, counts) in cell.own.items():
                out[spec] = [len(counts), len(pts), *_box(pts)]
            for run in cell.refs:
                for spec, (n, v, *box) in self.summary[run.cell].items():
                    b = run.box(box)
                    have = out.setdefault(spec, [0, 0, np.inf, -np.inf, np.inf, -np.inf])
                    have[0] += n * run.count
                    have[1] += v * run.count
                    if not (b[0] <= b[1] and b[2] <= b[3]):
                        have[2:] = [math.nan] * 4    # a copy overflowed: min and max keep it
                    have[2:] = [min(have[2], b[0]), max(have[3], b[1]),
                                min(have[4], b[2]), max(have[5], b[3])]
            self.summary[name] = out

    def flat(self, name, spec):
        """(points (m, 2), vertex counts (n,)) of the cell flattened: its own polygons, then
        each reference's copies in order, each copy's polygons in the cell's order. The
        recursion is as deep as the cells nest (MAX_DEPTH at most); small cells are kept."""
        done = self.memo.get((name, spec))
        if done is not None:
            return done
        cell = self.cells[name]
        parts, counts = [], []
        if spec in cell.own:
            parts.append(cell.own[spec][0])
            counts.append(cell.own[spec][1])
        for run in cell.refs:
            if spec in self.summary[run.cell]:
                pts, n = self.flat(run.cell, spec)
                parts.append(run.place(pts).reshape(-1, 2))
                counts.append(np.tile(n, run.count))
        done = (np.concatenate(parts) if parts else np.zeros((0, 2)),
                np.concatenate(counts) if counts else np.zeros(0, np.int64))
        if len(done[0]) <= _KEPT_VERTICES:
            self.memo[(name, spec)] = done
        return done

    def mean_vertex_text(self, name, spec):
        """The mean text of a vertex of the cell flattened, estimated from copies picked at
        random in each run (up to _PICK, and one each once _VISITS copies were sampled)."""
        rng = np.random.default_rng(1)
        points, weights = [], []
        pending = 0.0
        visits = 0
        work = [(name, np.eye(2), np.zeros(2), 1.0)]
        while work:
            cname, lin, off, weight = work.pop()
            visits += 1
            if visits > 4 * _VISITS:          # the rest at the mean of the others
                pending += weight * self.summary[cname][spec][1]
                continue
            cell = self.cells[cname]
            if spec in cell.own:
                pts = cell.own[spec][0]
                some = pts[::max(1, len(pts) // (_SAMPLE if visits == 1 else _SAMPLE_COPY))]
                points.append(some @ lin.T + off)
                weights.append(np.full(len(some), weight * len(pts) / len(some)))
            for run in cell.refs:
                if spec not in self.summary[run.cell]:
                    continue
                m = min(run.count, _PICK if visits < _VISITS else 1)
                idx = (np.arange(run.count) if m == run.count
                       else rng.integers(0, run.count, m))
                w = weight * run.count / m
                for li, oi in zip(run.lin_of(idx), run.offsets_of(idx)):
                    work.append((run.cell, lin @ li, lin @ oi + off, w))
        if not points:
            return float(_VERTEX_MIN)
        m = self.grid.ints(np.concatenate(points)) * self.grid.p
        text = float_text(m, self.grid.k).sum(axis=1) + 4
        weights = np.concatenate(weights)
        return float((weights * text).sum() / weights.sum())


# ---------------------------------------------------------------------------------------------
# rows

def _rows(layout):
    grid, rows = layout.grid, []
    for name in layout.cells:
        summaries = layout.summary[name]
        for (layer, datatype) in sorted(summaries):
            spec = (layer, datatype)
            n, v, *box = summaries[spec]
            if not n:
                continue
            row = {"cell": name, "layer": int(layer), "datatype": int(datatype),
                   "polygons": None, "counts": (n, v, float(_VERTEX_MIN)),
                   "bbox": [0.0] * 4, "error": grid.out_of_range(box)}
            rows.append(row)
            if row["error"]:
                continue            # its integers would wrap, its decimals be wrong
            row["bbox"] = _box(grid.um(grid.ints(np.array(box).reshape(2, 2).T)))
            if stored_bytes((n, v, grid.longest_vertex(box)), None) > FRAME_LIMIT:
                if n > _INT64_MAX:
                    continue        # copies numbered past 64 bits are not sampled: refused
                row["counts"] = (n, v, layout.mean_vertex_text(name, spec))
                if least_bytes(row["counts"]) > FRAME_LIMIT or \
                        stored_bytes(row["counts"], None) > _FLATTEN_MARGIN * FRAME_LIMIT:
                    continue        # cannot be stored whatever the row's name and material
            pts, counts = layout.flat(name, spec)
            ints = grid.ints(pts)
            del pts
            row["counts"] = (n, v, grid.vertex_text(ints) / v)
            if stored_bytes(row["counts"], None) > FRAME_LIMIT:
                continue
            um = grid.um(ints)
            del ints
            ends = np.cumsum(counts).tolist()
            row["polygons"] = [um[a:b] for a, b in zip([0] + ends, ends)]
            row["bbox"] = _box(um)
    return rows


# ---------------------------------------------------------------------------------------------
# GDSII by gdspy

_REF_CELL = operator.attrgetter("ref_cell")
_ORIGIN = operator.attrgetter("origin")
_PLACING = operator.attrgetter("rotation", "magnification", "x_reflection")


def _gds_runs(references, cell_array, per_unit):
    """The references of a gdspy cell as runs of copies in dbu: each array alone, and the
    single references to one cell in a row together; references to a cell the file lacks
    are left out."""
    refs = [r for r in references if not isinstance(r.ref_cell, str)]
    n = len(refs)
    if not n:
        return []
    array = np.fromiter((isinstance(r, cell_array) for r in refs), bool, n)
    target = np.fromiter(map(id, map(_REF_CELL, refs)), np.int64, n)
    cuts = (np.flatnonzero(array[1:] | array[:-1] | (target[1:] != target[:-1])) + 1).tolist()
    runs = []
    for a, b in zip([0] + cuts, cuts + [n]):
        runs.append(_gds_array(refs[a], per_unit) if array[a] else
                    _gds_singles(refs[a:b], per_unit))
    return runs


def _gds_array(ref, per_unit):
    lin = _linear(ref.rotation or 0.0, ref.magnification or 1.0, bool(ref.x_reflection))
    turn = _linear(ref.rotation or 0.0, 1.0, bool(ref.x_reflection))
    origin = np.asarray(ref.origin, np.float64) / per_unit
    a = turn @ np.array([ref.spacing[0], 0.0]) / per_unit
    b = turn @ np.array([0.0, ref.spacing[1]]) / per_unit
    return _Copies(ref.ref_cell.name, lin,
                   array=(origin, a, b, int(ref.columns), int(ref.rows)))


def _gds_singles(refs, per_unit):
    """Single references to one cell, placed in one step."""
    n = len(refs)
    placing = list(map(_PLACING, refs))
    if placing.count(placing[0]) == n:
        angle, mag, mirror = placing[0]
        lin = _linear(angle or 0.0, mag or 1.0, bool(mirror))
    else:
        lin = _linear(np.fromiter((p[0] or 0.0 for p in placing), np.float64, n),
                      np.fromiter((p[1] or 1.0 for p in placing), np.float64, n),
                      np.fromiter((bool(p[2]) for p in placing), bool, n))
    offsets = np.concatenate(list(map(_ORIGIN, refs))).astype(np.float64).reshape(n, 2)
    return _Copies(refs[0].ref_cell.name, lin, offsets / per_unit)


def _packed(polygons, per_unit):
    polygons = [p for p in polygons if len(p)]
    counts = np.fromiter(map(len, polygons), np.int64, len(polygons))
    return np.rint(np.concatenate(polygons) / per_unit), counts


def _read_gds(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        import gdspy
    fd = open_regular(path, FILE_LIMIT)
    with os.fdopen(fd, "rb") as f:
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                lib = gdspy.GdsLibrary(infile=f, units="import")
        except MemoryError:
            raise
        except Exception as e:             # gdspy raises many kinds on bad input
            raise FileRefused(f"not a readable GDSII file: {path} ({e})") from None
    grid = _Grid(lib.precision / 1e-6, path)
    per_unit = lib.precision / lib.unit    # user units per database unit
    cells = {}
    for name, cell in lib.cell_dict.items():
        own = {}
        for polyset in cell.polygons:
            for points, layer, datatype in zip(polyset.polygons, polyset.layers,
                                               polyset.datatypes):
                own.setdefault((layer, datatype), []).append(points)
        for p in cell.paths:
            for spec, polys in p.get_polygons(True).items():
                own.setdefault(spec, []).extend(polys)
        own = {spec: _packed(polys, per_unit) for spec, polys in own.items()
               if any(len(p) for p in polys)}
        cells[name] = _Cell(name, own, _gds_runs(cell.references, gdspy.CellArray, per_unit))
    del lib
    return _rows(_Layout(cells, grid, path))


# ---------------------------------------------------------------------------------------------
# OASIS by klayout in a child

def _oasis_cells(lines):
    parsed = [json.loads(line) for line in lines]
    names = {index: name for index, name, _, _ in parsed}
    cells = {}
    for _, name, own, refs in parsed:
        packed = {(layer, datatype): (np.asarray(coords, np.float64).reshape(-1, 2),
                                      np.asarray(counts, np.int64))
                  for layer, datatype, counts, coords in own}
        runs = []
        for index, (angle, mag, mirror), regular, where in refs:
            lin = _linear(angle, mag, mirror)
            if regular:
                dx, dy, ax, ay, bx, by, na, nb = where
                runs.append(_Copies(names[index], lin, array=(
                    np.array([dx, dy], np.float64), np.array([ax, ay], np.float64),
                    np.array([bx, by], np.float64), int(na), int(nb))))
            else:
                runs.append(_Copies(names[index], lin,
                                    np.asarray(where, np.float64).reshape(-1, 2)))
        cells[name] = _Cell(name, packed, runs)
    return cells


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
    if done.returncode == _CHILD_NO_MEMORY:
        raise MemoryError()
    if done.returncode != 0:
        last = (done.stderr.decode("utf-8", "replace").strip().splitlines() or [""])[-1]
        raise FileRefused(f"not a readable OASIS file: {path} ({last[:200]})")
    lines = done.stdout.decode("utf-8", "replace").splitlines()
    del done
    grid = _Grid(json.loads(lines[0]), path)
    return _rows(_Layout(_oasis_cells(lines[1:]), grid, path))


def read(path):
    """The rows of a layout file; raises FileRefused."""
    rows = _read_oasis(path) if path.lower().endswith(".oas") else _read_gds(path)
    if not rows:
        raise FileRefused(f"no polygons in {path}")
    return rows


def shape(row, material_key, roi):
    """The 2D geometry body of a layout row: one "poly" per polygon."""
    mat = {"$ref": material_key}
    polygons = row["polygons"]
    # the vertices made Python lists in one call, then cut per polygon
    ends = np.cumsum([len(p) for p in polygons]).tolist()
    flat = np.concatenate(polygons).tolist() if polygons else []
    return {"shape": "collection", "dim": "2d", "roi_um": list(roi),
            "children": [{"shape": "poly", "center": [0.0, 0.0], "angle": 0.0, "material": mat,
                          "vertices": flat[a:b]} for a, b in zip([0] + ends, ends)]}
