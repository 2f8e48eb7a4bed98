// Workspace mirrors: remotes, default colormap, kind shells, the editor table
// reconciled with the session's workspace, trees, and editor docking.
#include <cstdlib>
#include <unordered_set>

#include "app.h"
#include "dock.h"
#include "gui_json.h"
#include "gui_py_bridge.h"
#include "mesh_gl.h"

namespace lumra_gui {

// ---------------------------------------------------------------- remotes and defaults

void App::sync_remotes_from_py() {
  const std::string r = py_call_s(embed, "remotes_json");
  current_remote = json_get_string(r, "connected");
  if (current_remote.empty()) current_remote = json_get_string(r, "remote");
  writable = json_get_bool(r, "writable", false);
  std::vector<std::string> items;
  json_get_object_array(r, "remotes", items);
  remotes.clear();
  for (const std::string& it : items) {
    Remote rm;
    rm.name = json_get_string(it, "name");
    if (rm.name.empty()) continue;
    rm.host = json_get_string(it, "host");
    rm.port = static_cast<int>(std::strtol(json_get_string(it, "port").c_str(), nullptr, 10));
    remotes.push_back(std::move(rm));
  }
}

void App::sync_default_colormap_from_py() {
  const std::string r = py_call_s(embed, "raster_view_json");
  copy_utf8_cut(default_colormap, sizeof default_colormap, json_get_string(r, "raster_colormap"));
}

// ---------------------------------------------------------------- shells

KindShell* App::shell_of(const std::string& kind) {
  for (int k = 0; k < 3; ++k)
    if (kind == kKinds[k]) return &shells[k];
  return nullptr;
}

void App::reload_payload_buf(const std::string& kind) {
  KindShell* sh = shell_of(kind);
  if (!sh) return;
  sh->payload = py_call_s1(embed, "payload_json", kind);
}

void App::sync_shell_from_py(const std::string& kind) {
  KindShell* sh = shell_of(kind);
  if (!sh) return;
  const std::string r = py_call_s1(embed, "shell_json", kind);
  const bool was_connected = connected;
  connected = json_get_bool(r, "connected", false);
  if (was_connected && !connected) clear_all_editors();
  writable = json_get_bool(r, "writable", false);
  note_py_status(json_get_string(r, "status"));
  sh->has_object = json_get_bool(r, "editor_open", false) || json_get_bool(r, "has_object", false);
  sh->opened_key = json_get_string(r, "opened_key");
  sh->doc_id = json_get_string(r, "doc_id");
  sh->dirty = json_get_bool(r, "dirty", false);
  sh->zero_touch = json_get_bool(r, "zero_touch", true);
  copy_utf8_cut(sh->name, sizeof sh->name, json_get_string(r, "name"));
  copy_utf8_cut(sh->comment, sizeof sh->comment, json_get_string(r, "comment"));
  copy_utf8_cut(sh->tags, sizeof sh->tags, json_tags_csv(r, "tags"));
  sh->save_as_pending = json_get_bool(r, "save_as_pending", false);
  if (sh->save_as_pending) {
    copy_utf8_cut(sh->save_as_key, sizeof sh->save_as_key, json_get_string(r, "save_as_key"));
    copy_utf8_cut(sh->save_as_tags, sizeof sh->save_as_tags, json_tags_csv(r, "save_as_tags"));
    save_as_kind = static_cast<int>(sh - shells);
  }
  if (sh->has_object) {
    // The kind's form and view readers come with the property editors.
    reload_payload_buf(kind);
    sh->view.valid = false;
  } else {
    sh->view.valid = false;
    sh->doc_id.clear();
  }
  sync_remotes_from_py();
}

void App::sync_all_shells_from_py() {
  for (const char* kind : kKinds) sync_shell_from_py(kind);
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

// ---------------------------------------------------------------- trees

void App::reload_tree(const std::string& kind) {
  KindShell* sh = shell_of(kind);
  if (!sh) return;
  sh->tree.clear();
  const std::string r = py_call_s1(embed, "tree_flat", kind);
  size_t pos = 0;
  while (pos <= r.size()) {
    size_t nl = r.find('\n', pos);
    if (nl == std::string::npos) nl = r.size();
    const std::string line = r.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.size() < 2 || line[1] != '\t') continue;
    if (line[0] == 'G') {
      sh->tree.push_back(TagGroup{line.substr(2), {}});
    } else if (line[0] == 'L' && !sh->tree.empty() && line.size() > 2) {
      size_t tab = line.find('\t', 2);
      if (tab == std::string::npos) continue;
      sh->tree.back().leaves.push_back(TreeLeaf{line.substr(2, tab - 2), line.substr(tab + 1)});
    }
  }
}

void App::reload_all_trees() {
  for (const char* kind : kKinds) reload_tree(kind);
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
