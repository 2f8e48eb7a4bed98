// A cut text's tooltip, over Dear ImGui alone: the docking layer's tab titles
// and the program's widgets show a text that does not fit whole.
#pragma once

#include <imgui.h>

#include <cstring>

namespace lumra_gui {

// A text shown in `room` pixels that cannot hold it shows whole in a tooltip
// while hovered (text_end null: up to the terminating NUL).
inline void cut_text_tooltip(bool hovered, const char* text, const char* text_end, float room) {
  if (!text_end) text_end = text + std::strlen(text);
  if (hovered && text != text_end && ImGui::CalcTextSize(text, text_end).x > room)
    ImGui::SetTooltip("%.*s", static_cast<int>(text_end - text), text);
}

}  // namespace lumra_gui
