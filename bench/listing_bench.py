#!/usr/bin/python3
"""The program's save, F5 and import-wizard flows against a development server holding 1,000
and 10,000 materials (each a 60-point table), and a tag delete and a catalog import at a fixed
share of 5,000 and 50,000 materials: the requests, the bytes of stored payloads received and
the time of each flow, beside the session package of an earlier revision.

    /usr/bin/python3 bench/listing_bench.py [build dir] [--sizes 1000,10000] [--repeat N]
        [--rows 30,300,3000] [--before-rows 30,300] [--shares 1000/5000,10000/50000]
        [--parts listing,wizard,share] [--rtt-ms MS] [--before REV] [--before-checks REV]

Save flow: save_doc of one opened material whose name changed, then tree_flat of the three
kinds. F5 flow: refresh with that material open, then the three trees. Wizard, for a glass
catalog of each row count: the probe; an edit (a row's new name); the apply as the program
runs it: one import_update per row (each row as its mirror holds it), the categories, then
import_apply, get_filter and the three trees. Share: delete_tag of a tag that one object in
five carries, then the kind's tree; import_apply of a catalog a fifth the listing's size (its
probe not timed). The session's own time leaves out the time spent in requests.

"before" is the session package of REV, run from a copy made with git archive: for the save
and F5, by default the revision before the session's listings followed its own writes; for
the wizard and the share, by default the revision before the import's checks read those
listings. Each session runs in a process of its own against the same server; requests and
bytes come from one counted run of each flow (a payload counts each time a reply carries it),
times are the median of N runs (of min(N, 3) runs for an apply), each request delayed by the
simulated round trip.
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
SHARE_TAG = "fifth"
OPS = ("access", "list", "get", "get_closure", "edit", "put", "delete", "batch_put",
       "batch_delete")
GLASS = ("CD 1.03961212 0.00600069867 0.231792344 0.0200179144 1.01046945 103.560653 0 0 0 0\n"
         "LD 0.3 2.5\n")


def material(i):
    x = [round(0.38 + 0.012 * j, 4) for j in range(POINTS)]
    y = [round(1.45 + 0.004 / (w * w) + 1e-6 * i, 6) for w in x]
    return {"key": f"mat{i:05d}", "name": f"Glass {i}", "type": "isotropic_dispersion",
            "n": {"mode": "tabulated", "curve": {"x": x, "y": y, "interpolator": "linear",
                                                 "endpoint_low": "clamp",
                                                 "endpoint_high": "clamp"}},
            "k": {"mode": "constant", "value": 0}}


def material_items(indices, share):
    """BATCH_PUT items of the materials; with `share`, one in five also carries SHARE_TAG."""
    return [{"kind": "material",
             "tags": [f"group{i % 50:02d}"] + ([SHARE_TAG] if share and i % 5 == 0 else []),
             "payload_json": json.dumps(material(i))} for i in indices]


# ---------------------------------------------------------------------------------------------
# the worker: one session package, one server

class Counted:
    """Wraps the methods of lumra_wrapper.Client: requests by operation ("list" of a whole
    kind apart from "list+tags"), the UTF-8 bytes of the payloads the replies carry and the
    time spent in requests; each request first waits the round trip."""

    def __init__(self, client_type, rtt):
        self.type = client_type
        self.rtt = rtt
        self.saved = {op: getattr(client_type, op) for op in OPS}
        self.clear()

    def clear(self):
        self.requests = collections.Counter()
        self.payload_bytes = 0
        self.seconds = 0.0

    def __enter__(self):
        for op, method in self.saved.items():
            def counted(client, *args, _op=op, _method=method):
                t = time.perf_counter()
                tagged = _op == "list" and len(args) > 1 and args[1]
                self.requests[_op + ("+tags" if tagged else "")] += 1
                if self.rtt:
                    time.sleep(self.rtt)
                reply = _method(client, *args)
                carried = [reply.get("payload_json", "")]
                carried += [o["payload_json"] for o in reply.get("objects") or []]
                self.payload_bytes += sum(len(p.encode("utf-8")) for p in carried)
                self.seconds += time.perf_counter() - t
                return reply
            setattr(self.type, op, counted)
        return self

    def __exit__(self, *exc):
        for op, method in self.saved.items():
            setattr(self.type, op, method)


def catalog(path, names):
    path.write_text("".join(f"NM {name} 2 517642 1.5168 64.17 0 1\n" + GLASS
                            for name in names), encoding="utf-8")
    return str(path)


def glass_row(i, name, selected, state):
    """The program's body of one glass row: no blanks."""
    return ('{"glass_row":{"index":%d,"selected":%s,"name":"%s","state":"%s"}}'
            % (i, "true" if selected else "false", name, state))


class Flows:
    """The program's flows on one session; each is (name, setup, the timed flow, cleanup)."""

    def __init__(self, app, other, tmp, counted, args):
        self.app, self.other, self.tmp, self.counted = app, other, pathlib.Path(tmp), counted
        self.args = args
        self.runs = itertools.count()

    def trees(self):
        for kind in KINDS:
            self.app.tree_flat(kind)

    def listing(self):
        app = self.app
        doc_id = json.loads(app.tree_dblclick("material", SAVED_KEY))["doc_id"]
        names = itertools.count()

        def save():
            app.set_shell("material", f"Glass 0 saved {next(names)}", "group00", "")
            reply = json.loads(app.save_doc(doc_id))
            assert reply["ok"], reply
            self.trees()

        def refresh():
            app.refresh()
            self.trees()
        yield "save", None, save, None
        yield "F5", None, refresh, None

    def fresh_catalog(self, rows):
        run = next(self.runs)
        return catalog(self.tmp / f"c{run}.agf", [f"imp{run}_{i:05d}" for i in range(rows)])

    def forget(self, keys):
        """Another client deletes what an apply stored; the session's F5 follows."""
        reply = self.other.batch_delete(keys)
        assert reply["ok"], reply["message"]
        self.app.refresh()

    def wizard(self):
        app = self.app
        for rows in self.args.rows:
            path = catalog(self.tmp / f"probe{rows}.agf",
                           [f"probe_{i:05d}" for i in range(rows)])
            yield f"probe {rows}", None, lambda p=path: app.import_probe(p), None
            names = itertools.count()

            def edit():
                reply = json.loads(app.import_update(glass_row(0, f"edited_{next(names)}",
                                                               True, "state:Solid")))
                assert reply["ok"], reply
            yield f"edit {rows}", lambda p=path: app.import_probe(p), edit, app.import_cancel
            if rows not in self.args.apply_rows:
                continue
            held = {}

            def probe(rows=rows):
                reply = json.loads(app.import_probe(self.fresh_catalog(rows)))
                held.update(reply)

            def apply():
                for i, (name, selected, state) in enumerate(zip(
                        held["glasses_names"], held["glasses_selected"],
                        held["glasses_states"])):
                    reply = app.import_update(glass_row(i, name, selected == "true", state))
                    assert reply.startswith('{"ok": true'), reply[:200]   # all it reads
                json.loads(app.import_update('{"categories":"imported"}'))
                reply = json.loads(app.import_apply())
                assert reply["ok"], reply["message"]
                held["keys"] = reply["keys"]
                for kind in KINDS:
                    app.get_filter(kind)
                self.trees()
            yield f"apply {rows}", probe, apply, lambda: self.forget(held["keys"])

    def share(self):
        app = self.app
        count = self.args.count
        tagged = [f"mat{i:05d}" for i in range(0, count, 5)]

        def delete():
            reply = json.loads(app.delete_tag("material", SHARE_TAG))
            assert reply["ok"] and reply["deleted_count"] == len(tagged), reply
            app.tree_flat("material")

        def restore():
            for start in range(0, count, 2500):
                reply = self.other.batch_put(material_items(
                    range(start, min(count, start + 2500), 5), True))
                assert reply["ok"], reply["message"]
            app.refresh()
        yield "tag delete", None, delete, restore
        held = {}

        def probe():
            path = self.fresh_catalog(count // 5)
            assert json.loads(app.import_probe(path))["can_apply"]

        def apply():
            reply = json.loads(app.import_apply())
            assert reply["ok"], reply["message"]
            held["keys"] = reply["keys"]
            app.tree_flat("material")
        yield "catalog import", probe, apply, lambda: self.forget(held["keys"])


def worker(root, args):
    sys.path[:0] = [str(root), os.environ["LUMRA_BUILD_DIR"]]
    from clients.user.gui_session import get_app
    import lumra_wrapper

    with tempfile.TemporaryDirectory() as tmp:
        config = pathlib.Path(tmp) / "config.yaml"
        config.write_text(json.dumps({"ingest": {"remotes": [
            {"name": "db", "host": "127.0.0.1", "port": args.port}]}, "gui": {}}),
            encoding="utf-8")
        other = lumra_wrapper.Client()
        other.connect("127.0.0.1", args.port)
        found = {}
        with Counted(lumra_wrapper.Client, args.rtt_ms / 1000) as counted:
            app = get_app()
            app.load_config(str(config), "db")
            app.connect_and_refresh()
            flows = Flows(app, other, tmp, counted, args)
            flows.trees()
            for part in args.parts:
                for name, setup, flow, cleanup in getattr(flows, part)():
                    repeat = min(args.repeat, 3) if name.startswith("apply") else args.repeat
                    times, own = [], []
                    for run in range(repeat + 1):
                        if setup:
                            setup()
                        counted.clear()
                        t = time.perf_counter()
                        flow()
                        t = time.perf_counter() - t
                        if run == 0:       # the counted run
                            found[name] = {"requests": dict(counted.requests),
                                           "bytes": counted.payload_bytes}
                        else:
                            times.append(t)
                            own.append(t - counted.seconds)
                        if cleanup:
                            cleanup()
                    found[name].update(seconds=statistics.median(times),
                                       own=statistics.median(own))
        other.close()
    print(json.dumps(found))


# ---------------------------------------------------------------------------------------------
# the server, the sessions, the table

def store_materials(build, port, count, share=False):
    """Stores the materials in batches; the bytes of their payloads."""
    sys.path.insert(0, str(build))
    import lumra_wrapper
    client = lumra_wrapper.Client()
    client.connect("127.0.0.1", port)
    total = 0
    for start in range(0, count, 500):
        items = material_items(range(start, min(count, start + 500)), share)
        total += sum(len(item["payload_json"].encode("utf-8")) for item in items)
        reply = client.batch_put(items)
        assert reply["ok"], reply["message"]
    client.close()
    return total


def git(*args):
    return subprocess.run(["git", *args], cwd=ROOT, check=True, capture_output=True,
                          text=True).stdout


def parent_of(rev):
    return git("rev-parse", "--short", rev + "^").strip()


def default_before():
    """The parent of the revision that added the session's listings module."""
    added = git("log", "--diff-filter=A", "--format=%H", "--",
                "clients/user/gui_session/listings.py").split()
    if not added:
        sys.exit("no revision adds clients/user/gui_session/listings.py: give --before")
    return parent_of(added[-1])


def default_before_checks():
    """The parent of the revision whose import checks stopped listing every kind."""
    changed = git("log", "-S", "self._db.list_kind, k)", "--format=%H", "--",
                  "clients/user/gui_session/imports.py").split()
    if len(changed) < 2:
        sys.exit("no revision takes the import checks' listings out: give --before-checks")
    return parent_of(changed[0])


def package_of(rev, into):
    """The session package of `rev` under `into` (clients/user/gui_session)."""
    archive = subprocess.run(["git", "archive", rev, "clients/__init__.py",
                              "clients/user/__init__.py", "clients/user/gui_session"],
                             cwd=ROOT, check=True, capture_output=True).stdout
    subprocess.run(["tar", "-x", "-C", str(into)], input=archive, check=True)


def run_worker(root, build, port, args, parts, count, apply_rows):
    env = dict(os.environ, LUMRA_BUILD_DIR=str(build))
    command = [sys.executable, str(pathlib.Path(__file__).resolve()), "--worker", str(root),
               "--port", str(port), "--repeat", str(args.repeat), "--parts", ",".join(parts),
               "--rows", ",".join(map(str, args.rows)), "--rtt-ms", str(args.rtt_ms),
               "--count", str(count), "--apply-rows", ",".join(map(str, apply_rows))]
    out = subprocess.run(command, env=env, check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def requests_text(requests):
    return ", ".join(f"{op} {n}" for op, n in sorted(requests.items())) or "none"


def print_table(title, found, names):
    print(title)
    print(f"  {'flow':15} {'session':7} {'listings':>8} {'payload MB':>10} {'time ms':>9} "
          f"{'own ms':>9}  requests")
    for name in names:
        for session in ("before", "now"):
            f = found[session].get(name)
            if f is None:
                continue
            print(f"  {name:15} {session:7} {f['requests'].get('list', 0):8} "
                  f"{f['bytes'] / 1e6:10.2f} {f['seconds'] * 1e3:9.1f} {f['own'] * 1e3:9.1f}"
                  f"  {requests_text(f['requests'])}")


def numbers(text):
    return [int(n) for n in text.split(",") if n]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.environ.get("LUMRA_BUILD_DIR",
                                                               str(ROOT / "build")))
    ap.add_argument("--sizes", default="1000,10000")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--rows", type=numbers, default=[30, 300, 3000])
    ap.add_argument("--before-rows", type=numbers, default=[30, 300],
                    help="row counts whose apply the earlier session runs too")
    ap.add_argument("--shares", default="1000/5000,10000/50000")
    ap.add_argument("--parts", default="listing,wizard,share")
    ap.add_argument("--rtt-ms", type=float, default=0.0)
    ap.add_argument("--before", default="")
    ap.add_argument("--before-checks", default="")
    ap.add_argument("--worker", default="")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--count", type=int, default=0)
    ap.add_argument("--apply-rows", type=numbers, default=[])
    args = ap.parse_args()
    args.parts = args.parts.split(",")
    if args.worker:
        worker(pathlib.Path(args.worker), args)
        return
    build = pathlib.Path(args.build).resolve()
    before = args.before or default_before()
    before_checks = args.before_checks or default_before_checks()
    with tempfile.TemporaryDirectory() as old, tempfile.TemporaryDirectory() as older:
        package_of(before, older)
        package_of(before_checks, old)
        listing = [p for p in ("listing", "wizard") if p in args.parts]
        for count in map(int, args.sizes.split(",")) if listing else ():
            server, port = start_devserver(build)
            try:
                stored = store_materials(build, port, count)
                found = {"before": {}, "now": run_worker(ROOT, build, port, args, listing,
                                                         count, args.rows)}
                if "listing" in listing:
                    found["before"].update(run_worker(pathlib.Path(older), build, port, args,
                                                      ["listing"], count, []))
                if "wizard" in listing:
                    found["before"].update(run_worker(pathlib.Path(old), build, port, args,
                                                      ["wizard"], count, args.before_rows))
            finally:
                server.terminate()
                server.wait()
            names = ["save", "F5"] if "listing" in listing else []
            if "wizard" in listing:
                names += [f"{flow} {rows}" for rows in args.rows
                          for flow in ("probe", "edit", "apply")]
            print_table(f"{count:,} materials, {stored / 1e6:.1f} MB of payloads (before: "
                        f"{before} for the save and F5, {before_checks} for the wizard)",
                        found, names)
        for share in args.shares.split(",") if "share" in args.parts else ():
            part, count = map(int, share.split("/"))
            assert part * 5 == count, "the share is one in five"
            server, port = start_devserver(build)
            try:
                stored = store_materials(build, port, count, share=True)
                found = {session: run_worker(root, build, port, args, ["share"], count, [])
                         for session, root in (("before", pathlib.Path(old)), ("now", ROOT))}
            finally:
                server.terminate()
                server.wait()
            print_table(f"{part:,} of {count:,} materials ({stored / 1e6:.1f} MB of payloads, "
                        f"before: {before_checks})", found, ["tag delete", "catalog import"])


if __name__ == "__main__":
    main()
