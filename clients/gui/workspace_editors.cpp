// Workspace mirrors: the shell lookup, the editor table reconciled with the
// session's workspace, and editor docking.
#include <cstdlib>
#include <unordered_set>

#include "app.h"
#include "dock.h"
#include "gui_json.h"
#include "gui_py_bridge.h"
#include "mesh_gl.h"

namespace lumra_gui {

// ---------------------------------------------------------------- shells

KindShell* App::shell_of(const std::string& kind) {
  for (int k = 0; k < 3; ++k)
    if (kind == kKinds[k]) return &shells[k];
  return nullptr;
}

void App::mark_editor_dirty(const std::string& kind) {
  KindShell* sh = shell_of(kind);
  if (!sh || !sh->has_object) return;
  sh->dirty = true;
  sh->zero_touch = false;
  const std::string doc = json_get_string(py_call_s1(embed, "mark_dirty", kind), "doc_id");
  if (doc.empty()) return;
  sh->doc_id = doc;
  DocMeta& m = doc_meta[doc];
  m.kind = kind;
  m.dirty = true;
  m.zero_touch = false;
  for (VisEditor& ed : editors)
    if (ed.doc_id == doc) ed.pinned = true;
}

// ---------------------------------------------------------------- editors

void App::reconcile_editors_from_workspace() {
  py_call_s(embed, "workspace_json");
  doc_meta.clear();
  std::unordered_set<std::string> seen;
  for (const char* kind : kKinds) {
    const std::string r = py_call_s1(embed, "workspace_json", kind);
    std::vector<std::string> docs, eds;
    json_get_object_array(r, "documents", docs);
    json_get_object_array(r, "editors", eds);
    for (const std::string& d : docs) {
      const std::string id = json_get_string(d, "doc_id");
      if (id.empty()) continue;
      DocMeta m;
      m.kind = kind;
      m.opened_key = json_get_string(d, "opened_key");
      m.name = json_get_string(d, "name");
      m.untitled_title = json_get_string(d, "untitled_title");
      m.dirty = json_get_bool(d, "dirty", false);
      m.zero_touch = json_get_bool(d, "zero_touch", true);
      doc_meta[id] = std::move(m);
    }
    for (const std::string& e : eds) {
      const std::string id = json_get_string(e, "editor_id");
      const std::string doc = json_get_string(e, "doc_id");
      if (id.empty() || doc.empty()) continue;
      seen.insert(id);
      const bool pinned = json_get_bool(e, "pinned", true);
      if (VisEditor* ed = find_editor(id)) {
        if (ed->doc_id != doc) {
          ed->doc_id = doc;
          ed->stale = true;
        }
        ed->kind = kind;
        ed->pinned = pinned;
        ed->open = true;
      } else {
        VisEditor n;
        n.id = id;
        n.doc_id = doc;
        n.kind = kind;
        n.pinned = pinned;
        copy_utf8_cut(n.colormap, sizeof n.colormap, default_colormap);
        editors.push_back(std::move(n));
      }
    }
  }
  std::vector<VisEditor> kept;
  for (VisEditor& ed : editors)
    if (seen.count(ed.id)) kept.push_back(std::move(ed));
  editors = std::move(kept);
  std::vector<std::string> mru;
  for (const std::string& id : editor_mru)
    if (seen.count(id)) mru.push_back(id);
  editor_mru = std::move(mru);
  if (!focused_editor_id.empty() && !find_editor(focused_editor_id)) focused_editor_id.clear();
  if (!editor_focus_request.empty() && !find_editor(editor_focus_request)) editor_focus_request.clear();
}

void App::clear_all_editors() {
  editors.clear();
  doc_meta.clear();
  focused_editor_id.clear();
  editor_focus_request.clear();
  editor_mru.clear();
  mesh_previews.clear();
}

VisEditor* App::find_editor(const std::string& id) {
  for (VisEditor& ed : editors)
    if (ed.id == id) return &ed;
  return nullptr;
}

// ---------------------------------------------------------------- docking of editor windows

namespace {

// Depth-first, first children first: the first leaf flagged central.
dock::DockNode* first_central_leaf(dock::DockNode* n) {
  if (!n) return nullptr;
  if (n->IsLeafNode()) return n->IsCentralNode() ? n : nullptr;
  for (dock::DockNode* c : n->ChildNodes)
    if (dock::DockNode* f = first_central_leaf(c)) return f;
  return nullptr;
}

}  // namespace

void App::prepare_vis_editor_window(const VisEditor&) {
  if (editor_dock_id == 0) return;
  ImGuiID target = editor_dock_id;
  if (dock::DockNode* node = dock::DockBuilderGetNode(editor_dock_id)) {
    dock::DockNode* root = node;
    while (root->ParentNode) root = root->ParentNode;
    if (root->CentralNode && root->CentralNode->IsLeafNode()) target = root->CentralNode->ID;
    else if (dock::DockNode* c = first_central_leaf(root)) target = c->ID;
  }
  dock::SetNextWindowDockID(target, editor_dock_always ? ImGuiCond_Always : ImGuiCond_Appearing);
}

void App::raise_current_window_among_dock_peers() { dock::RaiseCurrentWindowInDockNode(); }

}  // namespace lumra_gui
