// Document commands: the unsaved-changes queue, the close test, and the
// commands of the menu, the trees and the connection panel.
#include "app.h"
#include "gui_json.h"
#include "gui_py_bridge.h"
#include "i18n.h"

namespace lumra_gui {

void App::show_dirty_prompt_for_entry(const DirtyEntry& entry) {
  dirty_prompt.kind = entry.kind;
  dirty_prompt.doc_id = entry.doc_id;
  dirty_prompt.label = entry.name;
  dirty_prompt.open = true;
}

void App::start_dirty_queue(int type) {
  dirty_prompt.queue.clear();
  with_gate([this] {
    const std::string r = py_call_s(embed, "dirty_queue_json");
    std::vector<std::string> items;
    json_get_object_array(r, "entries", items);
    for (const std::string& it : items) {
      DirtyEntry e;
      e.kind = json_get_string(it, "kind");
      e.doc_id = json_get_string(it, "doc_id");
      if (e.doc_id.empty()) continue;
      e.name = json_get_string(it, "name");
      if (e.name.empty()) e.name = json_get_string(it, "untitled_title");
      if (e.name.empty()) e.name = json_get_string(it, "opened_key");
      dirty_prompt.queue.push_back(std::move(e));
    }
  });
  dirty_prompt.queue_type = type;
  dirty_prompt.queue_index = 0;
  if (dirty_prompt.queue.empty()) {
    dirty_prompt.queue_active = false;
    dirty_prompt.mode = 0;
    if (type == 2) dirty_prompt.close_approved = true;
    return;
  }
  dirty_prompt.queue_active = true;
  dirty_prompt.mode = type;
  show_dirty_prompt_for_entry(dirty_prompt.queue.front());
}

bool App::should_close_blocked() {
  if (dirty_prompt.close_approved) return false;
  if (dirty_prompt.queue_active || dirty_prompt.open) return true;
  start_dirty_queue(2);
  return dirty_prompt.queue_active || dirty_prompt.open;
}

void App::cancel_dirty_prompt() {
  if (dirty_prompt.queue_active) {
    dirty_prompt.queue_active = false;
    dirty_prompt.queue.clear();
    dirty_prompt.reconnect_pending = false;
    dirty_prompt.queue_index = 0;
    dirty_prompt.queue_type = 0;
    pending_remote.clear();
  } else if (dirty_prompt.mode == 6) {
    if (VisEditor* ed = find_editor(dirty_prompt.editor_id)) ed->open = true;
  }
  dirty_prompt.open = false;
  dirty_prompt.mode = 0;
  dirty_prompt.kind.clear();
  dirty_prompt.doc_id.clear();
  dirty_prompt.editor_id.clear();
  dirty_prompt.label.clear();
  dirty_prompt.key.clear();
  dirty_prompt.action.clear();
  dirty_prompt.focus = true;
}

}  // namespace lumra_gui

// ---------------------------------------------------------------- commands not built yet
// The menu, the trees and the connection panel hand these over to the
// workspace; until it carries them out each says so once and changes nothing.

namespace lumra_gui {

void App::warn_not_available(const std::string& action) {
  push_status(MsgWarning, tr("warn.not_available", "action", action));
}

void App::do_refresh() { warn_not_available(tr("action.refresh")); }

void App::do_new(const std::string& kind) { warn_not_available(tr("action.create") + " " + kind); }

void App::do_new_geometry_3d() { warn_not_available(tr("action.create") + " " + tr("menu.geometry_3d")); }

bool App::do_save_doc(const std::string&) {
  warn_not_available(tr("action.save"));
  return false;
}


void App::begin_delete_key(const std::string& key) { warn_not_available(tr("action.delete") + " " + key); }

void App::begin_delete_tag(int, const std::string& tag) { warn_not_available(tr("action.delete") + " " + tag); }

void App::do_open(const std::string&, const std::string& key, bool) {
  warn_not_available(tr("action.open") + " " + key);
}

void App::do_dblclick(const std::string&, const std::string& key, bool) {
  warn_not_available(tr("action.open") + " " + key);
}

void App::do_open_beside(const std::string&, const std::string& key) { warn_not_available("在旁打开 " + key); }

void App::do_reconnect_panel(const std::string& remote) {
  warn_not_available(tr("conn.reconnect_here") + " " + remote);
}

void App::spawn_gui_remote(const std::string& remote) { warn_not_available(tr("conn.new_gui") + " " + remote); }

}  // namespace lumra_gui
