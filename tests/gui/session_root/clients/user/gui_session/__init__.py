"""A session object for the unit tests of the program's core.

Loaded by the real embedded interpreter from this directory as the
application root. Every call is recorded in `calls`; `set` changes how the
object answers; methods named in `fail` raise.
"""
import json
import sys
import threading
import time


class TestSession:
    def __init__(self):
        self.reset()

    def reset(self):
        self.calls = []
        self.fail = set()
        self.fps = 30
        self.limit = 3
        self.connect_delay = 0.0
        self.connected = False
        self.reconnect_answer = False
        self.tree = ""
        self.dirty_entries = []
        self.released = threading.Event()

    # ---- control from the tests
    def set(self, name, value):
        setattr(self, name, json.loads(value))

    def call_count(self, name):
        return str(self.calls.count(name))

    def calls_text(self):
        return ",".join(self.calls)

    def clear_calls(self):
        self.calls = []

    def _call(self, name):
        self.calls.append(name)
        if name in self.fail:
            raise RuntimeError(f"{name} broke")

    # ---- probes of the embedding
    def sys_path0(self):
        return sys.path[0]

    def pythonpath_seen(self):
        return "/nonexistent/lumra-marker" in sys.path

    def returns_none(self, *args):
        self._call("returns_none")
        return None

    def returns_true(self):
        return True

    def returns_text(self, *args):
        self._call("returns_text")
        return "|".join(args)

    def returns_number_text(self):
        return 5

    def big(self):
        return 2 ** 80

    def raises(self, *args):
        raise ValueError("bad value")

    def raises_empty(self, *args):
        raise ValueError()

    def truthy(self, arg):
        return arg == "yes"

    def wait_here(self, *args):
        self._call("wait_here")
        self.released.wait(10)
        return "released"

    def release(self):
        self.released.set()

    # ---- the session methods the core calls
    def load_config(self, path, remote=""):
        self._call("load_config")

    def get_language(self):
        self._call("get_language")
        return "en"

    def i18n_bundle_json(self):
        self._call("i18n_bundle_json")
        return json.dumps({
            "status.connecting": "connecting to {remote}",
            "err.generic": "something failed",
            "err.busy.reenter": "busy, try again",
            "err.conn.failed": "connection failed",
            "err.conn.lost": "connection lost",
        }, ensure_ascii=False)

    def get_fps(self):
        return self.fps

    def get_message_bar_limit(self):
        return self.limit

    def remotes_json(self):
        self._call("remotes_json")
        return json.dumps({"ok": True, "message": "", "connected": "", "remote": "local",
                           "writable": False,
                           "remotes": [{"name": "local", "host": "127.0.0.1", "port": 7400},
                                       {"name": "", "host": "nameless", "port": 1},
                                       {"name": "other", "host": "h2", "port": "x"}]})

    def raster_view_json(self):
        self._call("raster_view_json")
        return json.dumps({"ok": True, "message": "", "raster_colormap": "viridis"})

    def connect_and_refresh(self):
        self._call("connect_and_refresh")
        time.sleep(self.connect_delay)

    def try_reconnect(self):
        self._call("try_reconnect")
        return self.reconnect_answer

    def shell_json(self, kind):
        self._call("shell_json")
        return json.dumps({"ok": True, "message": "", "kind": kind, "connected": self.connected,
                           "writable": self.connected, "status": "", "editor_open": False,
                           "has_object": False})

    def workspace_json(self, kind=""):
        self._call("workspace_json")
        return json.dumps({"ok": True, "message": "", "documents": [], "editors": []})

    def tree_flat(self, kind):
        self._call("tree_flat")
        return self.tree

    def dirty_queue_json(self):
        self._call("dirty_queue_json")
        return json.dumps({"entries": self.dirty_entries}, ensure_ascii=False)

    def userize_message(self, raw):
        self._call("userize_message")
        return "user: " + raw


_APP = TestSession()


def get_app():
    return _APP
