// Arrow-key navigation of the trees, the program-wide shortcuts and the about
// box, on a headless UI context with the real interpreter behind App.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "app.h"
#include "canned_session.h"
#include "imgui_ext/dock.h"
#include "headless_ui.h"
#include "i18n.h"
#include "test_support.h"

using namespace lumra_gui;
using test_support::embed;

namespace {

// A UI context without a window, keys mapped as the GLFW backend maps them.
class HeadlessKeys {
 public:
  HeadlessKeys() { test_support::start_headless_ui(ImVec2(1280, 800)); }
  ~HeadlessKeys() { test_support::stop_headless_ui(); }
  // One frame of the program; `extra` draws after it (e.g. a text field).
  template <class Extra>
  void frame(App& app, Extra extra) {
    ImGui::GetIO().DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    app.draw();
    extra();
    ImGui::EndFrame();
  }
  void frame(App& app) {
    frame(app, [] {});
  }
  // The keys held in one frame, released in the next.
  void press(App& app, std::vector<int> keys, bool ctrl = false, bool alt = false) {
    ImGuiIO& io = ImGui::GetIO();
    for (int k : keys) io.KeysDown[k] = true;
    io.KeyCtrl = ctrl;
    io.KeyAlt = alt;
    frame(app);
    for (int k : keys) io.KeysDown[k] = false;
    io.KeyCtrl = io.KeyAlt = false;
    frame(app);
  }
};

const char* const kBundle = R"({"err.generic":"failed","err.busy.reenter":"busy",)"
                            R"("err.busy.dirty_queue":"queue runs","err.nav.no_editor":"no editor",)"
                            R"("err.nav.no_tree_sel":"no selection","action.save":"save",)"
                            R"("action.delete":"delete","action.open":"open","action.refresh":"refresh",)"
                            R"("err.conn.readonly":"cannot {action}: read-only",)"
                            R"("err.conn.busy_or_down":"cannot {action}: busy or down",)"
                            R"("modal.about":"About",)"
                            R"("modal.error":"Error","modal.close":"Close"})";

class MenuTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::session_reset();
    i18n_load_bundle(kBundle);
    app.message_bar_limit = 50;
    app.connected = true;  // no periodic reconnect in these frames
    app.writable = true;
  }
  void TearDown() override { embed().in_flight.store(false); }

  std::string last() const { return app.messages.empty() ? "(none)" : app.messages.back().text; }

  // ambient: air | glass: bk7, sio2 | empty group | 常用: si, sio2 | x: tio2
  void seed_tree(int k) {
    shells[k].tree = {
        {"ambient", {{"air", "Air"}}},
        {"glass", {{"bk7", "N-BK7"}, {"sio2", "SiO2"}}},
        {"empty", {}},
        {"常用", {{"si", "c-Si"}, {"sio2", "SiO2"}}},
        {"x", {{"tio2", "TiO2"}}},
    };
  }

  App app{embed()};
  KindShell (&shells)[3] = app.shells;
};

// ---------------------------------------------------------------- navigation

TEST_F(MenuTreeTest, ArrowNavigationTable) {
  struct Row {
    const char* selected;
    int d;
    const char* want;  // selected key afterwards
    bool opens;        // the move happened (and asked for an open)
  };
  const Row rows[] = {
      {"", +1, "air", true},          // nothing selected: first leaf
      {"", -1, "tio2", true},         // nothing selected: last leaf
      {"nowhere", +1, "air", true},   // unknown key counts as nothing selected
      {"air", -1, "air", false},      // first leaf: Up stays
      {"tio2", +1, "tio2", false},    // last leaf: Down stays
      {"sio2", +1, "si", true},       // first occurrence (glass) then across the empty group
      {"si", -1, "sio2", true},       // back across the empty group
      {"tio2", -1, "sio2", true},     // Up from the end reaches the later occurrence
      {"sio2", -1, "bk7", true},      // ... whose position is still its first one
      {"bk7", +1, "sio2", true},
      {"air", 0, "air", false},       // no direction
  };
  // A call in flight: the open is refused by its own gate, which calls nothing.
  embed().in_flight.store(true);
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.selected) + " " + std::to_string(r.d));
    seed_tree(1);
    app.focused_tree_kind = 1;
    shells[1].selected_key = r.selected;
    shells[1].selected_tag = "glass";
    app.reveal_tree_selection = false;
    app.messages.clear();
    app.navigate_tree_leaves(r.d);
    EXPECT_EQ(shells[1].selected_key, r.want);
    EXPECT_EQ(app.reveal_tree_selection, r.opens);
    EXPECT_EQ(shells[1].selected_tag, r.opens ? "" : "glass");
    // The open is asked for: its refusal is the one message.
    EXPECT_EQ(app.messages.size(), r.opens ? 1u : 0u);
    if (r.opens) { EXPECT_EQ(last(), "cannot open: busy or down"); }
    EXPECT_TRUE(shells[0].selected_key.empty() && shells[2].selected_key.empty());
  }
  embed().in_flight.store(false);
  EXPECT_EQ(test_support::session_calls(), "");
}

// A key that ends one group and starts the next must not hold the selection.
TEST_F(MenuTreeTest, ArrowNavigationStepsOverAdjacentOccurrencesOfTheSelectedKey) {
  struct Row {
    const char* selected;
    int d;
    const char* want;
  };
  const Row rows[] = {
      {"bk7", +1, "si"},    // glass: air, bk7 | 常用: bk7, si
      {"si", -1, "bk7"},    // back onto the shared key
      {"bk7", -1, "air"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.selected) + " " + std::to_string(r.d));
    shells[0].tree = {
        {"glass", {{"air", "Air"}, {"bk7", "N-BK7"}}},
        {"常用", {{"bk7", "N-BK7"}, {"si", "c-Si"}}},
    };
    app.focused_tree_kind = 0;
    shells[0].selected_key = r.selected;
    app.navigate_tree_leaves(r.d);
    EXPECT_EQ(shells[0].selected_key, r.want);
  }
  shells[0].tree = {{"a", {{"k", "K"}}}, {"b", {{"k", "K"}}}};
  shells[0].selected_key = "k";
  app.reveal_tree_selection = false;
  app.navigate_tree_leaves(+1);  // nothing after the key: the selection stays
  EXPECT_EQ(shells[0].selected_key, "k");
  EXPECT_FALSE(app.reveal_tree_selection);
}

TEST_F(MenuTreeTest, ArrowNavigationDoesNothingWithoutAFocusedTreeOrLeaves) {
  seed_tree(0);
  app.navigate_tree_leaves(+1);  // no tree had the focus
  EXPECT_TRUE(shells[0].selected_key.empty());
  app.focused_tree_kind = 2;     // a tree without leaves
  shells[2].tree = {{"a", {}}, {"b", {}}};
  app.navigate_tree_leaves(-1);
  EXPECT_TRUE(shells[2].selected_key.empty());
  EXPECT_FALSE(app.reveal_tree_selection);
  EXPECT_TRUE(app.messages.empty());
}

TEST_F(MenuTreeTest, ArrowNavigationRefusedWhileTheQueueRuns) {
  seed_tree(0);
  app.focused_tree_kind = 0;
  shells[0].selected_key = "air";
  app.dirty_prompt.queue_active = true;
  app.navigate_tree_leaves(+1);
  EXPECT_EQ(shells[0].selected_key, "air");
  EXPECT_FALSE(app.reveal_tree_selection);
  EXPECT_EQ(last(), "queue runs");
}

TEST_F(MenuTreeTest, DownArrowKeyMovesInTheLastFocusedTreeAndRevealsIt) {
  HeadlessKeys ui;
  seed_tree(2);
  app.focused_tree_kind = 2;
  shells[2].selected_key = "si";
  ui.frame(app);  // every window exists before the open's refusal opens the error dialog
  embed().in_flight.store(true);
  ui.press(app, {GLFW_KEY_DOWN, GLFW_KEY_UP});  // both pressed: only Down acts
  EXPECT_EQ(shells[2].selected_key, "sio2");
  // The tree drawn in the same frame consumed the reveal request.
  EXPECT_FALSE(app.reveal_tree_selection);
  // The refusal's error dialog holds the arrows until it is closed.
  ui.press(app, {GLFW_KEY_UP});
  EXPECT_EQ(shells[2].selected_key, "sio2");
  app.pending_error.clear();
  ui.press(app, {GLFW_KEY_UP});
  EXPECT_EQ(shells[2].selected_key, "bk7");
}

// ---------------------------------------------------------------- tag groups

// The characters drawn into a window, read back from the texture coordinates of
// the glyphs (the headless atlas holds the default font's ASCII glyphs).
std::string drawn_text(const ImGuiWindow& window) {
  const ImFont& font = *ImGui::GetIO().Fonts->Fonts[0];
  const ImVector<ImDrawVert>& v = window.DrawList->VtxBuffer;
  std::string out;
  auto at = [](const ImVec2& uv, float u, float w) { return uv.x == u && uv.y == w; };
  for (int i = 0; i + 2 < v.Size; ++i)
    for (const ImFontGlyph& g : font.Glyphs)
      if (g.Visible && g.Codepoint < 128 && at(v[i].uv, g.U0, g.V0) && at(v[i + 2].uv, g.U1, g.V1))
        out += static_cast<char>(g.Codepoint);
  return out;
}

// The group row of a tree that holds one group: its label, and whether a right
// click on it opens the menu of the delete by tag.
TEST_F(MenuTreeTest, UntaggedGroupIsNamedAndOffersNoDeleteByTag) {
  struct Row {
    const char* tag;
    const char* drawn;  // the list's text: the closed group's row
    bool menu;
  };
  const Row rows[] = {
      {"glass", "glass", true},
      {"", "Untagged", false},
  };
  i18n_load_bundle(std::string(kBundle).insert(1, R"("tree.untagged":"Untagged",)"));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tag);
    HeadlessKeys ui;
    shells[0].tree = {{r.tag, {{"air", "Air"}}}};
    // The material tree on its own, apart from the other windows (no dock layout here).
    const std::string title = app.tree_window_title(0);
    auto place = [&] {
      ImGui::SetWindowPos(title.c_str(), ImVec2(700, 300));
      ImGui::SetWindowSize(title.c_str(), ImVec2(300, 300));
    };
    for (int i = 0; i < 3; ++i) ui.frame(app, place);
    const std::string list_prefix = title + "/tree_";
    ImGuiWindow* list = nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::string(w->Name).rfind(list_prefix, 0) == 0) list = w;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(drawn_text(*list), r.drawn);

    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 row = list->DC.CursorStartPos;  // the group row comes first
    io.MousePos = ImVec2(row.x + 30, row.y + GImGui->FontSize / 2);
    ui.frame(app);
    io.MouseDown[1] = true;
    ui.frame(app);
    io.MouseDown[1] = false;
    ui.frame(app);
    ui.frame(app, [&] { EXPECT_EQ(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId), r.menu); });
  }
}

// ---------------------------------------------------------------- shortcuts

TEST_F(MenuTreeTest, PanelTogglesRestoreOnTheSecondPress) {
  HeadlessKeys ui;
  struct Row {
    int key;
    bool alt;
    bool App::*flag;
  };
  const Row rows[] = {
      {GLFW_KEY_B, false, &App::show_left_panel},
      {GLFW_KEY_B, true, &App::show_props_panel},
      {GLFW_KEY_GRAVE_ACCENT, false, &App::show_message_bar},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    const bool left = app.show_left_panel, props = app.show_props_panel, bar = app.show_message_bar;
    ui.press(app, {r.key}, true, r.alt);
    EXPECT_EQ(app.*r.flag, false);
    // Only that panel changed.
    EXPECT_EQ(app.show_left_panel, r.flag == &App::show_left_panel ? false : left);
    EXPECT_EQ(app.show_props_panel, r.flag == &App::show_props_panel ? false : props);
    EXPECT_EQ(app.show_message_bar, r.flag == &App::show_message_bar ? false : bar);
    ui.press(app, {r.key}, true, r.alt);
    EXPECT_EQ(app.*r.flag, true);
  }
  ui.press(app, {GLFW_KEY_B});  // without Ctrl nothing
  EXPECT_TRUE(app.show_left_panel);
}

TEST_F(MenuTreeTest, ShortcutRefusalsAndHandOvers) {
  HeadlessKeys ui;
  // Lost: the connection is gone and the session answers it as not writable.
  enum State { Writable, ReadOnly, Busy, InFlight, Queue, Lost };
  struct Row {
    const char* name;
    State state;
    int key;
    bool ctrl;
    int tree;        // focused_tree_kind
    const char* key_sel;
    const char* tag_sel;
    const char* want;  // newest message afterwards
  };
  const Row rows[] = {
      {"F5 refresh", InFlight, GLFW_KEY_F5, false, -1, "", "", "cannot refresh: busy or down"},
      {"F5 in queue", Queue, GLFW_KEY_F5, false, -1, "", "", "queue runs"},
      {"save, no editor", Writable, GLFW_KEY_S, true, 0, "air", "", "no editor"},
      {"save read-only", ReadOnly, GLFW_KEY_S, true, -1, "", "", "cannot save: read-only"},
      {"save busy", Busy, GLFW_KEY_S, true, -1, "", "", "cannot save: busy or down"},
      {"save, connection lost", Lost, GLFW_KEY_S, true, -1, "", "", "cannot save: busy or down"},
      {"close, no editor", Writable, GLFW_KEY_W, true, -1, "", "", "no editor"},
      {"delete no tree", Writable, GLFW_KEY_DELETE, false, -1, "", "", "no selection"},
      {"delete nothing", Writable, GLFW_KEY_DELETE, false, 1, "", "", "no selection"},
      {"delete read-only", ReadOnly, GLFW_KEY_DELETE, false, 1, "sio2", "", "cannot delete: read-only"},
      {"delete busy", Busy, GLFW_KEY_DELETE, false, 1, "sio2", "", "cannot delete: busy or down"},
      {"delete, connection lost", Lost, GLFW_KEY_DELETE, false, 1, "sio2", "", "cannot delete: busy or down"},
      {"delete in queue", Queue, GLFW_KEY_DELETE, false, 1, "sio2", "", "queue runs"},
  };
  ui.frame(app);  // every window exists before a refusal opens the error dialog
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    app.messages.clear();
    app.pending_error.clear();
    app.connected = r.state != Lost;
    app.writable = r.state != ReadOnly && r.state != Lost;
    app.gate_busy = r.state == Busy;
    embed().in_flight.store(r.state == InFlight);
    app.dirty_prompt.queue_active = r.state == Queue;
    app.focused_tree_kind = r.tree;
    for (KindShell& sh : shells) {
      sh.selected_key.clear();
      sh.selected_tag.clear();
    }
    if (r.tree >= 0) {
      shells[r.tree].selected_key = r.key_sel;
      shells[r.tree].selected_tag = r.tag_sel;
    }
    ui.press(app, {r.key}, r.ctrl);
    EXPECT_EQ(last(), r.want);
    EXPECT_EQ(app.messages.size(), 1u);
  }
  app.gate_busy = false;
  app.connected = true;
  embed().in_flight.store(false);
  app.dirty_prompt.queue_active = false;
  EXPECT_EQ(test_support::session_calls(), "");
}

TEST_F(MenuTreeTest, ShortcutsIgnoredWhileATextFieldIsActive) {
  HeadlessKeys ui;
  seed_tree(0);
  app.focused_tree_kind = 0;
  shells[0].selected_key = "air";
  char text[32] = "abc";
  bool focus = true;
  auto field = [&] {
    ImGui::Begin("typing");
    if (focus) ImGui::SetKeyboardFocusHere();
    focus = false;
    ImGui::InputText("##t", text, sizeof text);
    ImGui::End();
  };
  for (int i = 0; i < 3; ++i) ui.frame(app, field);
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  ImGuiIO& io = ImGui::GetIO();
  for (int key : {GLFW_KEY_F5, GLFW_KEY_B, GLFW_KEY_S, GLFW_KEY_DELETE, GLFW_KEY_DOWN}) {
    SCOPED_TRACE(key);
    io.KeysDown[key] = true;
    io.KeyCtrl = key == GLFW_KEY_B || key == GLFW_KEY_S;
    ui.frame(app, field);
    io.KeysDown[key] = false;
    io.KeyCtrl = false;
    ui.frame(app, field);
  }
  EXPECT_TRUE(app.show_left_panel);
  EXPECT_EQ(shells[0].selected_key, "air");
  EXPECT_TRUE(app.messages.empty()) << last();
}

// ---------------------------------------------------------------- language

// The session words its status in the language it was switched to; the
// switch posts only a status that changed, never the same one in other words.
TEST(LanguageSwitch, PostsOnlyAStatusThatChanged) {
  struct Row {
    const char* name;
    const char* noted;   // the status noted before the switch ("" after the bar's clear)
    const char* before;  // the session's status before and after the switch
    const char* after;
    bool session_connected;
    const char* posted;  // by the switch ("" nothing)
    const char* later;   // by the next read of a shell ("" nothing)
  };
  const Row rows[] = {
      {"the same status in other words", "已连接到 local", "已连接到 local", "Connected to local", true, "", ""},
      {"the connection lost meanwhile", "已连接到 local", "连接已断开", "connection lost", false, "connection lost", ""},
      {"the bar cleared before", "", "已连接到 local", "Connected to local", true, "", "Connected to local"},
  };
  const std::string language = i18n_language();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    canned::Canned s;
    i18n_load_bundle(R"({"err.conn.lost":"连接已断开"})");
    i18n_set_language("zh");
    App app(s.py);
    app.message_bar_limit = 20;
    app.connected = true;
    app.note_py_status(r.noted);
    const size_t noted = app.messages.size();
    auto shell = [&](const char* status) {
      return std::string(R"({"connected":)") + (r.session_connected ? "true" : "false") + R"(,"status":")" + status +
             R"(","has_object":false})";
    };
    s.reply("shell_json", {shell(r.before), shell(r.after)});
    s.reply("i18n_bundle_json", {R"({"err.conn.lost":"connection lost"})"});
    app.set_ui_language("en");
    EXPECT_EQ(i18n_language(), "en");
    EXPECT_EQ(app.messages.size(), noted + (*r.posted ? 1 : 0));
    if (*r.posted) {
      EXPECT_EQ(app.messages.back().text, r.posted);
      EXPECT_EQ(app.messages.back().level, MsgError);
    }
    // A connection found gone is mirrored in the next frame.
    EXPECT_EQ(app.connection_check_due, !r.session_connected);

    const size_t switched = app.messages.size();
    s.reply("shell_json", {shell(r.after)});
    app.sync_shell_from_py("material");
    EXPECT_EQ(app.messages.size(), switched + (*r.later ? 1 : 0));
    if (*r.later) {
      EXPECT_EQ(app.messages.back().text, r.later);
    }
  }
  i18n_set_language(language);
}

// ---------------------------------------------------------------- about box

TEST_F(MenuTreeTest, AboutBoxClosesWithEscapeAndOpensAgain) {
  HeadlessKeys ui;
  ui.frame(app);  // every window exists before the modal opens
  app.about_open = true;
  ui.frame(app, [] { EXPECT_TRUE(ImGui::IsPopupOpen("###about")); });
  ui.press(app, {GLFW_KEY_ESCAPE});
  EXPECT_FALSE(app.about_open);
  ui.frame(app, [] { EXPECT_FALSE(ImGui::IsPopupOpen("###about")); });
  app.about_open = true;  // Help, About once more
  ui.frame(app, [] { EXPECT_TRUE(ImGui::IsPopupOpen("###about")); });
}

TEST_F(MenuTreeTest, AboutBoxAndErrorDialogDoNotReopenEachOther) {
  HeadlessKeys ui;
  ui.frame(app);
  app.about_open = true;
  ui.frame(app);
  app.pending_error = "boom";  // an error arrives while the about box is up
  std::vector<bool> err_open;
  for (int i = 0; i < 8; ++i)
    ui.frame(app, [&] { err_open.push_back(ImGui::IsPopupOpen("###err_modal")); });
  // The error dialog takes over from the frame after it is due and stays; the
  // about box is closed for good.
  for (size_t i = 0; i < err_open.size(); ++i) EXPECT_EQ(err_open[i], i > 0) << i;
  EXPECT_FALSE(app.about_open);
}

}  // namespace
