// Dock tree arithmetic: the default layout, splits, removal, splitter drags.
#include "dock_test_support.h"

namespace {

// A pointer to member picks the id field a row is about; l.*r.node then reads that id from the
// layout the test has just built.
struct RectRow {
  const char* what;
  ImGuiID DefaultLayout::*node;
  ImVec2 pos, size;
};

TEST_F(DockTest, DefaultLayoutTilesTheWorkAreaExactly) {
  DefaultLayout l;
  // The tree is built inside one frame and measured after a second, empty one, so that a whole
  // frame has laid it out before any rectangle is read.
  Frame([&] { l = BuildDefaultLayout(MainDockId()); });
  Frame();
  // 780 * 0.12 = 93.6 -> 94; 1280 * 0.22 = 281.6 -> 282; (1280 - 282) * 0.30 = 299.4 -> 299.
  const RectRow rows[] = {
      {"root", &DefaultLayout::root, {0, 0}, {1280, 780}},
      {"bottom", &DefaultLayout::bottom, {0, 686}, {1280, 94}},
      {"left", &DefaultLayout::left, {0, 0}, {282, 686}},
      {"centre", &DefaultLayout::centre, {282, 0}, {699, 686}},
      {"right", &DefaultLayout::right, {981, 0}, {299, 686}},
  };
  // The other numbers follow by subtraction: 780 - 94 = 686 high above the bottom node, 1280 - 282
  // - 299 = 699 wide for the centre, and 282 + 699 = 981 for the left edge of the right node.
  for (const RectRow& r : rows) {
    SCOPED_TRACE(r.what);
    dock::DockNode* n = dock::DockBuilderGetNode(l.*r.node);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->Pos.x, r.pos.x);
    EXPECT_EQ(n->Pos.y, r.pos.y);
    EXPECT_EQ(n->Size.x, r.size.x);
    EXPECT_EQ(n->Size.y, r.size.y);
  }
  dock::DockNode* root = dock::DockBuilderGetNode(l.root);
  ExpectTiles(root);
  EXPECT_TRUE(root->IsRootNode());
  EXPECT_TRUE(root->IsSplitNode());
  // The centre is the one central node, found from any node of the tree.
  dock::DockNode* centre = dock::DockBuilderGetNode(l.centre);
  EXPECT_EQ(root->CentralNode, centre);
  EXPECT_TRUE(centre->IsCentralNode());
  for (ImGuiID id : {l.root, l.bottom, l.left, l.right, l.centre}) EXPECT_EQ(dock::DockBuilderGetCentralNode(id), centre);
  for (ImGuiID id : {l.root, l.bottom, l.left, l.right}) EXPECT_FALSE(dock::DockBuilderGetNode(id)->IsCentralNode());
}

TEST_F(DockTest, LayoutFollowsTheWorkAreaAndKeepsRatios) {
  DefaultLayout l;
  Frame([&] { l = BuildDefaultLayout(MainDockId()); });
  // The display shrinks between two frames with no rebuild, so the new sizes can come only from
  // the ratios kept in the tree.
  ImGui::GetIO().DisplaySize = ImVec2(1000.0f, 500.0f);
  Frame();
  ExpectTiles(dock::DockBuilderGetNode(l.root));
  EXPECT_EQ(dock::DockBuilderGetNode(l.bottom)->Size.y, 60.0f);  // 500 * 0.12
  EXPECT_EQ(dock::DockBuilderGetNode(l.left)->Size.x, 220.0f);   // 1000 * 0.22
  // SplitRatio is the first child's share. The bottom node is the second child, so its 0.12 shows
  // up here as 1 - 0.12.
  EXPECT_FLOAT_EQ(dock::DockBuilderGetNode(l.root)->SplitRatio, 0.88f);
}

struct SplitRow {
  ImGuiDir dir;
  float ratio;
  int at_dir_child;  // index in ChildNodes of the node returned for dir
  ImGuiAxis axis;
  float at_dir_size;  // along the axis, in a 1280 x 780 root
};

TEST_F(DockTest, SplitPutsTheNewNodeAtTheDirectionAndTheOldContentOpposite) {
  const SplitRow rows[] = {
      {ImGuiDir_Left, 0.25f, 0, ImGuiAxis_X, 320.0f},
      {ImGuiDir_Right, 0.25f, 1, ImGuiAxis_X, 320.0f},
      {ImGuiDir_Up, 0.5f, 0, ImGuiAxis_Y, 390.0f},
      {ImGuiDir_Down, 0.12f, 1, ImGuiAxis_Y, 94.0f},
  };
  for (const SplitRow& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.dir));
    ImGuiID at_dir = 0, opposite = 0;
    Frame([&] {
      const ImGuiID root = MainDockId();
      // The root is replaced by one empty leaf, because the row before leaves it split and a split
      // node is refused a second split. The window is docked before the split so that there is
      // content to move.
      dock::DockBuilderRemoveNode(root);
      dock::DockBuilderAddNode(root, dock::DockNodeFlags_DockSpace);
      dock::DockBuilderDockWindow("Old###old", root);
      const ImGuiID ret = dock::DockBuilderSplitNode(root, r.dir, r.ratio, &at_dir, &opposite);
      EXPECT_EQ(ret, at_dir);
      dock::DockBuilderFinish(root);
      // Read in the same frame as the split: the window's placement must follow at once, without
      // waiting for the next frame.
      dock::Begin("Old###old");
      EXPECT_EQ(dock::GetWindowDockID(), opposite) << "windows of the split node stay opposite the new one";
      dock::End();
    });
    Frame();
    dock::DockNode* root = dock::DockBuilderGetNode(MainDockId());
    ASSERT_TRUE(root->IsSplitNode());
    EXPECT_EQ(root->SplitAxis, r.axis);
    // Left and Up put the new node first, Right and Down second; 1 - at_dir_child is then the
    // other child. With Down, 780 * 0.12 = 93.6 gives 94 for child 1.
    EXPECT_EQ(root->ChildNodes[r.at_dir_child]->ID, at_dir);
    EXPECT_EQ(root->ChildNodes[1 - r.at_dir_child]->ID, opposite);
    EXPECT_EQ(root->ChildNodes[r.at_dir_child]->Size[r.axis], r.at_dir_size);
    EXPECT_NE(at_dir, opposite);
    EXPECT_TRUE(root->ChildNodes[1 - r.at_dir_child]->IsCentralNode()) << "the remainder stays central";
    EXPECT_FALSE(root->ChildNodes[r.at_dir_child]->IsCentralNode());
    EXPECT_FALSE(root->IsCentralNode());
    EXPECT_EQ(Members(opposite), std::vector<ImGuiID>{WinId("###old")});
    ExpectTiles(root);
  }
}

TEST_F(DockTest, SplitOfASplitOrMissingNodeIsRefused) {
  DefaultLayout l;
  Frame([&] {
    l = BuildDefaultLayout(MainDockId());
    for (ImGuiID id : {l.root, ImGuiID(12345)}) {
      // The marks 7 and 8 show that a refused split leaves both output ids as they were, besides
      // returning 0.
      ImGuiID a = 7, b = 8;
      EXPECT_EQ(dock::DockBuilderSplitNode(id, ImGuiDir_Left, 0.5f, &a, &b), 0u);
      EXPECT_EQ(a, 7u);
      EXPECT_EQ(b, 8u);
    }
  });
}

TEST_F(DockTest, RemovingAChildHandsItsPlaceToTheSiblingAndUndocksItsWindows) {
  DefaultLayout l;
  Frame([&] {
    l = BuildDefaultLayout(MainDockId());
    SubmitWindows({"连接###conn", "Props###props_mat"});
  });
  Frame([&] {
    // Both windows are looked at right after the removal, within the same frame: the one from the
    // removed node is loose at once, the one from another node keeps its place.
    dock::DockBuilderRemoveNode(l.left);
    dock::Begin("连接###conn");
    EXPECT_FALSE(dock::IsWindowDocked());
    dock::End();
    dock::Begin("Props###props_mat");
    EXPECT_EQ(dock::GetWindowDockID(), l.right);
    dock::End();
  });
  Frame();
  EXPECT_EQ(dock::DockBuilderGetNode(l.left), nullptr);
  dock::DockNode* root = dock::DockBuilderGetNode(l.root);
  ExpectTiles(root);
  // The top half is now the (centre | right) split, spanning the whole width.
  dock::DockNode* top = root->ChildNodes[0];
  EXPECT_EQ(top->SplitAxis, ImGuiAxis_X);
  // The old top node was split along X as well, so the axis alone proves little; the first child
  // being the centre shows that the sibling took its place.
  EXPECT_EQ(top->ChildNodes[0]->ID, l.centre);
  EXPECT_EQ(top->Size.x, 1280.0f);
  EXPECT_EQ(root->CentralNode->ID, l.centre);
  // Removing the root removes the whole tree.
  Frame([&] { dock::DockBuilderRemoveNode(l.root); });
  for (ImGuiID id : {l.bottom, l.right, l.centre}) EXPECT_EQ(dock::DockBuilderGetNode(id), nullptr);
}

struct DragRow {
  const char* what;
  float delta;     // mouse movement along the split axis
  float expected;  // first child's size afterwards
};

// Splitter between `left` and the (centre | right) node, whose minimum is two leaves.
TEST_F(DockTest, SplitterDragChangesTheRatioWithinTheMinimumSizes) {
  // The splitter starts at 282: 282 + 100 = 382 and 282 - 50 = 232. The long drags stop where left
  // is down to one minimum leaf, or where two such leaves remain for centre and right.
  const DragRow rows[] = {
      {"wider", 100.0f, 382.0f},
      {"narrower", -50.0f, 232.0f},
      {"past the left edge", -1000.0f, dock::kMinNodeSize},
      {"past the right edge", 5000.0f, 1280.0f - 2 * dock::kMinNodeSize},
  };
  for (const DragRow& r : rows) {
    SCOPED_TRACE(r.what);
    DefaultLayout l;
    auto body = [&] { SubmitWindows({"连接###conn", "Props###props_mat", "Msg###msg_bar"}); };
    Frame([&] {
      l = BuildDefaultLayout(MainDockId());
      body();
    });
    Frame(body);
    // Building the tree may have set the timer already, so it is cleared to let the check below
    // speak for the drag alone.
    GImGui->SettingsDirtyTimer = 0.0f;
    dock::DockNode* top = dock::DockBuilderGetNode(l.left)->ParentNode;
    // On the boundary between left and centre, at a height above the bottom node, which starts at
    // 686.
    const ImVec2 grab(282.0f, 300.0f);
    Drag(grab, grab + ImVec2(r.delta, 0.0f), body);
    EXPECT_EQ(dock::DockBuilderGetNode(l.left)->Size.x, r.expected);
    EXPECT_FLOAT_EQ(top->SplitRatio, r.expected / 1280.0f);
    EXPECT_GT(GImGui->SettingsDirtyTimer, 0.0f) << "a ratio change marks the ini dirty";
    ExpectTiles(dock::DockBuilderGetNode(l.root));
    // The docked windows follow the new rectangles.
    ImGuiWindow* props = ImGui::FindWindowByName("Props###props_mat");
    ASSERT_NE(props, nullptr);
    EXPECT_GE(props->Pos.x, dock::DockBuilderGetNode(l.right)->Pos.x);
  }
}

TEST_F(DockTest, HorizontalSplitterMovesTheBottomNode) {
  DefaultLayout l;
  auto body = [&] { SubmitWindows({"Msg###msg_bar"}); };
  Frame([&] {
    l = BuildDefaultLayout(MainDockId());
    body();
  });
  Frame(body);
  Drag(ImVec2(640.0f, 686.0f), ImVec2(640.0f, 636.0f), body);
  // Moved up by 50, the boundary lies at 636, which leaves 780 - 636 = 144 for the bottom node.
  EXPECT_EQ(dock::DockBuilderGetNode(l.bottom)->Size.y, 144.0f);
  EXPECT_FLOAT_EQ(dock::DockBuilderGetNode(l.root)->SplitRatio, 636.0f / 780.0f);
  // Drags that start inside a window move nothing.
  Drag(ImVec2(640.0f, 720.0f), ImVec2(640.0f, 600.0f), body);
  EXPECT_EQ(dock::DockBuilderGetNode(l.bottom)->Size.y, 144.0f);
}

}  // namespace
