"""Imported triangle meshes as arrays: a "fem" shape's stored lists read once.

Reads: a shape's "mesh" member, {"vertices": [[x, y, z], ...], "triangles": [[i, j, k], ...],
"bbox"} (geometry.py). Writes nothing.

A mesh's lists are replaced whole by an edit, never changed in place (geometry._edit_copy), so
the arrays are kept in the memo of whatever holds the lists (caches.Memo: the document's for
its own body, a reply's for the geometries it read), stamped with the two lists themselves:
the summary, the extent and the mesh view of one revision read them once, an edit's new lists
get new arrays, and the arrays end with the memo (a new revision, the document closed, the
reply answered). A memo keeps at most KEPT meshes.
"""
import numpy as np

from . import documents as d

KEPT = 4                   # meshes whose arrays a memo keeps


def _table(rows, kinds, dtype):
    """The first three entries of each row as an (n, 3) array when numpy reads the rows as
    one table of those kinds ("f" float, "i" integer, "b" bool); None otherwise."""
    try:
        table = np.array(rows)
    except (TypeError, ValueError):
        return None
    if table.ndim != 2 or table.shape[1] < 3 or table.dtype.kind not in kinds:
        return None
    return table[:, :3].astype(dtype)


def _read(verts, tris):
    """(V (n, 3) float, T (m, 3) int64) of the lists, or None for a mesh that cannot be
    drawn: no triangles, a coordinate that is not finite, an index that names no vertex."""
    # A stored mesh is read as one table; rows of other forms one number at a time.
    V, T = _table(verts, "fib", float), _table(tris, "ib", np.int64)
    try:
        if V is None:
            V = np.array([[float(c) for c in v[:3]] for v in verts], float).reshape(-1, 3)
        if T is None:
            T = np.array([[int(i) for i in t[:3]] for t in tris], np.int64).reshape(-1, 3)
    except (TypeError, ValueError, IndexError):
        return None
    if not len(T) or not np.all(np.isfinite(V)) or T.min() < 0 or T.max() >= len(V):
        return None
    return V, T


def arrays(shape, memo):
    """(V, T) of a shape's imported mesh (file units, before its scale), or None; kept in
    `memo` (caches.Memo of what holds the shape) while the shape holds the same lists. The
    arrays are shared: callers do not change them."""
    mesh = shape.get("mesh") if isinstance(shape, dict) else None
    mesh = mesh if isinstance(mesh, dict) else {}
    verts, tris = d.listed(mesh.get("vertices")), d.listed(mesh.get("triangles"))
    if not (verts or tris):
        return None
    # the entry holds the lists, so their ids name no other lists while it is kept
    entry = memo.get(("mesh", id(verts), id(tris)), lambda: (verts, tris, _read(verts, tris)),
                     still=lambda e: e[0] is verts and e[1] is tris)
    memo.trim("mesh", KEPT)
    return entry[2]


def box(shape, memo):
    """[[x, y, z] lowest, [x, y, z] highest] of the mesh's vertices (file units); None when
    the mesh cannot be read."""
    got = arrays(shape, memo)
    if got is None:
        return None
    V = got[0]
    return [V.min(axis=0).tolist(), V.max(axis=0).tolist()]


def reach(shape, memo):
    """The largest distance of a vertex from the origin (file units); None when the mesh
    cannot be read."""
    got = arrays(shape, memo)
    return None if got is None else float(np.sqrt((got[0] ** 2).sum(axis=1).max()))
