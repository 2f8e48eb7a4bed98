// The items that take presses, as each frame drew them: a row, a tab or a
// button, by its identity and the part of it the window showed. The input
// judges a press against them (input_replay.cpp).
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <vector>

namespace lumra_gui {

struct DrawnItem {
  unsigned window = 0;  // the window (its root) that drew it
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  uint64_t id = 0;  // ImGui's identity with what the item stands for
};

// The items of the frame being drawn (taken by shown_frame).
inline std::vector<DrawnItem>& drawn_items() {
  static std::vector<DrawnItem> items;
  return items;
}

// After an item: records it with `what` it stands for (a key, a label), as
// far as its window shows it.
inline void note_item(uint64_t what = 0) {
  const ImGuiContext& g = *GImGui;
  const ImGuiWindow* w = g.CurrentWindow;
  if (!w || !w->RootWindow) return;
  ImRect r = g.LastItemData.Rect;
  r.ClipWith(w->ClipRect);
  if (r.Min.x >= r.Max.x || r.Min.y >= r.Max.y) return;
  uint64_t id = (static_cast<uint64_t>(g.LastItemData.ID) << 32) ^ what;
  drawn_items().push_back({w->RootWindow->ID, r.Min.x, r.Min.y, r.Max.x, r.Max.y, id});
}

}  // namespace lumra_gui
