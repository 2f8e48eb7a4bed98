// The editor window frame on a headless UI context: titles and identity,
// the per-frame driver, docking into the central area, the focus request,
// focus and pinning from the tab, and the close button.
#include "dock_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app.h"
#include "canned_session.h"
#include "gui_json.h"
#include "workspace_fixtures.h"

using namespace lumra_gui;
using canned::Canned;
using ws::only;

namespace {

// ---------------------------------------------------------------- titles

TEST(EditorTitle, NameMarkerAndIdentity) {
  // want holds the whole window name. ImGui shows the part before ### and builds the window's ID
  // from ### onwards, so the visible name can change while the window stays the same.
  struct Case {
    const char* name;
    bool has_meta;
    DocMeta meta;
    bool pinned;
    std::string want;
  } cases[] = {
      {"no document entry", false, {}, true, "材料nk: Untitled###vis_e1"},
      {"key first", true, {"material", "glass", "N", "U", false, true}, true, "材料nk: glass###vis_e1"},
      {"untitled title next", true, {"material", "", "N", "U", false, true}, true, "材料nk: U###vis_e1"},
      {"name last", true, {"material", "", "N", "", false, true}, true, "材料nk: N###vis_e1"},
      {"nothing: Untitled", true, {"material", "", "", "", false, true}, true, "材料nk: Untitled###vis_e1"},
      {"dirty and touched", true, {"material", "glass", "", "", true, false}, true, "材料nk: glass*###vis_e1"},
      {"dirty, never touched", true, {"material", "glass", "", "", true, true}, true, "材料nk: glass###vis_e1"},
      {"preview editor", true, {"material", "glass", "", "", true, false}, false, "~材料nk: glass*###vis_e1"},
  };
  for (const Case& c : cases) {
    Canned s;
    App app(s.py);
    if (c.has_meta) app.doc_meta["d1"] = c.meta;
    VisEditor e = ws::make("e1", "d1", "material");
    e.pinned = c.pinned;
    // The name shown is the first non-empty one of opened_key, untitled_title and name, else
    // Untitled. The star needs dirty set and zero_touch clear; the leading ~ marks an editor that
    // is not pinned.
    EXPECT_EQ(vis_editor_title(app, e, "材料nk"), c.want) << c.name;
  }
}

TEST(EditorTitle, LongNameIsCutNeverTheIdentity) {
  Canned s;
  App app(s.py);
  DocMeta m;
  for (int i = 0; i < 400; ++i) m.opened_key += "键";  // 1200 bytes
  app.doc_meta["d1"] = m;
  // ###vis_ adds 7 bytes, so the identities take 9 and 307 bytes and leave 758 and 460 of the 767
  // for the visible part. The 1200-byte name fits neither, so both titles must be cut.
  for (const std::string& id : {std::string("e1"), std::string(300, 'x')}) {
    VisEditor e = ws::make(id, "d1", "geometry");
    const std::string t = vis_editor_title(app, e, "栅格");
    const std::string identity = "###vis_" + id;
    EXPECT_LE(t.size(), 767u);
    ASSERT_GE(t.size(), identity.size());
    EXPECT_EQ(t.substr(t.size() - identity.size()), identity);
    const std::string shown = t.substr(0, t.size() - identity.size());
    EXPECT_EQ(utf8_prefix_len(shown.data(), shown.size(), shown.size()), shown.size()) << "whole characters";
    // A three-byte character can leave at most two bytes unused. With the long id 460 bytes
    // remain: 8 for the prefix and 450 for 150 characters make 458, and one more character would
    // need 461.
    EXPECT_GT(shown.size(), 767u - identity.size() - 3) << "cut no shorter than needed";
  }
}

// ---------------------------------------------------------------- windows

class VisWindows : public ::testing::Test {
 protected:
  void SetUp() override { ctx_ = NewDockContext(); }
  void TearDown() override { DestroyDockContext(ctx_); }

  // One frame of the editor windows over the main dock space.
  void frame() {
    Frame([this] {
      app.editor_dock_id = dock_target;
      app.draw_vis_editors();
    });
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // The document id is derived from the editor id: editor a shows document da, which is the id
  // seen in the plot call.
  void add(const std::string& id, bool pinned = true) {
    VisEditor e = ws::make(id, "d" + id, "material");
    e.pinned = pinned;
    app.editors.push_back(std::move(e));
  }
  ImVec2 tab_centre(const std::string& id) {
    ImVec2 lo, hi;
    // EXPECT rather than ASSERT, since a failed ASSERT returns without a value and this function
    // must return one. The identity alone finds the window, whatever its title.
    EXPECT_TRUE(dock::GetWindowTabRect(WinId(("###vis_" + id).c_str()), &lo, &hi)) << id;
    // Half a tab height left of the middle: a tab from x = 0 to 100 and 20 high gives 40.
    return ImVec2((lo.x + hi.x) / 2 - (hi.y - lo.y) / 2, (lo.y + hi.y) / 2);  // clear of the close button
  }
  ImVec2 close_button(const std::string& id) {
    ImVec2 lo, hi;
    EXPECT_TRUE(dock::GetWindowTabRect(WinId(("###vis_" + id).c_str()), &lo, &hi)) << id;
    // The middle of the square at the right end, as wide as the tab is high: the same tab gives x
    // = 90.
    return ImVec2(hi.x - (hi.y - lo.y) / 2, (lo.y + hi.y) / 2);
  }

  ImGuiContext* ctx_ = nullptr;
  // s must stay above app: members are built in this order and destroyed in reverse, so s.py
  // exists for as long as app does.
  Canned s;
  App app{s.py};
  ImGuiID dock_target = MainDockId();
};

TEST_F(VisWindows, NoEditorsOnlyClearsTheDockRequest) {
  app.editor_dock_always = true;
  frame();
  EXPECT_FALSE(app.editor_dock_always);
  EXPECT_EQ(s.calls(), "");
}

TEST_F(VisWindows, StaleOpenEditorsAreRecomputedClosedOnesSkipped) {
  add("a");
  add("b");
  app.editors[0].stale = true;
  app.editors[1].stale = true;
  app.editors[1].open = false;
  // A window that appears may take the focus, which calls focus_editor. The answer is queued for
  // that, and only() filters the call out below.
  s.reply("focus_editor", {R"({"ok":true})"});
  frame();
  EXPECT_EQ(only(s.calls(), {"plot_nk_json"}), "plot_nk_json(da)");
  EXPECT_FALSE(app.editors[0].stale);
  EXPECT_TRUE(app.editors[1].stale);
  EXPECT_NE(ImGui::FindWindowByName("###vis_a"), nullptr);
  EXPECT_EQ(ImGui::FindWindowByName("###vis_b"), nullptr);
}

TEST_F(VisWindows, BodyByKindAndViewMode) {
  // For geometry the mode must equal mesh3d exactly: a capital letter or a trailing space gives
  // the other prefix. films ignores the mode, and an unknown kind is drawn with the films prefix.
  struct Case {
    const char* kind;
    const char* mode;
    const char* prefix;
  } cases[] = {
      {"material", "", "材料nk"},   {"geometry", "mesh3d", "网格"}, {"geometry", "Mesh3d", "栅格"},
      {"geometry", "mesh3d ", "栅格"}, {"geometry", "", "栅格"},    {"films", "mesh3d", "薄膜"},
      {"other", "", "薄膜"},
  };
  dock_target = 0;  // every window shown, none a hidden tab
  int n = 0;
  for (const Case& c : cases) {
    VisEditor e = ws::make("w" + std::to_string(n++), "d", c.kind);
    e.geometry_view_mode = c.mode;
    app.editors.push_back(std::move(e));
  }
  frame();
  n = 0;
  for (const Case& c : cases) {
    const std::string id = "###vis_w" + std::to_string(n++);
    ImGuiWindow* w = ImGui::FindWindowByName(id.c_str());
    ASSERT_NE(w, nullptr) << id;
    EXPECT_EQ(std::string(w->Name), std::string(c.prefix) + ": Untitled" + id) << c.kind << " '" << c.mode << "'";
  }
}

TEST_F(VisWindows, BusyGateLeavesTheEditorStale) {
  add("a");
  app.editors[0].stale = true;
  // While a call is in flight no recompute is sent and the stale mark stays, so a later frame can
  // still do the work.
  s.py.in_flight.store(true);
  frame();
  s.py.in_flight.store(false);
  EXPECT_TRUE(app.editors[0].stale);
  EXPECT_EQ(only(s.calls(), {"plot_nk_json"}), "");
}

TEST_F(VisWindows, DockedIntoTheCentralLeaf) {
  const DefaultLayout l = BuildDefaultLayout(MainDockId());
  add("a");
  frames(2);
  EXPECT_EQ(Members(l.centre), std::vector<ImGuiID>{WinId("###vis_a")});

  // Placed elsewhere it stays there, until a layout reset docks it again.
  dock::DockBuilderDockWindow("###vis_a", l.left);
  // The dock target is still passed on these frames, so by itself it does not move a window that
  // already has a place.
  frames(2);
  EXPECT_EQ(Members(l.centre), std::vector<ImGuiID>{});
  app.editor_dock_always = true;
  frame();
  // The request works once; left set, it would pull the window back to the centre on later frames.
  EXPECT_FALSE(app.editor_dock_always);
  EXPECT_EQ(Members(l.centre), std::vector<ImGuiID>{WinId("###vis_a")});
}

TEST_F(VisWindows, NoDockTargetNoDocking) {
  const DefaultLayout l = BuildDefaultLayout(MainDockId());
  dock_target = 0;
  add("a");
  frames(2);
  for (ImGuiID n : {l.bottom, l.left, l.right, l.centre})
    for (ImGuiID w : Members(n)) EXPECT_NE(w, WinId("###vis_a"));
}

TEST_F(VisWindows, DockSpaceWithoutCentralLeafTakesItsOwnNode) {
  // A tree built without the dock-space flag has no central node.
  const ImGuiID root = ImHashStr("plain_tree");
  dock::DockBuilderAddNode(root, 0);
  dock::DockBuilderSetNodeSize(root, ImVec2(800, 600));
  ImGuiID first = 0, second = 0;
  dock::DockBuilderSplitNode(root, ImGuiDir_Left, 0.5f, &first, &second);
  dock::DockBuilderFinish(root);
  // With a central node present, the test would take the usual path and not the fallback.
  ASSERT_EQ(dock::DockBuilderGetCentralNode(root), nullptr);
  dock_target = root;
  add("a");
  frames(2);
  // The root itself was the target: the layer puts a window docked into a
  // split node into its first leaf.
  EXPECT_EQ(Members(first), std::vector<ImGuiID>{WinId("###vis_a")});
}

TEST_F(VisWindows, FocusRequestRaisesAmongDockPeers) {
  const DefaultLayout l = BuildDefaultLayout(MainDockId());
  add("a");
  add("b");
  s.reply("focus_editor", {R"({"ok":true})"});
  frames(2);
  dock::DockNode* centre = dock::DockBuilderGetNode(l.centre);
  ASSERT_EQ(Members(l.centre).size(), 2u);
  // Ending on a again makes at least two of the three requests change the selected tab, whichever
  // was in front at first.
  for (const char* id : {"a", "b", "a"}) {
    app.editor_focus_request = id;
    frames(2);
    EXPECT_EQ(app.editor_focus_request, "");
    EXPECT_EQ(centre->SelectedTabId, WinId(("###vis_" + std::string(id)).c_str())) << id;
  }
}

TEST_F(VisWindows, FocusedWindowTellsTheSessionOnce) {
  BuildDefaultLayout(MainDockId());
  add("a");
  s.reply("focus_editor", {R"({"ok":true,"kind":"material"})"});
  frames(2);
  Click(tab_centre("a"), [this] {
    app.editor_dock_id = dock_target;
    app.draw_vis_editors();
  });
  EXPECT_EQ(only(s.calls(), {"focus_editor"}), "focus_editor(a)");
  EXPECT_EQ(app.focused_editor_id, "a");
  EXPECT_EQ(app.editor_focus_request, "") << "focus from the window asks no raise";
  frames(3);
  // calls() empties the log as it hands it over, so this sees only the three frames just drawn.
  EXPECT_EQ(only(s.calls(), {"focus_editor"}), "") << "already focused: nothing sent";
}

TEST_F(VisWindows, DoubleClickOnTheTabPinsAPreview) {
  for (bool pinned : {false, true}) {
    SCOPED_TRACE(pinned ? "pinned" : "preview");
    app.editors.clear();
    BuildDefaultLayout(MainDockId());
    add("a", pinned);
    app.focused_editor_id = "a";
    app.editor_dock_always = true;  // docked again into the new layout
    frames(2);
    const ImVec2 at = tab_centre("a");
    // The pointer arrives with the button up. Two presses and their releases then get a frame
    // apiece, which ImGui reads as a double click.
    SetMouse(at, false);
    frame();
    SetMouse(at, true);
    frame();
    SetMouse(at, false);
    frame();
    SetMouse(at, true);
    frame();
    SetMouse(at, false);
    frame();
    EXPECT_EQ(only(s.calls(), {"pin_editor"}), pinned ? "" : "pin_editor(a)");
    EXPECT_TRUE(app.editors[0].pinned);
  }
}

TEST_F(VisWindows, CloseButtonAsksTheSession) {
  BuildDefaultLayout(MainDockId());
  add("a");
  app.focused_editor_id = "a";
  frames(2);
  s.reply("close_editor", {R"({"ok":false,"message":"kept"})"});
  Click(close_button("a"), [this] {
    app.editor_dock_id = dock_target;
    app.draw_vis_editors();
  });
  EXPECT_EQ(only(s.calls(), {"close_editor"}), "close_editor(a|request)");
  // The close button has already cleared open by the time the session answers, so a refusal has to
  // set it again.
  EXPECT_TRUE(app.editors[0].open) << "a refused close reopens the window";
  EXPECT_EQ(app.pending_error, "kept");
}

TEST_F(VisWindows, EditorsRemovedByAnEarlierCloseAreSkipped) {
  BuildDefaultLayout(MainDockId());
  add("a");
  add("b");
  app.focused_editor_id = "a";
  // Raises a, so that its tab is in front when its close button is clicked.
  app.editor_focus_request = "a";
  frames(2);
  s.reply("close_editor", {R"({"ok":true})"});
  // The session drops b as well, so the editor list becomes empty while a is being handled, and
  // the drawing loop must not go on to b's old entry.
  ws::workspace(s, ws::reply({}, {}));
  Click(close_button("a"), [this] {
    app.editor_dock_id = dock_target;
    app.draw_vis_editors();
  });
  EXPECT_TRUE(app.editors.empty());
  EXPECT_EQ(app.focused_editor_id, "");
  frame();
}

TEST_F(VisWindows, ConnectionLostDuringFocusEndsTheWindowCleanly) {
  add("a");
  add("b");
  app.connected = true;
  // The focus reply's shell read says the connection is gone: every editor
  // is cleared while the first window is being drawn.
  s.reply("focus_editor", {R"({"ok":true,"kind":"material"})"});
  s.reply("shell_json", {R"({"ok":true,"connected":false})"});
  // No click is needed: a window takes the focus as it appears, and that starts the chain. After
  // the focus call the drawing code can no longer use the editor it began with.
  frames(3);
  EXPECT_TRUE(app.editors.empty());
  EXPECT_FALSE(app.connected);
}

}  // namespace
