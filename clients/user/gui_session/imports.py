"""The import draft: the one import in progress, its rows and checks, edits, replies, apply.

`import_probe` reads the files of a ";"-joined path text by extension: ".agf" → format
"agf" (imports_agf), ".gds" and ".oas" → "gds" (imports_gds), ".stl" → "stl", several files
allowed (imports_stl), ".csv" and ".txt" → "curve", the file on the n side (imports_curve).
Other extensions, film files (".vlct") among them, are refused.

Rows are checked, in this order: a problem of the file itself, a name that is empty or
holds a quote, a backslash or a control character, a material key that is no material (all
"other"), an empty region; a name repeated in the list ("dup_list"); a name that is a key of
the database ("dup_catalog"). The database's keys are those of the session's listings (a
kind it does not list yet is listed once, and then kept like the others), so a refresh
brings in other clients' keys, and the apply's write catches a key taken since. A check
looks again only at the rows an edit changed, and an edit that changes nothing is answered
with the reply held. A row that is not OK is reported unselected. Row and side problems come
inside an ok reply; ok false only for a body that is malformed, names a row out of range or
belongs to another format.

Draft reply (raw UTF-8, "ok" and "message" first, row flags as arrays of "true"/"false"
texts, no NaN): "format", "catalog_name" (agf, stl, curve), "error", "can_apply",
"categories_csv", "status_summary_ok", "status_summary_dup_list", "status_summary_dup_catalog",
"status_summary_other", then the lists of the format.

A layout row is counted before it is flattened: one whose estimated JSON text is over one
frame is not flattened, and one flattened is measured exactly. A row whose item would not fit
one frame with its name and material is not OK, its error giving the size and the limit. An
apply whose chosen rows, with the categories, hold more than one frame is refused before
their objects are made. A call that runs out of memory answers which files or rows were too
large, with an answer made before the call.

`import_apply` writes the selected OK rows (the curve material) in one BATCH_PUT: key and
"name" = the row's name, tags = the categories, plus the state tag for materials. Layout rows
become 2D collections of "poly" shapes with "roi_um", mesh rows "fem" shapes, glass rows and
the curve materials; the stored objects join their kind's listing. The reply names
"focus_kind"; that kind's tree query is cleared.
"""
import json
import json.encoder
import math
import os

from . import imports_agf, imports_curve, imports_gds, imports_stl, materials
from .database import FRAME_LIMIT, DatabaseError, NotConnected, ServerRefused, mib
from .documents import collector_paused, split_tags
from .imports_files import FileRefused, Worded
from .replies import data, dumps, failure

FORMATS = {".agf": "agf", ".gds": "gds", ".oas": "gds", ".stl": "stl", ".csv": "curve",
           ".txt": "curve"}
FOCUS_KIND = {"agf": "material", "curve": "material", "gds": "geometry", "stl": "geometry"}
DEFAULT_MATERIAL = "pd/glass_n15"
STATE_TAGS = ("state:Solid", "state:Liquid", "state:GasOrVacuum")
_STATE_READ = {"state:Solid": 0, "state:Liquid": 1, "state:GasOrVacuum": 2, "state:Gas": 2}
ALL_KINDS = ("material", "geometry", "films", "solution")
STATUSES = ("ok", "dup_list", "dup_catalog", "other")
_SIDES = ("n", "k")


class DraftRefused(Worded):
    """An edit or apply the draft does not take (ok false)."""


# ---------------------------------------------------------------------------------------------
# the draft

class Side:
    """One side's sample table; `say` words a file's refusal (None: in English)."""

    def __init__(self, side, path="", say=None):
        self.side, self.path, self.s_lam, self.s_y, self.say = side, path, 1.0, 1.0, say
        self.y_kind = side
        self.x, self.y, self.error = [], [], ""
        self.read()

    def read(self):
        self.x, self.y, self.error = [], [], ""
        if self.path:
            try:
                self.x, self.y = imports_curve.read_table(self.path, self.s_lam, self.s_y,
                                                          self.y_kind)
            except imports_curve.TableError as e:
                self.error = e.worded(self.say) if self.say else str(e)


class Draft:
    """Rows: dicts with "name", "selected", "material", "state" (an index), "read_error",
    the reader's data, and once checked "status", "error" and "chosen" (selected and OK).

    What the checks and the reply keep between edits: the rows of each name, the rows an
    edit changed since the last check, the counts of the checked rows' statuses and of the
    chosen ones, each row's JSON texts in the reply's lists, and the reply itself until
    something changes."""

    def __init__(self, fmt, catalog_name, rows):
        self.format, self.catalog_name, self.rows = fmt, catalog_name, rows
        self.categories = ""
        self.error = ""
        self.can_apply = False
        self.curve_name, self.curve_state, self.curve_status = "", 0, "ok"
        self.sides = {}
        self.select_ok = False
        self.names = {}              # name -> indices of the rows that hold it
        for i, r in enumerate(rows):
            self.names.setdefault(r["name"], set()).add(i)
        self.stale = set(range(len(rows)))
        self.against = None          # what the rows were last checked against
        self.taken = set()           # keys an apply found taken
        self.counts = dict.fromkeys(STATUSES, 0)
        self.chosen = 0
        self.pieces = [None] * len(rows)
        self.lists = None            # the text of the reply's lists
        self.reply = None            # the reply held, and the draft-wide values it shows
        self.replied = None

    def changed(self, i):
        """Row i is to be checked again before the next reply."""
        self.stale.add(i)
        self.reply = None

    def rename(self, i, name):
        """Row i takes `name`; a row whose name stops or starts repeating is checked
        again."""
        old = self.rows[i]["name"]
        holders = self.names[old]
        holders.discard(i)
        if len(holders) == 1:
            self.stale |= holders
        elif not holders:
            del self.names[old]
        holders = self.names.setdefault(name, set())
        holders.add(i)
        if len(holders) == 2:
            self.stale |= holders
        self.rows[i]["name"] = name
        self.changed(i)

    def note_taken(self, keys):
        """Keys the server found taken: their rows are checked again."""
        self.taken.update(keys)
        for key in keys:
            self.stale |= self.names.get(key, set())
        self.reply = None


def _split_paths(text):
    return [p.strip() for p in (text or "").split(";") if p.strip()]


def probe(text, say=None):
    """A new draft of the path text, its files' refusals worded by `say` (the session's
    Texts.say; None: in English); raises DraftRefused."""
    paths = _split_paths(text)
    if not paths:
        raise DraftRefused("no file given")
    exts = [os.path.splitext(p)[1].lower() for p in paths]
    for p, e in zip(paths, exts):
        if e not in FORMATS:
            raise DraftRefused(f"{e or os.path.basename(p)} files are not supported "
                               "(read: .agf, .gds, .oas, .stl, .csv, .txt)")
    fmts = {FORMATS[e] for e in exts}
    if len(fmts) > 1 or (len(paths) > 1 and fmts != {"stl"}):
        raise DraftRefused("several files can be imported together only as STL meshes")
    fmt = fmts.pop()
    try:
        if fmt == "agf":
            name, found = imports_agf.read(paths[0])
            rows = [{**r, "file": paths[0], "state": 0, "read_error": r.pop("error")}
                    for r in found]
            return _with_rows(Draft(fmt, name, rows))
        if fmt == "gds":
            rows = [{**r, "name": f"{r['cell']}_L{r['layer']}D{r['datatype']}",
                     "material": DEFAULT_MATERIAL, "roi": list(r["bbox"]),
                     "read_error": r.pop("error") or ("" if r["polygons"] is not None else
                                   imports_gds.too_large(r["counts"], DEFAULT_MATERIAL))}
                    for r in imports_gds.read(paths[0])]
            return _with_rows(Draft(fmt, "", rows))
    except FileRefused as e:
        raise DraftRefused.of(e) from None
    if fmt == "stl":
        rows = []
        for p in paths:
            r = imports_stl.read(p)
            error = r.pop("error")
            if isinstance(error, Worded):
                error = error.worded(say) if say else str(error)
            rows.append({**r, "material": DEFAULT_MATERIAL, "read_error": error})
        name = rows[0]["name"] if len(rows) == 1 else ""
        return _with_rows(Draft(fmt, name, rows))
    draft = Draft(fmt, os.path.splitext(os.path.basename(paths[0]))[0], [])
    draft.curve_name = draft.catalog_name
    draft.sides = {"n": Side("n", paths[0], say), "k": Side("k", say=say)}
    return draft


def _with_rows(draft):
    for r in draft.rows:
        r["selected"] = True
    draft.select_ok = True       # the first check selects the rows that are OK
    return draft


# ---------------------------------------------------------------------------------------------
# checks

def name_problem(name):
    if not name.strip():
        return "the name is empty"
    if any(c in '"\\' or ord(c) < 0x20 or ord(c) == 0x7f for c in name):
        return "the name holds a quote, a backslash or a control character"
    return ""


def material_problem(key, material_keys):
    """Why a row's material key does not do; the database's material keys are None when
    they could not be read, and then only an empty key is a problem."""
    if not key:
        return "no material given"
    if material_keys is not None and key not in material_keys:
        return f"material '{key}' is not a material of the database"
    return ""


def _row_status(draft, r, taken, material_keys):
    if r["read_error"]:
        return "other", r["read_error"]
    error = name_problem(r["name"])
    if not error and "material" in r:
        error = material_problem(r["material"], material_keys)
    if not error and "roi" in r and not (r["roi"][1] > r["roi"][0]
                                         and r["roi"][3] > r["roi"][2]):
        error = "the ROI is empty (x1 must exceed x0, y1 must exceed y0)"
    if not error and draft.format == "gds":
        size = layout_bytes(r)
        if size > FRAME_LIMIT:
            error = imports_gds.too_large(r["counts"], r["material"], size)
    if error:
        return "other", error
    if len(draft.names[r["name"]]) > 1:
        return "dup_list", "the name repeats in the list"
    if taken(r["name"]):
        return "dup_catalog", "the name is a key of the database already"
    return "ok", ""


def layout_bytes(r, tags=()):
    """The bytes of a layout row's BATCH_PUT item as apply_items makes it: the kind, the
    tags and the payload, whose children are counted without being written."""
    head = dumps({"key": r["name"], "name": r["name"], "shape": "collection", "dim": "2d",
                  "roi_um": list(r["roi"]), "children": []})
    return (len(FOCUS_KIND["gds"]) + sum(len(t.encode("utf-8", "replace")) for t in tags)
            + len(head.encode("utf-8", "replace")) - len("[]")
            + imports_gds.stored_bytes(r["counts"], r["material"]))


def _check_row(draft, i, taken, material_keys):
    r = draft.rows[i]
    if "status" in r:
        draft.counts[r["status"]] -= 1
        draft.chosen -= r["chosen"]
    r["status"], r["error"] = _row_status(draft, r, taken, material_keys)
    if draft.select_ok:
        r["selected"] = r["status"] == "ok"
    r["chosen"] = r["selected"] and r["status"] == "ok"
    draft.counts[r["status"]] += 1
    draft.chosen += r["chosen"]
    draft.pieces[i] = None


def check(draft, keys, material_keys, writable, against=None):
    """Statuses, errors, the draft-wide error and can_apply, against the database's keys
    (both None when they could not be read: the draft-wide error says why). Only the rows
    an edit changed are checked again, unless `against` (what the keys were read from; None
    for unknown) differs from the last check's."""
    def taken(name):
        return keys is not None and (name in keys or name in draft.taken)
    if draft.format == "curve":
        return _check_curve(draft, taken, keys is not None, writable)
    if against is None or against != draft.against:
        draft.stale.update(range(len(draft.rows)))
        draft.against = against
    for i in draft.stale:
        _check_row(draft, i, taken, material_keys)
    if draft.stale:
        draft.stale.clear()
        draft.lists = draft.reply = None
    draft.select_ok = False
    draft.can_apply = bool(writable and keys is not None and draft.chosen)
    draft.error = "" if keys is not None else draft.error


def _check_curve(draft, taken, readable, writable):
    error = name_problem(draft.curve_name)
    status = "other" if error else "ok"
    if not error and taken(draft.curve_name):
        status, error = "dup_catalog", "the name is a key of the database already"
    sides = draft.sides.values()
    if not error and not any(s.path for s in sides):
        status, error = "other", "choose a sample table for n or k"
    if not error and any(s.error for s in sides):
        status, error = "other", "a sample table cannot be read"
    draft.curve_status = status
    if readable:
        draft.error = error
    draft.can_apply = bool(writable and readable and status == "ok")


# ---------------------------------------------------------------------------------------------
# edits

def _int(value, what):
    if isinstance(value, bool) or not isinstance(value, int):
        raise DraftRefused(f"{what} must be an integer")
    return value


def _text(value, what):
    if not isinstance(value, str):
        raise DraftRefused(f"{what} must be a text")
    return value


def _flag(value, what):
    if not isinstance(value, bool):
        raise DraftRefused(f"{what} must be true or false")
    return value


def _state(value):
    if _text(value, "state") not in _STATE_READ:
        raise DraftRefused(f"unknown state {value!r}")
    return _STATE_READ[value]


def _row_of(draft, fmt, value, what):
    if draft.format != fmt:
        raise DraftRefused(f"{what} does not fit a draft of format {draft.format}")
    if not isinstance(value, dict):
        raise DraftRefused(f"{what} must be a JSON object")
    i = _int(value.get("index"), f"{what}.index")
    if not 0 <= i < len(draft.rows):
        raise DraftRefused(f"row {i} is out of range (the draft has {len(draft.rows)} rows)")
    return i, value


def _roi(value):
    if not isinstance(value, list) or len(value) != 4 or not all(
            isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v)
            for v in value):
        raise DraftRefused("roi_um must be four finite numbers")
    return [imports_curve.single(v) for v in value]


def _set_row(draft, i, new):
    """The row's members from `new`; a row that changes is checked again."""
    row = draft.rows[i]
    if "name" in new and new["name"] != row["name"]:
        draft.rename(i, new.pop("name"))
    if any(row[member] != value for member, value in new.items()):
        row.update(new)
        draft.changed(i)


def _row_edit(draft, fmt, value, what, extra, more=None):
    i, value = _row_of(draft, fmt, value, what)
    new = {"selected": _flag(value.get("selected"), f"{what}.selected"),
           "name": _text(value.get("name"), f"{what}.name")}
    for member, read in extra.items():
        new[member] = read(value.get(member))
    _set_row(draft, i, {**new, **(more or {})})


def _side_edit(draft, side, value):
    if draft.format != "curve":
        raise DraftRefused(f"{side}_side does not fit a draft of format {draft.format}")
    try:
        path, s_lam, s_y, y_kind = imports_curve.side_params(side, value)
    except ValueError as e:
        raise DraftRefused(str(e)) from None

    def change():
        s = draft.sides[side]
        s.path, s.s_lam, s.s_y, s.y_kind = path, s_lam, s_y, y_kind
        s.read()
    return change


def update(draft, body):
    """Applies one edit body to the draft; raises DraftRefused and leaves it unchanged."""
    if not isinstance(body, dict) or not body:
        raise DraftRefused("the import edit is not a JSON object with members")
    keys = set(body)
    if keys & {"films_name", "films_categories", "reverse_layers"}:
        raise DraftRefused("film-file drafts are not supported")
    if keys == {"categories"}:
        draft.categories = _text(body["categories"], "categories")
    elif keys == {"select_all"}:
        flag = _flag(body["select_all"], "select_all")
        for i, r in enumerate(draft.rows):
            _set_row(draft, i, {"selected": flag and r.get("status") == "ok"})
    elif keys == {"glass_row"}:
        _row_edit(draft, "agf", body["glass_row"], "glass_row", {"state": _state})
    elif keys == {"stl_row"}:
        _row_edit(draft, "stl", body["stl_row"], "stl_row",
                  {"material": lambda v: _text(v, "stl_row.material")})
    elif keys == {"gds_row"}:
        i, value = _row_of(draft, "gds", body["gds_row"], "gds_row")
        if "reset_bbox" in value:
            if _flag(value["reset_bbox"], "reset_bbox"):
                _set_row(draft, i, {"roi": list(draft.rows[i]["bbox"])})
        else:
            roi = _roi(value.get("roi_um"))
            _row_edit(draft, "gds", value, "gds_row",
                      {"material": lambda v: _text(v, "gds_row.material")}, {"roi": roi})
    elif keys in ({"n_side"}, {"k_side"}):
        side = keys.pop()[0]
        _side_edit(draft, side, body[side + "_side"])()
    elif keys == {"name", "state", "categories", "n_side", "k_side"}:
        if draft.format != "curve":
            raise DraftRefused(f"a sample-table catalog edit does not fit a draft of format "
                               f"{draft.format}")
        name = _text(body["name"], "name")
        state = _state(body["state"])
        categories = _text(body["categories"], "categories")
        changes = [_side_edit(draft, s, body[s + "_side"]) for s in _SIDES]
        draft.curve_name, draft.curve_state, draft.categories = name, state, categories
        for change in changes:
            change()
    else:
        raise DraftRefused("unknown import edit: " + ", ".join(sorted(keys)))


# ---------------------------------------------------------------------------------------------
# replies

def _factor(v):
    return v if v is not None else "NaN"


def _flag_text(value):
    return '"true"' if value else '"false"'


def _selected(r):
    return _flag_text(r["chosen"])


def _ok(r):
    return _flag_text(r["status"] == "ok")


_string = json.encoder.encode_basestring     # a text as json.dumps writes it, raw UTF-8


def _quoted(member):
    return lambda r: _string(r[member])


# the lists of each format: (reply key, the JSON text of a row's element)
_LISTS = {
    "agf": (("glasses_file_names", _quoted("file")), ("glasses_names", _quoted("name")),
            ("glasses_states", lambda r: _string(STATE_TAGS[r["state"]])),
            ("glasses_errors", _quoted("error")), ("glasses_selected", _selected),
            ("glasses_status_ok", _ok)),
    "gds": (("gds_cells", _quoted("cell")),
            ("gds_layer_labels", lambda r: _string(f"{r['layer']}/{r['datatype']}")),
            ("gds_names", _quoted("name")), ("gds_materials", _quoted("material")),
            ("gds_roi", lambda r: dumps(r["roi"])), ("gds_selected", _selected),
            ("gds_status_ok", _ok), ("gds_errors", _quoted("error"))),
    "stl": (("stl_names", _quoted("name")), ("stl_materials", _quoted("material")),
            ("stl_file_names", lambda r: _string(os.path.basename(r["file"]))),
            ("stl_mesh_summaries", _quoted("summary")), ("stl_selected", _selected),
            ("stl_status_ok", _ok), ("stl_mesh_ok", lambda r: _flag_text(r["mesh_ok"])),
            ("stl_errors", _quoted("error"))),
}


def _lists_text(draft):
    """The reply's lists, ", " first, from each row's texts (made again for the rows
    checked since)."""
    if draft.lists is None:
        columns = _LISTS[draft.format]
        pieces = draft.pieces
        for i, p in enumerate(pieces):
            if p is None:
                r = draft.rows[i]
                pieces[i] = tuple(text(r) for _, text in columns)
        draft.lists = "".join(f', "{key}": [' + ", ".join(p[c] for p in pieces) + "]"
                              for c, (key, _) in enumerate(columns))
    return draft.lists


def draft_reply(draft):
    """The whole draft as checked last; held until a row or a draft-wide value changes."""
    shown = (draft.error, draft.can_apply, draft.categories)
    if draft.reply is not None and draft.replied == shown:
        return draft.reply
    fields = {"format": draft.format}
    if draft.format in ("agf", "stl", "curve"):
        fields["catalog_name"] = draft.catalog_name
    counts = (draft.counts if draft.format != "curve"
              else {s: int(s == draft.curve_status) for s in STATUSES})
    fields.update(error=draft.error, can_apply=draft.can_apply,
                  categories_csv=draft.categories,
                  **{"status_summary_" + s: counts[s] for s in STATUSES})
    if draft.format != "curve":
        draft.reply = data(True, "", **fields)[:-1] + _lists_text(draft) + "}"
        draft.replied = shown
        return draft.reply
    n, k = draft.sides["n"], draft.sides["k"]
    fields.update(name=draft.curve_name, state=STATE_TAGS[draft.curve_state],
                  n_path=n.path, k_path=k.path,
                  n_s_lam=_factor(n.s_lam), n_s_y=_factor(n.s_y),
                  k_s_lam=_factor(k.s_lam), k_s_y=_factor(k.s_y), k_y_kind=k.y_kind,
                  n_ok=not n.error, k_ok=not k.error, n_error=n.error, k_error=k.error,
                  n_preview_x=n.x, n_preview_y=n.y, k_preview_x=k.x, k_preview_y=k.y)
    return data(True, "", **fields)


# ---------------------------------------------------------------------------------------------
# apply

def _curve_body(draft):
    body = materials.blank()
    for name, s in draft.sides.items():
        if s.path:
            body[name] = imports_curve.tabulated(body[name], s.x, s.y)
    return body


def apply_refusal(draft):
    """Why the draft cannot be applied, "" when it can. A row the user selected that is not
    OK now (its key taken since it was shown, for one) stops the whole apply; the program
    sends each row's flag as it shows it just before applying."""
    if draft.can_apply and draft.format == "curve":
        return ""
    if draft.format == "curve":
        return draft.error or "the sample-table material cannot be imported"
    bad = [r for r in draft.rows if r["selected"] and r["status"] != "ok"]
    taken = [r["name"] for r in bad if r["status"] == "dup_catalog"]
    if taken:
        return f"key already taken: {', '.join(taken)}; nothing was imported"
    if bad:
        return (f"row '{bad[0]['name']}' cannot be imported: {bad[0]['error']}; "
                "nothing was imported")
    if draft.format == "gds" and draft.can_apply:
        tags = split_tags(draft.categories)
        size = sum(layout_bytes(r, tags) for r in draft.rows if r["chosen"])
        if size > FRAME_LIMIT:
            return (f"the selected rows are too large to send to the database in one piece: "
                    f"{mib(size)} MiB, at most {mib(FRAME_LIMIT)} MiB; nothing was imported")
    return "" if draft.can_apply else draft.error or "no row is selected"


def apply_items(draft):
    """(focus kind, BATCH_PUT items) of the draft's chosen rows."""
    tags = split_tags(draft.categories)

    def item(kind, name, body, extra_tags=()):
        payload = {"key": name, "name": name, **body}
        return {"kind": kind, "tags": list(dict.fromkeys(tags + list(extra_tags))),
                "payload_json": dumps(payload)}
    if draft.format == "curve":
        return "material", [item("material", draft.curve_name, _curve_body(draft),
                                 [STATE_TAGS[draft.curve_state]])]
    chosen = [r for r in draft.rows if r["selected"]]
    if draft.format == "agf":
        items = [item("material", r["name"], r["body"], [STATE_TAGS[r["state"]]])
                 for r in chosen]
    elif draft.format == "gds":
        with collector_paused():
            items = [item("geometry", r["name"], imports_gds.shape(r, r["material"], r["roi"]))
                     for r in chosen]
    else:
        items = [item("geometry", r["name"], imports_stl.shape(r, r["material"]))
                 for r in chosen]
    return FOCUS_KIND[draft.format], items


# ---------------------------------------------------------------------------------------------
# the session methods

def _parse_body(text):
    def refuse(word):
        raise DraftRefused(f"{word} is not a number the import takes")
    try:
        return json.loads(text, parse_constant=refuse)
    except DraftRefused:
        raise
    except (TypeError, ValueError):
        raise DraftRefused("the import edit is not JSON") from None


class _AnyOf:
    """The keys of any of some listings."""

    def __init__(self, listings):
        self._listings = list(listings)

    def __contains__(self, key):
        return any(key in listing for listing in self._listings)


class ImportMethods:
    """The import methods of the application object (mixed into SessionApp)."""

    _import = None

    def _import_keys(self):
        """(database keys, material keys, what they were read from) of the session's
        listings, a kind not listed yet listed now; (None, None, None) with the draft's
        error set when they cannot be read."""
        try:
            if not self._db.connected:
                raise NotConnected()
            listings = {kind: self._listing(kind) for kind in ALL_KINDS}
        except DatabaseError as e:
            self._import.error = self._lib.refusal(e)
            return None, None, None
        return _AnyOf(listings.values()), listings["material"], self._listings.version

    def _import_checked(self):
        keys, material_keys, against = self._import_keys()
        check(self._import, keys, material_keys, self._db.connected and self._db.writable,
              against)
        return draft_reply(self._import)

    def import_probe(self, paths):
        # made before the read: memory may stay short while a read that ran out is answered
        no_memory = failure(f"{'; '.join(_split_paths(paths))}: too large to read into "
                            "memory; no import was started")
        try:
            self._import = probe(paths, self._texts.say)
        except DraftRefused as e:
            return failure(e.worded(self._texts.say))
        except MemoryError:
            self._import = None
        if self._import is None:       # after the except block, which held the read's memory
            return no_memory
        # the checks ask the listings, not the server: a new draft asks once whether the
        # connection stands
        if self._db.connected and not self._db.alive():
            self._note_failure()
        return self._import_checked()

    def import_update(self, body):
        if self._import is None:
            return failure("no import in progress")
        try:
            update(self._import, _parse_body(body))
        except DraftRefused as e:
            return failure(str(e))
        return self._import_checked()

    def import_cancel(self):
        self._import = None

    def import_apply(self):
        draft = self._import
        if draft is None:
            return failure("no import in progress", focus_kind="")
        self._import_checked()
        if not self._db.connected:
            return failure(self._lib.refusal(NotConnected()), focus_kind="")
        if not self._db.writable:
            return failure("the database is read-only here: nothing was imported",
                           focus_kind="")
        refusal = apply_refusal(draft)
        if refusal:
            return failure(refusal, focus_kind="")
        names = ", ".join(r["name"] for r in draft.rows if r["chosen"]) or draft.curve_name
        no_memory = failure(f"too large to write out in memory: {names}; nothing was imported",
                            focus_kind="")
        items = None
        try:
            kind, items = apply_items(draft)
        except MemoryError:
            pass
        if items is None:              # after the except block, which held the items made
            return no_memory
        try:
            reply = self._request(self._db.request, "batch_put", items)
        except ServerRefused as e:
            if e.error_code == "ALREADY_EXISTS":
                keys = list(e.reply.get("restricted_keys") or [])
                draft.note_taken(keys)     # the rows show it, whatever the listings say
                taken = ", ".join(keys) or e.server_message
                return failure(f"key already taken: {taken}; nothing was imported",
                               focus_kind="")
            return failure(self._lib.refusal(e), focus_kind="")
        except DatabaseError as e:
            return failure(self._lib.refusal(e), focus_kind="")
        self._import = None
        self._kinds[kind].filter = ""
        self._listings.put_many(kind, [
            self._listed_entry(kind, stored["key"], item["tags"], "", item["payload_json"])
            for item, stored in zip(items, reply["objects"])])
        keys = [stored["key"] for stored in reply["objects"]]
        return data(True, f"imported {len(items)} object(s)", focus_kind=kind, keys=keys)

    # --- sample table into the open material

    def _curve_params(self, side, params):
        try:
            path, s_lam, s_y, y_kind = imports_curve.parse_params(side, params)
        except ValueError as e:
            raise DraftRefused(str(e)) from None
        if not path:
            raise DraftRefused("no file given")
        try:
            return imports_curve.read_table(path, s_lam, s_y, y_kind)
        except imports_curve.TableError as e:
            raise DraftRefused.of(e) from None

    def preview_material_curve(self, side, params):
        try:
            x, y = self._curve_params(side, params)
        except DraftRefused as e:
            return failure(e.worded(self._texts.say), x=[], y=[])
        return data(x=x, y=y)

    def import_material_curve(self, side, params):
        """Replaces that side's table of the open material document (unsaved)."""
        try:
            x, y = self._curve_params(side, params)
        except DraftRefused as e:
            return failure(e.worded(self._texts.say))
        doc = self._shell_doc("material")
        body = dict(doc.body)
        body[side] = imports_curve.tabulated(materials.from_stored(body)[side], x, y)
        doc.body = body
        doc.touch()
        return data(side=side, points=len(x))
