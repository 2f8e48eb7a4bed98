// Visualisation editor windows.
//
// Index:
//   window frame and per-frame driver (title, identity, focus request, close button)
//   context menus (items by kind, window popup, plot and mesh-preview prefixes)
//   raster and n/k plot editors
//   mesh and films editors, material legends
//   pending export (submenu, save dialog, commit)
#include "panel_vis.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "app.h"
#include "file_picker.h"
#include "gui_json.h"
#include "gui_py_bridge.h"
#include "i18n.h"
#include "imgui_ext/dock.h"
#include "imgui_ext/plot.h"
#include "mesh_gl.h"
#include "vis_export.h"

namespace lumra_gui {

// ---------------------------------------------------------------- window frame and per-frame driver

namespace {

// Longest title the window frame formats, without the terminating zero.
constexpr size_t kTitleMax = 767;
// Share of the interfaces' depth left free above and below them by a fit of the cross-section.
constexpr float kCrossSectionFitPadding = 0.08f;

}  // namespace

// Builds the visible text as an optional "~" for an editor that is not pinned, then prefix, name
// and dirty marker, and appends "###vis_" plus the editor id. ImGui hashes a window name from
// "###" on, so the visible part may change, for instance when the document becomes dirty, while
// the window keeps its identity, position and docking.
std::string vis_editor_title(const App& app, const VisEditor& ed, const char* prefix) {
  std::string name = "Untitled";
  std::string marker;
  if (const DocMeta* m = app.find_doc_meta(ed.doc_id)) {
    // The first non-empty of opened_key, untitled_title and name wins; a document without
    // metadata, or with all three empty, is shown as "Untitled".
    if (!m->opened_key.empty()) name = m->opened_key;
    else if (!m->untitled_title.empty()) name = m->untitled_title;
    else if (!m->name.empty()) name = m->name;
    // A zero_touch document gets no asterisk even while it is dirty.
    if (m->dirty && !m->zero_touch) marker = "*";
  }
  std::string shown = std::string(ed.pinned ? "" : "~") + prefix + ": " + name + marker;
  const std::string identity = "###vis_" + ed.id;
  // A long name is cut, at a character boundary, so that the identity after
  // "###" is always whole.
  const size_t room = identity.size() < kTitleMax ? kTitleMax - identity.size() : 0;
  // The limit counts bytes. With a 9-byte id the identity takes 7 + 9 = 16 bytes, which leaves 767
  // - 16 = 751 for the visible text.
  if (shown.size() > room) shown.resize(utf8_prefix_len(shown.data(), shown.size(), room));
  return shown + identity;
}

void App::draw_vis_editors() {
  // Drawing an editor may close editors and rebuild the list: walk a copy
  // of the ids and look each one up again.
  std::vector<std::string> ids;
  ids.reserve(editors.size());
  for (const VisEditor& ed : editors) ids.push_back(ed.id);
  // The id strings belong to the local vector, so they stay valid even when the editor they came
  // from is destroyed during its own draw.
  for (const std::string& id : ids) {
    VisEditor* ed = find_editor(id);
    if (!ed || !ed->open) continue;
    // A stale editor is recomputed before it is drawn. The pointer is fetched again inside the
    // gate and once more after it, because a pointer taken earlier need not survive the
    // recomputation; an editor that is gone or closed by then is skipped.
    if (ed->stale) {
      with_gate([this, &id] {
        if (VisEditor* e = find_editor(id)) recompute_editor(*e);
      });
      ed = find_editor(id);
      if (!ed || !ed->open) continue;
    }
    // Dispatch is by kind, and for geometry also by view mode: "mesh3d" goes to the mesh editor
    // and other modes to the raster. A kind that is neither "material" nor "geometry" ends up in
    // the films editor.
    if (ed->kind == "material") draw_plot_editor(*ed);
    else if (ed->kind == "geometry" && ed->geometry_view_mode == "mesh3d") draw_mesh_editor(*ed);
    else if (ed->kind == "geometry") draw_raster_editor(*ed);
    else draw_films_editor(*ed);
  }
  prune_mesh_previews();
  // Holds for one pass over the editors only; it is reset after the loop so that every window of
  // this pass sees the same value.
  editor_dock_always = false;
  // Runs after the windows are drawn and ended, so an export picked from a menu in this frame
  // opens its save dialog in the same frame, outside any editor window.
  tick_vis_export();
}

// On true the window is open and visible, ed points to the live editor, and the caller must finish
// with end_vis_editor_window, passing was_open on. On false the window has already been ended and
// the caller must return without touching ed. ed is a reference to a pointer because the lookup
// after the chrome can replace it or make it null.
bool App::begin_vis_editor_window(VisEditor*& ed, const char* prefix, bool& was_open) {
  const std::string title = vis_editor_title(*this, *ed, prefix);
  const std::string id = ed->id;
  // Taken before dock::Begin, which can clear ed->open through the close button;
  // end_vis_editor_window compares the two values to notice the click.
  was_open = ed->open;
  const bool raise = editor_focus_request == id;
  prepare_vis_editor_window(*ed);
  const bool visible = dock::Begin(title.c_str(), &ed->open, ImGuiWindowFlags_NoCollapse);
  // The raise acts on the current window, so it has to come after dock::Begin. It also comes
  // before the visibility test, so that a tab hidden behind its dock peers can be brought forward.
  // Clearing the request makes it happen once.
  if (raise) {
    editor_focus_request.clear();
    raise_current_window_among_dock_peers();
  }
  if (visible) {
    handle_vis_editor_chrome(*ed);
    // Handling the chrome can rebuild the editor list, so the old pointer is dropped and the
    // editor is found again by the id copied above.
    ed = find_editor(id);
    if (ed) return true;
    // The focus change took the editor away: nothing left to draw or close.
    dock::End();
    return false;
  }
  // An invisible window still needs its End, and a close click on it must still be honoured, so it
  // takes the same exit as a drawn one.
  end_vis_editor_window(*ed, was_open);
  return false;
}

void App::end_vis_editor_window(VisEditor& ed, bool was_open) {
  dock::End();
  // Only the change from open to closed within this frame asks for a close, so the request is made
  // once per click.
  if (was_open && !ed.open) {
    // The id is copied because the close may destroy ed while the request is still using the
    // string. Callers must not use ed after this function returns.
    const std::string id = ed.id;
    request_close_editor(id);
  }
}

// ---------------------------------------------------------------- context menus

namespace {

const char* const kRasterHint =
    "请先在 \"图形属性\" 添加 2D 图形，并在可视化中检查 ROI 包含该图形后，并保存修改（CTRL+S）。";
const char* const kPlotHint = "请先在 \"材料属性\" 配置有效色散参数，并保存修改（CTRL+S）。";
const char* const kMeshHint = "网格预览尚未生成。请在可视化中选择 mesh3d / layers_3d 并保存后重算。";

std::string colormap_text(const VisEditor& ed) {
  // The length is bounded by the array, so a name that fills the buffer without a terminating zero
  // is not read past its end.
  return std::string(ed.colormap, strnlen(ed.colormap, sizeof ed.colormap));
}

// An empty films_mode counts as "layers_3d", the same default that draw_films_editor applies.
bool films_mode_is_mesh(const VisEditor& ed) { return ed.films_mode.empty() || ed.films_mode == "layers_3d"; }

// The editor's data export is its mesh as STL.
bool exports_mesh(const VisEditor& ed) {
  if (ed.kind == "material") return false;
  if (ed.kind == "geometry") return ed.geometry_view_mode == "mesh3d";
  return films_mode_is_mesh(ed);
}

// A refit flag asks the next plot to fit its axes, once.
void fit_next_plot_once(bool& refit) {
  // The flag is passed by reference and cleared as soon as the fit is requested, so call this
  // directly before the BeginPlot it is meant for. Later frames then keep the user's own zoom and
  // pan.
  if (!refit) return;
  plot::SetNextAxesToFit();
  refit = false;
}

}  // namespace

// Returns the menu as plain data, so its content can be checked without an ImGui frame;
// draw_ctx_items turns it into widgets. Labels and check marks are a snapshot of the editor at the
// time of the call.
std::vector<VisCtxItem> vis_ctx_items(const VisEditor& ed) {
  std::vector<VisCtxItem> out;
  // The returned reference points into out and is valid only until the next add, which may
  // reallocate the vector. The submenu helper respects this: it adds the parent once and then
  // grows only that parent's children.
  auto add = [&out](VisCtxItem::Action action, const char* label, bool checked = false) -> VisCtxItem& {
    VisCtxItem it;
    it.action = action;
    it.label = label;
    it.checked = checked;
    out.push_back(std::move(it));
    return out.back();
  };
  if (ed.kind == "material") {
    // The label names what a click switches to, not what is shown now.
    add(VisCtxItem::ToggleAlpha, ed.show_alpha ? "显示 k" : "k→absorption (1/µm)");
  } else if (ed.kind == "geometry") {
    if (ed.geometry_view_mode == "mesh3d") {
      add(VisCtxItem::ShowLegend, "材料图例", ed.show_legend);
      add(VisCtxItem::ShowAxes, "坐标轴", ed.show_axes);
    }
    // In raster mode this separator is the first entry of the menu; in mesh3d mode it follows the
    // two toggles.
    add(VisCtxItem::Separator, "");
    auto submenu = [&add](VisCtxItem::Action menu, const char* label, VisCtxItem::Action entry,
                          const char* const* labels, int count, auto checked) {
      VisCtxItem& m = add(menu, label);
      for (int i = 0; i < count; ++i) {
        VisCtxItem e;
        e.action = entry;
        e.index = i;
        e.label = labels[i];
        e.checked = checked(i);
        m.children.push_back(std::move(e));
      }
    };
    // The counts 5 here and 16 below are the lengths of the label tables in the header and must
    // change together with them.
    submenu(VisCtxItem::FieldMenu, "Field", VisCtxItem::FieldEntry, kEpsFieldLabels, 5,
            [&ed](int i) { return ed.eps_component == i; });
    // Held in a local because the lambda captures it by reference and runs once per colormap name.
    // A name outside the table leaves every entry unchecked.
    const std::string current = colormap_text(ed);
    submenu(VisCtxItem::ColormapMenu, "Colormap", VisCtxItem::ColormapEntry, kColormapNames, 16,
            [&current](int i) { return current == kColormapNames[i]; });
  } else if (ed.kind == "films") {
    add(VisCtxItem::ShowLegend, "材料图例", ed.show_legend);
    if (films_mode_is_mesh(ed)) add(VisCtxItem::ShowAxes, "坐标轴", ed.show_axes);
  }
  add(VisCtxItem::Separator, "");
  add(VisCtxItem::ExportMenu, "export.menu");
  return out;
}

std::vector<VisCtxItem> vis_preview_ctx_items(const VisEditor& ed) {
  std::vector<VisCtxItem> out;
  for (VisCtxItem& it : vis_ctx_items(ed)) {
    // For a mesh3d geometry the full list is legend, axes, separator, field, colormap, separator,
    // export. The toggles are dropped, the first separator then finds out empty and is dropped
    // too, and field, colormap, separator, export remain. For a films mesh only export is left.
    if (it.action == VisCtxItem::ShowLegend || it.action == VisCtxItem::ShowAxes) continue;
    // The preview ends its own items with a separator.
    if (it.action == VisCtxItem::Separator && out.empty()) continue;
    out.push_back(std::move(it));
  }
  return out;
}

namespace {

// Draws into whatever popup or menu is current, so the window popup, the plot menu and the preview
// menu share it. The items were built before drawing, so a change made here shows up in labels and
// check marks on the next frame.
void draw_ctx_items(App& app, VisEditor& ed, const std::vector<VisCtxItem>& items) {
  for (const VisCtxItem& it : items) {
    switch (it.action) {
      case VisCtxItem::ToggleAlpha:
        if (ImGui::MenuItem(it.label.c_str())) {
          ed.show_alpha = !ed.show_alpha;
          // k and α have different units and magnitudes, so the axes are fitted again when the
          // curve on the second axis changes.
          ed.plot_refit = true;
        }
        break;
      case VisCtxItem::ShowLegend:
        // The pointer overload of MenuItem flips the editor's flag itself and draws the check mark
        // from it; the item's own checked value is not used for the two toggles.
        ImGui::MenuItem(it.label.c_str(), nullptr, &ed.show_legend);
        break;
      case VisCtxItem::ShowAxes:
        ImGui::MenuItem(it.label.c_str(), nullptr, &ed.show_axes);
        break;
      case VisCtxItem::Separator:
        ImGui::Separator();
        break;
      case VisCtxItem::FieldMenu:
      case VisCtxItem::ColormapMenu:
        if (ImGui::BeginMenu(it.label.c_str())) {
          for (const VisCtxItem& c : it.children) {
            if (!ImGui::MenuItem(c.label.c_str(), nullptr, c.checked)) continue;
            if (c.action == VisCtxItem::FieldEntry) {
              ed.eps_component = c.index;
              // The stored raster values belong to one component, so the new index takes effect
              // only once they are rebuilt.
              app.rebuild_eps_field_values(ed);
            } else {
              // The output is cut to the array and always terminated.
              std::snprintf(ed.colormap, sizeof ed.colormap, "%s", c.label.c_str());
            }
          }
          ImGui::EndMenu();
        }
        break;
      case VisCtxItem::ExportMenu:
        app.draw_vis_export_menu(ed);
        break;
      // Entries are drawn by their parent submenu above; at the top level they draw nothing.
      case VisCtxItem::FieldEntry:
      case VisCtxItem::ColormapEntry:
        break;
    }
  }
}

}  // namespace

void App::draw_vis_editor_ctx_items(VisEditor& ed) { draw_ctx_items(*this, ed, vis_ctx_items(ed)); }

void App::draw_vis_editor_window_ctx(VisEditor& ed) {
  // Items with menus of their own (the plot, the mesh picture) keep their right click.
  if (ImGui::BeginPopupContextWindow("##vis_ctx", ImGuiPopupFlags_MouseButtonRight | ImGuiPopupFlags_NoOpenOverItems)) {
    draw_vis_editor_ctx_items(ed);
    ImGui::EndPopup();
  }
}

void App::plot_ctx_menu_prefix(void* user) {
  // user points to a VisMenuContext on the stack of the function drawing the plot, so it may be
  // used only during the call and must not be stored.
  auto* ctx = static_cast<VisMenuContext*>(user);
  if (ctx && ctx->app && ctx->editor) ctx->app->draw_vis_editor_ctx_items(*ctx->editor);
}

void App::mesh_ctx_export_prefix(void* user) {
  auto* ctx = static_cast<VisMenuContext*>(user);
  // The preview covers the window: its menu is the only one within reach.
  if (ctx && ctx->app && ctx->editor) draw_ctx_items(*ctx->app, *ctx->editor, vis_preview_ctx_items(*ctx->editor));
}

// ---------------------------------------------------------------- raster and n/k plot editors

void raster_mouse_text(char* buf, int size, const VisEditor& ed, double mx, double my) {
  if (!buf || size <= 0) return;
  const double x0 = ed.bounds[0], y0 = ed.bounds[1], x1 = ed.bounds[2], y1 = ed.bounds[3];
  // NaN coordinates or bounds fail these comparisons and fall through to the plain "x, y" text.
  // The cell count is multiplied in 64 bits so that large dimensions cannot overflow int, and it
  // must match the value count before any cell is indexed.
  if (x1 - x0 > 0 && y1 - y0 > 0 && x0 <= mx && mx <= x1 && y0 <= my && my <= y1 && ed.rows > 0 && ed.cols > 0 &&
      static_cast<uint64_t>(ed.rows) * static_cast<uint64_t>(ed.cols) == ed.values.size()) {
    // Column 0 starts at x0 and row 0 at the top edge y1, so the row is measured downwards. With
    // bounds 0, 0, 10, 5 and 50 rows by 100 columns, the point (2.55, 4.95) gives column 25 and
    // row 0, hence index 25.
    long long col = static_cast<long long>((mx - x0) / (x1 - x0) * ed.cols);
    long long row = static_cast<long long>((y1 - my) / (y1 - y0) * ed.rows);
    // The far edges count as inside: mx equal to x1 yields col = cols, which is pulled back to the
    // last column.
    col = std::min<long long>(std::max<long long>(col, 0), ed.cols - 1);
    row = std::min<long long>(std::max<long long>(row, 0), ed.rows - 1);
    const float v = ed.values[static_cast<size_t>(row) * static_cast<size_t>(ed.cols) + static_cast<size_t>(col)];
    // False for NaN and for both infinities, so such cells show only the coordinates.
    if (std::fabs(v) <= std::numeric_limits<float>::max()) {
      std::snprintf(buf, static_cast<size_t>(size), "%g, %g, (%g)", mx, my, static_cast<double>(v));
      return;
    }
  }
  std::snprintf(buf, static_cast<size_t>(size), "%g, %g", mx, my);
}

bool raster_mouse_text_cb(char* buf, int size, void* user) {
  auto* ctx = static_cast<VisMenuContext*>(user);
  // Without a context or an editor, buf is left untouched and false is returned.
  if (!ctx || !ctx->editor) return false;
  const plot::ImPlotPoint p = plot::GetPlotMousePos();
  raster_mouse_text(buf, size, *ctx->editor, p.x, p.y);
  return true;
}

void App::draw_raster_editor(VisEditor& editor) {
  VisEditor* ed = &editor;
  bool was_open = false;
  if (!begin_vis_editor_window(ed, "栅格", was_open)) return;
  // The heatmap reads rows * cols floats through a raw pointer, so the product has to equal the
  // vector's size exactly.
  const bool has_data = ed->raster_ok && !ed->values.empty() && ed->rows > 0 && ed->cols > 0 &&
                        static_cast<uint64_t>(ed->rows) * static_cast<uint64_t>(ed->cols) == ed->values.size();
  if (!has_data) {
    // The window popup is offered only without data; otherwise the plot carries the same items in
    // its own menu through the callback below.
    draw_vis_editor_window_ctx(*ed);
    ImGui::TextWrapped("%s", ed->raster_message.empty() ? kRasterHint : ed->raster_message.c_str());
  } else {
    fit_next_plot_once(ed->raster_refit);
    const std::string name = colormap_text(*ed);
    plot::ImPlotColormap cmap = plot::GetColormapIndex(name.c_str());
    // A name the plotting layer does not know gives a negative index; Viridis replaces it.
    if (cmap < 0) cmap = plot::ImPlotColormap_Viridis;
    plot::PushColormap(cmap);
    // Reserves 60 pixels plus one item spacing for the colour scale: 500 available pixels with a
    // spacing of 8 leave a plot 432 wide. If 100 or less would remain, the plot takes the full
    // width instead.
    const float w = ImGui::GetContentRegionAvail().x - 60 - ImGui::GetStyle().ItemSpacing.x;
    const ImVec2 size = w > 100 ? ImVec2(w, -1) : ImVec2(-1, -1);
    VisMenuContext ctx{this, ed};
    plot::SetNextPlotContextMenuCallback(&App::plot_ctx_menu_prefix, &ctx);
    plot::SetNextPlotMouseTextCallback(&raster_mouse_text_cb, &ctx);
    if (plot::BeginPlot("ε", size, 0)) {
      plot::SetupAxes("x (µm)", "y (µm)");
      // An out-of-range component affects only the series label, which becomes "Amplitude"; the
      // values are plotted as they are.
      const int comp = ed->eps_component >= 0 && ed->eps_component < 5 ? ed->eps_component : 2;
      plot::PlotHeatmap(kEpsFieldLabels[comp], ed->values.data(), ed->rows, ed->cols, ed->vmin, ed->vmax, "",
                        plot::ImPlotPoint(ed->bounds[0], ed->bounds[1]),
                        plot::ImPlotPoint(ed->bounds[2], ed->bounds[3]));
      plot::EndPlot();
    }
    ImGui::SameLine();
    plot::ColormapScale("ε", ed->vmin, ed->vmax, ImVec2(60, -1), "%g", 0);
    // Popped after the scale, so that heatmap and scale use the same colormap.
    plot::PopColormap();
  }
  end_vis_editor_window(*ed, was_open);
}

namespace {

int point_count(size_t n) {
  // Plot calls take an int count; a larger size is clamped rather than wrapped to a negative
  // number.
  return n > static_cast<size_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                   : static_cast<int>(n);
}

}  // namespace

void App::draw_plot_editor(VisEditor& editor) {
  VisEditor* ed = &editor;
  bool was_open = false;
  if (!begin_vis_editor_window(ed, "材料nk", was_open)) return;
  // Only n is required to match the wavelengths. k and alpha are checked separately below, so a
  // material lacking them still shows its n curve.
  const bool has_data = ed->plot_ok && !ed->wl.empty() && ed->n.size() == ed->wl.size();
  if (!has_data) {
    draw_vis_editor_window_ctx(*ed);
    ImGui::TextWrapped("%s", ed->plot_message.empty() ? kPlotHint : ed->plot_message.c_str());
  } else {
    fit_next_plot_once(ed->plot_refit);
    VisMenuContext ctx{this, ed};
    plot::SetNextPlotContextMenuCallback(&App::plot_ctx_menu_prefix, &ctx);
    if (plot::BeginPlot("n / k", ImVec2(-1, -1), 0)) {
      const size_t n = ed->wl.size();
      const int count = point_count(n);
      plot::SetupAxes("λ (µm)", "n");
      // n stays on the left axis while k or α uses a second one, so a small k is not flattened by
      // the scale of n.
      plot::SetupAxis(plot::ImAxis_Y2, ed->show_alpha ? "α (1/µm)" : "k", plot::ImPlotAxisFlags_AuxDefault);
      plot::SetAxes(plot::ImAxis_X1, plot::ImAxis_Y1);
      plot::PlotLine("n", ed->wl.data(), ed->n.data(), count);
      plot::SetAxes(plot::ImAxis_X1, plot::ImAxis_Y2);
      if (ed->show_alpha && ed->alpha.size() == n) plot::PlotLine("α", ed->wl.data(), ed->alpha.data(), count);
      else if (ed->k.size() == n) plot::PlotLine("k", ed->wl.data(), ed->k.data(), count);
      plot::EndPlot();
    }
  }
  end_vis_editor_window(*ed, was_open);
}

// ---------------------------------------------------------------- mesh and films editors

void collect_mesh_legend(const MeshPreviewData& mesh, std::vector<LegendEntry>& out) {
  out.clear();
  std::unordered_set<std::string> taken;
  for (const MeshPreviewData::Part& p : mesh.parts) {
    LegendEntry e;
    e.name = p.key.empty() ? "?" : p.key;
    // Names are compared after the replacement by "?", so all unnamed parts share one row. Keys
    // "Si", "", "Si", "" give the rows "Si" and "?".
    if (!taken.insert(e.name).second) continue;
    std::memcpy(e.rgba, p.rgba, sizeof e.rgba);
    out.push_back(std::move(e));
  }
}

void collect_pair_legend(const std::vector<std::string>& labels, const std::vector<std::array<float, 4>>& colours,
                         std::vector<LegendEntry>& out) {
  out.clear();
  std::unordered_set<std::string> taken;
  for (size_t i = 0; i < labels.size(); ++i) {
    LegendEntry e;
    e.name = labels[i].empty() ? "?" : labels[i];
    if (!taken.insert(e.name).second) continue;
    if (i < colours.size()) std::memcpy(e.rgba, colours[i].data(), sizeof e.rgba);
    out.push_back(std::move(e));
  }
}

ImVec2 legend_box_size(const std::vector<LegendEntry>& entries) {
  if (entries.empty()) return ImVec2(0, 0);
  const float h = ImGui::GetTextLineHeight();
  float widest = 0;
  for (const LegendEntry& e : entries) widest = std::max(widest, ImGui::CalcTextSize(e.name.c_str()).x);
  // Width is 8 of padding, a swatch of side h, a gap of 6, the text and 8 of padding, which makes
  // h + 22 + widest. With h = 13, widest = 40 and three entries the box is 75 by 67. The offsets
  // in draw_material_legend_overlay must stay in step with these sums.
  return ImVec2(h + 22 + widest, static_cast<float>(entries.size()) * (h + 4) + 16);
}

void draw_material_legend_overlay(const std::vector<LegendEntry>& entries, ImVec2 anchor) {
  if (entries.empty()) return;
  // Painting on the draw list neither moves the layout cursor nor creates an item, so the legend
  // takes no clicks from what lies under it, and a caller that needs room for it must reserve that
  // itself.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float h = ImGui::GetTextLineHeight();
  const float row = h + 4;
  const ImVec2 size = legend_box_size(entries);
  const ImVec2 lo(anchor.x + 8, anchor.y + 8);
  const ImVec2 hi(lo.x + size.x, lo.y + size.y);
  dl->AddRectFilled(lo, hi, IM_COL32(20, 22, 28, 210), 4);
  dl->AddRect(lo, hi, IM_COL32(90, 95, 110, 220), 4, 0, 1);
  float y = lo.y + 8;
  for (const LegendEntry& e : entries) {
    const ImVec2 a(lo.x + 8, y + 2);
    const ImVec2 b(a.x + h, a.y + h);
    // The entry's own alpha is ignored, so a translucent material still gets a solid swatch.
    dl->AddRectFilled(a, b, ImGui::ColorConvertFloat4ToU32(ImVec4(e.rgba[0], e.rgba[1], e.rgba[2], 1)), 2);
    dl->AddRect(a, b, IM_COL32(40, 40, 40, 255), 2, 0, 1);
    dl->AddText(ImVec2(b.x + 6, y + 1), IM_COL32(230, 232, 238, 255), e.name.c_str());
    y += row;
  }
}

namespace {

// A box in the top right corner of the preview (min, size) with text wrapped
// in it, at most half the preview wide.
void draw_preview_notice(const std::string& text, ImVec2 min, ImVec2 size) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float pad = 6;
  // A preview 600 pixels wide wraps the text at 300; below 160 the minimum of 80 takes over. The
  // same wrap width goes to CalcTextSize and AddText, otherwise the box would not fit its text.
  const float wrap = std::max(80.0f, std::min(size.x * 0.5f, size.x - 16 - 2 * pad));
  const ImVec2 ts = ImGui::CalcTextSize(text.c_str(), nullptr, false, wrap);
  const ImVec2 hi(min.x + size.x - 8, min.y + 8 + ts.y + 2 * pad);
  const ImVec2 lo(hi.x - ts.x - 2 * pad, min.y + 8);
  dl->AddRectFilled(lo, hi, kPreviewNoticeFill, 4);
  dl->AddRect(lo, hi, IM_COL32(200, 150, 60, 230), 4, 0, 1);
  dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(lo.x + pad, lo.y + pad), IM_COL32(250, 232, 196, 255),
              text.c_str(), nullptr, wrap);
}

// The editor's mesh in its preview, with the legend over the picture and the
// reply's message (a shape left out of the mesh) as a notice.
void show_editor_mesh(App& app, VisEditor& ed, const char* id) {
  MeshGlPreview* preview = app.get_mesh_preview(ed.id);
  if (!preview) return;
  // Position and size are read before the preview is drawn, because drawing it moves the cursor
  // and changes the remaining region; the notice needs the original values.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 size = ImGui::GetContentRegionAvail();
  // The mesh is handed over only when it has changed, not on every frame.
  if (ed.mesh.dirty) {
    preview->set_mesh(ed.mesh);
    // A preview whose GL could not be made ready takes the mesh on a later frame.
    if (preview->gl_ready) ed.mesh.dirty = false;
  }
  VisMenuContext ctx{&app, &ed};
  preview->draw_imgui(id, size, &ed.show_legend, &ed.show_axes, &App::mesh_ctx_export_prefix, &ctx);
  if (ed.show_legend) {
    std::vector<LegendEntry> legend;
    collect_mesh_legend(ed.mesh, legend);
    // This is the rectangle of the last submitted item, so no other ImGui item may come between
    // draw_imgui and this call.
    draw_material_legend_overlay(legend, ImGui::GetItemRectMin());
  }
  // A complete-looking mesh must not hide what the session left out of it.
  if (!ed.mesh.message.empty()) draw_preview_notice(ed.mesh.message, at, size);
}

}  // namespace

void App::draw_mesh_editor(VisEditor& editor) {
  VisEditor* ed = &editor;
  bool was_open = false;
  if (!begin_vis_editor_window(ed, "网格", was_open)) return;
  draw_vis_editor_window_ctx(*ed);
  // The message has two roles: with a drawable mesh it appears as a notice over the preview,
  // without one it replaces the default hint.
  if (ed->mesh.valid && !ed->mesh.indices.empty() && ed->mesh.positions.size() >= 3)
    show_editor_mesh(*this, *ed, "##mesh_gl");
  else
    ImGui::TextWrapped("%s", ed->mesh.message.empty() ? kMeshHint : ed->mesh.message.c_str());
  end_vis_editor_window(*ed, was_open);
}

namespace {

// The rows of the stack, with the legend in a column of its own to their
// right, so that it covers no row; a window too narrow for both shows the
// legend below the rows.
void draw_coating_stack(const VisEditor& ed) {
  const ImVec2 anchor = ImGui::GetCursorScreenPos();
  std::vector<LegendEntry> legend;
  if (ed.show_legend) collect_pair_legend(ed.stack_labels, ed.stack_rgba, legend);
  // All lines are formatted and measured before any is drawn, because the widest one decides where
  // the legend goes, and that fixes the width of every bar.
  std::vector<std::string> lines(ed.stack_depths.size());
  float widest = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    char line[640];
    const char* label = i < ed.stack_labels.size() ? ed.stack_labels[i].c_str() : "?";
    std::snprintf(line, sizeof line, "%zu  %s  depth=%.6g µm", i, label, static_cast<double>(ed.stack_depths[i]));
    lines[i] = line;
    widest = std::max(widest, ImGui::CalcTextSize(line).x);
  }
  const ImVec2 box = legend_box_size(legend);
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  const float avail = ImGui::GetContentRegionAvail().x;
  // With 600 pixels available, a box 100 wide and a gap of 8, the rows get 492, and the legend
  // stands beside them only if the widest line fits in that.
  const bool beside = !legend.empty() && avail - box.x - gap >= widest;
  // A width of -FLT_MIN tells ImGui to extend the bar to the right edge of the content region.
  const float rows_w = beside ? avail - box.x - gap : -FLT_MIN;
  for (size_t i = 0; i < lines.size(); ++i) {
    const float depth = ed.stack_depths[i];
    ImGui::TextUnformatted(lines[i].c_str());
    float fraction = depth / (depth + 1e-9f);
    // A depth of -1e-9 or NaN would give the bar a non-finite width.
    if (!std::isfinite(fraction)) fraction = 0;
    const bool coloured = i < ed.stack_rgba.size();
    if (coloured) {
      const std::array<float, 4>& c = ed.stack_rgba[i];
      ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ImVec4(c[0], c[1], c[2], 1));
    }
    ImGui::ProgressBar(fraction, ImVec2(rows_w, 0));
    // Pop depends on the same saved condition as the push, keeping ImGui's style stack balanced
    // for rows that have no colour.
    if (coloured) ImGui::PopStyleColor();
  }
  if (legend.empty()) return;
  // The box lies 8 pixels right of and below the anchor given.
  if (beside) {
    // Subtracting 8 cancels the overlay's own offset, so the box begins level with the first row
    // and ends at the right edge of the content region.
    draw_material_legend_overlay(legend, ImVec2(anchor.x + rows_w + gap - 8, anchor.y - 8));
  } else {
    draw_material_legend_overlay(legend, ImGui::GetCursorScreenPos());
    // Reserves the space of the painted box and its offset, so the window's content height
    // includes it and can be scrolled.
    ImGui::Dummy(ImVec2(box.x + 8, box.y + 8));
  }
}

}  // namespace

void App::draw_films_editor(VisEditor& editor) {
  VisEditor* ed = &editor;
  bool was_open = false;
  if (!begin_vis_editor_window(ed, "薄膜", was_open)) return;
  draw_vis_editor_window_ctx(*ed);
  const std::string mode = ed->films_mode.empty() ? "layers_3d" : ed->films_mode;
  if (mode == "layers_3d") {
    if (ed->mesh.valid && !ed->mesh.indices.empty()) show_editor_mesh(*this, *ed, "##films_mesh");
    else if (!ed->mesh.message.empty()) ImGui::TextWrapped("%s", ed->mesh.message.c_str());
    else ImGui::TextDisabled("layers_3d 网格未就绪");
  } else if (mode == "coating_xz") {
    if (ed->xz_ok && ed->xz_x.size() >= 2) {
      fit_next_plot_once(ed->xz_refit);
      // The outermost interfaces stay off the frame, where they could not be seen.
      plot::SetNextFitPadding(ImVec2(0.0f, kCrossSectionFitPadding));
      VisMenuContext ctx{this, ed};
      plot::SetNextPlotContextMenuCallback(&App::plot_ctx_menu_prefix, &ctx);
      // Fallback position for the legend, used when the plot is not drawn or no interface has a
      // matching length.
      ImVec2 legend_anchor = ImGui::GetCursorScreenPos();
      if (plot::BeginPlot("coating xz", ImVec2(-1, -1), 0)) {
        plot::SetupAxes("x", "z");
        const int count = point_count(ed->xz_x.size());
        for (size_t i = 0; i < ed->xz_z.size(); ++i) {
          // An interface whose length differs from the x samples is skipped, but the labels keep
          // their index: if the second is skipped, the third is still "iface2".
          if (ed->xz_z[i].size() != ed->xz_x.size()) continue;
          const std::string label = "iface" + std::to_string(i);
          plot::PlotLine(label.c_str(), ed->xz_x.data(), ed->xz_z[i].data(), count);
          // Inside the data area, laid out by the first line: the axes' labels and the
          // lines' legend (top right) stay readable.
          legend_anchor = plot::GetCurrentPlot()->PlotRect.Min;
        }
        plot::EndPlot();
      }
      if (ed->show_legend) {
        std::vector<LegendEntry> legend;
        collect_pair_legend(ed->xz_labels, ed->xz_rgba, legend);
        draw_material_legend_overlay(legend, legend_anchor);
      }
    } else if (!ed->xz_message.empty()) {
      ImGui::TextWrapped("%s", ed->xz_message.c_str());
    } else {
      ImGui::TextDisabled("coating_xz 未就绪");
    }
  } else if (mode == "coating_stack") {
    if (ed->stack_ok && !ed->stack_depths.empty()) draw_coating_stack(*ed);
    else if (!ed->stack_message.empty()) ImGui::TextWrapped("%s", ed->stack_message.c_str());
    else ImGui::TextDisabled("coating_stack 未就绪");
  } else {
    ImGui::TextDisabled("未知 films_mode");
  }
  end_vis_editor_window(*ed, was_open);
}

// ---------------------------------------------------------------- pending export

void App::draw_vis_export_menu(const VisEditor& ed) {
  if (!ImGui::BeginMenu(tr("export.menu").c_str())) return;
  const bool exportable = vis_exportable(ed);
  const DocMeta* meta = find_doc_meta(ed.doc_id);
  // Only a hint; unsaved changes do not disable the entries below.
  if (meta && meta->dirty) ImGui::TextDisabled("%s", tr("export.dirty_hint").c_str());
  if (ImGui::MenuItem(tr("export.pretty").c_str(), nullptr, false, meta && !ed.doc_id.empty()))
    begin_pending_export(ed, ExportPrettyJson);
  if (ImGui::MenuItem(tr("export.viz").c_str(), nullptr, false, exportable)) begin_pending_export(ed, ExportViz);
  ImGui::EndMenu();
}

// Only records the request and replaces any earlier one. tick_vis_export opens the dialog, and the
// file is written in commit_pending_export once a path is chosen.
void App::begin_pending_export(const VisEditor& ed, PendingExportKind kind) {
  const DocMeta* meta = find_doc_meta(ed.doc_id);
  const std::string base = sanitize_export_basename(meta && !meta->name.empty() ? meta->name : "export");
  const std::string editor_id = ed.id;
  clear_pending_export();
  // Any other kind leaves nothing pending, because the record has just been cleared.
  if (kind != ExportPrettyJson && kind != ExportViz) return;
  pending_export.kind = kind;
  pending_export.editor_id = editor_id;
  pending_export.open_requested = true;
  if (kind == ExportPrettyJson) {
    pending_export.default_name = base + "_payload.json";
    pending_export.extension = ".json";
  } else {
    pending_export.default_name = suggested_viz_filename(ed, base);
    // The extension follows the kind and mode at the time of the request: table data as .csv, a
    // raster as .png, a mesh as .stl.
    if (ed.kind == "material") pending_export.extension = ".csv";
    else if (ed.kind == "geometry") pending_export.extension = ed.geometry_view_mode == "mesh3d" ? ".stl" : ".png";
    else pending_export.extension = films_mode_is_mesh(ed) ? ".stl" : ".csv";
  }
}

// Advances the export by one frame: a fresh request opens the dialog, and the dialog is then drawn
// on each call until it reports saved or cancelled. While it reports neither, the pending record
// stays as it is.
void App::tick_vis_export() {
  PendingExport& pe = pending_export;
  if (pe.kind == ExportNone) return;
  if (pe.open_requested) {
    open_save_path(pe.path, sizeof pe.path, pe.extension.c_str(), pe.default_name.c_str());
    pe.open_requested = false;
    pe.modal_open = true;
  } else if (!pe.modal_open) {
    return;
  }
  const SavePathResult r = draw_save_path_modal();
  if (r.saved) {
    pe.modal_open = false;
    commit_pending_export();
  } else if (r.cancelled) {
    clear_pending_export();
  }
}

void App::commit_pending_export() {
  const int kind = pending_export.kind;
  const std::string path(pending_export.path, strnlen(pending_export.path, sizeof pending_export.path));
  // The dialog may have been open for many frames, so the editor is looked up by id again; if it
  // has been closed meanwhile, an error status is pushed and nothing is written.
  const VisEditor* ed = find_editor(pending_export.editor_id);
  if (!ed) {
    push_status(MsgError, tr("export.err.no_editor"));
  } else if (path.empty()) {
    push_status(MsgError, tr("export.err.no_path"));
  } else if (kind == ExportPrettyJson || kind == ExportViz) {
    try {
      std::string err;
      bool ok;
      if (kind == ExportPrettyJson) {
        // The id is copied before the Python call, and on this path ed is not read again
        // afterwards: the test of kind below comes first and skips the mesh check.
        const std::string doc_id = ed->doc_id;
        ok = write_text_file(path, py_call_s1(embed, "payload_json_pretty_doc", doc_id), err);
      } else {
        ok = write_vis_export(*ed, path, err);
      }
      // A mesh the session left a shape out of is exported without it: say so.
      const std::string left_out = kind == ExportViz && exports_mesh(*ed) ? ed->mesh.message : std::string();
      // Three outcomes: a plain success, a success with a warning that carries the mesh message,
      // and a failure with the writer's error text.
      if (ok && left_out.empty()) push_status(MsgInfo, tr("export.ok", "path", path));
      else if (ok) push_status(MsgWarning, tr("export.ok", "path", path) + " — " + left_out);
      else push_status(MsgError, tr("export.err.write", "detail", err));
    } catch (const std::exception& e) {
      push_status(MsgError, tr("export.err.write", "detail", localize_message(e.what())));
    }
  }
  // Reached after success, failure and a caught exception alike, so a failed export has to be
  // started again from the menu.
  clear_pending_export();
}

void App::clear_pending_export() { pending_export = PendingExport{}; }

}  // namespace lumra_gui
