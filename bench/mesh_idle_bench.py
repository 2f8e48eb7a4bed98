#!/usr/bin/python3
"""lumra_gui's processor time with a large mesh shown and nothing moving, beside the
same program with no editor open, and its frames while the mesh is dragged; under a
private Xvfb (1280 x 800) with Mesa llvmpipe at 30 frames a second.

    /usr/bin/python3 bench/mesh_idle_bench.py [build dir] [--triangles N] [--rounds N] [--cpus 0-3]
        [--picture 680x640]

The program runs against a development server with the sample data; its session is the
real one except that every mesh reply is a torus of N triangles (1,000,000 by default,
shared vertices, no normals) read from a file (bench/mesh_session), so the session's
own time to make a mesh stays out. Each round starts the program, measures its idle
processor time with no editor open, opens the first 3D geometry (a preview editor with
the mesh), measures the idle time again, then drags on the picture and counts the
frames drawn (the property window's validate_doc, asked once a frame) beside the pictures
that changed (grabs of the picture taken more often than frames are drawn). Each round also
runs the reference window (lumra_bench_ref_window) showing a texture of --picture texels at
that size, the preview's last picture as the editor shows it: the floor of the idle time with
the mesh shown."""
import argparse
import json
import os
import pathlib
import shutil
import statistics
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "gui"))

from devserver import start_devserver  # noqa: E402
from gui_start_idle_bench import cpu_seconds, start_xvfb  # noqa: E402
from layout_idle_bench import idle_share, reference_round, size  # noqa: E402

DRAG_S = 4.0


def torus_reply(triangles, path):
    import numpy as np
    nv = max(3, int(round((triangles / 2) ** 0.5 / 1.4)))
    nu = max(3, triangles // (2 * nv))
    a = 2 * np.pi * np.arange(nu) / nu
    b = 2 * np.pi * np.arange(nv) / nv
    A, B = np.meshgrid(a, b)
    r = 1.0 + 0.3 * np.cos(B)
    pos = np.stack([r * np.cos(A), 0.3 * np.sin(B), -r * np.sin(A)], axis=-1).reshape(-1, 3)
    j, i = np.meshgrid(np.arange(nv), np.arange(nu), indexing="ij")
    p00 = j * nu + i
    p01 = j * nu + (i + 1) % nu
    p10 = ((j + 1) % nv) * nu + i
    p11 = ((j + 1) % nv) * nu + (i + 1) % nu
    idx = np.stack([p00, p10, p01, p01, p10, p11], axis=-1).reshape(-1)
    reply = {"ok": True, "message": "", "positions": pos.reshape(-1).astype(np.float32).astype(float).tolist(),
             "normals": [], "indices": idx.tolist(),
             "parts": [{"key": "material-glass", "rgba": [0.4, 0.6, 0.9, 1.0], "index_range": [0, int(idx.size)]}],
             "bbox": [-1.3, 1.3, -0.3, 0.3, -1.3, 1.3], "radius": 1.84}
    path.write_text(json.dumps(reply), encoding="ascii")
    return idx.size // 3


def one_round(build, tmp, port, display, reply_path, r):
    from gui_helpers import GuiRun, screenshot
    from test_vis_program import CENTRE, open_leaf
    run_dir = tmp / f"round{r}"
    run_dir.mkdir()
    gui = GuiRun(build, run_dir, session_dir=ROOT / "bench" / "mesh_session" / "clients")
    try:
        gui.write_config(port)
        gui.start(display, LUMRA_BENCH_MESH_REPLY=reply_path,
                  MESA_SHADER_CACHE_DIR=tmp / "mesa", XDG_CACHE_HOME=tmp / "cache")
        gui.wait_for(lambda: len(gui.calls("tree_flat")) >= 3, timeout=120, what="the end of the boot")
        gui.frames_drawn(3, "the first frames")
        empty = idle_share(gui.proc.pid)
        open_leaf(display, 2, 1)   # the first 3D geometry: its mesh in a preview editor
        shown = idle_share(gui.proc.pid)
        screenshot(display, tmp / f"mesh_shown_{r}.png")
        # A drag on the picture: a move every frame or so for DRAG_S seconds.
        screen = gui.screen()
        x, y = CENTRE
        screen.move(x, y)
        screen.button(1, True)
        box = (x - 300, y - 150, 200, 300)   # the torus's left side, away from the pointer
        c0, t0, wall0 = cpu_seconds(gui.proc.pid), time.monotonic(), time.time()
        pictures, changed, step = [], 0, 0
        while time.monotonic() - t0 < DRAG_S:
            step += 1
            # Up and down tilts the torus (turning it about its axis shows the same picture),
            # within the camera's pitch limits.
            screen.move(x, y + abs(step % 80 - 40))
            rows = screenshot(display, None, box)
            if pictures and rows != pictures[-1]:
                changed += 1
            pictures.append(rows)
        dt = time.monotonic() - t0
        drag_cpu = 100.0 * (cpu_seconds(gui.proc.pid) - c0) / dt
        # The property window asks validate_doc once a frame: the program's own frame count
        # (X DAMAGE also reports the software cursor moving over the window).
        frames = sum(1 for c in gui.calls("validate_doc") if wall0 <= c["t"] <= wall0 + dt) / dt
        screen.button(1, False)
        screenshot(display, tmp / f"mesh_dragged_{r}.png")
        return empty, shown, drag_cpu, frames, changed / dt
    finally:
        gui.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=str(ROOT / "build"))
    ap.add_argument("--triangles", type=int, default=1_000_000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--cpus", default="0-3")
    ap.add_argument("--picture", type=size, default=("680", "640"))
    a = ap.parse_args()
    build = pathlib.Path(a.build).resolve()
    for p in (build / "lumra_gui", build / "lumra_devserver"):
        if not p.exists():
            sys.exit(f"missing {p}")
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="lumra_mesh_idle_"))
    reply = tmp / "mesh_reply.json"
    tris = torus_reply(a.triangles, reply)
    print(f"pictures in {tmp}")
    print(f"mesh reply: {tris} triangles, {reply.stat().st_size / 1e6:.0f} MB", flush=True)
    xvfb, display = start_xvfb(a.cpus)
    server, port = start_devserver(build, "--seed", ROOT / "server" / "seed" / "sample.json")
    os.environ.setdefault("LUMRA_KEY", "bench-key-0123456789abcdef0123456789abcdef")
    results = []
    try:
        for r in range(a.rounds):
            got = one_round(build, tmp, port, display, reply, r)
            results.append((*got, reference_round(build, display, a.picture, a.picture, a.cpus)))
            print("round {}: no editor {:.1f} %, mesh shown {:.1f} %, drag {:.1f} % at {:.1f} frames/s, "
                  "{:.1f} new pictures/s, reference with the picture {:.1f} %".format(r + 1, *results[-1]),
                  flush=True)
    finally:
        server.kill()
        xvfb.terminate()
        xvfb.wait()
        # The screenshots stay; the programs' folders and the reply go.
        reply.unlink(missing_ok=True)
        for d in tmp.glob("round*"):
            shutil.rmtree(d, ignore_errors=True)
    med = [statistics.median(v[k] for v in results) for k in range(6)]
    print(f"\n{a.rounds} rounds, medians ({tris} triangles, cores {a.cpus}, fps 30, llvmpipe, 1280x800)")
    print("| measure | value | floor | ratio |")
    print("|---|---|---|---|")
    print(f"| idle CPU, mesh shown | {med[1]:.1f} % of a core | {med[0]:.1f} % (no editor open) | "
          f"{med[1] / med[0]:.2f}x |")
    print(f"| idle CPU, mesh shown | {med[1]:.1f} % of a core | {med[5]:.1f} % (reference window, "
          f"a {'x'.join(a.picture)} picture) | {med[1] / med[5]:.2f}x (target at most 1.2x) |")
    print(f"| dragging: CPU | {med[2]:.1f} % of a core | | |")
    print(f"| dragging: new pictures on the screen | {med[4]:.1f} a second | {med[3]:.1f} (frames drawn) | "
          f"{med[4] / med[3]:.2f} |")


if __name__ == "__main__":
    main()
