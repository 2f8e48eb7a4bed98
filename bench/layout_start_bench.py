#!/usr/bin/python3
"""lumra_gui's start with a damaged layout file beside its start without one: a file of
10^4 and 10^5 split nodes that each have one child (the repair makes the first a leaf and
drops the rest), under a private Xvfb with Mesa llvmpipe.

    /usr/bin/python3 bench/layout_start_bench.py [build dir] [--rounds N] [--cpus 0-1]

Seconds from the start to the first presented frame (the pixel at the window's centre no
longer black); the cases take turns in every round, medians are printed."""
import argparse
import os
import pathlib
import shutil
import statistics
import sys
import tempfile

from devserver import start_devserver
from gui_start_idle_bench import ROOT, Screen, app_dir, run, start_xvfb

LAYOUT = "imgui.lumra_gui.layout7.ini"


def chain_layout(n):
    """A layout file of n split nodes, each the only child of the one before."""
    lines = ["[LumraDock][Data]"]
    for i in range(n):
        lines.append(f"Node ID=0x{0x1000 + i:08X} Parent=0x{0x1000 + i - 1 if i else 0:08X} "
                     "Split=X Ratio=0.5 Central=0 Selected=0x00000000 Flags=0")
    return "\n".join(lines) + "\n\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=str(ROOT / "build"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--cpus", default="0-1")
    a = ap.parse_args()
    build = pathlib.Path(a.build).resolve()
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="lumra_layout_bench_"))
    xvfb, name = start_xvfb(a.cpus)
    server, port = start_devserver(build, "--seed", ROOT / "server" / "seed" / "sample.json")
    try:
        argv = app_dir(build, tmp, port)
        layout = pathlib.Path(argv[0]).parent / LAYOUT
        env = dict(os.environ, DISPLAY=name, MESA_SHADER_CACHE_DIR=str(tmp / "mesa"),
                   XDG_CACHE_HOME=str(tmp / "cache"))
        screen = Screen(name)
        texts = {"no layout file": None, "10^4 one-child splits": chain_layout(10 ** 4),
                 "10^5 one-child splits": chain_layout(10 ** 5)}

        def start(text):
            layout.unlink(missing_ok=True)
            if text is not None:
                layout.write_text(text, encoding="utf-8")
            return run(screen, argv, env, a.cpus, False)
        start(None)        # fills the shader, page and font caches
        results = {k: [] for k in texts}
        for r in range(a.rounds):
            for k in (list(texts) if r % 2 == 0 else list(texts)[::-1]):
                results[k].append(start(texts[k]))
            print(f"round {r + 1}: " + ", ".join(f"{v[-1]:.3f}" for v in results.values()),
                  flush=True)
        floor = statistics.median(results["no layout file"])
        print(f"\n{a.rounds} interleaved rounds, medians (cores {a.cpus}, llvmpipe, 1280x800)")
        print("| layout file | start to first frame | beside no file |")
        print("|---|---|---|")
        for k, v in results.items():
            print(f"| {k} | {statistics.median(v):.3f} s | {statistics.median(v) / floor:.2f}x |")
    finally:
        server.kill()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
