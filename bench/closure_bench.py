#!/usr/bin/python3
"""GET_CLOSURE of the development server on a layout of n pillars, its time and the server's
and the client's peak memory beside the payload.

  LUMRA_BUILD_DIR=$PWD/build /usr/bin/python3 bench/closure_bench.py [--pillars 100000 1000000]

A layout is one geometry: a collection of n regular 8-gon pillars (r 0.15 µm on a 0.5 µm
lattice), each on {"$ref": "m"}. Each size on a development server of its own: the PUT and
an EDIT of the same text by lumra_wrapper, then GET and GET_CLOSURE, best of --repeat; "peak"
is the server's peak resident memory during that request above its resident memory before it
(the in-memory database holds the object itself), "client peak" the same of this process. An
answer over one frame is refused ("too large"). The floor of the reads: the same GET's answer
read from a plain socket into one buffer, and one str made of the payload in it; the floor of
the writes: the text sent once over a loopback socket into one buffer, SQLite's INSERT of it
into an in-memory table, and SQLite's json_valid of it (the same SQLite library, through
Python's sqlite3).
"""
import argparse
import json
import math
import os
import pathlib
import socket
import sqlite3
import struct
import subprocess
import sys
import threading
import time

BUILD = pathlib.Path(os.environ.get("LUMRA_BUILD_DIR")
                     or pathlib.Path(__file__).resolve().parents[1] / "build")


def layout(n):
    side = math.ceil(math.sqrt(n))
    ring = [(0.15 * math.cos(k * math.pi / 4), 0.15 * math.sin(k * math.pi / 4))
            for k in range(8)]
    children = [{"shape": "polygon", "material": {"$ref": "m"},
                 "vertices": [[round(0.5 * (i % side) + x, 6), round(0.5 * (i // side) + y, 6)]
                              for x, y in ring]} for i in range(n)]
    return {"key": "layout", "name": "layout", "shape": "collection", "dim": "2d",
            "children": children}


def memory(pid):
    st = dict(line.split(":", 1) for line in open(f"/proc/{pid}/status"))
    return {k: int(st[k].split()[0]) << 10 for k in ("VmHWM", "VmRSS")}


def measured(pid, fn, repeat):
    best, answer, peak, own_peak = None, None, 0, 0
    for _ in range(repeat):
        answer = None
        before = memory(pid)["VmRSS"]
        own = memory("self")["VmRSS"]
        for p in (pid, "self"):
            with open(f"/proc/{p}/clear_refs", "w") as f:
                f.write("5")        # the peak from here on
        t = time.perf_counter()
        answer = fn()
        s = time.perf_counter() - t
        best = s if best is None else min(best, s)
        peak = max(peak, memory(pid)["VmHWM"] - before)
        own_peak = max(own_peak, memory("self")["VmHWM"] - own)
    return best, answer, peak, own_peak


def plain_get(port, key, size):
    """The GET's answer read into one buffer, then one str of its payload."""
    with socket.create_connection(("127.0.0.1", port)) as s:
        request = b"\x08\x02\x1a" + bytes([len(key)]) + key.encode()
        s.sendall(struct.pack(">I", len(request)) + request)
        header = bytearray()
        while len(header) < 4:
            header += s.recv(4 - len(header))
        frame = bytearray(struct.unpack(">I", header)[0])
        view, got = memoryview(frame), 0
        while got < len(frame):
            got += s.recv_into(view[got:])
    start = frame.find(b'{"key": "', 0, 1000)
    return {"ok": start >= 0, "text": str(view[start:start + size], "utf-8")}


def loopback(data):
    """data sent once over a loopback TCP connection into one buffer."""
    with socket.create_server(("127.0.0.1", 0)) as server:
        got = bytearray(len(data))

        def receive():
            conn, _ = server.accept()
            with conn:
                view, done = memoryview(got), 0
                while done < len(got):
                    done += conn.recv_into(view[done:])
        t = threading.Thread(target=receive)
        t.start()
        with socket.create_connection(server.getsockname()) as s:
            s.sendall(data)
        t.join()
    return got


def write_floor(text, repeat):
    """(loopback s, INSERT s, json_valid s), each best of `repeat`."""
    data = text.encode()
    best = [math.inf] * 3
    for _ in range(repeat):
        t = time.perf_counter()
        loopback(data)
        t1 = time.perf_counter()
        db = sqlite3.connect(":memory:")
        db.execute("CREATE TABLE objects (key TEXT PRIMARY KEY, payload_json TEXT NOT NULL)")
        t2 = time.perf_counter()
        db.execute("INSERT INTO objects VALUES ('layout', ?)", (text,))
        db.commit()
        t3 = time.perf_counter()
        assert db.execute("SELECT json_valid(?)", (text,)).fetchone()[0] == 1
        t4 = time.perf_counter()
        db.close()
        best = [min(b, x) for b, x in zip(best, (t1 - t, t3 - t2, t4 - t3))]
    return best


def run(n, repeat):
    sys.path.insert(0, str(BUILD))
    import lumra_wrapper
    proc = subprocess.Popen([str(BUILD / "lumra_devserver"), "--port", "0"],
                            stdout=subprocess.PIPE, text=True)
    try:
        port = int(proc.stdout.readline())
        c = lumra_wrapper.Client()
        c.connect("127.0.0.1", port)
        text = json.dumps(layout(n))
        size = len(text)
        assert c.put("material", [], json.dumps({"key": "m", "name": "m", "model": "constant",
                                                 "n": 1.5, "k": 0.0}), "")["ok"]
        put_s, r, put_peak, put_own = measured(proc.pid, lambda: c.put("geometry", [], text, ""), 1)
        assert r["ok"], r
        edit_s, r, edit_peak, edit_own = measured(proc.pid, lambda: c.edit("layout", text),
                                                  repeat)
        assert r["ok"], r
        floor = write_floor(text, repeat)
        del text, r
        rows = [("PUT", put_s, "ok", put_peak, put_own),
                ("EDIT", edit_s, "ok", edit_peak, edit_own),
                ("floor: loopback + INSERT + json_valid "
                 f"({floor[0]:.2f} + {floor[1]:.2f} + {floor[2]:.2f})", sum(floor), "", 0, 0)]
        for name, fn in (("GET", lambda: c.get("layout")),
                         ("GET_CLOSURE", lambda: c.get_closure("layout")),
                         ("floor: socket + str", lambda: plain_get(port, "layout", size))):
            s, r, peak, own = measured(proc.pid, fn, repeat)
            rows.append((name, s, "ok" if r["ok"] else "too large", peak, own))
        return size, rows
    finally:
        proc.terminate()
        proc.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pillars", type=int, nargs="*", default=[100_000, 1_000_000])
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()
    print("| pillars | payload | request | time | answer | server peak | peak / payload "
          "| client peak | client peak / payload |")
    print("|---|---|---|---|---|---|---|---|---|")
    for n in a.pillars:
        size, rows = run(n, a.repeat)
        for name, s, answer, peak, own in rows:
            print(f"| {n:,} | {size / 1e6:.0f} MB | {name} | {s:.2f} s | {answer} | "
                  f"{peak / 1e6:.0f} MB | {peak / size:.1f} | {own / 1e6:.0f} MB | "
                  f"{own / size:.1f} |", flush=True)


if __name__ == "__main__":
    main()
