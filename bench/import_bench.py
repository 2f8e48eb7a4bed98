"""Session import probes beside the libraries that read the same files.

  /usr/bin/python3 bench/import_bench.py [--repeat N]

Writes its files under TMPDIR and removes them: a 50 MB binary STL (probe against numpy-stl's
read of it), a GDSII layout of 100,000 polygons (probe against gdspy's read) and a metasurface,
one 16-gon pillar in a 3163 x 3163 AREF (10^7 pillars, a file of a few hundred bytes): its
probe, which says the row cannot be stored, against gdspy's and KLayout's hierarchical reads,
each in a process of its own for its peak resident size. Each figure is the best of N runs;
the ratio is probe / library.
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT))

from clients.user.gui_session import imports  # noqa: E402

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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    repeat = ap.parse_args().repeat
    with tempfile.TemporaryDirectory() as tmp:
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
