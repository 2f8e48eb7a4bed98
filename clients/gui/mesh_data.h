// The 3D mesh of one editor as the session sends it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumra_gui {

// The 3D mesh of one editor; the drawing side uploads it while dirty is set.
struct MeshPreviewData {
  struct Part {
    std::string key;  // legend label
    float rgba[4] = {1, 1, 1, 1};
    int first_index = 0;  // in elements of indices
    int index_count = 0;
  };
  bool valid = false;
  std::string message;
  std::vector<float> positions;  // x, y, z per vertex
  std::vector<float> normals;    // used only when as long as positions
  std::vector<uint32_t> indices; // three per triangle
  std::vector<Part> parts;
  float bbox[6] = {0, 0, 0, 0, 0, 0};  // xmin, xmax, ymin, ymax, zmin, zmax
  float radius = 1;
  bool dirty = false;
};

}  // namespace lumra_gui
