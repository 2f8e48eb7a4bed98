// The program object over a canned session with App::draw_modals drawn per
// frame in a headless UI context, as the program draws it: outside any
// window. Popups are reached by their window names, widgets by ID paths.
#pragma once

#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui.h>
#include <imgui_internal.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "app.h"
#include "canned_session.h"
#include "headless_ui.h"
#include "i18n.h"
#include "props_fixture.h"

namespace import_test {

using props::hash_path;
using props::joined;
using props::only;
using props::Seg;
using props::split;

inline const char* const kBundle =
    R"({"modal.close":"Close","modal.ok":"OK","modal.cancel":"Cancel","modal.error":"Error",)"
    R"("modal.save_as":"Save as","modal.save_as.key":"Key","modal.unsaved":"Unsaved","modal.save":"Save",)"
    R"("modal.dont_save":"Discard","modal.unsaved.body":"{kind} {label} unsaved","err.busy.reenter":"busy",)"
    R"("err.conn.readonly":"cannot {action}: read-only","err.conn.busy_or_down":"cannot {action}: busy",)"
    R"("action.import":"import","action.save":"save","status.import_dialog":"import {format}",)"
    R"("status.imported":"imported","err.generic":"failed"})";

class ImportTest : public ::testing::Test {
 protected:
  ImportTest() {
    lumra_gui::i18n_load_bundle(kBundle);
    test_support::start_headless_ui(ImVec2(1600, 1200));
    ImGuiIO& io = ImGui::GetIO();
    io.ClipboardUserData = this;
    io.SetClipboardTextFn = [](void* self, const char* text) { static_cast<ImportTest*>(self)->log_ += text; };
    app.message_bar_limit = 50;
    app.connected = true;
    app.writable = true;
  }
  ~ImportTest() override { test_support::stop_headless_ui(); }

  void frame() {
    ImGui::GetIO().DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    GImGui->NavInputSource = ImGuiInputSource_Keyboard;
    if (leave_) ImGui::ClearActiveID();
    leave_ = false;
    log_.clear();
    ImGui::LogToClipboard();
    app.draw_modals();
    if (GImGui->LogEnabled) ImGui::LogFinish();
    ImGui::EndFrame();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // One press of a key (GLFW key index), then a frame without it.
  void key(int k) {
    ImGui::GetIO().KeysDown[k] = true;
    frame();
    ImGui::GetIO().KeysDown[k] = false;
    frame();
  }

  static ImGuiWindow* window(const char* name) { return ImGui::FindWindowByName(name); }
  // An item of popup `name`.
  static ImGuiID item(const char* name, std::initializer_list<Seg> path) {
    ImGuiWindow* w = window(name);
    EXPECT_NE(w, nullptr) << name;
    return w ? hash_path(w->ID, path) : 0;
  }
  // An item of the child window `child` of popup `name`.
  static ImGuiID child_item(const char* name, const char* child, std::initializer_list<Seg> path) {
    ImGuiWindow* w = window(name);
    EXPECT_NE(w, nullptr) << name;
    if (!w) return 0;
    char full[512];
    std::snprintf(full, sizeof full, "%s/%s_%08X", w->Name, child, ImHashStr(child, 0, w->ID));
    ImGuiWindow* c = ImGui::FindWindowByName(full);
    EXPECT_NE(c, nullptr) << full;
    return c ? hash_path(c->ID, path) : 0;
  }
  void press(ImGuiID id) {
    ImGui::ActivateItem(id);
    frames(2);
  }
  // The active field loses the focus.
  void leave() {
    leave_ = true;
    frames(2);
  }
  static int open_popups() { return GImGui->OpenPopupStack.Size; }

  std::vector<std::string> calls() { return split(s.calls()); }
  bool logged(const std::string& text) const { return log_.find(text) != std::string::npos; }

  canned::Canned s;
  lumra_gui::App app{s.py};
  std::string log_;
  bool leave_ = false;
};

}  // namespace import_test
