"""Requests and time per session call against documents with N distinct references, over a
database server with a simulated round trip.

  /usr/bin/python3 bench/reference_bench.py [--rtt-ms 20] [--sizes 30,300]

Each size runs on a fresh in-memory lumra_devserver (LUMRA_BUILD_DIR, else build/) holding N
materials, N geometries and four documents: a 2D collection of N shapes on N materials, a
collection of N "$ref" children, a 3D collection of N spheres on N materials and a film of N
layers on N materials. The calls are the program's, in its order: open (tree_click), the views
of each editor, a save, and a refresh with the documents open. Every request of the session's
connection waits the round trip first.
"""
import argparse
import json
import os
import pathlib
import sys
import time
import types

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("LUMRA_BUILD_DIR", ROOT / "build")).resolve()
for path in (ROOT, BUILD, ROOT / "tests" / "session"):
    sys.path.insert(0, str(path))

from clients.user.gui_session import get_app  # noqa: E402
from devserver import session_config, start_devserver  # noqa: E402
from session_data import count_requests, put_objects, reference_documents  # noqa: E402

RASTER = json.dumps({"nx": 64, "ny": 48, "x0": -1.0, "x1": 300.0, "y0": -1.0, "y1": 1.0,
                     "wavelength_um": 0.55, "raster_method": "overlap"})

GEOMETRY_VIEWS = ("geometry_viz_mode", "geometry_is_rasterizable", "geometry_default_roi_json")


def calls(app, docs):
    """(document, call, thunk) in the program's order."""
    def doc(key):
        return lambda: docs[key]
    out = []
    for key in ("ref_2d", "ref_children", "ref_3d", "ref_film"):
        kind = "films" if key == "ref_film" else "geometry"
        out.append((key, "tree_click",
                    lambda k=key, kd=kind: docs.__setitem__(
                        k, json.loads(app.tree_dblclick(kd, k))["doc_id"])))
        if kind == "geometry":
            out += [(key, name, lambda n=name, d=doc(key): getattr(app, n)(d()))
                    for name in GEOMETRY_VIEWS]
            if key == "ref_3d":
                out.append((key, "geometry_mesh_json",
                            lambda d=doc(key): app.geometry_mesh_json(d())))
            else:
                out.append((key, "rasterization_json",
                            lambda d=doc(key): app.rasterization_json(RASTER, d())))
        else:
            out += [(key, "films_plot_json", lambda d=doc(key): app.films_plot_json(d())),
                    (key, "films_default_roi_json",
                     lambda d=doc(key): app.films_default_roi_json(d()))]
        out.append((key, "save_doc", lambda d=doc(key): app.save_doc(d())))
    out.append(("four open", "refresh", app.refresh))
    return out


def measure(n, rtt):
    server, port = start_devserver(BUILD)
    try:
        put_objects(types.SimpleNamespace(host="127.0.0.1", port=port), reference_documents(n))
        config = session_config(port)
        app = get_app()
        app.load_config(config, "db")
        app.connect_and_refresh()
        os.unlink(config)
        counter = count_requests(app, rtt)
        docs, rows = {}, []
        for key, name, thunk in calls(app, docs):
            t = time.perf_counter()
            thunk()
            rows.append((key, name, counter.take(), time.perf_counter() - t))
        return rows
    finally:
        server.terminate()
        server.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rtt-ms", type=float, default=20.0)
    parser.add_argument("--sizes", default="30,300")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    results = {n: measure(n, args.rtt_ms / 1000) for n in sizes}
    head = "".join(f" | N={n}: requests | time (s)" for n in sizes)
    print(f"document | call{head}")
    print("|".join(["---"] * (2 + 2 * len(sizes))))
    first = results[sizes[0]]
    for i, (key, name, _, _) in enumerate(first):
        cells = "".join(f" | {results[n][i][2]} | {results[n][i][3]:.2f}" for n in sizes)
        print(f"{key} | {name}{cells}")
    totals = "".join(f" | {sum(r[2] for r in results[n])} | {sum(r[3] for r in results[n]):.2f}"
                     for n in sizes)
    print(f"all | whole sequence{totals}")


if __name__ == "__main__":
    main()
