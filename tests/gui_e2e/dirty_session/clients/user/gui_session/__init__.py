"""The real session package, with one document made dirty at the end of the
connection: LUMRA_TEST_DIRTY="<kind>:<key>" opens that object pinned and marks
it edited, as a user's edit in the property window does."""
import os
import pathlib
import sys

_ROOT = pathlib.Path(__file__).resolve().parents[6]
sys.path.insert(0, str(_ROOT / "tests" / "gui"))
from real_session import Wrapped, load  # noqa: E402

_real = load(_ROOT)


class _WithDirty(Wrapped):
    def connect_and_refresh(self):
        reply = self._inner.connect_and_refresh()
        kind, _, key = os.environ.get("LUMRA_TEST_DIRTY", "").partition(":")
        if kind and key:
            self._inner.tree_dblclick(kind, key)
            self._inner.mark_dirty(kind)
        return reply


def get_app():
    return _WithDirty(_real.get_app())
