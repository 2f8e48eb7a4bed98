#!/usr/bin/python3
"""F5 with a large layout open, as the program does it, beside the module's LIST of the three
kinds.

  LUMRA_BUILD_DIR=$PWD/build /usr/bin/python3 bench/f5_open_bench.py
      [--pillars 100000 1000000] [--root DIR] [--repeat 3]

A layout of n 8-gon pillars as one array reference is imported through the session
(layout_bench.py) on a server of its own. In a fresh session process the layout is opened
(tree_click, payload_json); then, --repeat times, F5 as the program makes it (refresh, then
tree_flat of each kind), the stored object unchanged (timed). Floor, in the same process:
lumra_wrapper's LIST of the three kinds, best of --repeat. The goal: 1.5x the LIST + 0.2 s.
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
from layout_bench import KINDS, client, timed
from raster_mesh_bench import session


def child_flow(port, root, repeat):
    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        os.environ["XDG_CACHE_HOME"] = str(pathlib.Path(tmp) / "cache")
        app = session(port, tmp, root)
        opened = json.loads(app.tree_click("geometry", "layout"))
        assert opened["ok"], opened
        out["payload_mb"] = len(app.payload_json("geometry")) / 1e6
        out["f5_s"] = [timed(lambda: (app.refresh(), [app.tree_flat(k) for k in KINDS]))[0]
                       for _ in range(repeat)]
        raw = client(port)
        out["list_s"] = min(timed(lambda: [raw.list(k) for k in KINDS])[0]
                            for _ in range(repeat))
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
    ap.add_argument("--repeat", type=int, default=3, help="F5s and LISTs; the best counts")
    a = ap.parse_args()
    print("| pillars | payload | F5 with the trees (best; all) | LIST of the kinds | goal |")
    print("|---|---|---|---|---|")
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
        best, goal = min(r["f5_s"]), 1.5 * r["list_s"] + 0.2
        print(f"| {n:,} | {r['payload_mb']:.0f} MB | {best:.2f} s; "
              f"{', '.join(f'{t:.2f}' for t in r['f5_s'])} | {r['list_s']:.2f} s | "
              f"{goal:.2f} s ({'met' if best <= goal else 'not met'}) |", flush=True)


if __name__ == "__main__":
    sys.exit(main())
