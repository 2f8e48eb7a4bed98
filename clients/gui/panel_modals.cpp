// Modal dialogs: at most one per frame, by priority.
//
// Index:
//   popup helpers
//   save-as key dialog
//   error dialog
//   unsaved-changes prompt
//   delete confirmation
//   dispatcher
#include <imgui_internal.h>

#include <cfloat>

#include "app.h"
#include "gui_json.h"
#include "gui_py_bridge.h"
#include "i18n.h"
#include "ui_widgets.h"

namespace lumra_gui {

namespace {

// ---------------------------------------------------------------- popup helpers

// The fixed identities of the popups drawn here.
const char* const kSaveAsId = "###save_as";
const char* const kErrorId = "###err_modal";
const char* const kUnsavedId = "###unsaved";
const char* const kDeleteTitle = "确认删除";

const ImVec4 kSkipColour(1.0f, 0.75f, 0.2f, 1.0f);
const ImVec4 kWarnColour(1.0f, 0.45f, 0.2f, 1.0f);

bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

// Opens the popup when it is not open yet and begins it as a modal.
bool begin_modal(const std::string& id) {
  if (!ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
  return ImGui::BeginPopupModal(id.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

// A popup of ours left open while nothing selects it would keep blocking
// the program's input: it is closed, with what was opened above it.
void close_unselected(const char* keep) {
  for (const char* id : {kSaveAsId, kErrorId, kUnsavedId, kDeleteTitle}) {
    if (keep && std::string(keep) == id) continue;
    const ImGuiID pid = ImGui::GetID(id);
    ImGuiContext& g = *GImGui;
    for (int i = 0; i < g.OpenPopupStack.Size; ++i)
      if (g.OpenPopupStack[i].PopupId == pid) {
        ImGui::ClosePopupToLevel(i, true);
        break;
      }
  }
}

// The prompt that show_error hid comes back while it still has a mode or a queue.
void reopen_live_prompt(App& app) {
  if (app.dirty_prompt.mode != 0 || app.dirty_prompt.queue_active) app.dirty_prompt.open = true;
}

std::string readonly_save_tip() { return tr("err.conn.readonly", "action", tr("action.save")); }

// ---------------------------------------------------------------- save-as key dialog

void draw_save_as(App& app) {
  const int k = app.save_as_kind;
  KindShell& sh = app.shells[k];
  if (!begin_modal(tr("modal.save_as") + kSaveAsId)) return;
  ImGui::InputText(tr("modal.save_as.key").c_str(), sh.save_as_key, sizeof sh.save_as_key);
  ImGui::InputText("Categories", sh.save_as_tags, sizeof sh.save_as_tags);

  const std::string ok_label = tr("modal.ok"), cancel_label = tr("modal.cancel");
  const std::string tip = readonly_save_tip();
  ConfirmOkOpts opts;
  opts.ok_label = ok_label.c_str();
  opts.cancel_label = cancel_label.c_str();
  opts.ok_enabled = app.write_ops_allowed();
  opts.enter_confirms = true;
  opts.keyboard = true;
  if (!app.writable) opts.disabled_tooltip = tip.c_str();
  const std::string kind = kKinds[k];
  switch (draw_confirm_ok_cancel(opts)) {
    case 1:
      app.with_gate([&] {
        const std::string r = py_call_s3(app.embed, "confirm_save_as", kind, sh.save_as_key, sh.save_as_tags);
        if (json_get_bool(r, "ok", false)) {
          sh.save_as_pending = false;
          app.sync_shell_from_py(kind);
          app.reconcile_editors_from_workspace();
          app.reload_all_trees();
          if (const KindShell* s = app.shell_of(kind)) app.recompute_doc_editors(s->doc_id);
          ImGui::CloseCurrentPopup();
          // The request ends before the flow goes on, which may raise a new one.
          const bool resume = app.save_as_resume;
          app.save_as_kind = -1;
          app.save_as_resume = false;
          if (resume) app.advance_after_successful_save();
          return;
        }
        py_call_v1(app.embed, "cancel_save_as", kind);
        sh.save_as_pending = false;
        app.save_as_kind = -1;
        app.save_as_resume = false;
        ImGui::CloseCurrentPopup();
        std::string m = json_get_string(r, "message");
        app.show_error(m.empty() ? r : m);
      });
      break;
    case 2: {
      app.with_gate([&] { py_call_v1(app.embed, "cancel_save_as", kind); });
      sh.save_as_pending = false;
      app.save_as_kind = -1;
      if (app.save_as_resume) {
        app.save_as_resume = false;
        reopen_live_prompt(app);
      }
      ImGui::CloseCurrentPopup();
      break;
    }
    default:
      break;
  }
  ImGui::EndPopup();
}

// ---------------------------------------------------------------- error dialog

void draw_error(App& app) {
  ImGui::SetNextWindowSizeConstraints(ImVec2(480, 120), ImVec2(FLT_MAX, FLT_MAX));
  if (!begin_modal(tr("modal.error") + kErrorId)) return;
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30.0f);
  ImGui::TextUnformatted(app.pending_error.c_str(), app.pending_error.c_str() + app.pending_error.size());
  ImGui::PopTextWrapPos();
  if (ImGui::Button(tr("modal.close").c_str()) || key_pressed(ImGuiKey_Escape) || key_pressed(ImGuiKey_Enter) ||
      key_pressed(ImGuiKey_KeyPadEnter)) {
    app.pending_error.clear();
    ImGui::CloseCurrentPopup();
    reopen_live_prompt(app);
  }
  ImGui::EndPopup();
}

// ---------------------------------------------------------------- unsaved-changes prompt

void draw_unsaved(App& app) {
  ImGui::SetNextWindowSizeConstraints(ImVec2(420, 100), ImVec2(FLT_MAX, FLT_MAX));
  if (!begin_modal(tr("modal.unsaved") + kUnsavedId)) return;
  const DirtyPrompt& p = app.dirty_prompt;
  const std::string body =
      tr("modal.unsaved.body", "kind", kind_zh(p.kind), "label", p.label.empty() ? "?" : p.label);
  ImGui::TextUnformatted(body.c_str(), body.c_str() + body.size());

  const std::string yes = tr("modal.save"), no = tr("modal.dont_save"), cancel = tr("modal.cancel");
  const std::string tip = readonly_save_tip();
  ConfirmYncOpts opts;
  opts.yes_label = yes.c_str();
  opts.no_label = no.c_str();
  opts.cancel_label = cancel.c_str();
  opts.yes_enabled = app.writable;
  opts.keyboard = true;
  if (!app.writable) opts.disabled_tooltip = tip.c_str();
  switch (draw_confirm_ync(opts)) {
    case 1:
      ImGui::CloseCurrentPopup();
      app.apply_pending_after_dirty(true);
      break;
    case 2:
      ImGui::CloseCurrentPopup();
      app.apply_pending_after_dirty(false);
      break;
    case 3:
      app.cancel_dirty_prompt();
      ImGui::CloseCurrentPopup();
      break;
    default:
      break;
  }
  ImGui::EndPopup();
}

// ---------------------------------------------------------------- delete confirmation

void draw_delete(App& app) {
  if (!begin_modal(kDeleteTitle)) return;
  const DeleteConfirm& d = app.delete_confirm;
  const char* warning = nullptr;
  if (!d.tag.empty()) {
    ImGui::Text("删除 tag「%s」下 %d 个对象？", d.tag.c_str(), d.count);
    if (d.skipped > 0) ImGui::TextColored(kSkipColour, "将跳过 %d 个 GUI 新建模板依赖。", d.skipped);
    warning = "其中有已打开且未保存的对象，删除将丢失草稿。";
  } else {
    ImGui::Text("删除 %s ?", d.key.c_str());
    warning = "该对象已打开且有未保存更改，删除将丢失草稿。";
  }
  if (d.warn_dirty) ImGui::TextColored(kWarnColour, "%s", warning);

  ConfirmOkOpts opts;
  opts.ok_label = "确认";
  opts.cancel_label = "取消";
  opts.ok_enabled = app.write_ops_allowed();
  opts.enter_confirms = true;
  opts.keyboard = true;
  switch (draw_confirm_ok_cancel(opts)) {
    case 1:
      ImGui::CloseCurrentPopup();
      app.do_delete();
      break;
    case 2:
      app.clear_delete_confirm_state();
      ImGui::CloseCurrentPopup();
      break;
    default:
      break;
  }
  ImGui::EndPopup();
}

}  // namespace

// ---------------------------------------------------------------- dispatcher

void App::draw_modals() {
  const bool save_as = save_as_kind >= 0 && save_as_kind <= 2 && pending_error.empty() &&
                       shells[save_as_kind].save_as_pending;
  if (save_as) {
    close_unselected(kSaveAsId);
    draw_save_as(*this);
  } else if (!pending_error.empty()) {
    close_unselected(kErrorId);
    draw_error(*this);
  } else if (dirty_prompt.open) {
    close_unselected(kUnsavedId);
    draw_unsaved(*this);
  } else if (delete_confirm.open) {
    close_unselected(kDeleteTitle);
    draw_delete(*this);
  } else if (ref_picker.open || ref_picker.open_request) {
    // The $ref picker popup is not built yet: an opened picker is answered once.
    close_unselected(nullptr);
    ref_picker.open = false;
    ref_picker.open_request = false;
    warn_not_available("$ref 选择");
  } else {
    close_unselected(nullptr);
  }
}

}  // namespace lumra_gui
