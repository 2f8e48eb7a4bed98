"""The real session package whose opens are slow: `tree_click` and `tree_dblclick`
sleep LUMRA_TEST_SLOW_OPEN seconds before the real call, with a "slow_open" line
(method, "begin" or "end", key) in the session log around the whole call."""
import importlib.util
import json
import os
import pathlib
import sys
import time

_REAL = pathlib.Path(__file__).resolve().parents[6] / "clients" / "user" / "gui_session"
_spec = importlib.util.spec_from_file_location("lumra_real_gui_session", _REAL / "__init__.py",
                                               submodule_search_locations=[str(_REAL)])
_real = importlib.util.module_from_spec(_spec)
sys.modules[_spec.name] = _real
_spec.loader.exec_module(_real)


def _log(*args):
    log = os.environ.get("LUMRA_SESSION_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write(json.dumps({"t": time.time(), "method": "slow_open", "args": list(args)}) + "\n")


class _SlowOpen:
    def __init__(self, inner):
        self._inner = inner
        self._delay = float(os.environ.get("LUMRA_TEST_SLOW_OPEN", "2"))

    def __getattr__(self, name):
        return getattr(self._inner, name)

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
