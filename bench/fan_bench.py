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
timed once. A child that runs past --limit seconds is stopped: its next call shows as
"> limit". --session DIR measures the session package of another tree (for example a
`git archive` of an older revision unpacked in DIR).
"""
import argparse
import json
import os
import pathlib
import select
import subprocess
import sys
import time
import types

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("LUMRA_BUILD_DIR", ROOT / "build")).resolve()
for path in (BUILD, ROOT / "tests" / "session"):
    sys.path.insert(0, str(path))

from devserver import session_config, start_devserver  # noqa: E402
from session_data import calls_child, fan_documents, put_objects  # noqa: E402

RASTER = json.dumps({"nx": 128, "ny": 128, "x0": -1.0, "x1": 1.0, "y0": -1.0, "y1": 1.0,
                     "wavelength_um": 0.55, "raster_method": "overlap"})
DOCUMENTS = ("fan", "g0", "w0", "plain")


def run_document(session_root, config, kind, key, calls, limit):
    """[(call, seconds or None, reply head)] of one document's calls; None: stopped."""
    proc = subprocess.Popen(calls_child(session_root, config, kind, key, RASTER, calls),
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            encoding="utf-8")
    rows, deadline = [], time.monotonic() + limit
    while True:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([proc.stdout], [], [], left)[0]:
            proc.kill()
            proc.wait()
            rows.append((calls[len(rows)], None, ""))
            return rows
        line = proc.stdout.readline()
        if not line:
            proc.wait()
            return rows
        done = json.loads(line)
        rows.append((done["call"], done["seconds"],
                     json.dumps(done["reply"], ensure_ascii=False)[:90]))


def measure(session_root, dim, limit):
    server, port = start_devserver(BUILD)
    try:
        put_objects(types.SimpleNamespace(host="127.0.0.1", port=port), fan_documents(dim))
        config = session_config(port)
        view = ["rasterizable", "roi", "raster"] if dim == "2d" else ["roi", "mesh"]
        docs = [("geometry", key, ["open", "viz_mode"] + view + ["validate", "save"])
                for key in DOCUMENTS]
        if dim == "2d":
            docs.append(("material", "mc_a", ["open", "plot", "validate", "save"]))
        out = [(key, run_document(session_root, config, kind, key, calls, limit))
               for kind, key, calls in docs]
        os.unlink(config)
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
