"""The real session package, with one document made dirty at the end of the
connection: LUMRA_TEST_DIRTY="<kind>:<key>" opens that object pinned and marks
it edited, as a user's edit in the property window does."""
import importlib.util
import os
import pathlib
import sys

_REAL = pathlib.Path(__file__).resolve().parents[6] / "clients" / "user" / "gui_session"
_spec = importlib.util.spec_from_file_location("lumra_real_gui_session", _REAL / "__init__.py",
                                               submodule_search_locations=[str(_REAL)])
_real = importlib.util.module_from_spec(_spec)
sys.modules[_spec.name] = _real
_spec.loader.exec_module(_real)


class _WithDirty:
    def __init__(self, inner):
        self._inner = inner

    def __getattr__(self, name):
        return getattr(self._inner, name)

    def connect_and_refresh(self):
        reply = self._inner.connect_and_refresh()
        kind, _, key = os.environ.get("LUMRA_TEST_DIRTY", "").partition(":")
        if kind and key:
            self._inner.tree_dblclick(kind, key)
            self._inner.mark_dirty(kind)
        return reply


def get_app():
    return _WithDirty(_real.get_app())
