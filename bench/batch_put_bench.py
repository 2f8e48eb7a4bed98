#!/usr/bin/python3
"""BATCH_PUT and BATCH_FORCE_PUT of one large layout beside PUT of the same text, in turns on
one connection.

  LUMRA_BUILD_DIR=$PWD/build /usr/bin/python3 bench/batch_put_bench.py [--mb 25] [--turns 7]

The layout is `closure_bench.layout` of as many pillars as make about --mb MB of JSON, written
as the import's apply writes it (one geometry, one batch item). Each turn runs the three writes
in a shuffled order on one lumra_wrapper connection to an in-memory development server, each
on a fresh key deleted after it, so all three meet the same server and the same load; the
table gives each write's median and range over the turns and the median of the per-turn
ratios to PUT.
"""
import argparse
import json
import os
import pathlib
import random
import statistics
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from closure_bench import layout  # noqa: E402
from devserver import start_devserver  # noqa: E402

BUILD = pathlib.Path(os.environ.get("LUMRA_BUILD_DIR")
                     or pathlib.Path(__file__).resolve().parents[1] / "build")


def text_of(mb):
    """A layout text of about mb MB."""
    per_pillar = len(json.dumps(layout(1000))) / 1000
    return json.dumps(layout(int(mb * 1e6 / per_pillar)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=float, default=25)
    ap.add_argument("--turns", type=int, default=7)
    a = ap.parse_args()
    sys.path.insert(0, str(BUILD))
    import lumra_wrapper

    proc, port = start_devserver(BUILD)
    try:
        c = lumra_wrapper.Client()
        c.connect("127.0.0.1", port)
        text = text_of(a.mb)
        writes = {
            "put": lambda: c.put("geometry", [], text, ""),
            "batch_put": lambda: c.batch_put(
                [{"kind": "geometry", "tags": [], "payload_json": text}]),
            "batch_force_put": lambda: c.batch_force_put(
                [{"kind": "geometry", "tags": [], "payload_json": text}]),
        }
        times = {name: [] for name in writes}
        for _ in range(a.turns):
            order = list(writes)
            random.shuffle(order)
            for name in order:
                t = time.perf_counter()
                r = writes[name]()
                times[name].append(time.perf_counter() - t)
                assert r["ok"], r
                assert c.delete("layout")["ok"]
        print(f"{len(text) / 1e6:.1f} MB, {a.turns} turns\n")
        print("| write | median | range | median ratio to put |")
        print("|---|---|---|---|")
        for name, ts in times.items():
            ratio = statistics.median(t / p for t, p in zip(ts, times["put"]))
            print(f"| {name} | {statistics.median(ts):.3f} s | {min(ts):.3f}-{max(ts):.3f} s | "
                  f"{ratio:.2f} |")
    finally:
        proc.terminate()
        proc.wait()


if __name__ == "__main__":
    main()
