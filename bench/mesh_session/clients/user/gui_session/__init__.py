"""The real session package whose mesh replies are the one held in the file
LUMRA_BENCH_MESH_REPLY (for mesh_idle_bench.py: a large mesh without the time the
session takes to make it); every other call goes to the real session."""
import importlib.util
import os
import pathlib
import sys

_REAL = pathlib.Path(__file__).resolve().parents[5] / "clients" / "user" / "gui_session"
_spec = importlib.util.spec_from_file_location("lumra_real_gui_session", _REAL / "__init__.py",
                                               submodule_search_locations=[str(_REAL)])
_real = importlib.util.module_from_spec(_spec)
sys.modules[_spec.name] = _real
_spec.loader.exec_module(_real)


class _CannedMesh:
    def __init__(self, inner):
        self._inner = inner
        self._reply = None

    def __getattr__(self, name):
        return getattr(self._inner, name)

    def geometry_mesh_json(self, doc_id):
        if self._reply is None:
            self._reply = pathlib.Path(os.environ["LUMRA_BENCH_MESH_REPLY"]).read_text(encoding="ascii")
        return self._reply


def get_app():
    return _CannedMesh(_real.get_app())
