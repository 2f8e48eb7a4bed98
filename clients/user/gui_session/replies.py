"""JSON replies as the program reads them: raw UTF-8, one line, `ok` and `message` first.

The program finds a key as its first quoted occurrence followed by a colon, so a reply
never repeats a top-level key inside a nested value that comes before it.

A long list of numbers (`Numbers`, a member of a reply or of an object in it) is written
from its numpy array without a Python object per number; the text is the one json gives
the list: Python's shortest round-trip form of each float ("0.25", "1e-05", "-0.0"),
integers in decimal. A value with a `json_text` (a number a float does not hold, kept as
its text) is written as that text.
"""
import json
import re
import secrets

import numpy as np

_CHUNK = 1 << 18               # numbers written at a time
_EXACT = 10 ** 15              # below this many units every decimal of them is a distinct float
_PAD = 0                       # a byte dropped from the text
_ZERO, _POINT, _MINUS = ord("0"), ord("."), ord("-")


class _NotWritten(Exception):
    """Values that are not of the forms written here: json writes the list."""


class Numbers:
    """A flat list of numbers in a reply: `values` (any shape, read in C order) as floats
    that np.round rounded to `digits` decimals, or integers when `digits` is None."""

    def __init__(self, values, digits=None):
        self.values = np.asarray(values).ravel()
        self.digits = digits

    def pieces(self, out):
        """Appends the JSON text of the list to `out` in pieces."""
        v = self.values
        texts = []
        try:
            for a in range(0, len(v), _CHUNK):
                texts.append(self._chunk(v[a:a + _CHUNK]))
        except _NotWritten:
            texts = [json.dumps(v.tolist(), allow_nan=False)]
        else:
            texts = ["["] + texts + ["]"]
            if len(v):
                texts[-2] = texts[-2][:-2]          # the last number has no ", "
        out += texts

    def _chunk(self, v):
        """The text of the numbers v, each followed by ", "."""
        if self.digits is None:
            if v.dtype.kind not in "iu" or v.max() >= _EXACT or v.min() <= -_EXACT:
                raise _NotWritten
            return _text(np.abs(v.astype(np.int64)), v < 0, 0, False)
        d = self.digits
        if v.dtype != np.float64 or not 0 <= d <= 22:
            raise _NotWritten
        scale = float(10 ** d)                      # exact up to 10^22
        magnitude = np.abs(v)
        units = np.rint(magnitude * scale)
        # Each value is then units / 10^d correctly rounded, of at most 15 significant
        # digits: those digits are its shortest round-trip text.
        if not units.max() < _EXACT or np.any(units / scale != magnitude):
            raise _NotWritten                       # not rounded so, or not finite
        return _text(units.astype(np.int64), np.signbit(v), d, True)


def _unsigned(units):
    """The integers in the narrowest unsigned type that holds them: division by a constant
    is fastest there."""
    return units.astype(np.uint32) if units.max() < 2 ** 32 else units.astype(np.uint64)


def _text(units, negative, d, fractional):
    """The texts of units / 10^d (signs given apart), each followed by ", ": positional
    ("12.5", "0.0001", "3.0") from 1e-4 up, "1.25e-07" below; integers without a point.
    Rows of a byte table hold the texts, `_PAD` where a text is shorter."""
    whole = max(1, len(str(int(units.max()))) - d)
    width = 1 + whole + (1 + max(d, 1) if fractional else 0) + 2
    out = np.zeros((len(units), width), np.uint8)
    out[:, 0] = negative * np.uint8(_MINUS)
    rest = _unsigned(units)
    ten = rest.dtype.type(10)
    if fractional:
        point = whole + 1
        out[:, point] = _POINT
        out[:, point + 1] = _ZERO
        zeros = np.ones(len(units), bool)
        for col in range(point + d, point, -1):
            above = rest // ten
            digit = rest - above * ten
            rest = above
            if col > point + 1:                     # trailing zeros go; one decimal stays
                zeros &= digit == 0
                out[:, col] = (digit + _ZERO) * ~zeros
            else:
                out[:, col] = digit + _ZERO
    for col in range(whole, 0, -1):
        above = rest // ten
        digit = rest - above * ten
        # a leading zero goes; the units digit stays
        out[:, col] = digit + _ZERO if col == whole else (digit + _ZERO) * (rest != 0)
        rest = above
    if fractional and d > 4:
        small = (units > 0) & (units < 10 ** (d - 4))
        if small.any():
            out[small] = _exponent_rows(units[small], negative[small], d, width)
    out[:, -2] = ord(",")
    out[:, -1] = ord(" ")
    return _squeeze(out)


def _squeeze(rows):
    """The text of a byte table without its pads."""
    return rows.tobytes().translate(None, b"\0").decode("ascii")


def _exponent_rows(units, negative, d, width):
    """Rows of "d.ddde-XX" for 0 < units / 10^d < 1e-4, laid out as `_text` lays rows:
    such units have at most d - 4 digits, so the text is no longer than a positional one."""
    m = d - 4
    count = np.searchsorted(10 ** np.arange(16, dtype=np.int64), units, side="right")
    rest = _unsigned(units * 10 ** (m - count))    # m digits, the first not zero
    ten = rest.dtype.type(10)
    exponent = d - count + 1                       # the value is D.DDD x 10^-exponent
    out = np.zeros((len(units), width), np.uint8)
    out[:, 0] = negative * np.uint8(_MINUS)
    zeros = np.ones(len(units), bool)
    for col in range(m + 1, 2, -1):                # the digits after the point
        above = rest // ten
        digit = rest - above * ten
        rest = above
        zeros &= digit == 0
        out[:, col] = (digit + _ZERO) * ~zeros
    out[:, 1] = rest + _ZERO
    out[:, 2] = _POINT * ~zeros                    # no point without digits after it
    out[:, m + 2] = ord("e")
    out[:, m + 3] = _MINUS
    out[:, m + 4] = exponent // 10 + _ZERO
    out[:, m + 5] = exponent % 10 + _ZERO
    return out


def _holds_numbers(value):
    return any(isinstance(v, Numbers) or (isinstance(v, dict) and _holds_numbers(v))
               for v in value.values())


def _pieces(value, out):
    if isinstance(value, Numbers):
        value.pieces(out)
    elif isinstance(value, dict) and _holds_numbers(value):
        out.append("{")
        for i, (k, v) in enumerate(value.items()):
            out.append((", " if i else "") + json.dumps(k, ensure_ascii=False) + ": ")
            _pieces(v, out)
        out.append("}")
    else:
        out.append(json_text(value, ensure_ascii=False, allow_nan=False))


def json_text(value, **options):
    """json.dumps(value, **options), a value with a `json_text` written as that text."""
    raw, mark = [], []

    def default(o):
        text = getattr(o, "json_text", None)
        if not isinstance(text, str):
            raise TypeError(f"Object of type {type(o).__name__} is not JSON serializable")
        if not mark:
            mark.append(secrets.token_hex(8))
        raw.append(text)
        return f"\0{mark[0]}:{len(raw) - 1}\0"
    text = json.dumps(value, default=default, **options)
    if not raw:
        return text
    # the stand-in text as json wrote it, NUL escaped
    return re.sub(r'"\\u0000%s:([0-9]+)\\u0000"' % mark[0], lambda m: raw[int(m.group(1))], text)


def dumps(value):
    """One-line JSON with raw UTF-8 (no \\u escapes for non-ASCII text)."""
    out = []
    _pieces(value, out)
    return "".join(out)


def data(ok=True, message="", **fields):
    """A data reply: {"ok": ..., "message": ..., then the fields in the given order}."""
    return dumps({"ok": bool(ok), "message": message, **fields})


def failure(message, **fields):
    return data(False, message, **fields)


_SURROGATE = re.compile("[\ud800-\udfff]")
_BACKSLASH_OR_NUL = re.compile(r"\\(\\|u0000)")


def clean(text):
    """A reply as the program can take it: valid UTF-8 without NUL. A NUL (raw, or escaped
    in a JSON reply) and a lone surrogate become U+FFFD."""
    if not text.isascii():
        text = _SURROGATE.sub("\ufffd", text)
    text = text.replace("\0", "\ufffd")
    # one character is searched fast, and most texts hold no backslash
    if "\\" in text and "\\u0000" in text and text[:1] in "{[":
        text = _BACKSLASH_OR_NUL.sub(lambda m: "\ufffd" if m.group(1) != "\\" else m.group(0),
                                     text)
    return text


def storable(text):
    """A JSON text of dumps as it is stored: each lone surrogate escaped (the server takes
    UTF-8 only)."""
    if not text.isascii():
        text = _SURROGATE.sub(lambda m: f"\\u{ord(m.group()):04x}", text)
    return text
