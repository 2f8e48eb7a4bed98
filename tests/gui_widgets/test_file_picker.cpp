// File picker: extension lists, start directory, listing of real directories,
// the commit routine, and the path fields driven through the UI.
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <utility>
#include <vector>

#include "file_picker.h"
#include "widgets_test_support.h"

using namespace lumra_gui;
namespace fs = std::filesystem;
namespace pi = lumra_gui::picker_internal;
using wt::Names;
using wt::ResetPicker;

namespace {

// ---------------------------------------------------------------- extension lists

struct ExtCase {
  // Becomes the suffix of the generated test name, so it may hold letters, digits and underscores
  // and must differ between rows.
  const char* name;
  // A plain pointer rather than a std::string, so that a row can pass nullptr.
  const char* text;
  std::vector<std::string> expected;
};

// GoogleTest finds this overload through the type's namespace and prints the row name in failures
// instead of the raw bytes of the struct.
void PrintTo(const ExtCase& c, std::ostream* os) { *os << c.name; }

class ParseExtsTest : public ::testing::TestWithParam<ExtCase> {};

// Comparing whole vectors checks order and duplicates as well as content.
TEST_P(ParseExtsTest, Parses) { EXPECT_EQ(pi::parse_exts(GetParam().text), GetParam().expected); }

// The first row splits at the commas into " .CSV ", "txt", " " and "". Trimming empties the third
// piece, empty pieces are dropped, and the rest are lowered and given a missing dot: ".csv",
// ".txt". In the last row the T is not a hex digit, so the \x89 escape ends before it; the T is
// lowered while the two bytes ahead of it stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseExtsTest,
    ::testing::Values(ExtCase{"blanks_case_and_missing_dot", " .CSV ,txt, ,", {".csv", ".txt"}},
                      ExtCase{"null", nullptr, {}},
                      ExtCase{"empty", "", {}},
                      ExtCase{"one_comma", ",", {}},
                      ExtCase{"tabs_trimmed_inner_blank_kept", "\t.a b\t", {".a b"}},
                      ExtCase{"duplicates_kept_in_order", ".stl,STL,.Stl", {".stl", ".stl", ".stl"}},
                      ExtCase{"import_filter",
                              ".agf,.vlct,.gds,.oas,.stl,.csv,.txt",
                              {".agf", ".vlct", ".gds", ".oas", ".stl", ".csv", ".txt"}},
                      ExtCase{"non_ascii_bytes_unchanged", "\xC3\x89T", {".\xC3\x89t"}}),
    [](const ::testing::TestParamInfo<ExtCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- listing

class ListingTest : public ::testing::Test {
 protected:
  // The names are chosen to tell rules apart: upper case against lower case, a second extension
  // after .stl, a hidden file, and n10 against n9 for the sort. The links cover a directory
  // target, a file target and a target that does not exist; broken.stl is expected in neither
  // list.
  void SetUp() override {
    ResetPicker();
    d.dir("sub");
    d.dir("Zed");
    d.file("a.stl");
    d.file("B.STL");
    d.file("c.stl.bak");
    d.file(".hidden");
    d.file("n10.txt");
    d.file("n9.txt");
    fs::create_directory_symlink(d.path / "sub", d.path / "ldir");
    fs::create_symlink(d.path / "a.stl", d.path / "lfile.stl");
    fs::create_symlink(d.path / "missing", d.path / "broken.stl");
  }
  // The picker state is reached through pi::state() and outlives the fixture, so the filter,
  // directory and lists set here must not reach the next test.
  void TearDown() override { ResetPicker(); }
  wt::TempDir d;
};

// A row carries no directory list because the filter does not apply to directories; the test
// expects the same three for each row.
struct ListingCase {
  const char* name;
  const char* filter;
  std::vector<std::string> files;
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

// Adds the parameter to the plain fixture by a second base, so ListingTest itself stays usable
// with TEST_F while the table runs on the same directory tree.
class ListingTableTest : public ListingTest, public ::testing::WithParamInterface<ListingCase> {};

// Byte order puts upper case first: "Zed" comes before "ldir" because 'Z' is 0x5A and 'l' is 0x6C.
// Likewise "n10.txt" precedes "n9.txt", since '1' is less than '9' and no number is compared. The
// link ldir counts as a directory.
TEST_P(ListingTableTest, DirsAndFilteredFilesSortedByBytes) {
  // refresh_listing takes no arguments and works from the shared state, so the filter and the
  // directory must both be in place before the call.
  pi::state().exts = pi::parse_exts(GetParam().filter);
  pi::state().cwd = d.path;
  pi::refresh_listing();
  EXPECT_EQ(Names(pi::state().dirs), (std::vector<std::string>{"Zed", "ldir", "sub"}));
  EXPECT_EQ(Names(pi::state().files), GetParam().files);
  EXPECT_EQ(pi::state().error, "");
}

// ".stl" accepts B.STL because case is ignored, but not c.stl.bak, whose last extension is .bak.
// The null filter parses to an empty list, which lets every regular name through. A filter that
// matches nothing gives an empty list and no error.
INSTANTIATE_TEST_SUITE_P(
    Table, ListingTableTest,
    ::testing::Values(ListingCase{"stl_any_case_no_bak", ".stl", {"B.STL", "a.stl", "lfile.stl"}},
                      ListingCase{"no_filter_lists_hidden_too",
                                  nullptr,
                                  {".hidden", "B.STL", "a.stl", "c.stl.bak", "lfile.stl", "n10.txt", "n9.txt"}},
                      ListingCase{"two_exts", "txt,.bak", {"c.stl.bak", "n10.txt", "n9.txt"}},
                      ListingCase{"nothing_matches", ".gds", {}}),
    [](const ::testing::TestParamInfo<ListingCase>& i) { return std::string(i.param.name); });

TEST_F(ListingTest, NotADirectoryEmptiesTheListsAndSaysSo) {
  // Two separate messages: a path that does not exist, and one that exists but is a file.
  const std::pair<fs::path, const char*> cases[] = {{d.path / "gone", "err.file.no_dir"},
                                                    {d.path / "a.stl", "err.file.dir"}};
  for (const auto& [p, error] : cases) {
    // A good directory is listed first so that both lists hold entries; otherwise finding them
    // empty afterwards would prove nothing about clearing.
    pi::state().cwd = d.path;
    pi::refresh_listing();
    ASSERT_FALSE(pi::state().files.empty());
    pi::state().cwd = p;
    pi::refresh_listing();
    EXPECT_TRUE(pi::state().dirs.empty()) << p;
    EXPECT_TRUE(pi::state().files.empty()) << p;
    EXPECT_EQ(pi::state().error, error) << p;  // no bundle: the key itself
  }
}

// A directory that exists but cannot be read is not treated as an error: the list is empty and so
// is the message, unlike the missing path in the test above.
TEST_F(ListingTest, UnreadableDirectoryListsEmptyWithoutMessage) {
  // Permission bits do not stop root, so x.stl would be listed and the check for an empty list
  // would fail.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  const fs::path locked = d.dir("locked");
  d.file("locked/x.stl");
  fs::permissions(locked, fs::perms::none);
  pi::state().cwd = locked;
  pi::refresh_listing();
  // The rights come back right after the listing, so the tree is accessible again whatever the
  // checks below find.
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_TRUE(pi::state().files.empty());
  EXPECT_EQ(pi::state().error, "");
}

// ---------------------------------------------------------------- start directory

TEST(ResolveStartDirTest, Table) {
  ResetPicker();
  wt::TempDir d, last, work;
  d.file("f.csv");
  d.file("other.csv");
  // This file exists in the working directory, so the bare-name rows show that a name without a
  // directory is not looked up there while a last directory is known.
  work.file("bare.csv");
  wt::ChangeDir in_work(work.path);
  const std::string D = d.path.string(), L = last.path.string();
  // Read back after the change instead of using work.path, because the system may report the same
  // directory under another spelling, for instance with links resolved.
  const fs::path W = fs::current_path();

  struct Row {
    const char* name;
    std::string text;
    // A std::string cannot hold a null pointer, so this flag makes the loop pass nullptr instead
    // of the text.
    bool null_text;
    std::string last_dir;
    fs::path expected;
  };
  // The rows walk down a chain: the directory named by the text, then the parent of the named
  // file, then last_dir, then the working directory; a candidate that does not exist is passed
  // over. For D/nope/deeper.csv the parent D/nope is missing, and the search goes on to L rather
  // than climbing to D. Of several paths joined with ';' the first one decides.
  const std::vector<Row> rows = {
      {"file_gives_its_dir", D + "/f.csv", false, L, D},
      {"first_of_multi", D + "/f.csv;" + L + "/x.csv", false, "", D},
      {"directory_itself", D, false, L, D},
      {"missing_file_parent", D + "/nope.csv", false, L, D},
      {"no_grandparent", D + "/nope/deeper.csv", false, L, L},
      {"no_grandparent_no_last", D + "/nope/deeper.csv", false, "", W},
      {"bare_file_name_uses_last", "bare.csv", false, L, L},
      {"bare_file_name_no_last", "bare.csv", false, "", W},
      {"last_dir_removed", "", false, D + "/gone", W},
      {"empty_text", "", false, L, L},
      {"null_text", "", true, L, L},
  };
  for (const Row& r : rows) {
    pi::state().last_dir = r.last_dir;
    EXPECT_EQ(pi::resolve_start_dir(r.null_text ? nullptr : r.text.c_str()), r.expected) << r.name;
  }
  ResetPicker();
}

// ---------------------------------------------------------------- commit routine

TEST(WriteSelectionPathsTest, Table) {
  struct Row {
    const char* name;
    std::vector<fs::path> paths;
    // The capacity told to the routine, which may be smaller than the real 64-byte buffer; that is
    // how the length limit is tested without writing out of bounds.
    size_t size;
    bool written;
    std::string text;
    std::string last_dir;
  };
  // "/d/a.csv" has 8 characters and needs 9 bytes with its NUL, so size 8 is refused and 9
  // accepted. "/d/a;/d/b" has 9 characters and does not fit in 9 either. The written text is
  // normalised, but last_dir keeps the parent as it was given: "/d/./sub/.." beside "/d/a.csv".
  const std::vector<Row> rows = {
      {"normalised", {"/d/./sub/../a.csv"}, 64, true, "/d/a.csv", "/d/./sub/.."},
      {"separators_merged", {"/d//e///b.txt"}, 64, true, "/d/e/b.txt", "/d//e"},
      {"joined_in_order", {"/d/a", "/e/c", "/d/b"}, 64, true, "/d/a;/e/c;/d/b", "/d"},
      {"length_equals_size", {"/d/a.csv"}, 8, false, "", ""},
      {"length_one_below_size", {"/d/a.csv"}, 9, true, "/d/a.csv", "/d"},
      {"joined_too_long", {"/d/a", "/d/b"}, 9, false, "", ""},
  };
  for (const Row& r : rows) {
    // Each row starts from a clean state, since last_dir, committed_target and error are checked
    // and would carry over from the row before.
    ResetPicker();
    // The marker text shows that a refused commit leaves the buffer untouched, not cut short or
    // emptied.
    char buf[64] = "before";
    PickerState& g = pi::state();
    g.target = buf;
    g.target_size = r.size;
    EXPECT_EQ(pi::write_selection_paths(r.paths), r.written) << r.name;
    EXPECT_EQ(std::string(buf), r.written ? r.text : "before") << r.name;
    EXPECT_EQ(g.last_dir, r.last_dir) << r.name;
    // committed_target holds the address of the buffer just written and stays null after a
    // refusal.
    EXPECT_EQ(g.committed_target, r.written ? buf : nullptr) << r.name;
    EXPECT_EQ(g.error, r.written ? "" : "err.file.path_too_long") << r.name;
  }
  // Without a target or without paths nothing happens at all.
  ResetPicker();
  // After the reset there is no target, so there is nowhere to write and the call reports false.
  EXPECT_FALSE(pi::write_selection_paths({"/d/a"}));
  char buf[16] = "keep";
  pi::state().target = buf;
  pi::state().target_size = sizeof buf;
  // Here the target is valid and the path list is empty; this is refused too, without setting an
  // error.
  EXPECT_FALSE(pi::write_selection_paths({}));
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(pi::state().error, "");
  ResetPicker();
}

// ---------------------------------------------------------------- path fields through the UI

class PathFieldTest : public wt::UiTest {
 protected:
  // skip.txt is there to be filtered out, and sub/inner.csv gives the navigation tests something
  // to enter and select.
  void SetUp() override {
    UiTest::SetUp();
    ResetPicker();
    d.dir("sub");
    d.file("sub/inner.csv");
    for (const char* n : {"a.csv", "b.csv", "c.csv", "skip.txt"}) d.file(n);
  }
  void TearDown() override {
    ResetPicker();
    UiTest::TearDown();
  }

  // Draws one frame of the field and appends its result, so results holds one entry per frame
  // since it was last cleared. The tests count on that to tell in which frame a commit was
  // reported.
  void Body() {
    const bool closed = pi::state().target == nullptr;
    results.push_back(path_field("import_path", "路径", buf, size, filter, multi));
    // The last item is the browse button only if no picker was open before or after the call. In
    // other frames the old rectangle is kept, so a click does not go to some widget of the dialog.
    if (closed && pi::state().target == nullptr) browse = wt::LastItemRect();
  }
  // The callback captures this, not copies of the fields, so a test that changes size, filter or
  // multi sees the change in the next frame.
  std::function<void()> body() {
    return [this] { Body(); };
  }

  // The first frame is needed to learn where the browse button is before it can be clicked. A
  // non-null target is the sign that the picker is open. The function returns void because the
  // ASSERT macros require it.
  void OpenPicker() {
    Frame(body());
    Click(wt::Center(browse), body());
    ASSERT_NE(pi::state().target, nullptr) << "picker opened";
    for (int i = 0; i < 3; ++i) Frame(body());  // let the modal settle its size and place
  }

  // Row centre of a listed entry (directories carry their trailing '/').
  ImVec2 Row(const std::string& entry) { return wt::ListingRow("选择文件/##listing", entry); }

  // The picker's button labelled `label`, found by hovering down its left edge.
  ImVec2 PickerButton(const char* label) {
    ImGuiWindow* w = ImGui::FindWindowByName("选择文件");
    EXPECT_NE(w, nullptr);
    // The window hashes the label into the same ID the button gets when drawn, so it can be
    // compared with HoveredId.
    const ImGuiID id = w->GetID(label);
    float x0 = w->DC.CursorStartPos.x + 4;
    // This button stands to the right of the other one on the same row, so the probe moves by that
    // button's width and one item spacing.
    if (std::strcmp(label, "刷新") == 0) x0 += wt::ButtonWidth("上级") + ImGui::GetStyle().ItemSpacing.x;
    // ImGui works out the hovered item while drawing, so each probed height needs its own frame.
    // Steps of 2 pixels are small enough not to jump over a button.
    for (float y = w->Pos.y; y < w->Pos.y + w->Size.y; y += 2) {
      Mouse(ImVec2(x0, y), false);
      Frame(body());
      if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x0, y);
    }
    ADD_FAILURE() << "button not found: " << label;
    // A point outside the window, so that the click which follows a failed search hits nothing.
    return ImVec2(-100, -100);
  }

  // Sums over frames, so a commit reported in two frames would count as 2 and fail the tests that
  // expect 1.
  int CommittedCount() const {
    int n = 0;
    for (const PathFieldResult& r : results) n += r.committed ? 1 : 0;
    return n;
  }

  std::string In(const std::string& name) const { return (d.path / name).string(); }

  wt::TempDir d;
  char buf[8192] = {};
  // Kept apart from the array so that a test can announce less room than buf really has.
  size_t size = sizeof buf;
  const char* filter = ".csv";
  bool multi = true;
  std::vector<PathFieldResult> results;
  // Filled by Body and clicked by OpenPicker; it is empty until a frame has been drawn.
  ImRect browse;
};

// The expected names serve twice: as the selection after the clicks and, with the directory added
// and joined by ';', as the buffer text after Enter.
struct SelectCase {
  const char* name;
  bool multi;
  std::vector<std::pair<std::string, bool>> clicks;  // (file, ctrl held)
  std::vector<std::string> expected;
};

void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.name; }

class PickerSelectionTest : public PathFieldTest, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(PickerSelectionTest, OpenWritesSelectionInClickOrder) {
  const SelectCase& c = GetParam();
  multi = c.multi;
  std::strcpy(buf, In("a.csv").c_str());  // opens in d
  OpenPicker();
  ASSERT_EQ(pi::state().cwd, d.path);
  EXPECT_EQ(Names(pi::state().files), (std::vector<std::string>{"a.csv", "b.csv", "c.csv"}));
  for (const auto& [file, ctrl] : c.clicks) Click(Row(file), body(), ctrl);
  EXPECT_EQ(pi::state().selection, c.expected);

  // Cleared so that results holds just the two frames drawn by the tap. The commit must be in the
  // first, where the key goes down, and absent from the second.
  results.clear();
  Tap(GLFW_KEY_ENTER, body());
  // Builds the expected text from the names, for example "a.csv" and "c.csv" become
  // d/a.csv;d/c.csv, with no separator at either end.
  std::string joined;
  for (const std::string& n : c.expected) joined += (joined.empty() ? "" : ";") + In(n);
  EXPECT_EQ(std::string(buf), joined);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].committed) << "reported in the frame of the key";
  EXPECT_FALSE(results[1].committed) << "reported once";
  EXPECT_EQ(pi::state().target, nullptr) << "closed";
  EXPECT_EQ(pi::state().last_dir, d.path.string());
}

// In ctrl_again_removes the selection grows to a, c, b; the second ctrl click on a takes it out
// and leaves c, b in their order. A plain click drops the rest and keeps the clicked file. With
// multi off, a ctrl click behaves like a plain one.
INSTANTIATE_TEST_SUITE_P(
    Table, PickerSelectionTest,
    ::testing::Values(
        SelectCase{"ctrl_appends", true, {{"a.csv", false}, {"c.csv", true}, {"b.csv", true}}, {"a.csv", "c.csv", "b.csv"}},
        SelectCase{"ctrl_again_removes",
                   true,
                   {{"a.csv", false}, {"c.csv", true}, {"b.csv", true}, {"a.csv", true}},
                   {"c.csv", "b.csv"}},
        SelectCase{"plain_click_replaces", true, {{"a.csv", false}, {"c.csv", true}, {"b.csv", false}}, {"b.csv"}},
        SelectCase{"single_mode_ignores_ctrl", false, {{"a.csv", false}, {"c.csv", true}}, {"c.csv"}}),
    [](const ::testing::TestParamInfo<SelectCase>& i) { return std::string(i.param.name); });

// Two files are selected beforehand to show that a double click replaces the selection instead of
// adding c.csv to it.
TEST_F(PathFieldTest, DoubleClickCommitsOnlyThatFileInTheFrameOfTheClick) {
  std::strcpy(buf, In("a.csv").c_str());
  OpenPicker();
  Click(Row("a.csv"), body());
  Click(Row("b.csv"), body(), true);
  results.clear();
  DoubleClick(Row("c.csv"), body());
  EXPECT_EQ(std::string(buf), In("c.csv"));
  EXPECT_EQ(CommittedCount(), 1);
  ASSERT_GE(results.size(), 2u);
  // The last two results belong to the second click: button down, then button up. The commit is
  // expected in the earlier one.
  EXPECT_TRUE(results[results.size() - 2].committed) << "second press";
  EXPECT_EQ(pi::state().target, nullptr);
}

// A file is selected before Escape, so the test shows that a pending selection is dropped and not
// written on closing.
TEST_F(PathFieldTest, EscapeLeavesTheBufferAlone) {
  std::strcpy(buf, In("a.csv").c_str());
  OpenPicker();
  Click(Row("b.csv"), body());
  Tap(GLFW_KEY_ESCAPE, body());
  EXPECT_EQ(std::string(buf), In("a.csv"));
  EXPECT_EQ(CommittedCount(), 0);
  EXPECT_EQ(pi::state().target, nullptr);
  EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
}

// The buffer names a.csv, yet opening the picker does not select that file; Enter therefore has
// nothing to commit and must not close the dialog.
TEST_F(PathFieldTest, EnterWithoutSelectionDoesNothing) {
  std::strcpy(buf, In("a.csv").c_str());
  OpenPicker();
  Tap(GLFW_KEY_ENTER, body());
  EXPECT_NE(pi::state().target, nullptr) << "still open";
  EXPECT_EQ(CommittedCount(), 0);
}

TEST_F(PathFieldTest, PathsThatDoNotFitLeaveTheDialogOpen) {
  const std::string path = In("b.csv");
  // With 0 the size equals the path length and the commit is refused; with 1 the path and its NUL
  // fit exactly.
  for (size_t extra : {0u, 1u}) {
    ResetPicker();
    results.clear();
    buf[0] = '\0';
    size = path.size() + extra;  // joined length == size leaves no room for the NUL
    // The field is empty, so the start directory has to come from last_dir. It must be set after
    // ResetPicker, which would clear it.
    pi::state().last_dir = d.path.string();
    OpenPicker();
    Click(Row("b.csv"), body());
    Tap(GLFW_KEY_ENTER, body());
    if (extra == 0) {
      EXPECT_STREQ(buf, "");
      EXPECT_EQ(pi::state().error, "err.file.path_too_long");
      EXPECT_NE(pi::state().target, nullptr) << "stays open";
      EXPECT_EQ(CommittedCount(), 0);
      // The refused commit left the picker open; it is closed here so that the next round starts
      // with a closed one.
      Tap(GLFW_KEY_ESCAPE, body());
    } else {
      EXPECT_EQ(std::string(buf), path);
      EXPECT_EQ(CommittedCount(), 1);
    }
  }
}

TEST_F(PathFieldTest, NextPickerOnAnEmptyFieldStartsInTheLastCommittedDirectory) {
  std::strcpy(buf, In("sub/inner.csv").c_str());
  OpenPicker();
  EXPECT_EQ(pi::state().cwd, d.path / "sub");
  // The double click commits, and the commit is what records d/sub as the last directory.
  DoubleClick(Row("inner.csv"), body());
  ASSERT_EQ(std::string(buf), In("sub/inner.csv"));
  // With the text gone, the second opening can find d/sub only through last_dir.
  buf[0] = '\0';
  OpenPicker();
  EXPECT_EQ(pi::state().cwd, d.path / "sub");
}

TEST_F(PathFieldTest, NavigationUpIntoAndRefresh) {
  std::strcpy(buf, In("a.csv").c_str());
  OpenPicker();
  Click(Row("a.csv"), body());
  Click(PickerButton("刷新"), body());
  EXPECT_EQ(pi::state().selection, (std::vector<std::string>{"a.csv"})) << "refresh keeps the selection";

  // Directory rows are looked up with their trailing '/', which the names in pi::state().dirs do
  // not have.
  DoubleClick(Row("sub/"), body());
  EXPECT_EQ(pi::state().cwd, d.path / "sub");
  EXPECT_TRUE(pi::state().selection.empty()) << "entering clears the selection";
  EXPECT_EQ(Names(pi::state().files), (std::vector<std::string>{"inner.csv"}));
  EXPECT_STREQ(buf, In("a.csv").c_str()) << "entering a directory commits nothing";

  Click(Row("inner.csv"), body());
  Click(PickerButton("上级"), body());
  // Compared in normalised form, so the directory may be spelled with a step back, such as sub/..,
  // and still match.
  EXPECT_EQ(pi::state().cwd.lexically_normal(), d.path);
  EXPECT_TRUE(pi::state().selection.empty());
  EXPECT_EQ(CommittedCount(), 0);
}

TEST_F(PathFieldTest, UpAtTheRootDoesNothing) {
  // The text is itself an existing directory, so the picker starts there and has no parent to go
  // to.
  std::strcpy(buf, "/");
  filter = nullptr;
  OpenPicker();
  ASSERT_EQ(pi::state().cwd, fs::path("/"));
  // The count is compared after the click to show that the listing is kept and not emptied by the
  // useless step up.
  const size_t listed = pi::state().dirs.size();
  Click(PickerButton("上级"), body());
  EXPECT_EQ(pi::state().cwd, fs::path("/"));
  EXPECT_EQ(pi::state().dirs.size(), listed);
}

TEST_F(PathFieldTest, LeavingAnEditedInputCommitsOnce) {
  Frame(body());
  // The input has no recorded rectangle, so its place is derived from the button: one item spacing
  // left of the button is the input's right edge, and 20 pixels further is inside it.
  const ImVec2 input(browse.Min.x - ImGui::GetStyle().ItemSpacing.x - 20, wt::Center(browse).y);
  Click(input, body());
  results.clear();
  // The character is queued and reaches the focused input in the next frame. That frame must
  // report an edit but no commit yet.
  ImGui::GetIO().AddInputCharacter('x');
  Frame(body());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].edited);
  EXPECT_FALSE(results[0].committed);
  results.clear();
  // Enter ends the editing: the first frame reports the commit without a new edit, and the second
  // reports nothing.
  Tap(GLFW_KEY_ENTER, body());
  EXPECT_STREQ(buf, "x");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].committed);
  EXPECT_FALSE(results[0].edited);
  EXPECT_FALSE(results[1].committed);
  EXPECT_EQ(pi::state().target, nullptr) << "no picker involved";
}

TEST_F(PathFieldTest, NarrowRowKeepsTheInputAtLeast120Wide) {
  // Too narrow for the label, an input of 120 and the button together, so the minimum width of the
  // input has to take effect.
  host_width_ = 150;
  ImRect button;
  auto narrow = [&] {
    path_field("p", "路径", buf, size, filter, false);
    button = wt::LastItemRect();
  };
  // Drawn twice so that the measured frame is not the first one, when sizes may not have settled.
  Frame(narrow);
  Frame(narrow);
  const float button_w = wt::ButtonWidth("浏览…");
  // The button keeps its natural width; the row overflows rather than squeezing it.
  EXPECT_FLOAT_EQ(button.GetWidth(), button_w);
  // Label, spacing, input of 120, spacing, button: the button starts past them.
  EXPECT_GE(button.Min.x, 8 + ImGui::CalcTextSize("路径").x + 120 + 2 * ImGui::GetStyle().ItemSpacing.x - 0.5f);
}

// Two fields share a single picker state within the same frame. Only the field whose buffer is the
// target may report the commit, so the results are kept in separate lists.
TEST_F(PathFieldTest, PropertyRowCommitsIntoItsOwnBufferOnly) {
  char prop_buf[512] = {};
  std::strcpy(prop_buf, In("b.csv").c_str());
  ImRect prop_browse;
  std::vector<PathFieldResult> prop_results;
  auto both = [&] {
    Body();
    if (ImGui::BeginTable("props", 2)) {
      ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, 168);
      ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
      // Same guard as in Body: the rectangle is taken only while no picker is open.
      const bool closed = pi::state().target == nullptr;
      prop_results.push_back(path_field_prop("导入 STL…", "##stl_imp", prop_buf, sizeof prop_buf, ".csv", false));
      if (closed && pi::state().target == nullptr) prop_browse = wt::LastItemRect();
      ImGui::EndTable();
    }
  };
  Frame(both);
  Frame(both);
  Click(wt::Center(prop_browse), both);
  // The target is compared by address, which is what ties the open picker to this field and not to
  // buf.
  ASSERT_EQ(pi::state().target, prop_buf);
  for (int i = 0; i < 3; ++i) Frame(both);
  DoubleClick(Row("c.csv"), both);
  EXPECT_EQ(std::string(prop_buf), In("c.csv"));
  int prop_commits = 0;
  for (const PathFieldResult& r : prop_results) prop_commits += r.committed ? 1 : 0;
  EXPECT_EQ(prop_commits, 1);
  EXPECT_EQ(CommittedCount(), 0) << "the other field saw nothing";
  EXPECT_STREQ(buf, "");
}

}  // namespace
