// A UI context for the tests that draw without a window: the given display
// size, frames of 1/60 s, no ini file unless named, the font atlas built.
#pragma once

#include <imgui.h>

namespace test_support {

// Made current; the caller destroys it.
inline ImGuiContext* new_test_context(ImVec2 display_size, const char* ini_file = nullptr) {
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGui::SetCurrentContext(ctx);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = display_size;
  io.DeltaTime = 1.0f / 60.0f;
  io.IniFilename = ini_file;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  return ctx;
}

}  // namespace test_support
