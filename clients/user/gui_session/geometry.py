"""Geometry documents: the body schema, the shape replies, the field setters and the checks.

Body (the stored payload without "key" and "name"): one shape, the root. Members not listed
are kept as they are (such as "period_um" and "background" of a collection).
Every shape is an object with "shape" (its type) and:
  collection          "dim": "2d" | "3d" | "empty"; "children": [shape or {"$ref": key}]
  2D types            "center": [x, y], "angle": rad, "material": {"$ref": key}
    "circle"          "radius"
    "rect", "ellipse" "halfwidth": [hx, hy]
    "poly"            "vertices": [[x, y], ...] (around the centre, before the rotation)
    "bezier_poly_2"   "control_points": [[[x, y], [x, y], [x, y]], ...] (quadratic segments)
  3D types            "center": [x, y, z], "euler_angles": [rad, rad, rad], "material"
    "sphere"          "radius"
    "spheroid"        "semi_axis_a", "semi_axis_c"
    "finite_cylinder" "cylinder_radius", "cylinder_height"
    "triaxial_ellipsoid"  "semi_axis_x", "semi_axis_y", "semi_axis_z"
    "revolution"      "nparam", "nint", "r_circ", "theta_breaks": [rad], "generatrix":
                      {"type": "builtin" | "python", "kind": "trunc_sphere" |
                       "trunc_spheroid" | "sphere", "R", "a", "b", "z_lo", "z_hi",
                       "top_flat", "bot_flat", "callback_entry", "callback_source"}
                      (a Python generatrix is kept as text and never run)
    "axial_truncated" "z_clip_min", "z_clip_max", "source": a shape of the types "sphere",
                      "spheroid", "finite_cylinder", "triaxial_ellipsoid", "revolution", "fem"
    "layered_spheroid" "layers": [{"semi_axis_c", "semi_axis_a", "n", "k"}, ...]
    "fem"             "mesh": {"vertices": [[x, y, z]], "triangles": [[i, j, k]], "bbox":
                      [[x, y, z] lowest, [x, y, z] highest]}, "scale", "stl_file" (the file
                      it was imported from: a binary or ASCII STL file, read when imported
                      as File → Import reads it, imports_stl.py)
  Any shape may hold nested shapes in "children"; a nest path names one by the indices
  down that tree ("0", "1.0"). Other types (the sample set's "box") are kept but not
  editable here; a referenced child is shown with the referenced object's type and is edited
  by opening that object. Lengths in µm.

The sample set's "cylinder" (radius_um, height_um, center_um) is read as "finite_cylinder"
(cylinder_radius, cylinder_height, center); a collection without "dim" gets the dimension of
its children. A document whose root is one shape lists that shape as its only child.

Field paths (relative to the selected child or nested shape): "radius", "halfwidth.<i>",
"semi_axis_a" and the other sizes, "center.<i>", "euler_angles.<i>", "angle", "material",
"vertices.<i>.<j>", "vertices.add", "vertices.rem", "control_points.<s>.<p>.<j>",
"control_points.add", "control_points.rem", "nparam", "nint", "r_circ", "theta_breaks.<i>",
"generatrix.<member>", "z_clip_min", "z_clip_max", "source.type", "source.<size>",
"source.nparam", "source.nint", "source.r_circ", "source.generatrix.<member>",
"source.import_stl", "source.scale", "layers.add", "layers.rem", "layer_semi_axes_c.<i>",
"layer_semi_axes_a.<i>", "layer_n.<i>", "layer_k.<i>", "import_stl", "scale", and "name" of
a child that is itself a collection. A removal keeps 3 vertices, 1 bezier segment, 1 layer.
No edit reorders a list.

Structure: a collection's "dim" is chosen while it is "empty" or holds nothing, and stays
once it holds shapes. Children are added last, of the dimension's types ("circle" to
"bezier_poly_2" in 2D, "sphere" to "fem" in 3D, or "collection", which takes no material),
at the origin with small sizes; nested shapes are added as the last "children" of the child
or of a nested shape named by its path (empty: the child itself), of the same types without
"collection". The nested listing is depth first, except that shapes added in this session
come last, in the order they were added.

The extent, the checks, the references of the save's cycle check (references) and the nested
listing walk the tree as the views do (walks.py):
walks over references follow them MAX_DEPTH levels deep; a reference back to a key on the
walk's path, or references that repeat more than WALK_LIMIT shapes, refuse the walk before
it starts (walk_size, WalkRefused).

Modules, one per concern (each opens with the part of this schema it reads and writes):
  geometry_schema    the types and their members, the body read from a stored payload
  geometry_list      the children's list and its splice after an edit
  geometry_fields    the shape replies and the nested listing
  geometry_edits     one field set, the dimension, children and nested shapes added and removed
  geometry_checks    the checks and the references, a layout of plain 2D shapes in bulk
  geometry_extent    the extent and each shape's own box
"""
# the concerns' names and the walks', which callers take from here
# flake8: noqa: F401
from .geometry_schema import (COLLECTION_FORM_TYPE, GENERATRIX_DEFAULTS, SIZES, STRUCTURE,
                              TYPES_2D, TYPES_3D, _numbers_or, blank, children_of, form_type,
                              from_stored, is_3d, root_type_of)
from .geometry_list import ShapesList, shapes_list, shapes_reply
from .geometry_fields import child_reply, mesh_bbox, nest_list_reply, nest_reply
from .geometry_edits import (ADD_TYPES, _edit_copy, add_child, add_nest,
                             added_after_child_removal, added_after_nest_removal, dimension,
                             new_shape, remove_child, remove_nest, set_child_field, set_dim,
                             set_nest_field)
from .geometry_checks import (PlainLayout, errors, member_lists, plain_child, plain_layout,
                              plain_shapes, references)
from .geometry_extent import extent, own_box, own_center, padded, union
from .walks import (COLLECTION, MAX_DEPTH, Visitor, WALK_LIMIT, Walk, WalkRefused, shape_type,
                    walk_size)
