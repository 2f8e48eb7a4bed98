"""Glass catalogs (.agf): one material row per glass.

Reads: the catalog text, UTF-8 or UTF-16 with its byte-order mark, at most 64 MiB. Each
"NM <name> <formula> ..." record starts a glass; its "CD" record gives the dispersion
coefficients and its "LD" record the wavelength range in µm. Formula 2 (Sellmeier 1,
n² − 1 = K1 λ²/(λ² − L1) + K2 λ²/(λ² − L2) + K3 λ²/(λ² − L3)) is imported as the materials'
Sellmeier formula; a glass of another formula is kept as a row that cannot be imported.
Writes: rows {"name", "error", "body"} (body in the material schema, None when the
row cannot be imported).
"""
import math
import os

from . import materials
from .imports_files import FILE_LIMIT, FileRefused, decode_text, read_regular

SELLMEIER_1 = 2


def _numbers(words):
    try:
        values = [float(w) for w in words]
    except ValueError:
        return None
    return values if all(math.isfinite(v) for v in values) else None


def _body(formula, cd, ld):
    """The material body of a glass, or (None, why)."""
    if formula != SELLMEIER_1:
        return None, f"dispersion formula {formula} is not supported"
    if cd is None or len(cd) < 6:
        return None, "no CD record with six coefficients"
    k1, l1, k2, l2, k3, l3 = cd[:6]
    side = materials.new_side("formula")
    side["formula"] = "sellmeier"
    side["coefficients"] = [k1, k2, k3, l1, l2, l3]
    if ld is not None and len(ld) >= 2 and 0 < ld[0] < ld[1]:
        side["wl_window"] = {"wl_min_unbounded": False, "wl_max_unbounded": False,
                             "wl_min": ld[0], "wl_max": ld[1]}
    body = materials.blank()
    body["n"] = side
    return body, ""


def parse(text):
    """The rows of a catalog text, in file order."""
    glasses = []
    for line in text.splitlines():
        words = line.split()
        if not words:
            continue
        tag = words[0]
        if tag == "NM":
            formula = None
            if len(words) > 2:
                try:
                    formula = int(float(words[2]))
                except ValueError:
                    formula = None
            glasses.append({"name": words[1] if len(words) > 1 else "", "formula": formula,
                            "cd": None, "ld": None, "bad": ""})
        elif glasses and tag in ("CD", "LD"):
            values = _numbers(words[1:])
            if values is None:
                glasses[-1]["bad"] = f"{tag} record is not a list of finite numbers"
            else:
                glasses[-1][tag.lower()] = values
    rows = []
    for g in glasses:
        if g["bad"]:
            body, error = None, g["bad"]
        elif g["formula"] is None:
            body, error = None, "NM record without a dispersion formula number"
        else:
            body, error = _body(g["formula"], g["cd"], g["ld"])
        rows.append({"name": g["name"], "error": error, "body": body})
    return rows


def read(path):
    """(catalog name, rows) of an .agf file; raises FileRefused."""
    text = decode_text(read_regular(path, FILE_LIMIT), path, utf16=True)
    rows = parse(text)
    if not rows:
        raise FileRefused(f"no glass (NM record) in {path}")
    return os.path.splitext(os.path.basename(path))[0], rows
