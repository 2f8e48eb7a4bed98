// Offscreen OpenGL mesh preview of one mesh editor.
#pragma once

#include <string>
#include <vector>

namespace lumra_gui {

// Holds the OpenGL objects of one preview; they are created by the mesh
// editors on first draw. The destructor needs the window's context current.
class MeshGlPreview {
 public:
  MeshGlPreview() = default;
  ~MeshGlPreview();
  MeshGlPreview(const MeshGlPreview&) = delete;
  MeshGlPreview& operator=(const MeshGlPreview&) = delete;

  std::vector<std::string> parts;  // part names of the shown mesh
};

}  // namespace lumra_gui
