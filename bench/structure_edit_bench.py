#!/usr/bin/python3
"""Removing, adding and moving one child of a metasurface layout as the program does them, and
the raster after each, beside their floors in the same run; for layouts of each 2D type.

  LUMRA_BUILD_DIR=$PWD/build /usr/bin/python3 bench/structure_edit_bench.py
      [--pillars 100000 1000000] [--shapes gds ...] [--root DIR] [--repeat 3]

A layout of n 8-gon pillars as one array reference (AREF) is imported through the session
(layout_bench.py) on a server of its own (its database a file, as the program's is); or, for
--shapes other than "gds", a layout on the same lattice (pitch 0.5 µm, size 0.15 µm, one
material, a background) of 8-gons ("poly"), circles, rects, ellipses, Béziers, the five in
turn ("mixed") or 8-gons with one circle among them ("poly+circle") is stored as the Add
button and the property window write them. Then, in a fresh session process whose allocator
is the program's, in the program's order:
  open      tree_click, payload_json, the first frame (set_shell, validate_doc), beside
            GET_CLOSURE and json.loads of the payload (best of --repeat)
  raster    the first raster after the open as the editor recomputes it (set_shell,
            set_view, geometry_viz_mode, geometry_is_rasterizable, rasterization_json of 128 x
            128 over the default region): the raster rows' floor
  removal   "删除选中" of a child in the middle: set_shell, remove_geometry_child, then the
            refresh (payload_json, the shapes list, the selected child's fields and nested
            list, mark_dirty) and the next frame (set_shell, validate_doc)
  addition  "添加" of the type of the child in the middle: set_shell, add_geometry_child, the
            same refresh for the new last child and the next frame
  move      the centre of a child in the middle typed anew: set_geometry_child_field of
            center.0 and of center.1, each with its refresh, and the next frame
  field     set_geometry_child_field of one size of a child (a vertex of a "poly", the
            radius of a circle, a half width, a control point), its refresh and the next
            frame
each edit followed by its raster as the editor recomputes it, --repeat times (each on another
child); the best counts, the range beside it. The edits' floor is json.dumps of the body
(best of --repeat), in the same process. --root runs the session package of another
checkout (a revision before). "peak" is the session process's peak resident memory, beside
the payload.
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
from raster_mesh_bench import peak_mb, session

ROOT = pathlib.Path(__file__).resolve().parents[1]
GLASS = "pd/glass_n15"
TYPES = ["circle", "rect", "ellipse", "poly", "bezier_poly_2"]
SHAPES = ["gds", "poly", "circle", "rect", "ellipse", "bezier_poly_2", "mixed", "poly+circle"]
# one size of each type as the property window sends it: (path, the field's value read, step)
FIELDS = {"circle": ("radius", lambda f: f["radius"], 0.001),
          "rect": ("halfwidth.0", lambda f: f["halfwidth"][0], 0.001),
          "ellipse": ("halfwidth.0", lambda f: f["halfwidth"][0], 0.001),
          "poly": ("vertices.0.0", lambda f: f["vertices"][0][0], -0.001),
          "bezier_poly_2": ("control_points.0.1.1", lambda f: f["control_points"][0][1][1],
                            0.001)}


def pillar(t, x, y):
    """A child of type t at (x, y) on the lattice of layout_bench."""
    r = layout_bench.RADIUS
    s = {"shape": t, "center": [x, y], "angle": 0.0, "material": {"$ref": GLASS}}
    if t == "poly":
        s["vertices"] = layout_bench.octagon(0, 0).round(4).tolist()
    elif t == "circle":
        s["radius"] = r
    elif t in ("rect", "ellipse"):
        s["halfwidth"] = [r, 0.7 * r]
    else:
        s["control_points"] = [[[-r, 0.0], [0.0, 2 * r], [r, 0.0]],
                               [[r, 0.0], [0.0, -2 * r], [-r, 0.0]]]
    return s


def child_store(port, n, shapes):
    """Stores the layout of `shapes` (SHAPES but "gds") of n children."""
    side, pitch = math.isqrt(n), layout_bench.PITCH
    types = {"mixed": TYPES, "poly+circle": ["poly"]}.get(shapes, [shapes])
    kids = [pillar(types[k % len(types)], (k % side) * pitch, (k // side) * pitch)
            for k in range(n)]
    if shapes == "poly+circle":
        kids[n // 2 + side // 2] = pillar("circle", *kids[n // 2 + side // 2]["center"])
    text = json.dumps({"key": "layout", "name": "layout", "shape": "collection", "dim": "2d",
                       "background": {"$ref": "air"}, "children": kids})
    del kids
    reply = layout_bench.client(port).put("geometry", ["bench"], text, "")
    assert reply["ok"], reply
    return {"stored": "put"}


def child_flow(port, root, repeat):
    out = {}
    raw = layout_bench.client(port)

    def parse():
        return json.loads(raw.get_closure("layout")["objects"][0]["payload_json"])
    out["parse_s"] = min(timed(parse)[0] for _ in range(repeat))
    with tempfile.TemporaryDirectory() as tmp:
        app = session(port, tmp, root)
        for k in KINDS:
            app.tree_flat(k)

        def frame():
            app.set_shell("geometry", "layout", "", "")
            return app.validate_doc("geometry")

        def open_doc():
            opened = json.loads(app.tree_click("geometry", "layout"))
            assert opened["ok"], opened
            app.payload_json("geometry")
            frame()
            return opened["doc_id"]
        out["open_s"], doc = timed(open_doc)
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

        def type_of(child):
            return json.loads(app.geometry_shapes_list_json())["types"][int(child)]

        def addition(t):
            # the program selects the new last child (the count of the labels it read)
            app.set_shell("geometry", "layout", "", "")
            app.add_geometry_child(t, GLASS)
            count[0] += 1
            refresh(str(count[0] - 1))
            return frame()

        def move(child, dx):
            x, y = json.loads(app.geometry_child_fields_json(child))["center"]
            for path, value in (("center.0", x + dx), ("center.1", y)):
                app.set_geometry_child_field(child, path, repr(value))
                refresh(child)
            return frame()

        def field(child):
            path, value, step = FIELDS[type_of(child)]
            x = value(json.loads(app.geometry_child_fields_json(child)))
            app.set_geometry_child_field(child, path, repr(x + step))
            refresh(child)
            return frame()

        middle = type_of(str(count[0] // 2))
        edits = {
            "removal": lambda k: removal(str(count[0] // 2 - k)),
            "addition": lambda k: addition(middle),
            "move": lambda k: move(str(count[0] // 3 + k), 0.01),
            "field": lambda k: field(str(count[0] // 4 + k)),
        }
        for name, edit in edits.items():
            out[name + "_s"], out[name + "_raster_s"] = [], []
            for k in range(repeat):
                out[name + "_s"].append(timed(lambda: edit(k))[0])
                out[name + "_raster_s"].append(timed(raster)[0])
        out["peak_mb"] = peak_mb()
        app.unload_document(doc)
    # the floor, in the same process
    stored = raw.get_closure("layout")["objects"][0]["payload_json"]
    out["payload_mb"] = len(stored) / 1e6
    body = json.loads(stored)
    del stored
    out["dumps_s"] = min(timed(lambda: json.dumps(body))[0] for _ in range(repeat))
    return out


def child(args):
    name, port = args[0], int(args[1])
    out = (layout_bench.child_import(port, int(args[2]), "aref") if name == "import" else
           child_store(port, int(args[2]), args[3]) if name == "store" else
           child_flow(port, pathlib.Path(args[2]), int(args[3])))
    print(json.dumps(out))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        return child(sys.argv[2:])
    ap = argparse.ArgumentParser()
    ap.add_argument("--pillars", type=int, nargs="*", default=[100_000, 1_000_000])
    ap.add_argument("--root", default=str(ROOT), help="the checkout whose session runs")
    ap.add_argument("--repeat", type=int, default=3, help="edits of each kind; the best counts")
    ap.add_argument("--shapes", nargs="*", default=["gds"], choices=SHAPES,
                    help="the layouts: the imported 8-gons, or stored of these types")
    a = ap.parse_args()
    print("| pillars | layout | payload | phase | best of the runs (all) | floor | ratio |")
    print("|---|---|---|---|---|---|---|")
    for n, shapes in [((math.isqrt(n - 1) + 1) ** 2, s) for n in a.pillars for s in a.shapes]:
        with tempfile.TemporaryDirectory() as folder:
            proc, port = edit_save_bench.start_server(folder)
            try:
                imp = (layout_bench.raster_mesh_bench.in_child("import", port, n,
                                                               script=__file__)
                       if shapes == "gds" else layout_bench.raster_mesh_bench.in_child(
                           "store", port, n, shapes, script=__file__))
                assert imp["stored"], imp
                r = layout_bench.raster_mesh_bench.in_child(
                    "flow", port, os.path.abspath(a.root), a.repeat, script=__file__)
            finally:
                proc.terminate()
                proc.wait()
        mb, dumps_s, first = r["payload_mb"], r["dumps_s"], r["first_raster_s"]
        parse = r["parse_s"]
        rows = [("the open", [r["open_s"]], parse, f"GET_CLOSURE + `json.loads` {parse:.2f} s"),
                ("the first raster", [first], parse, "(beside the parse)"),
                ("the session's peak memory", [r["peak_mb"]], mb, f"the payload {mb:.0f} MB")]
        for name, what in (("removal", "removing a child in the middle"),
                           ("addition", "adding a child of the middle one's type"),
                           ("move", "moving a child (center.0, center.1)"),
                           ("field", "one size of a child")):
            rows.append((f"{what} as the program does it", r[name + "_s"], dumps_s,
                         f"`json.dumps` {dumps_s:.2f} s"))
            rows.append(("the raster after it", r[name + "_raster_s"], first,
                         f"the first raster after the open {first:.2f} s"))
        for phase, runs, floor, text in rows:
            best = min(runs)
            unit = " MB" if "memory" in phase else " s"
            print(f"| {n:,} | {shapes} | {mb:.0f} MB | {phase} | {best:.3f}{unit} "
                  f"({min(runs):.3f}-{max(runs):.3f}) | {text} | {best / floor:.3f} |",
                  flush=True)


if __name__ == "__main__":
    main()
