"""The field paths of the setters, the values they take, and references.

Field paths (setters): segments joined by "."; a segment is a field name (letters, digits,
underscores) or a list index in decimal without sign or leading zeros; a last segment "add"
(value null) appends, "rem" (value: an index) removes. Values are JSON texts; the quoted texts
"NaN", "Infinity" and "-Infinity" are numbers that no field takes (JSON cannot store them):
they are refused as not finite, except by an open bound of a wavelength window, which keeps
the number it holds.

References are {"$ref": key} objects wherever they appear.
"""
import copy
import json
import math
import re
import sys

from .errors import SessionError
from .json_values import Unheld, _float, _int

_NAME = re.compile(r"^[A-Za-z0-9_]+$")
_INDEX = re.compile(r"^(0|[1-9][0-9]*)$")
_NON_FINITE_TEXTS = ("NaN", "Infinity", "-Infinity")
_FLOAT_MAX = int(sys.float_info.max)


# ---------------------------------------------------------------------------------------------
# references

def ref(key):
    return {"$ref": key} if key else None


def ref_key(value):
    """The key of a {"$ref": key} object; "" for anything else."""
    if isinstance(value, dict) and isinstance(value.get("$ref"), str):
        return value["$ref"]
    return ""


def ref_problem(where, value, kind, known, text_key):
    """(path, text key[, values]) of a reference that leads to no object of `kind`, or None.
    `known(kind, key)` is True for an object of `kind`, else the kind of the object the key
    names, or "" when the database lacks it: either is named."""
    key = ref_key(value)
    if not key:
        return where, text_key
    found = known(kind, key)
    if found is True or found == kind:
        return None
    if found:
        return where, "err.check.ref_kind", {"obj": key, "kind": found}
    return where, "err.check.ref_gone", {"obj": key}


def is_ref(value):
    """A {"$ref": ...} object; one whose key is not a text is a reference without a key."""
    return isinstance(value, dict) and "$ref" in value


# ---------------------------------------------------------------------------------------------
# paths and values

def split_path(path):
    """The segments of a field path: texts for names, ints for indices; raises naming it."""
    if not isinstance(path, str) or not path:
        raise SessionError("err.field.path", path=path)
    out = []
    for seg in path.split("."):
        if _INDEX.match(seg):
            out.append(int(seg))
        elif _NAME.match(seg) and not seg[0].isdigit():
            out.append(seg)
        else:
            raise SessionError("err.field.path", path=path)
    return out


_BARE_NON_FINITE = re.compile(r"(?<=[:,\[])(\s*)-?(?:nan|inf)\b", re.I)


_VALUE_HOOKS = {"parse_constant": lambda c: c, "parse_float": _float, "parse_int": _int}


def parse_value(path, text):
    """The JSON value of a value text; a number a float does not hold is an Unheld, as the
    reader of a stored payload has it. A composite value built with "%.9g" carries a NaN or
    an infinity as a bare word; such a word reads as the text "NaN"."""
    try:
        return json.loads(text, **_VALUE_HOOKS)
    except (TypeError, ValueError):
        pass
    try:
        return json.loads(_BARE_NON_FINITE.sub(r'\1"NaN"', text), **_VALUE_HOOKS)
    except (TypeError, ValueError):
        raise SessionError("err.field.json", path=path) from None


def _held(path, value):
    """Refuses a number that a float does not hold, as the reader of a stored payload does:
    a setter never stores what the document could not be opened with again."""
    if isinstance(value, Unheld) or (isinstance(value, int) and not isinstance(value, bool)
                                     and not -_FLOAT_MAX <= value <= _FLOAT_MAX):
        raise SessionError("err.field.unheld", path=path, value=short_number(
            value.text if isinstance(value, Unheld) else str(value)))


def short_number(text):
    """A number text for a message: a long one cut, with its length."""
    return text if len(text) <= 24 else f"{text[:12]}… ({len(text)} characters)"


def number(path, value):
    """A finite number (not a bool)."""
    if isinstance(value, str) and value in _NON_FINITE_TEXTS:
        raise SessionError("err.field.finite", path=path)
    _held(path, value)
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise SessionError("err.field.type", path=path)
    if not math.isfinite(value):
        raise SessionError("err.field.finite", path=path)
    return float(value)


def size(path, value):
    """A finite number above 0: lengths, radii, depths, scales."""
    v = number(path, value)
    if not v > 0:
        raise SessionError("err.field.positive", path=path)
    return v


def fraction(path, value):
    v = number(path, value)
    if not 0 <= v <= 1:
        raise SessionError("err.field.fraction", path=path)
    return v


def integer(path, value, minimum=None):
    if isinstance(value, str) and value in _NON_FINITE_TEXTS:
        raise SessionError("err.field.finite", path=path)
    _held(path, value)
    if isinstance(value, bool) or not isinstance(value, int):
        raise SessionError("err.field.type", path=path)
    if minimum is not None and value < minimum:
        raise SessionError("err.field.minimum", path=path, minimum=minimum)
    return value


def flag(path, value):
    if not isinstance(value, bool):
        raise SessionError("err.field.type", path=path)
    return value


def text(path, value):
    if not isinstance(value, str):
        raise SessionError("err.field.type", path=path)
    return value


def choice(path, value, choices):
    if text(path, value) not in choices:
        raise SessionError("err.field.choice", path=path, choices=", ".join(choices))
    return value


def reference(path, value):
    """A key text as a reference; the empty text removes it (None)."""
    return ref(text(path, value))


def index(path, value, count):
    """A list index below `count`."""
    i = integer(path, value)
    if not 0 <= i < count:
        raise SessionError("err.field.index", path=path, index=i, count=count)
    return i


def at(path, items, i):
    """items[i] for a path segment i; raises naming the path when out of range."""
    if not isinstance(i, int) or not 0 <= i < len(items):
        raise SessionError("err.field.index", path=path, index=i, count=len(items))
    return i


def unknown(path):
    return SessionError("err.field.unknown", path=path)


def number_list(value, path, length=None):
    """A list of finite numbers (of the given length)."""
    if not isinstance(value, list) or (length is not None and len(value) != length):
        raise SessionError("err.field.type", path=path)
    return [number(path, v) for v in value]


def edit_copy(body, change, keep=(), path=None, deep=True):
    """Runs change(copy) on a copy of `body` and returns the copy: a failing change leaves
    the body as it was. Without a path the copy is deep; with one (keys and list indices from
    the body down) only the containers along it are copied, one level each, and the member it
    ends at is copied deep (or one level when not `deep`): the change may alter that member
    and the containers above it, and the copy shares everything else with the body. The
    objects in `keep`, which no change alters in place, are shared instead of copied."""
    memo = {id(k): k for k in keep}

    def copied(node, rest):
        if not rest:
            return copy.deepcopy(node, memo) if deep else copy.copy(node)
        out = copy.copy(node)
        out[rest[0]] = copied(node[rest[0]], rest[1:])
        return out
    new = copy.deepcopy(body, memo) if path is None else copied(body, tuple(path))
    change(new)
    return new


def listed(value):
    """`value` when it is a list, else []: a stored member of another type reads as absent."""
    return value if isinstance(value, list) else []


def list_member(obj, name):
    """obj[name] as a list to edit: a stored value of another type gives way to an empty
    list."""
    if not isinstance(obj.get(name), list):
        obj[name] = []
    return obj[name]


def text_or(value, default=""):
    """`value` when it is a text, else `default`."""
    return value if isinstance(value, str) else default


def integer_or(value, default):
    """`value` when it is an integer (not a bool), else `default`."""
    return value if isinstance(value, int) and not isinstance(value, bool) else default


def wrong_member(payload, members):
    """The first of (member, type) that `payload` holds with a value of another type; ""."""
    for name, kind in members:
        if name in payload and not isinstance(payload[name], kind):
            return name
    return ""


def number_or_unheld(value, default):
    """finite_or(value, default), an Unheld kept: a simple form read into the schema keeps
    the number it could not hold."""
    return value if isinstance(value, Unheld) else finite_or(value, default)


def finite_or(value, default):
    """`value` as a float when it is a finite number, else `default`."""
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        return default
    return float(value)
