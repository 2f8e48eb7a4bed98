"""Sample tables: two columns, wavelength and value, read from a CSV or TXT file.

Reads: UTF-8 text (a byte-order mark dropped) of at most 4 MiB; columns separated by ",",
";", tabs or blanks; empty lines and lines starting with "#" skipped, and so are text lines
before the first line of numbers (a header). Writes: the points that would be stored,
wavelength in µm (first column × s_lam) and the value (second column × s_y), sorted by
wavelength; the factors are taken as the single-precision numbers the program holds. On the
k side with y_kind "alpha_per_um" the value is an absorption coefficient α in 1/µm and is
stored as k = α·λ/(4π). A line that is not two finite numbers, a repeated
wavelength or one not above 0 is refused with the line's number.
"""
import json
import math
import re

import numpy as np

from .imports_files import TABLE_LIMIT, FileRefused, Worded, decode_text, read_regular

Y_KINDS = {"n": ("n",), "k": ("k", "alpha_per_um")}
_SPLIT = re.compile(r"[,;\s]+")


class TableError(Worded):
    """Why a sample table or its parameters cannot be used."""


def single(value):
    """The shortest decimal of the single-precision number the program sent with nine
    digits: its 0.001 arrives as 0.00100000005 and would scale 400 nm to 0.40000002 µm."""
    v = float(value)
    if not math.isfinite(v) or abs(v) > 3.0e38:
        return v
    return float(repr(np.float32(v)))


def _number_or_none(value):
    """A float of a JSON number, or None (bools, texts such as "NaN", infinities)."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    v = float(value)
    return single(v) if math.isfinite(v) else None


def side_params(side, value):
    """(path, s_lam, s_y, y_kind) of a parameter object; raises ValueError when it is not
    one. A factor that is not a finite number comes back as None."""
    if not isinstance(value, dict):
        raise ValueError("the sample-table parameters are not a JSON object")
    path, y_kind = value.get("path", ""), value.get("y_kind", side)
    if not isinstance(path, str) or not isinstance(y_kind, str):
        raise ValueError("path and y_kind must be texts")
    if y_kind not in Y_KINDS[side]:
        raise ValueError(f"y_kind {y_kind!r} does not fit the {side} side")
    factors = []
    for name in ("s_lam", "s_y"):
        f = value.get(name, 1.0)
        if not (isinstance(f, str) or isinstance(f, (int, float)) and not isinstance(f, bool)):
            raise ValueError(f"{name} must be a number")
        factors.append(_number_or_none(f))
    return path, factors[0], factors[1], y_kind


def parse_params(side, text):
    """The parameter object text of the sample-table import of one side."""
    if side not in Y_KINDS:
        raise ValueError(f"unknown side {side!r} (expected n or k)")
    try:
        value = json.loads(text)
    except (TypeError, ValueError):
        raise ValueError("the sample-table parameters are not JSON") from None
    return side_params(side, value)


def parse_table(text, s_lam, s_y, y_kind):
    """(x, y) lists of a table text; raises TableError naming the line."""
    if s_lam is None or not s_lam > 0:
        raise TableError("the wavelength factor must be a finite number above 0")
    if s_y is None:
        raise TableError("the value factor must be a finite number")
    points, seen, started = [], {}, False
    for no, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        words = [w for w in _SPLIT.split(line) if w]
        try:
            values = [float(w) for w in words]
        except ValueError:
            values = None
        if values is None and not started:
            continue                      # header
        if values is None or len(values) != 2 or not all(map(math.isfinite, values)):
            raise TableError(f"line {no}: expected two numbers: {line[:60]}")
        started = True
        wl, y = values[0] * s_lam, values[1] * s_y
        if not (math.isfinite(wl) and math.isfinite(y)):
            raise TableError(f"line {no}: the scaled value is not finite")
        if not wl > 0:
            raise TableError(f"line {no}: wavelength {values[0]:g} is not above 0")
        if wl in seen:
            raise TableError(f"line {no}: wavelength {values[0]:g} repeats line {seen[wl]}")
        seen[wl] = no
        if y_kind == "alpha_per_um":
            y = y * wl / (4 * math.pi)
        points.append((wl, y))
    if not points:
        raise TableError("no lines of numbers")
    points.sort()
    return [p[0] for p in points], [p[1] for p in points]


def read_table(path, s_lam, s_y, y_kind):
    """(x, y) of a sample-table file; raises TableError (file problems included)."""
    try:
        text = decode_text(read_regular(path, TABLE_LIMIT), path)
    except FileRefused as e:
        raise TableError.of(e) from None
    return parse_table(text, s_lam, s_y, y_kind)


def tabulated(side, x, y):
    """A copy of a material side that holds the table (interpolation settings kept)."""
    out = dict(side)
    out["mode"] = "tabulated"
    out["curve"] = {**side.get("curve", {}), "x": list(x), "y": list(y)}
    return out
