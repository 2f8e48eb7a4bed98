// Visualisation editor windows: the per-frame driver, the window frame
// (title, identity, focus request, close button) and the body dispatch.
#include <imgui.h>

#include <cstring>
#include <string>
#include <vector>

#include "app.h"
#include "imgui_ext/dock.h"
#include "gui_json.h"
#include "mesh_gl.h"

namespace lumra_gui {

namespace {

// Longest title the window frame formats, without the terminating zero.
constexpr size_t kTitleMax = 767;

}  // namespace

std::string vis_editor_title(const App& app, const VisEditor& ed, const char* prefix) {
  std::string name = "Untitled";
  std::string marker;
  if (const DocMeta* m = app.find_doc_meta(ed.doc_id)) {
    if (!m->opened_key.empty()) name = m->opened_key;
    else if (!m->untitled_title.empty()) name = m->untitled_title;
    else if (!m->name.empty()) name = m->name;
    if (m->dirty && !m->zero_touch) marker = "*";
  }
  std::string shown = std::string(ed.pinned ? "" : "~") + prefix + ": " + name + marker;
  const std::string identity = "###vis_" + ed.id;
  // A long name is cut, at a character boundary, so that the identity after
  // "###" is always whole.
  const size_t room = identity.size() < kTitleMax ? kTitleMax - identity.size() : 0;
  if (shown.size() > room) shown.resize(utf8_prefix_len(shown.data(), shown.size(), room));
  return shown + identity;
}

void App::draw_vis_editors() {
  // Drawing an editor may close editors and rebuild the list: walk a copy
  // of the ids and look each one up again.
  std::vector<std::string> ids;
  ids.reserve(editors.size());
  for (const VisEditor& ed : editors) ids.push_back(ed.id);
  for (const std::string& id : ids) {
    VisEditor* ed = find_editor(id);
    if (!ed || !ed->open) continue;
    if (ed->stale) {
      with_gate([this, &id] {
        if (VisEditor* e = find_editor(id)) recompute_editor(*e);
      });
      ed = find_editor(id);
      if (!ed || !ed->open) continue;
    }
    if (ed->kind == "material") draw_plot_editor(*ed);
    else if (ed->kind == "geometry" && ed->geometry_view_mode == "mesh3d") draw_mesh_editor(*ed);
    else if (ed->kind == "geometry") draw_raster_editor(*ed);
    else draw_films_editor(*ed);
  }
  prune_mesh_previews();
  editor_dock_always = false;
}

bool App::begin_vis_editor_window(VisEditor*& ed, const char* prefix, bool& was_open) {
  const std::string title = vis_editor_title(*this, *ed, prefix);
  const std::string id = ed->id;
  was_open = ed->open;
  const bool raise = editor_focus_request == id;
  prepare_vis_editor_window(*ed);
  const bool visible = dock::Begin(title.c_str(), &ed->open, ImGuiWindowFlags_NoCollapse);
  if (raise) {
    editor_focus_request.clear();
    raise_current_window_among_dock_peers();
  }
  if (visible) {
    handle_vis_editor_chrome(*ed);
    ed = find_editor(id);
    if (ed) return true;
    // The focus change took the editor away: nothing left to draw or close.
    dock::End();
    return false;
  }
  end_vis_editor_window(*ed, was_open);
  return false;
}

void App::end_vis_editor_window(VisEditor& ed, bool was_open) {
  dock::End();
  if (was_open && !ed.open) {
    const std::string id = ed.id;
    request_close_editor(id);
  }
}

namespace {

// The bodies come with the plot, raster, mesh and films editors; until then
// each editor is an empty window with its frame.
void draw_frame_only(App& app, VisEditor& editor, const char* prefix) {
  VisEditor* ed = &editor;
  bool was_open = false;
  if (app.begin_vis_editor_window(ed, prefix, was_open)) app.end_vis_editor_window(*ed, was_open);
}

}  // namespace

void App::draw_plot_editor(VisEditor& ed) { draw_frame_only(*this, ed, "材料nk"); }
void App::draw_raster_editor(VisEditor& ed) { draw_frame_only(*this, ed, "栅格"); }
void App::draw_mesh_editor(VisEditor& ed) { draw_frame_only(*this, ed, "网格"); }
void App::draw_films_editor(VisEditor& ed) { draw_frame_only(*this, ed, "薄膜"); }

}  // namespace lumra_gui
