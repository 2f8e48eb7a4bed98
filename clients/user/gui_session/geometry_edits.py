"""The edits of a geometry body: one field of a child or of a nested shape (the field paths of
geometry.py), the collection's dimension, and children and nested shapes added and removed.

Reads and writes the body (geometry.py): each member a field path names, "dim", the
"children" of the collection and of a shape, a new shape's members (new_shape), a mesh read
from an STL file ("mesh": "vertices", "triangles", "bbox"; "stl_file"). Each edit returns a
copy that shares with the body what it did not change (field_values.edit_copy).
"""
import copy

from . import documents as d
from .errors import SessionError
from .geometry_schema import (GENERATRIX_DEFAULTS, GENERATRIX_KINDS, GENERATRIX_TYPES,
                              LAYER_MEMBERS, SIZES, SOURCE_TYPES, TYPES_2D, TYPES_3D, _GEN_FLAGS,
                              _GEN_HEIGHTS, _GEN_SIZES, _GEN_TEXTS, _child, _nested, _numbers_or,
                              form_type, is_3d)
from .walks import COLLECTION, shape_type


def _set_generatrix(shape, rest, path, value):
    g = shape.get("generatrix")
    if not isinstance(g, dict):
        g = shape["generatrix"] = dict(GENERATRIX_DEFAULTS)
    m = rest[0] if len(rest) == 1 else None
    if m == "type":
        g["type"] = d.choice(path, value, GENERATRIX_TYPES)
    elif m == "kind":
        g["kind"] = d.choice(path, value, GENERATRIX_KINDS)
    elif m in _GEN_SIZES:
        g[m] = d.size(path, value)
    elif m in _GEN_HEIGHTS:
        g[m] = d.number(path, value)
    elif m in _GEN_FLAGS:
        g[m] = d.flag(path, value)
    elif m in _GEN_TEXTS:
        g[m] = d.text(path, value)
    else:
        raise d.unknown(path)


def _set_list_item(items, rest, path, value, make, check, keep=0):
    """"add" (null) appends make(items), "rem" removes the index while more than `keep`
    entries are left, "<i>[.<j>]" sets."""
    if rest == ["add"]:
        if value is not None:
            raise SessionError("err.field.type", path=path)
        items.append(make(items))
    elif rest == ["rem"]:
        i = d.index(path, value, len(items))
        if len(items) <= keep:
            raise SessionError("err.field.keep", path=path, minimum=keep)
        del items[i]
    elif rest and all(isinstance(s, int) for s in rest):
        target = items
        for s in rest[:-1]:
            target = target[d.at(path, target, s)]
            if not isinstance(target, list):
                raise d.unknown(path)
        if isinstance(target[d.at(path, target, rest[-1])], (list, dict)):
            raise d.unknown(path)
        target[rest[-1]] = check(path, value)
    else:
        raise d.unknown(path)


def _set_revolution(shape, segs, path, value):
    head = segs[0]
    if segs in (["nparam"], ["nint"]):
        shape[head] = d.integer(path, value, 1)
    elif segs == ["r_circ"]:
        shape[head] = d.size(path, value)
    elif head == "theta_breaks" and len(segs) == 2 and isinstance(segs[1], int):
        tb = d.list_member(shape, "theta_breaks")
        tb[d.at(path, tb, segs[1])] = d.number(path, value)
    elif head == "generatrix" and len(segs) > 1:
        _set_generatrix(shape, segs[1:], path, value)
    else:
        return False
    return True


def _import_stl(shape, path, value):
    """The mesh of an STL file, read as File → Import reads it (imports_stl)."""
    from . import imports_stl       # numpy-stl loads when a file is first read
    file_path = d.text(path, value)
    row = imports_stl.read(file_path, flags=False)
    if row["error"]:
        raise SessionError("err.stl.refused", detail=row["error"])
    V = row["vertices"]
    vertices, triangles = imports_stl.mesh_lists(row)
    shape["mesh"] = {"vertices": vertices, "triangles": triangles,
                     "bbox": [V.min(axis=0).tolist(), V.max(axis=0).tolist()]}
    shape["stl_file"] = file_path


def _set_source(shape, segs, path, value):
    src = shape.get("source")
    if not isinstance(src, dict):
        src = shape["source"] = {"shape": "sphere", "radius": 0.5}
    st = shape_type(src)
    head = segs[0]
    if segs == ["type"]:
        src["shape"] = d.choice(path, value, SOURCE_TYPES)
        for m, v in new_shape(src["shape"], "").items():   # the new type's sizes to start
            if m not in ("center", "euler_angles"):
                src.setdefault(m, v)
    elif len(segs) == 1 and head in SIZES.get(st, ()):
        src[head] = d.size(path, value)
    elif st == "revolution" and _set_revolution(src, segs, path, value):
        pass
    elif st == "fem" and segs == ["import_stl"]:
        _import_stl(src, path, value)
    elif st == "fem" and segs == ["scale"]:
        src["scale"] = d.size(path, value)
    else:
        raise d.unknown(path)


def _set_shape(shape, segs, path, value):
    t = shape_type(shape)
    head = segs[0]
    dims = 3 if t in TYPES_3D else 2
    if len(segs) == 1 and head in SIZES.get(t, ()):
        shape[head] = d.size(path, value)
    elif head == "halfwidth" and t in ("rect", "ellipse") and len(segs) == 2:
        hw = _numbers_or(shape.get("halfwidth"), 2, [0.5, 0.5])
        hw[d.at(path, hw, segs[1])] = d.size(path, value)
        shape["halfwidth"] = hw
    elif head == "center" and len(segs) == 2:
        c = _numbers_or(shape.get("center"), dims, [0.0] * dims)
        c[d.at(path, c, segs[1])] = d.number(path, value)
        shape["center"] = c
    elif head == "euler_angles" and dims == 3 and len(segs) == 2:
        e = _numbers_or(shape.get("euler_angles"), 3, [0.0] * 3)
        e[d.at(path, e, segs[1])] = d.number(path, value)
        shape["euler_angles"] = e
    elif segs == ["angle"] and dims == 2:
        shape["angle"] = d.number(path, value)
    elif segs == ["material"]:
        r = d.reference(path, value)
        if r is None:
            shape.pop("material", None)
        else:
            shape["material"] = r
    elif head == "vertices" and t == "poly":
        _set_list_item(d.list_member(shape, "vertices"), segs[1:], path, value,
                       lambda items: list(items[-1]) if items else [0.0, 0.0], d.number, 3)
    elif head == "control_points" and t == "bezier_poly_2":
        _set_list_item(d.list_member(shape, "control_points"), segs[1:], path, value,
                       lambda items: copy.deepcopy(items[-1]) if items else
                       [[0.0, 0.0], [0.5, 0.5], [1.0, 0.0]], d.number, 1)
    elif t == "revolution" and _set_revolution(shape, segs, path, value):
        pass
    elif t == "axial_truncated" and segs in (["z_clip_min"], ["z_clip_max"]):
        shape[head] = d.number(path, value)
    elif t == "axial_truncated" and head == "source" and len(segs) > 1:
        _set_source(shape, segs[1:], path, value)
    elif t == "layered_spheroid" and segs in (["layers", "add"], ["layers", "rem"]):
        _set_list_item(d.list_member(shape, "layers"), segs[1:], path, value,
                       lambda items: dict(items[-1]) if items and isinstance(items[-1], dict)
                       else {"semi_axis_c": 0.7, "semi_axis_a": 0.5, "n": 1.5, "k": 0.0},
                       None, 1)
    elif t == "layered_spheroid" and len(segs) == 2 and head in dict(LAYER_MEMBERS):
        # the layers as the form lists them: entries that are no layer are left out
        layers = [ly for ly in d.list_member(shape, "layers") if isinstance(ly, dict)]
        member = dict(LAYER_MEMBERS)[head]
        check = d.size if member.startswith("semi") else d.number
        layers[d.at(path, layers, segs[1])][member] = check(path, value)
    elif t == "fem" and segs == ["import_stl"]:
        _import_stl(shape, path, value)
    elif t == "fem" and segs == ["scale"]:
        shape["scale"] = d.size(path, value)
    else:
        raise d.unknown(path)


def _check_editable(shape, path):
    if d.is_ref(shape):
        raise SessionError("geo.ref_not_editable", obj=d.ref_key(shape))
    t = shape_type(shape)
    if t not in TYPES_2D and t not in TYPES_3D and t != COLLECTION:
        raise SessionError("geo.not_editable", type=t or "?")


def _mesh_lists(shape):
    """The vertex and triangle lists of the imported meshes in a shape and its nested shapes
    and source."""
    if not isinstance(shape, dict):
        return []
    mesh = shape.get("mesh")
    out = [mesh[m] for m in ("vertices", "triangles")
           if isinstance(mesh, dict) and isinstance(mesh.get(m), list)]
    for kid in d.listed(shape.get("children")) + [shape.get("source")]:
        out += _mesh_lists(kid)
    return out


def _edit_copy(body, change, path=None, deep=True):
    """d.edit_copy sharing the mesh lists of what it copies: an edit replaces a mesh whole,
    never in place."""
    member = body
    for key in path or ():
        member = member[key]
    return d.edit_copy(body, change, _mesh_lists(member) if deep else (), path, deep)


def _child_path(body, child):
    """The path of child `child` in the body (checked): where an edit of the child copies
    down to; None for the root shape of a body that is no collection (all of it is copied)."""
    _child(body, child)
    return ("children", int(child)) if shape_type(body) == COLLECTION else None


def _edit_child(body, child, change):
    """_edit_copy of child `child` alone: the copy holds the body's other children
    themselves."""
    return _edit_copy(body, change, _child_path(body, child))


def set_child_field(body, child, path, value_text):
    """A copy of `body` with one field of child `child` (a decimal text) set."""
    segs = d.split_path(path)
    value = d.parse_value(path, value_text)

    def change(b):
        shape = _child(b, child)
        _check_editable(shape, path)
        if shape_type(shape) == COLLECTION:
            if segs != ["name"] or shape is b:
                raise d.unknown(path)
            shape["name"] = d.text(path, value)
        else:
            _set_shape(shape, segs, path, value)
    return _edit_child(body, child, change)


def set_nest_field(body, child, nest_path, path, value_text):
    segs = d.split_path(path)
    value = d.parse_value(path, value_text)

    def change(b):
        shape = _nested(_child(b, child), nest_path)
        _check_editable(shape, path)
        if shape_type(shape) == COLLECTION:
            raise d.unknown(path)
        _set_shape(shape, segs, path, value)
    return _edit_child(body, child, change)


# ---------------------------------------------------------------------------------------------
# structure: dimension, children and nested shapes

ADD_TYPES = {"2d": TYPES_2D + (COLLECTION,), "3d": TYPES_3D + (COLLECTION,)}
NEST_TYPES = {"2d": TYPES_2D, "3d": TYPES_3D}
_NEW_SIZES = {"radius": 0.2, "semi_axis_a": 0.1, "semi_axis_c": 0.15, "cylinder_radius": 0.1,
              "cylinder_height": 0.2, "semi_axis_x": 0.12, "semi_axis_y": 0.08,
              "semi_axis_z": 0.05}


def new_shape(t, material_key):
    """A shape of type `t` at the origin with small sizes; a collection holds nothing yet."""
    if t == COLLECTION:
        return {"shape": COLLECTION, "name": "", "children": []}
    s = {"shape": t}
    if t in TYPES_3D:
        s.update(center=[0.0, 0.0, 0.0], euler_angles=[0.0, 0.0, 0.0])
    else:
        s.update(center=[0.0, 0.0], angle=0.0)
    s.update({m: _NEW_SIZES[m] for m in SIZES.get(t, ())})
    if t in ("rect", "ellipse"):
        s["halfwidth"] = [0.2, 0.1]
    elif t == "poly":
        s["vertices"] = [[-0.1, -0.1], [0.1, -0.1], [0.0, 0.1]]
    elif t == "bezier_poly_2":
        s["control_points"] = [[[-0.1, 0.0], [0.0, 0.15], [0.1, 0.0]],
                               [[0.1, 0.0], [0.0, -0.15], [-0.1, 0.0]]]
    elif t == "revolution":
        s.update(nparam=1, nint=80, r_circ=0.2, theta_breaks=[],
                 generatrix=dict(GENERATRIX_DEFAULTS))
    elif t == "axial_truncated":
        s.update(z_clip_min=-0.05, z_clip_max=0.05, source={"shape": "sphere", "radius": 0.1})
    elif t == "layered_spheroid":
        s["layers"] = [{"semi_axis_c": 0.15, "semi_axis_a": 0.1, "n": 1.5, "k": 0.0}]
    elif t == "fem":
        s["scale"] = 1.0
    if material_key:
        s["material"] = {"$ref": material_key}
    return s


def _collection(body):
    if shape_type(body) != COLLECTION:
        raise SessionError("err.geo.not_collection", type=form_type(shape_type(body)) or "?")
    return body


def dimension(body):
    """"2d", "3d" or "empty": the collection's, or that of a single shape's type."""
    if shape_type(body) == COLLECTION:
        return body.get("dim", "empty")
    return "3d" if is_3d(shape_type(body)) else "2d"


def set_dim(body, dim):
    """The collection's dimension; it stays once the collection holds shapes."""
    _collection(body)
    d.choice("dim", dim, ("2d", "3d"))
    current = dimension(body)
    if dim == current:
        return body
    if body["children"] and current != "empty":
        raise SessionError("err.geo.dim_locked", dim=current)
    return _edit_copy(body, lambda b: b.__setitem__("dim", dim), (), deep=False)


def _types_of(table, body):
    dim = dimension(body)
    if dim not in table:
        raise SessionError("err.geo.dim_empty")
    return table[dim]


def add_child(body, t, material_key):
    """A copy with a new last child (a collection takes no material)."""
    _collection(body)
    d.choice("type", t, _types_of(ADD_TYPES, body))
    d.text("material", material_key)

    def change(b):
        b["children"] = [*b["children"], new_shape(t, "" if t == COLLECTION else material_key)]
    return _edit_copy(body, change, (), deep=False)


def remove_child(body, child):
    _collection(body)

    def change(b):
        _child(b, child)
        # by index: equal children may be one object (a parse shares references)
        kids = list(b["children"])
        del kids[int(child)]
        b["children"] = kids
    return _edit_copy(body, change, (), deep=False)


def _nest_parent(kid, parent_path):
    """The shape that takes nested shapes: the child itself for an empty path."""
    parent = _nested(kid, parent_path) if parent_path else kid
    _check_editable(parent, "children")
    if shape_type(parent) == COLLECTION:
        raise SessionError("geo.nested_collection")
    return parent


def add_nest(body, child, parent_path, t, material_key):
    """(copy, nest path of the new shape): a new last shape inside the one `parent_path`
    names below the child."""
    d.choice("type", t, _types_of(NEST_TYPES, body))
    d.text("material", material_key)
    made = []

    def change(b):
        parent = _nest_parent(_child(b, child), parent_path)
        kids = d.list_member(parent, "children")
        kids.append(new_shape(t, material_key))
        made.append((parent_path + "." if parent_path else "") + str(len(kids) - 1))
    new = _edit_child(body, child, change)
    return new, made[0]


def remove_nest(body, child, nest_path):
    def change(b):
        kid = _child(b, child)
        _nested(kid, nest_path)
        head, _, last = nest_path.rpartition(".")
        del _nest_parent(kid, head)["children"][int(last)]
    return _edit_child(body, child, change)


def added_after_child_removal(added, child):
    """The session's added nested shapes once child `child` (an int) is gone."""
    return [(c - (c > child), p) for c, p in added if c != child]


def added_after_nest_removal(added, child, nest_path):
    """The same once the nested shape at `nest_path` of `child` is gone: its subtree leaves,
    the later siblings and their subtrees move up by one."""
    segs = nest_path.split(".")
    depth, last = len(segs) - 1, int(segs[-1])
    out = []
    for c, p in added:
        ps = p.split(".")
        if c == child and ps[:depth + 1] == segs:
            continue
        if c == child and len(ps) > depth and ps[:depth] == segs[:depth] and int(ps[depth]) > last:
            ps[depth] = str(int(ps[depth]) - 1)
        out.append((c, ".".join(ps)))
    return out
