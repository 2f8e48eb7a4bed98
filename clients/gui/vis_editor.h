// One open visualisation editor and the data it shows.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "mesh_data.h"

namespace lumra_gui {

// One open visualisation editor, mirrored from the session's workspace.
struct VisEditor {
  VisEditor() = default;
  VisEditor(VisEditor&&) = default;
  VisEditor& operator=(VisEditor&&) = default;
  VisEditor(const VisEditor&) = delete;
  VisEditor& operator=(const VisEditor&) = delete;

  std::string id;
  std::string doc_id;
  std::string kind;
  bool pinned = true;
  bool open = true;
  bool stale = true;  // its data must be recomputed
  bool show_alpha = false;
  bool show_legend = true;
  bool show_axes = true;
  int eps_component = 2;  // 0 Re, 1 Im, 2 amplitude, 3 phase, 4 |eps|^2
  char colormap[64] = {};

  // n/k plot
  bool plot_ok = false;
  std::string plot_message;
  std::vector<float> wl, n, k, alpha;
  bool plot_refit = false;

  // permittivity raster
  bool raster_ok = false;
  std::string raster_message;
  int rows = 0;
  int cols = 0;
  std::vector<float> data_re, data_im;  // row-major, as sent
  std::vector<float> values;            // chosen component, row 0 at the top
  float bounds[4] = {0, 0, 0, 0};       // x0, y0, x1, y1
  float vmin = 0;
  float vmax = 1;
  bool raster_refit = false;

  MeshPreviewData mesh;

  // coating cross-section
  bool xz_ok = false;
  std::string xz_message;
  std::vector<float> xz_x;
  std::vector<std::vector<float>> xz_z;  // one profile per inner interface
  std::vector<std::array<float, 4>> xz_rgba;
  std::vector<std::string> xz_labels;
  float xz_z_lo = 0;
  float xz_z_hi = 1;
  bool xz_refit = false;

  // coating stack
  bool stack_ok = false;
  std::string stack_message;
  std::vector<float> stack_depths;
  std::vector<std::array<float, 4>> stack_rgba;
  std::vector<std::string> stack_labels;

  std::string geometry_view_mode;  // last geometry_viz_mode reply
  std::string films_mode;          // empty counts as "layers_3d"
};

}  // namespace lumra_gui
