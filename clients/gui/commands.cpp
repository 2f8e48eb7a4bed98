// Document commands of the menu, the trees and the connection panel.
//
// Index:
//   reply and gate helpers
//   open, double-click, new and deferred switch
//   open result
//   save and refresh
//   unsaved-changes queue and close blocking
//   reconnect and second program
//   delete by key and by tag
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "app.h"
#include "gui_json.h"
#include "gui_py_bridge.h"
#include "i18n.h"

extern char** environ;

namespace lumra_gui {

// ---------------------------------------------------------------- reply and gate helpers

namespace {

std::string joined(const std::vector<std::string>& items, const char* sep) {
  std::string s;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) s += sep;
    s += items[i];
  }
  return s;
}

// The open step: write the kind back, ask the session, take its answer.
void open_step(App& app, const char* method, const std::string& kind, const std::string& key, bool focus) {
  app.with_gate([&] {
    const KindShell* sh = app.shell_of(kind);
    const std::string prev = sh ? sh->selected_key : std::string();
    app.writeback_kind(kind);
    const std::string reply = py_call_s2(app.embed, method, kind, key);
    if (app.click_clock) {
      app.last_open_end = app.click_clock();
      app.last_open_kind = kind;
      app.last_open_key = key;
    }
    app.after_open_result(kind, reply, prev, focus);
  });
}

// The new step: a new document is always focused with its property window.
void new_step(App& app, const std::string& kind, bool three_d) {
  app.with_gate([&] {
    app.writeback_kind(kind);
    const std::string reply = three_d ? py_call_s(app.embed, "new_blank_3d") : py_call_s1(app.embed, "new_blank", kind);
    app.after_open_result(kind, reply, std::string(), true);
    // The tree would go on marking the document shown before.
    KindShell* sh = app.shell_of(kind);
    if (sh && json_get_bool(reply, "ok", false) && json_get_string(reply, "opened_key").empty()) {
      sh->selected_key.clear();
      sh->selected_tag.clear();
    }
  });
}

// A click or double-click on a leaf: the gate, then the deferral or the open.
void open_leaf(App& app, const char* action, const char* method, const std::string& kind, const std::string& key,
               bool focus) {
  if (!app.server_ops_allowed()) {
    app.show_error(tr("err.conn.busy_or_down", "action", tr("action.open")));
    return;
  }
  if (app.prompt_if_dirty_switch(kind, action, key, focus)) return;
  open_step(app, method, kind, key, focus);
}

// A reference field opens nothing for an empty key, nor while the queue runs.
bool ref_allowed(App& app, const std::string& key) {
  if (key.empty()) return false;
  if (app.ui_queue_locked()) {
    app.push_status(MsgWarning, tr("err.busy.dirty_queue"));
    return false;
  }
  return true;
}

void clear_prompt_texts(DirtyPrompt& p) {
  p.kind.clear();
  p.doc_id.clear();
  p.editor_id.clear();
  p.label.clear();
}

// The editor close that waited behind the prompt ends; the prompt is done.
void finish_prompted_close(App& app, const char* mode) {
  const std::string id = app.dirty_prompt.editor_id;
  app.dirty_prompt.mode = PromptNone;
  clear_prompt_texts(app.dirty_prompt);
  app.finish_close_editor(id, mode);
}

}  // namespace

// ---------------------------------------------------------------- open, double-click, new and deferred switch

void App::do_open(const std::string& kind, const std::string& key, bool focus) {
  // A click queued while the open of this key ran would only open it again.
  if (left_click_time < last_open_end && kind == last_open_kind && key == last_open_key) return;
  open_leaf(*this, "click", "tree_click", kind, key, focus);
}

void App::do_dblclick(const std::string& kind, const std::string& key, bool focus) {
  open_leaf(*this, "dblclick", "tree_dblclick", kind, key, focus);
}

void App::do_reveal_ref(const std::string& kind, const std::string& key) {
  if (ref_allowed(*this, key)) do_open(kind, key, false);
}

void App::do_pin_ref(const std::string& kind, const std::string& key) {
  if (ref_allowed(*this, key)) do_dblclick(kind, key, false);
}

void App::do_open_beside(const std::string& kind, const std::string& key) {
  if (prompt_if_dirty_switch(kind, "beside", key, true)) return;
  open_step(*this, "open_beside", kind, key, true);
}

void App::do_new(const std::string& kind) {
  if (!write_ops_allowed()) {
    show_error(write_refusal("action.create"));
    return;
  }
  if (prompt_if_dirty_switch(kind, "new", std::string(), true)) return;
  new_step(*this, kind, false);
}

void App::do_new_geometry_3d() {
  if (prompt_if_dirty_switch("geometry", "new_3d", std::string(), true)) return;
  new_step(*this, "geometry", true);
}

bool App::prompt_if_dirty_switch(const std::string& kind, const std::string& action, const std::string& key,
                                 bool focus) {
  const KindShell* sh = shell_of(kind);
  if (!sh || !sh->dirty || sh->zero_touch) return false;
  const bool opens = action == "click" || action == "dblclick" || action == "beside";
  if (opens && !key.empty() && !sh->opened_key.empty() && sh->opened_key == key) return false;
  dirty_prompt.kind = kind;
  dirty_prompt.doc_id = sh->doc_id;
  // An untitled document is named as its tab and the close prompt name it (not "?").
  const DocMeta* meta = find_doc_meta(sh->doc_id);
  dirty_prompt.label = sh->name[0] != '\0'                          ? std::string(sh->name)
                       : meta && !meta->untitled_title.empty() ? meta->untitled_title
                                                                : sh->opened_key;
  dirty_prompt.key = key;
  dirty_prompt.action = action;
  dirty_prompt.focus = focus;
  dirty_prompt.mode = PromptDeferredOpen;
  dirty_prompt.open = true;
  return true;
}

void App::finish_pending_switch_open() {
  const std::string kind = dirty_prompt.kind, action = dirty_prompt.action, key = dirty_prompt.key;
  const bool focus = dirty_prompt.focus;
  dirty_prompt.kind.clear();
  dirty_prompt.doc_id.clear();
  dirty_prompt.label.clear();
  dirty_prompt.key.clear();
  dirty_prompt.action.clear();
  dirty_prompt.focus = true;
  dirty_prompt.mode = PromptNone;
  if (kind.empty()) return;
  if (action == "new" || action == "new_3d") {
    new_step(*this, kind, action == "new_3d");
    return;
  }
  if (key.empty()) return;
  const char* method = action == "dblclick" ? "tree_dblclick" : (action == "beside" ? "open_beside" : "tree_click");
  open_step(*this, method, kind, key, focus);
}

// ---------------------------------------------------------------- open result

void App::after_open_result(const std::string& kind, const std::string& reply, const std::string& prev_key,
                            bool focus) {
  KindShell* sh = shell_of(kind);
  if (!json_get_bool(reply, "ok", false)) {
    show_error(reply_error(reply));
    sync_shell_from_py(kind);
    if (sh) sh->selected_key = prev_key;
    return;
  }
  reconcile_editors_from_workspace();
  const std::string id = json_get_string(reply, "editor_id");
  const std::string action = json_get_string(reply, "action");
  if (id.empty()) {
    sync_shell_from_py(kind);
  } else {
    if (VisEditor* ed = find_editor(id)) {
      if (action == "preview_swap") {
        clear_editor_results(*ed);
        ed->stale = true;
      } else if (action == "preview_open" || action == "open_pinned" || action == "open_beside" ||
                 action == "new_blank") {
        ed->stale = true;
      }
    }
    apply_focus_editor(id, false, true, focus);
    // The focus may have reconciled the list: look the editor up again.
    if (VisEditor* ed = find_editor(id); ed && ed->stale) recompute_editor(*ed);
  }
  const std::string opened = json_get_string(reply, "opened_key");
  if (sh && !opened.empty()) {
    sh->selected_key = opened;
    sh->selected_tag.clear();
  }
}

// ---------------------------------------------------------------- save and refresh

bool App::do_save(const std::string& kind) {
  const KindShell* sh = shell_of(kind);
  if (!sh || sh->doc_id.empty()) return false;
  return do_save_doc(sh->doc_id);
}

bool App::do_save_doc(const std::string& doc_id_arg) {
  // The caller's text may be a shell's, which the save reads anew.
  const std::string doc_id = doc_id_arg;
  if (!write_ops_allowed()) {
    show_error(write_refusal("action.save"));
    return false;
  }
  if (doc_id.empty()) return false;
  bool saved = false;
  with_gate([&] {
    std::string kind;
    if (const DocMeta* m = find_doc_meta(doc_id)) kind = m->kind;
    if (kind.empty())
      for (const VisEditor& ed : editors)
        if (ed.doc_id == doc_id) {
          kind = ed.kind;
          break;
        }
    if (kind.empty()) {
      show_error(tr("err.save.no_doc"));
      return;
    }
    KindShell* sh = shell_of(kind);
    if (sh && sh->doc_id == doc_id) {
      push_shell_to_py(kind);
      if (!sh->payload.empty()) py_call_v2(embed, "apply_payload_json", kind, sh->payload);
      push_view_to_py(kind);
    }
    const std::string reply = py_call_s1(embed, "save_doc", doc_id);
    if (json_get_bool(reply, "ok", false)) {
      // A refusal shown until now no longer holds for the saved document.
      clear_field_refusal(doc_id);
      reconcile_editors_from_workspace();
      sync_shell_from_py(kind);
      reload_all_trees();
      push_status(MsgInfo, tr("status.saved"));
      saved = true;
      recompute_doc_editors(doc_id);
      for (VisEditor& ed : editors)
        if (ed.doc_id == doc_id) ed.pinned = true;
      return;
    }
    sync_shell_from_py(kind);
    if (const KindShell* asks = shell_of(kind); asks && asks->save_as_pending) {
      // The object is gone from the database: the dialog proposes its old key, the bar says why.
      if (json_get_bool(reply, "save_as_pending", false) && json_get_bool(reply, "deleted", false))
        push_status(MsgWarning, json_get_string(reply, "message"));
      save_as_kind = static_cast<int>(asks - shells);
      // Set for every request: a value left from an earlier save-as would
      // make a plain one continue (or reopen) a prompt that is gone.
      const int mode = dirty_prompt.mode;
      save_as_resume = dirty_prompt.queue_active || mode == PromptCloseQueue || mode == PromptReconnectQueue ||
                       mode == PromptEditorClose || mode == PromptDeferredOpen;
      return;
    }
    show_error(reply_error(reply));
  });
  return saved;
}

void App::clear_field_refusal(const std::string& doc_id) {
  if (!doc_id.empty() && field_refusal.doc_id == doc_id) field_refusal = FieldRefusal{};
}

std::string App::validation_refusal(const std::string& doc_id) {
  if (doc_id.empty() || !write_ops_allowed()) return {};
  for (int k = 0; k < 3; ++k) {
    if (!shells[k].has_object || shells[k].doc_id != doc_id) continue;
    std::string r;
    // As in the property window: a check that fails counts as valid.
    try {
      push_shell_to_py(kKinds[k]);
      r = py_call_s1(embed, "validate_doc", kKinds[k]);
    } catch (const std::exception&) {
      return {};
    }
    if (json_get_bool(r, "ok", true)) return {};
    std::vector<std::string> errors;
    json_get_object_array(r, "errors", errors);
    for (const std::string& e : errors) {
      const std::string m = json_get_string(e, "message");
      if (!m.empty()) return m;
    }
    const std::string m = json_get_string(r, "message");
    return m.empty() ? tr("err.generic") : m;
  }
  return {};
}

void App::do_refresh() {
  if (ui_queue_locked()) {
    show_error(tr("err.busy.dirty_queue"));
    return;
  }
  if (!server_ops_allowed()) {
    show_error(tr("err.conn.busy_or_down", "action", tr("action.refresh")));
    return;
  }
  with_gate([this] {
    writeback_all_kinds();
    // Names each document the refresh closed, with the reason; empty when none.
    push_status(MsgWarning, json_get_string(py_call_s(embed, "refresh"), "message"));
    // The session may have unloaded documents and closed their editors.
    reconcile_editors_from_workspace();
    // A reread document, or an object a document refers to, may have changed.
    for (VisEditor& ed : editors) ed.stale = true;
    // Read again (a key and no unsaved edits) or gone: its refusal no longer holds.
    const DocMeta* refused = find_doc_meta(field_refusal.doc_id);
    if (!refused || (!refused->dirty && !refused->opened_key.empty())) clear_field_refusal(field_refusal.doc_id);
    reload_all_trees();
    sync_all_shells_from_py();
  });
}

// ---------------------------------------------------------------- unsaved-changes queue and close blocking

void App::show_dirty_prompt_for_entry(const DirtyEntry& entry) {
  dirty_prompt.kind = entry.kind;
  dirty_prompt.doc_id = entry.doc_id;
  dirty_prompt.label = entry.name;
  dirty_prompt.open = true;
}

void App::start_dirty_queue(int type) {
  dirty_prompt.queue.clear();
  bool read = false;
  with_gate([&] {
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
    read = true;
  });
  dirty_prompt.queue_index = 0;
  if (!read) {
    // An unread queue is no proof that nothing is unsaved: the close is not
    // approved and the reconnect is dropped (the gate showed the error).
    dirty_prompt.queue.clear();
    dirty_prompt.queue_active = false;
    dirty_prompt.queue_type = PromptNone;
    dirty_prompt.mode = PromptNone;
    if (type == PromptCloseQueue) {
      dirty_prompt.close_approved = false;
      // The error dialog then also offers to close without saving.
      dirty_prompt.close_unread = !pending_error.empty();
    }
    if (type == PromptReconnectQueue) {
      dirty_prompt.reconnect_pending = false;
      pending_remote.clear();
    }
    return;
  }
  dirty_prompt.queue_type = type;
  if (dirty_prompt.queue.empty()) {
    dirty_prompt.queue_active = false;
    dirty_prompt.mode = PromptNone;
    if (type == PromptCloseQueue) dirty_prompt.close_approved = true;
    if (type == PromptReconnectQueue) finish_reconnect();
    return;
  }
  // Documents unsaved again since an earlier approval are asked about first.
  if (type == PromptCloseQueue) dirty_prompt.close_approved = false;
  dirty_prompt.queue_active = true;
  dirty_prompt.mode = type;
  show_dirty_prompt_for_entry(dirty_prompt.queue.front());
}

bool App::should_close_blocked() {
  if (dirty_prompt.close_discard) return false;
  // While booting no document can be open (and the queue cannot be read).
  if (booting) return false;
  if (dirty_prompt.queue_active || dirty_prompt.open) return true;
  // Also after an approval: edits made since then must not be lost.
  start_dirty_queue(PromptCloseQueue);
  return !dirty_prompt.close_approved;
}

void App::apply_pending_after_dirty(bool save) {
  dirty_prompt.open = false;
  if (save) {
    // Without a document the save would fail silently and leave the queue
    // locked with no prompt; the error dialog brings the prompt back.
    if (dirty_prompt.doc_id.empty()) {
      show_error(tr("err.save.no_doc"));
      return;
    }
    const std::string doc_id = dirty_prompt.doc_id;
    // A failed save has shown its error; closing it asks the same question again.
    if (do_save_doc(doc_id)) advance_after_successful_save();
    return;
  }
  if (dirty_prompt.mode == PromptEditorClose) {
    finish_prompted_close(*this, "discard");
    return;
  }
  const std::string doc_id = dirty_prompt.doc_id, kind = dirty_prompt.kind;
  with_gate([&] {
    writeback_all_kinds();
    if (doc_id.empty()) return;
    py_call_s1(embed, "unload_document", doc_id);
    reconcile_editors_from_workspace();
    sync_all_shells_from_py();
    // The tree would go on marking the document just dropped.
    select_shown_doc(kind);
  });
  if (dirty_prompt.mode == PromptDeferredOpen) {
    finish_pending_switch_open();
  } else if (dirty_prompt.queue_active) {
    advance_after_successful_save();
  } else {
    dirty_prompt.mode = PromptNone;
    clear_prompt_texts(dirty_prompt);
    dirty_prompt.key.clear();
    dirty_prompt.action.clear();
    dirty_prompt.focus = true;
  }
}

void App::cancel_dirty_prompt() {
  if (dirty_prompt.queue_active) {
    dirty_prompt.queue_active = false;
    dirty_prompt.queue.clear();
    dirty_prompt.reconnect_pending = false;
    dirty_prompt.queue_index = 0;
    dirty_prompt.queue_type = PromptNone;
    pending_remote.clear();
  } else if (dirty_prompt.mode == PromptEditorClose) {
    if (VisEditor* ed = find_editor(dirty_prompt.editor_id)) ed->open = true;
  }
  dirty_prompt.open = false;
  dirty_prompt.mode = PromptNone;
  clear_prompt_texts(dirty_prompt);
  dirty_prompt.key.clear();
  dirty_prompt.action.clear();
  dirty_prompt.focus = true;
}

void App::advance_after_successful_save() {
  save_as_resume = false;
  if (dirty_prompt.mode == PromptEditorClose) {
    finish_prompted_close(*this, "save_done");
    return;
  }
  if (dirty_prompt.mode == PromptDeferredOpen) {
    finish_pending_switch_open();
    return;
  }
  if (dirty_prompt.queue_active) {
    ++dirty_prompt.queue_index;
    if (dirty_prompt.queue_index < dirty_prompt.queue.size()) {
      dirty_prompt.mode = dirty_prompt.queue_type;
      show_dirty_prompt_for_entry(dirty_prompt.queue[dirty_prompt.queue_index]);
      return;
    }
    const int type = dirty_prompt.queue_type;
    dirty_prompt.queue_active = false;
    dirty_prompt.queue.clear();
    dirty_prompt.queue_type = PromptNone;
    dirty_prompt.mode = PromptNone;
    dirty_prompt.kind.clear();
    dirty_prompt.doc_id.clear();
    if (type == PromptCloseQueue) dirty_prompt.close_approved = true;
    else if (type == PromptReconnectQueue) finish_reconnect();
    return;
  }
  dirty_prompt.mode = PromptNone;
  clear_prompt_texts(dirty_prompt);
}

// ---------------------------------------------------------------- reconnect and second program

void App::do_reconnect_panel(const std::string& remote) {
  if (ui_queue_locked() || remote.empty()) return;
  if (connected && remote == current_remote) return;
  pending_remote = remote;
  dirty_prompt.reconnect_pending = true;
  start_dirty_queue(PromptReconnectQueue);
}

void App::finish_reconnect() {
  with_gate([this] {
    SessionLock lock;  // the whole switch, so no other thread enters meanwhile
    try {
      py_call_v1(embed, "set_connection", pending_remote);
      clear_all_editors();
      sync_all_shells_from_py();
      reconcile_editors_from_workspace();
      reload_all_trees();
      close_transient_dialogs();
      // The trees mark what the new session shows, not the old selection.
      for (KindShell& sh : shells) {
        sh.selected_key = sh.has_object ? sh.opened_key : std::string();
        sh.selected_tag.clear();
      }
      dirty_prompt.reconnect_pending = false;
      push_status(MsgInfo, tr("status.reconnected", "remote", pending_remote));
      pending_remote.clear();
    } catch (const std::exception& e) {
      const std::string err = e.what();
      try {
        sync_remotes_from_py();
      } catch (const std::exception&) {
        // The switch's own error is the one to show.
      }
      dirty_prompt.reconnect_pending = false;
      pending_remote.clear();
      show_error(err);
    }
  });
}

void App::spawn_gui_remote(const std::string& remote) {
  if (exe_path.empty() || config_path.empty() || remote.empty()) {
    show_error(tr("err.spawn.gui"));
    return;
  }
  // posix_spawn reports a failed execution; the child gets no descriptor of
  // ours beyond 0-2 (database socket, X connection) and is reaped each frame.
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    show_error(tr("err.spawn.gui"));
    return;
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string a0 = exe_path, a1 = "--config", a2 = config_path, a3 = "--remote", a4 = remote;
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe_path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    show_error(tr("err.spawn.gui"));
    return;
  }
  spawned_guis.push_back(static_cast<int>(pid));
  push_status(MsgInfo, tr("status.new_gui", "remote", remote));
}

void App::reap_spawned_guis() {
  for (size_t i = 0; i < spawned_guis.size();) {
    const pid_t r = waitpid(static_cast<pid_t>(spawned_guis[i]), nullptr, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) {
      ++i;
      continue;
    }
    spawned_guis.erase(spawned_guis.begin() + static_cast<long>(i));
  }
}

// ---------------------------------------------------------------- delete by key and by tag

void App::begin_delete_key(const std::string& key) {
  if (key.empty()) return;
  bool is_protected = false;
  // A failing query (a call in flight, a raising session) must not escape
  // the frame from the Delete key or the tree's menu.
  try {
    is_protected = py_call_b1(embed, "is_delete_protected", key);
  } catch (const std::exception& e) {
    show_error(e.what());
    return;
  }
  if (is_protected) {
    show_error(tr("err.delete.template"));
    return;
  }
  delete_confirm.tag.clear();
  delete_confirm.tag_kind.clear();
  delete_confirm.count = 0;
  delete_confirm.skipped = 0;
  delete_confirm.key = key;
  delete_confirm.warn_dirty = false;
  for (const auto& [id, m] : doc_meta)
    if (m.opened_key == key && m.dirty && !m.zero_touch) delete_confirm.warn_dirty = true;
  delete_confirm.open = true;
}

void App::begin_delete_tag(int k, const std::string& tag) {
  if (k < 0 || k > 2 || tag.empty()) return;
  with_gate([&] {
    const std::string r = py_call_s2(embed, "tag_delete_prep", kKinds[k], tag);
    if (!json_get_bool(r, "ok", false)) {
      show_error(reply_error(r));
      return;
    }
    const int count = reply_int(r, "count");
    const int skipped = reply_int(r, "skipped_count");
    if (count > 0) {
      delete_confirm.key.clear();
      delete_confirm.tag = tag;
      delete_confirm.tag_kind = kKinds[k];
      delete_confirm.count = count;
      delete_confirm.skipped = skipped;
      delete_confirm.warn_dirty = json_get_bool(r, "warn_dirty", false);
      delete_confirm.open = true;
    } else if (skipped > 0) {
      push_status(MsgWarning, tr("err.delete.template_tag"));
    } else {
      push_status(MsgWarning, tr("err.delete.tag_empty", "tag", tag));
    }
  });
}

void App::clear_delete_confirm_state() { delete_confirm = DeleteConfirm{}; }

void App::do_delete() {
  if (!write_ops_allowed()) {
    show_error(write_refusal("action.delete"));
    return;
  }
  if (delete_confirm.tag.empty()) {
    const std::string key = delete_confirm.key;
    with_gate([&] {
      writeback_all_kinds();
      const std::string r = py_call_s1(embed, "delete_key", key);
      if (json_get_bool(r, "ok", false)) {
        apply_delete_closed_editors(r);
        if (reply_int(r, "failed_count") > 0) {
          std::vector<std::string> refs;
          json_get_string_array(r, "referrer_keys", refs);
          std::string text = tr("err.delete.has_refs");
          if (!refs.empty()) text += " ← " + joined(refs, ",");
          show_error(text);
        } else {
          push_status(MsgInfo, tr("status.deleted", "name", key));
        }
      } else {
        show_error(reply_error(r));
      }
      clear_delete_confirm_state();
    });
    return;
  }
  const std::string kind = delete_confirm.tag_kind, tag = delete_confirm.tag;
  with_gate([&] {
    writeback_all_kinds();
    const std::string r = py_call_s2(embed, "delete_tag", kind, tag);
    apply_delete_closed_editors(r);
    if (KindShell* sh = shell_of(kind); sh && sh->selected_tag == tag) sh->selected_tag.clear();
    if (!json_get_bool(r, "ok", false)) {
      show_error(reply_error(r));
    } else {
      const int deleted = reply_int(r, "deleted_count");
      const int failed = reply_int(r, "failed_count");
      const int skipped = reply_int(r, "skipped_count");
      if (failed <= 0 && skipped <= 0) {
        push_status(MsgInfo, tr("status.deleted_tag", "tag", tag, "n", std::to_string(deleted)));
      } else {
        std::string s = "tag「" + tag + "」删除：成功 " + std::to_string(deleted);
        if (failed > 0) {
          s += "，失败 " + std::to_string(failed) + "（被依赖）";
          std::vector<std::string> keys, refs;
          json_get_string_array(r, "failed_keys", keys);
          json_get_string_array(r, "referrer_keys", refs);
          if (!keys.empty()) s += " key=" + joined(keys, ",");
          if (!refs.empty()) s += " ← " + joined(refs, ",");
        }
        if (skipped > 0) s += "，跳过 " + std::to_string(skipped) + "（GUI 模板依赖）";
        push_status(MsgWarning, s);
      }
    }
    clear_delete_confirm_state();
  });
}

void App::apply_delete_closed_editors(const std::string& reply) {
  std::vector<std::string> closed;
  json_get_string_array(reply, "closed_editor_ids", closed);
  std::vector<VisEditor> kept;
  for (VisEditor& ed : editors) {
    bool gone = false;
    for (const std::string& id : closed) gone = gone || ed.id == id;
    if (!gone) kept.push_back(std::move(ed));
  }
  editors = std::move(kept);
  reconcile_editors_from_workspace();
  sync_all_shells_from_py();
  reload_all_trees();
  if (!focused_editor_id.empty() && find_editor(focused_editor_id)) {
    const std::string id = focused_editor_id;
    apply_focus_editor(id, true, true, true);
    return;
  }
  const std::string next = next_focus_after_close(std::string());
  if (!next.empty()) apply_focus_editor(next, true, true, true);
  else focused_editor_id.clear();
}

}  // namespace lumra_gui
