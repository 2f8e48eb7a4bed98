#!/usr/bin/python3
"""The program's save and F5 flows against a development server holding 1,000 and 10,000
materials (each a 60-point table): the requests, the bytes of stored payloads received and
the time of each flow, beside the session package of an earlier revision.

    /usr/bin/python3 bench/listing_bench.py [build dir] [--sizes 1000,10000] [--repeat N]
                                            [--before REV]

Save flow: save_doc of one opened material whose name changed, then tree_flat of the three
kinds. F5 flow: refresh with that material open, then the three trees. "before" is the
session package of REV (default: the revision before the session's listings followed its
own writes), run from a copy made with git archive. Each session runs in a process of its
own against the same server; requests and bytes come from one counted run of each flow (a
payload counts each time a reply carries it), times are the median of N runs without the
counting.
"""
import argparse
import collections
import itertools
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

from devserver import start_devserver

ROOT = pathlib.Path(__file__).resolve().parent.parent
KINDS = ("material", "geometry", "films")
POINTS = 60
SAVED_KEY = "mat00000"
OPS = ("access", "list", "get", "get_closure", "edit", "put", "delete", "batch_put",
       "batch_delete")


def material(i):
    x = [round(0.38 + 0.012 * j, 4) for j in range(POINTS)]
    y = [round(1.45 + 0.004 / (w * w) + 1e-6 * i, 6) for w in x]
    return {"key": f"mat{i:05d}", "name": f"Glass {i}", "type": "isotropic_dispersion",
            "n": {"mode": "tabulated", "curve": {"x": x, "y": y, "interpolator": "linear",
                                                 "endpoint_low": "clamp",
                                                 "endpoint_high": "clamp"}},
            "k": {"mode": "constant", "value": 0}}


# ---------------------------------------------------------------------------------------------
# the worker: one session package, one server

class Counted:
    """Wraps the methods of lumra_wrapper.Client: requests by operation ("list" of a whole
    kind apart from "list+tags") and the UTF-8 bytes of the payloads the replies carry."""

    def __init__(self, client_type):
        self.type = client_type
        self.saved = {op: getattr(client_type, op) for op in OPS}
        self.requests = collections.Counter()
        self.payload_bytes = 0

    def __enter__(self):
        for op, method in self.saved.items():
            def counted(client, *args, _op=op, _method=method):
                tagged = _op == "list" and len(args) > 1 and args[1]
                self.requests[_op + ("+tags" if tagged else "")] += 1
                reply = _method(client, *args)
                carried = [reply.get("payload_json", "")]
                carried += [o["payload_json"] for o in reply.get("objects") or []]
                self.payload_bytes += sum(len(p.encode("utf-8")) for p in carried)
                return reply
            setattr(self.type, op, counted)
        return self

    def __exit__(self, *exc):
        for op, method in self.saved.items():
            setattr(self.type, op, method)


def worker(root, port, repeat):
    sys.path[:0] = [str(root), os.environ["LUMRA_BUILD_DIR"]]
    from clients.user.gui_session import get_app
    import lumra_wrapper

    with tempfile.TemporaryDirectory() as tmp:
        config = pathlib.Path(tmp) / "config.yaml"
        config.write_text(json.dumps({"ingest": {"remotes": [
            {"name": "db", "host": "127.0.0.1", "port": port}]}, "gui": {}}), encoding="utf-8")
        app = get_app()
        app.load_config(str(config), "db")
    app.connect_and_refresh()
    for kind in KINDS:
        app.tree_flat(kind)
    doc_id = json.loads(app.tree_dblclick("material", SAVED_KEY))["doc_id"]
    names = itertools.count()

    def save():
        app.set_shell("material", f"Glass 0 saved {next(names)}", "group00", "")
        reply = json.loads(app.save_doc(doc_id))
        assert reply["ok"], reply
        for kind in KINDS:
            app.tree_flat(kind)

    def refresh():
        app.refresh()
        for kind in KINDS:
            app.tree_flat(kind)

    found = {}
    for name, flow in (("save", save), ("F5", refresh)):
        with Counted(lumra_wrapper.Client) as counted:
            flow()
        times = []
        for _ in range(repeat):
            t = time.perf_counter()
            flow()
            times.append(time.perf_counter() - t)
        found[name] = {"requests": dict(counted.requests), "bytes": counted.payload_bytes,
                       "seconds": statistics.median(times)}
    print(json.dumps(found))


# ---------------------------------------------------------------------------------------------
# the server, the sessions, the table

def store_materials(build, port, count):
    """Stores the materials in batches; the bytes of their payloads."""
    sys.path.insert(0, str(build))
    import lumra_wrapper
    client = lumra_wrapper.Client()
    client.connect("127.0.0.1", port)
    total = 0
    for start in range(0, count, 500):
        items = []
        for i in range(start, min(count, start + 500)):
            payload = json.dumps(material(i))
            total += len(payload.encode("utf-8"))
            items.append({"kind": "material", "tags": [f"group{i % 50:02d}"],
                          "payload_json": payload})
        reply = client.batch_put(items)
        assert reply["ok"], reply["message"]
    client.close()
    return total


def default_before():
    """The parent of the revision that added the session's listings module."""
    added = subprocess.run(["git", "log", "--diff-filter=A", "--format=%H", "--",
                            "clients/user/gui_session/listings.py"], cwd=ROOT, check=True,
                           capture_output=True, text=True).stdout.split()
    if not added:
        sys.exit("no revision adds clients/user/gui_session/listings.py: give --before")
    return subprocess.run(["git", "rev-parse", "--short", added[-1] + "^"], cwd=ROOT,
                          check=True, capture_output=True, text=True).stdout.strip()


def package_of(rev, into):
    """The session package of `rev` under `into` (clients/user/gui_session)."""
    archive = subprocess.run(["git", "archive", rev, "clients/__init__.py",
                              "clients/user/__init__.py", "clients/user/gui_session"],
                             cwd=ROOT, check=True, capture_output=True).stdout
    subprocess.run(["tar", "-x", "-C", str(into)], input=archive, check=True)


def run_worker(root, build, port, repeat):
    env = dict(os.environ, LUMRA_BUILD_DIR=str(build))
    out = subprocess.run([sys.executable, str(pathlib.Path(__file__).resolve()), "--worker",
                          str(root), "--port", str(port), "--repeat", str(repeat)],
                         env=env, check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def requests_text(requests):
    return ", ".join(f"{op} {n}" for op, n in sorted(requests.items()))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.environ.get("LUMRA_BUILD_DIR",
                                                               str(ROOT / "build")))
    ap.add_argument("--sizes", default="1000,10000")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--before", default="")
    ap.add_argument("--worker", default="")
    ap.add_argument("--port", type=int, default=0)
    args = ap.parse_args()
    if args.worker:
        worker(pathlib.Path(args.worker), args.port, args.repeat)
        return
    build = pathlib.Path(args.build).resolve()
    before = args.before or default_before()
    with tempfile.TemporaryDirectory() as old:
        package_of(before, old)
        for count in map(int, args.sizes.split(",")):
            server, port = start_devserver(build)
            try:
                stored = store_materials(build, port, count)
                found = {"before": run_worker(pathlib.Path(old), build, port, args.repeat),
                         "now": run_worker(ROOT, build, port, args.repeat)}
            finally:
                server.terminate()
                server.wait()
            print(f"{count:,} materials, {stored / 1e6:.1f} MB of payloads "
                  f"(before: {before})")
            print(f"  {'flow':5} {'session':7} {'listings':>8} {'payload MB':>10} "
                  f"{'time ms':>8}  requests")
            for flow in ("save", "F5"):
                for session in ("before", "now"):
                    f = found[session][flow]
                    print(f"  {flow:5} {session:7} {f['requests'].get('list', 0):8} "
                          f"{f['bytes'] / 1e6:10.2f} {f['seconds'] * 1e3:8.1f}  "
                          f"{requests_text(f['requests'])}")


if __name__ == "__main__":
    main()
