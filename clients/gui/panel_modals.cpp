// Modal dialogs: at most one per frame, by priority.
//
// Index:
//   popup helpers
//   save-as key dialog
//   error dialog
//   unsaved-changes prompt
//   delete confirmation
//   $ref picker
//   dispatcher
#include <imgui_internal.h>

#include <cfloat>
#include <cstring>

#include "app.h"
#include "gui_json.h"
#include "gui_py_bridge.h"
#include "i18n.h"
#include "modal_util.h"
#include "ui_widgets.h"

namespace lumra_gui {

namespace {

// ---------------------------------------------------------------- popup helpers

// The fixed identities of the popups drawn here.
const char* const kSaveAsId = "###save_as";
const char* const kErrorId = "###err_modal";
const char* const kUnsavedId = "###unsaved";
const char* const kDeleteTitle = "确认删除";

const char* const kImportDialogId = "导入文件";
const char* const kCurveImportId = "导入采样表";
const char* const kRefPickerId = "$ref 选择";

// Popup identity of each dispatcher row (index 0 unused).
const char* const kRowIds[13] = {nullptr,          kSaveAsId,         kErrorId,          kUnsavedId,
                                 kDeleteTitle,     kImportDialogId,   "###gds_import",   "###vlct_import",
                                 "###agf_import",  "###stl_import",   "###curve_import_cat", kCurveImportId,
                                 kRefPickerId};

const ImVec4 kSkipColour(1.0f, 0.75f, 0.2f, 1.0f);
const ImVec4 kWarnColour(1.0f, 0.45f, 0.2f, 1.0f);

bool key_pressed(ImGuiKey key) { return modal_key_pressed(key); }

// A popup of ours left open while nothing selects it would keep blocking
// the program's input: it is closed, with what was opened above it.
void close_unselected(int keep_row) {
  for (int row = 1; row <= 12; ++row) {
    if (row == keep_row) continue;
    const ImGuiID pid = ImGui::GetID(kRowIds[row]);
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
  if (app.dirty_prompt.mode != PromptNone || app.dirty_prompt.queue_active) app.dirty_prompt.open = true;
}

// ---------------------------------------------------------------- save-as key dialog

void draw_save_as(App& app) {
  const int k = app.save_as_kind;
  KindShell& sh = app.shells[k];
  if (!begin_modal(tr("modal.save_as") + kSaveAsId)) return;
  ImGui::InputText(tr("modal.save_as.key").c_str(), sh.save_as_key, sizeof sh.save_as_key);
  ImGui::InputText("Categories", sh.save_as_tags, sizeof sh.save_as_tags);

  const std::string ok_label = tr("modal.ok"), cancel_label = tr("modal.cancel");
  const std::string tip = app.write_refusal("action.save");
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
          app.push_status(MsgInfo, tr("status.saved"));
          if (const KindShell* s = app.shell_of(kind)) {
            // A refusal shown until now no longer holds for the saved document.
            app.clear_field_refusal(s->doc_id);
            app.recompute_doc_editors(s->doc_id);
          }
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
        app.show_error(reply_error(r));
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
  bool discard = false;
  const bool closed = ImGui::Button(tr("modal.close").c_str());
  // A close request whose queue cannot be read must still be able to end the program.
  if (app.dirty_prompt.close_unread) {
    ImGui::SameLine();
    discard = ImGui::Button(tr("modal.close_unsaved").c_str());
  }
  if (closed || discard || key_pressed(ImGuiKey_Escape) || key_pressed(ImGuiKey_Enter) ||
      key_pressed(ImGuiKey_KeyPadEnter)) {
    app.pending_error.clear();
    app.dirty_prompt.close_unread = false;
    if (discard) app.dirty_prompt.close_discard = true;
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
  const std::string tip = app.write_refusal("action.save");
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

// ---------------------------------------------------------------- $ref picker

// Copies key into a draft row's material and pushes that row; a row that
// no longer exists takes nothing.
void pick_into_row(App& app, std::vector<ImportName>& materials, bool gds, const std::string& key) {
  const int row = app.ref_picker.row;
  if (row < 0 || row >= static_cast<int>(materials.size())) return;
  copy_utf8_cut(materials[row].data(), materials[row].size(), key);
  app.with_gate([&] { gds ? app.push_gds_row(row, true) : app.push_stl_row(row, true); });
}

void apply_ref_choice(App& app, const std::string& key) {
  const std::string value = json_escape_str(key.c_str());
  // Sent as a field edit of kind k: once accepted, the document's editors follow.
  auto send = [&](int k, void (App::*setter)(const std::string&, const std::string&), const std::string& path) {
    app.with_field_gate(k, 0, std::string(), [&] { (app.*setter)(path, value); });
  };
  static const char* const kMatPaths[5] = {"host", "inclusion", "base", "void_material", "relative_air"};
  const int t = app.ref_picker.target;
  switch (t) {
    case RefPickGeoAddMaterial: copy_utf8_cut(app.geometry_form.add_material, sizeof app.geometry_form.add_material, key); break;
    case RefPickFilmsAddMaterial: copy_utf8_cut(app.films_form.add_material, sizeof app.films_form.add_material, key); break;
    case RefPickFilmsAddGeometry: copy_utf8_cut(app.films_form.add_geometry, sizeof app.films_form.add_geometry, key); break;
    case RefPickHost: case RefPickInclusion: case RefPickBase: case RefPickVoidMaterial: case RefPickRelativeAir:
      send(KindMaterial, &App::set_mat_field, kMatPaths[t - RefPickHost]);
      break;
    case RefPickGdsRowMaterial: pick_into_row(app, app.import_draft.gds_materials, true, key); break;
    case RefPickStlRowMaterial: pick_into_row(app, app.import_draft.stl_materials, false, key); break;
    case RefPickGeoChildMaterial: send(KindGeometry, &App::set_geo_field, "material"); break;
    case RefPickFilmsLayerMaterial: send(KindFilms, &App::set_films_field, "background_material"); break;
    case RefPickFilmsLayerGeometry: send(KindFilms, &App::set_films_field, "geometry"); break;
    case RefPickFilmsCoatMaterial:
      if (app.films_form.coat_sel >= 0)
        send(KindFilms, &App::set_films_field, "coatings." + std::to_string(app.films_form.coat_sel) + ".background_material");
      break;
    case RefPickGeoNestMaterial: send(KindGeometry, &App::set_geo_nest_field, "material"); break;
    case RefPickGeoNestAddMaterial: copy_utf8_cut(app.geometry_form.nest_add_material, sizeof app.geometry_form.nest_add_material, key); break;
    default: break;
  }
}

}  // namespace

void App::draw_ref_picker_popup() {
  RefPickerState& p = ref_picker;
  // An error raised by the opening comes first: the picker opens once it is closed.
  if (p.open_request && pending_error.empty()) {
    ImGui::OpenPopup(kRefPickerId);
    p.open_request = false;
  }
  if (!p.open || !ImGui::BeginPopupModal(kRefPickerId, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    // Closed from outside (a dialog due above it): the picker is no longer up,
    // or it would go on holding the shortcuts as a modal that is never shown.
    if (!p.open_request) p.open = false;
    return;
  }
  // The filter takes the keys from the picker's first frame on the screen:
  // asked while the popup is hidden to be measured, the focus is taken in the
  // frame after, with the filter kept from the opening before selected.
  ImGuiStorage& state = *ImGui::GetStateStorage();
  const ImGuiID focusing = ImGui::GetID("##filter_focus");
  const bool appearing = ImGui::IsWindowAppearing();
  const bool select_kept = !appearing && state.GetBool(focusing);
  state.SetBool(focusing, appearing);
  if (appearing) ImGui::SetKeyboardFocusHere();
  ImGui::InputText("过滤", p.filter, sizeof p.filter, select_kept ? ImGuiInputTextFlags_AutoSelectAll : 0);
  const std::string* chosen = nullptr;
  ImGui::BeginChild("refs", ImVec2(400, 300), false);
  for (const std::string& key : p.keys) {
    if (p.filter[0] != '\0' && key.find(p.filter) == std::string::npos) continue;
    if (ImGui::Selectable(key.c_str()) && !chosen) chosen = &key;
  }
  ImGui::EndChild();
  if (chosen) {
    // The choice may send and reload: the key is copied out of the list first.
    const std::string key = *chosen;
    apply_ref_choice(*this, key);
    ref_picker.open = false;
    ref_picker.open_request = false;
    ImGui::CloseCurrentPopup();
  }
  if (ImGui::Button(tr("modal.close").c_str()) || key_pressed(ImGuiKey_Escape) || key_pressed(ImGuiKey_Enter) ||
      key_pressed(ImGuiKey_KeyPadEnter)) {
    if (!chosen) {
      p.open = false;
      p.open_request = false;
      ImGui::CloseCurrentPopup();
    }
  }
  ImGui::EndPopup();
}

// ---------------------------------------------------------------- dispatcher

int due_modal_row(const App& app) {
  const ImportDraft& d = app.import_draft;
  const int k = app.save_as_kind;
  if (k >= 0 && k <= 2 && app.pending_error.empty() && app.shells[k].save_as_pending) return ModalSaveAs;
  const bool flags[11] = {!app.pending_error.empty(), app.dirty_prompt.open, app.delete_confirm.open,
                          app.import_dialog_open,     d.gds_open,            d.vlct_open,
                          d.agf_open,                 d.stl_open,            d.curve_open,
                          app.curve_import.open,      app.ref_picker.open};
  for (int i = 0; i < 11; ++i)
    if (flags[i]) return ModalError + i;
  return ModalNone;
}

namespace {

// What tells one dialog of a row from the next: each prompt of a queue and
// each error is a dialog of its own.
std::string due_modal_what(const App& app, int row) {
  if (row == ModalError) return app.pending_error + (app.dirty_prompt.close_unread ? "\n1" : "\n0");
  if (row != ModalUnsaved) return std::string();
  const DirtyPrompt& p = app.dirty_prompt;
  return std::to_string(p.mode) + '\t' + p.kind + '\t' + p.doc_id + '\t' + p.editor_id + '\t' + p.key + '\t' +
         p.action + '\t' + std::to_string(p.queue_index);
}

bool modal_row_open(int row) { return row != ModalNone && ImGui::IsPopupOpen(ImGui::GetID(kRowIds[row]), 0); }

// Tells the input queue which dialog is due now; answers its row. Another
// dialog of the row open now is closed first, so it opens as a new one.
int note_due_modal(App& app) {
  const int row = due_modal_row(app);
  const std::string what = row == ModalNone ? std::string() : std::to_string(row) + '\n' + due_modal_what(app, row);
  const ImGuiID popup = row == ModalNone ? 0 : ImGui::GetID(kRowIds[row]);
  if (app.input_queue.dialog_due(what, popup, GImGui->OpenPopupStack.Size == 0, ImGui::GetFrameCount()) &&
      modal_row_open(row))
    close_unselected(0);
  return row;
}

}  // namespace

void App::draw_modals() {
  const int row = note_due_modal(*this);
  close_unselected(row);
  // A dialog not yet open waits until the input queue lets it (input_replay.h).
  if (row != ModalNone && !modal_row_open(row) && !input_queue.dialog_may_open(ImGui::GetFrameCount())) return;
  switch (row) {
    case ModalSaveAs: draw_save_as(*this); break;
    case ModalError: draw_error(*this); break;
    case ModalUnsaved: draw_unsaved(*this); break;
    case ModalDelete: draw_delete(*this); break;
    case ModalImportFile: draw_import_dialog(); break;
    case ModalWizardGds: case ModalWizardVlct: case ModalWizardAgf: case ModalWizardStl: case ModalWizardCurve:
      draw_import_wizard(row);
      break;
    case ModalCurveImport: draw_curve_import_dialog(); break;
    case ModalRefPicker: draw_ref_picker_popup(); break;
    default: break;
  }
  // A dialog the answer raised (the error of a save, the next prompt of a
  // queue) is due from this frame on: the input made after it waits for it.
  note_due_modal(*this);
}

}  // namespace lumra_gui
