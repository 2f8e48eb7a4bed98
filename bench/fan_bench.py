#!/usr/bin/python3
"""Time of the session's calls on geometries whose references fan out or cycle, beside a
plain 2-level collection.

  /usr/bin/python3 bench/fan_bench.py [--limit 60] [--session DIR]

Another client stores the objects of tests/session/session_data.py's fan_documents, once with
circles (2D) and once with spheres (3D), each dimension on a fresh in-memory lumra_devserver
(LUMRA_BUILD_DIR, else build/): "fan" (a leaf and 8 references to itself), "g0" (g0 to g7 each
with ten references to the next), "w0" (three levels of ten: 1,000 copies of the leaf) and
"plain" (30 references to geometries of one leaf each), and "mc_a", a Maxwell Garnett material
whose host's host is itself. Each document runs in a child process: the open (tree_click),
then the program's calls of its editor (viz mode, is rasterizable, default region, the
128 x 128 raster or the mesh, validate_doc, save_doc; the n/k plot of the material), each
timed once. A child that runs past --limit seconds is stopped: its call shows as "> limit".
--session DIR measures the session package of another tree (for example a `git archive` of
an older revision unpacked in DIR).
"""
import argparse
import json
import os
import pathlib
import select
import subprocess
import sys
import tempfile
import time
import types

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("LUMRA_BUILD_DIR", ROOT / "build")).resolve()
for path in (BUILD, ROOT / "tests" / "session"):
    sys.path.insert(0, str(path))

from devserver import start_devserver  # noqa: E402
from session_data import fan_documents, put_objects  # noqa: E402

RASTER = json.dumps({"nx": 128, "ny": 128, "x0": -1.0, "x1": 1.0, "y0": -1.0, "y1": 1.0,
                     "wavelength_um": 0.55, "raster_method": "overlap"})
DOCUMENTS = ("fan", "g0", "w0", "plain")

# Runs the calls of one document, printing "call seconds reply-head" as each ends.
CHILD = r"""
import json, sys, time
sys.path.insert(0, sys.argv[1])
from clients.user.gui_session import get_app
app = get_app()
app.load_config(sys.argv[2], "db")
app.connect_and_refresh()
kind, key, dim, raster = sys.argv[3:7]
doc = []


def open_doc():
    reply = app.tree_click(kind, key)
    doc.append(json.loads(reply)["doc_id"])
    return reply


calls = [("tree_click", open_doc)]
if kind == "material":
    calls.append(("plot_nk_json", lambda: app.plot_nk_json(doc[0])))
else:
    calls += [("geometry_viz_mode", lambda: app.geometry_viz_mode(doc[0]))]
    if dim == "2d":
        calls += [("geometry_is_rasterizable", lambda: app.geometry_is_rasterizable(doc[0]))]
    calls += [("geometry_default_roi_json", lambda: app.geometry_default_roi_json(doc[0])),
              (("rasterization_json", lambda: app.rasterization_json(raster, doc[0]))
               if dim == "2d" else ("geometry_mesh_json", lambda: app.geometry_mesh_json(doc[0])))]
calls += [("validate_doc", lambda: app.validate_doc(kind)),
          ("save_doc", lambda: app.save_doc(doc[0]))]
for name, fn in calls:
    t = time.perf_counter()
    out = fn()
    head = out[:90] if isinstance(out, str) and out.startswith("{") else json.dumps(out)
    print(name, time.perf_counter() - t, head.replace("\n", " "), flush=True)
"""


def run_document(session_root, config, kind, key, dim, limit):
    """[(call, seconds or None, reply head)] of one document's calls; None: stopped."""
    proc = subprocess.Popen(["/usr/bin/python3", "-X", "utf8", "-c", CHILD, str(session_root),
                             config, kind, key, dim, RASTER], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, encoding="utf-8")
    rows, deadline = [], time.monotonic() + limit
    while True:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([proc.stdout], [], [], left)[0]:
            proc.kill()
            proc.wait()
            rows.append(("(next call)", None, ""))
            return rows
        line = proc.stdout.readline()
        if not line:
            proc.wait()
            return rows
        name, seconds, head = line.rstrip("\n").split(" ", 2)
        rows.append((name, float(seconds), head))


def measure(session_root, dim, limit):
    server, port = start_devserver(BUILD)
    try:
        put_objects(types.SimpleNamespace(host="127.0.0.1", port=port), fan_documents(dim))
        with tempfile.NamedTemporaryFile("w", suffix=".yaml", delete=False) as f:
            json.dump({"ingest": {"remotes": [{"name": "db", "host": "127.0.0.1",
                                               "port": port}]},
                       "gui": {"language": "en"}}, f)
        docs = [("geometry", key) for key in DOCUMENTS]
        if dim == "2d":
            docs.append(("material", "mc_a"))
        out = [(key, run_document(session_root, f.name, kind, key, dim, limit))
               for kind, key in docs]
        os.unlink(f.name)
        return out
    finally:
        server.terminate()
        server.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--limit", type=float, default=60.0)
    parser.add_argument("--session", default=str(ROOT))
    args = parser.parse_args()
    print("dimension | document | call | time (s) | reply")
    print("---|---|---|---|---")
    for dim in ("2d", "3d"):
        for key, rows in measure(pathlib.Path(args.session).resolve(), dim, args.limit):
            for name, seconds, head in rows:
                shown = f"> {args.limit:g}" if seconds is None else f"{seconds:.3f}"
                print(f"{dim} | {key} | {name} | {shown} | {head}")


if __name__ == "__main__":
    main()
