// Pieces of the visualisation editor windows that the tests reach: the
// choice tables of the context menu, the menu as data, the material legend
// and the raster's mouse read-out.
#pragma once

#include <imgui.h>

#include <array>
#include <string>
#include <vector>

#include "app.h"

namespace lumra_gui {

// Raster component labels, by VisEditor::eps_component.
inline constexpr const char* kEpsFieldLabels[5] = {"Re", "Im", "Amplitude", "Phase", "|ε|²"};
// The "Colormap" submenu, in its order; names of the plotting layer's colormaps.
inline constexpr const char* kColormapNames[16] = {"Viridis", "Plasma", "Hot",  "Cool", "Jet",    "Twilight",
                                                   "RdBu",    "BrBG",   "PiYG", "Spectral", "Greys", "Deep",
                                                   "Dark",    "Pastel", "Paired", "Pink"};

// One entry of an editor's context menu.
struct VisCtxItem {
  enum Action {
    ToggleAlpha,   // the n/k plot's k / absorption switch
    ShowLegend,    // check item on VisEditor::show_legend
    ShowAxes,      // check item on VisEditor::show_axes
    Separator,
    FieldMenu,     // submenu; children FieldEntry
    FieldEntry,    // index: the component
    ColormapMenu,  // submenu; children ColormapEntry
    ColormapEntry, // index into kColormapNames
    ExportMenu,    // the export submenu
  };
  Action action = Separator;
  int index = 0;
  std::string label;
  bool checked = false;
  std::vector<VisCtxItem> children;
};

// The editor's context menu by kind and mode, as draw_vis_editor_ctx_items
// draws it (the export submenu's label is its translation key).
std::vector<VisCtxItem> vis_ctx_items(const VisEditor& ed);
// The editor's items that the mesh preview's menu adds after its own: the
// menu above without the legend and axes toggles the preview has itself.
std::vector<VisCtxItem> vis_preview_ctx_items(const VisEditor& ed);

// Fill of the notice that the mesh and films editors lay over the preview
// while the mesh reply has a message.
inline constexpr ImU32 kPreviewNoticeFill = IM_COL32(70, 52, 20, 225);

// One row of a material legend.
struct LegendEntry {
  std::string name;
  float rgba[4] = {1, 1, 1, 1};
};

// Legends: output cleared first, inputs in order, an empty name becomes "?",
// a name already listed is skipped (the first colour stays).
void collect_mesh_legend(const MeshPreviewData& mesh, std::vector<LegendEntry>& out);
// Labels without a colour are white; colours beyond the labels are ignored.
void collect_pair_legend(const std::vector<std::string>& labels, const std::vector<std::array<float, 4>>& colours,
                         std::vector<LegendEntry>& out);
// The size of the legend box of the entries; (0, 0) for an empty list.
ImVec2 legend_box_size(const std::vector<LegendEntry>& entries);
// The legend box on the current window's draw list, its corner 8 pixels right
// of and below anchor; nothing for an empty list.
void draw_material_legend_overlay(const std::vector<LegendEntry>& entries, ImVec2 anchor);

// The read-out at (mx, my) in plot coordinates: "x, y, (v)" over a finite
// cell of the raster, else "x, y"; written into buf (size bytes, terminated).
void raster_mouse_text(char* buf, int size, const VisEditor& ed, double mx, double my);
// The raster plot's mouse-text hook: raster_mouse_text at the plot's mouse
// position; user is the raster editor's VisMenuContext. Always true.
bool raster_mouse_text_cb(char* buf, int size, void* user);

}  // namespace lumra_gui
