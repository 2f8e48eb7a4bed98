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

class ImportTest : public props::AppUiTest {
 protected:
  ImportTest() : AppUiTest(kBundle, ImVec2(1600, 1200)) {}

  // As the program draws the dialogs: outside any window.
  void draw() override { app.draw_modals(); }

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
  static int open_popups() { return GImGui->OpenPopupStack.Size; }

  // Opens the $ref picker and draws frames until it is on the screen (ImGui
  // hides it while it measures it); as in the program, input reaches it from
  // the next frame on.
  void open_picker() {
    app.ref_picker.open = app.ref_picker.open_request = true;
    for (int i = 0; i < 4 && !picker_shown(); ++i) frame();
    ASSERT_TRUE(picker_shown());
  }
  static bool picker_shown() {
    const ImGuiWindow* w = window("$ref 选择");
    return w && w->Active && !w->Hidden;
  }
};

}  // namespace import_test
