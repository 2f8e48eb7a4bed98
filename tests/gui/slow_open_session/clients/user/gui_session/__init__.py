"""The real session package whose opens are slow: `tree_click` and `tree_dblclick`
sleep LUMRA_TEST_SLOW_OPEN seconds before the real call, with a "slow_open" line
(method, "begin" or "end", key) in the session log around the whole call."""
import json
import os
import pathlib
import sys
import time

_ROOT = pathlib.Path(__file__).resolve().parents[6]
sys.path.insert(0, str(_ROOT / "tests" / "gui"))
from real_session import Wrapped, load  # noqa: E402

_real = load(_ROOT)


def _log(*args):
    log = os.environ.get("LUMRA_SESSION_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write(json.dumps({"t": time.time(), "method": "slow_open", "args": list(args)}) + "\n")


class _SlowOpen(Wrapped):
    def __init__(self, inner):
        super().__init__(inner)
        self._delay = float(os.environ.get("LUMRA_TEST_SLOW_OPEN", "2"))

    def _slow(self, name, kind, key):
        _log(name, "begin", key)
        time.sleep(self._delay)
        try:
            return getattr(self._inner, name)(kind, key)
        finally:
            _log(name, "end", key)

    def tree_click(self, kind, key):
        return self._slow("tree_click", kind, key)

    def tree_dblclick(self, kind, key):
        return self._slow("tree_dblclick", kind, key)


def get_app():
    return _SlowOpen(_real.get_app())
