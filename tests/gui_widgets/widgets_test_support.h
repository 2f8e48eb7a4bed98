// Headless ImGui context for the widget tests: no window, no renderer, keys
// mapped to the GLFW key indices the program's backend uses.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "file_picker.h"
#include "test_context.h"

namespace wt {

inline void MapKeysLikeGlfwBackend(ImGuiIO& io) {
  io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
  io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
  io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
  io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
  io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
  io.KeyMap[ImGuiKey_PageUp] = GLFW_KEY_PAGE_UP;
  io.KeyMap[ImGuiKey_PageDown] = GLFW_KEY_PAGE_DOWN;
  io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
  io.KeyMap[ImGuiKey_End] = GLFW_KEY_END;
  io.KeyMap[ImGuiKey_Insert] = GLFW_KEY_INSERT;
  io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
  io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
  io.KeyMap[ImGuiKey_Space] = GLFW_KEY_SPACE;
  io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
  io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
  io.KeyMap[ImGuiKey_KeyPadEnter] = GLFW_KEY_KP_ENTER;
  io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
  io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
  io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
  io.KeyMap[ImGuiKey_X] = GLFW_KEY_X;
  io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
  io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;
}

// One context per test; every frame draws `body` inside a full-size host window.
class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = test_support::new_test_context(ImVec2(1280, 800));
    MapKeysLikeGlfwBackend(ImGui::GetIO());
  }
  void TearDown() override { ImGui::DestroyContext(ctx_); }

  void Frame(const std::function<void()>& body) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(host_width_, 800));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    body();
    ImGui::End();
    ImGui::Render();
  }

  // A key down for one frame, then released for one frame (ctrl/shift held meanwhile).
  void Tap(int key, const std::function<void()>& body, bool ctrl = false, bool shift = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = ctrl;
    io.KeyShift = shift;
    io.KeysDown[key] = true;
    Frame(body);
    io.KeysDown[key] = false;
    Frame(body);
    io.KeyCtrl = io.KeyShift = false;
  }

  void Mouse(ImVec2 pos, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = pos;
    io.MouseDown[0] = down;
  }

  // Hover, press, release: one frame each.
  void Click(ImVec2 pos, const std::function<void()>& body, bool ctrl = false) {
    ImGui::GetIO().KeyCtrl = ctrl;
    Mouse(pos, false);
    Frame(body);
    Mouse(pos, true);
    Frame(body);
    Mouse(pos, false);
    Frame(body);
    ImGui::GetIO().KeyCtrl = false;
  }

  // A click followed at once by the second press and its release.
  void DoubleClick(ImVec2 pos, const std::function<void()>& body) {
    Click(pos, body);
    Mouse(pos, true);
    Frame(body);
    Mouse(pos, false);
    Frame(body);
  }

  ImGuiContext* ctx_ = nullptr;
  float host_width_ = 1280;
};

inline ImVec2 Center(const ImRect& r) { return ImVec2((r.Min.x + r.Max.x) * 0.5f, (r.Min.y + r.Max.y) * 0.5f); }

inline ImRect LastItemRect() { return ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()); }

// The window whose name begins with prefix (child windows are named "parent/child_XXXXXXXX").
inline ImGuiWindow* WindowByPrefix(const std::string& prefix) {
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && std::string(w->Name).rfind(prefix, 0) == 0) return w;
  return nullptr;
}

// Centre of row i of a list of selectables in window w.
inline ImVec2 ListRow(const ImGuiWindow* w, int i) {
  const float line = ImGui::GetTextLineHeightWithSpacing();
  return ImVec2(w->DC.CursorStartPos.x + 10, w->DC.CursorStartPos.y + i * line + ImGui::GetFontSize() * 0.5f);
}

// Width of a button with this label.
inline float ButtonWidth(const char* label) {
  return ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
}

// The last button of window w, labelled `label`, when it ends the window.
inline ImVec2 LastButtonOf(const ImGuiWindow* w, const char* label) {
  const ImVec2 p = w->DC.CursorPosPrevLine;
  return ImVec2(p.x - ButtonWidth(label) * 0.5f, p.y + ImGui::GetFrameHeight() * 0.5f);
}

// Changes the working directory for the life of the object.
struct ChangeDir {
  std::filesystem::path old = std::filesystem::current_path();
  explicit ChangeDir(const std::filesystem::path& p) { std::filesystem::current_path(p); }
  ~ChangeDir() { std::filesystem::current_path(old); }
};

// A fresh directory under the test's TMPDIR, removed with the object.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lumra_widgets_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    path = mkdtemp(buf.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path file(const std::string& rel, const std::string& content = "x") const {
    const std::filesystem::path p = path / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << content;
    return p;
  }
  std::filesystem::path dir(const std::string& rel) const {
    const std::filesystem::path p = path / rel;
    std::filesystem::create_directories(p);
    return p;
  }
};

// Row centre of an entry in the picker's listing child window (directories
// carry their trailing '/').
inline ImVec2 ListingRow(const char* listing_prefix, const std::string& entry) {
  ImGuiWindow* list = WindowByPrefix(listing_prefix);
  EXPECT_NE(list, nullptr);
  std::vector<std::string> rows;
  for (const auto& p : lumra_gui::picker_internal::state().dirs) rows.push_back(p.string() + "/");
  for (const auto& p : lumra_gui::picker_internal::state().files) rows.push_back(p.string());
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i] == entry) return ListRow(list, static_cast<int>(i));
  ADD_FAILURE() << "not listed: " << entry;
  return ImVec2(-100, -100);
}

// The one picker state back to its start.
inline void ResetPicker() { lumra_gui::picker_internal::state() = lumra_gui::PickerState{}; }

inline std::vector<std::string> Names(const std::vector<std::filesystem::path>& v) {
  std::vector<std::string> out;
  for (const std::filesystem::path& p : v) out.push_back(p.string());
  return out;
}

}  // namespace wt
