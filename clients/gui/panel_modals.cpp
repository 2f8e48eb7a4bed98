// Modal dialogs: at most one per frame, by priority.
#include <cfloat>

#include "app.h"
#include "gui_json.h"
#include "i18n.h"

namespace lumra_gui {

namespace {

bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

// Opens the popup when it is not open yet and begins it as a modal.
bool begin_modal(const std::string& id) {
  if (!ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
  return ImGui::BeginPopupModal(id.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

}  // namespace

void App::draw_modals() {
  if (!pending_error.empty()) {
    ImGui::SetNextWindowSizeConstraints(ImVec2(480, 120), ImVec2(FLT_MAX, FLT_MAX));
    if (!begin_modal(tr("modal.error") + "###err_modal")) return;
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30.0f);
    ImGui::TextUnformatted(pending_error.c_str(), pending_error.c_str() + pending_error.size());
    ImGui::PopTextWrapPos();
    if (ImGui::Button(tr("modal.close").c_str()) || key_pressed(ImGuiKey_Escape) ||
        key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter)) {
      pending_error.clear();
      ImGui::CloseCurrentPopup();
      if (dirty_prompt.mode != 0 || dirty_prompt.queue_active) dirty_prompt.open = true;
    }
    ImGui::EndPopup();
    return;
  }
  if (dirty_prompt.open) {
    ImGui::SetNextWindowSizeConstraints(ImVec2(420, 100), ImVec2(FLT_MAX, FLT_MAX));
    if (!begin_modal(tr("modal.unsaved") + "###unsaved")) return;
    const std::string body = tr("modal.unsaved.body", "kind", kind_zh(dirty_prompt.kind), "label",
                                dirty_prompt.label.empty() ? "?" : dirty_prompt.label);
    ImGui::TextUnformatted(body.c_str(), body.c_str() + body.size());
    // Saving and discarding come with the save flow; until then the prompt
    // offers the one answer it can carry out.
    if (ImGui::Button(tr("modal.cancel").c_str()) || key_pressed(ImGuiKey_Escape)) {
      cancel_dirty_prompt();
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
}

}  // namespace lumra_gui
