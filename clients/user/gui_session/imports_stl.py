"""STL meshes (.stl, binary or ASCII): one geometry row per file.

Reads: the file through numpy-stl, coordinates taken as µm, at most 64 MiB. A binary file
shorter than its triangle count needs is refused (the library would read it silently);
an unreadable or empty mesh, or one with a coordinate that is not finite, gives a row that
cannot be imported. An open mesh (an edge not shared by exactly two triangles) or one with
triangles of no area still imports, with its mesh flag false.
Writes: rows {"file", "name", "summary", "mesh_ok", "error", "vertices", "triangles"}, the
vertices shared by exact position and the triangles as the file gives them; "error" is "",
a text, or the FileRefused of a file that cannot be read, to be worded in the language. The
body of a row (shape) holds its mesh as arrays that replies.dumps writes as the lists' text
(MeshRows); the lists themselves are made only for a document (mesh_lists).
"""
import ctypes
import json
import os
import struct
import warnings

import numpy as np

with warnings.catch_warnings():
    warnings.simplefilter("ignore", FutureWarning)
    from stl import Mode, mesh as stl_mesh

from .documents import collector_paused
from .imports_files import FILE_LIMIT, FileRefused, open_regular
from .replies import Numbers

_HEADER = 84
_RECORD = 50


_libc = ctypes.CDLL(None)
_libc.uselocale.restype = ctypes.c_void_p
_libc.uselocale.argtypes = [ctypes.c_void_p]
_LC_GLOBAL_LOCALE = ctypes.c_void_p(-1)


def _global_locale():
    # numpy-stl's ASCII reader leaves this thread in its own C locale, which turns every
    # later text default of the interpreter (subprocess output, open) to ASCII
    _libc.uselocale(_LC_GLOBAL_LOCALE)


def _vectors(path):
    """The (n, 3, 3) float32 triangles of a file; raises FileRefused."""
    fd = open_regular(path, FILE_LIMIT)
    with os.fdopen(fd, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        head = f.read(_HEADER)
        count = struct.unpack_from("<I", head, 80)[0] if len(head) == _HEADER else None
        binary = count is not None and size == _HEADER + _RECORD * count
        if not binary and not head.lstrip().startswith(b"solid"):
            if count is None:
                raise FileRefused(f"not an STL file: {path}")
            raise FileRefused(f"truncated binary STL: {path} announces {count} triangles "
                              f"({_HEADER + _RECORD * count} bytes), the file has {size}")
        f.seek(0)
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                m = stl_mesh.Mesh.from_file(path, fh=f, mode=Mode.BINARY if binary
                                            else Mode.ASCII, calculate_normals=False)
        except Exception as e:             # the library raises many kinds on bad input
            raise FileRefused(f"not a readable STL file: {path} ({e})") from None
        finally:
            _global_locale()
    return np.asarray(m.vectors, dtype=np.float32)


def shared_vertices(vectors):
    """(vertices (m, 3), triangles (n, 3)) with each exact position listed once."""
    points = vectors.reshape(-1, 3) + np.float32(0.0)      # -0.0 and 0.0 are one position
    bits = points.view(np.uint32)
    order = np.lexsort((bits[:, 2], bits[:, 1], bits[:, 0]))
    sb = bits[order]
    starts = np.empty(len(order), dtype=bool)
    starts[:1] = True
    starts[1:] = np.any(sb[1:] != sb[:-1], axis=1)
    ids = np.empty(len(order), dtype=np.int64)
    ids[order] = np.cumsum(starts) - 1
    return points[order[starts]], ids.reshape(-1, 3)


def _mesh_flags(vectors, triangles, n_vertices):
    """(closed, degenerate count)."""
    a, b, c = vectors[:, 0].astype(np.float64), vectors[:, 1], vectors[:, 2]
    cross = np.cross(b - a, c - a)
    degenerate = int(np.count_nonzero(~np.any(cross, axis=1)))
    edges = np.concatenate([triangles[:, [0, 1]], triangles[:, [1, 2]], triangles[:, [2, 0]]])
    edges.sort(axis=1)
    keys = edges[:, 0] * np.int64(n_vertices) + edges[:, 1]
    keys.sort()
    starts = np.flatnonzero(np.concatenate(([True], keys[1:] != keys[:-1], [True])))
    closed = bool(np.all(np.diff(starts) == 2))
    return closed, degenerate


def read(path, flags=True):
    """One row of an STL file; a file that cannot be imported gives a row with its error.
    Without `flags` the summary and the mesh flag are left out (the mesh alone is asked)."""
    row = {"file": path, "name": os.path.splitext(os.path.basename(path))[0],
           "summary": "", "mesh_ok": False, "error": "", "vertices": None, "triangles": None}
    try:
        vectors = _vectors(path)
    except FileRefused as e:
        row["error"] = e
        return row
    n = len(vectors)
    if n == 0:
        row["error"] = f"no triangles in {path}"
        return row
    if not np.all(np.isfinite(vectors)):
        row["error"] = f"a coordinate that is not finite in {path}"
        row["summary"] = f"{n} triangles"
        return row
    vertices, triangles = shared_vertices(vectors)
    if not flags:
        row.update(vertices=vertices, triangles=triangles)
        return row
    closed, degenerate = _mesh_flags(vectors, triangles, len(vertices))
    notes = ["closed" if closed else "open"]
    if degenerate:
        notes.append(f"{degenerate} degenerate")
    row.update(summary=f"{n} triangles, " + ", ".join(notes),
               mesh_ok=closed and not degenerate, vertices=vertices, triangles=triangles)
    return row


class MeshRows(Numbers):
    """A table (n, k) written as json writes its rows' lists, without a Python list per row:
    the numbers as one flat list, then "], [" put after every k-th of them."""

    def __init__(self, table):
        super().__init__(table)
        self.width = table.shape[1] if table.ndim == 2 else 1

    def pieces(self, out):
        v = self.values
        if not len(v):
            out.append("[]")
            return
        if v.dtype.kind == "f":
            flat = json.dumps(v.tolist(), allow_nan=False)   # a float object each, no list
        else:
            texts = []
            super().pieces(texts)
            flat = "".join(texts)
        out.append("[" + _rows(flat, self.width) + "]")


_COMMA, _OPEN, _CLOSE = ord(","), ord("["), ord("]")


def _rows(flat, width):
    """The text of a flat list of numbers cut into rows of `width`, without the outer
    brackets: "[a, b, c, d]" as "[a, b], [c, d]" for width 2."""
    raw = np.frombuffer(flat.encode("ascii"), np.uint8)
    commas = np.flatnonzero(raw == _COMMA)[width - 1::width]
    # "]" before each such comma, "[" after its blank
    at = np.concatenate([commas, commas + 2])
    marks = np.concatenate([np.full(len(commas), _CLOSE, np.uint8),
                            np.full(len(commas), _OPEN, np.uint8)])
    return np.insert(raw, at, marks).tobytes().decode("ascii")


def mesh_lists(row):
    """(vertices, triangles) of a mesh row as lists of rows, for a document's body."""
    with collector_paused():       # millions of lists that hold no cycles
        return row["vertices"].tolist(), row["triangles"].tolist()


def shape(row, material_key):
    """The "fem" geometry body of a mesh row, to be written by replies.dumps."""
    return {"shape": "fem", "center": [0.0, 0.0, 0.0], "euler_angles": [0.0, 0.0, 0.0],
            "material": {"$ref": material_key}, "scale": 1.0, "stl_file": row["file"],
            "mesh": {"vertices": MeshRows(row["vertices"]),
                     "triangles": MeshRows(row["triangles"])}}
