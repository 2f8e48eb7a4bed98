"""The real session package with unsaved documents: every call goes to it,
except `dirty_queue_json`, which lists the documents of LUMRA_TEST_UNSAVED
(a JSON list of entries) as unsaved."""
import importlib.util
import json
import os
import pathlib
import time

_REAL = pathlib.Path(__file__).resolve().parents[6] / "clients" / "user" / "gui_session"
_spec = importlib.util.spec_from_file_location("lumra_real_gui_session", _REAL / "__init__.py",
                                               submodule_search_locations=[str(_REAL)])
_real = importlib.util.module_from_spec(_spec)
import sys  # noqa: E402

sys.modules[_spec.name] = _real
_spec.loader.exec_module(_real)


class _WithUnsaved:
    def __init__(self, inner):
        self._inner = inner

    def __getattr__(self, name):
        return getattr(self._inner, name)

    def dirty_queue_json(self):
        log = os.environ.get("LUMRA_SESSION_LOG")
        if log:
            with open(log, "a", encoding="utf-8") as f:
                f.write(json.dumps({"t": time.time(), "method": "dirty_queue_json", "args": []}) + "\n")
        return json.dumps({"entries": json.loads(os.environ.get("LUMRA_TEST_UNSAVED", "[]"))},
                          ensure_ascii=False)


def get_app():
    return _WithUnsaved(_real.get_app())
