// The modal dialogs: which one shows, the save-as key dialog, the error
// dialog and the delete confirmation; the dialogs against the boot overlay,
// the picker's folder texts, cut tab titles and the message bar's rows.
#include <filesystem>
#include <fstream>

#include "commands_fixture.h"
#include "dock_test_support.h"
#include "file_picker.h"

using lumra_gui::App;
using lumra_gui::DirtyPrompt;
using cmd::CommandsTest;
using cmd::HeadlessUi;
using cmd::only;

namespace {

class ModalsTest : public CommandsTest {
 protected:
  void frames(int n = 2) {
    for (int i = 0; i < n; ++i) ui.frame(app);
  }
  // The shell of kind k has a save-as request, as the save flow leaves it.
  void save_as_due(int k, bool resume) {
    app.shells[k].save_as_pending = true;
    std::snprintf(app.shells[k].save_as_key, sizeof app.shells[k].save_as_key, "%s", "new_key");
    std::snprintf(app.shells[k].save_as_tags, sizeof app.shells[k].save_as_tags, "%s", "a,b");
    app.save_as_kind = k;
    app.save_as_resume = resume;
  }
  HeadlessUi ui;
};

// ---------------------------------------------------------------- dispatcher

TEST_F(ModalsTest, OneDialogByPriority) {
  struct Row {
    const char* name;
    bool error, save_as, save_as_pending, prompt, confirm;
    const char* shown;
  };
  const Row rows[] = {
      {"error over save-as", true, true, true, true, true, "###err_modal"},
      {"save-as first", false, true, true, true, true, "###save_as"},
      {"save-as of a shell without a request", false, true, false, true, true, "###unsaved"},
      {"prompt over delete", false, false, false, true, true, "###unsaved"},
      {"delete confirmation", false, false, false, false, true, "确认删除"},
  };
  const char* const ids[] = {"###err_modal", "###save_as", "###unsaved", "确认删除"};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    app.pending_error = r.error ? "boom" : "";
    app.save_as_kind = r.save_as ? 1 : -1;
    app.shells[1].save_as_pending = r.save_as_pending;
    app.dirty_prompt.open = r.prompt;
    app.dirty_prompt.mode = r.prompt ? 7 : 0;
    app.delete_confirm.open = r.confirm;
    app.delete_confirm.key = "m1";
    frames();
    for (const char* id : ids) EXPECT_EQ(HeadlessUi::open(id), std::string(id) == r.shown) << id;
  }
  // Nothing selects a dialog: none stays open to block the program.
  app.pending_error.clear();
  app.save_as_kind = -1;
  app.dirty_prompt = DirtyPrompt{};
  app.delete_confirm = lumra_gui::DeleteConfirm{};
  frames();
  for (const char* id : ids) EXPECT_FALSE(HeadlessUi::open(id)) << id;
}

// Input made while the call that raised a dialog ran is replayed first: the
// dialog opens once none made before it is due waits, never in the frame it
// became due in nor in a frame given input; a dialog due above an open popup
// does not wait for it.
TEST_F(ModalsTest, ADialogWaitsForTheInputMadeBeforeIt) {
  static double now = 0;
  lumra_gui::InputReplay& q = app.input_queue;
  q.clock = [] { return now; };
  auto frame = [&] {
    q.next_frame();
    ui.frame(app);
    q.shown(lumra_gui::shown_frame(now += 0.01));
  };
  auto key = [&](int action, double at) {
    lumra_gui::InputEvent e;
    e.code = GLFW_KEY_A;
    e.action = action;
    e.time = at;
    q.push(e);
  };
  // Typed during the call: pressed, released, pressed and released again.
  for (const double at : {9.0, 9.1, 9.5, 9.6}) key(at == 9.0 || at == 9.5 ? GLFW_PRESS : GLFW_RELEASE, at);
  now = 10.0;
  app.show_error("boom");
  std::vector<bool> open;
  for (int n = 0; n < 5; ++n) {
    frame();
    open.push_back(HeadlessUi::open("###err_modal"));
  }
  // Its own frame with the first press, the release, the second press; then with the last release.
  EXPECT_EQ(open, (std::vector<bool>{false, false, false, true, true}));
  // Input made after it was due does not hold it.
  app.pending_error.clear();
  frame();
  now = 20.0;
  app.show_error("again");
  key(GLFW_PRESS, 20.5);
  frame();
  frame();
  EXPECT_TRUE(HeadlessUi::open("###err_modal"));
  // Nor does input made before a dialog due above an open one.
  key(GLFW_RELEASE, 20.6);
  key(GLFW_PRESS, 25.0);
  now = 30.0;
  app.delete_confirm.open = true;
  app.delete_confirm.key = "m1";
  app.pending_error.clear();
  frame();
  frame();
  EXPECT_TRUE(HeadlessUi::open("确认删除"));
}

// Each error and each prompt of another document is a new dialog: it is
// closed and waits as one.
TEST_F(ModalsTest, AnotherErrorOrPromptIsANewDialog) {
  app.show_error("first");
  frames();
  ASSERT_TRUE(HeadlessUi::open("###err_modal"));
  app.show_error("second");
  frames(1);
  EXPECT_FALSE(HeadlessUi::open("###err_modal"));
  frames(1);
  EXPECT_TRUE(HeadlessUi::open("###err_modal"));
  app.pending_error.clear();
  app.dirty_prompt.open = true;
  app.dirty_prompt.kind = "material";
  app.dirty_prompt.doc_id = "d1";
  frames();
  ASSERT_TRUE(HeadlessUi::open("###unsaved"));
  app.dirty_prompt.doc_id = "d2";
  frames(1);
  EXPECT_FALSE(HeadlessUi::open("###unsaved"));
  frames(1);
  EXPECT_TRUE(HeadlessUi::open("###unsaved"));
}

TEST_F(ModalsTest, ClosingTheErrorBringsBackOnlyAPromptThatIsStillThere) {
  struct Row {
    int mode;
    bool queue;
    bool back;
  };
  for (const Row& r : {Row{0, false, false}, Row{6, false, true}, Row{0, true, true}}) {
    SCOPED_TRACE(r.mode);
    app.dirty_prompt = DirtyPrompt{};
    app.dirty_prompt.mode = r.mode;
    app.dirty_prompt.queue_active = r.queue;
    app.show_error("boom");
    frames();
    ui.press(app, GLFW_KEY_ENTER);
    EXPECT_TRUE(app.pending_error.empty());
    EXPECT_EQ(app.dirty_prompt.open, r.back);
    frames();
    EXPECT_EQ(HeadlessUi::open("###unsaved"), r.back);
  }
}

TEST_F(ModalsTest, PromptSaveNeedsAWritableRemote) {
  app.writable = false;
  app.dirty_prompt.open = true;
  app.dirty_prompt.mode = 7;
  app.dirty_prompt.doc_id = "d1";
  frames();
  ui.press(app, GLFW_KEY_Y);
  EXPECT_EQ(only(s, {"save_doc"}), "");
  EXPECT_TRUE(app.dirty_prompt.open);
  EXPECT_TRUE(HeadlessUi::open("###unsaved"));
  ui.press(app, GLFW_KEY_N);  // discarding stays possible
  EXPECT_EQ(only(s, {"unload_document"}), "unload_document(d1)");
  EXPECT_FALSE(app.dirty_prompt.open);
}

// ---------------------------------------------------------------- save-as key dialog

TEST_F(ModalsTest, SaveAsOkStoresAndContinuesTheFlow) {
  // A deferred New waits behind the prompt; its Save needed a key.
  dirty_material();
  app.prompt_if_dirty_switch("material", "new", "", true);
  app.dirty_prompt.open = false;
  save_as_due(0, true);
  s.reply("confirm_save_as", {R"({"ok":true})"});
  // The replayed New meets an untitled document of its own: a new request.
  s.reply("new_blank", {R"({"ok":true})"});
  s.reply("shell_json", {cmd::kNoDocShell, R"({"ok":true,"connected":true,"writable":true,"save_as_pending":true})"});
  frames();
  ASSERT_TRUE(HeadlessUi::open("###save_as"));
  ui.press(app, GLFW_KEY_ENTER);
  EXPECT_EQ(only(s, {"confirm_save_as", "cancel_save_as", "new_blank"}),
            "confirm_save_as(material|new_key|a,b) new_blank(material)");
  EXPECT_EQ(app.dirty_prompt.mode, 0);
  EXPECT_FALSE(app.save_as_resume);
  // The request raised by the replay survives the end of the first one.
  EXPECT_EQ(app.save_as_kind, 0);
  EXPECT_TRUE(app.shells[0].save_as_pending);
}

TEST_F(ModalsTest, SaveAsRefusedCancelsItAndShowsWhy) {
  save_as_due(2, false);
  s.reply("confirm_save_as", {R"({"ok":false,"message":"key exists"})"});
  frames();
  ui.press(app, GLFW_KEY_KP_ENTER);
  EXPECT_EQ(only(s, {"confirm_save_as", "cancel_save_as"}), "confirm_save_as(films|new_key|a,b) cancel_save_as(films)");
  EXPECT_EQ(app.pending_error, "key exists");
  EXPECT_EQ(app.save_as_kind, -1);
  EXPECT_FALSE(app.shells[2].save_as_pending);
  EXPECT_STREQ(app.shells[2].save_as_key, "new_key");  // what was typed stays
  frames();
  EXPECT_TRUE(HeadlessUi::open("###err_modal"));
}

TEST_F(ModalsTest, SaveAsOkPostsTheSavedLine) {
  app.push_status(lumra_gui::MsgError, "disk full");  // the newest line until the save-as stores
  save_as_due(1, false);
  s.reply("confirm_save_as", {R"({"ok":true})"});
  frames();
  ui.press(app, GLFW_KEY_ENTER);
  ASSERT_EQ(only(s, {"confirm_save_as"}), "confirm_save_as(geometry|new_key|a,b)");
  EXPECT_EQ(last(), "saved");
  EXPECT_EQ(app.messages.back().level, lumra_gui::MsgInfo);
}

TEST_F(ModalsTest, SaveAsCancelReopensOnlyALivePrompt) {
  struct Row {
    const char* name;
    bool resume;
    int mode;
    bool queue;
    bool prompt;
  };
  const Row rows[] = {
      {"plain save-as", false, 0, false, false},
      {"inside the queue", true, 2, true, true},
      {"inside an editor close", true, 6, false, true},
      {"a resume left from a prompt that is gone", true, 0, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    app.dirty_prompt = DirtyPrompt{};
    app.dirty_prompt.mode = r.mode;
    app.dirty_prompt.queue_active = r.queue;
    app.dirty_prompt.doc_id = "d1";
    save_as_due(1, r.resume);
    frames();
    ASSERT_TRUE(HeadlessUi::open("###save_as"));
    ui.press(app, GLFW_KEY_ESCAPE);
    EXPECT_EQ(only(s, {"cancel_save_as"}), "cancel_save_as(geometry)");
    EXPECT_EQ(app.save_as_kind, -1);
    EXPECT_FALSE(app.save_as_resume);
    EXPECT_FALSE(app.shells[1].save_as_pending);
    EXPECT_EQ(app.dirty_prompt.open, r.prompt);
    frames();
    EXPECT_EQ(HeadlessUi::open("###unsaved"), r.prompt);
    EXPECT_FALSE(HeadlessUi::open("###save_as"));
  }
}

TEST_F(ModalsTest, SaveAsOkNeedsWriting) {
  save_as_due(0, false);
  app.gate_busy = true;
  frames();
  ui.press(app, GLFW_KEY_ENTER);
  EXPECT_EQ(s.calls(), "");
  EXPECT_TRUE(HeadlessUi::open("###save_as"));
  app.gate_busy = false;
}

// ---------------------------------------------------------------- delete confirmation

TEST_F(ModalsTest, DeleteConfirmation) {
  app.delete_confirm.open = true;
  app.delete_confirm.key = "m1";
  s.reply("delete_key", {R"({"ok":true,"failed_count":0})"});
  frames();
  ui.press(app, GLFW_KEY_ENTER);
  EXPECT_EQ(only(s, {"delete_key"}), "delete_key(m1)");
  EXPECT_FALSE(app.delete_confirm.open);
  frames();
  EXPECT_FALSE(HeadlessUi::open("确认删除"));

  app.delete_confirm.open = true;
  app.delete_confirm.tag = "T";
  app.delete_confirm.count = 2;
  frames();
  ui.press(app, GLFW_KEY_ESCAPE);
  EXPECT_EQ(only(s, {"delete_tag"}), "");
  EXPECT_FALSE(app.delete_confirm.open);
  EXPECT_TRUE(app.delete_confirm.tag.empty());
  EXPECT_EQ(app.delete_confirm.count, 0);

  // While writing is not allowed Enter confirms nothing.
  app.delete_confirm.open = true;
  app.delete_confirm.key = "m1";
  app.connected = false;
  frames();
  ui.press(app, GLFW_KEY_ENTER);
  EXPECT_EQ(s.calls(), "");
  EXPECT_TRUE(app.delete_confirm.open);
}

// ---------------------------------------------------------------- boot overlay

int display_index(const char* name) {
  ImGuiWindow* w = ImGui::FindWindowByName(name);
  ImGuiContext& g = *GImGui;
  for (int i = 0; i < g.Windows.Size; ++i)
    if (g.Windows[i] == w) return i;
  return -1;
}

TEST_F(ModalsTest, ADialogOpenedDuringTheBootLiesAboveTheOverlay) {
  app.booting = true;
  auto frame = [&] { ui.frame(app, [&] { app.draw_boot_overlay(); }); };
  frame();
  frame();
  app.show_error("boom");  // e.g. a language switch refused while booting
  frame();
  frame();
  frame();
  ASSERT_TRUE(HeadlessUi::open("###err_modal"));
  const int overlay = display_index("##boot_overlay");
  ASSERT_GE(overlay, 0);
  EXPECT_GT(display_index("Error###err_modal"), overlay);
  // Without a dialog the overlay covers everything again.
  ui.press(app, GLFW_KEY_ESCAPE);
  frame();
  EXPECT_EQ(display_index("##boot_overlay"), GImGui->Windows.Size - 1);
  app.booting = false;
}

// ---------------------------------------------------------------- file picker texts

TEST_F(ModalsTest, PickerTellsAGoneFolderFromAFile) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / ("picker_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "f.txt") << "x";
  lumra_gui::PickerState& st = lumra_gui::picker_internal::state();
  struct Row {
    fs::path cwd;
    const char* error;
  };
  for (const Row& r : {Row{dir, ""}, Row{dir / "f.txt", "a folder"}, Row{dir / "gone", "folder gone"}}) {
    SCOPED_TRACE(r.cwd.string());
    st.cwd = r.cwd;
    lumra_gui::picker_internal::refresh_listing();
    EXPECT_EQ(st.error, r.error);
  }
  fs::remove_all(dir);
}

}  // namespace

// ---------------------------------------------------------------- layout: cut tabs and the message bar

namespace {

class LayoutTest : public ::testing::Test, protected cmd::World {
 protected:
  void SetUp() override {
    ctx = NewDockContext();
    // The program's work area below its menu bar, and its 20-pixel font.
    ImGui::GetIO().DisplaySize = ImVec2(1280, 774);
    ImGui::GetIO().FontGlobalScale = 20.0f / 13.0f;
    Frame([&] { layout = BuildDefaultLayout(MainDockId()); });
  }
  void TearDown() override { DestroyDockContext(ctx); }
  ImGuiContext* ctx = nullptr;
  DefaultLayout layout;
};

TEST_F(LayoutTest, ACutTabShowsItsWholeTitle) {
  const std::vector<std::string> titles = {"Connection to the remotes###conn", "Materials of the database###tree_mat"};
  auto body = [&] { SubmitWindows(titles); };
  for (int i = 0; i < 3; ++i) Frame(body);
  ImVec2 lo, hi;
  ASSERT_TRUE(::dock::GetWindowTabRect(WinId("###tree_mat"), &lo, &hi));
  // The left column is too narrow for both titles: both tabs are cut.
  bool tooltip = false;
  auto hovered = [&] {
    body();
    ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    tooltip = tip && tip->Active;
  };
  SetMouse(ImVec2((lo.x + hi.x) / 2, (lo.y + hi.y) / 2), false);
  Frame(hovered);
  Frame(hovered);
  EXPECT_TRUE(tooltip);
  // A tab wide enough for its title shows none.
  const std::vector<std::string> one = {"Msg###msg_bar"};
  for (int i = 0; i < 3; ++i) Frame([&] { SubmitWindows(one); });
  ASSERT_TRUE(::dock::GetWindowTabRect(WinId("###msg_bar"), &lo, &hi));
  SetMouse(ImVec2(lo.x + 4, (lo.y + hi.y) / 2), false);
  auto hovered_bar = [&] {
    SubmitWindows(one);
    ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    tooltip = tip && tip->Active;
  };
  Frame(hovered_bar);
  Frame(hovered_bar);
  EXPECT_FALSE(tooltip);
}

TEST_F(LayoutTest, MessageBarRowsFitItsNode) {
  for (int i = 0; i < 20; ++i) app.push_status(lumra_gui::MsgInfo, "message " + std::to_string(i));
  ImGuiWindow* bar = nullptr;
  ImGuiWindow* hist = nullptr;
  auto body = [&] {
    app.draw_message_bar();
    bar = ImGui::FindWindowByName("消息栏###msg_bar");
    hist = nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
      if (w->ParentWindow == bar && std::string(w->Name).find("msg_hist") != std::string::npos) hist = w;
  };
  for (int i = 0; i < 4; ++i) Frame(body);
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(bar->ScrollbarY);
  EXPECT_EQ(bar->ScrollMax.y, 0.0f);

  app.message_bar_expanded = true;
  for (int i = 0; i < 4; ++i) Frame(body);
  ASSERT_NE(hist, nullptr);
  ASSERT_TRUE(hist->Active);
  const float line = ImGui::GetTextLineHeightWithSpacing();
  const float inner = hist->InnerRect.GetHeight();
  EXPECT_GE(inner, 2 * line) << "history rows: " << inner / line;
  EXPECT_FALSE(bar->ScrollbarY);
}

}  // namespace
