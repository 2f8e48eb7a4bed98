// The main menu bar, the program-wide shortcuts, the about box and the switch
// of the UI language.
//
// Index:
//   menu bar
//   shortcuts
//   about box
//   language
#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include <cfloat>
#include <stdexcept>

#include "app.h"
#include "file_picker.h"
#include "gui_json.h"
#include "gui_py_bridge.h"
#include "i18n.h"
#include "python_embed.h"

namespace lumra_gui {

namespace {

// Keys without a name in this ImGui version come as GLFW key indices.
bool glfw_key_pressed(int glfw_key) { return ImGui::IsKeyPressed(glfw_key, true); }

bool named_key_pressed(ImGuiKey key, bool repeat) {
  const int index = ImGui::GetKeyIndex(key);
  return index >= 0 && ImGui::IsKeyPressed(index, repeat);
}

// A modal dialog is shown or due: the commands under it must wait for its answer.
bool modal_dialog_up(const App& app) {
  return due_modal_row(app) != ModalNone || app.about_open || picker_internal::state().save_mode;
}

// Escape closes the menus and context popups above the top modal before any
// dialog or window sees the key.
void close_popups_on_escape() {
  const int esc = ImGui::GetKeyIndex(ImGuiKey_Escape);
  if (esc < 0 || !ImGui::IsKeyPressed(esc, false)) return;
  ImGuiContext& g = *GImGui;
  int first = g.OpenPopupStack.Size;
  while (first > 0) {
    const ImGuiWindow* w = g.OpenPopupStack[first - 1].Window;
    if (!w || (w->Flags & ImGuiWindowFlags_Modal)) break;
    --first;
  }
  if (first == g.OpenPopupStack.Size) return;
  ImGui::ClosePopupToLevel(first, true);
  // The press is spent: a dialog under the popup must not cancel on it too.
  g.IO.KeysDownDuration[esc] = FLT_MIN;
}

}  // namespace

// ---------------------------------------------------------------- menu bar

void App::draw_menu() {
  close_popups_on_escape();
  if (ImGui::BeginMainMenuBar()) {
    const bool queue = ui_queue_locked();
    const bool write_ok = write_ops_allowed() && !queue;

    if (ImGui::BeginMenu(tr("menu.file").c_str())) {
      if (ImGui::MenuItem(tr("menu.import").c_str(), nullptr, false, write_ok)) import_dialog_open = true;
      if (ImGui::MenuItem(tr("menu.refresh").c_str(), "F5", false, server_ops_allowed() && !queue)) do_refresh();
      ImGui::EndMenu();
    }
    if (ImGui::BeginMenu(tr("menu.new").c_str())) {
      // The kind items read the kind text itself in every language.
      for (const char* kind : kKinds)
        if (ImGui::MenuItem(kind, nullptr, false, write_ok)) do_new(kind);
      if (ImGui::MenuItem(tr("menu.geometry_3d").c_str(), nullptr, false, write_ok)) do_new_geometry_3d();
      ImGui::EndMenu();
    }
    if (ImGui::BeginMenu(tr("menu.view").c_str())) {
      for (int k = 0; k < 3; ++k) {
        if (ImGui::MenuItem(tr(kPropsTitleId[k]).c_str())) {
          show_props_panel = true;
          shells[k].props_open = true;
          props_focus_request = k;
        }
      }
      ImGui::Separator();
      ImGui::MenuItem(tr("menu.left_tree").c_str(), "Ctrl+B", &show_left_panel);
      ImGui::MenuItem(tr("menu.right_props").c_str(), "Ctrl+Alt+B", &show_props_panel);
      ImGui::MenuItem(tr("menu.message_bar").c_str(), "Ctrl+`", &show_message_bar);
      ImGui::Separator();
      if (ImGui::MenuItem(tr("menu.reset_layout").c_str())) {
        layout_reset_request = true;
        show_message_bar = show_left_panel = show_props_panel = true;
        for (KindShell& sh : shells) sh.props_open = true;
      }
      ImGui::EndMenu();
    }
    if (ImGui::BeginMenu(tr("menu.help").c_str())) {
      if (ImGui::MenuItem(tr("menu.about").c_str())) about_open = true;
      if (ImGui::BeginMenu(tr("menu.language").c_str())) {
        const std::string lang = i18n_language();
        if (ImGui::MenuItem(tr("menu.lang.zh").c_str(), nullptr, lang == "zh")) set_ui_language("zh");
        if (ImGui::MenuItem(tr("menu.lang.en").c_str(), nullptr, lang == "en")) set_ui_language("en");
        ImGui::EndMenu();
      }
      ImGui::EndMenu();
    }
    ImGui::EndMainMenuBar();
  }

  // ---------------------------------------------------------------- shortcuts

  // A text field being edited takes every key, Delete and the arrows included.
  if (ImGui::GetIO().WantTextInput) return;
  const ImGuiIO& io = ImGui::GetIO();

  // Under a dialog the commands would act past it (a save could resume the
  // unsaved-changes queue); only the dialog's own answers go on.
  const bool modal = modal_dialog_up(*this);
  if (!modal && glfw_key_pressed(GLFW_KEY_F5)) {
    if (ui_queue_locked()) push_status(MsgWarning, tr("err.busy.dirty_queue"));
    else do_refresh();
  }
  if (!modal && io.KeyCtrl && glfw_key_pressed(GLFW_KEY_S)) {
    if (ui_queue_locked()) {
      push_status(MsgWarning, tr("err.busy.dirty_queue"));
    } else if (write_ops_allowed()) {
      const VisEditor* ed = focused_editor_id.empty() ? nullptr : find_editor(focused_editor_id);
      const std::string doc_id = ed ? ed->doc_id : std::string();
      std::string refusal;
      if (!ed) push_status(MsgWarning, tr("err.nav.no_editor"));
      else if (!(refusal = validation_refusal(doc_id)).empty()) push_status(MsgWarning, refusal);
      else do_save_doc(doc_id);
    } else {
      push_status(MsgWarning, write_refusal("action.save"));
    }
  }
  if (!modal && io.KeyCtrl && glfw_key_pressed(GLFW_KEY_W)) {
    if (focused_editor_id.empty()) push_status(MsgWarning, tr("err.nav.no_editor"));
    else request_close_editor(focused_editor_id);
  }
  if (io.KeyCtrl && glfw_key_pressed(GLFW_KEY_GRAVE_ACCENT)) show_message_bar = !show_message_bar;
  if (io.KeyCtrl && glfw_key_pressed(GLFW_KEY_B)) {
    if (io.KeyAlt) show_props_panel = !show_props_panel;
    else show_left_panel = !show_left_panel;
  }
  if (!modal && named_key_pressed(ImGuiKey_Delete, true)) {
    if (ui_queue_locked()) {
      push_status(MsgWarning, tr("err.busy.dirty_queue"));
    } else if (!write_ops_allowed()) {
      push_status(MsgWarning, write_refusal("action.delete"));
    } else if (focused_tree_kind < 0 || focused_tree_kind > 2) {
      push_status(MsgWarning, tr("err.nav.no_tree_sel"));
    } else {
      const KindShell& sh = shells[focused_tree_kind];
      if (!sh.selected_key.empty()) begin_delete_key(sh.selected_key);
      else if (!sh.selected_tag.empty()) begin_delete_tag(focused_tree_kind, sh.selected_tag);
      else push_status(MsgWarning, tr("err.nav.no_tree_sel"));
    }
  }
  if (modal) return;
  if (named_key_pressed(ImGuiKey_DownArrow, true)) navigate_tree_leaves(+1);
  else if (named_key_pressed(ImGuiKey_UpArrow, true)) navigate_tree_leaves(-1);
}

// ---------------------------------------------------------------- about box

void App::draw_about_modal() {
  if (!about_open) {
    about_popup_opened = false;
    return;
  }
  const std::string id = tr("modal.about") + "###about";
  // Opened once, when about_open turns true: reopening it every frame would
  // fight another modal (the error dialog) that reopens itself the same way.
  if (!about_popup_opened) {
    ImGui::OpenPopup(id.c_str());
    about_popup_opened = true;
  }
  ImGui::SetNextWindowSizeConstraints(ImVec2(480, 160), ImVec2(FLT_MAX, FLT_MAX));
  if (!ImGui::BeginPopupModal(id.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    // Another modal took its place: the box is closed.
    about_open = false;
    about_popup_opened = false;
    return;
  }
  const std::string title = tr("about.title");
  ImGui::TextUnformatted(title.c_str(), title.c_str() + title.size());
  ImGui::Spacing();
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
  const std::string body = tr("about.body");
  ImGui::TextUnformatted(body.c_str(), body.c_str() + body.size());
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  if (ImGui::Button(tr("modal.close").c_str()) || named_key_pressed(ImGuiKey_Escape, false) ||
      named_key_pressed(ImGuiKey_Enter, false) || named_key_pressed(ImGuiKey_KeyPadEnter, false)) {
    about_open = false;
    about_popup_opened = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// ---------------------------------------------------------------- language

void App::set_ui_language(const std::string& language) {
  if (language != "zh" && language != "en") return;
  if (language == i18n_language()) return;
  if (embed.in_flight.load()) {
    show_error(tr("err.busy.reenter"));
    return;
  }
  // The session words its status in the new language as well: the status
  // noted last, in other words, is not news (it would read as a reconnect);
  // a status that changed since it was noted is.
  std::string before;
  bool before_read = false;
  try {
    before = json_get_string(py_call_s1(embed, "shell_json", "material"), "status");
    before_read = true;
  } catch (const std::exception&) {
  }
  try {
    py_call_v1(embed, "set_language", language);
    i18n_set_language(language);
    i18n_load_bundle(py_call_s(embed, "i18n_bundle_json"));
  } catch (const std::exception& e) {
    show_error(e.what());
    return;
  }
  if (!before_read) return;
  try {
    const std::string r = py_call_s1(embed, "shell_json", "material");
    const std::string after = json_get_string(r, "status");
    // After the bar's clear nothing is noted: the next read of a shell posts the status.
    if (!last_py_status.empty()) {
      if (before == last_py_status) last_py_status = after;
      else note_py_status(after);
    }
    if (connected && !json_get_bool(r, "connected", false)) connection_check_due = true;
  } catch (const std::exception&) {
  }
}

void App::reload_i18n_bundle() { i18n_load_bundle(py_call_s(embed, "i18n_bundle_json")); }

}  // namespace lumra_gui
