#!/usr/bin/python3
"""Removing, adding and moving one child of a metasurface layout as the program does them, and
the raster after each, beside their floors in the same run.

  LUMRA_BUILD_DIR=$PWD/build /usr/bin/python3 bench/structure_edit_bench.py
      [--pillars 100000 1000000] [--root DIR] [--repeat 3]

A layout of n 8-gon pillars as one array reference (AREF) is imported through the session
(layout_bench.py) on a server of its own (its database a file, as the program's is). Then, in
a fresh session process whose allocator is the program's, in the program's order:
  open      tree_click, payload_json, the first frame (set_shell, validate_doc)
  raster    the first raster after the open as the editor recomputes it (set_shell,
            set_view, geometry_viz_mode, geometry_is_rasterizable, rasterization_json of 128 x
            128 over the default region): the raster rows' floor
  removal   "删除选中" of a child in the middle: set_shell, remove_geometry_child, then the
            refresh (payload_json, the shapes list, the selected child's fields and nested
            list, mark_dirty) and the next frame (set_shell, validate_doc)
  addition  "添加" of a "poly": set_shell, add_geometry_child, the same refresh for the new
            last child and the next frame
  move      the centre of a child in the middle typed anew: set_geometry_child_field of
            center.0 and of center.1, each with its refresh, and the next frame
  vertex    set_geometry_child_field of one vertex, its refresh and the next frame
each edit followed by its raster as the editor recomputes it, --repeat times (each on another
child); the best counts, the range beside it. The edits' floor is json.dumps of the body
(best of --repeat), in the same process. --root runs the session package of another
checkout (a revision before).
"""
import argparse
import json
import math
import os
import pathlib
import sys
import tempfile

import edit_save_bench
import layout_bench
from layout_bench import GRID, KINDS, timed
from raster_mesh_bench import session

ROOT = pathlib.Path(__file__).resolve().parents[1]
GLASS = "pd/glass_n15"


def child_flow(port, root, repeat):
    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        app = session(port, tmp, root)
        for k in KINDS:
            app.tree_flat(k)
        opened = json.loads(app.tree_click("geometry", "layout"))
        assert opened["ok"], opened
        app.payload_json("geometry")
        doc = opened["doc_id"]

        def frame():
            app.set_shell("geometry", "layout", "", "")
            return app.validate_doc("geometry")
        frame()
        roi = json.loads(app.geometry_default_roi_json(doc))
        x0, x1, y0, y1 = roi["bounds"]
        request = json.dumps({"nx": GRID, "ny": GRID, "x0": x0, "x1": x1, "y0": y0, "y1": y1,
                              "wavelength_um": 0.55, "raster_method": "overlap"})
        view = app.view_json("geometry")

        def raster():
            app.set_shell("geometry", "layout", "", "")
            app.set_view("geometry", json.dumps(json.loads(view)["view"]))
            assert app.geometry_viz_mode(doc) == "raster"
            assert app.geometry_is_rasterizable(doc)
            reply = app.rasterization_json(request, doc)
            assert reply.startswith('{"ok": true'), reply[:300]
            return reply
        out["first_raster_s"], _ = timed(raster)
        count = [len(json.loads(app.geometry_shapes_list_json())["labels"])]

        def refresh(child):
            return (app.payload_json("geometry"), app.geometry_shapes_list_json(),
                    app.geometry_child_fields_json(child), app.geometry_nest_list_json(child),
                    app.mark_dirty("geometry"))

        def removal(child):
            app.set_shell("geometry", "layout", "", "")
            app.remove_geometry_child(child)
            count[0] -= 1
            refresh(child)
            return frame()

        def addition():
            # the program selects the new last child (the count of the labels it read)
            app.set_shell("geometry", "layout", "", "")
            app.add_geometry_child("poly", GLASS)
            count[0] += 1
            refresh(str(count[0] - 1))
            return frame()

        def move(child, dx):
            x, y = json.loads(app.geometry_child_fields_json(child))["center"]
            for path, value in (("center.0", x + dx), ("center.1", y)):
                app.set_geometry_child_field(child, path, repr(value))
                refresh(child)
            return frame()

        def vertex(child, dx):
            x = json.loads(app.geometry_child_fields_json(child))["vertices"][0][0]
            app.set_geometry_child_field(child, "vertices.0.0", repr(x + dx))
            refresh(child)
            return frame()

        edits = {
            "removal": lambda k: removal(str(count[0] // 2 - k)),
            "addition": lambda k: addition(),
            "move": lambda k: move(str(count[0] // 3 + k), 0.01),
            "vertex": lambda k: vertex(str(count[0] // 4 + k), -0.001),
        }
        for name, edit in edits.items():
            out[name + "_s"], out[name + "_raster_s"] = [], []
            for k in range(repeat):
                out[name + "_s"].append(timed(lambda: edit(k))[0])
                out[name + "_raster_s"].append(timed(raster)[0])
        app.unload_document(doc)
    # the floor, in the same process
    stored = layout_bench.client(port).get_closure("layout")["objects"][0]["payload_json"]
    out["payload_mb"] = len(stored) / 1e6
    body = json.loads(stored)
    del stored
    out["dumps_s"] = min(timed(lambda: json.dumps(body))[0] for _ in range(repeat))
    return out


def child(args):
    name, port = args[0], int(args[1])
    out = (layout_bench.child_import(port, int(args[2]), "aref") if name == "import"
           else child_flow(port, pathlib.Path(args[2]), int(args[3])))
    print(json.dumps(out))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        return child(sys.argv[2:])
    ap = argparse.ArgumentParser()
    ap.add_argument("--pillars", type=int, nargs="*", default=[100_000, 1_000_000])
    ap.add_argument("--root", default=str(ROOT), help="the checkout whose session runs")
    ap.add_argument("--repeat", type=int, default=3, help="edits of each kind; the best counts")
    a = ap.parse_args()
    print("| pillars | payload | phase | best of the runs (all) | floor | ratio |")
    print("|---|---|---|---|---|---|")
    for n in [(math.isqrt(n - 1) + 1) ** 2 for n in a.pillars]:
        with tempfile.TemporaryDirectory() as folder:
            proc, port = edit_save_bench.start_server(folder)
            try:
                imp = layout_bench.raster_mesh_bench.in_child("import", port, n,
                                                              script=__file__)
                assert imp["stored"], imp
                r = layout_bench.raster_mesh_bench.in_child(
                    "flow", port, os.path.abspath(a.root), a.repeat, script=__file__)
            finally:
                proc.terminate()
                proc.wait()
        mb, dumps_s, first = r["payload_mb"], r["dumps_s"], r["first_raster_s"]
        rows = []
        for name, what in (("removal", "removing a child in the middle"),
                           ("addition", "adding a \"poly\""),
                           ("move", "moving a child (center.0, center.1)"),
                           ("vertex", "one vertex edit")):
            rows.append((f"{what} as the program does it", r[name + "_s"], dumps_s,
                         f"`json.dumps` {dumps_s:.2f} s"))
            rows.append(("the raster after it", r[name + "_raster_s"], first,
                         f"the first raster after the open {first:.2f} s"))
        for phase, runs, floor, text in rows:
            best = min(runs)
            print(f"| {n:,} | {mb:.0f} MB | {phase} | {best:.3f} s "
                  f"({min(runs):.3f}-{max(runs):.3f}) | {text} | {best / floor:.3f} |",
                  flush=True)


if __name__ == "__main__":
    main()
