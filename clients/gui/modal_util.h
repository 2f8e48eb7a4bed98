// Helpers of the modal dialogs and wizards (panel_modals.cpp, import_ui.cpp).
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

namespace lumra_gui {

// A press without key repeat.
inline bool modal_key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

// True while a popup is open above the one being drawn: that popup, not
// this one, answers the keys.
inline bool popup_open_above() {
  const ImGuiContext& g = *GImGui;
  return g.OpenPopupStack.Size > g.BeginPopupStack.Size;
}

// Opens the popup when it is not open yet and begins it as a modal without
// a close button; false: nothing of it is drawn in this frame.
inline bool begin_modal(const std::string& id, ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize) {
  if (!ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
  return ImGui::BeginPopupModal(id.c_str(), nullptr, flags);
}

}  // namespace lumra_gui
