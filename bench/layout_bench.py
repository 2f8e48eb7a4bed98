#!/usr/bin/python3
"""Metasurface layouts in the session: the chain the program runs for a click on an imported
layout and its raster, each phase beside its floor, and the session's peak memory.

  LUMRA_BUILD_DIR=$PWD/build /usr/bin/python3 bench/layout_bench.py
      [--pillars 1000 10000 100000] [--million] [--forms flat aref]

A layout of n regular 8-gon pillars (r 0.15 µm on a 0.5 µm square lattice, none touching) is
written with gdspy, flat or as one array reference (AREF), and imported through the session
(import_probe, import_apply) on a server of its own. A flat layout over the 64 MiB file limit
(10^6 pillars) is stored straight through lumra_wrapper with the payload the import makes.
Then, in a fresh process, with --copies more objects of the same payload stored beside it:
the session's start with its three trees (get_app, load_config, connect_and_refresh, tree_flat
of each kind; the package's import before it is timed on its own, as the program imports it
before its window opens) and F5 with the trees after another client renamed the last copy
(RENAME to a new key), each beside lumra_wrapper's LIST of the three kinds; the calls of a
click and its raster, in the program's order: open (tree_click), default region, viz mode, is
rasterizable, raster (128 x 128 over the default region); then a frame of the property
window (set_shell, validate_doc) and the open's payload_json, first and again; then the
double-click's second pass on the unchanged document (tree_dblclick, payload_json, default
region, viz mode, is rasterizable, the same raster), beside the first pass (the chain and
the first payload_json).

Floor, in the same process: GET_CLOSURE of the layout (none when it is over one answer),
json.loads of the stored payload, and a plain numpy coverage raster of the same polygons
(written here, fed the vertices as arrays); "diff" is the largest difference of the
session's map from it. "peak" is the session process's peak resident memory after the
chain, beside the payload's size.
"""
import argparse
import importlib
import json
import math
import pathlib
import sys
import tempfile
import time
import warnings

import numpy as np

import raster_mesh_bench
from raster_mesh_bench import BUILD, peak_mb, session, start_server

PITCH, RADIUS, SIDES, GRID = 0.5, 0.15, 8, 128
MATERIAL = "pd/glass_n15"          # n = 1.5
FILE_LIMIT = 64 << 20


def client(port):
    sys.path.insert(0, str(BUILD))
    import lumra_wrapper
    c = lumra_wrapper.Client()
    c.connect("127.0.0.1", port)
    return c


def timed(fn):
    t = time.perf_counter()
    out = fn()
    return time.perf_counter() - t, out


# ---------------------------------------------------------------------------------------------
# layouts

def octagon(x, y):
    t = np.arange(SIDES) * 2 * math.pi / SIDES
    return np.column_stack([x + RADIUS * np.cos(t), y + RADIUS * np.sin(t)])


def write_layout(path, n, aref):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        import gdspy
        side = math.isqrt(n)
        lib = gdspy.GdsLibrary(unit=1e-6, precision=1e-9)
        top = gdspy.Cell("TOP", True)
        if aref:
            one = gdspy.Cell("PILLAR", True)
            one.add(gdspy.Polygon(octagon(0, 0)))
            top.add(gdspy.CellArray(one, side, side, (PITCH, PITCH)))
            lib.add(one)
        else:
            for k in range(n):
                top.add(gdspy.Polygon(octagon((k % side) * PITCH, (k // side) * PITCH)))
        lib.add(top)
        lib.write_gds(str(path))


def child_import(port, n, form):
    """Imports the layout; stores it straight when the file is over the import's limit."""
    with tempfile.TemporaryDirectory() as tmp:
        app = session(port, tmp)
        side = math.isqrt(n)
        if form == "flat" and n * 96 > FILE_LIMIT:
            from clients.user.gui_session import imports_gds
            row = {"polygons": [np.round(octagon((k % side) * PITCH, (k // side) * PITCH), 3)
                                for k in range(n)]}
            body = imports_gds.shape(row, MATERIAL, [0, 1, 0, 1])
            from clients.user.gui_session.replies import dumps
            t, reply = timed(lambda: client(port).put(
                "geometry", ["bench"], dumps({"key": "layout", "name": "layout", **body}), ""))
            assert reply["ok"], reply
            return {"import_s": t, "stored": "put"}
        path = pathlib.Path(tmp) / "layout.gds"
        write_layout(path, n, form == "aref")
        draft = json.loads(app.import_probe(str(path)))
        assert draft["ok"], draft
        for i, cell in enumerate(draft["gds_cells"]):
            row = {"index": i, "selected": cell == "TOP", "name": "layout" if cell == "TOP"
                   else cell, "material": MATERIAL, "roi_um": draft["gds_roi"][i]}
            assert json.loads(app.import_update(json.dumps({"gds_row": row})))["ok"]
        t, reply = timed(lambda: json.loads(app.import_apply()))
        if not reply["ok"]:
            return {"import_s": t, "stored": "", "message": reply["message"]}
        return {"import_s": t, "stored": "import", "file_mb": path.stat().st_size / 1e6}


# ---------------------------------------------------------------------------------------------
# the floor: a plain numpy coverage raster

def plain_raster(xy, sizes, eps, region, n):
    """ε of an n x n grid over region: 1 plus (eps - 1) times each cell's covered fraction,
    from the boundary integral of x dy of every ring piece between grid lines."""
    x0, x1, y0, y1 = region
    u, v = (xy[:, 0] - x0) * n / (x1 - x0), (xy[:, 1] - y0) * n / (y1 - y0)
    nxt = np.arange(1, len(u) + 1)
    nxt[np.cumsum(sizes) - 1] = np.cumsum(sizes) - sizes
    ua, va, ub, vb = u, v, u[nxt], v[nxt]
    # split every edge where it crosses a grid line: parameters t in (0, 1)
    cuts = [np.zeros(len(ua)), np.ones(len(ua))]
    owners = [np.arange(len(ua)), np.arange(len(ua))]
    for a, b in ((ua, ub), (va, vb)):
        lo, hi = np.floor(np.minimum(a, b)) + 1, np.ceil(np.maximum(a, b)) - 1
        count = np.maximum(hi - lo + 1, 0).astype(np.int64)
        own = np.repeat(np.arange(len(a)), count)
        line = np.repeat(lo, count) + (np.arange(len(own)) - np.repeat(np.cumsum(count) - count,
                                                                        count))
        cuts.append((line - a[own]) / (b[own] - a[own]))
        owners.append(own)
    t, own = np.concatenate(cuts), np.concatenate(owners)
    order = np.lexsort((t, own))
    t, own = t[order], own[order]
    pu, pv = ua[own] + t * (ub - ua)[own], va[own] + t * (vb - va)[own]
    k = np.flatnonzero(own[1:] == own[:-1])
    dv = pv[k + 1] - pv[k]
    mu = (pu[k] + pu[k + 1]) / 2
    row = np.floor((pv[k] + pv[k + 1]) / 2).astype(np.int64)
    col = np.floor(mu).astype(np.int64)
    ok = (row >= 0) & (row < n) & (dv != 0)
    dv, mu, row, col = dv[ok], mu[ok], row[ok], col[ok]
    inside = (col >= 0) & (col < n)
    # x dy measured from each column's left side: the piece's own column gets the part to its
    # left, the columns left of it the whole of dv
    frac = np.zeros((n, n))
    np.add.at(frac, (row[inside], col[inside]), dv[inside] * (mu[inside] - col[inside]))
    left = np.zeros((n, n + 1))
    np.add.at(left, (row, np.clip(col, 0, n)), dv)
    frac += np.cumsum(left[:, ::-1], axis=1)[:, ::-1][:, 1:]
    area = abs(float(np.sum(frac)))
    sign = 1.0 if np.sum(frac) >= 0 or area == 0 else -1.0
    return 1 + (eps - 1) * sign * frac


def stored_arrays(body):
    rings = [np.asarray(s["vertices"], float) for s in body["children"]]
    return np.concatenate(rings), np.array([len(r) for r in rings])


# ---------------------------------------------------------------------------------------------
# the chain

KINDS = ("material", "geometry", "films")


def store_copies(port, copies):
    """copies more objects of the layout's payload (keys layout_2, ...); how many."""
    raw = client(port)
    got = raw.get("layout")
    if not got["ok"]:
        return 0
    text = got["objects"][0]["payload_json"]
    del got
    for i in range(2, copies + 2):
        key = f"layout_{i}"
        assert raw.put("geometry", ["bench"], text.replace('"key": "layout"', f'"key": "{key}"',
                                                           1), "")["ok"]
    return copies


def rename_copy(port, copies):
    """Another client moves the last copy to a new key (RENAME), as a user elsewhere would."""
    if not copies:
        return
    raw = client(port)
    key = f"layout_{copies + 1}"
    text = raw.get(key)["objects"][0]["payload_json"]
    assert raw.rename(key, text.replace(f'"key": "{key}"', f'"key": "{key}_renamed"', 1))["ok"]
    raw.close()


def child_chain(port, copies):
    with tempfile.TemporaryDirectory() as tmp:
        out = {"copies": store_copies(port, copies)}
        raw = client(port)
        out["list_s"] = min(timed(lambda: [raw.list(k) for k in KINDS])[0] for _ in range(2))
        raw.close()
        sys.path.insert(0, str(raster_mesh_bench.ROOT))
        out["package_s"], _ = timed(lambda: importlib.import_module("clients.user.gui_session"))
        out["start_s"], app = timed(lambda: (lambda a: ([a.tree_flat(k) for k in KINDS], a)[1])(
            session(port, tmp)))
        rename_copy(port, copies)
        out["f5_s"], _ = timed(lambda: (app.refresh(), [app.tree_flat(k) for k in KINDS]))
        out["open_s"], opened = timed(lambda: json.loads(app.tree_click("geometry", "layout")))
        assert opened["ok"], opened
        doc = opened["doc_id"]
        out["roi_s"], roi = timed(lambda: json.loads(app.geometry_default_roi_json(doc)))
        x0, x1, y0, y1 = roi["bounds"]
        out["mode_s"], mode = timed(lambda: app.geometry_viz_mode(doc))
        out["rasterizable_s"], can = timed(lambda: app.geometry_is_rasterizable(doc))
        assert mode == "raster" and can
        request = json.dumps({"nx": GRID, "ny": GRID, "x0": x0, "x1": x1, "y0": y0, "y1": y1,
                              "wavelength_um": 0.55, "raster_method": "overlap"})
        out["raster_s"], reply = timed(lambda: json.loads(app.rasterization_json(request, doc)))
        assert reply["ok"], reply["message"]
        got = np.array(reply["data_re"]).reshape(GRID, GRID)
        del reply

        def frame():
            app.set_shell("geometry", "layout", "", "")
            return app.validate_doc("geometry")
        out["frame_first_s"], _ = timed(frame)
        out["frame_s"] = min(timed(frame)[0] for _ in range(20))
        out["payload_first_s"], text = timed(lambda: app.payload_json("geometry"))
        out["payload_s"] = min(timed(lambda: app.payload_json("geometry"))[0] for _ in range(5))

        def second():
            opened_again = json.loads(app.tree_dblclick("geometry", "layout"))
            return (opened_again["doc_id"], app.payload_json("geometry"),
                    app.geometry_default_roi_json(doc), app.geometry_viz_mode(doc),
                    app.geometry_is_rasterizable(doc), app.rasterization_json(request, doc))
        first_raster = app.rasterization_json(request, doc)
        out["again_s"], again = timed(second)
        assert again[0] == doc and again[1] == text and again[5] == first_raster
        del again, first_raster
        out["peak_mb"] = peak_mb()
        app.unload_document(doc)
        out["closure_s"], closure = timed(lambda: client(port).get_closure("layout"))
        if not closure["ok"]:       # over one answer: the floor goes without it
            out["closure_s"] = 0.0
        del closure
        got_stored = client(port).get("layout")
        if got_stored["ok"]:
            stored = got_stored["objects"][0]["payload_json"]
        else:       # the body as the session writes it: the same polygons, as long
            print("stored payload not read:", got_stored["message"], file=sys.stderr)
            stored = text
        del text, got_stored
        out["payload_mb"] = len(stored) / 1e6
        t = time.perf_counter()
        body = json.loads(stored)
        out["loads_s"] = time.perf_counter() - t
        del stored
        xy, sizes = stored_arrays(body)
        del body
        out["plain_raster_s"], out["diff"] = raster_floor(xy, sizes, (x0, x1, y0, y1), got)
        return out


def raster_floor(xy, sizes, box, got):
    """The time of the plain numpy raster of a layout's polygons over box, and its largest
    difference to the session's raster got."""
    seconds, want = timed(lambda: plain_raster(xy, sizes, 1.5 ** 2, box, GRID))
    return seconds, float(np.abs(got - want.real).max())


# ---------------------------------------------------------------------------------------------
# the runs

def child(args):
    name, port = args[0], int(args[1])
    out = (child_import(port, int(args[2]), args[3]) if name == "import"
           else child_chain(port, int(args[2])))
    print(json.dumps(out))


def in_child(*args):
    return raster_mesh_bench.in_child(*args, script=__file__)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        return child(sys.argv[2:])
    ap = argparse.ArgumentParser()
    ap.add_argument("--pillars", type=int, nargs="*", default=[1000, 10000, 100000])
    ap.add_argument("--million", action="store_true", help="also 10^6 pillars")
    ap.add_argument("--forms", nargs="*", default=["flat", "aref"])
    ap.add_argument("--copies", type=int, default=2,
                    help="more objects of the layout's payload stored beside it")
    a = ap.parse_args()
    sizes = [(math.isqrt(n - 1) + 1) ** 2 for n in a.pillars] + ([1_000_000] if a.million else [])
    print("| pillars | form | import | open | region | mode | rasterizable | raster "
          "| chain | floor (GET_CLOSURE + loads + plain raster) | chain / floor | frame, first / again "
          "| payload_json, first / again | payload | session peak | diff "
          "| start with the trees / LIST of the kinds | F5 with the trees / LIST "
          "| package import | second pass / first |")
    print("|" + "---|" * 20)
    for n in sizes:
        for form in a.forms:
            proc, port = start_server()
            try:
                imp = in_child("import", port, n, form)
                if not imp["stored"]:
                    print(f"| {n:,} | {form} | refused: {imp['message']} |", flush=True)
                    continue
                r = in_child("chain", port, a.copies)
            finally:
                proc.terminate()
                proc.wait()
            chain = sum(r[k] for k in ("open_s", "roi_s", "mode_s", "rasterizable_s",
                                       "raster_s"))
            floor = r["closure_s"] + r["loads_s"] + r["plain_raster_s"]
            first = chain + r["payload_first_s"]
            print(f"| {n:,} | {form}{' (put)' if imp['stored'] == 'put' else ''} | "
                  f"{imp['import_s']:.2f} s | {r['open_s']:.2f} s | {r['roi_s']:.3f} s | "
                  f"{r['mode_s']:.3f} s | {r['rasterizable_s']:.3f} s | {r['raster_s']:.2f} s | "
                  f"{chain:.2f} s | {floor:.2f} s ({r['closure_s']:.2f} + {r['loads_s']:.2f} + "
                  f"{r['plain_raster_s']:.2f}) | {chain / floor:.1f} | "
                  f"{r['frame_first_s'] * 1e3:.0f} / {r['frame_s'] * 1e3:.2f} ms | "
                  f"{r['payload_first_s']:.2f} s / {r['payload_s'] * 1e3:.2f} ms | "
                  f"{r['payload_mb']:.0f} MB | {r['peak_mb']:.0f} MB "
                  f"({r['peak_mb'] / r['payload_mb']:.1f}x) | {r['diff']:.1e} | "
                  f"{r['start_s']:.2f} s / {r['list_s']:.2f} s "
                  f"({r['start_s'] / r['list_s']:.2f}) | {r['f5_s']:.2f} s / "
                  f"{r['list_s']:.2f} s ({r['f5_s'] / r['list_s']:.2f}) | "
                  f"{r['package_s']:.2f} s | "
                  f"{r['again_s']:.3f} s / {first:.2f} s ({r['again_s'] / first:.3f}) |",
                  flush=True)


if __name__ == "__main__":
    main()
