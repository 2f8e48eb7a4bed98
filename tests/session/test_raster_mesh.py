"""The 2D raster of overlapping shapes against an independent per-cell raster, the mesh reply
against the picture it drew before vertices were shared, and the number lists of replies
against the text json writes."""
import json
import math

import numpy as np
import pytest
from shapely.geometry import Polygon, box

from clients.user.gui_session.replies import Numbers, dumps
from session_data import assert_json_close, assert_reply_form, preview_normals, put_objects

EPS = {"sio2_fused_const": 1.458 ** 2, "tio2_rutile_const": (2.35 + 0.0005j) ** 2,
       "pd/glass_n15": 1.5 ** 2}


@pytest.fixture
def app(devserver, connect):
    return connect(devserver, language="en")


def open_geometry(app, server, root):
    key = put_objects(server, [("geometry", ["t"], {"name": "g", **root})])[0]
    reply = json.loads(app.tree_click("geometry", key))
    assert reply["ok"], reply
    return reply["doc_id"]


# ---------------------------------------------------------------- raster

def rect(center, hx, hy, angle, mat, *nested):
    return {"shape": "rect", "center": center, "angle": angle, "halfwidth": [hx, hy],
            "material": {"$ref": mat}, "children": list(nested)}


def poly(center, vertices, angle, mat, *nested):
    return {"shape": "poly", "center": center, "angle": angle, "vertices": vertices,
            "material": {"$ref": mat}, "children": list(nested)}


def painted(shapes, cx=0.0, cy=0.0, turn=0.0):
    """(polygon, ε) of the shapes in paint order, nested ones after their parent, placed in
    the parent's frame (centre, then rotation)."""
    out = []
    for s in shapes:
        c, r = math.cos(turn), math.sin(turn)
        x, y = cx + c * s["center"][0] - r * s["center"][1], cy + r * s["center"][0] + \
            c * s["center"][1]
        angle = turn + s["angle"]
        if s["shape"] == "rect":
            hx, hy = s["halfwidth"]
            ring = [(-hx, -hy), (hx, -hy), (hx, hy), (-hx, hy)]
        else:
            ring = s["vertices"]
        c, r = math.cos(angle), math.sin(angle)
        out.append((Polygon([(x + c * u - r * v, y + r * u + c * v) for u, v in ring]),
                    EPS[s["material"]["$ref"]]))
        out += painted(s["children"], x, y, angle)
    return out


def reference(shapes, nx, ny, x0, x1, y0, y1):
    """Each cell painted from the top: every shape takes what the later ones left of it."""
    layers = painted(shapes)
    dx, dy = (x1 - x0) / nx, (y1 - y0) / ny
    eps = np.zeros((ny, nx), complex)
    for j in range(ny):
        for i in range(nx):
            rest = box(x0 + i * dx, y0 + j * dy, x0 + (i + 1) * dx, y0 + (j + 1) * dy)
            for shape, e in reversed(layers):
                eps[j, i] += rest.intersection(shape).area * e
                rest = rest.difference(shape)
            eps[j, i] = (eps[j, i] + rest.area) / (dx * dy)      # vacuum around the shapes
    return eps


HEX = [[0.3 * math.cos(k * math.pi / 3), 0.25 * math.sin(k * math.pi / 3)] for k in range(6)]

RASTER_CASES = {
    "neighbours overlap along a row": [
        rect([-0.8 + 0.35 * k, 0.05 * k], 0.25, 0.15, 0.3 * k, m) if k % 2 else
        poly([-0.8 + 0.35 * k, -0.05 * k], HEX, 0.2 * k, m)
        for k, m in enumerate(["sio2_fused_const", "tio2_rutile_const", "pd/glass_n15"] * 2)],
    "a later shape inside an earlier one shows, an earlier one inside a later one is hidden": [
        rect([-0.4, 0.0], 0.5, 0.5, 0.1, "sio2_fused_const"),
        poly([-0.45, 0.05], HEX, 0.4, "tio2_rutile_const"),
        rect([0.5, 0.1], 0.1, 0.12, 0.0, "tio2_rutile_const"),
        poly([0.45, 0.0], [[-0.4, -0.4], [0.45, -0.3], [0.3, 0.5], [-0.35, 0.35]], 0.2,
             "pd/glass_n15")],
    "nested over their parent, a later sibling over both, shapes out of the region": [
        rect([0.0, 0.0], 0.6, 0.35, 0.5, "sio2_fused_const",
             rect([0.3, 0.0], 0.25, 0.2, 0.3, "tio2_rutile_const"),
             poly([0.5, 0.1], HEX, -0.2, "pd/glass_n15")),
        rect([0.6, -0.3], 0.3, 0.6, -0.4, "tio2_rutile_const"),
        poly([-1.0, 0.7], HEX, 0.0, "pd/glass_n15")],
}


@pytest.mark.parametrize("shapes", RASTER_CASES.values(), ids=RASTER_CASES.keys())
def test_the_raster_paints_later_shapes_over_earlier_ones(app, devserver, shapes):
    nx, ny, region = 24, 18, (-1.0, 1.0, -0.75, 0.75)
    doc = open_geometry(app, devserver, {"shape": "collection", "dim": "2d",
                                         "children": shapes})
    x0, x1, y0, y1 = region
    req = {"nx": nx, "ny": ny, "x0": x0, "x1": x1, "y0": y0, "y1": y1,
           "wavelength_um": 0.55, "raster_method": "overlap"}
    rep = assert_reply_form(app.rasterization_json(json.dumps(req), doc), ("ok", "rows"))
    assert rep["ok"], rep
    got = (np.array(rep["data_re"]) + 1j * np.array(rep["data_im"])).reshape(ny, nx)
    np.testing.assert_allclose(got, reference(shapes, nx, ny, *region), rtol=0, atol=1e-6)


# ---------------------------------------------------------------- mesh reply

MESH_ROOT = {"shape": "collection", "dim": "3d", "children": [
    {"shape": "fem", "center": [0.25, 0.0, -0.5], "euler_angles": [0.0, 0.0, 0.0],
     "scale": 2.0, "material": {"$ref": "sio2_fused_const"},
     "mesh": {"vertices": [[0, 0, 0], [1, 0, 0], [0, 1.5e-05, 0],
                           [0.987654321, 0.0, 1.000000123]],
              "triangles": [[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]]}},
    {"shape": "sphere", "center": [0.0, 0.0, 0.0], "radius": 0.5,
     "material": {"$ref": "tio2_rutile_const"}}]}

# The reply as the session wrote it on one machine when every triangle had its own vertices and
# the normals came with it: the picture the reply still draws. Its numbers hold within what
# another CPU's kernels may change (last digits, the sign of zero).
MESH_REPLY = (
    '{"ok": true, "message": "", "positions": [0.25, -0.5, -0.0, 0.25, -0.5, -3e-05, 2.25, '
    '-0.5, -0.0, 0.25, -0.5, -0.0, 2.25, -0.5, -0.0, 2.22530864, 1.50000025, -0.0, 0.25, '
    '-0.5, -0.0, 2.22530864, 1.50000025, -0.0, 0.25, -0.5, -3e-05, 2.25, -0.5, -0.0, 0.25, '
    '-0.5, -3e-05, 2.22530864, 1.50000025, -0.0, 0.0, -0.5, -0.0, 0.4330127, -0.25, -0.0, '
    '-0.21650635, -0.25, -0.375, -0.21650635, -0.25, 0.375, 0.4330127, 0.25, -0.0, '
    '-0.21650635, 0.25, -0.375, -0.21650635, 0.25, 0.375, 0.0, 0.5, -0.0], "normals": '
    '[0.0, -1.0, -0.0, 0.0, -1.0, -0.0, 0.0, -1.0, -0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 1.0, '
    '0.0, 0.0, 1.0, -0.711485, 0.702701, -0.0, -0.711485, 0.702701, -0.0, -0.711485, '
    '0.702701, -0.0, 1.5e-05, 0.0, -1.0, 1.5e-05, 0.0, -1.0, 1.5e-05, 0.0, -1.0, 0.0, '
    '-1.0, -0.0, 0.852803, -0.369274, -0.369274, -0.746203, -0.369274, -0.553912, -0.1066, '
    '-0.369274, 0.923186, 0.852803, 0.369274, 0.369274, -0.1066, 0.369274, -0.923186, '
    '-0.746203, 0.369274, 0.553912, 0.0, 1.0, 0.0], "indices": [0, 1, 2, 3, 4, 5, 6, 7, 8, '
    '9, 10, 11, 12, 14, 13, 12, 15, 14, 12, 13, 15, 13, 14, 17, 14, 15, 18, 15, 13, 16, '
    '13, 17, 16, 14, 18, 17, 15, 16, 18, 16, 17, 19, 17, 18, 19, 18, 16, 19], "parts": '
    '[{"key": "sio2_fused_const", "rgba": [0.414, 0.6771, 0.92, 1.0], "index_range": [0, '
    '12]}, {"key": "tio2_rutile_const", "rgba": [0.8248, 0.92, 0.414, 1.0], "index_range": '
    '[12, 36]}], "bbox": [-0.21650635094610982, 2.25, -0.5, 1.500000246, '
    '-0.37500000000000006, 0.37499999999999983], "radius": 1.6314222754438497}')


def corners(rep):
    """(position, normal as the program draws it) of every triangle corner, in order."""
    V = np.array(rep["positions"], float).reshape(-1, 3)
    T = np.array(rep["indices"], np.int64)
    return V[T], preview_normals(rep)[T]


def test_the_mesh_reply_of_a_small_mesh_draws_its_picture(app, devserver):
    doc = open_geometry(app, devserver, MESH_ROOT)
    app.set_view("geometry", json.dumps({"mesh_n_u": 3, "mesh_n_v": 3}))
    got, want = json.loads(app.geometry_mesh_json(doc)), json.loads(MESH_REPLY)
    assert list(got) == list(want) and got["normals"] == []               # drawn computed
    same = [m for m in want if m != "normals"]
    assert_json_close({m: got[m] for m in same}, {m: want[m] for m in same}, atol=1e-12)
    for g, w in zip(corners(got), corners(want)):
        np.testing.assert_allclose(g, w, atol=1e-6)


def crease(n=12, fold=0.3):
    """A gently curved sheet of n x n squares (two triangles each), folded along x = 0.5 by
    `fold` (a slope on each side): (vertices, triangles, whether a vertex lies on the fold)."""
    x, y = np.meshgrid(np.linspace(0, 1, n + 1), np.linspace(0, 1, n + 1), indexing="ij")
    z = 0.002 * (x ** 2 + y ** 2) + fold * np.abs(x - 0.5)
    V = np.column_stack([x.ravel(), y.ravel(), z.ravel()])
    at = np.arange((n + 1) ** 2).reshape(n + 1, n + 1)
    a, b, c, d = at[:-1, :-1], at[1:, :-1], at[1:, 1:], at[:-1, 1:]
    T = np.concatenate([np.stack([a, b, c], -1).reshape(-1, 3),
                        np.stack([a, c, d], -1).reshape(-1, 3)])
    return V, T, np.isclose(V[:, 0], 0.5)


CUBE = (np.array([[i, j, k] for i in (0, 1) for j in (0, 1) for k in (0, 1)], float),
        np.array([[0, 2, 3], [0, 3, 1], [4, 5, 7], [4, 7, 6], [0, 1, 5], [0, 5, 4],
                  [2, 6, 7], [2, 7, 3], [0, 4, 6], [0, 6, 2], [1, 3, 7], [1, 7, 5]]),
        np.ones(8, bool))

# (vertices, triangles, the vertices where faces bend)
MESH_CASES = {
    "a curved sheet shares its vertices, split along its fold": crease(),
    "a cube keeps every face flat": CUBE,
}


@pytest.mark.parametrize("V, T, bent", MESH_CASES.values(), ids=MESH_CASES.keys())
def test_a_mesh_is_sent_with_shared_vertices_and_drawn_with_its_facets(app, devserver, V, T,
                                                                      bent):
    doc = open_geometry(app, devserver, {
        "shape": "fem", "center": [0.0, 0.0, 0.0], "euler_angles": [0.0, 0.0, 0.0],
        "material": {"$ref": "sio2_fused_const"},
        "mesh": {"vertices": V.tolist(), "triangles": T.tolist()}})
    rep = json.loads(app.geometry_mesh_json(doc))
    assert rep["ok"] and rep["normals"] == [], rep["message"]
    # a vertex once, where the faces bend once per corner
    assert len(rep["positions"]) == 3 * (np.count_nonzero(~bent) + np.count_nonzero(bent[T]))
    assert all(isinstance(i, int) for i in rep["indices"]) and len(rep["indices"]) == T.size
    # the picture before: every corner at its place, with the normal of its own face
    display = V[:, [0, 2, 1]] * [1, 1, -1]
    face = np.cross(display[T[:, 1]] - display[T[:, 0]], display[T[:, 2]] - display[T[:, 0]])
    face = np.repeat(face / np.linalg.norm(face, axis=1)[:, None], 3, axis=0)
    at, normal = (a.reshape(-1, 3) for a in corners(rep))
    np.testing.assert_allclose(at, display[T.ravel()], atol=1e-9)
    angle = np.degrees(np.arccos(np.clip(np.einsum("ij,ij->i", normal, face), -1, 1)))
    on_bend = bent[T.ravel()]
    assert angle[~on_bend].max(initial=0) < 1.0       # shaded within a few levels
    np.testing.assert_allclose(angle[on_bend], 0.0, atol=1e-3)


# ---------------------------------------------------------------- the mesh arrays kept

def tetra(size):
    """A collection holding one imported tetrahedron of edge `size`."""
    return {"shape": "collection", "dim": "3d", "children": [
        {"shape": "fem", "center": [0.0, 0.0, 0.0], "euler_angles": [0.0, 0.0, 0.0],
         "material": {"$ref": "sio2_fused_const"},
         "mesh": {"vertices": [[0, 0, 0], [size, 0, 0], [0, size, 0], [0, 0, size]],
                  "triangles": [[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]]}}]}


def mesh_size(app, doc):
    """The largest extent of the mesh view's positions, and its bounding box's."""
    rep = json.loads(app.geometry_mesh_json(doc))
    assert rep["ok"], rep["message"]
    box = rep["bbox"]
    return max(np.ptp(np.array(rep["positions"]).reshape(-1, 3), axis=0)), box[1] - box[0]


def kept_meshes(app, doc):
    """The mesh arrays the document's memo keeps, by its own listing."""
    return [name for name, _ in app._ws.docs[doc].doc_memo.listing() if name[0] == "mesh"]


def test_an_edited_mesh_is_viewed_with_its_new_arrays(app, devserver):
    doc = open_geometry(app, devserver, tetra(1.0))
    region = json.loads(app.geometry_default_roi_json(doc))["bounds"]
    assert mesh_size(app, doc) == pytest.approx((1.0, 1.0))
    assert len(kept_meshes(app, doc)) == 1                 # the region's and the view's
    app.apply_payload_json("geometry", json.dumps(tetra(3.0)))
    assert mesh_size(app, doc) == pytest.approx((3.0, 3.0))
    assert json.loads(app.geometry_default_roi_json(doc))["bounds"] != region
    assert len(kept_meshes(app, doc)) == 1                 # the old lists' arrays went


@pytest.mark.parametrize("close", [
    lambda app, doc, editor: app.unload_document(doc),
    lambda app, doc, editor: app.close_editor(editor, "discard"),
], ids=["unloaded", "its editor closed"])
def test_a_closed_document_keeps_no_mesh_arrays(app, devserver, close):
    key = put_objects(devserver, [("geometry", ["t"], {"name": "g", **tetra(1.0)})])[0]
    reply = json.loads(app.tree_click("geometry", key))
    doc = reply["doc_id"]
    mesh_size(app, doc)
    held = app._ws.docs[doc]
    assert [n for n, _ in held.doc_memo.listing() if n[0] == "mesh"]
    close(app, doc, reply["editor_id"])
    assert doc not in app._ws.docs and held.doc_memo.listing() == []


def test_a_referenced_mesh_another_client_changed_is_viewed_anew_after_f5(app, devserver):
    from session_data import other_client
    mesh_key = put_objects(devserver, [("geometry", ["t"], {"name": "m", **tetra(1.0)})])[0]
    doc = open_geometry(app, devserver, {"shape": "collection", "dim": "3d",
                                         "children": [{"$ref": mesh_key}]})
    assert mesh_size(app, doc) == pytest.approx((1.0, 1.0))
    other_client(devserver, [("edit", mesh_key, json.dumps({"name": "m", **tetra(2.0)}))])
    assert json.loads(app.refresh())["ok"]
    assert mesh_size(app, doc) == pytest.approx((2.0, 2.0))
    assert kept_meshes(app, doc) == []                     # the reply's, not the document's


# ---------------------------------------------------------------- number lists

def spread(n, seed, low, high):
    rng = np.random.default_rng(seed)
    return rng.normal(size=n) * 10.0 ** rng.uniform(low, high, n)


NUMBER_CASES = {   # (values, decimals they are rounded to; None: integers)
    "zeros, signs, whole numbers": ([0.25, -0.0, 0.0, 3.0, -2.5, 100.0, -0.75], 2),
    "1e-4 and below in exponent form": ([1e-4, 9.9999e-05, -1.5e-07, 1e-09, 1.234567e-06,
                                         -0.00012, 3e-05], 9),
    "no decimals, up to 1e14": ([123456789012.0, -5.0, 1e14, 7.0], 0),
    "22 decimals": ([1.234e-15, -3e-20, 5e-22, 0.0], 22),
    "spread over sixteen decades": (spread(2000, 1, -12, 4), 11),
    "normals": (spread(2000, 2, -8, 0) / 1e1, 6),
    "more than one chunk": (spread(600_000, 3, -3, 1), 8),
    "not rounded as said": ([0.1 + 1e-12, 2.0], 3),
    "1e15 and over": ([1e16, 2.0, -3e15], 0),
    "integers": ([0, -7, 123456789, 2 ** 40, 3], None),
    "empty": ([], 4),
}


@pytest.mark.parametrize("values, digits", NUMBER_CASES.values(), ids=NUMBER_CASES.keys())
def test_a_number_list_has_the_text_json_gives_its_list(values, digits):
    v = np.array(values, np.int64 if digits is None else float)
    if digits is not None:
        v = np.round(v, digits)
    reply = {"ok": True, "message": "é", "data": Numbers(v, digits), "x": [1.5],
             "inner": {"more": Numbers(v[:3], digits), "n": 2}}
    listed = {**reply, "data": v.tolist(), "inner": {"more": v[:3].tolist(), "n": 2}}
    same_text(dumps(reply), json.dumps(listed, ensure_ascii=False))


def same_text(got, want):
    """Equal texts; else where they part (a diff of long texts would take minutes)."""
    if got != want:
        at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b),
                  min(len(got), len(want)))
        pytest.fail(f"at {at}: {got[at - 40:at + 40]!r} != {want[at - 40:at + 40]!r}")


def test_a_number_list_refuses_what_json_refuses():
    with pytest.raises(ValueError):
        dumps({"data": Numbers(np.array([1.0, math.nan]), 3)})
