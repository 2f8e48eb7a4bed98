#!/usr/bin/python3
"""The views of the sample objects at the counts a user may type, each at its default
beside its bound (editor_data's MAX_*), computed and written as the reply text, without a
server (the referenced objects come from the sample data).

    /usr/bin/python3 bench/view_bounds_bench.py [--rounds N]

Medians of N rounds; a count above its bound is answered at once with a message."""
import argparse
import json
import pathlib
import statistics
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

from clients.user.gui_session.caches import Memo  # noqa: E402
from clients.user.gui_session import documents as d  # noqa: E402
from clients.user.gui_session import editor_data as ed  # noqa: E402
from clients.user.gui_session import replies, workspace  # noqa: E402

OBJECTS = {o["key"]: o for o in json.loads(
    (ROOT / "server" / "seed" / "sample.json").read_text(encoding="utf-8"))["objects"]}


def body(kind, key):
    o = OBJECTS.get(key)
    if o is None or o["kind"] != kind:
        return None
    return workspace.body_from(kind, d.split_body(o["payload"])[1], lambda k: "")


def film(repeat):
    coat = {"depth": 0.1, "is_incoherent": False}
    return {"incident": {"$ref": "air"}, "substrate": {"$ref": "sio2_fused_const"},
            "layers": [{"type": "coating_group", "repeat": repeat, "coatings": [
                dict(coat, background_material={"$ref": "sio2_fused_const"}),
                dict(coat, background_material={"$ref": "tio2_rutile_const"})]}]}


def raster(n):
    return json.dumps({"nx": n, "ny": n, "x0": -1.0, "x1": 1.0, "y0": -1.0, "y1": 1.0,
                       "wavelength_um": 0.55, "raster_method": "fourier"})


def cases():
    g3, g2 = body("geometry", "shapes_3d_gallery"), body("geometry", "shapes_2d_gallery")
    m = body("material", "bk7_sellmeier")

    class res:
        """The reply's read layer over the sample set."""
        def __init__(self, own):
            self.own, self.stamps = own, {}
            self.reply_memo = self.doc_memo = Memo()

        def body(self, kind, key):
            return body(kind, key)
    def rasterized(n):
        r = res("shapes_2d_gallery")
        return ed.rasterize(g2, ed.Shapes2D(g2, r), raster(n), r)
    n, p, f = int(ed.MAX_MESH_CELLS ** 0.5), ed.MAX_PLOT_N, ed.MAX_FILMS_LAYERS
    return {
        "3D gallery mesh, 24 x 48 (default)": lambda: ed.geometry_mesh(
            g3, {"mesh_n_u": 24, "mesh_n_v": 48}, res("shapes_3d_gallery")),
        f"3D gallery mesh, {n} x {n} (bound)": lambda: ed.geometry_mesh(
            g3, {"mesh_n_u": n, "mesh_n_v": n}, res("shapes_3d_gallery")),
        "n/k plot of bk7, 50 points (default)": lambda: ed.plot_nk(
            m, {"plot_n": 50}, res("bk7_sellmeier")),
        f"n/k plot of bk7, {p} points (bound)": lambda: ed.plot_nk(
            m, {"plot_n": p}, res("bk7_sellmeier")),
        "films 3D view, 20 layers": lambda: ed.films_plot(film(10), {"films_mode": "layers_3d"}),
        f"films 3D view, {f} layers (bound)": lambda: ed.films_plot(
            film(f // 2), {"films_mode": "layers_3d"}),
        "2D gallery raster, 128 x 128 (default)": lambda: rasterized(128),
        "2D gallery raster, 512 x 512": lambda: rasterized(512),
        "2D gallery raster, 1024 x 1024 (cell bound)": lambda: rasterized(1024),
    }


def timed(fn):
    start = time.perf_counter()
    found = fn()
    text = replies.dumps(found[0] if isinstance(found, tuple) else found)
    return time.perf_counter() - start, len(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    results = {k: [] for k in cases()}
    for _ in range(a.rounds):
        for k, fn in cases().items():
            results[k].append(timed(fn))
    print(f"{a.rounds} rounds, medians")
    print("| view | seconds | reply |")
    print("|---|---|---|")
    for k, v in results.items():
        print(f"| {k} | {statistics.median(s for s, _ in v):.3f} s | "
              f"{statistics.median(n for _, n in v) / 1e6:.1f} MB |")


if __name__ == "__main__":
    main()
