// Dockable windows: identity, tabs, focus, closing, docking requests.
#include "dock_test_support.h"

namespace {

// Adds the default layout to the base fixture, built in a frame of its own so that each test
// starts with the tree in place. The base SetUp has to come first, as that frame runs in what it
// sets up.
class DockWindowsTest : public DockTest {
 protected:
  void SetUp() override {
    DockTest::SetUp();
    Frame([&] { l_ = BuildDefaultLayout(MainDockId()); });
  }
  DefaultLayout l_;
};

// NavWindow is the window ImGui gives the keyboard to; it is null when no window has the focus.
ImGuiWindow* Focused() { return GImGui->NavWindow; }

TEST_F(DockWindowsTest, TitlesWithTheSameTripleHashPartAreOneWindow) {
  // Three texts, one id: ImGui hashes from the ### on, so the part before it may change with the
  // language, or be empty, without making a new window.
  const char* titles[] = {"连接###conn", "Connection###conn", "###conn"};
  for (const char* t : titles) {
    SCOPED_TRACE(t);
    Frame([&] {
      EXPECT_TRUE(dock::Begin(t));
      EXPECT_TRUE(dock::IsWindowDocked());
      EXPECT_EQ(dock::GetWindowDockID(), l_.left);
      dock::End();
    });
    // One member after each title shows that the window was found again and not added a second
    // time.
    EXPECT_EQ(Members(l_.left), std::vector<ImGuiID>{WinId("###conn")});
    ImGuiWindow* w = ImGui::FindWindowByID(WinId("###conn"));
    ASSERT_NE(w, nullptr);
    // Placed in the left node, below its tab strip.
    dock::DockNode* left = dock::DockBuilderGetNode(l_.left);
    EXPECT_EQ(w->Pos.x, left->Pos.x);
    EXPECT_GE(w->Pos.y, left->Pos.y + ImGui::GetFrameHeight());
    // Bounds, not equalities, because a docked window may be smaller than its node: it gives up
    // half a splitter on a shared edge.
    EXPECT_LE(w->Pos.x + w->Size.x, left->Pos.x + left->Size.x);
    EXPECT_LE(w->Pos.y + w->Size.y, left->Pos.y + left->Size.y);
  }
  // The tab shows the translated part of the latest title.
  ImVec2 min, max;
  EXPECT_TRUE(dock::GetWindowTabRect(WinId("###conn"), &min, &max));
}

TEST_F(DockWindowsTest, OnlyTheSelectedTabBeginsAndHiddenTabsTakeNoFocus) {
  auto body = [&] {
    ImGui::Begin("Floating");
    ImGui::End();
    return SubmitWindows({"A###conn", "B###tree_mat"});
  };
  Frame([&] {
    ImGui::SetNextWindowFocus();
    body();
  });
  ImGuiWindow* floating = ImGui::FindWindowByName("Floating");
  ASSERT_EQ(Focused(), floating);
  Shown s;
  Frame([&] { s = body(); });
  EXPECT_EQ(s.began, (std::vector<bool>{true, false}));
  EXPECT_EQ(Members(l_.left), (std::vector<ImGuiID>{WinId("###conn"), WinId("###tree_mat")}));
  EXPECT_EQ(dock::DockBuilderGetNode(l_.left)->SelectedTabId, WinId("###conn"));
  EXPECT_EQ(ImGui::FindWindowByID(WinId("###tree_mat")), nullptr) << "a hidden tab begins no ImGui window";
  EXPECT_EQ(Focused(), floating);
}

TEST_F(DockWindowsTest, RaiseSwitchesTheTabWithoutMovingFocus) {
  bool raise_b = false;
  Shown s;
  auto body = [&] {
    ImGui::Begin("Floating");
    ImGui::End();
    s.began.clear();
    s.began.push_back(dock::Begin("A###conn"));
    dock::End();
    s.began.push_back(dock::Begin("B###tree_mat"));
    // B's Begin has returned false at this point; raising has to work for a hidden tab, between
    // its Begin and End.
    if (raise_b) dock::RaiseCurrentWindowInDockNode();
    dock::End();
  };
  Frame([&] {
    ImGui::SetNextWindowFocus();
    body();
  });
  ImGuiWindow* floating = ImGui::FindWindowByName("Floating");
  raise_b = true;
  Frame(body);
  EXPECT_EQ(dock::DockBuilderGetNode(l_.left)->SelectedTabId, WinId("###tree_mat"));
  raise_b = false;
  // In the raising frame A had begun before B asked to come forward, so the effect on Begin is
  // read from the next frames. They run without the request, which shows that the selection lasts.
  Frame(body);
  EXPECT_EQ(s.began, (std::vector<bool>{false, true}));
  Frame(body);
  EXPECT_EQ(s.began, (std::vector<bool>{false, true}));
  EXPECT_EQ(Focused(), floating);
  // Undocked: raising brings the window to the front of the display order.
  Frame([&] {
    body();
    dock::Begin("Loose");
    dock::End();
  });
  Frame([&] {
    dock::Begin("Loose");
    dock::RaiseCurrentWindowInDockNode();
    dock::End();
    body();
  });
  // ImGui keeps its windows from back to front, so the last is the frontmost. The std::string
  // makes the comparison one of text, not of pointers.
  EXPECT_EQ(GImGui->Windows.back()->Name, std::string("Loose"));
}

TEST_F(DockWindowsTest, ClickOnATabSelectsAndFocusesItsWindow) {
  Shown s;
  auto body = [&] { s = SubmitWindows({"A###conn", "B###tree_mat"}); };
  Frame(body);
  Frame(body);
  ImVec2 min, max;
  ASSERT_TRUE(dock::GetWindowTabRect(WinId("###tree_mat"), &min, &max));
  Click((min + max) * 0.5f, body);
  EXPECT_EQ(s.began, (std::vector<bool>{false, true}));
  ASSERT_NE(Focused(), nullptr);
  EXPECT_EQ(Focused()->ID, WinId("###tree_mat"));
  EXPECT_GT(GImGui->SettingsDirtyTimer, 0.0f) << "a selection change marks the ini dirty";
}

TEST_F(DockWindowsTest, AfterBeginTheLastItemIsTheTab) {
  bool hovered = false;
  auto body = [&] {
    // Asked directly after Begin, before the body submits an item of its own, which would replace
    // the tab as the last item. A hidden tab would leave the old value standing.
    if (dock::Begin("A###conn")) hovered = ImGui::IsItemHovered();
    dock::End();
  };
  Frame(body);
  Frame(body);
  ImVec2 min, max;
  ASSERT_TRUE(dock::GetWindowTabRect(WinId("###conn"), &min, &max));
  const struct {
    const char* what;
    ImVec2 mouse;
    bool hovered;
  } rows[] = {
      {"over the tab", (min + max) * 0.5f, true},
      {"in the window", ImVec2(100.0f, 300.0f), false},
      {"over another node", ImVec2(600.0f, 300.0f), false},
  };
  // The point (100, 300) lies in the left node below its tabs, (600, 300) in the centre, which
  // spans 282 to 981.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Two frames for each position, so the result comes from a frame after the one that first saw
    // the mouse there.
    SetMouse(r.mouse, false);
    Frame(body);
    Frame(body);
    EXPECT_EQ(hovered, r.hovered);
  }
}

TEST_F(DockWindowsTest, TheCloseButtonClearsOpenAndTheTabLeavesTheNode) {
  bool open_a = true;
  Shown s;
  auto body = [&] {
    s.began.clear();
    // Once the close button has cleared the flag, the caller stops submitting the window; the
    // tab's departure is checked a frame after the click.
    if (open_a) {
      s.began.push_back(dock::Begin("A###conn", &open_a));
      dock::End();
    }
    s.began.push_back(dock::Begin("B###tree_mat"));
    dock::End();
  };
  Frame(body);
  Frame(body);
  ImVec2 min, max;
  ASSERT_TRUE(dock::GetWindowTabRect(WinId("###conn"), &min, &max));
  const float h = max.y - min.y;
  // The close button is a square as high as the tab at its right end, so its middle is half the
  // tab's height in from max.x.
  Click(ImVec2(max.x - h * 0.5f, (min.y + max.y) * 0.5f), body);
  EXPECT_FALSE(open_a);
  Frame(body);
  EXPECT_EQ(Members(l_.left), std::vector<ImGuiID>{WinId("###tree_mat")});
  EXPECT_EQ(s.began, std::vector<bool>{true});
  // Reopened, it comes back into the same node, as a tab after the others.
  open_a = true;
  Frame(body);
  Frame(body);
  EXPECT_EQ(Members(l_.left), (std::vector<ImGuiID>{WinId("###tree_mat"), WinId("###conn")}));
}

// The glyphs of `c` drawn whole inside [min, max] in the last frame.
int GlyphsDrawnIn(ImWchar c, ImVec2 min, ImVec2 max) {
  // Glyphs are recognised by the texture coordinates of their top left corner in the font atlas.
  // The position range leaves out max itself, so a glyph on the edge between two tabs counts once.
  const ImFontGlyph* g = ImGui::GetFont()->FindGlyph(c);
  int n = 0;
  const ImDrawData* d = ImGui::GetDrawData();
  for (int l = 0; d && l < d->CmdListsCount; ++l)
    for (const ImDrawVert& v : d->CmdLists[l]->VtxBuffer)
      // A glyph's first corner; a glyph cut at a clip edge has other coordinates.
      if (v.uv.x == g->U0 && v.uv.y == g->V0 && v.pos.x >= min.x && v.pos.x < max.x && v.pos.y >= min.y &&
          v.pos.y < max.y)
        ++n;
  return n;
}

// The unsaved marks "*" drawn whole inside [min, max] in the last frame.
int MarksDrawnIn(ImVec2 min, ImVec2 max) { return GlyphsDrawnIn('*', min, max); }

TEST_F(DockWindowsTest, ACutTabKeepsTheUnsavedMarkOfItsTitle) {
  const std::string cut(60, 'n');
  struct Row {
    const char* name;
    std::vector<std::string> titles;
    std::vector<int> marks;  // per tab
  };
  const Row rows[] = {
      {"titles that fit", {"a*###t1", "b###t2", "c*###t3"}, {1, 0, 1}},
      {"cut titles", {cut + "*###t4", cut + "###t5", cut + "*###t6"}, {1, 0, 1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    bool open[3] = {true, true, true};
    auto body = [&] {
      for (size_t i = 0; i < r.titles.size(); ++i) {
        dock::SetNextWindowDockID(l_.left, ImGuiCond_Always);
        dock::Begin(r.titles[i].c_str(), &open[i]);
        dock::End();
      }
    };
    // Windows of the row before are no longer submitted and need two frames to leave the node; the
    // third frame draws the strip with this row's tabs alone.
    Frame(body);
    Frame(body);
    Frame(body);
    for (size_t i = 0; i < r.titles.size(); ++i) {
      const std::string title = r.titles[i];
      ImVec2 min, max;
      ASSERT_TRUE(dock::GetWindowTabRect(WinId(title.substr(title.find("###")).c_str()), &min, &max)) << title;
      const float close = max.y - min.y;  // the square of the close button at the tab's end
      EXPECT_EQ(MarksDrawnIn(min, ImVec2(max.x - close, max.y)), r.marks[i]) << title;
    }
  }
}

TEST_F(DockWindowsTest, TitlesTooWideTogetherAreDrawnSmallerBeforeAnyIsCut) {
  struct Row {
    const char* name;
    std::vector<std::string> titles;  // each ends in the one "Q" of its title
    int whole;                        // titles whose "Q" is drawn whole in its tab
  };
  const std::string wide(60, 'n');
  const Row rows[] = {
      // wider than the left node together, narrower once drawn at four fifths
      {"drawn smaller", {"ConnectionQ###w1", "MaterialsQ###w2", "GeometriesQ###w3", "FilmstacksQ###w4"}, 4},
      {"too wide even so", {wide + "Q###w5", wide + "Q###w6", wide + "Q###w7", wide + "Q###w8"}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto body = [&] {
      for (const std::string& title : r.titles) {
        dock::SetNextWindowDockID(l_.left, ImGuiCond_Always);
        dock::Begin(title.c_str());
        dock::End();
      }
    };
    Frame(body);
    Frame(body);
    Frame(body);
    float full = 0.0f;  // the tabs' width at the font's size
    for (const std::string& title : r.titles)
      full += ImGui::CalcTextSize(title.c_str(), ImGui::FindRenderedTextEnd(title.c_str())).x +
              ImGui::GetStyle().FramePadding.x * 2.0f;
    // Makes sure the row tests what it says: at the font's full size the four titles do not fit
    // side by side.
    EXPECT_GT(full, dock::DockBuilderGetNode(l_.left)->Size.x);
    int whole = 0;
    for (const std::string& title : r.titles) {
      ImVec2 min, max;
      ASSERT_TRUE(dock::GetWindowTabRect(WinId(title.substr(title.find("###")).c_str()), &min, &max)) << title;
      // Q is the last visible letter, so finding it whole means the title was drawn to its end; a
      // cut title loses it first.
      whole += GlyphsDrawnIn('Q', min, max);
    }
    EXPECT_EQ(whole, r.whole);
  }
}

TEST_F(DockWindowsTest, AWindowNoLongerSubmittedLeavesItsNode) {
  bool submit_a = true;
  Shown s;
  auto body = [&] {
    s.began.clear();
    if (submit_a) {
      s.began.push_back(dock::Begin("A###conn"));
      dock::End();
    }
    s.began.push_back(dock::Begin("B###tree_mat"));
    dock::End();
  };
  Frame(body);
  Frame(body);
  submit_a = false;
  // Nothing is closed here; the caller just stops calling Begin. One frame passes without the
  // window, and its tab must be gone after the next.
  Frame(body);
  Frame(body);
  EXPECT_EQ(Members(l_.left), std::vector<ImGuiID>{WinId("###tree_mat")});
  EXPECT_EQ(s.began, std::vector<bool>{true});
}

struct CondRow {
  const char* what;
  ImGuiCond cond;
  ImGuiID DefaultLayout::*while_shown;     // node after two frames of requests
  ImGuiID DefaultLayout::*after_reappear;  // node after a frame without the window
};

TEST_F(DockWindowsTest, SetNextWindowDockIdHonoursItsCondition) {
  const CondRow rows[] = {
      {"always", ImGuiCond_Always, &DefaultLayout::right, &DefaultLayout::right},
      {"none means always", 0, &DefaultLayout::right, &DefaultLayout::right},
      {"appearing", ImGuiCond_Appearing, &DefaultLayout::left, &DefaultLayout::right},
      {"first use ever", ImGuiCond_FirstUseEver, &DefaultLayout::left, &DefaultLayout::left},
  };
  for (const CondRow& r : rows) {
    SCOPED_TRACE(r.what);
    // Rebuilt for each row, which puts ###conn back into the left node after a row that moved it
    // to the right.
    Frame([&] { l_ = BuildDefaultLayout(MainDockId()); });
    ImGuiID node = 0;
    auto body = [&] {
      dock::SetNextWindowDockID(l_.right, r.cond);
      dock::Begin("C###conn");
      node = dock::GetWindowDockID();
      dock::End();
    };
    // First the window sits in the left node without any request.
    Frame([&] { SubmitWindows({"C###conn"}); });
    Frame(body);
    Frame(body);
    EXPECT_EQ(node, l_.*r.while_shown);
    // An empty frame makes the window reappear in the one after. Appearing therefore acts now and
    // moves it from left to right, while FirstUseEver still does nothing, as the window has had a
    // place before.
    Frame();
    Frame(body);
    EXPECT_EQ(node, l_.*r.after_reappear);
    Frame();
  }
}

TEST_F(DockWindowsTest, ANewWindowDocksOnItsFirstBeginWhateverTheCondition) {
  const ImGuiCond conds[] = {ImGuiCond_Always, ImGuiCond_Appearing, ImGuiCond_FirstUseEver, ImGuiCond_Once};
  int n = 0;
  for (ImGuiCond cond : conds) {
    SCOPED_TRACE(cond);
    // A new id for each condition, ###vis_0 to ###vis_3, since a window seen before would no
    // longer count as new for FirstUseEver and Once.
    const std::string title = "Editor###vis_" + std::to_string(n++);
    Frame([&] {
      dock::SetNextWindowDockID(l_.centre, cond);
      EXPECT_TRUE(dock::Begin(title.c_str())) << "alone in its node, its tab is the selected one";
      EXPECT_EQ(dock::GetWindowDockID(), l_.centre);
      dock::End();
    });
    EXPECT_EQ(Members(l_.centre), std::vector<ImGuiID>{WinId(title.c_str())});
    Frame();  // gone from the node two frames later
    Frame();
  }
}

TEST_F(DockWindowsTest, DockingTargetsResolveToALeaf) {
  ImGuiID left_top = 0, left_bottom = 0;
  // The left node keeps its id but turns into a split with two new leaves, so it serves below as a
  // split without a central node.
  Frame([&] { dock::DockBuilderSplitNode(l_.left, ImGuiDir_Up, 0.5f, &left_top, &left_bottom); });
  const struct {
    const char* what;
    ImGuiID target;
    ImGuiID expected;
  } rows[] = {
      {"the dock space root goes to its central node", l_.root, l_.centre},
      {"a split without central node goes to its first leaf", l_.left, left_top},
      {"a split holding the central node goes to it", dock::DockBuilderGetNode(l_.centre)->ParentNode->ID, l_.centre},
      {"a missing node leaves the window undocked", 0xDEADBEEF, 0},
      {"node 0 undocks", 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // One window takes all the requests in turn; Always makes each replace the place the last one
    // gave it, and the answer is read in the same frame.
    Frame([&] {
      dock::SetNextWindowDockID(r.target, ImGuiCond_Always);
      dock::Begin("Editor###vis_x");
      EXPECT_EQ(dock::GetWindowDockID(), r.expected);
      EXPECT_EQ(dock::IsWindowDocked(), r.expected != 0);
      dock::End();
    });
  }
}

TEST_F(DockWindowsTest, UndockedWindowsBehaveAsImGuiWindows) {
  bool open = true;
  bool began = false;
  Frame([&] {
    ImGui::SetNextWindowPos(ImVec2(300, 200));
    ImGui::SetNextWindowSize(ImVec2(200, 100));
    began = dock::Begin("Loose", &open);
    EXPECT_FALSE(dock::IsWindowDocked());
    EXPECT_EQ(dock::GetWindowDockID(), 0u);
    ImGui::Text("body");
    dock::End();
  });
  EXPECT_TRUE(began);
  ImGuiWindow* w = ImGui::FindWindowByName("Loose");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Pos.x, 300.0f);
  EXPECT_TRUE(w->HasCloseButton);
  // Collapsed: Begin returns false and End is still owed.
  Frame([&] {
    ImGui::SetNextWindowCollapsed(true);
    began = dock::Begin("Loose", &open);
    dock::End();
  });
  Frame([&] {
    began = dock::Begin("Loose", &open);
    dock::End();
  });
  EXPECT_FALSE(began);
}

// Rectangles of the window's draw list in one colour that fill it below its title bar.
int WholeFills(ImGuiWindow* w, ImU32 col) {
  const ImDrawList* dl = w->DrawList;
  const float top = w->Pos.y + w->TitleBarHeight();
  int n = 0;
  // Looks at every run of four vertices. A filled rectangle is written corner by corner around its
  // outline, so v[0] is the top left and v[2] the bottom right one.
  for (int i = 0; i + 3 < dl->VtxBuffer.Size; ++i) {
    const ImDrawVert* v = &dl->VtxBuffer[i];
    if (v[0].col == col && v[0].pos.x <= w->Pos.x && v[0].pos.y <= top && v[2].pos.x >= w->Pos.x + w->Size.x &&
        v[2].pos.y >= w->Pos.y + w->Size.y)
      ++n;
  }
  return n;
}

// A docked window paints no background (the frame's clear gives it) but keeps its border, and
// stays behind a loose window, which would otherwise show through it: here one that was loose
// in front of the other before it was docked.
TEST_F(DockWindowsTest, DockedWindowsPaintNoBackgroundAndStayBehindLooseOnes) {
  bool open = true;
  const auto body = [&](bool docked) {
    // At (400, 300) the loose window lies over the centre node, so the order of the two decides
    // which is seen.
    ImGui::SetNextWindowPos(ImVec2(400, 300));
    ImGui::SetNextWindowSize(ImVec2(200, 100));
    dock::Begin("Loose", &open);
    dock::End();
    if (docked) dock::SetNextWindowDockID(l_.centre, ImGuiCond_Always);
    dock::Begin("Editor###vis_late");
    ImGui::Text("body");
    dock::End();
  };
  Frame([&] { body(false); });
  // Confirms the starting order, in which the later window is in front; without it the last check
  // could pass with docking changing nothing.
  ASSERT_GT(ImGui::FindWindowDisplayIndex(ImGui::FindWindowByName("Editor###vis_late")),
            ImGui::FindWindowDisplayIndex(ImGui::FindWindowByName("Loose")));
  for (int f = 0; f < 3; ++f) Frame([&] { body(true); });
  ImGuiWindow* docked = ImGui::FindWindowByName("Editor###vis_late");
  ImGuiWindow* loose = ImGui::FindWindowByName("Loose");
  ASSERT_NE(docked, nullptr);
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(WholeFills(docked, ImGui::GetColorU32(ImGuiCol_WindowBg)), 0);
  // The loose window is the control: it shows that WholeFills finds a background where one is
  // painted.
  EXPECT_GT(WholeFills(loose, ImGui::GetColorU32(ImGuiCol_WindowBg)), 0) << "a loose window paints its own";
  // The border: an outline of the window's rectangle in the border colour.
  const ImU32 border = ImGui::GetColorU32(ImGuiCol_Border);
  const ImDrawList* dl = docked->DrawList;
  bool outlined = false;
  for (int i = 0; i < dl->VtxBuffer.Size && !outlined; ++i)
    outlined = dl->VtxBuffer[i].col == border && dl->VtxBuffer[i].pos.x <= docked->Pos.x + 1.0f &&
               dl->VtxBuffer[i].pos.y <= docked->Pos.y + 1.0f;
  EXPECT_TRUE(outlined);
  EXPECT_LT(ImGui::FindWindowDisplayIndex(docked), ImGui::FindWindowDisplayIndex(loose));
}

}  // namespace

namespace {

// A layout reset in the middle of a frame: rebuilt tree, purged editor placements, editors docked
// again with Always; everything lands in its new place within that same frame.
TEST_F(DockWindowsTest, ALayoutResetReplacesEveryWindowInTheSameFrame) {
  auto editors = [&](ImGuiCond cond, std::vector<ImGuiID>* nodes) {
    for (const char* t : {"E1###vis_1", "E2###vis_2"}) {
      // l_ is captured by reference, so after the reset the request goes to the new root, which
      // passes it on to its central leaf.
      dock::SetNextWindowDockID(l_.root, cond);
      dock::Begin(t);
      if (nodes) nodes->push_back(dock::GetWindowDockID());
      dock::End();
    }
  };
  Frame([&] {
    SubmitWindows({"连接###conn"});
    editors(ImGuiCond_Appearing, nullptr);
  });
  // Someone dragged the left splitter far to the right.
  dock::DockBuilderGetNode(l_.left)->ParentNode->SplitRatio = 0.6f;
  Frame([&] { SubmitWindows({"连接###conn"}); editors(ImGuiCond_Appearing, nullptr); });
  std::vector<ImGuiID> nodes;
  Frame([&] {
    // Order matters: the tree is rebuilt and the old placements purged before any window begins,
    // so that each Begin finds its new place. The editors are on screen already, where Appearing
    // would not act, hence Always.
    l_ = BuildDefaultLayout(MainDockId());
    dock::PurgeWindowSettings("vis_");
    SubmitWindows({"连接###conn"});
    editors(ImGuiCond_Always, &nodes);
  });
  EXPECT_EQ(nodes, (std::vector<ImGuiID>{l_.centre, l_.centre}));
  EXPECT_EQ(ImGui::FindWindowByID(WinId("###conn"))->Size.x, 280.0f) << "282 less half a splitter";
  ImGuiWindow* e1 = ImGui::FindWindowByID(WinId("###vis_1"));
  // 282 + 2 = 284, and 699 - 2 - 2 = 695: a splitter is four wide and takes half its width from
  // each side.
  EXPECT_EQ(e1->Pos.x, 284.0f);
  EXPECT_EQ(e1->Size.x, 695.0f);  // 699 less half a splitter on both sides
}

}  // namespace
