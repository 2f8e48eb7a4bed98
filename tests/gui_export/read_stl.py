"""Prints a binary STL as numpy-stl reads it: the triangle count, then one line
per triangle with the normal, the three vertices and the attribute count."""
import sys
import warnings

warnings.simplefilter("ignore")
from stl import mesh  # noqa: E402

# The stored normals, not ones recomputed on loading.
m = mesh.Mesh.from_file(sys.argv[1], calculate_normals=False)
print(len(m.data))
for rec in m.data:
    values = list(rec["normals"]) + [c for v in rec["vectors"] for c in v]
    print(" ".join(repr(float(v)) for v in values), int(rec["attr"][0]))
