#!/usr/bin/python3
"""A save that another client's change refuses, as the program does it, beside the module's GET
of the object.

  LUMRA_BUILD_DIR=$PWD/build /usr/bin/python3 bench/refused_save_bench.py
      [--pillars 100000 1000000] [--root DIR] [--repeat 3]

A layout of n 8-gon pillars as one array reference is imported through the session
(layout_bench.py) on a server of its own. In a fresh session process the layout is opened
(tree_click, payload_json); then, 2 x --repeat times: one vertex is edited as the program
does it, with the frame after it (set_shell, validate_doc); another client (a second
lumra_wrapper Client) stores the object with, in turns, a number of its first child changed,
one of its last child, its name (a member beside the children), or its name and a number of
its last child; the session saves as the program does it (set_shell, apply_payload_json of
the text payload_json gave, save_doc), which is refused (timed), and saves again, which
stores. Floor, in the same process: the module's GET of the object, best of 2 x --repeat;
beside it the module's GET_CLOSURE, the request the save makes.
--root runs the session package of another checkout (a revision before).
"""
import argparse
import json
import math
import os
import pathlib
import sys
import tempfile

from edit_save_bench import ROOT, start_server
import layout_bench
from layout_bench import client, timed
from raster_mesh_bench import session


WHERE = ("the first child", "the last child", "the name", "the name and the last child")


def child_flow(port, root, repeat):
    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        app = session(port, tmp, root)
        opened = json.loads(app.tree_click("geometry", "layout"))
        assert opened["ok"], opened
        doc = opened["doc_id"]
        app.payload_json("geometry")
        fields = json.loads(app.geometry_child_fields_json("0"))
        x = fields["vertices"][0][0]
        other = client(port)

        def save():
            app.set_shell("geometry", "layout", "", "")
            app.apply_payload_json("geometry", text)
            return json.loads(app.save_doc(doc))
        out["refused_s"] = {w: [] for w in WHERE}
        for k, where in enumerate(list(WHERE) * repeat):
            app.set_geometry_child_field("0", "vertices.0.0", repr(x - 0.001 * (k + 1)))
            text = app.payload_json("geometry")
            app.mark_dirty("geometry")
            # the program's frame after the edit: the checks of the body as it is now
            app.set_shell("geometry", "layout", "", "")
            app.validate_doc("geometry")
            # another client changes a number of the first or the last child, the name, or both
            changed = other.get("layout")["objects"][0]["payload_json"]
            if "child" in where:
                at = (changed.index('"vertices": [[') + 14 if where == "the first child"
                      else changed.rindex("[") + 1)
                end = changed.index(",", at)
                changed = f"{changed[:at]}{float(changed[at:end]) + 0.001!r}{changed[end:]}"
            if "name" in where:
                at = changed.index('"name": "') + len('"name": "')
                changed = f"{changed[:at]}{k} {changed[at:]}"
            assert other.edit("layout", changed)["ok"]
            del changed
            took, saved = timed(save)
            assert not saved["ok"] and saved.get("changed"), saved
            out["refused_s"][where].append(took)
            # asked again, the save stores over the version the user was told of
            assert save()["ok"]
        out["get_s"] = min(timed(lambda: other.get("layout"))[0] for _ in range(2 * repeat))
        # the request the save makes (the object with what it references), for reference
        out["closure_s"] = min(timed(lambda: other.get_closure("layout"))[0]
                               for _ in range(2 * repeat))
        out["payload_mb"] = len(text) / 1e6
    return out


def child(args):
    name, port = args[0], int(args[1])
    out = (layout_bench.child_import(port, int(args[2]), "aref") if name == "import"
           else child_flow(port, pathlib.Path(args[2]), int(args[3])))
    print(json.dumps(out))


def in_child(*args):
    return layout_bench.raster_mesh_bench.in_child(*args, script=__file__)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        return child(sys.argv[2:])
    ap = argparse.ArgumentParser()
    ap.add_argument("--pillars", type=int, nargs="*", default=[100_000, 1_000_000])
    ap.add_argument("--root", default=str(ROOT), help="the checkout whose session runs")
    ap.add_argument("--repeat", type=int, default=3, help="refused saves and GETs; the best counts")
    a = ap.parse_args()
    print("| pillars | payload | their change in | refused save (best; all) | module GET "
          "| ratio | module GET_CLOSURE |")
    print("|---|---|---|---|---|---|---|")
    for n in [(math.isqrt(n - 1) + 1) ** 2 for n in a.pillars]:
        with tempfile.TemporaryDirectory() as folder:
            proc, port = start_server(folder)
            try:
                imp = in_child("import", port, n)
                assert imp["stored"], imp
                r = in_child("flow", port, os.path.abspath(a.root), a.repeat)
            finally:
                proc.terminate()
                proc.wait()
        for where, times in r["refused_s"].items():
            print(f"| {n:,} | {r['payload_mb']:.0f} MB | {where} | {min(times):.3f} s; "
                  f"{', '.join(f'{t:.2f}' for t in times)} | {r['get_s']:.3f} s | "
                  f"{min(times) / r['get_s']:.2f} | {r['closure_s']:.3f} s |", flush=True)


if __name__ == "__main__":
    sys.exit(main())
