"""Test data helpers: objects stored straight through lumra_wrapper, the program's way of
reading a reply (the first occurrence of a key anywhere in the text), and replies compared as
numbers where they hold computed floats."""
import json
import math
import re
import time

import numpy as np


def put_objects(server, objects):
    """Stores (kind, tags, payload dict[, comment]) rows; returns the keys in order."""
    import lumra_wrapper
    client = lumra_wrapper.Client()
    client.connect(server.host if hasattr(server, "host") else "127.0.0.1", server.port)
    keys = []
    for row in objects:
        kind, tags, payload = row[:3]
        reply = client.put(kind, list(tags), json.dumps(payload, ensure_ascii=False),
                           row[3] if len(row) > 3 else "")
        assert reply["ok"], reply
        keys.append(reply["key"])
    client.close()
    return keys


def opened(app, kind, key):
    """Opens `key` as the tree's click does; the document id."""
    reply = json.loads(app.tree_click(kind, key))
    assert reply["ok"], reply
    return reply["doc_id"]


def stored_payload(server, key):
    """The payload of `key` as the server holds it, read straight through lumra_wrapper;
    None when the server has no such key."""
    import lumra_wrapper
    client = lumra_wrapper.Client()
    client.connect("127.0.0.1", server.port)
    reply = client.get(key)
    client.close()
    return json.loads(reply["objects"][0]["payload_json"]) if reply["ok"] else None


def first_value(text, key):
    """The program's reading of a single value: the first `"key":` anywhere in the text."""
    i = text.find(f'"{key}":')
    assert i >= 0, key
    rest = text[i + len(key) + 3:].lstrip(" ")
    if rest.startswith('"'):
        return json.loads(rest[:rest.index('"', 1) + 1])
    return json.loads(re.match(r"[^,\]}]*", rest).group(0).strip())


def assert_json_close(got, want, rtol=1e-9, atol=0.0, tolerances=None):
    """Two JSON texts (or parsed values) hold the same keys, list lengths, texts, booleans and
    integers exactly, and the same floats within `rtol` and `atol` (-0.0 equals 0.0). Computed
    floats differ in their last digits between CPUs (numpy picks its kernels by vector unit), so
    a reply recorded on one machine is compared this way. `tolerances` maps a member name to
    the `atol` of the numbers below it (a member rounded to fewer decimals)."""
    tolerances = tolerances or {}

    def walk(a, b, at, tol):
        where = at or "the reply"
        if isinstance(b, float) or isinstance(a, float):
            assert isinstance(a, (int, float)) and not isinstance(a, bool), f"{where}: {a!r} != {b!r}"
            assert isinstance(b, (int, float)) and not isinstance(b, bool), f"{where}: {a!r} != {b!r}"
            assert math.isclose(a, b, rel_tol=rtol, abs_tol=tol), f"{where}: {a!r} != {b!r}"
        elif isinstance(b, dict):
            assert isinstance(a, dict) and list(a) == list(b), f"{where}: keys {list(a)} != {list(b)}"
            for k in b:
                walk(a[k], b[k], f"{at}.{k}" if at else k, tolerances.get(k, tol))
        elif isinstance(b, list):
            assert isinstance(a, list) and len(a) == len(b), f"{where}: length {len(a)} != {len(b)}"
            for i, (x, y) in enumerate(zip(a, b)):
                walk(x, y, f"{at}[{i}]", tol)
        else:
            assert type(a) is type(b) and a == b, f"{where}: {a!r} != {b!r}"

    walk(json.loads(got) if isinstance(got, str) else got,
         json.loads(want) if isinstance(want, str) else want, "", atol)


def assert_reply_form(text, scalars_read):
    """One line of raw UTF-8 JSON, `ok` then `message` first, and each scalar the program
    reads found where the program looks for it."""
    assert "\n" not in text and "\\u" not in text
    reply = json.loads(text)
    assert list(reply)[:2] == ["ok", "message"]
    for key in scalars_read:
        assert first_value(text, key) == reply[key], key
    return reply


def other_client(server, calls):
    """Another client's requests: each (method, *args) runs on one connection and must
    succeed."""
    import lumra_wrapper
    client = lumra_wrapper.Client()
    client.connect("127.0.0.1", server.port)
    for method, *args in calls:
        reply = getattr(client, method)(*args)
        assert reply["ok"], (method, args, reply)
    client.close()


def layout_raster(devserver, connect, kids, region, nx, ny):
    """The real part of the "overlap" raster (ny x nx over region x0, x1, y0, y1) of a layout
    of `kids` on air, stored by another client and opened in a fresh session."""
    stored = {"key": "layout", "name": "layout", "shape": "collection", "dim": "2d",
              "background": {"$ref": "air"}, "children": kids}
    other_client(devserver, [("put", "geometry", [], json.dumps(stored), "")])
    app = connect(devserver, language="en")
    doc = app._ws.docs[opened(app, "geometry", "layout")]
    x0, x1, y0, y1 = region
    reply = json.loads(app.rasterization_json(json.dumps(
        {"nx": nx, "ny": ny, "x0": x0, "x1": x1, "y0": y0, "y1": y1, "wavelength_um": 0.55,
         "raster_method": "overlap"}), doc.doc_id))
    assert reply["ok"], reply
    return np.array(reply["data_re"]).reshape(ny, nx)


class CountingClient:
    """A lumra_wrapper.Client whose requests are counted by method; each waits `delay`
    seconds first (a simulated round trip)."""

    def __init__(self, client, delay=0.0):
        self._client = client
        self.delay = delay
        self.counts = {}
        self.keys = []          # (method, key) of each request with a key text first

    def __getattr__(self, name):
        fn = getattr(self._client, name)
        if name in ("connect", "close"):
            return fn

        def call(*args, **kwargs):
            self.counts[name] = self.counts.get(name, 0) + 1
            if args and isinstance(args[0], str):
                self.keys.append((name, args[0]))
            if self.delay:
                time.sleep(self.delay)
            return fn(*args, **kwargs)
        return call

    def take(self):
        """The requests counted since the last take."""
        total = sum(self.counts.values())
        self.counts = {}
        self.keys = []
        return total


def preview_normals(rep):
    """The normals the program draws a mesh reply with: its own when there are as many as
    positions, else area-weighted sums over the triangles, normalised (the up normal where
    they cancel)."""
    V = np.array(rep["positions"], float).reshape(-1, 3)
    N = np.array(rep["normals"], float).reshape(-1, 3)
    if N.shape == V.shape:
        return N
    T = np.array(rep["indices"], np.int64).reshape(-1, 3)
    face = np.cross(V[T[:, 1]] - V[T[:, 0]], V[T[:, 2]] - V[T[:, 0]])
    N = np.zeros_like(V)
    for k in range(3):
        np.add.at(N, T[:, k], face)
    length = np.linalg.norm(N, axis=1)
    N[length > 1e-12] /= length[length > 1e-12][:, None]
    N[length <= 1e-12, 1] = 1.0
    return N


def count_requests(app, delay=0.0):
    """Counts the requests of the session's connection from now on."""
    app._db._client = CountingClient(app._db._client, delay)
    return app._db._client


def reference_documents(n):
    """(kind, tags, payload) rows: n materials and n geometries on them, then four documents
    with n distinct references each: "ref_2d" (n shapes on n materials), "ref_children"
    (n "$ref" children), "ref_3d" (n spheres on n materials) and "ref_film" (n layers)."""
    def mat(i):
        return {"$ref": f"m{i}"}
    rows = [("material", [], {"key": f"m{i}", "name": f"m{i}", "model": "constant",
                              "n": 1.3 + i / (10 * n), "k": 0.0}) for i in range(n)]
    rows += [("geometry", [], {"key": f"g{i}", "name": f"g{i}", "shape": "rect",
                               "center": [float(i), 0.0], "halfwidth": [0.4, 0.4],
                               "material": mat(i)}) for i in range(n)]
    rows += [
        ("geometry", [], {"key": "ref_2d", "name": "2D", "shape": "collection", "dim": "2d",
                          "children": [{"shape": "rect", "center": [float(i), 0.0],
                                        "angle": 0.0, "halfwidth": [0.4, 0.4],
                                        "material": mat(i)} for i in range(n)]}),
        ("geometry", [], {"key": "ref_children", "name": "children", "shape": "collection",
                          "children": [{"$ref": f"g{i}"} for i in range(n)]}),
        ("geometry", [], {"key": "ref_3d", "name": "3D", "shape": "collection", "dim": "3d",
                          "children": [{"shape": "sphere", "center": [float(i), 0.0, 0.0],
                                        "radius": 0.4, "material": mat(i)}
                                       for i in range(n)]}),
        ("films", [], {"key": "ref_film", "name": "film", "incident": mat(0), "substrate": mat(1),
                       "layers": [{"material": mat(i), "thickness_um": 0.1}
                                  for i in range(n)]}),
    ]
    return rows


def fan_documents(dim="2d"):
    """(kind, tags, payload) rows of geometries whose references fan out, each leaf a circle
    (a sphere for "3d") on "fan_m": "fan" holds the leaf and 8 references to itself; "g0" to
    "g7" each hold ten references to the next, g7 the leaf; "w0" to "w3" the same, three
    levels of ten (1,000 copies of the leaf); "mc_a" and "mc_b" are Maxwell Garnett materials
    each the other's host. "plain" is a 2-level collection: 30 references to geometries of
    the leaf. "holes" holds the leaf, a reference to the missing "fan_none" and one to "deep0",
    whose chain of references reaches the leaf in "deep4", past the depth a view follows."""
    leaf = ({"shape": "circle", "center": [0.0, 0.0], "angle": 0.0, "radius": 0.3}
            if dim == "2d" else
            {"shape": "sphere", "center": [0.0, 0.0, 0.0], "euler_angles": [0.0, 0.0, 0.0],
             "radius": 0.3})
    leaf["material"] = {"$ref": "fan_m"}

    def collection(key, children):
        return ("geometry", [], {"key": key, "name": key, "shape": "collection", "dim": dim,
                                 "children": children})

    def chain(prefix, levels):
        return [collection(f"{prefix}{i}", [{"$ref": f"{prefix}{i + 1}"}] * 10 if i < levels
                           else [leaf]) for i in range(levels + 1)]
    mixture = {"type": "maxwell_garnett", "volume_fraction": 0.2,
               "inclusion": {"$ref": "fan_m"}}
    return ([("material", [], {"key": "fan_m", "name": "fan_m", "model": "constant",
                               "n": 1.5, "k": 0.0}),
             ("material", [], {"key": "mc_a", "name": "mc_a", **mixture,
                               "host": {"$ref": "mc_b"}}),
             ("material", [], {"key": "mc_b", "name": "mc_b", **mixture,
                               "host": {"$ref": "mc_a"}}),
             collection("fan", [leaf] + [{"$ref": "fan"}] * 8)]
            + chain("g", 7) + chain("w", 3)
            + [collection(f"p{i}", [dict(leaf, center=[float(i)] + leaf["center"][1:])])
               for i in range(30)]
            + [collection("plain", [{"$ref": f"p{i}"} for i in range(30)])]
            + [collection(f"deep{i}", [{"$ref": f"deep{i + 1}"}] if i < 4 else [leaf])
               for i in range(5)]
            + [collection("holes", [leaf, {"$ref": "fan_none"}, {"$ref": "deep0"}])])


# The session's calls on one document, run in a child process so that a caller can bound them
# in time: argv root, configuration, kind, key, raster request, then the calls by name; the
# open (tree_click) is the call "open" and must come first. One line of JSON per call as it
# ends: {"call", "seconds", "reply"}, a JSON reply parsed, a plain text or bool as it is.
CALLS_CHILD = r"""
import json, sys, time
sys.path.insert(0, sys.argv[1])
from clients.user.gui_session import get_app
app = get_app()
app.load_config(sys.argv[2], "db")
app.connect_and_refresh()
kind, key, raster = sys.argv[3:6]
doc = []


def open_doc():
    reply = app.tree_click(kind, key)
    doc.append(json.loads(reply)["doc_id"])
    return reply


calls = {"open": open_doc,
         "viz_mode": lambda: app.geometry_viz_mode(doc[0]),
         "rasterizable": lambda: app.geometry_is_rasterizable(doc[0]),
         "roi": lambda: app.geometry_default_roi_json(doc[0]),
         "raster": lambda: app.rasterization_json(raster, doc[0]),
         "mesh": lambda: app.geometry_mesh_json(doc[0]),
         "validate": lambda: app.validate_doc(kind),
         "save": lambda: app.save_doc(doc[0]),
         "plot": lambda: app.plot_nk_json(doc[0])}
for name in sys.argv[6:]:
    start = time.perf_counter()
    reply = calls[name]()
    seconds = time.perf_counter() - start
    if isinstance(reply, str) and reply.startswith("{"):
        reply = json.loads(reply)
    print(json.dumps({"call": name, "seconds": seconds, "reply": reply}), flush=True)
"""


def calls_child(root, config, kind, key, raster, calls):
    """The command line of CALLS_CHILD for the session package under `root`."""
    return ["/usr/bin/python3", "-X", "utf8", "-c", CALLS_CHILD, str(root), str(config), kind,
            key, raster, *calls]


# The program's readers of a reply (gui_json.cpp): a text value is read up to its closing
# quote, "\n", "\r", "\t" decoded and any other escape taken as the character after the
# backslash ("\u0007" reads "u0007"); a list of texts takes the character after every
# backslash. Its buffers keep at most their size less one byte, cut on a character boundary.

def program_string(text, key):
    i = text.index(f'"{key}":') + len(key) + 3
    while text[i] == " ":
        i += 1
    assert text[i] == '"', key
    out, i = [], i + 1
    while text[i] != '"':
        if text[i] == "\\":
            i += 1
            out.append({"n": "\n", "r": "\r", "t": "\t"}.get(text[i], text[i]))
        else:
            out.append(text[i])
        i += 1
    return "".join(out)


def program_tags(text, key):
    i = text.index("[", text.index(f'"{key}":')) + 1
    tags = []
    while text[i] != "]":
        if text[i] == '"':
            out, i = [], i + 1
            while text[i] != '"':
                if text[i] == "\\":
                    i += 1
                out.append(text[i])
                i += 1
            tags.append("".join(out))
        i += 1
    return ",".join(tags)


def program_cut(text, size):
    raw = text.encode("utf-8")[:size - 1]
    return raw.decode("utf-8", "ignore")


def program_frame(app, kind):
    """The header the program holds after shell_json, sent back as every frame sends it."""
    shell = app.shell_json(kind)
    app.set_shell(kind, program_cut(program_string(shell, "name"), 512),
                  program_cut(program_tags(shell, "tags"), 1024),
                  program_cut(program_string(shell, "comment"), 2048))
