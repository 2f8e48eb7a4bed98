// Save-path dialog: seeding from the buffer and the proposed name, the
// expected extension, the overwrite prompt and the keys, on real directories.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "file_picker.h"
#include "i18n.h"
#include "widgets_test_support.h"

using namespace lumra_gui;
namespace fs = std::filesystem;
namespace pi = lumra_gui::picker_internal;
using wt::Names;
using wt::ResetPicker;

namespace {

// Checks the structure of the byte sequences: the top bits of a lead byte give the length, and
// each following byte must have the form 10xxxxxx. For 0xE4, c >> 4 is 0xE, so 3 bytes are
// expected. Overlong forms are not looked for, and an empty string is valid.
bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    // Must be unsigned: where char is signed, bytes from 0x80 up would be negative and the
    // comparisons below would go wrong.
    const unsigned char c = s[i];
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // Zero means the byte cannot start a character. The length test catches a character cut off at
    // the end and also keeps the inner loop inside the string.
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// ---------------------------------------------------------------- ensure_ext

TEST(EnsureExtTest, Table) {
  struct Row {
    const char* exts;
    const char* name;
    const char* expected;
  };
  // A name is kept if its extension is any of the listed ones, in either case; otherwise the first
  // listed one is added. So with ".csv,.txt" the name "a.TXT" stays and "a" becomes "a.csv".
  // "out." ends in a bare dot, which matches nothing, and gives "out..csv". Dots in a directory
  // part do not count, and an empty list changes nothing.
  const std::vector<Row> rows = {
      {".csv", "out", "out.csv"},
      {".csv", "out.CSV", "out.CSV"},
      {".csv", "out.txt", "out.txt.csv"},
      {".csv", "out.", "out..csv"},
      {".csv", ".csv", ".csv.csv"},  // a leading dot alone is no extension
      {".csv", "dir.csv/out", "dir.csv/out.csv"},
      {"", "out", "out"},
      {nullptr, "out.txt", "out.txt"},
      {".csv,.txt", "a.TXT", "a.TXT"},
      {".csv,.txt", "a", "a.csv"},
  };
  for (const Row& r : rows) {
    ResetPicker();
    // ensure_ext takes the list from the shared state, so it is set again for each row after the
    // reset.
    pi::state().exts = pi::parse_exts(r.exts);
    EXPECT_EQ(pi::ensure_ext(r.name), r.expected) << (r.exts ? r.exts : "(null)") << " " << r.name;
  }
  ResetPicker();
}

// ---------------------------------------------------------------- the dialog through the UI

class SavePathTest : public wt::UiTest {
 protected:
  // exists.csv is the file that triggers the overwrite prompt. data.txt lies outside the .csv
  // filter and seeds the buffer in many tests, so that an unwanted write to the buffer would be
  // noticed.
  void SetUp() override {
    UiTest::SetUp();
    ResetPicker();
    d.file("exists.csv", "old");
    d.file("data.txt");
    d.dir("sub");
  }
  void TearDown() override {
    ResetPicker();
    UiTest::TearDown();
  }

  // Opening happens inside the frame because ImGui calls need one. The flag is cleared at once so
  // that the dialog is opened a single time, while the modal call runs in every frame and appends
  // its result.
  std::function<void()> body() {
    return [this] {
      if (open_now) {
        open_save_path(buf, size, ext, default_name);
        open_now = false;
      }
      results.push_back(draw_save_path_modal());
    };
  }

  // Raises the flag that body() consumes in the next frame, then draws three more so that the
  // modal settles before a test clicks in it.
  void Open() {
    open_now = true;
    Frame(body());
    ASSERT_TRUE(pi::state().save_mode);
    for (int i = 0; i < 3; ++i) Frame(body());
  }

  // Replaces the name directly in the state instead of sending key presses. Clearing the array and
  // copying at most one byte less than its size keeps it terminated; the frame lets the dialog
  // draw with the new name.
  void Type(const std::string& name) {
    std::memset(pi::state().filename, 0, sizeof pi::state().filename);
    std::strncpy(pi::state().filename, name.c_str(), sizeof pi::state().filename - 1);
    Frame(body());
  }

  // Counts over the frames since results was last cleared, so a save reported twice would show as
  // 2.
  int Saved() const {
    int n = 0;
    for (const SavePathResult& r : results) n += r.saved ? 1 : 0;
    return n;
  }
  int Cancelled() const {
    int n = 0;
    for (const SavePathResult& r : results) n += r.cancelled ? 1 : 0;
    return n;
  }

  // The overwrite prompt is on the popup stack (after the frame just drawn).
  bool PromptOpen() {
    // ImGui takes the ID from the part starting at ###, so the visible title does not matter for
    // it. The window stays known to ImGui after it closes, which is why finding it is not enough
    // and the popup stack is searched as well.
    const ImGuiWindow* w = ImGui::FindWindowByName("覆盖确认###save_overwrite");
    if (!w) return false;
    for (const ImGuiPopupData& p : ImGui::GetCurrentContext()->OpenPopupStack)
      if (p.Window == w) return true;
    return false;
  }

  ImVec2 ListRow(const std::string& entry) { return wt::ListingRow("另存为###save_path/##save_listing", entry); }

  std::string In(const std::string& name) const { return (d.path / name).string(); }

  wt::TempDir d;
  char buf[1024] = {};
  size_t size = sizeof buf;
  const char* ext = ".csv";
  const char* default_name = "export.csv";
  // Set by Open and cleared by body() in the frame that opens the dialog.
  bool open_now = false;
  std::vector<SavePathResult> results;
};

TEST_F(SavePathTest, SeedsDirectoryAndName) {
  wt::TempDir last, work;
  const fs::path W = work.path;
  // The working directory differs from the last directory, so a row that expects L would fail if
  // the dialog fell back to the working directory.
  wt::ChangeDir in_work(W);
  const std::string D = d.path.string(), L = last.path.string();
  struct Row {
    const char* name;
    std::string text;
    const char* default_name;
    fs::path cwd;
    std::string filename;
  };
  // A buffer with a usable directory wins over the default: D/new.csv gives D and "new.csv"
  // although the file does not exist. A path ending in a separator or in ".." has no file name, so
  // the directory is kept as spelled and the name comes from the default. A bare missing name is
  // dropped in favour of L and the default name.
  const std::vector<Row> rows = {
      {"bare_default_in_last_dir", "", "data.csv", L, "data.csv"},
      {"default_with_existing_dir", "", nullptr, D + "/sub", "x.csv"},  // filled below
      {"default_with_missing_dir", "", nullptr, L, "x.csv"},            // filled below
      {"null_default", "", nullptr, L, "export"},
      {"empty_default", "", "", L, "export"},
      {"existing_file_in_buffer", D + "/exists.csv", "p.csv", D, "exists.csv"},
      {"missing_file_in_buffer", D + "/new.csv", "p.csv", D, "new.csv"},
      {"bare_missing_name_in_buffer", "bare", "p.csv", L, "p.csv"},
      {"directory_with_separator", D + "/", "p.csv", D + "/", "p.csv"},
      {"dot_dot_is_no_name", D + "/sub/..", "p.csv", D + "/sub/..", "p.csv"},
  };
  // Built before the loop because default_name stores just a pointer; the strings must live as
  // long as the dialog may read it.
  const std::string with_dir = D + "/sub/x.csv", missing_dir = D + "/nodir/x.csv";
  for (const Row& r : rows) {
    ResetPicker();
    // Set after the reset, which would otherwise wipe it.
    pi::state().last_dir = L;
    std::memset(buf, 0, sizeof buf);
    std::strncpy(buf, r.text.c_str(), sizeof buf - 1);
    default_name = r.default_name;
    if (std::string(r.name) == "default_with_existing_dir") default_name = with_dir.c_str();
    if (std::string(r.name) == "default_with_missing_dir") default_name = missing_dir.c_str();
    Open();
    EXPECT_EQ(pi::state().cwd, r.cwd) << r.name;
    EXPECT_EQ(std::string(pi::state().filename), r.filename) << r.name;
    EXPECT_EQ(std::string(buf), r.text) << r.name << ": opening writes nothing";
    // Closes the dialog so that the next row opens a fresh one and is seeded anew.
    Tap(GLFW_KEY_ESCAPE, body());
  }
}

TEST_F(SavePathTest, ListsOnlyExpectedExtensionUnlessNoneGiven) {
  // The empty extension turns filtering off, so data.txt appears too. The directory is listed in
  // both cases.
  for (const char* e : {".csv", ""}) {
    ResetPicker();
    ext = e;
    std::strcpy(buf, In("exists.csv").c_str());
    Open();
    EXPECT_EQ(Names(pi::state().dirs), (std::vector<std::string>{"sub"}));
    const std::vector<std::string> expected =
        *e ? std::vector<std::string>{"exists.csv"} : std::vector<std::string>{"data.txt", "exists.csv"};
    EXPECT_EQ(Names(pi::state().files), expected);
    Tap(GLFW_KEY_ESCAPE, body());
  }
}

TEST_F(SavePathTest, LongProposedNameIsCutAtACharacterBoundary) {
  std::string zh;
  for (int i = 0; i < 200; ++i) zh += "\xE4\xB8\xAD";  // 600 bytes
  default_name = zh.c_str();
  Open();
  const std::string f = pi::state().filename;
  // 510 bytes are 170 whole characters of 3 bytes. A cut at 511 or 512 would split the next
  // character, which the UTF-8 check below would report.
  EXPECT_EQ(f.size(), 510u);
  EXPECT_TRUE(ValidUtf8(f));
}

// The '@' form applies to the expected text as well as to the typed one, since the temporary
// directory is not known when the table is built.
struct TypedCase {
  const char* name;
  const char* ext;
  std::string typed;  // "@" stands for an absolute directory outside the listed one
  std::string expected;
};

void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }

class SaveTypedNameTest : public SavePathTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(SaveTypedNameTest, EnterSavesInTheFrameOfTheKey) {
  const TypedCase& c = GetParam();
  wt::TempDir other;
  // "@/abs" becomes the other directory followed by "/abs"; anything else is placed below d.
  auto expand = [&](std::string s) {
    if (!s.empty() && s[0] == '@') return other.path.string() + s.substr(1);
    return (d.path / s).string();
  };
  ext = c.ext;
  std::strcpy(buf, In("exists.csv").c_str());
  Open();
  // Relative names are typed as they stand, so joining them to the listed directory is left to the
  // dialog and is part of the test.
  Type(c.typed[0] == '@' ? expand(c.typed) : c.typed);
  results.clear();
  Tap(GLFW_KEY_ENTER, body());
  // One result for the key going down and one for its release; the save belongs to the first.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].saved);
  EXPECT_FALSE(results[0].cancelled);
  EXPECT_FALSE(results[1].saved || results[1].cancelled);
  EXPECT_EQ(std::string(buf), expand(c.expected));
  EXPECT_FALSE(pi::state().save_mode);
  EXPECT_EQ(pi::state().committed_target, nullptr) << "no path field sees the commit";
  EXPECT_FALSE(PromptOpen());
}

// "sub/../n" gets its extension and is then normalised to n.csv in d. An absolute name replaces
// the listed directory, as joining paths does by the standard rule. The directory "sub" exists,
// yet no overwrite question is asked. Two blanks are not an empty name, so they are saved as "
// .csv".
INSTANTIATE_TEST_SUITE_P(
    Table, SaveTypedNameTest,
    ::testing::Values(TypedCase{"extension_added", ".csv", "out", "out.csv"},
                      TypedCase{"upper_case_kept", ".csv", "out.CSV", "out.CSV"},
                      TypedCase{"other_extension_kept_and_added", ".csv", "out.txt", "out.txt.csv"},
                      TypedCase{"no_extension_expected", "", "plain", "plain"},
                      TypedCase{"relative_dirs_below_listed", ".csv", "sub/rel", "sub/rel.csv"},
                      TypedCase{"normalised", ".csv", "sub/../n", "n.csv"},
                      TypedCase{"absolute_replaces_listed", ".csv", "@/abs", "@/abs.csv"},
                      TypedCase{"existing_directory_without_question", "", "sub", "sub"},
                      TypedCase{"blanks_are_a_name", ".csv", "  ", "  .csv"}),
    [](const ::testing::TestParamInfo<TypedCase>& i) { return std::string(i.param.name); });

TEST_F(SavePathTest, ExistingFileAsksAndEnterOverwrites) {
  std::strcpy(buf, In("data.txt").c_str());
  Open();
  // Typed without an extension on purpose: the name has to be completed to exists.csv before the
  // check for an existing file, or the overwrite would go unasked.
  Type("exists");
  Tap(GLFW_KEY_ENTER, body());
  EXPECT_EQ(Saved(), 0);
  EXPECT_TRUE(pi::state().overwrite_pending);
  EXPECT_TRUE(PromptOpen());
  // The completed name is written back into the field, while the caller's buffer still has its old
  // text.
  EXPECT_STREQ(pi::state().filename, "exists.csv");
  EXPECT_EQ(std::string(buf), In("data.txt"));

  // The second Enter goes to the prompt and confirms it, which closes the prompt and the dialog
  // together.
  results.clear();
  Tap(GLFW_KEY_ENTER, body());
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].saved) << "in the frame of the key";
  EXPECT_FALSE(results[0].cancelled);
  EXPECT_EQ(std::string(buf), In("exists.csv"));
  EXPECT_FALSE(pi::state().save_mode);
  EXPECT_FALSE(PromptOpen());
  EXPECT_EQ(pi::state().last_dir, d.path.string());
}

TEST_F(SavePathTest, OverwriteQuestionKeepsItsLineWiderThanTheButtons) {
  const char* question = "The file exists in this folder already. Overwrite it?";
  // Loads a long text for this one key, so that the question is wider than the two buttons and
  // would be cut off if they set the width.
  lumra_gui::i18n_load_bundle(std::string(R"({"file.save.overwrite":")") + question + "\"}");
  std::strcpy(buf, In("data.txt").c_str());
  Open();
  Type("exists");
  Tap(GLFW_KEY_ENTER, body());
  ASSERT_TRUE(PromptOpen());
  // ImGui derives the content size from what the previous frame drew, so one more frame is needed
  // before it can be measured.
  Frame(body());
  const ImGuiWindow* prompt = ImGui::FindWindowByName("覆盖确认###save_overwrite");
  ASSERT_NE(prompt, nullptr);
  EXPECT_GE(prompt->ContentSize.x, ImGui::CalcTextSize(question).x);
  // Goes back to an empty bundle, because other tests look for the bare keys, such as
  // "modal.cancel", as the shown text.
  lumra_gui::i18n_load_bundle("{}");
}

TEST_F(SavePathTest, PromptCancelReturnsToTheDialogAndAsksAgain) {
  std::strcpy(buf, In("data.txt").c_str());
  Open();
  Type("exists.csv");
  Tap(GLFW_KEY_ENTER, body());
  ASSERT_TRUE(PromptOpen());
  for (int i = 0; i < 3; ++i) Frame(body());
  ImGuiWindow* prompt = ImGui::FindWindowByName("覆盖确认###save_overwrite");
  // Without a loaded bundle the label is the key itself. Cancelling here closes just the prompt
  // and is not reported as a cancelled dialog.
  Click(wt::LastButtonOf(prompt, "modal.cancel"), body());
  EXPECT_FALSE(PromptOpen());
  EXPECT_FALSE(pi::state().overwrite_pending);
  EXPECT_TRUE(pi::state().save_mode) << "the dialog stays";
  EXPECT_STREQ(pi::state().filename, "exists.csv");
  EXPECT_EQ(Saved() + Cancelled(), 0);

  Tap(GLFW_KEY_ENTER, body());
  EXPECT_TRUE(PromptOpen()) << "an earlier answer is not remembered";
  EXPECT_EQ(std::string(buf), In("data.txt"));
}

// Unlike the prompt's cancel button, Escape ends the prompt and the dialog at once and reports a
// single cancellation.
TEST_F(SavePathTest, EscapeWhilePromptShownCancelsTheWholeDialog) {
  std::strcpy(buf, In("data.txt").c_str());
  Open();
  Type("exists.csv");
  Tap(GLFW_KEY_ENTER, body());
  ASSERT_TRUE(PromptOpen());
  results.clear();
  Tap(GLFW_KEY_ESCAPE, body());
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].cancelled);
  EXPECT_FALSE(results[0].saved);
  EXPECT_EQ(std::string(buf), In("data.txt"));
  EXPECT_FALSE(PromptOpen());
  EXPECT_FALSE(pi::state().save_mode);
}

TEST_F(SavePathTest, AfterCancelNothingMoreIsReported) {
  std::strcpy(buf, In("data.txt").c_str());
  Open();
  results.clear();
  Tap(GLFW_KEY_ESCAPE, body());
  EXPECT_EQ(Cancelled(), 1);
  EXPECT_EQ(pi::state().target, nullptr);
  // From here the modal call still runs in each frame but no dialog is open, so neither key may
  // produce a result.
  results.clear();
  Tap(GLFW_KEY_ENTER, body());
  Tap(GLFW_KEY_ESCAPE, body());
  EXPECT_EQ(Saved() + Cancelled(), 0);
  EXPECT_EQ(std::string(buf), In("data.txt"));
  EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
}

// Calling the modal function without a preceding open is allowed and reports nothing.
TEST_F(SavePathTest, NoDialogDrawsNothing) {
  Frame(body());
  Frame(body());
  EXPECT_EQ(Saved() + Cancelled(), 0);
  EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
}

TEST_F(SavePathTest, EmptyNameCannotBeConfirmed) {
  std::strcpy(buf, In("data.txt").c_str());
  Open();
  // An empty name must not be completed to ".csv" and saved; Enter has no effect and the dialog
  // stays.
  Type("");
  Tap(GLFW_KEY_ENTER, body());
  EXPECT_TRUE(pi::state().save_mode);
  EXPECT_EQ(Saved(), 0);
}

// A single click just fills in the name. A double click also confirms it, and takes the same route
// as Enter, so the existing file still leads to the question.
TEST_F(SavePathTest, ClickCopiesTheNameAndDoubleClickAsksToOverwrite) {
  std::strcpy(buf, In("data.txt").c_str());
  Open();
  Click(ListRow("exists.csv"), body());
  EXPECT_STREQ(pi::state().filename, "exists.csv");
  EXPECT_FALSE(PromptOpen());
  EXPECT_EQ(Saved(), 0);
  DoubleClick(ListRow("exists.csv"), body());
  EXPECT_TRUE(PromptOpen());
  EXPECT_EQ(Saved(), 0);
  EXPECT_EQ(std::string(buf), In("data.txt"));
}

TEST_F(SavePathTest, DoubleClickOnADirectoryEntersIt) {
  std::strcpy(buf, In("data.txt").c_str());
  Open();
  DoubleClick(ListRow("sub/"), body());
  EXPECT_EQ(pi::state().cwd, d.path / "sub");
  EXPECT_STREQ(pi::state().filename, "data.txt") << "the name stays";
  results.clear();
  Tap(GLFW_KEY_ENTER, body());
  EXPECT_EQ(Saved(), 1);
  // The name seeded from the buffer ends in .txt, so .csv is added to it, and the file goes into
  // the directory just entered. Nothing of that name exists there, so no question comes up.
  EXPECT_EQ(std::string(buf), In("sub/data.txt.csv"));
}

TEST_F(SavePathTest, PathTooLongKeepsTheDialogOpen) {
  // The limit is that of the completed name: "out" is typed, but the path with out.csv is what has
  // to fit. The array behind buf is larger, so seeding it with data.txt stays in bounds.
  size = In("out.csv").size();  // the NUL needs one more byte
  std::strcpy(buf, In("data.txt").c_str());
  Open();
  Type("out");
  Tap(GLFW_KEY_ENTER, body());
  EXPECT_EQ(Saved(), 0);
  EXPECT_TRUE(pi::state().save_mode);
  // The refusal is shown as an error in the open dialog, where the name can be shortened, and the
  // buffer keeps its earlier path.
  EXPECT_EQ(pi::state().error, "err.file.path_too_long");
  EXPECT_EQ(std::string(buf), In("data.txt"));
}

}  // namespace
