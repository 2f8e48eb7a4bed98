#!/usr/bin/python3
"""The session's start with its three trees beside the module's LIST of the three kinds, with
three large layouts stored.

  LUMRA_BUILD_DIR=$PWD/build /usr/bin/python3 bench/start_trees_bench.py
      [--pillars 100000] [--copies 2] [--root DIR] [--repeat 5]

A layout of n 8-gon pillars as one array reference is imported through the session
(layout_bench.py) on a server of its own, and --copies more objects of its payload are stored
beside it. Then, in a fresh process whose cache folder (XDG_CACHE_HOME) is a new temporary
one: the first start (get_app, load_config, connect_and_refresh, tree_flat of each kind; the
three tree_flat, which make the labels, in brackets), as after the texts were stored, and the
start again, as at the next run of the program, best of --repeat, each after the one before
was collected; then, in the last session, the layout opened (tree_click, payload_json) and F5
as the program makes it (refresh, then tree_flat of each kind) with it open, the stored
objects unchanged, best of --repeat; floor: lumra_wrapper's LIST of the three kinds, best of
--repeat, in the same process. The goal of each: 1.5x the LIST + 0.2 s. --root runs the
session package of another checkout (a revision before).
"""
import argparse
import gc
import json
import math
import os
import pathlib
import sys
import tempfile

from edit_save_bench import ROOT
import layout_bench
from layout_bench import KINDS, client, timed
from raster_mesh_bench import session, start_server


def child_starts(port, root, repeat):
    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        os.environ["XDG_CACHE_HOME"] = str(pathlib.Path(tmp) / "cache")
        raw = client(port)
        out["list_s"] = min(timed(lambda: [raw.list(k) for k in KINDS])[0]
                            for _ in range(repeat))
        raw.close()

        def start():
            app = session(port, tmp, root)
            return timed(lambda: [app.tree_flat(k) for k in KINDS])
        out["first_s"], (out["first_trees_s"], trees) = timed(start)
        out["again_s"], out["trees_s"] = [], []
        for _ in range(repeat):
            gc.collect()        # the session before goes, as its process would: the LIST's floor
            took, (trees_s, again) = timed(start)
            assert again == trees
            out["again_s"].append(took)
            out["trees_s"].append(trees_s)
        del again
        gc.collect()
        app = session(port, tmp, root)
        assert json.loads(app.tree_click("geometry", "layout"))["ok"]
        app.payload_json("geometry")
        out["f5_s"] = [timed(lambda: (app.refresh(), [app.tree_flat(k) for k in KINDS]))[0]
                       for _ in range(repeat)]
    return out


def child(args):
    name, port = args[0], int(args[1])
    if name == "import":
        out = layout_bench.child_import(port, int(args[2]), "aref")
        out["copies"] = layout_bench.store_copies(port, int(args[3]))
    else:
        out = child_starts(port, pathlib.Path(args[2]), int(args[3]))
    print(json.dumps(out))


def in_child(*args):
    return layout_bench.raster_mesh_bench.in_child(*args, script=__file__)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        return child(sys.argv[2:])
    ap = argparse.ArgumentParser()
    ap.add_argument("--pillars", type=int, default=100_000)
    ap.add_argument("--copies", type=int, default=2)
    ap.add_argument("--root", default=str(ROOT), help="the checkout whose session runs")
    ap.add_argument("--repeat", type=int, default=5, help="starts and LISTs; the best counts")
    a = ap.parse_args()
    n = (math.isqrt(a.pillars - 1) + 1) ** 2
    proc, port = start_server()
    try:
        imp = in_child("import", port, n, a.copies)
        assert imp["stored"], imp
        r = in_child("starts", port, os.path.abspath(a.root), a.repeat)
    finally:
        proc.terminate()
        proc.wait()
    goal = 1.5 * r["list_s"] + 0.2
    best = min(r["again_s"])
    print("| layouts | first start (its trees) | start again, best (its trees); all "
          "| LIST of the kinds | goal |")
    print("|---|---|---|---|---|")
    at = r["again_s"].index(best)
    print(f"| {imp['copies'] + 1} x {n:,} aref | {r['first_s']:.2f} s ({r['first_trees_s']:.3f}) | "
          f"{best:.2f} s ({r['trees_s'][at]:.3f}); "
          f"{', '.join(f'{t:.2f}' for t in r['again_s'])} | {r['list_s']:.2f} s | "
          f"{goal:.2f} s ({'met' if best <= goal else 'not met'}) |", flush=True)
    f5 = min(r["f5_s"])
    print(f"| {imp['copies'] + 1} x {n:,} aref, the layout open | F5 with the trees | "
          f"{f5:.2f} s; {', '.join(f'{t:.2f}' for t in r['f5_s'])} | {r['list_s']:.2f} s | "
          f"{goal:.2f} s ({'met' if f5 <= goal else 'not met'}) |", flush=True)


if __name__ == "__main__":
    sys.exit(main())
