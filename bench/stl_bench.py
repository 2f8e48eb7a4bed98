#!/usr/bin/python3
"""An STL mesh imported through the property window and through File → Import, each beside
its floor measured in the same process.

  LUMRA_BUILD_DIR=$PWD/build /usr/bin/python3 bench/stl_bench.py
      [--triangles 250000 1000000] [--repeat 3] [--root DIR]

The file is a closed binary STL torus of T triangles (raster_mesh_bench.write_torus_stl). Each
size runs in a fresh session process on a development server of its own (the sample data):
  probe     import_probe of the file (then import_cancel); the floor of the property window's
            import
  property  the property window's import into the fem child of the sample's 3D gallery, as
            the program does it: the setter set_geometry_child_field (child, "import_stl",
            path) alone, and with what the program asks after an edit (payload_json,
            geometry_shapes_list_json, the child's fields, its nested list, mark_dirty);
            each beside the probe; then the same file again (best of --repeat), beside
            the first
  apply     import_apply after a probe of a copy of the file under a new name (a row's name
            is its key); floor: json.dumps of the stored body (json.loads of the stored
            text) + the text sent once over loopback + SQLite's INSERT of it
            (closure_bench.write_floor)
Times are the best of --repeat runs; the floors are measured after the phases. --root runs
the session package of another checkout (a revision before).
"""
import argparse
import json
import os
import pathlib
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import closure_bench                  # noqa: E402 - the write's floor
import raster_mesh_bench as rmb       # noqa: E402 - the server, the session, the torus
from mesh_bench import client         # noqa: E402

GALLERY, FEM_CHILD = "shapes_3d_gallery", "7"


def best(fn, repeat):
    return rmb.best(fn, repeat)


def child_flow(port, n, repeat, root):
    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "torus.stl"
        out["triangles"] = rmb.write_torus_stl(path, n)
        out["file_mb"] = path.stat().st_size / 1e6
        app = rmb.session(port, tmp, root)

        def probe():
            reply = json.loads(app.import_probe(str(path)))
            assert reply["ok"] and reply["can_apply"], reply
            app.import_cancel()
        out["probe_s"], _ = best(probe, repeat)

        assert json.loads(app.tree_click("geometry", GALLERY))["ok"]
        value = json.dumps(str(path))

        def property_import():
            t = time.perf_counter()
            app.set_geometry_child_field(FEM_CHILD, "import_stl", value)
            setter = time.perf_counter() - t
            app.payload_json("geometry")
            app.geometry_shapes_list_json()
            fields = json.loads(app.geometry_child_fields_json(FEM_CHILD))
            app.geometry_nest_list_json(FEM_CHILD)
            app.mark_dirty("geometry")
            return setter, time.perf_counter() - t, fields
        runs = [property_import() for _ in range(repeat + 1)]
        out["first_setter_s"], out["first_property_s"] = runs[0][:2]
        # the same file again: the shape holds its mesh already
        out["setter_s"] = min(r[0] for r in runs[1:])
        out["property_s"] = min(r[1] for r in runs[1:])
        assert str(out["triangles"]) in runs[-1][2]["mesh_stl_summary"], runs[-1][2]

        copies = iter(range(repeat))

        def apply():
            copy = pathlib.Path(tmp) / f"torus_{next(copies)}.stl"
            os.link(path, copy)
            reply = json.loads(app.import_probe(str(copy)))
            assert reply["ok"] and reply["can_apply"], reply
            t = time.perf_counter()
            reply = json.loads(app.import_apply())
            t = time.perf_counter() - t
            assert reply["ok"], reply
            return t, reply["keys"][0]
        runs = [apply() for _ in range(repeat)]
        out["apply_s"] = min(t for t, _ in runs)
        key = runs[0][1]

    # the floors, in the same process
    stored = client(port).get(key)["objects"][0]["payload_json"]
    out["payload_mb"] = len(stored) / 1e6
    body = json.loads(stored)
    del stored
    out["dumps_s"], dumped = best(lambda b=body: json.dumps(b, ensure_ascii=False), repeat)
    del body
    out["loopback_s"], out["insert_s"], _ = closure_bench.write_floor(dumped, repeat)
    return out


def child(args):
    print(json.dumps(child_flow(int(args[0]), int(args[1]), int(args[2]),
                                pathlib.Path(args[3]))))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        return child(sys.argv[2:])
    ap = argparse.ArgumentParser()
    ap.add_argument("--triangles", type=int, nargs="*", default=[250_000, 1_000_000])
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--root", default=str(rmb.ROOT), help="the checkout whose session runs")
    a = ap.parse_args()
    print("| mesh | phase | now | floor | ratio |")
    print("|---|---|---|---|---|")
    for n in a.triangles:
        proc, port = rmb.start_server()
        try:
            r = rmb.in_child(port, n, a.repeat, os.path.abspath(a.root), script=__file__)
        finally:
            proc.terminate()
            proc.wait()
        mesh = f"{r['triangles']:,} triangles ({r['file_mb']:.0f} MB)"
        write_floor = r["dumps_s"] + r["loopback_s"] + r["insert_s"]
        rows = [
            ("import probe (`import_probe`)", r["probe_s"], None, ""),
            ("property window's import: the setter (`import_stl`)", r["first_setter_s"],
             r["probe_s"], f"the probe {r['probe_s']:.2f} s"),
            ("property window's import with its follow-ups", r["first_property_s"],
             r["probe_s"], f"the probe {r['probe_s']:.2f} s"),
            ("the same file again: the setter", r["setter_s"], r["first_setter_s"],
             f"the first import's {r['first_setter_s']:.2f} s"),
            ("the same file again with its follow-ups", r["property_s"],
             r["first_property_s"], f"the first import's {r['first_property_s']:.2f} s"),
            ("apply (`import_apply`)", r["apply_s"], write_floor,
             "json.dumps + loopback + INSERT {:.2f} + {:.2f} + {:.2f} s".format(
                 r["dumps_s"], r["loopback_s"], r["insert_s"])),
        ]
        for name, now, floor, text in rows:
            ratio = f"{now / floor:.2f}" if floor else ""
            print(f"| {mesh} | {name} | {now:.2f} s | {text} | {ratio} |", flush=True)
        print(f"| {mesh} | stored payload | {r['payload_mb']:.0f} MB | | |", flush=True)


if __name__ == "__main__":
    main()
