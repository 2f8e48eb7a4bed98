"""Session import probes beside the libraries that read the same files.

  /usr/bin/python3 bench/import_bench.py [--repeat N]

Writes its files under TMPDIR and removes them: a 50 MB binary STL (probe against numpy-stl's
read of it) and a GDSII layout of 100,000 polygons (probe against gdspy's read). Each figure
is the best of N runs; the ratio is probe / library.
"""
import argparse
import os
import pathlib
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


if __name__ == "__main__":
    main()
