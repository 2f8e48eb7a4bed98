// Offscreen OpenGL mesh preview.
#include "mesh_gl.h"

namespace lumra_gui {

// No OpenGL object is made before the mesh editors draw one; only the part list is freed.
MeshGlPreview::~MeshGlPreview() = default;

}  // namespace lumra_gui
