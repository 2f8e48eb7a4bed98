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

# The calls that take a session method's name, and the position of the name among their
# arguments: py_call_s1(embed, "save_doc", ...) and embed.call_long("get_fps").
_SINKS = re.compile(r"\b(py_call_\w+)\(|[.>](call_(?:void|bool|str|long))\(")
_LITERAL = re.compile(r'"(\w+)"')
_IDENT = re.compile(r"[A-Za-z_]\w*")
_FUNCTION = re.compile(r"(?:(\w+)::)?(\w+)\s*\(([^()]*)\)\s*(?:const\s*)?(?:noexcept\s*)?$")
_CONTROL = {"if", "for", "while", "switch", "catch", "return", "sizeof"}


def _masked(text):
    """The text with comments and the insides of string and character literals blanked, so
    that braces and commas are the code's own; every offset stays where it was."""
    out, i, n = list(text), 0, len(text)
    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2) + 2
        elif text[i] in "\"'":
            j = i + 1
            while j < n and text[j] != text[i]:
                j += 2 if text[j] == "\\" else 1
            i += 1   # the quotes stay
        else:
            i += 1
            continue
        out[i:j] = " " * (j - i)
        i = j + 1
    return "".join(out)


def _split_args(text, start):
    """(offset, text) of each top-level argument of the call whose '(' is at text[start]."""
    depth, args, begin = 0, [], start + 1
    for i in range(start, len(text)):
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                return args + [(begin, text[begin:i])]
        elif c == "," and depth == 1:
            args.append((begin, text[begin:i]))
            begin = i + 1
    return args


class _Source:
    def __init__(self, name, text):
        self.name, self.text, self.code = name, text, _masked(text)
        # Every brace block: (open, close, the text that leads up to it).
        self.blocks, stack, lead = [], [], 0
        for i, c in enumerate(self.code):
            if c == "{":
                stack.append((i, self.code[lead:i]))
                lead = i + 1
            elif c == "}":
                if stack:
                    open_, head = stack.pop()
                    self.blocks.append((open_, i, head))
                lead = i + 1
            elif c == ";":
                lead = i + 1

    def function_at(self, pos):
        """(name, parameters, body start) of the function around pos; a lambda counts as part
        of the function it is written in. None outside every function."""
        for open_, close, head in sorted(self.blocks, key=lambda b: b[0]):
            if open_ < pos < close:
                m = _FUNCTION.search(head.strip())
                if m and m.group(2) not in _CONTROL:
                    params = [p.split("=")[0].strip() for p in m.group(3).split(",")]
                    return m.group(2), params, open_
        return None

    def literals(self, begin, end):
        return _LITERAL.findall(self.text[begin:end])


def _is_declaration(arg):
    return re.search(r"\bchar\s*\*|\bstd::string\b|&", arg) is not None


def program_calls(files):
    """(methods, unresolved) of the program's session calls, read from {file name: text}.
    A method's name may be written in the call, in a local or a conditional, taken from a
    table, or passed down through parameters; any other name argument is unresolved and
    listed as "file:line: argument"."""
    sources = [_Source(name, text) for name, text in sorted(files.items())]
    methods, unresolved, seen = set(), [], set()

    def fail(src, pos, arg):
        line = src.text.count("\n", 0, pos) + 1
        unresolved.append(f"{src.name}:{line}: {arg.strip()}")

    def tables(name):
        found = []
        for src in sources:
            for m in re.finditer(rf"\b{name}\s*\[[^\]]*\]\s*=\s*\{{([^}}]*)\}}", src.code):
                found += src.literals(m.start(1), m.end(1))
        return found

    def resolve(src, pos, arg):
        """The literals the expression at src.text[pos:pos + len(arg)] can stand for."""
        code = src.code[pos:pos + len(arg)]
        lead = len(code) - len(code.lstrip())
        expr, pos = code.strip(), pos + lead
        if not expr:
            return fail(src, pos, arg)
        if expr[0] == "(" and _closing(expr, 0) == len(expr) - 1:
            return resolve(src, pos + 1, expr[1:-1])   # (...)
        top = _split_top(expr, "?")
        if top is not None:                      # cond ? a : b
            rest = top + 1
            colon = _split_top(expr[rest:], ":")
            if colon is None:
                return fail(src, pos, arg)
            resolve(src, pos + rest, expr[rest:rest + colon])
            return resolve(src, pos + rest + colon + 1, expr[rest + colon + 1:])
        if re.fullmatch(r'"\s*"', expr):
            lit = _LITERAL.fullmatch(src.text[pos:pos + len(expr)])
            return methods.add(lit.group(1)) if lit else fail(src, pos, arg)
        m = re.fullmatch(r"(\w+)\s*\[.*\]", expr)
        if m:                                     # kTable[i]
            names = tables(m.group(1))
            return methods.update(names) if names else fail(src, pos, arg)
        m = re.fullmatch(r"(\w+)(?:\.c_str\(\))?", expr)
        if not m:
            return fail(src, pos, arg)
        ident = m.group(1)
        fn = src.function_at(pos)
        if fn:
            name, params, body = fn
            # const char* method = ...; and every later assignment: any may reach the call
            sets = list(re.finditer(rf"\b{ident}\s*=\s*([^;=][^;]*);", src.code[body:pos]))
            for d in sets:
                resolve(src, body + d.start(1), d.group(1))
            if sets:
                return None
            index = next((i for i, p in enumerate(params) if _IDENT.findall(p)[-1:] == [ident]), None)
            if index is not None:                 # a parameter: every call of the function
                return callers(name, index, src, pos, arg)
        m = re.search(rf"\b{ident}\s*=\s*(\"[^\"]*\")\s*;", "".join(s.text for s in sources))
        if m:                                     # a named constant
            return methods.add(m.group(1).strip('"'))
        return fail(src, pos, arg)

    def callers(name, index, src, pos, arg):
        if (name, index) in seen:
            return None
        seen.add((name, index))
        found = False
        for other in sources:
            for m in re.finditer(rf"\b{name}\(", other.code):
                args = _split_args(other.code, m.end() - 1)
                if index >= len(args) or _is_declaration(args[index][1]):
                    continue
                found = True
                resolve(other, *args[index])
        return None if found else fail(src, pos, arg)

    for src in sources:
        for m in _SINKS.finditer(src.code):
            args = _split_args(src.code, m.end() - 1)
            index = 1 if m.group(1) else 0
            if index >= len(args) or _is_declaration(args[index][1]):
                continue
            fn = src.function_at(m.start())
            if fn and _SINKS.match(fn[0] + "(") or fn and fn[0].startswith("call_"):
                continue                          # the bridge passing its own name on
            resolve(src, *args[index])
    return methods, unresolved


def _closing(text, start):
    """Offset of the bracket that closes the one at text[start], or None."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] in "([{":
            depth += 1
        elif text[i] in ")]}":
            depth -= 1
            if depth == 0:
                return i
    return None


def _split_top(expr, mark):
    """Offset of the first `mark` outside brackets in expr, or None."""
    depth = 0
    for i, c in enumerate(expr):
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == mark and depth == 0 and expr[i:i + 2] != "::" and expr[i - 1:i + 1] != "::":
            return i
    return None


def program_sources():
    """Every source and header of the program."""
    return {str(p.relative_to(GUI)): p.read_text(encoding="utf-8")
            for p in sorted(GUI.rglob("*")) if p.suffix in (".cpp", ".h")}


# The view object exactly as the program writes its defaults.
PROGRAM_VIEW = ('{"wavelength_um":0.55,"nx":128,"ny":128,"x0":0,"x1":1,"y0":0,"y1":1,'
                '"raster_method":"fourier","plot_T_override":null,"plot_P_atm":1,"plot_n":50,'
                '"mesh_n_u":24,"mesh_n_v":48,"films_mode":"layers_3d",'
                '"films_halfspace_margin":0.15}')


@pytest.fixture
def configured(app, write_config):
    app.load_config(write_config([("a", "127.0.0.1", 1)]), "a")
    return app


@pytest.mark.parametrize("files, methods, unresolved", [
    ({"a.cpp": 'void f(PythonEmbed& e) { py_call_s1(e, "in_place", "not_a_method"); }'},
     {"in_place"}, []),
    ({"a.h": 'inline long f(App& a) { return a.embed.call_long("in_header"); }'}, {"in_header"}, []),
    ({"a.cpp": 'void f(App& a, bool b) {\n  const char* method = b ? "one" : (c ? "two" : "three");\n'
               '  py_call_v(a.embed, method);\n}'}, {"one", "two", "three"}, []),
    ({"a.cpp": 'void f(App& a, bool b) {\n  const char* method = "fallback";\n'
               '  if (b) method = "chosen";\n  py_call_v(a.embed, method);\n}'},
     {"fallback", "chosen"}, []),
    ({"a.h": 'inline constexpr const char* kNames[2] = {"first", "second"};',
      "b.cpp": 'void f(App& a, int i) { py_call_v(a.embed, kNames[i]); }'}, {"first", "second"}, []),
    ({"a.cpp": 'void step(App& a, const char* method) { py_call_v(a.embed, method); }\n'
               'void mid(App& a, int n, const char* name) { step(a, name); }\n'
               'void g(App& a) { mid(a, 1, "passed_down"); step(a, "direct"); }'},
     {"passed_down", "direct"}, []),
    ({"a.cpp": 'constexpr const char* kMethod = "named_once";\n'
               'void f(App& a) { py_call_v(a.embed, kMethod); }'}, {"named_once"}, []),
    ({"a.cpp": 'void f(App& a, const std::string& s) {\n'
               '  auto call = [&](const char* m) { py_call_v(a.embed, m); };\n'
               '  py_call_v(a.embed, s.substr(1).c_str());\n}'},
     set(), ["a.cpp:2: m", "a.cpp:3: s.substr(1).c_str()"]),
    ({"a.cpp": 'void f(App& a, const char* method) { py_call_v(a.embed, method); }'},
     set(), ["a.cpp:1: method"]),
])
def test_the_call_reader_resolves_or_lists_every_name(files, methods, unresolved):
    assert program_calls(files) == (methods, unresolved)


def test_every_method_the_program_calls_exists(configured):
    called, unresolved = program_calls(program_sources())
    assert unresolved == []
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


# workspace_json() without a kind is the form for every kind, not a refusal.
@pytest.mark.parametrize("method, kind", [
    (method, kind)
    for method in ("shell_json", "view_json", "tree_flat", "get_filter", "writeback_before_switch",
                   "workspace_json")
    for kind in ("solution", "Material", "")
    if (method, kind) != ("workspace_json", "")])
def test_kind_texts_are_checked(configured, method, kind):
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
