#!/usr/bin/python3
"""lumra_gui idle with a layout of n pillars open and its raster shown, beside a minimal ImGui
window drawing a texture of the same size at the same frame rate; and the time of the
frame's own session calls (set_shell, validate_doc) at each size. Under a private Xvfb
(1280 x 800) with Mesa llvmpipe at 30 frames a second.

    LUMRA_BUILD_DIR=$PWD/build /usr/bin/python3 bench/layout_idle_bench.py [build dir]
        [--pillars 1000 1000000] [--rounds 3] [--cpus 0-3] [--picture 540x540] [--texels 128x128]

Each size: a development server with the sample data and the layout (layout_bench.py's AREF of
8-gon pillars, imported through the session in a child process). The program's session is
the real one (bench/idle_session), which opens the layout in an editor at the end of its
connection, so the program shows the layout's shell, its property window and its raster as
after a double-click, and which times its set_shell and validate_doc calls. After the raster
is drawn and the picture stays the same, the program's processor time (/proc/<pid>/stat,
llvmpipe's threads included) over 8 s; beside it, in the same round, the reference window
(lumra_bench_ref_window) showing a texture of --texels drawn at --picture pixels, sampled
nearest as the program samples a raster (the raster's picture in the program's editor). Rounds alternate the order of the two.
"""
import argparse
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(ROOT / "tests" / "gui"))

from devserver import start_devserver  # noqa: E402
from gui_start_idle_bench import FPS, Screen, cpu_seconds, start_xvfb  # noqa: E402

SETTLE_S = 3.0
IDLE_S = 8.0


def idle_share(pid):
    time.sleep(SETTLE_S)
    c0, w0 = cpu_seconds(pid), time.monotonic()
    time.sleep(IDLE_S)
    c1, w1 = cpu_seconds(pid), time.monotonic()
    return 100.0 * (c1 - c0) / (w1 - w0)


def idle_share_and_frames(gui):
    """(share of a core, frames a second) of the program over IDLE_S, after SETTLE_S; the
    frames are the DAMAGE reports of its window, read as they come."""
    time.sleep(SETTLE_S)
    screen = gui.screen()
    screen.frames()
    f0, c0, w0 = screen.drawn, cpu_seconds(gui.proc.pid), time.monotonic()
    while time.monotonic() < w0 + IDLE_S:
        screen.frames()
        screen.wait_event(0.005)
    f1, c1, w1 = screen.frames(), cpu_seconds(gui.proc.pid), time.monotonic()
    return 100.0 * (c1 - c0) / (w1 - w0), (f1 - f0) / (w1 - w0)


def store_layout(port, n):
    """Imports the layout in a child process (layout_bench.child_import)."""
    script = ("import sys, json; sys.path.insert(0, %r); import layout_bench; "
              "print(json.dumps(layout_bench.child_import(%d, %d, 'aref')))" % (str(HERE), port, n))
    done = subprocess.run([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True,
                          check=True, cwd=HERE)
    out = json.loads(done.stdout.strip().splitlines()[-1])
    assert out["stored"], out
    return out


def program_round(build, tmp, port, display, r):
    from gui_helpers import GuiRun
    from test_vis_program import EDITOR_BOX, wait_still
    run_dir = tmp / f"round{r}"
    run_dir.mkdir()
    times = run_dir / "call_times.json"
    gui = GuiRun(build, run_dir, session_dir=HERE / "idle_session" / "clients")
    try:
        gui.write_config(port)
        gui.start(display, LUMRA_BENCH_OPEN="layout", LUMRA_BENCH_CALL_TIMES=times,
                  LUMRA_SESSION_LOG="", MESA_SHADER_CACHE_DIR=tmp / "mesa",
                  XDG_CACHE_HOME=tmp / "cache")

        def drawn():
            return times.exists() and json.loads(times.read_text(encoding="ascii"))["rasters"]
        gui.wait_for(drawn, timeout=1800, what="the raster and the frame calls after it")
        wait_still(gui, display, EDITOR_BOX)
        share, frames = idle_share_and_frames(gui)
        calls = json.loads(times.read_text(encoding="ascii"))
        from gui_helpers import screenshot
        screenshot(display, tmp / f"layout_shown_{r}.png")
        return share, frames, calls
    finally:
        gui.stop()


def reference_round(build, display, picture, texels, cpus, sampling="linear"):
    screen = Screen(display)
    screen.wait(False)
    argv = ["taskset", "-c", cpus, str(build / "lumra_bench_ref_window"), str(FPS), *picture, *texels, sampling]
    proc = subprocess.Popen(argv, env=dict(os.environ, DISPLAY=display), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        screen.wait(True, proc)
        return idle_share(proc.pid)
    finally:
        proc.kill()
        proc.wait()


def size(text):
    w, h = text.lower().split("x")
    return str(int(w)), str(int(h))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.environ.get("LUMRA_BUILD_DIR", str(ROOT / "build")))
    ap.add_argument("--pillars", type=int, nargs="*", default=[1000, 1_000_000])
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--cpus", default="0-3")
    ap.add_argument("--picture", type=size, default=("540", "540"))
    ap.add_argument("--texels", type=size, default=("128", "128"))
    a = ap.parse_args()
    build = pathlib.Path(a.build).resolve()
    for p in (build / "lumra_gui", build / "lumra_bench_ref_window", build / "lumra_devserver"):
        if not p.exists():
            sys.exit(f"missing {p}")
    os.environ["LUMRA_BUILD_DIR"] = str(build)
    os.environ.setdefault("LUMRA_KEY", "bench-key-0123456789abcdef0123456789abcdef")
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="lumra_layout_idle_"))
    print(f"pictures in {tmp}", flush=True)
    xvfb, display = start_xvfb(a.cpus)
    rows = []
    try:
        for n in a.pillars:
            server, port = start_devserver(build, "--seed", ROOT / "server" / "seed" / "sample.json")
            try:
                stored = store_layout(port, n)
                print(f"{n} pillars stored ({stored['import_s']:.1f} s)", flush=True)
                shares, rates, refs, calls = [], [], [], []
                for r in range(a.rounds):
                    first = reference_round if r % 2 else None
                    if first:
                        refs.append(reference_round(build, display, a.picture, a.texels, a.cpus, "nearest"))
                    share, rate, got = program_round(build, tmp, port, display, f"{n}_{r}")
                    shares.append(share)
                    rates.append(rate)
                    calls.append(got)
                    if not first:
                        refs.append(reference_round(build, display, a.picture, a.texels, a.cpus, "nearest"))
                    print(f"{n} pillars, round {r + 1}: program {shares[-1]:.1f} % at {rate:.1f} "
                          f"frames a second, reference "
                          f"{refs[-1]:.1f} %, calls {json.dumps(got)}", flush=True)
            finally:
                server.kill()
            call_med = {name: statistics.median(c[name]["median_s"] for c in calls)
                        for name in ("set_shell", "validate_doc")}
            call_max = {name: max(c[name]["max_s"] for c in calls) for name in call_med}
            rows.append((n, statistics.median(shares), statistics.median(rates),
                         statistics.median(refs), call_med, call_max))
    finally:
        xvfb.terminate()
        xvfb.wait()
        for d in tmp.glob("round*"):
            shutil.rmtree(d, ignore_errors=True)
    picture, texels = "x".join(a.picture), "x".join(a.texels)
    print(f"\n{a.rounds} rounds, medians (cores {a.cpus}, fps {FPS}, llvmpipe, 1280x800; "
          f"reference: a {texels} texture at {picture} pixels, nearest)")
    print("| pillars | idle CPU, raster shown | frames a second | reference | ratio "
          "| set_shell per call (median / max) | validate_doc per call (median / max) |")
    print("|---|---|---|---|---|---|---|")
    for n, share, rate, ref, med, top in rows:
        print(f"| {n:,} | {share:.1f} % | {rate:.1f} | {ref:.1f} % | {share / ref:.2f}x | "
              f"{med['set_shell'] * 1e6:.0f} / {top['set_shell'] * 1e6:.0f} µs | "
              f"{med['validate_doc'] * 1e6:.0f} / {top['validate_doc'] * 1e6:.0f} µs |")


if __name__ == "__main__":
    main()
