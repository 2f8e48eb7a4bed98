#!/usr/bin/python3
"""The log (`-wal`) of the development server's file over large writes in a row: its largest
size during each write and its size after it, and after small writes that follow.

  LUMRA_BUILD_DIR=$PWD/build /usr/bin/python3 bench/server_log_bench.py [--mib 236 236 80 240]
                                                                        [--held-read]

The first size is a PUT of one object, the others EDITs of it, each a JSON text of that many
MiB; 20 small PUTs follow. --held-read keeps a read of another connection open across the
first write's commit, ended before the next write. The log's size is sampled every
millisecond by a thread of this process.
"""
import argparse
import json
import os
import pathlib
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

BUILD = pathlib.Path(os.environ.get("LUMRA_BUILD_DIR")
                     or pathlib.Path(__file__).resolve().parents[1] / "build")
sys.path.insert(0, str(BUILD))
import lumra_wrapper  # noqa: E402

MIB = 1 << 20


class Watch:
    """The largest size of `path` since the last take()."""

    def __init__(self, path):
        self.path, self.largest, self.done = path, 0, False
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.done:
            try:
                self.largest = max(self.largest, os.path.getsize(self.path))
            except OSError:
                pass
            time.sleep(0.001)

    def take(self):
        largest, self.largest = self.largest, 0
        return largest

    def stop(self):
        self.done = True
        self.thread.join()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mib", type=int, nargs="+", default=[236, 236, 80, 240])
    ap.add_argument("--held-read", action="store_true")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        db = pathlib.Path(folder) / "store.sqlite"
        proc = subprocess.Popen([str(BUILD / "lumra_devserver"), "--port", "0", "--db", str(db)],
                                stdout=subprocess.PIPE, text=True)
        client = lumra_wrapper.Client()
        client.connect("127.0.0.1", int(proc.stdout.readline()))
        assert client.put("material", [], json.dumps({"key": "first"}))["ok"]
        log = f"{db}-wal"
        watch = Watch(log)
        print("| write | MiB | time | log during | log after |\n|---|---|---|---|---|")
        for i, mib in enumerate(args.mib):
            text = json.dumps({"key": "big", "i": i, "t": "x" * (mib * MIB)})
            side = None
            if i == 0 and args.held_read:
                side = sqlite3.connect(db, isolation_level=None)
                side.execute("BEGIN")
                side.execute("SELECT count(*) FROM objects").fetchall()
            start = time.perf_counter()
            reply = client.put("geometry", [], text) if i == 0 else client.edit("big", text)
            took = time.perf_counter() - start
            assert reply["ok"], reply
            if side:
                side.execute("COMMIT")
                side.close()
            after = os.path.getsize(log)
            print(f"| {'PUT' if i == 0 else 'EDIT'} | {mib} | {took:.2f} s "
                  f"| {max(watch.take(), after) / MIB:.1f} MiB | {after / MIB:.1f} MiB |")
        for i in range(20):
            assert client.put("material", [], json.dumps({"key": f"small{i}"}))["ok"]
        print(f"| 20 small PUTs | | | {watch.take() / MIB:.1f} MiB "
              f"| {os.path.getsize(log) / MIB:.1f} MiB |")
        watch.stop()
        client.close()
        proc.terminate()
        proc.wait()


if __name__ == "__main__":
    main()
