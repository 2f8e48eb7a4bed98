#!/usr/bin/python3
"""A large imported mesh and a document whose closure is over one reply, each phase of the
session beside its floor measured in the same run.

  LUMRA_BUILD_DIR=$PWD/build /usr/bin/python3 bench/mesh_bench.py
      [--triangles 250000 1000000] [--big-mib 40] [--big-count 7] [--repeat N]

Mesh: a closed binary STL torus of T triangles (raster_mesh_bench.write_torus_stl) imported
through File → Import (import_apply); then, in a fresh process, the program's calls of a
double-click: the open (tree_click, beside GET_CLOSURE of the object and json.loads of its
payload), the mesh summary (geometry_child_fields_json), the default region
(geometry_default_roi_json), payload_json, and the mesh view (geometry_mesh_json, beside
json.loads of the stored payload and the numpy arrays of its lists); "reply" is the mesh
view's size per triangle.

Closure: N geometries of M MiB each (a member "note" of M MiB) under one collection, so
that its GET_CLOSURE is over one reply: the open, a view (geometry_default_roi_json), a raster,
a save and F5, each beside one GET per object of the closure by a plain client plus json.loads
of each payload (the floor). The requests of each reply are counted.

Times are the best of N runs (a repeated open reads the object again: the document is
unloaded between runs).
"""
import argparse
import json
import pathlib
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import raster_mesh_bench as rmb       # noqa: E402 - the server, the session, the torus

ROOT = rmb.ROOT
RASTER = json.dumps({"nx": 64, "ny": 64, "x0": -1.0, "x1": 7.0, "y0": -1.0, "y1": 1.0,
                     "wavelength_um": 0.55, "raster_method": "overlap"})


def client(port):
    sys.path.insert(0, str(rmb.BUILD))
    import lumra_wrapper
    c = lumra_wrapper.Client()
    c.connect("127.0.0.1", port)
    return c


def timed(fn, repeat):
    return rmb.best(fn, repeat)


# ---------------------------------------------------------------------------------------------
# the mesh

def child_mesh_view(port, key, repeat):
    with tempfile.TemporaryDirectory() as tmp:
        raw = client(port)
        closure_s, reply = timed(lambda: raw.get_closure(key), repeat)
        text = reply["objects"][0]["payload_json"]
        del reply
        loads_s, payload = timed(lambda: json.loads(text), repeat)
        mesh = payload["mesh"]
        arrays_s, (V, T) = timed(lambda: (np.array(mesh["vertices"], float),
                                          np.array(mesh["triangles"], np.int64)), repeat)
        box_s, _ = timed(lambda: (V.min(axis=0), V.max(axis=0)), repeat)
        del payload, mesh, text
        app = rmb.session(port, tmp)
        out = {"closure_s": closure_s, "loads_s": loads_s, "arrays_s": arrays_s,
               "box_s": box_s, "triangles": len(T)}
        phases = {"open_s": [], "summary_s": [], "roi_s": [], "payload_s": [], "view_s": []}
        size = 0
        for _ in range(repeat):
            t = time.perf_counter()
            doc = rmb.open_doc(app, key)
            phases["open_s"].append(time.perf_counter() - t)
            for name, call in (("summary_s", lambda: app.geometry_child_fields_json("0")),
                               ("roi_s", lambda: app.geometry_default_roi_json(doc)),
                               ("payload_s", lambda: app.payload_json("geometry")),
                               ("view_s", lambda: app.geometry_mesh_json(doc))):
                t = time.perf_counter()
                got = call()
                phases[name].append(time.perf_counter() - t)
                if name == "view_s":
                    assert got.startswith('{"ok": true'), got[:200]
                    size = len(got)
                del got
            # the double-click after the click: the same document, asked again
            first = (app.payload_json("geometry"), app.geometry_mesh_json(doc))
            t = time.perf_counter()
            again = json.loads(app.tree_dblclick("geometry", key))
            again = (again["doc_id"], app.payload_json("geometry"), app.geometry_mesh_json(doc))
            phases.setdefault("again_s", []).append(time.perf_counter() - t)
            assert again == (doc, *first)
            del first, again
            app.unload_document(doc)
        out.update({k: min(v) for k, v in phases.items()})
        out["reply_per_triangle"] = size / len(T)
        return out


def mesh_rows(n, repeat):
    proc, port = rmb.start_server()
    try:
        imp = rmb.in_child("import", port, n)
        view = in_child("mesh", port, imp["key"], repeat)
    finally:
        proc.terminate()
        proc.wait()
    floor_open = view["closure_s"] + view["loads_s"]
    first = view["payload_s"] + view["view_s"]
    label = f"{imp['triangles']:,} triangles ({imp['file_mb']:.0f} MB)"
    return [
        (label, "import_apply", view_s(imp["import_s"]), "", ""),
        (label, "open (`tree_click`)", view_s(view["open_s"]),
         f"GET_CLOSURE {view['closure_s']:.2f} s + json.loads {view['loads_s']:.2f} s",
         f"{view['open_s'] / floor_open:.2f}"),
        (label, "mesh summary (`geometry_child_fields_json`)", view_s(view["summary_s"]),
         f"numpy min/max {view['box_s'] * 1e3:.1f} ms", ""),
        (label, "default region (`geometry_default_roi_json`)", view_s(view["roi_s"]), "", ""),
        (label, "`payload_json`", view_s(view["payload_s"]), "", ""),
        (label, "mesh view (`geometry_mesh_json`)", view_s(view["view_s"]),
         f"json.loads {view['loads_s']:.2f} s; arrays {view['arrays_s']:.2f} s",
         f"{view['view_s'] / view['loads_s']:.2f}"),
        (label, "double-click's second pass (`tree_dblclick`, `payload_json`, "
                "`geometry_mesh_json`)", view_s(view["again_s"]),
         f"first pass {first:.2f} s", f"{view['again_s'] / first:.3f}"),
        (label, "mesh reply", f"{view['reply_per_triangle']:.1f} bytes per triangle",
         "80 bytes per triangle", f"{view['reply_per_triangle'] / 80:.2f}"),
    ]


def view_s(s):
    return f"{s:.2f} s"


# ---------------------------------------------------------------------------------------------
# a closure over one reply

def big_objects(count, mib):
    note = "x" * (mib << 20)
    keys = [f"big{i}" for i in range(count)]
    rows = [("material", {"key": "m", "name": "m", "model": "constant", "n": 1.5, "k": 0.0})]
    rows += [("geometry", {"key": k, "name": k, "shape": "rect", "center": [float(i), 0.0],
                           "halfwidth": [0.4, 0.4], "material": {"$ref": "m"}, "note": note})
             for i, k in enumerate(keys)]
    rows.append(("geometry", {"key": "big", "name": "big", "shape": "collection", "dim": "2d",
                              "children": [{"$ref": k} for k in keys]}))
    return rows, ["big", *keys, "m"]


def child_closure(port, count, mib, repeat):
    rows, keys = big_objects(count, mib)
    raw = client(port)
    for kind, payload in rows:
        assert raw.put(kind, [], json.dumps(payload), "")["ok"]
    del rows
    gets_s, got = timed(lambda: [raw.get(k) for k in keys], repeat)
    texts = [r["objects"][0]["payload_json"] for r in got]
    del got
    loads_s, _ = timed(lambda: [json.loads(t) for t in texts], repeat)
    del texts
    raw.close()
    with tempfile.TemporaryDirectory() as tmp:
        app = rmb.session(port, tmp)
        sys.path.insert(0, str(ROOT / "tests" / "session"))
        from session_data import count_requests
        counted = count_requests(app)
        doc = []
        calls = [
            ("open (`tree_click`)", lambda: doc.append(rmb.open_doc(app, "big"))),
            ("a view (`geometry_default_roi_json`)",
             lambda: app.geometry_default_roi_json(doc[-1])),
            ("raster 64 x 64 (`rasterization_json`)",
             lambda: app.rasterization_json(RASTER, doc[-1])),
            ("save (`save_doc`)", lambda: (app.mark_dirty("geometry"), app.save_doc(doc[-1]))),
            ("F5 (`refresh`)", app.refresh),
        ]
        out = []
        for name, call in calls:
            times, requests = [], {}
            for i in range(repeat):
                if name.startswith("open") and doc:
                    app.unload_document(doc.pop())
                counted.take()
                t = time.perf_counter()
                call()
                times.append(time.perf_counter() - t)
                requests = dict(counted.counts)
            out.append({"name": name, "s": min(times), "requests": requests})
        return {"gets_s": gets_s, "loads_s": loads_s, "objects": len(keys), "calls": out}


def closure_rows(count, mib, repeat):
    proc, port = rmb.start_server()
    try:
        got = in_child("closure", port, count, mib, repeat)
    finally:
        proc.terminate()
        proc.wait()
    label = f"{count} x {mib} MiB"
    floor = got["gets_s"] + got["loads_s"]
    return [(label, c["name"], view_s(c["s"]),
             ", ".join(f"{op} {n}" for op, n in sorted(c["requests"].items())),
             f"{got['objects']} GETs {got['gets_s']:.2f} s + json.loads {got['loads_s']:.2f} s",
             f"{c['s'] / floor:.2f}")
            for c in got["calls"]]


# ---------------------------------------------------------------------------------------------
# the runs

def child(args):
    name, port = args[0], int(args[1])
    if name == "mesh":
        out = child_mesh_view(port, args[2], int(args[3]))
    else:
        out = child_closure(port, int(args[2]), int(args[3]), int(args[4]))
    print(json.dumps(out))


def in_child(*args):
    return rmb.in_child(*args, script=__file__)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        return child(sys.argv[2:])
    ap = argparse.ArgumentParser()
    ap.add_argument("--triangles", type=int, nargs="*", default=[250_000, 1_000_000])
    ap.add_argument("--big-count", type=int, default=7)
    ap.add_argument("--big-mib", type=int, default=40)
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()
    print("| mesh | phase | now | floor | ratio |")
    print("|---|---|---|---|---|")
    for n in a.triangles:
        for row in mesh_rows(n, a.repeat):
            print("| " + " | ".join(row) + " |", flush=True)
    if a.big_count:
        print()
        print("| closure | reply | now | requests | floor | ratio |")
        print("|---|---|---|---|---|---|")
        for row in closure_rows(a.big_count, a.big_mib, a.repeat):
            print("| " + " | ".join(row) + " |", flush=True)


if __name__ == "__main__":
    main()
