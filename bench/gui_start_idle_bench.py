#!/usr/bin/python3
"""lumra_gui beside the minimal GLFW + ImGui OpenGL3 window (lumra_bench_ref_window):
start to first presented frame and processor time while idle, under a private
Xvfb (1280 x 800, black root) with Mesa llvmpipe at 30 frames a second.

    /usr/bin/python3 bench/gui_start_idle_bench.py [build dir] [--rounds N] [--cpus 0-1]

The programs (and the X server) run on the given cores; the cases take turns in
every round so a busy machine slows them alike; medians and ratios are printed.
lumra_gui runs with no document open, connected to a development server, in a
private application directory. "warm": its font cache filled by an earlier
start; "cold": an empty cache folder. Both programs share one Mesa shader cache,
filled before the rounds. A frame counts as presented when the pixel at the
window's centre is no longer the black of the empty screen."""
import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display as xdisplay_mod

from devserver import start_devserver

ROOT = pathlib.Path(__file__).resolve().parent.parent
FPS = 30
SETTLE_S = 3.0
IDLE_S = 10.0
PROBE = (640, 400)


def start_xvfb(cpus):
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["taskset", "-c", cpus, "Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                             "1280x800x24", "-br", "-nolisten", "tcp"], pass_fds=(write_fd,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        proc.kill()
        sys.exit("Xvfb did not start")
    return proc, ":" + number


def app_dir(build, tmp, port):
    """lumra_gui in <tmp>/app/build with its fonts and the session package."""
    program_dir = tmp / "app" / "build"
    (program_dir / "assets").mkdir(parents=True)
    shutil.copy2(build / "lumra_gui", program_dir / "lumra_gui")
    for font in (build / "assets").iterdir():
        os.symlink(os.path.realpath(font), program_dir / "assets" / font.name)
    os.symlink(ROOT / "clients", tmp / "app" / "clients")
    config = tmp / "config.yaml"
    config.write_text("ingest:\n  remotes:\n    - name: local\n      host: 127.0.0.1\n"
                      f"      port: {port}\n"
                      f"gui:\n  fps: {FPS}\n  gallium_driver: llvmpipe\n  language: zh\n", encoding="utf-8")
    return [str(program_dir / "lumra_gui"), "--config", str(config), "--remote", "local"]


class Screen:
    def __init__(self, name):
        self.d = xdisplay_mod.Display(name)
        self.root = self.d.screen().root

    def lit(self):
        px = self.root.get_image(PROBE[0], PROBE[1], 1, 1, X.ZPixmap, 0xFFFFFFFF).data
        return any(px[:3])

    def wait(self, lit, proc=None, timeout=120.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.lit() == lit:
                return time.monotonic()
            if proc is not None and proc.poll() is not None:
                sys.exit(f"{proc.args[-1] if proc.args else 'program'} ended ({proc.returncode})")
            time.sleep(0.002)
        sys.exit("timed out waiting for the screen")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run(screen, argv, env, cpus, idle):
    """Seconds to the first presented frame, or the share of a core used while idle."""
    screen.wait(False)
    t0 = time.monotonic()
    proc = subprocess.Popen(["taskset", "-c", cpus, *argv], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        t1 = screen.wait(True, proc)
        if not idle:
            return t1 - t0
        time.sleep(SETTLE_S)
        c0, w0 = cpu_seconds(proc.pid), time.monotonic()
        time.sleep(IDLE_S)
        c1, w1 = cpu_seconds(proc.pid), time.monotonic()
        return 100.0 * (c1 - c0) / (w1 - w0)
    finally:
        proc.kill()
        proc.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=str(ROOT / "build"))
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--cpus", default="0-1")
    a = ap.parse_args()
    build = pathlib.Path(a.build).resolve()
    ref = build / "lumra_bench_ref_window"
    for p in (build / "lumra_gui", ref, build / "lumra_devserver"):
        if not p.exists():
            sys.exit(f"missing {p}")

    tmp = pathlib.Path(tempfile.mkdtemp(prefix="lumra_gui_bench_"))
    xvfb, name = start_xvfb(a.cpus)
    server, port = start_devserver(build, "--seed", ROOT / "server" / "seed" / "sample.json")
    try:
        lumra = app_dir(build, tmp, port)
        base = dict(os.environ, DISPLAY=name, MESA_SHADER_CACHE_DIR=str(tmp / "mesa"),
                    LUMRA_KEY=os.environ.get("LUMRA_KEY", "bench-key-0123456789abcdef0123456789abcdef"))
        warm_env = dict(base, XDG_CACHE_HOME=str(tmp / "warm"))
        cold_n = [0]

        def cold_env():
            cold_n[0] += 1
            return dict(base, XDG_CACHE_HOME=str(tmp / f"cold{cold_n[0]}"))

        screen = Screen(name)
        # Fill the shader cache, the page cache and the warm font cache.
        run(screen, [str(ref), str(FPS)], base, a.cpus, False)
        run(screen, lumra, warm_env, a.cpus, False)

        cases = {
            "first frame, reference (default font)": lambda: run(screen, [str(ref), str(FPS)], base, a.cpus, False),
            "first frame, lumra_gui warm cache": lambda: run(screen, lumra, warm_env, a.cpus, False),
            "first frame, lumra_gui cold cache": lambda: run(screen, lumra, cold_env(), a.cpus, False),
            "idle, reference (full-area window)": lambda: run(screen, [str(ref), str(FPS)], base, a.cpus, True),
            "idle, lumra_gui (no document open)": lambda: run(screen, lumra, warm_env, a.cpus, True),
        }
        results = {k: [] for k in cases}
        order = list(cases)
        for r in range(a.rounds):
            for k in (order if r % 2 == 0 else order[::-1]):
                results[k].append(cases[k]())
            print(f"round {r + 1}: " + ", ".join(f"{v[-1]:.3f}" for v in results.values()), flush=True)

        med = {k: statistics.median(v) for k, v in results.items()}
        ref_ff = med["first frame, reference (default font)"]
        ref_idle = med["idle, reference (full-area window)"]
        print(f"\n{a.rounds} interleaved rounds, medians (cores {a.cpus}, fps {FPS}, llvmpipe, 1280x800)")
        print("| measure | lumra_gui | reference | ratio |")
        print("|---|---|---|---|")
        for label, key in (("idle CPU, % of a core", "idle, lumra_gui (no document open)"),):
            print(f"| {label} | {med[key]:.1f} % | {ref_idle:.1f} % | {med[key] / ref_idle:.2f}x |")
        for label, key in (("start to first frame, warm cache", "first frame, lumra_gui warm cache"),
                           ("start to first frame, cold cache", "first frame, lumra_gui cold cache")):
            print(f"| {label} | {med[key]:.3f} s | {ref_ff:.3f} s | {med[key] / ref_ff:.2f}x |")
    finally:
        server.kill()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
