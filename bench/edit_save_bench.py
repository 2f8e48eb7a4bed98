#!/usr/bin/python3
"""An edit and a save of a metasurface layout as the program does them, each phase beside its
floor, and the session's and the server's peak memory.

  LUMRA_BUILD_DIR=$PWD/build /usr/bin/python3 bench/edit_save_bench.py
      [--pillars 100000 1000000] [--root DIR] [--memory-db] [--repeat 3]

A layout of n 8-gon pillars as one array reference (AREF) is imported through the session
(layout_bench.py) on a server of its own, whose database is a file as the program's is
(--memory-db: in memory, as the other benchmarks run it). Then, in a fresh session process,
in the program's order:
  open      tree_click, then the shell's payload_json; floor: GET_CLOSURE + json.loads
  shapes    the first geometry_shapes_list_json, and again in the second pass of a
            double-click (tree_dblclick, payload_json, the shapes list); floor: the first
  edit      set_geometry_child_field of one vertex of a child in the middle, then what the
            program asks after it (payload_json, geometry_shapes_list_json, the child's fields,
            its nested list, mark_dirty), four in a row after the open, and one that sets the
            value the vertex holds; floor: json.dumps of the body; "setter" is the field
            setter alone, beside a copy of the path to the edited vertex
  frame     the first frame after the open and after the edits (set_shell, validate_doc)
  raster    rasterization_json (128 x 128 over the default region) after the edit; floor: a
            plain numpy coverage raster of the same polygons (layout_bench.plain_raster)
  save      set_shell, apply_payload_json of the text payload_json gave, save_doc, then the
            shell's sync (shell_json, payload_json, shapes list, fields), the three trees and
            the raster again, best of --repeat saves (each after a vertex edit and its first
            frame); floor: json.dumps + the text sent once over loopback + SQLite's INSERT of
            it (closure_bench.write_floor), each best of --repeat; the last rows give how the
            save and its floor grow from one size to the next
  apply     the import's import_apply that stored the layout (in the import's process);
            floor: the save's
"peak" is the session process's peak resident memory from before the open to after the save,
beside the payload, with the allocator set as lumra_gui sets it. "server" is the server's
peak resident memory during the save above what it held before it, beside the same of a
module EDIT of the text the save stored. --root runs the session package of another checkout
(a revision before).
"""
import argparse
import copy
import ctypes
import json
import math
import os
import pathlib
import sys
import tempfile

import numpy as np

import closure_bench
import layout_bench
from layout_bench import GRID, KINDS, client, stored_arrays, timed
import raster_mesh_bench
from raster_mesh_bench import session

ROOT = pathlib.Path(__file__).resolve().parents[1]


def status_bytes(field):
    for line in open("/proc/self/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1]) << 10
    return 0


M_TRIM_THRESHOLD, M_MMAP_THRESHOLD = -1, -3        # mallopt's parameters (malloc.h)


def server_memory(pid, field):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1]) << 10
    return 0


def server_growth(pid, fn):
    """(fn(), the server's peak resident memory during it above what it held before)."""
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")
    before = server_memory(pid, "VmRSS")
    out = fn()
    return out, server_memory(pid, "VmHWM") - before


def start_server(folder):
    """A development server on the sample data; its database a file in `folder`, or in
    memory when `folder` is None."""
    if folder is None:
        return raster_mesh_bench.start_server()
    return raster_mesh_bench.start_server(pathlib.Path(folder) / "bench.db")


def child_flow(port, root, server_pid, repeat):
    # the allocator as lumra_gui sets it at its start: large blocks on pages of their own
    libc = ctypes.CDLL(None)
    libc.mallopt(M_MMAP_THRESHOLD, 16 << 20)
    libc.mallopt(M_TRIM_THRESHOLD, 32 << 20)
    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        app = session(port, tmp, root)
        for k in KINDS:
            app.tree_flat(k)
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        base = status_bytes("VmRSS")

        def open_doc():
            opened = json.loads(app.tree_click("geometry", "layout"))
            return opened, app.payload_json("geometry")
        out["open_s"], (opened, _) = timed(open_doc)
        assert opened["ok"], opened
        out["open_peak_mb"] = (status_bytes("VmHWM") - base) / 1e6
        doc = opened["doc_id"]

        def frame():
            app.set_shell("geometry", "layout", "", "")
            return app.validate_doc("geometry")
        # the program draws its frames from the open on: the first checks the whole body
        out["open_frame_s"], _ = timed(frame)
        roi = json.loads(app.geometry_default_roi_json(doc))
        x0, x1, y0, y1 = roi["bounds"]
        request = json.dumps({"nx": GRID, "ny": GRID, "x0": x0, "x1": x1, "y0": y0, "y1": y1,
                              "wavelength_um": 0.55, "raster_method": "overlap"})
        assert json.loads(app.rasterization_json(request, doc))["ok"]
        out["shapes_s"], shapes = timed(app.geometry_shapes_list_json)
        shapes = json.loads(shapes)

        def second_pass():
            assert json.loads(app.tree_dblclick("geometry", "layout"))["ok"]
            app.payload_json("geometry")
            return timed(app.geometry_shapes_list_json)
        out["shapes_again_s"] = second_pass()[0]
        child = str(len(shapes["labels"]) // 2)
        del shapes
        fields = json.loads(app.geometry_child_fields_json(child))
        x = fields["vertices"][0][0]

        def edit(value):
            app.set_geometry_child_field(child, "vertices.0.0", repr(value))
            return (app.payload_json("geometry"), app.geometry_shapes_list_json(),
                    app.geometry_child_fields_json(child), app.geometry_nest_list_json(child),
                    app.mark_dirty("geometry"))
        out["setter_s"], _ = timed(lambda: app.set_geometry_child_field(
            child, "vertices.0.0", repr(x - 0.001)))
        out["edits_s"] = []
        for k in range(4):
            took, edited = timed(lambda: edit(x - 0.002 - 0.001 * k))
            out["edits_s"].append(took)
            del edited
        out["edit_same_s"], edited = timed(lambda: edit(x - 0.005))
        text = edited[0]
        del edited
        out["frame_s"], _ = timed(frame)
        out["raster_s"], reply = timed(lambda: json.loads(app.rasterization_json(request, doc)))
        assert reply["ok"], reply["message"]
        out["edit_peak_mb"] = (status_bytes("VmHWM") - base) / 1e6
        got = np.array(reply["data_re"]).reshape(GRID, GRID)
        del reply

        def save():
            app.set_shell("geometry", "layout", "", "")
            app.apply_payload_json("geometry", text)
            saved = json.loads(app.save_doc(doc))
            app.shell_json("geometry")
            app.payload_json("geometry")
            app.geometry_shapes_list_json()
            app.geometry_child_fields_json(child)
            app.geometry_nest_list_json(child)
            trees = [app.tree_flat(k) for k in KINDS]
            return saved, trees, app.rasterization_json(request, doc)
        # the best of `repeat` saves, each after a vertex edit and its first frame, as a
        # user who saves as they go; the server's largest growth among them
        out["saves_s"], out["save_server_mb"] = [], 0.0
        for k in range(repeat):
            if k:
                text = edit(x - 0.01 - 0.001 * k)[0]
                frame()
            (took, (saved, _, raster)), server_bytes = server_growth(server_pid,
                                                                     lambda: timed(save))
            assert saved["ok"], saved
            out["saves_s"].append(took)
            out["save_server_mb"] = max(out["save_server_mb"], server_bytes / 1e6)
        out["save_s"] = min(out["saves_s"])
        # the raster of what was stored last, which the plain raster below reads back
        got = np.array(json.loads(raster)["data_re"]).reshape(GRID, GRID)
        del raster
        out["peak_mb"] = (status_bytes("VmHWM") - base) / 1e6
        app.unload_document(doc)

    # the floors, in the same process
    stored = client(port).get_closure("layout")["objects"][0]["payload_json"]
    edited = server_growth(server_pid, lambda: client(port).edit("layout", stored))
    assert edited[0]["ok"], edited[0]
    out["edit_server_mb"] = edited[1] / 1e6
    stored = edited = None
    out["closure_s"], stored = timed(lambda: client(port).get_closure("layout"))
    stored = stored["objects"][0]["payload_json"]
    out["payload_mb"] = len(stored) / 1e6
    out["loads_s"], body = timed(lambda: json.loads(stored))
    out["dumps_s"], dumped = min((timed(lambda: json.dumps(body)) for _ in range(repeat)),
                                 key=lambda r: r[0])
    kids = body["children"]
    i = int(child)
    out["path_copy_s"], _ = timed(lambda: {**body, "children": [*kids[:i], copy.deepcopy(kids[i]),
                                                                *kids[i + 1:]]})
    loop_s, insert_s, _ = closure_bench.write_floor(dumped, repeat)
    out["save_floor_s"] = out["dumps_s"] + loop_s + insert_s
    out["save_floor_parts"] = (out["dumps_s"], loop_s, insert_s)
    del stored, dumped
    xy, sizes = stored_arrays(body)
    del body, kids
    out["plain_raster_s"], out["diff"] = layout_bench.raster_floor(xy, sizes, (x0, x1, y0, y1),
                                                                   got)
    return out


def child(args):
    name, port = args[0], int(args[1])
    out = (layout_bench.child_import(port, int(args[2]), "aref") if name == "import"
           else child_flow(port, pathlib.Path(args[2]), int(args[3]), int(args[4])))
    print(json.dumps(out))


def in_child(*args):
    return layout_bench.raster_mesh_bench.in_child(*args, script=__file__)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        return child(sys.argv[2:])
    ap = argparse.ArgumentParser()
    ap.add_argument("--pillars", type=int, nargs="*", default=[100_000, 1_000_000])
    ap.add_argument("--root", default=str(ROOT), help="the checkout whose session runs")
    ap.add_argument("--memory-db", action="store_true",
                    help="the server's database in memory, not in a file")
    ap.add_argument("--repeat", type=int, default=3,
                    help="saves (each after an edit) and floor runs; the best counts")
    a = ap.parse_args()
    saves = []
    print("| pillars | payload | phase | now | floor | ratio |")
    print("|---|---|---|---|---|---|")
    for n in [(math.isqrt(n - 1) + 1) ** 2 for n in a.pillars]:
        with tempfile.TemporaryDirectory() as folder:
            proc, port = start_server(None if a.memory_db else folder)
            try:
                imp = in_child("import", port, n)
                assert imp["stored"], imp
                r = in_child("flow", port, os.path.abspath(a.root), proc.pid, a.repeat)
            finally:
                proc.terminate()
                proc.wait()
        mb = r["payload_mb"]
        dumps_floor = f"json.dumps {r['dumps_s']:.2f} s"
        rows = [
            ("open (tree_click, payload_json)", r["open_s"],
             r["closure_s"] + r["loads_s"],
             f"GET_CLOSURE + json.loads {r['closure_s']:.2f} + {r['loads_s']:.2f} s"),
            ("setter (set_geometry_child_field)", r["setter_s"], r["dumps_s"],
             f"{dumps_floor} (path copy {r['path_copy_s'] * 1e3:.2f} ms)"),
            ("the first shapes list (geometry_shapes_list_json)", r["shapes_s"], r["dumps_s"],
             dumps_floor),
            ("the shapes list in a double-click's second pass", r["shapes_again_s"],
             r["shapes_s"], f"the first {r['shapes_s']:.3f} s"),
            *[(f"edit {k + 1} of 4 in a row as the program does it", t, r["dumps_s"],
               dumps_floor) for k, t in enumerate(r["edits_s"])],
            ("an edit that sets the value held, as the program does it", r["edit_same_s"],
             r["dumps_s"], dumps_floor),
            ("first frame after the open", r["open_frame_s"], r["dumps_s"], dumps_floor),
            ("first frame after the edit", r["frame_s"], r["dumps_s"], dumps_floor),
            ("raster after the edit", r["raster_s"], r["plain_raster_s"],
             f"plain raster {r['plain_raster_s']:.2f} s"),
            (f"save as the program does it (best of {len(r['saves_s'])}: "
             f"{min(r['saves_s']):.3f}-{max(r['saves_s']):.3f} s)", r["save_s"], r["save_floor_s"],
             "json.dumps + loopback + INSERT " +
             " + ".join(f"{p:.2f}" for p in r["save_floor_parts"]) + " s"),
            ("the import's apply (import_apply)", imp["import_s"], r["save_floor_s"],
             "the save's floor"),
        ]
        for name, now, floor, text in rows:
            print(f"| {n:,} | {mb:.0f} MB | {name} | {now:.3f} s | {text} | "
                  f"{now / floor:.2f} |", flush=True)
        for name, key in (("open", "open_peak_mb"), ("open to the raster after the edit",
                                                     "edit_peak_mb"), ("open to save", "peak_mb")):
            print(f"| {n:,} | {mb:.0f} MB | session peak, {name} | {r[key]:.0f} MB | "
                  f"payload {mb:.0f} MB | {r[key] / mb:.1f}x |", flush=True)
        server, floor = r["save_server_mb"], r["edit_server_mb"]
        # a server that reuses its freed heap grows by nothing for the floor
        ratio = f"{server / floor:.2f}" if floor >= 1 else "-"
        print(f"| {n:,} | {mb:.0f} MB | server growth during the save | {server:.0f} MB "
              f"({server / mb:.1f}x the payload) | a module EDIT of the same text {floor:.0f} MB "
              f"({floor / mb:.1f}x) | {ratio} |", flush=True)
        print(f"raster diff {r['diff']:.1e}", file=sys.stderr)
        saves.append((n, mb, r["save_s"], r["save_floor_s"]))
    # how the save and its floor grow from each size to the next
    for (n0, mb0, s0, f0), (n1, mb1, s1, f1) in zip(saves, saves[1:]):
        print(f"| {n0:,} to {n1:,} | {mb0:.0f} to {mb1:.0f} MB ({mb1 / mb0:.1f}x) | the save's "
              f"growth | {s1 / s0:.1f}x | its floor's growth {f1 / f0:.1f}x | "
              f"{(s1 / s0) / (f1 / f0):.2f} |", flush=True)


if __name__ == "__main__":
    main()
