"""The real session package that opens the geometry LUMRA_BENCH_OPEN at the end of its
connection (the program then shows it and its raster, as after a click), and times its
frame calls (set_shell, validate_doc): every 64 calls of each, the count, the median and
the largest time of the last 64 are written to the file LUMRA_BENCH_CALL_TIMES as one JSON
object, with the count of rasters asked (for layout_idle_bench.py, which runs the program
without the session log: its line per call would be timed too)."""
import json
import os
import pathlib
import statistics
import sys
import time

_ROOT = pathlib.Path(__file__).resolve().parents[5]
sys.path.insert(0, str(_ROOT / "tests" / "gui"))
from real_session import Wrapped, load  # noqa: E402

_real = load(_ROOT)
_BATCH = 64


class _Timed(Wrapped):
    def __init__(self, inner):
        super().__init__(inner)
        self._times = {"set_shell": [], "validate_doc": []}
        self._counts = dict.fromkeys(self._times, 0)
        self._summary = {"rasters": 0}

    def connect_and_refresh(self):
        out = self._inner.connect_and_refresh()
        key = os.environ.get("LUMRA_BENCH_OPEN", "")
        if key:
            self._inner.tree_dblclick("geometry", key)
        return out

    def _timed(self, name, call):
        t = time.perf_counter()
        out = call()
        times = self._times[name]
        times.append(time.perf_counter() - t)
        self._counts[name] += 1
        if len(times) == _BATCH:
            self._summary[name] = {"calls": self._counts[name],
                                   "median_s": statistics.median(times), "max_s": max(times)}
            times.clear()
            path = os.environ.get("LUMRA_BENCH_CALL_TIMES")
            if path:
                part = pathlib.Path(path + ".part")     # read whole or not at all
                part.write_text(json.dumps(self._summary), encoding="ascii")
                os.replace(part, path)
        return out

    def rasterization_json(self, *args):
        out = self._inner.rasterization_json(*args)
        self._summary["rasters"] += 1
        return out

    def set_shell(self, *args):
        return self._timed("set_shell", lambda: self._inner.set_shell(*args))

    def validate_doc(self, kind):
        return self._timed("validate_doc", lambda: self._inner.validate_doc(kind))


def get_app():
    return _Timed(_real.get_app())
