"""Session import probes beside the libraries that read the same files.

  /usr/bin/python3 bench/import_bench.py [--repeat N] [--sref-repeat N] [--parts ...]

Writes its files under TMPDIR and removes them: a 50 MB binary STL (probe against numpy-stl's
read of it), a GDSII layout of 100,000 polygons (probe against gdspy's read) and a metasurface,
one 16-gon pillar in a 3163 x 3163 AREF (10^7 pillars, a file of a few hundred bytes): its
probe, which says the row cannot be stored, against gdspy's and KLayout's hierarchical reads,
each in a process of its own for its peak resident size. Then ("srefs") 2.1 x 10^6 single
references of an 8-gon pillar (63 MB): the probe, which refuses the top row, against gdspy's
read, each in a process of its own, best of --sref-repeat runs; ("oasis") the same 10^7-pillar
array written by KLayout as OASIS: the probe's refusal time against KLayout's read; ("sizes")
8-gon pillar layouts of 10^5 and 10^6 in an AREF and 10^5 as SREFs: the probe, the stored
size it measures and the estimate it makes when the row is counted only (with the frame
limit set to one byte). Each figure is the best of N runs; the ratio is probe / library.
"""
import argparse
import json
import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

from clients.user.gui_session import imports, imports_gds  # noqa: E402

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    import gdspy
    from stl import Mode, mesh as stl_mesh


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def probe(path):
    draft = imports.probe(path)
    imports.check(draft, set(), {imports.DEFAULT_MATERIAL}, True)
    imports.draft_reply(draft)


def write_stl(path, n_triangles):
    """A closed surface: a grid sphere-like strip of triangles sharing their vertices."""
    side = int(np.sqrt(n_triangles / 2))
    u, v = np.meshgrid(np.arange(side + 1), np.arange(side + 1), indexing="ij")
    pts = np.stack([u, v, np.sin(u * 0.01) * np.cos(v * 0.01)], axis=-1).astype(np.float32)
    a, b, c, d = pts[:-1, :-1], pts[1:, :-1], pts[1:, 1:], pts[:-1, 1:]
    tris = np.concatenate([np.stack([a, b, c], -2).reshape(-1, 3, 3),
                           np.stack([a, c, d], -2).reshape(-1, 3, 3)])
    m = stl_mesh.Mesh(np.zeros(len(tris), dtype=stl_mesh.Mesh.dtype))
    m.vectors[:] = tris
    m.save(str(path), mode=Mode.BINARY)
    return len(tris)


def write_gds(path, n_polygons):
    lib = gdspy.GdsLibrary(unit=1e-6)
    cell = gdspy.Cell("TOP", True)
    side = int(np.ceil(np.sqrt(n_polygons)))
    for i in range(n_polygons):
        x, y = i % side, i // side
        cell.add(gdspy.Rectangle((x, y), (x + 0.5, y + 0.5), layer=i % 4))
    lib.add(cell)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        lib.write_gds(str(path))


def write_metasurface(path, n):
    lib = gdspy.GdsLibrary(unit=1e-6, precision=1e-9)
    pillar = gdspy.Cell("PILLAR", True)
    pillar.add(gdspy.Round((0, 0), 0.15, number_of_points=16, layer=1))
    top = gdspy.Cell("TOP", True)
    top.add(gdspy.CellArray(pillar, n, n, (0.5, 0.5)))
    lib.add(top)
    lib.add(pillar)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        lib.write_gds(str(path))


# each run in a child: the seconds of the work and the child's peak resident size
_TIMED = """
import json, sys, time, warnings
warnings.simplefilter("ignore")
sys.path.insert(0, sys.argv[1])
path = sys.argv[2]
{setup}
t = time.perf_counter()
{work}
peak = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmHWM"))
print(json.dumps([time.perf_counter() - t, peak / 1024]))
"""
_PROBE = ("import gdspy\nfrom clients.user.gui_session import imports",
          "d = imports.probe(path)\n"
          "imports.check(d, set(), {imports.DEFAULT_MATERIAL}, True)\n"
          "reply = imports.draft_reply(d)\n"
          "assert 'too large to store' in reply, reply[:2000]")
_GDSPY = ("import gdspy", "gdspy.GdsLibrary(infile=path)")
_KLAYOUT = ("import klayout.db as db", "db.Layout().read(path)")
KLAYOUT_DIR = "/usr/lib/klayout"


def timed(setup_work, path, env=None):
    setup, work = setup_work
    done = subprocess.run(["/usr/bin/python3", "-c", _TIMED.format(setup=setup, work=work),
                           str(ROOT), str(path)], capture_output=True, text=True, env=env,
                          check=True)
    return json.loads(done.stdout)


def best_timed(setup_work, path, repeat, env=None):
    runs = [timed(setup_work, path, env) for _ in range(repeat)]
    return min(r[0] for r in runs), max(r[1] for r in runs)


def metasurface(tmp, repeat):
    gds = pathlib.Path(tmp) / "meta.gds"
    n = 3163
    write_metasurface(gds, n)
    t_probe, rss_probe = best_timed(_PROBE, gds, repeat)
    t_lib, rss_lib = best_timed(_GDSPY, gds, repeat)
    print(f"GDS AREF of {n * n} pillars, {os.path.getsize(gds)} bytes: probe {t_probe:.4f} s "
          f"(peak {rss_probe:.0f} MB), gdspy {t_lib:.4f} s (peak {rss_lib:.0f} MB), "
          f"ratio {t_probe / t_lib:.2f}")
    if os.path.isdir(os.path.join(KLAYOUT_DIR, "pymod", "klayout")):
        env = {"PATH": "/usr/bin:/bin", "PYTHONPATH": os.path.join(KLAYOUT_DIR, "pymod"),
               "LD_LIBRARY_PATH": KLAYOUT_DIR, "LANG": "C.UTF-8"}
        t_kl, rss_kl = best_timed(_KLAYOUT, gds, repeat, env)
        print(f"  KLayout {t_kl:.4f} s (peak {rss_kl:.0f} MB), ratio {t_probe / t_kl:.2f}")


def _record(kind, dtype, payload=b""):
    return struct.pack(">HBB", 4 + len(payload), kind, dtype) + payload


def _name(text):
    raw = text.encode()
    return raw + b"\0" * (len(raw) % 2)


def write_srefs(path, side, pitch_dbu=500, points=8, radius_dbu=150):
    """A PILLAR cell and a TOP cell of side x side SREFs of it on a 1 nm grid, written
    record by record (gdspy's writer takes minutes for millions of references)."""
    a = np.linspace(0, 2 * np.pi, points, endpoint=False)
    xy = np.rint(np.stack([radius_dbu * np.cos(a), radius_dbu * np.sin(a)], -1))
    xy = np.concatenate([xy, xy[:1]]).astype(">i4")
    head = [_record(0x00, 0x02, struct.pack(">h", 600)), _record(0x01, 0x02, bytes(24)),
            _record(0x02, 0x06, _name("LIB")),
            _record(0x03, 0x05, gdspy._eight_byte_real(1e-3) + gdspy._eight_byte_real(1e-9)),
            _record(0x05, 0x02, bytes(24)), _record(0x06, 0x06, _name("PILLAR")),
            _record(0x08, 0x00), _record(0x0D, 0x02, struct.pack(">h", 1)),
            _record(0x0E, 0x02, struct.pack(">h", 0)), _record(0x10, 0x03, xy.tobytes()),
            _record(0x11, 0x00), _record(0x07, 0x00),
            _record(0x05, 0x02, bytes(24)), _record(0x06, 0x06, _name("TOP"))]
    start = _record(0x0A, 0x00) + _record(0x12, 0x06, _name("PILLAR"))
    i, j = np.divmod(np.arange(side * side), side)
    refs = np.zeros(side * side, dtype=[("start", f"V{len(start)}"), ("xy_head", "V4"),
                                        ("xy", ">i4", (2,)), ("end", "V4")])
    refs["start"] = np.frombuffer(start, f"V{len(start)}")[0]
    refs["xy_head"] = np.frombuffer(struct.pack(">HBB", 12, 0x10, 0x03), "V4")[0]
    refs["xy"] = np.stack([i * pitch_dbu, j * pitch_dbu], -1)
    refs["end"] = np.frombuffer(_record(0x11, 0x00), "V4")[0]
    with open(path, "wb") as f:
        f.write(b"".join(head))
        f.write(refs.tobytes())
        f.write(_record(0x07, 0x00) + _record(0x04, 0x00))


def srefs(tmp, repeat):
    gds = pathlib.Path(tmp) / "srefs.gds"
    side = 1450
    write_srefs(gds, side)
    t_probe, rss_probe = best_timed(_PROBE, gds, repeat)
    t_lib, rss_lib = best_timed(_GDSPY, gds, repeat)
    print(f"GDS of {side * side} SREFs, {os.path.getsize(gds) / 1e6:.0f} MB: probe "
          f"{t_probe:.1f} s (peak {rss_probe:.0f} MB), gdspy {t_lib:.1f} s (peak "
          f"{rss_lib:.0f} MB), ratio {t_probe / t_lib:.2f}")
    gds.unlink()


_KLAYOUT_ENV = {"PATH": "/usr/bin:/bin", "PYTHONPATH": os.path.join(KLAYOUT_DIR, "pymod"),
                "LD_LIBRARY_PATH": KLAYOUT_DIR, "LANG": "C.UTF-8"}
_OASIS_META = """
import math, sys
import klayout.db as db
ly = db.Layout(); ly.dbu = 0.001
pillar, top = ly.create_cell("PILLAR"), ly.create_cell("TOP")
a = [2 * math.pi * k / 16 for k in range(16)]
pillar.shapes(ly.layer(db.LayerInfo(1, 0))).insert(db.Polygon(
    [db.Point(round(150 * math.cos(t)), round(150 * math.sin(t))) for t in a]))
n = int(sys.argv[2])
top.insert(db.CellInstArray(pillar.cell_index(), db.Trans(), db.Vector(500, 0),
                            db.Vector(0, 500), n, n))
ly.write(sys.argv[1])
"""


def oasis(tmp, repeat):
    if not os.path.isdir(os.path.join(KLAYOUT_DIR, "pymod", "klayout")):
        print("OASIS: klayout is not installed")
        return
    oas = pathlib.Path(tmp) / "meta.oas"
    n = 3163
    subprocess.run(["/usr/bin/python3", "-c", _OASIS_META, str(oas), str(n)], env=_KLAYOUT_ENV,
                   check=True)
    t_probe, rss_probe = best_timed(_PROBE, oas, repeat)
    t_kl, rss_kl = best_timed(_KLAYOUT, oas, repeat, _KLAYOUT_ENV)
    print(f"OASIS array of {n * n} pillars, {os.path.getsize(oas)} bytes: probe refuses in "
          f"{t_probe:.3f} s (peak {rss_probe:.0f} MB), KLayout's read {t_kl:.3f} s (peak "
          f"{rss_kl:.0f} MB), ratio {t_probe / t_kl:.1f}")


def sizes(tmp):
    """The probe's measured size of a flattened row beside its estimate when counted only."""
    def aref(path, side):
        lib = gdspy.GdsLibrary(unit=1e-6, precision=1e-9)
        pillar, top = gdspy.Cell("PILLAR", True), gdspy.Cell("TOP", True)
        pillar.add(gdspy.Round((0, 0), 0.15, number_of_points=8, layer=1))
        top.add(gdspy.CellArray(pillar, side, side, (0.5, 0.5)))
        lib.add([top, pillar])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            lib.write_gds(str(path))
    for label, side, write in (("AREF 10^5", 316, aref), ("AREF 10^6", 1000, aref),
                               ("SREF 10^5", 316, write_srefs)):
        path = pathlib.Path(tmp) / "sizes.gds"
        write(path, side)
        t = time.perf_counter()
        draft = imports.probe(str(path))
        imports.check(draft, set(), {imports.DEFAULT_MATERIAL}, True)
        reply = json.loads(imports.draft_reply(draft))
        t = time.perf_counter() - t
        row = draft.rows[0] if draft.rows[0]["cell"] == "TOP" else draft.rows[1]
        stored = imports.layout_bytes(row) - len("geometry")
        status = reply["gds_status_ok"][draft.rows.index(row)]
        limit = imports_gds.FRAME_LIMIT
        imports_gds.FRAME_LIMIT = 1
        t_count = time.perf_counter()
        counted = [r for r in imports_gds.read(str(path)) if r["cell"] == "TOP"][0]
        t_count = time.perf_counter() - t_count
        imports_gds.FRAME_LIMIT = limit
        estimate = stored - imports_gds.stored_bytes(row["counts"], row["material"]) + \
            imports_gds.stored_bytes(counted["counts"], row["material"])
        print(f"{label} 8-gon pillars: probe {t:.2f} s, OK {status}, stored "
              f"{stored / 2 ** 20:.1f} MiB; counted only in {t_count:.2f} s, estimate "
              f"{estimate / 2 ** 20:.1f} MiB ({estimate / stored - 1:+.2%})")
        del draft, row, reply
        path.unlink()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--sref-repeat", type=int, default=1)
    ap.add_argument("--parts", nargs="*", default=["probes", "srefs", "oasis", "sizes"])
    args = ap.parse_args()
    repeat = args.repeat
    with tempfile.TemporaryDirectory() as tmp:
        if "srefs" in args.parts:
            srefs(tmp, args.sref_repeat)
        if "oasis" in args.parts:
            oasis(tmp, repeat)
        if "sizes" in args.parts:
            sizes(tmp)
        if "probes" not in args.parts:
            return
        stl = pathlib.Path(tmp) / "big.stl"
        n = write_stl(stl, 1_000_000)
        t_lib = best(lambda: stl_mesh.Mesh.from_file(str(stl), mode=Mode.BINARY), repeat)
        t_probe = best(lambda: probe(str(stl)), repeat)
        print(f"STL {os.path.getsize(stl) / 1e6:.1f} MB, {n} triangles: probe {t_probe:.3f} s,"
              f" numpy-stl {t_lib:.3f} s, ratio {t_probe / t_lib:.2f}")
        stl.unlink()
        gds = pathlib.Path(tmp) / "big.gds"
        write_gds(gds, 100_000)

        def gdspy_read():
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                gdspy.GdsLibrary(infile=str(gds))
        t_lib = best(gdspy_read, repeat)
        t_probe = best(lambda: probe(str(gds)), repeat)
        print(f"GDS 100000 polygons: probe {t_probe:.3f} s, gdspy {t_lib:.3f} s, "
              f"ratio {t_probe / t_lib:.2f}")
        metasurface(tmp, repeat)


if __name__ == "__main__":
    main()
