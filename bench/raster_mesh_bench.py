#!/usr/bin/python3
"""The session's 2D raster and large meshes, each size in a fresh process on its own server.

  /usr/bin/python3 bench/raster_mesh_bench.py [--shapes 100 1000 10000]
                                              [--triangles 100000 1000000] [--repeat N]

Raster: a 2D collection of N overlapping shapes (rotated rectangles and polygons, each
reaching over its neighbours) in a unit square, rasterised at 128 x 128 ("overlap") through
`rasterization_json`, beside a straightforward STRtree raster of the same polygons (exact
area of each shape's visible part in every cell of its box; each shape cut by the later
shapes that meet it) run in the same process; "diff" is the largest difference of the maps.

Meshes: a closed binary STL torus of T triangles imported through the session (import_apply);
then, in another fresh process, the document opened (tree_click) and its mesh view
(geometry_mesh_json). "reply" is the size of the mesh view's reply, "view's peak" the most
memory the view allocates (tracemalloc, numpy's arrays and the reply included, in a run of
its own), "process peak" the peak resident memory of that process (the open document and
the session's listings included). Times are the best of N runs in the process (a repeated
open reads the object again: the document is unloaded between runs).

LUMRA_BUILD_DIR names the build folder with lumra_devserver and lumra_wrapper (default:
build/).
"""
import argparse
import json
import math
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import time
import tracemalloc
import warnings

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("LUMRA_BUILD_DIR", ROOT / "build")).resolve()
SEED = ROOT / "server" / "seed" / "sample.json"
GRID = 128
MATERIALS = ("sio2_fused_const", "tio2_rutile_const", "pd/glass_n15")
WAVELENGTH = 0.55


def start_server(db=":memory:"):
    proc = subprocess.Popen([str(BUILD / "lumra_devserver"), "--port", "0", "--db", str(db),
                             "--seed", str(SEED)], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    if not line.strip().isdigit():
        proc.kill()
        sys.exit(f"devserver did not start: {line!r}")
    return proc, int(line)


def session(port, tmp, root=ROOT):
    """The session package of `root` (this checkout's by default), connected to the port."""
    sys.path.insert(0, str(root))
    from clients.user.gui_session import get_app
    config = pathlib.Path(tmp) / "config.yaml"
    config.write_text(json.dumps({"ingest": {"remotes": [
        {"name": "db", "host": "127.0.0.1", "port": port}]}, "gui": {"language": "en"}}))
    app = get_app()
    app.load_config(str(config), "db")
    app.connect_and_refresh()
    return app


def best(fn, repeat):
    times, out = [], None
    for _ in range(repeat):
        t = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t)
    return min(times), out


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


# ---------------------------------------------------------------------------------------------
# raster

def layout(n):
    """n shape bodies on a square grid in [0, 1]^2; each reaches over its neighbours."""
    rng = np.random.default_rng(7)
    side = math.ceil(math.sqrt(n))
    pitch = 1.0 / side
    shapes = []
    for k in range(n):
        cx, cy = ((k % side) + 0.5) * pitch, ((k // side) + 0.5) * pitch
        centre = [cx + rng.uniform(-0.2, 0.2) * pitch, cy + rng.uniform(-0.2, 0.2) * pitch]
        mat = {"$ref": MATERIALS[k % len(MATERIALS)]}
        angle = float(rng.uniform(0, math.pi))
        if k % 2:
            shapes.append({"shape": "rect", "center": centre, "angle": angle, "material": mat,
                           "halfwidth": [0.7 * pitch, 0.45 * pitch]})
        else:
            m = int(rng.integers(5, 9))
            t = np.sort(rng.uniform(0, 2 * math.pi, m))
            r = rng.uniform(0.5, 0.8, m) * pitch
            shapes.append({"shape": "poly", "center": centre, "angle": angle, "material": mat,
                           "vertices": np.column_stack([r * np.cos(t), r * np.sin(t)]).tolist()})
    return shapes


def polygon_of(shape):
    from shapely.geometry import Polygon
    if shape["shape"] == "rect":
        hx, hy = shape["halfwidth"]
        ring = np.array([[-hx, -hy], [hx, -hy], [hx, hy], [-hx, hy]])
    else:
        ring = np.array(shape["vertices"])
    c, s = math.cos(shape["angle"]), math.sin(shape["angle"])
    ring = ring @ np.array([[c, s], [-s, c]]) + shape["center"]
    poly = Polygon(ring)
    return poly if poly.is_valid else poly.buffer(0)


def strtree_raster(shapes, eps_of, n):
    """The map of a straightforward STRtree raster over [0, 1]^2, n x n cells."""
    from shapely.geometry import box
    from shapely.ops import unary_union
    from shapely.strtree import STRtree
    polys = [polygon_of(s) for s in shapes]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")     # shapely 1.8 announces the tree of 2.0
        tree = STRtree(polys)
    h = 1.0 / n
    eps = np.ones((n, n), complex)
    for i, poly in enumerate(polys):
        later = [polys[j] for j in tree.query_items(poly) if j > i and polys[j].intersects(poly)]
        seen = poly.difference(unary_union(later)) if later else poly
        if seen.is_empty:
            continue
        x0, y0, x1, y1 = seen.bounds
        w = eps_of[shapes[i]["material"]["$ref"]] - 1.0
        for r in range(max(0, int(y0 / h)), min(n, int(math.ceil(y1 / h)))):
            for c in range(max(0, int(x0 / h)), min(n, int(math.ceil(x1 / h)))):
                a = seen.intersection(box(c * h, r * h, (c + 1) * h, (r + 1) * h)).area
                if a:
                    eps[r, c] += a / (h * h) * w
    return eps


def put(port, kind, payload):
    sys.path.insert(0, str(BUILD))
    import lumra_wrapper
    client = lumra_wrapper.Client()
    client.connect("127.0.0.1", port)
    reply = client.put(kind, ["bench"], json.dumps(payload), "")
    client.close()
    assert reply["ok"], reply
    return reply["key"]


def open_doc(app, key):
    reply = json.loads(app.tree_click("geometry", key))
    assert reply["ok"], reply
    return reply["doc_id"]


def raster_request(n):
    return json.dumps({"nx": n, "ny": n, "x0": 0.0, "x1": 1.0, "y0": 0.0, "y1": 1.0,
                       "wavelength_um": WAVELENGTH, "raster_method": "overlap"})


def raster_map(app, doc, n):
    reply = json.loads(app.rasterization_json(raster_request(n), doc))
    assert reply["ok"], reply
    return (np.array(reply["data_re"]) + 1j * np.array(reply["data_im"])).reshape(n, n)


def child_raster(port, n, repeat):
    with tempfile.TemporaryDirectory() as tmp:
        app = session(port, tmp)
        eps_of = {}
        for key in MATERIALS:          # ε as the session reads it: one shape over the region
            whole = {"shape": "rect", "center": [0.5, 0.5], "angle": 0.0, "halfwidth": [1, 1],
                     "material": {"$ref": key}}
            doc = open_doc(app, put(port, "geometry", {"shape": "collection", "dim": "2d",
                                                       "children": [whole]}))
            eps_of[key] = complex(raster_map(app, doc, 1)[0, 0])
        shapes = layout(n)
        doc = open_doc(app, put(port, "geometry", {"shape": "collection", "dim": "2d",
                                                   "children": shapes}))
        t_session, got = best(lambda: raster_map(app, doc, GRID), repeat)
        t_ref, ref = best(lambda: strtree_raster(shapes, eps_of, GRID), repeat)
    return {"session_s": t_session, "strtree_s": t_ref, "diff": float(np.abs(got - ref).max())}


# ---------------------------------------------------------------------------------------------
# meshes

def write_torus_stl(path, n_triangles):
    """A closed torus (R = 10 µm, r = 3 µm) of about n_triangles triangles."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)
        from stl import Mode, mesh as stl_mesh
    m = int(math.sqrt(n_triangles))
    k = n_triangles // (2 * m)
    u, v = np.meshgrid(np.arange(m) * 2 * math.pi / m, np.arange(k) * 2 * math.pi / k,
                       indexing="ij")
    pts = np.stack([(10 + 3 * np.cos(v)) * np.cos(u), (10 + 3 * np.cos(v)) * np.sin(u),
                    3 * np.sin(v)], axis=-1)
    nxt = np.roll(pts, -1, axis=0)
    a, b, c, d = pts, nxt, np.roll(nxt, -1, axis=1), np.roll(pts, -1, axis=1)
    tris = np.concatenate([np.stack([a, b, c], -2).reshape(-1, 3, 3),
                           np.stack([a, c, d], -2).reshape(-1, 3, 3)])
    out = stl_mesh.Mesh(np.zeros(len(tris), dtype=stl_mesh.Mesh.dtype))
    out.vectors[:] = tris
    out.save(str(path), mode=Mode.BINARY)
    return len(tris)


def child_import(port, n):
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / f"torus_{n}.stl"
        count = write_torus_stl(path, n)
        app = session(port, tmp)
        probe = json.loads(app.import_probe(str(path)))
        assert probe["ok"] and probe["can_apply"], probe
        t = time.perf_counter()
        reply = json.loads(app.import_apply())
        t = time.perf_counter() - t
        assert reply["ok"], reply
        return {"key": reply["keys"][0], "triangles": count, "import_s": t,
                "file_mb": path.stat().st_size / 1e6}


def child_view(port, key, repeat):
    with tempfile.TemporaryDirectory() as tmp:
        app = session(port, tmp)
        opens, views = [], []
        size = 0
        for _ in range(repeat):
            t = time.perf_counter()
            doc = open_doc(app, key)
            opens.append(time.perf_counter() - t)
            t = time.perf_counter()
            reply = app.geometry_mesh_json(doc)
            views.append(time.perf_counter() - t)
            assert reply.startswith('{"ok": true'), reply[:200]
            size = len(reply)
            del reply
            app.unload_document(doc)
        peak = peak_mb()
        doc = open_doc(app, key)           # the view's own allocations, numpy's among them
        tracemalloc.start()
        reply = app.geometry_mesh_json(doc)
        own = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        return {"open_s": min(opens), "view_s": min(views), "reply_mb": size / 1e6,
                "peak_mb": peak, "view_peak_mb": own / 1e6}


# ---------------------------------------------------------------------------------------------
# the runs

def child(args):
    name, port = args[0], int(args[1])
    if name == "raster":
        out = child_raster(port, int(args[2]), int(args[3]))
    elif name == "import":
        out = child_import(port, int(args[2]))
    else:
        out = child_view(port, args[2], int(args[3]))
    print(json.dumps(out))


# glibc's huge pages, as lumra_gui starts its process with them (a tunable is read at start)
HUGE_PAGES = "glibc.malloc.hugetlb=1"


def session_env():
    """The environment of a session process as lumra_gui has it."""
    env = dict(os.environ)
    given = env.get("GLIBC_TUNABLES", "")
    if "glibc.malloc.hugetlb" not in given:
        env["GLIBC_TUNABLES"] = f"{given}:{HUGE_PAGES}" if given else HUGE_PAGES
    return env


def in_child(*args, script=__file__):
    """The JSON line a child run of `script` with these arguments prints last, in a process
    whose allocator is the program's (session_env)."""
    done = subprocess.run([sys.executable, str(script), "--child", *map(str, args)],
                          stdout=subprocess.PIPE, text=True, check=True, env=session_env())
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        return child(sys.argv[2:])
    ap = argparse.ArgumentParser()
    ap.add_argument("--shapes", type=int, nargs="*", default=[100, 1000, 10000])
    ap.add_argument("--triangles", type=int, nargs="*", default=[100_000, 1_000_000])
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()
    if a.shapes:
        print(f"| shapes ({GRID} x {GRID}, overlap) | session | STRtree raster | ratio | diff |")
        print("|---|---|---|---|---|")
    for n in a.shapes:
        proc, port = start_server()
        try:
            r = in_child("raster", port, n, a.repeat)
        finally:
            proc.terminate()
            proc.wait()
        print(f"| {n:,} | {r['session_s']:.2f} s | {r['strtree_s']:.2f} s | "
              f"{r['session_s'] / r['strtree_s']:.2f} | {r['diff']:.1e} |", flush=True)
    if a.triangles:
        print()
        print("| mesh | import_apply | open | mesh view | reply | view's peak | process peak |")
        print("|---|---|---|---|---|---|---|")
    for n in a.triangles:
        proc, port = start_server()
        try:
            imp = in_child("import", port, n)
            view = in_child("view", port, imp["key"], a.repeat)
        finally:
            proc.terminate()
            proc.wait()
        print(f"| STL, {imp['triangles']:,} triangles ({imp['file_mb']:.0f} MB) | "
              f"{imp['import_s']:.2f} s | {view['open_s']:.2f} s | {view['view_s']:.2f} s | "
              f"{view['reply_mb']:.0f} MB | {view['view_peak_mb']:.0f} MB | "
              f"{view['peak_mb']:.0f} MB |", flush=True)


if __name__ == "__main__":
    main()
