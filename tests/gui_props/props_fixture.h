// The program object over a canned session with one property window drawn
// per frame in a headless UI context. Widgets are reached by their ID path
// and driven the way keyboard navigation drives them; the texts a frame
// rendered are kept from the UI library's log.
#pragma once

#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui.h>
#include <imgui_internal.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "app.h"
#include "canned_session.h"
#include "headless_ui.h"
#include "dock.h"
#include "i18n.h"

namespace props {

inline const char* const kBundle =
    R"({"win.props.material":"M","win.props.geometry":"G","win.props.films":"F","err.busy.reenter":"busy",)"
    R"("err.props.wl_nan":"wl nan","err.props.wl_order":"wl order","err.save.geometry_invalid":"geometry invalid",)"
    R"("err.save.films_invalid":"films invalid","err.save.thermal_incomplete":"thermal incomplete",)"
    R"("err.conn.readonly":"cannot {action}: read-only","action.save":"save",)"
    R"("err.conn.busy_or_down":"cannot {action}: busy or down",)"
    R"("err.generic":"failed"})";

// One step of an ID path: a label or a pushed integer.
struct Seg {
  Seg(const char* t) : text(t) {}
  Seg(const std::string& t) : text(t) {}
  Seg(int n) : num(n), is_num(true) {}
  std::string text;
  int num = 0;
  bool is_num = false;
};

inline ImGuiID hash_path(ImGuiID seed, std::initializer_list<Seg> path) {
  for (const Seg& s : path)
    seed = s.is_num ? ImHashData(&s.num, sizeof s.num, seed) : ImHashStr(s.text.c_str(), 0, seed);
  return seed;
}

// The calls of a blank-separated log, one per element.
inline std::vector<std::string> split(const std::string& calls) {
  std::vector<std::string> out;
  std::istringstream in(calls);
  for (std::string c; in >> c;) out.push_back(c);
  return out;
}

inline std::vector<std::string> only(const std::vector<std::string>& calls, std::initializer_list<const char*> methods) {
  std::vector<std::string> out;
  for (const std::string& c : calls)
    for (const char* m : methods)
      if (c.rfind(std::string(m) + "(", 0) == 0) out.push_back(c);
  return out;
}

inline std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

// The program object over a canned session, drawn by `draw` once per frame in
// a headless UI context with keyboard navigation; the texts a frame rendered
// are kept from the UI library's log.
class AppUiTest : public ::testing::Test {
 protected:
  AppUiTest(const char* bundle, ImVec2 display) {
    lumra_gui::i18n_load_bundle(bundle);
    test_support::start_headless_ui(display);
    ImGuiIO& io = ImGui::GetIO();
    io.ClipboardUserData = this;
    io.SetClipboardTextFn = [](void* self, const char* text) { static_cast<AppUiTest*>(self)->log_ += text; };
    app.message_bar_limit = 50;
    app.connected = true;
    app.writable = true;
  }
  ~AppUiTest() override { test_support::stop_headless_ui(); }

  virtual void draw() = 0;

  void frame() {
    ImGui::GetIO().DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    GImGui->NavInputSource = ImGuiInputSource_Keyboard;
    if (leave_) ImGui::ClearActiveID();
    leave_ = false;
    // A window's end hands the texts it logged to the clipboard function.
    log_.clear();
    ImGui::LogToClipboard();
    draw();
    if (GImGui->LogEnabled) ImGui::LogFinish();
    ImGui::EndFrame();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // A button, check box, selectable or combo pressed by navigation.
  void press(ImGuiID id) {
    ImGui::ActivateItem(id);
    frames(2);
  }
  // The active field loses the focus.
  void leave() {
    leave_ = true;
    frames(2);
  }

  std::vector<std::string> calls() { return split(s.calls()); }
  const std::string& log() const { return log_; }
  bool logged(const std::string& text) const { return log_.find(text) != std::string::npos; }

  canned::Canned s;
  lumra_gui::App app{s.py};
  std::string log_;
  bool leave_ = false;
};

class PropsTest : public AppUiTest {
 protected:
  PropsTest() : AppUiTest(kBundle, ImVec2(1280, 4000)) {
    s.reply("mark_dirty", {R"({"doc_id":"d1"})"});
    s.reply("validate_doc", {R"({"ok":true,"errors":[]})"});
  }

  float width_ = 1280;  // of the property window

  // Kind k's shell holds document d1.
  void open(int k) {
    lumra_gui::KindShell& sh = app.shells[k];
    sh.has_object = true;
    sh.doc_id = "d1";
    sh.opened_key = "key1";
    app.doc_meta["d1"].kind = lumra_gui::kKinds[k];
    kind_ = k;
  }

  // The property window of the kind opened last.
  void draw() override {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width_, 4000));
    app.draw_props(kind_);
  }

  ImGuiWindow* window() const {
    return ImGui::FindWindowByName(app.props_window_title(kind_).c_str());
  }
  // An item of the "属性" tab's property table.
  ImGuiID prop_id(std::initializer_list<Seg> path) const {
    const ImGuiID tab = hash_path(window()->ID, {"##props_tabs", "属性"});
    return hash_path(ImHashStr("##editor_props", 0, tab), path);
  }
  ImGuiID tab_id(const char* label) const { return hash_path(window()->ID, {"##props_tabs", label}); }
  // An item of the "可视化" tab's table `table`.
  ImGuiID vis_id(const char* table, std::initializer_list<Seg> path) const {
    return hash_path(ImHashStr(table, 0, tab_id("可视化")), path);
  }
  // The child window `name` of the property table, opened under the ID
  // scopes `scope`, and an item in it.
  ImGuiWindow* child(const char* name, std::initializer_list<Seg> scope = {}) const {
    const ImGuiID id = ImHashStr(name, 0, hash_path(prop_id({}), scope));
    char full[512];
    std::snprintf(full, sizeof full, "%s/%s_%08X", window()->Name, name, id);
    return ImGui::FindWindowByName(full);
  }
  ImGuiID child_id(const char* name, std::initializer_list<Seg> path, std::initializer_list<Seg> scope = {}) const {
    ImGuiWindow* c = child(name, scope);
    EXPECT_NE(c, nullptr) << name;
    return c ? hash_path(c->ID, path) : 0;
  }

  // Where the item `id` of window w (the props window by default) is, from
  // the navigation rectangle the item reports.
  ImVec2 centre_of(ImGuiID id, ImGuiWindow* w = nullptr) {
    if (!w) w = window();
    ImGui::FocusWindow(w);
    ImGui::SetFocusID(id, w);
    frame();
    return ImGui::WindowRectRelToAbs(w, w->NavRectRel[0]).GetCenter();
  }
  // A mouse click on the item.
  void click(ImGuiID id, ImGuiWindow* w = nullptr) {
    const ImVec2 at = centre_of(id, w);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frames(2);
  }
  // The mouse pressed at `from`, dragged to `to` and released there.
  void drag(ImVec2 from, ImVec2 to) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = from;
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MousePos = ImVec2(from.x, from.y + 8);
    frames(2);
    io.MousePos = to;
    frames(2);
    io.MouseDown[0] = false;
    frames(2);
  }
  // The entry `label` at index i of the combo `combo` (open after press).
  void pick(ImGuiID combo, int i, const char* label) {
    press(combo);
    const ImGuiID popup = ImHashStr("##Combo_00");
    ImGui::ActivateItem(hash_path(popup, {i, label}));
    frames(2);
  }
  // Text typed into a field: the field is activated with its text selected,
  // then one character per frame; the field stays active.
  void type(ImGuiID id, const std::string& text) {
    ImGui::ActivateItem(id);
    frames(2);
    for (char c : text) {
      ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
      frame();
    }
  }

  // Vertices of the window's draw list in the colour c (alpha as drawn).
  int vertices_in(const ImVec4& c) const {
    const ImU32 col = ImGui::ColorConvertFloat4ToU32(c);
    int n = 0;
    for (const ImDrawVert& v : window()->DrawList->VtxBuffer)
      if (v.col == col) ++n;
    return n;
  }

  int kind_ = 0;
};

}  // namespace props
