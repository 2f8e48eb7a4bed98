"""What the program relies on at the session boundary: method names, reply form, views and
the test hooks."""
import json
import os
import pathlib
import re
import subprocess
import time

import pytest

from clients.user.gui_session.app import METHOD_NAMES, SessionApp
from session_data import assert_reply_form, first_value

ROOT = pathlib.Path(__file__).resolve().parents[2]

GUI = ROOT / "clients" / "gui"

# A session call with its method named in place: py_call_s1(embed, "save_doc", ...) or
# embed.call_long("get_fps").
_NAMED_CALL = re.compile(r'(?:\bpy_call_\w+\(\s*[\w.>-]+\s*,|\bcall_(?:void|bool|str|long)\()\s*"(\w+)"')
# A helper that passes its `method` parameter on to a call, and a local `method` chosen among
# literals (the choices of its conditional).
_METHOD_PARAM = re.compile(r"\b(\w+)\(([^()]*\bconst char\* method\b[^()]*)\)\s*\{")
_METHOD_LOCAL = re.compile(r"\bconst char\* method = ([^;]*);")
_LITERAL = re.compile(r'"(\w+)"')
_CHOICE = re.compile(r'[?:]\s*"(\w+)"')


def _call_args(text, start):
    """The top-level arguments of the call whose '(' is at text[start]."""
    depth, args, begin = 0, [], start + 1
    for i in range(start, len(text)):
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                return args + [text[begin:i].strip()]
        elif c == "," and depth == 1:
            args.append(text[begin:i].strip())
            begin = i + 1
    return args


def program_methods():
    """Every session method the program's sources call (the module function get_app aside)."""
    sources = [p.read_text(encoding="utf-8") for p in sorted(GUI.rglob("*.cpp"))]
    names = set()
    helpers = {}
    for text in sources:
        names.update(_NAMED_CALL.findall(text))
        for expr in _METHOD_LOCAL.findall(text):
            names.update(_CHOICE.findall(expr))
        for m in _METHOD_PARAM.finditer(text):
            params = m.group(2).split(",")
            helpers[m.group(1)] = next(i for i, p in enumerate(params) if p.split()[-1] == "method")
    for text in sources:
        for name, index in helpers.items():
            for m in re.finditer(rf"\b{name}\(", text):
                args = _call_args(text, m.end() - 1)
                literal = _LITERAL.fullmatch(args[index]) if index < len(args) else None
                if literal:
                    names.add(literal.group(1))
    return names


# The view object exactly as the program writes its defaults.
PROGRAM_VIEW = ('{"wavelength_um":0.55,"nx":128,"ny":128,"x0":0,"x1":1,"y0":0,"y1":1,'
                '"raster_method":"fourier","plot_T_override":null,"plot_P_atm":1,"plot_n":50,'
                '"mesh_n_u":24,"mesh_n_v":48,"films_mode":"layers_3d",'
                '"films_halfspace_margin":0.15}')


@pytest.fixture
def configured(app, write_config):
    app.load_config(write_config([("a", "127.0.0.1", 1)]), "a")
    return app


def test_every_method_the_program_calls_exists(configured):
    called = program_methods()
    # One of each way the sources name a method: in the call, through a helper, in a local.
    assert {"save_doc", "get_fps", "tree_click", "films_default_roi_json"} <= called
    assert sorted(m for m in called if not callable(getattr(configured, m, None))) == []
    # The session strips these names off the errors it words (userize_message).
    assert METHOD_NAMES == called


@pytest.mark.parametrize("method, args, read", [
    ("shell_json", ("material",), ["connected", "writable", "status", "editor_open",
                                   "has_object", "opened_key", "doc_id", "dirty", "zero_touch",
                                   "name", "comment", "material_type", "save_as_pending"]),
    ("remotes_json", (), ["connected", "remote", "writable"]),
    ("raster_view_json", (), ["raster_colormap"]),
    ("workspace_json", (), []),
    ("workspace_json", ("films",), []),
    ("dirty_queue_json", (), []),
    ("writeback_before_switch", ("geometry",), []),
    ("geometry_default_roi_json", (), []),
    ("films_default_roi_json", (), []),
])
def test_json_replies_keep_the_reading_rules(configured, method, args, read):
    assert_reply_form(getattr(configured, method)(*args), read)


def test_no_document_is_open_and_the_workspace_is_empty(configured):
    for kind in ("material", "geometry", "films"):
        shell = json.loads(configured.shell_json(kind))
        assert (shell["editor_open"], shell["has_object"], shell["doc_id"]) == (False, False, "")
        ws = json.loads(configured.workspace_json(kind))
        assert (ws["documents"], ws["editors"]) == ([], [])
    assert json.loads(configured.dirty_queue_json())["entries"] == []
    assert json.loads(configured.geometry_default_roi_json())["bounds"] == []


@pytest.mark.parametrize("call", [
    lambda a: a.set_shell("material", "n", "t", "c"),
    lambda a: a.payload_json("films"),
])
def test_document_calls_without_a_document_fail(configured, call):
    with pytest.raises(LookupError, match=r"^no open (material|films) document$"):
        call(configured)


@pytest.mark.parametrize("call", [
    lambda a: a.view_json("geometry", "doc-1"),
    lambda a: a.films_default_roi_json("doc-1"),
])
def test_unknown_documents_are_refused(configured, call):
    with pytest.raises(LookupError, match="^unknown document: doc-1$"):
        call(configured)


@pytest.mark.parametrize("method", ["shell_json", "view_json", "tree_flat", "get_filter",
                                    "writeback_before_switch", "workspace_json"])
@pytest.mark.parametrize("kind", ["solution", "Material", ""])
def test_kind_texts_are_checked(configured, method, kind):
    if method == "workspace_json" and kind == "":
        return   # the form without a kind
    with pytest.raises(ValueError, match="^unknown kind: "):
        getattr(configured, method)(kind)


def test_view_reply_puts_the_view_object_where_the_program_cuts_it(configured):
    text = configured.view_json("geometry")
    reply = assert_reply_form(text, [])
    view = text[text.index("{", text.index('"view":')):]
    for key in ("wavelength_um", "nx", "ny", "x0", "x1", "y0", "y1", "raster_method",
                "plot_P_atm", "plot_n", "mesh_n_u", "mesh_n_v", "films_mode",
                "films_halfspace_margin"):
        assert first_value(view, key) == reply["view"][key], key
    assert reply["view"]["plot_T_override"] is None


def test_view_sent_by_the_program_is_kept_per_kind(configured):
    sent = PROGRAM_VIEW.replace('"nx":128', '"nx":300').replace('"plot_T_override":null',
                                                               '"plot_T_override":80')
    assert json.loads(configured.set_view("geometry", sent))["ok"] is True
    geo = json.loads(configured.view_json("geometry"))["view"]
    assert (geo["nx"], geo["plot_T_override"]) == (300, 80.0)
    assert json.loads(configured.view_json("films"))["view"]["nx"] == 128
    configured.set_view("geometry", PROGRAM_VIEW)
    assert json.loads(configured.view_json("geometry"))["view"]["plot_T_override"] is None


@pytest.mark.parametrize("text, error", [
    ('{"nx":nan}', "not valid JSON"),
    ('{"nx":NaN}', "'nx' has the wrong type"),
    ('{"x0":NaN}', "'x0' must be finite"),
    ('{"x0":Infinity}', "'x0' must be finite"),
    ('[1]', "must be a JSON object"),
    ('{"zoom":2}', "'zoom' is unknown"),
    ('{"nx":1.5}', "'nx' has the wrong type"),
    ('{"nx":true}', "'nx' has the wrong type"),
    ('{"raster_method":"nearest"}', "'raster_method' is out of range"),
    ('{"films_mode":"flat"}', "'films_mode' is out of range"),
    ('{"wavelength_um":"0.55"}', "'wavelength_um' has the wrong type"),
])
def test_bad_view_is_refused_and_the_view_stays(configured, text, error):
    configured.set_language("en")
    before = configured.view_json("geometry")
    with pytest.raises(ValueError) as e:
        configured.set_view("geometry", text)
    assert error in str(e.value)
    assert configured.view_json("geometry") == before


@pytest.mark.parametrize("text, member, value", [
    ('{"x0":1000.0002,"x1":1000.0001}', "x1", 1000.0001),   # a region still being typed
    ('{"y1":0}', "y1", 0.0),
    ('{"wavelength_um":0}', "wavelength_um", 0.0),       # the first keystroke of "0.633"
    ('{"nx":0}', "nx", 0),
    ('{"plot_n":-1,"mesh_n_u":0}', "plot_n", -1),
])
def test_view_being_typed_is_kept_as_typed(configured, text, member, value):
    configured.set_view("geometry", text)
    assert json.loads(configured.view_json("geometry"))["view"][member] == value


def test_filter_is_kept_per_kind(configured):
    configured.set_filter("material", "玻璃 bk7")
    assert configured.get_filter("material") == "玻璃 bk7"
    assert configured.get_filter("films") == ""


def test_hooks_slow_connect_fail_once_and_call_log(write_config, tmp_path):
    log = tmp_path / "calls.jsonl"
    app = SessionApp({"LUMRA_SESSION_SLOW_CONNECT": "0.3",
                      "LUMRA_SESSION_FAIL": "get_fps, shell_json",
                      "LUMRA_SESSION_LOG": str(log)})
    app.load_config(write_config([("a", "127.0.0.1", 1)]))
    with pytest.raises(RuntimeError, match=r"^injected failure of get_fps "):
        app.get_fps()
    with pytest.raises(RuntimeError, match=r"^injected failure of shell_json "):
        app.shell_json("films")
    assert app.get_fps() == 60 and json.loads(app.shell_json("films"))["ok"]
    start = time.monotonic()
    with pytest.raises(RuntimeError, match="no remote selected"):
        app.connect_and_refresh()
    assert time.monotonic() - start >= 0.3
    calls = [json.loads(line) for line in log.read_text(encoding="utf-8").splitlines()]
    assert [(c["method"], c["args"]) for c in calls] == [
        ("load_config", [app._config.path]), ("get_fps", []), ("shell_json", ["films"]),
        ("get_fps", []), ("shell_json", ["films"]), ("connect_and_refresh", [])]


@pytest.mark.parametrize("value", ["soon", "-1", "nan"])
def test_bad_slow_connect_value_is_refused(value):
    with pytest.raises(ValueError, match="LUMRA_SESSION_SLOW_CONNECT must be a number"):
        SessionApp({"LUMRA_SESSION_SLOW_CONNECT": value})


def test_fresh_isolated_interpreter_imports_the_package_like_the_program(tmp_path, write_config):
    """As the program does: application root first on sys.path, Python's environment ignored,
    UTF-8 mode; the database module comes from LUMRA_BUILD_DIR."""
    empty = tmp_path / "no-build"
    empty.mkdir()
    script = (
        "import sys; sys.path.insert(0, sys.argv[1])\n"
        "import clients.user.gui_session as s\n"
        "a = s.get_app(); a.load_config(sys.argv[2], 'a')\n"
        "print(a.get_language(), a.get_fps())\n"
        "try:\n    a.connect_and_refresh()\nexcept RuntimeError as e:\n    print(e)\n")
    env = dict(os.environ, LUMRA_BUILD_DIR=str(empty), PYTHONPATH="/nonexistent")
    out = subprocess.run(["/usr/bin/python3", "-I", "-X", "utf8", "-c", script, str(ROOT),
                          write_config([("a", "127.0.0.1", 1)])],
                         capture_output=True, text=True, env=env, timeout=30)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == [
        "zh 60", f"cannot import lumra_wrapper from {empty}: No module named 'lumra_wrapper'"]
