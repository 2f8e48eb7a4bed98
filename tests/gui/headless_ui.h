// A UI context without a window for the program's headless tests: the docking
// layer started, keys mapped as the GLFW backend maps them, the font atlas
// built. One per test; stop_headless_ui ends it.
#pragma once

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "imgui_ext/dock.h"
#include "test_context.h"

namespace test_support {

inline void start_headless_ui(ImVec2 display_size) {
  new_test_context(display_size);
  lumra_gui::dock::Initialize();
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
  io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
  io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
  io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
  io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
  io.KeyMap[ImGuiKey_KeyPadEnter] = GLFW_KEY_KP_ENTER;
  io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
}

inline void stop_headless_ui() {
  lumra_gui::dock::Shutdown();
  ImGui::DestroyContext();
}

}  // namespace test_support
