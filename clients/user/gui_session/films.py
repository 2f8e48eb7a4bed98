"""Films documents: the body schema, the layer replies, the field setter and the checks.

Body (the stored payload without "key" and "name"); members not listed are kept as they are
(such as "design_wavelength_um"):
  "incident", "substrate"   {"$ref": key} of the half-space materials
  "layers"                  the stack from the incident side, each one of:
    {"type": "coating", "depth": µm, "is_incoherent": bool, "background_material": {"$ref"}}
    {"type": "media" | "scatterer", the same members and "geometry": {"$ref": key}}
    {"type": "coating_group", "repeat": n ≥ 1, "coatings": [{"depth", "is_incoherent",
     "background_material"}, ...]}
  A layer of another type is kept but not editable here; members a layer does not know are
  kept with it.

The sample set's simple forms are read into this schema: a layer {"material": {"$ref"},
"thickness_um"} is a "coating"; each of "groups" ({"repeat", "layers": [...]}) is a
"coating_group" placed before the layers, as in "(HL)^4 H".

Field paths (relative to the selected layer): "depth", "is_incoherent",
"background_material", "geometry" (media and scatterer), "repeat" (coating group),
"coatings.<j>.depth", "coatings.<j>.is_incoherent", "coatings.<j>.background_material".

Structure: a move takes the entry out and puts it back at the target index; a new layer
(0.1 µm, coherent) or coating comes last, a new coating group with one coating of the given
material, repeated once; a group keeps one coating; reversing turns the layers and the
coatings of every group.
"""
from . import documents as d
from .errors import SessionError

# (member, type) that a stored payload must hold with that type, when it holds it at all,
# to be opened as a document.
STRUCTURE = (("layers", list), ("groups", list))
LAYER_TYPES = ("coating", "media", "scatterer", "coating_group")
WITH_GEOMETRY = ("media", "scatterer")


def _coating_from(value):
    """A legacy {"material", "thickness_um"} layer as a coating; a schema one as it is."""
    if not isinstance(value, dict) or "type" in value:
        return value
    c = dict(value)
    if "material" in c and "background_material" not in c:
        c["background_material"] = c.pop("material")
    if "thickness_um" in c and "depth" not in c:
        c["depth"] = c.pop("thickness_um")
    c.setdefault("is_incoherent", False)
    return c


def from_stored(payload):
    body = dict(payload)
    layers = []
    groups = body.pop("groups", None)
    if isinstance(groups, list):
        for g in groups:
            if not isinstance(g, dict):
                continue
            group = {k: v for k, v in g.items() if k != "layers"}
            group["type"] = "coating_group"
            group.setdefault("repeat", 1)
            group["coatings"] = [_coating_from(c) for c in
                                 d.listed(g.get("layers")) or d.listed(g.get("coatings"))]
            for c in group["coatings"]:
                if isinstance(c, dict):
                    c.pop("type", None)
            layers.append(group)
    for layer in d.listed(body.get("layers")):
        if isinstance(layer, dict) and "type" not in layer:
            layer = {"type": "coating", **_coating_from(layer)}
        layers.append(layer)
    body["layers"] = layers
    return body


def blank():
    return {"layers": []}


def _position(items, index_text, path):
    """The index that a decimal text names in `items`; raises naming `path`."""
    try:
        i = int(index_text)
    except (TypeError, ValueError):
        raise SessionError("err.field.index", path=path, index=index_text,
                           count=len(items)) from None
    return d.at(path, items, i)


def _layer(body, index_text):
    layers = body["layers"]
    return layers[_position(layers, index_text, "layer")]


def _type(layer):
    return d.text_or(layer.get("type", "")) if isinstance(layer, dict) else ""


def repeat_of(group):
    """The repeat count of a coating group as stored; 1 for one that is not an integer."""
    return d.integer_or(group.get("repeat", 1), 1)


# ---------------------------------------------------------------------------------------------
# replies

def _label(i, layer):
    t = _type(layer) or "?"
    if t == "coating_group":
        return f"[{i}] coating_group ×{repeat_of(layer)} ({len(d.listed(layer.get('coatings')))})"
    mat = d.ref_key(layer.get("background_material")) if isinstance(layer, dict) else ""
    depth = d.finite_or(layer.get("depth"), None) if isinstance(layer, dict) else None
    return f"[{i}] {t}" + (f" · {mat}" if mat else "") + (f" · {depth:g} µm" if depth else "")


def layers_list(body):
    return {"labels": [_label(i, ly) for i, ly in enumerate(body["layers"])],
            "types": [_type(ly) or "?" for ly in body["layers"]]}


def _coating_fields(j, c):
    c = c if isinstance(c, dict) else {}
    mat = d.ref_key(c.get("background_material"))
    depth = d.finite_or(c.get("depth"), 0.1)
    return {"label": f"[{j}] {mat or '?'} · {depth:g} µm", "depth": depth,
            "is_incoherent": c.get("is_incoherent") is True, "background_material": mat}


def layer_fields(body, index_text, say):
    layer = _layer(body, index_text)
    t = _type(layer)
    if t not in LAYER_TYPES:
        return {"message": say("films.not_editable", type=t or "?"), "type": t or "?",
                "editable": False}
    out = {"type": t, "editable": True}
    if t == "coating_group":
        out["repeat"] = repeat_of(layer)
        out["coatings"] = [_coating_fields(j, c)
                           for j, c in enumerate(d.listed(layer.get("coatings")))]
        return out
    out.update({"depth": d.finite_or(layer.get("depth"), 0.1),
                "is_incoherent": layer.get("is_incoherent") is True,
                "background_material": d.ref_key(layer.get("background_material"))})
    if t in WITH_GEOMETRY:
        out["geometry"] = d.ref_key(layer.get("geometry"))
    return out


# ---------------------------------------------------------------------------------------------
# setting one field

def _set_ref(target, member, path, value):
    r = d.reference(path, value)
    if r is None:
        target.pop(member, None)
    else:
        target[member] = r


def _set_common(target, segs, path, value):
    if segs == ["depth"]:
        target["depth"] = d.size(path, value)
    elif segs == ["is_incoherent"]:
        target["is_incoherent"] = d.flag(path, value)
    elif segs == ["background_material"]:
        _set_ref(target, "background_material", path, value)
    else:
        raise d.unknown(path)


def set_layer_field(body, index_text, path, value_text):
    segs = d.split_path(path)
    value = d.parse_value(path, value_text)

    def change(b):
        layer = _layer(b, index_text)
        t = _type(layer)
        if t not in LAYER_TYPES:
            raise SessionError("films.not_editable", type=t or "?")
        if t == "coating_group":
            if segs == ["repeat"]:
                layer["repeat"] = d.integer(path, value, 1)
            elif segs[0] == "coatings" and len(segs) == 3 and isinstance(segs[1], int):
                coats = d.list_member(layer, "coatings")
                j = d.at(path, coats, segs[1])
                if not isinstance(coats[j], dict):
                    coats[j] = {}       # shown as an empty coating: an edit makes it one
                _set_common(coats[j], segs[2:], path, value)
            else:
                raise d.unknown(path)
        elif segs == ["geometry"] and t in WITH_GEOMETRY:
            _set_ref(layer, "geometry", path, value)
        else:
            _set_common(layer, segs, path, value)
    return d.edit_copy(body, change)


# ---------------------------------------------------------------------------------------------
# structure

def _new_coating(material_key):
    c = {"depth": 0.1, "is_incoherent": False}
    if d.text("material", material_key):
        c["background_material"] = d.ref(material_key)
    return c


def _moved(items, from_text, to_text, path):
    i, j = _position(items, from_text, path), _position(items, to_text, path)
    items.insert(j, items.pop(i))


def move_layer(body, from_text, to_text):
    return d.edit_copy(body, lambda b: _moved(b["layers"], from_text, to_text, "layer"))


def add_layer(body, t, material_key, geometry_key):
    """A copy with a new last layer; the geometry counts for media and scatterers only."""
    d.choice("type", t, LAYER_TYPES)
    d.text("geometry", geometry_key)
    if t == "coating_group":
        layer = {"type": t, "repeat": 1, "coatings": [_new_coating(material_key)]}
    else:
        layer = {"type": t, **_new_coating(material_key)}
        if t in WITH_GEOMETRY and geometry_key:
            layer["geometry"] = d.ref(geometry_key)
    return d.edit_copy(body, lambda b: b["layers"].append(layer))


def remove_layer(body, index_text):
    def change(b):
        del b["layers"][_position(b["layers"], index_text, "layer")]
    return d.edit_copy(body, change)


def reverse_layers(body):
    def change(b):
        b["layers"].reverse()
        for layer in b["layers"]:
            if _type(layer) == "coating_group" and isinstance(layer.get("coatings"), list):
                layer["coatings"].reverse()
    return d.edit_copy(body, change)


def _group(b, index_text):
    layer = _layer(b, index_text)
    if _type(layer) != "coating_group":
        raise SessionError("err.films.not_group", index=index_text)
    if not isinstance(layer.get("coatings"), list):
        layer["coatings"] = []
    return layer["coatings"]


def move_coating(body, index_text, from_text, to_text):
    return d.edit_copy(body, lambda b: _moved(_group(b, index_text), from_text, to_text,
                                              "coatings"))


def add_coating(body, index_text, material_key):
    return d.edit_copy(body, lambda b: _group(b, index_text).append(
        _new_coating(material_key)))


def remove_coating(body, index_text, coat_text):
    def change(b):
        coats = _group(b, index_text)
        j = _position(coats, coat_text, "coatings")
        if len(coats) <= 1:
            raise SessionError("err.field.keep", path="coatings", minimum=1)
        del coats[j]
    return d.edit_copy(body, change)


# ---------------------------------------------------------------------------------------------
# checks and extent

def _thin(value):
    v = d.finite_or(value, None)
    return v is None or not v > 0


def errors(body, known=lambda kind, key: True):
    """(path, text key[, values]) of the problems; `known(kind, key)` tells whether an object
    exists. Every problem of a layer has a path beginning with "layers[<i>]"."""
    out = []

    def check(where, value, text_key, kind="material"):
        found = d.ref_problem(where, value, kind, known, text_key)
        if found:
            out.append(found)
    for side in ("incident", "substrate"):
        check(side, body.get(side), "err.check.ref_missing")
    if not body["layers"]:
        out.append(("layers", "err.check.no_layers"))
    for i, layer in enumerate(body["layers"]):
        t = _type(layer)
        where = f"layers[{i}]"
        if t not in LAYER_TYPES:
            continue
        if t == "coating_group":
            if not d.listed(layer.get("coatings")):
                out.append((where + ".coatings", "err.check.no_coatings"))
            for j, c in enumerate(d.listed(layer.get("coatings"))):
                c = c if isinstance(c, dict) else {}
                check(f"{where}.coatings[{j}].background_material",
                      c.get("background_material"), "err.check.layer_material")
                if _thin(c.get("depth")):
                    out.append((f"{where}.coatings[{j}].depth", "err.check.depth"))
            continue
        check(where + ".background_material", layer.get("background_material"),
              "err.check.layer_material")
        if t in WITH_GEOMETRY:
            check(where + ".geometry", layer.get("geometry"), "err.check.layer_geometry",
                  "geometry")
        if _thin(layer.get("depth")):
            out.append((where + ".depth", "err.check.depth"))
    return out


def geometry_refs(body):
    """The geometry references of the media and scatterer layers."""
    return [layer["geometry"] for layer in body["layers"] if isinstance(layer, dict)
            and _type(layer) in WITH_GEOMETRY and d.ref_key(layer.get("geometry"))]


def region(body, x_range, margin):
    """[x0, x1, y0, y1] of the stack seen from the side: x over `x_range` (±0.5 µm when
    None), y from the incident half-space margin through the layers to the substrate one."""
    x0, x1 = x_range if x_range and x_range[1] > x_range[0] else (-0.5, 0.5)
    return [x0, x1, -margin, stack_depth(body) + margin]


def stack_depth(body):
    """The thickness of the whole stack, repeats unrolled, in µm."""
    total = 0.0
    for layer in body["layers"]:
        if _type(layer) == "coating_group":
            one = sum(d.finite_or(c.get("depth"), 0.0) for c in d.listed(layer.get("coatings"))
                      if isinstance(c, dict))
            total += one * max(1, repeat_of(layer))
        elif isinstance(layer, dict):
            total += d.finite_or(layer.get("depth"), 0.0)
    return total
