// Persistence of the dock tree in the ini file, and the purge of saved placements.
#include "dock_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// Copied into a std::string because ImGui returns a pointer into a buffer owned by the context,
// which the next save reuses and the context's end frees.
std::string SaveIni() { return ImGui::SaveIniSettingsToMemory(); }

// The "[type][name]" section of an ini text, up to the next section.
std::string Section(const std::string& ini, const std::string& header) {
  const size_t at = ini.find(header);
  if (at == std::string::npos) return {};
  // The search starts past the header, so the header's own bracket cannot end the section. The cut
  // keeps the newline before the next section, and the last section runs to the end of the text; a
  // header not found gives an empty string.
  const size_t end = ini.find("\n[", at + header.size());
  return ini.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

bool HasEntry(const std::string& ini, const std::string& header) { return ini.find(header + "\n") != std::string::npos; }

std::string TempPath(const char* name) {
  // An unset or empty TMPDIR falls back to /tmp. The process id keeps test processes running at
  // the same time off each other's file: dock_layout in process 4321 gives
  // /tmp/dock_layout.4321.ini.
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "." + std::to_string(getpid()) + ".ini";
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Same ids, shape, ratios, central flags and selections.
void ExpectSameTree(const dock::DockNode* a, const dock::DockNode* b) {
  // A fatal assertion leaves only this call, so a null node ends its own branch before it is read
  // while the comparison of the other branches goes on.
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->ID, b->ID);
  EXPECT_EQ(a->SplitAxis, b->SplitAxis);
  EXPECT_EQ(a->SplitRatio, b->SplitRatio);
  EXPECT_EQ(a->IsCentral, b->IsCentral);
  EXPECT_EQ(a->SelectedTabId, b->SelectedTabId);
  EXPECT_EQ(a->IsSplitNode(), b->IsSplitNode());
  if (a->IsSplitNode() && b->IsSplitNode()) {
    ExpectSameTree(a->ChildNodes[0], b->ChildNodes[0]);
    ExpectSameTree(a->ChildNodes[1], b->ChildNodes[1]);
  }
}

// A saved layout: default tree, a dragged-looking ratio, the second tab of the left node selected.
struct SavedLayout {
  // Node ids only, no pointers: they outlive the context that made the tree and name the same
  // nodes in a context that loads the text below.
  DefaultLayout l;
  std::string ini;
};

// Submission order matters here: the first two share the left node, so without a stored selection
// the first one would be on top. The third goes to the right node and the fourth to the bottom.
const std::vector<std::string> kWindows = {"连接###conn", "Tree###tree_mat", "Props###props_mat", "Msg###msg_bar"};

// Runs in a context of its own, destroyed before returning, so a test that loads the text starts
// without any live node or window from here.
SavedLayout MakeSavedLayout() {
  SavedLayout s;
  ImGuiContext* ctx = NewDockContext();
  bool raise_tree = true;
  auto body = [&] {
    SubmitWindows({kWindows[0]});
    dock::Begin(kWindows[1].c_str());
    // Raising works on the current window, hence the call between Begin and End. It is done in the
    // first frame only; the drag's frames then have to keep the selection by themselves.
    if (raise_tree) dock::RaiseCurrentWindowInDockNode();
    dock::End();
    SubmitWindows({kWindows[2], kWindows[3]});
  };
  Frame([&] {
    s.l = BuildDefaultLayout(MainDockId());
    body();
  });
  raise_tree = false;
  Drag(ImVec2(282.0f, 300.0f), ImVec2(314.0f, 300.0f), body);
  s.ini = SaveIni();
  DestroyDockContext(ctx);
  return s;
}

TEST(DockSettings, RoundTripThroughMemoryKeepsTreeRatiosAndPlacements) {
  const SavedLayout saved = MakeSavedLayout();
  // Checked first, because two missing sections would also compare equal further down.
  ASSERT_NE(Section(saved.ini, "[LumraDock][Data]"), "");

  // The original tree, rebuilt for comparison in a context of its own.
  ImGuiContext* ctx = NewDockContext();
  ImGui::LoadIniSettingsFromMemory(saved.ini.c_str());
  dock::DockNode* root = dock::DockBuilderGetNode(MainDockId());
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(root->IsSplitNode());
  EXPECT_EQ(root->CentralNode, dock::DockBuilderGetNode(saved.l.centre));
  EXPECT_FLOAT_EQ(dock::DockBuilderGetNode(saved.l.left)->ParentNode->SplitRatio, 314.0f / 1280.0f);
  EXPECT_EQ(dock::DockBuilderGetNode(saved.l.left)->SelectedTabId, WinId("###tree_mat"));

  // Windows land where they were, and the stored selection wins over submission order.
  Shown s;
  std::vector<ImGuiID> nodes;
  auto body = [&] {
    s.began.clear();
    nodes.clear();
    for (const std::string& t : kWindows) {
      s.began.push_back(dock::Begin(t.c_str()));
      nodes.push_back(dock::GetWindowDockID());
      dock::End();
    }
  };
  Frame(body);
  EXPECT_EQ(nodes, (std::vector<ImGuiID>{saved.l.left, saved.l.left, saved.l.right, saved.l.bottom}));
  // The first window is hidden although it is submitted first, since the stored selection is the
  // second tab; the other two are alone in their nodes.
  EXPECT_EQ(s.began, (std::vector<bool>{false, true, true, true}));
  Frame(body);
  EXPECT_EQ(dock::DockBuilderGetNode(saved.l.left)->Size.x, 314.0f);
  ExpectTiles(dock::DockBuilderGetNode(MainDockId()));

  // Saved again, the section is the same text; loaded into a third context, the same tree.
  const std::string again = SaveIni();
  EXPECT_EQ(Section(again, "[LumraDock][Data]"), Section(saved.ini, "[LumraDock][Data]"));
  ImGuiContext* third = NewDockContext();
  ImGui::LoadIniSettingsFromMemory(again.c_str());
  dock::DockNode* third_root = dock::DockBuilderGetNode(MainDockId());
  // Loading and lookup work on the current context, so the third root is fetched before switching
  // back. Its pointer stays valid until that context is destroyed below.
  ImGui::SetCurrentContext(ctx);
  ExpectSameTree(dock::DockBuilderGetNode(MainDockId()), third_root);
  DestroyDockContext(third);
  DestroyDockContext(ctx);
}

TEST(DockSettings, TheIniFileIsReadOnTheFirstFrameAndWrittenAtShutdown) {
  const SavedLayout saved = MakeSavedLayout();
  const std::string path = TempPath("dock_layout");
  {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a context reads it.
    std::ofstream(path) << saved.ini;
  }
  ImGuiContext* ctx = NewDockContext(path.c_str());
  // Passing the path loads nothing yet; ImGui reads the file in the first NewFrame.
  EXPECT_EQ(dock::DockBuilderGetNode(MainDockId()), nullptr);
  Frame();
  dock::DockNode* root = dock::DockBuilderGetNode(MainDockId());
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->IsSplitNode()) << "a stored split layout is found on the first frame";
  // The context's own save at destruction still holds the tree.
  std::remove(path.c_str());
  DestroyDockContext(ctx);
  // The file was deleted beforehand, so its text can only have been written by the context's
  // destruction.
  EXPECT_EQ(Section(ReadFile(path), "[LumraDock][Data]"), Section(saved.ini, "[LumraDock][Data]"));
  std::remove(path.c_str());
}

// A damaged file: every split keeps exactly two children, one central leaf at most.
TEST(DockSettings, DamagedSettingsStillGiveSoundTrees) {
  // Links that do not fit are dropped. A split left with one child, a child listed before its
  // parent and a child of a leaf each end as a lone root, counted as 1; three children end as the
  // root and two of them, counted as 3.
  const struct {
    const char* what;
    const char* lines;
    int nodes;        // nodes left in the tree of 0x00000001
    bool root_split;  // whether 0x00000001 is still split
  } rows[] = {
      {"split with one child", "Node ID=0x00000001 Parent=0x00000000 Split=X Ratio=0.5 Central=0 Selected=0x00000000 Flags=1\n"
                               "Node ID=0x00000002 Parent=0x00000001 Split=- Ratio=0.5 Central=1 Selected=0x00000000 Flags=0\n",
       1, false},
      {"child before its parent", "Node ID=0x00000002 Parent=0x00000001 Split=- Ratio=0.5 Central=0 Selected=0x00000000 Flags=0\n"
                                  "Node ID=0x00000001 Parent=0x00000000 Split=- Ratio=0.5 Central=1 Selected=0x00000000 Flags=1\n",
       1, false},
      {"three children", "Node ID=0x00000001 Parent=0x00000000 Split=Y Ratio=0.25 Central=0 Selected=0x00000000 Flags=1\n"
                         "Node ID=0x00000002 Parent=0x00000001 Split=- Ratio=0.5 Central=1 Selected=0x00000000 Flags=0\n"
                         "Node ID=0x00000003 Parent=0x00000001 Split=- Ratio=0.5 Central=1 Selected=0x00000000 Flags=0\n"
                         "Node ID=0x00000004 Parent=0x00000001 Split=- Ratio=0.5 Central=0 Selected=0x00000000 Flags=0\n",
       3, true},
      {"child of a leaf", "Node ID=0x00000001 Parent=0x00000000 Split=- Ratio=0.5 Central=1 Selected=0x00000000 Flags=1\n"
                          "Node ID=0x00000002 Parent=0x00000001 Split=- Ratio=0.5 Central=0 Selected=0x00000000 Flags=0\n",
       1, false},
      {"ratio out of range", "Node ID=0x00000001 Parent=0x00000000 Split=X Ratio=nan Central=0 Selected=0x00000000 Flags=1\n"
                             "Node ID=0x00000002 Parent=0x00000001 Split=- Ratio=7 Central=0 Selected=0x00000000 Flags=0\n"
                             "Node ID=0x00000003 Parent=0x00000001 Split=- Ratio=0.5 Central=0 Selected=0x00000000 Flags=0\n",
       3, true},
      {"duplicate node and a placement into nothing",
       "Node ID=0x00000001 Parent=0x00000000 Split=- Ratio=0.5 Central=1 Selected=0x00000000 Flags=1\n"
       "Node ID=0x00000001 Parent=0x00000000 Split=X Ratio=0.5 Central=0 Selected=0x00000000 Flags=1\n"
       "Window Node=0x00000009 Name=###conn\n"
       "Window Node=0x00000001\n",
       1, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ImGuiContext* ctx = NewDockContext();
    const std::string ini = std::string("[LumraDock][Data]\n") + r.lines + "\n";
    ImGui::LoadIniSettingsFromMemory(ini.c_str());
    dock::DockNode* root = dock::DockBuilderGetNode(1);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->IsSplitNode(), r.root_split);
    int nodes = 0, central = 0;
    // std::function gives the lambda a name it can call itself by. It counts the nodes reachable
    // from the root, so a dropped node is missing from the total.
    std::function<void(dock::DockNode*)> walk = [&](dock::DockNode* n) {
      ++nodes;
      central += n->IsCentral;
      EXPECT_TRUE(n->IsLeafNode() || n->IsCentral == false);
      // NaN fails both comparisons, so the range check also catches the row whose ratio is nan;
      // the ratio of 7 must come out within 0 to 1 as well.
      EXPECT_TRUE(n->SplitRatio >= 0.0f && n->SplitRatio <= 1.0f);
      if (n->IsSplitNode()) {
        ASSERT_NE(n->ChildNodes[1], nullptr);
        walk(n->ChildNodes[0]);
        walk(n->ChildNodes[1]);
      }
    };
    walk(root);
    EXPECT_EQ(nodes, r.nodes);
    EXPECT_LE(central, 1);
    // Frames run on it without tripping over the dropped parts.
    Frame([] {
      // Same identity as the ###conn that the last row places in node 9, which does not exist; the
      // title before the hashes plays no part.
      dock::Begin("C###conn");
      EXPECT_FALSE(dock::IsWindowDocked()) << "no placement from the file";
      dock::End();
    });
    DestroyDockContext(ctx);
  }
}

// Two window entries start with the prefix, with and without the hashes. The near misses must
// stay: ###xvis_b has it further in and ###vis lacks the underscore. The dock section holds one
// placement of each kind.
const char* kIniWithVisEntries =
    "[Window][###vis_a]\nPos=300,300\nSize=200,100\nCollapsed=0\n\n"
    "[Window][vis_plain]\nPos=310,310\nSize=200,100\nCollapsed=0\n\n"
    "[Window][###tree]\nPos=500,400\nSize=200,100\nCollapsed=0\n\n"
    "[Window][###xvis_b]\nPos=510,410\nSize=200,100\nCollapsed=0\n\n"
    "[Window][###vis]\nPos=520,420\nSize=200,100\nCollapsed=0\n\n"
    "[LumraDock][Data]\n"
    "Node ID=0x00000001 Parent=0x00000000 Split=- Ratio=0.5 Central=1 Selected=0x00000000 Flags=1\n"
    "Window Node=0x00000001 Name=###vis_docked\n"
    "Window Node=0x00000001 Name=###props\n\n";

TEST(DockPurge, OnlyPrefixedEntriesLeaveTheIniAndAreNotApplied) {
  ImGuiContext* ctx = NewDockContext();
  ImGui::LoadIniSettingsFromMemory(kIniWithVisEntries);
  dock::PurgeWindowSettings("vis_");
  const std::string ini = SaveIni();
  const struct {
    const char* entry;
    bool kept;
  } rows[] = {
      {"[Window][###vis_a]", false},
      {"[Window][vis_plain]", false},
      {"[Window][###tree]", true},
      {"[Window][###xvis_b]", true},
      {"[Window][###vis]", true},
  };
  for (const auto& r : rows) EXPECT_EQ(HasEntry(ini, r.entry), r.kept) << r.entry;
  const std::string dock_section = Section(ini, "[LumraDock][Data]");
  EXPECT_EQ(dock_section.find("###vis_docked"), std::string::npos);
  EXPECT_NE(dock_section.find("Name=###props"), std::string::npos);

  // Windows made now: a purged entry gives no position, a kept one does; the purged docked
  // window opens undocked, the kept one docked.
  Frame([] {
    for (const char* t : {"Editor###vis_a", "Tree###tree", "Editor###vis_docked", "Props###props"}) {
      dock::Begin(t);
      EXPECT_EQ(dock::IsWindowDocked(), std::string(t) == "Props###props") << t;
      dock::End();
    }
  });
  EXPECT_NE(ImGui::FindWindowByName("Editor###vis_a")->Pos.x, 300.0f);
  EXPECT_EQ(ImGui::FindWindowByName("Tree###tree")->Pos.x, 500.0f);
  DestroyDockContext(ctx);
}

TEST(DockPurge, OpenWindowsGoOnWorkingAndOthersKeepTheirSettings) {
  ImGuiContext* ctx = NewDockContext();
  ImGui::LoadIniSettingsFromMemory(kIniWithVisEntries);
  ImVec2 tree_pos(500.0f, 400.0f);
  bool purge = false;
  auto body = [&] {
    ImGui::SetNextWindowPos(tree_pos);
    dock::Begin("Tree###tree");
    dock::End();
    dock::Begin("Editor###vis_a");
    ImGui::Text("still drawn");
    dock::End();
    // Appearing acts only in the first frame, so in the frames after the purge the window has to
    // stay docked without a request.
    dock::SetNextWindowDockID(MainDockId(), ImGuiCond_Appearing);
    dock::Begin("Editor###vis_docked");
    EXPECT_TRUE(dock::IsWindowDocked());
    dock::End();
    if (purge) dock::PurgeWindowSettings("vis_");
  };
  Frame(body);
  Frame(body);
  purge = true;
  Frame(body);
  purge = false;
  // The settings behind "###tree" moved in memory; its window must still write to its own entry.
  tree_pos = ImVec2(123.0f, 45.0f);
  Frame(body);
  Frame(body);
  const std::string ini = SaveIni();
  EXPECT_NE(ini.find("[Window][###tree]\nPos=123,45\n"), std::string::npos) << ini;
  // Equal first and last positions mean one occurrence; the check before has made sure there is
  // one at all.
  EXPECT_EQ(ini.find("[Window][###tree]"), ini.rfind("[Window][###tree]")) << "one entry only";
  EXPECT_TRUE(HasEntry(ini, "[Window][###xvis_b]"));
  EXPECT_FALSE(HasEntry(ini, "[Window][vis_plain]"));
  DestroyDockContext(ctx);
}

TEST(DockPurge, EmptyStoreIsANoOp) {
  ImGuiContext* ctx = NewDockContext();
  dock::PurgeWindowSettings("vis_");
  Frame([] { dock::PurgeWindowSettings("vis_"); });
  // A save without a dock section passes as well: Section gives an empty string, in which nothing
  // is found.
  EXPECT_EQ(Section(SaveIni(), "[LumraDock][Data]").find("Window"), std::string::npos);
  DestroyDockContext(ctx);
}

}  // namespace
