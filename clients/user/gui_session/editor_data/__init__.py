"""Editor data: n/k curves, permittivity rasters, meshes and films views of open documents.

Modules:
  numerics           limits and constants, short lists, frames, ring arrays
  nk_view            plot window, tables and their interpolators, sides, mixtures, n/k plot
  shapes2d           the 2D shapes as arrays in one walk (Shapes2D): extent, overlaps, view mode
  raster_view        exact cell coverage of the arrays, band limit, the reply; the raster
                     after an edit from the one before it
  mesh_view          the mesh builder, surfaces of revolution, solids, boxes, imported meshes
  films_view         the unrolled stack, slabs, cross-section and stack replies
The geometry tree is walked by walks.Walk (shapes in paint order, references, depth);
referenced objects are read through the reply's read layer (reads.Reads.body).

Reads (the document schema of materials, geometry and films; see those modules):
  material body   "type", the sides "n" and "k" (mode, value, formula and coefficients,
                  wl_window, curve with interpolator and endpoint rules), "t_ref", "ria",
                  "relative_air", "water_vapor", "thermal", "volume_fraction", "host",
                  "inclusion", "packing_density", "base", "void_material"
  geometry body   the root shape or collection, "children", nested "children" of a shape,
                  {"$ref": key} children, "background" of a collection, each shape's
                  "material", centre, angle or Euler angles and sizes
  films body      "incident", "substrate", "layers" (coating groups unrolled by "repeat")
  view            "plot_T_override" (null: the material's reference temperature),
                  "plot_P_atm", "plot_n", "mesh_n_u", "mesh_n_v", "films_mode",
                  "films_halfspace_margin", "x0", "x1", "y0", "y1"
  raster request  {"nx", "ny", "x0", "x1", "y0", "y1", "wavelength_um", "raster_method"}
Referenced objects are read from the database through the reply's read layer (saved state,
not the unsaved edits of an open document).

Writes (the fields of a data reply after "ok" and "message"):
  n/k plot        "wl" (µm, plot_n values over the material's window), "n", "k",
                  "alpha" = 4πk/λ (1/µm)
  raster          "rows" = ny, "cols" = nx, "data_re", "data_im": ε row-major, row 0 at y0,
                  column 0 at x0, cell centres; "bounds": [x0, y0, x1, y1]
  mesh            "positions" (x, y, z per vertex in the display frame: product (X, Y, Z)
                  sent as (X, Z, -Y)), "normals" ([]: the program computes area-weighted
                  vertex normals, as the session would), "indices" (integers, three per
                  triangle),
                  "parts": [{"key", "rgba", "index_range": [first, count]}], "bbox":
                  [xmin, xmax, ymin, ymax, zmin, zmax], "radius" (half the box diagonal)
  films           "mode"; "layers_3d": a mesh; "coating_xz": "x", "z_edges" (ascending from
                  the substrate side), "band_keys", "band_rgba" (one per band between two
                  edges), "z_lo", "z_hi"; "coating_stack": "depths", "labels", "rgba" (from
                  the incident side)
  Positions and raster values are rounded to about nine significant digits of the largest
  magnitude in their list. What was left out of a mesh or a raster (shapes of the other
  dimension, references that cannot be read or nest too deep, with their keys) is named in
  the message of an ok reply.

Computation:
  - Temperatures in °C, pressures in Pa, wavelengths in µm. The plot's temperature is the
    view's override or the material's reference temperature (20 °C when none is given);
    rasters use each material's reference temperature at 1 atm.
  - Isotropic material: each side by its mode; a table by its interpolator ("cubic_spline" is
    the natural spline, "log_linear" interpolates log y and needs positive values) and, outside
    its range, by its endpoint rules ("error" refuses the wavelength). Then the thermo-optic
    Δn at ΔT = T - T_ref, then, for a relative index, n times the reference air's n.
  - Maxwell Garnett and packing density mix the referenced materials' ε = (n + ik)²; packing
    density as p ε_base + (1 - p) ε_void.
  - The plot window: per end, the n side's bound (a table's range counts as bounded), else
    the k side's, else 0.38 / 0.78 µm; a mixture takes the overlap of its components.
  - Raster: shapes painted in document order, nested shapes over their parent; a cell's ε is
    the area-weighted mean of what covers it and the background (vacuum without one).
    "overlap" is exact per cell for the polygons, circles, ellipses and quadratic Bézier
    curves (a curve or ellipse that a later shape overlaps cut as a ring within 1e-5 of a
    cell's share); "fourier" keeps the harmonics up to a quarter of each grid size of that
    raster's 2D FFT.
  - Nested shapes are placed in their parent's frame (centre, then rotation); referenced
    geometries and collections in the frame of what holds them. Euler angles rotate as
    Rz(α) Ry(β) Rz(γ).
  - Walks over references start at the document's own key: a reference back to a key on the
    path is a cycle, and the view answers with it; so does a mixture or relative index whose
    materials lead back. A geometry whose references would repeat more shapes than a walk
    may visit is not walked (walks.Walk.size): the view says it is too large to show.
  - Mesh: surfaces of revolution and ellipsoids sampled by mesh_n_u along the profile and
    mesh_n_v around the axis; a clip or a truncation closes the profile with flat caps. A
    clipped imported mesh is closed by Delaunay triangles inside each cross-section (exact
    for convex sections). An imported mesh is drawn with its facets flat: a vertex is sent
    once where the faces around it are within SMOOTH_ANGLE of their mean normal (there flat
    and smooth shading look the same), and once per triangle where they are not. A Python
    generatrix is never run: that shape is left out and named in the message.
  - Films: z = 0 at the substrate, the stack above it; half-spaces films_halfspace_margin
    thick; layers_3d slabs span the view's x0..x1 and y0..y1.
"""

# what the session, its tests and the benchmarks call
# flake8: noqa: F401
from .films_view import films_mode, films_plot, films_plottable, unrolled
from .nk_view import complex_index, interpolate, permittivity, plot_nk, plot_window
from .mesh_view import MeshBuilder, geometry_mesh
from .numerics import (MAX_FILMS_LAYERS, MAX_MESH_CELLS, MAX_MESH_N, MAX_PLOT_N,
                       MAX_RASTER_CELLS, MAX_RASTER_SIDE, short_list, word)
from .raster_view import band_limit, raster, rasterize
from .shapes2d import Shapes2D, is_rasterizable, viz_mode
