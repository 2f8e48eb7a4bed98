"""The session when the answer to a read cannot be held: the read fails as a lost connection,
and every later call answers (none reads from the middle of the answer left behind)."""
import json
import pathlib
import subprocess

from session_data import put_objects

ROOT = pathlib.Path(__file__).resolve().parents[2]

# The session in a child process: connected while the geometry is small, then, after another
# client made it larger than the headroom, capped at what it maps plus the headroom. argv:
# root, configuration, port. One line of JSON per call: {"call", "reply"}.
CAPPED_SESSION = r"""
import json, resource, sys
sys.path.insert(0, sys.argv[1])
from clients.user.gui_session import get_app
from clients.user.gui_session.database import import_wrapper
app = get_app()
app.load_config(sys.argv[2], "db")
app.connect_and_refresh()
other = import_wrapper().Client()
other.connect("127.0.0.1", int(sys.argv[3]))
assert other.edit("big", json.dumps({"key": "big", "name": "big", "shape": "rect",
                                     "center": [0.0, 0.0], "halfwidth": [0.4, 0.4],
                                     "material": {"$ref": "m"}, "note": "x" * (64 << 20)}))["ok"]
other.close()
mapped = int(next(line for line in open("/proc/self/status")
                  if line.startswith("VmSize:")).split()[1]) << 10
resource.setrlimit(resource.RLIMIT_AS, (mapped + (32 << 20), resource.RLIM_INFINITY))
for name, call in [("open", lambda: app.tree_click("geometry", "big")),
                   ("refresh", app.refresh),
                   ("shell", lambda: app.shell_json("geometry"))]:
    try:
        reply = json.loads(call())
    except Exception as e:
        reply = f"{type(e).__name__}: {e}"
    print(json.dumps({"call": name, "reply": reply}), flush=True)
"""


def test_a_read_without_memory_is_a_lost_connection_and_the_next_call_answers(
        start_devserver, write_config):
    server = start_devserver("--db", ":memory:")
    put_objects(server, [
        ("material", [], {"key": "m", "name": "m", "model": "constant", "n": 1.5, "k": 0.0}),
        ("geometry", [], {"key": "big", "name": "big", "shape": "rect", "center": [0.0, 0.0],
                          "halfwidth": [0.4, 0.4], "material": {"$ref": "m"}})])
    config = write_config([("db", "127.0.0.1", server.port)], language="en")
    child = subprocess.run(["/usr/bin/python3", "-X", "utf8", "-c", CAPPED_SESSION, str(ROOT),
                            config, str(server.port)],
                           capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    replies = {line["call"]: line["reply"]
               for line in map(json.loads, child.stdout.splitlines())}
    assert replies["open"] == "NotConnected: not connected"
    lost = "Not connected to the database"
    assert replies["refresh"]["message"].count(lost) == 3, replies["refresh"]
    shell = replies["shell"]
    assert (shell["connected"], shell["status"]) == \
        (False, "The connection to the database was lost")
