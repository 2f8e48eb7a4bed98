"""The real session package whose mesh replies are the one held in the file
LUMRA_BENCH_MESH_REPLY (for mesh_idle_bench.py: a large mesh without the time the
session takes to make it); every other call goes to the real session."""
import os
import pathlib
import sys

_ROOT = pathlib.Path(__file__).resolve().parents[5]
sys.path.insert(0, str(_ROOT / "tests" / "gui"))
from real_session import Wrapped, load  # noqa: E402

_real = load(_ROOT)


class _CannedMesh(Wrapped):
    def __init__(self, inner):
        super().__init__(inner)
        self._reply = None

    def geometry_mesh_json(self, doc_id):
        if self._reply is None:
            self._reply = pathlib.Path(os.environ["LUMRA_BENCH_MESH_REPLY"]).read_text(encoding="ascii")
        return self._reply


def get_app():
    return _CannedMesh(_real.get_app())
