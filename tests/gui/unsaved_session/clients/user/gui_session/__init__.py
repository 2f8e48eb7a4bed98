"""The real session package with unsaved documents: every call goes to it,
except `dirty_queue_json`, which lists the documents of LUMRA_TEST_UNSAVED
(a JSON list of entries) as unsaved."""
import json
import os
import pathlib
import sys
import time

_ROOT = pathlib.Path(__file__).resolve().parents[6]
sys.path.insert(0, str(_ROOT / "tests" / "gui"))
from real_session import Wrapped, load  # noqa: E402

_real = load(_ROOT)


class _WithUnsaved(Wrapped):
    def dirty_queue_json(self):
        log = os.environ.get("LUMRA_SESSION_LOG")
        if log:
            with open(log, "a", encoding="utf-8") as f:
                f.write(json.dumps({"t": time.time(), "method": "dirty_queue_json", "args": []}) + "\n")
        return json.dumps({"entries": json.loads(os.environ.get("LUMRA_TEST_UNSAVED", "[]"))},
                          ensure_ascii=False)


def get_app():
    return _WithUnsaved(_real.get_app())
