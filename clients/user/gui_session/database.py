"""The connection to one database remote through `lumra_wrapper.Client`.

The module lies in the build directory: `LUMRA_BUILD_DIR` when set, else `<app root>/build`.
It is imported on the first connection, so the configuration can be read without it.

Texts of an answer that are not UTF-8 (another server may send them) come from the module with
surrogate escapes and are named in the dictionary's "undecodable": an object holding such is
set aside from every answer (its key, as `shown`, in the reply's "unreadable"), so the rest
of a listing stands; a request whose own answer holds such fails (NotText), as does one whose
texts cannot be sent as UTF-8 (a key read from a payload that holds a lone surrogate).
"""
import importlib
import os
import pathlib
import re
import sys

APP_ROOT = pathlib.Path(__file__).resolve().parents[3]
KINDS = ("material", "geometry", "films")


class DatabaseError(RuntimeError):
    """A database request that did not succeed; the text is the raw technical one."""


class NotConnected(DatabaseError):
    def __init__(self):
        super().__init__("not connected")


class NotText(DatabaseError):
    """A request with a text that is not UTF-8, or whose answer holds one; the connection
    stays."""

    def __init__(self, op, answer=False):
        super().__init__(f"{op}: the {'answer' if answer else 'request'} holds text that is "
                         f"not UTF-8")


def shown(text):
    """A text from the module as it can be shown: each byte that is not UTF-8 as \\xNN."""
    if text.isascii():
        return text
    return text.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")


def _set_aside(op, reply):
    """The reply without the objects whose texts are not UTF-8, their keys (as `shown`) in
    "unreadable". Raises NotText for an answer whose own texts are not UTF-8 (but for a
    GET's copy of the object set aside)."""
    objects = reply.get("objects")
    if objects and any("undecodable" in o for o in objects):
        reply["unreadable"] = [shown(o["key"]) for o in objects if "undecodable" in o]
        reply["objects"] = [o for o in objects if "undecodable" not in o]
    if "undecodable" in reply and "unreadable" not in reply:
        if reply["ok"]:
            raise NotText(op, answer=True)
        reply["message"] = shown(reply.get("message", ""))
    return reply


class ConnectFailed(DatabaseError):
    def __init__(self, remote, detail):
        self.remote = remote
        self.detail = detail
        super().__init__(f"cannot connect to remote '{remote.name}' at "
                         f"{remote.host}:{remote.port}: {detail}")


class ServerRefused(DatabaseError):
    def __init__(self, op, reply):
        self.error_code = reply.get("error_code", "")
        self.server_message = reply.get("message", "")
        self.reply = reply
        super().__init__(f"{op} refused: {self.error_code}: {self.server_message}")


# The server's answer in place of one larger than a frame carries.
TOO_LARGE_MESSAGE = "response too large for one frame"


class TooLarge(ServerRefused):
    """The server's answer would be larger than one frame; the connection stays."""


def is_too_large(error_code, message):
    return error_code == "INTERNAL" and message == TOO_LARGE_MESSAGE


# The largest request one frame carries (the client library's kMaxFrameBytes).
FRAME_LIMIT = 256 << 20


def mib(size):
    """A size in MiB as the messages write it."""
    m = size / 2 ** 20
    return f"{m:.0f}" if m >= 10 else f"{m:.2g}"


# The client library's answer to a request it refused to send for its size.
_REQUEST_TOO_LARGE = re.compile(r"^request too large for one frame: (\d+) bytes")


class RequestTooLarge(DatabaseError):
    """A request larger than one frame: refused before it is sent; the connection stays."""

    def __init__(self, op, size):
        self.size = size
        super().__init__(f"{op} request of {size} bytes is larger than one frame "
                         f"({FRAME_LIMIT} bytes)")


def text_bytes(value):
    """The bytes of the texts in a request's arguments (texts, lists, dictionaries): what
    its encoding holds at least."""
    if isinstance(value, str):
        return len(value) if value.isascii() else len(value.encode("utf-8", "replace"))
    if isinstance(value, dict):
        return sum(map(text_bytes, value.values()))
    if isinstance(value, (list, tuple)):
        return sum(map(text_bytes, value))
    return 0


def build_dir():
    env = os.environ.get("LUMRA_BUILD_DIR", "")
    return pathlib.Path(env) if env else APP_ROOT / "build"


def import_wrapper():
    """The `lumra_wrapper` module, its directory put first on `sys.path` before the import."""
    where = str(build_dir())
    if where not in sys.path:
        sys.path.insert(0, where)
    try:
        return importlib.import_module("lumra_wrapper")
    except ImportError as e:
        raise DatabaseError(f"cannot import lumra_wrapper from {where}: {e}") from None


class Database:
    """One `Client` at a time; `connected` is False until `connect` succeeded and again
    once a request finds the connection gone."""

    def __init__(self):
        self._client = None
        self.remote = None
        self.connected = False
        self.writable = False
        self.was_connected = False

    def connect(self, remote):
        """Connects to `remote` and asks for the access right; raises ConnectFailed."""
        self.close()
        client = import_wrapper().Client()
        try:
            client.connect(remote.host, remote.port)
        except RuntimeError as e:
            raise ConnectFailed(remote, str(e)) from None
        reply = client.access()
        if not reply["ok"]:
            client.close()
            raise ConnectFailed(remote, f"{reply['error_code']}: {reply['message']}")
        self._client = client
        self.remote = remote
        self.connected = True
        self.was_connected = True
        self.writable = reply.get("access") == "read-write"

    def close(self):
        if self._client is not None:
            self._client.close()
        self._client = None
        self.connected = False
        self.writable = False

    def alive(self):
        """Asks the server; a connection found gone is closed here."""
        if not self.connected:
            return False
        reply = self._client.access()
        if reply["ok"]:
            self.writable = reply.get("access") == "read-write"
            return True
        if reply["error_code"] == "INTERNAL":
            self.close()
            return False
        return True

    def request(self, op, *args, **kwargs):
        """Runs one request; raises NotConnected, RequestTooLarge for a request over one
        frame (not sent, the connection stays), or ServerRefused for the server's refusal
        (TooLarge for an answer over one frame).

        The client answers its own failures (transport, decoding) as INTERNAL and drops the
        connection; a second question tells those apart from a server-side INTERNAL."""
        if not self.connected:
            raise NotConnected()
        size = text_bytes(args) + text_bytes(kwargs)
        if size > FRAME_LIMIT:
            raise RequestTooLarge(op, size)
        try:
            reply = _set_aside(op, getattr(self._client, op)(*args, **kwargs))
        except UnicodeError:       # a text argument the module cannot send as UTF-8
            raise NotText(op) from None
        if reply["ok"]:
            return reply
        # the library's own refusal, for the few bytes of encoding over the texts
        over = _REQUEST_TOO_LARGE.match(reply.get("message", ""))
        if reply["error_code"] == "INTERNAL" and over:
            raise RequestTooLarge(op, int(over.group(1)))
        if reply["error_code"] == "INTERNAL" and not self.alive():
            raise NotConnected()
        if is_too_large(reply["error_code"], reply.get("message", "")):
            raise TooLarge(op, reply)
        raise ServerRefused(op, reply)

    def list_kind(self, kind, tags=None, unreadable=None):
        """The objects of one kind (dictionaries of the module), in the server's order; the
        keys of those set aside are added to the list `unreadable` when given."""
        reply = self.request("list", kind, tags or [])
        if unreadable is not None:
            unreadable += reply.get("unreadable", [])
        return reply["objects"]

    def get(self, key, unreadable=None):
        """The object dictionary of `key`, or None when the server has no such key or it is
        set aside (its key then added to `unreadable` when given)."""
        try:
            reply = self.request("get", key)
        except ServerRefused as e:
            if e.error_code == "NOT_FOUND":
                return None
            raise
        if unreadable is not None:
            unreadable += reply.get("unreadable", [])
        objects = reply.get("objects") or []
        return objects[0] if objects else None
