// The application object: record defaults, message bar rules, gates, start
// and boot, the periodic reconnect and the close test, with the real
// interpreter and a headless UI context.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "app.h"
#include "headless_ui.h"
#include "i18n.h"
#include "test_support.h"

using namespace lumra_gui;
using test_support::embed;
using test_support::session_count;
using test_support::session_set;

namespace {

// Waits for the boot's worker (a minute at most: a loaded machine may be slow to run it).
void wait_boot_done(const App& app) {
  // The wait ends without a word at the deadline, so the caller's own checks must show a boot that
  // did not finish. The steady clock keeps the limit right when the system time is changed.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!app.boot_done.load() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// A UI context without a window: frames of a chosen length.
class Headless {
 public:
  // The tests declare this before their App, so the App is destroyed first, while the UI context
  // still exists.
  Headless() { test_support::start_headless_ui(ImVec2(1280, 800)); }
  ~Headless() { test_support::stop_headless_ui(); }
  // dt is the time the UI is told has passed, not a real wait: twenty frames of 0.5 make ten
  // seconds at once. Drawing has to lie between NewFrame and Render.
  void frame(App& app, float dt) {
    ImGui::GetIO().DeltaTime = dt;
    ImGui::NewFrame();
    app.draw();
    ImGui::Render();
  }
};

// The interpreter and its session are shared by the tests, while each test makes its own App.
// SetUp therefore resets the session, and TearDown lowers the in-flight flag, which a test left
// early by a failed ASSERT could leave raised and so block the next one.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::session_reset();
    i18n_load_bundle(R"({"err.generic":"something failed","err.busy.reenter":"busy, try again",)"
                     R"("err.conn.failed":"connection failed","err.conn.lost":"connection lost"})");
  }
  void TearDown() override { embed().in_flight.store(false); }

  // Starts and finishes the boot.
  void boot(App& app) {
    // The worker reports through boot_done, but the boot counts as over only after poll_boot has
    // run on this thread.
    app.start("cfg.yaml", "local", "/x/lumra_gui");
    wait_boot_done(app);
    app.poll_boot();
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_FALSE(app.booting);
  }
};

// Gives the refusal as text, so that tables can compare it. When the start succeeds, the boot is
// left running and the App's destructor waits for it.
std::string start_error(App& app) {
  try {
    app.start("cfg.yaml", "local", "/x/lumra_gui");
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(started)";
}

}  // namespace

TEST_F(AppTest, FreshRecordDefaults) {
  App app(embed());
  EXPECT_TRUE(app.show_message_bar && app.show_left_panel && app.show_props_panel);
  EXPECT_TRUE(app.editors.empty() && app.messages.empty() && app.pending_error.empty());
  // -1 means no kind, because 0 is a valid index into shells.
  EXPECT_EQ(app.active_kind, -1);
  EXPECT_EQ(app.focused_tree_kind, -1);
  EXPECT_EQ(app.save_as_kind, -1);
  EXPECT_TRUE(app.dirty_prompt.focus);
  for (const KindShell& sh : app.shells) {
    EXPECT_TRUE(sh.zero_touch && sh.props_open);
    EXPECT_FLOAT_EQ(sh.view.wavelength_um, 0.55f);
    EXPECT_EQ(sh.view.nx, 128);
    EXPECT_EQ(sh.view.ny, 128);
    EXPECT_FLOAT_EQ(sh.view.x1, 1.0f);
    EXPECT_STREQ(sh.view.films_mode, "layers_3d");
    EXPECT_EQ(sh.view.mesh_n_v, 48);
  }
  EXPECT_FLOAT_EQ(app.material_form.n_value, 1.5f);
  EXPECT_FLOAT_EQ(app.geometry_form.child.ext.generatrix_z_lo, -0.08f);
  EXPECT_FLOAT_EQ(app.films_form.coat_depth, 0.1f);
  EXPECT_FLOAT_EQ(app.curve_import.s_lam, 1.0f);
  EXPECT_EQ(app.ref_picker.row, -1);
}

// The second "A" is dropped although its level differs, and the entry keeps its first level,
// MsgInfo. The last "A" stays because "B" is the newest by then, so three entries remain.
TEST_F(AppTest, PushStatusDropsOnlyARepeatOfTheNewest) {
  App app(embed());
  app.message_bar_limit = 10;
  app.push_status(MsgInfo, "A");
  app.push_status(MsgError, "A");
  app.push_status(MsgInfo, "B");
  app.push_status(MsgInfo, "A");
  app.push_status(MsgInfo, "");
  // ASSERT rather than EXPECT, since the lines below index into the list.
  ASSERT_EQ(app.messages.size(), 3u);
  EXPECT_EQ(app.messages[0].text, "A");
  EXPECT_EQ(app.messages[0].level, MsgInfo);
  EXPECT_EQ(app.messages[1].text, "B");
  EXPECT_EQ(app.messages[2].text, "A");
  EXPECT_TRUE(app.message_bar_scroll);
}

// With a limit of 3 the fourth text pushes out "1", the oldest, which leaves "2" at the front.
TEST_F(AppTest, PushStatusKeepsTheNewestUpToTheLimit) {
  App app(embed());
  app.message_bar_limit = 3;
  for (const char* t : {"1", "2", "3", "4"}) app.push_status(MsgInfo, t);
  ASSERT_EQ(app.messages.size(), 3u);
  EXPECT_EQ(app.messages.front().text, "2");
  EXPECT_EQ(app.status(), "4");
  app.messages.clear();  // the clear button
  // "4" was the newest before the clearing and is taken again: a repeat is judged by what the bar
  // still holds.
  app.push_status(MsgInfo, "4");
  EXPECT_EQ(app.messages.size(), 1u);
}

// Unlike push_status, this path also remembers the last session text in last_py_status, so a text
// polled again and again is noted once. Emptying the messages alone would leave that memory in
// place.
TEST_F(AppTest, NotePyStatusLevelsAndRepeats) {
  App app(embed());
  app.message_bar_limit = 20;
  for (int i = 0; i < 10; ++i) app.note_py_status("connected to local");
  EXPECT_EQ(app.messages.size(), 1u);
  app.messages.clear();
  app.last_py_status.clear();  // the clear button empties both
  app.note_py_status("connected to local");
  EXPECT_EQ(app.messages.size(), 1u);

  // The connection texts are errors only as a whole: "connection failed" is one, with "!" added it
  // is plain information. The runtime package text is also found inside a longer one, but only
  // with its capital R.
  struct Case {
    const char* text;
    MsgLevel want;
  } cases[] = {
      {"connection failed", MsgError},
      {"connection lost", MsgError},
      {"x Runtime package for platform y", MsgError},
      {"x runtime package for platform y", MsgInfo},
      {"运行环境同步失败: 校验", MsgError},
      {"connection failed!", MsgInfo},
  };
  for (const Case& c : cases) {
    app.note_py_status(c.text);
    ASSERT_FALSE(app.messages.empty());
    EXPECT_EQ(app.messages.back().text, c.text);
    EXPECT_EQ(app.messages.back().level, c.want) << c.text;
  }
}

// The session normally rewords the raw text, here by putting "user: " before it. While a call is
// in flight the session cannot be asked, so the raw text is shown as it is; when the rewording
// itself fails, the generic text takes its place.
TEST_F(AppTest, ShowErrorWording) {
  App app(embed());
  app.message_bar_limit = 20;
  struct Case {
    std::string raw;
    bool in_flight;
    const char* fail;
    std::string want;
  } cases[] = {
      {"", false, "", "something failed"},
      {"raw text", false, "", "user: raw text"},
      {"raw text", true, "", "raw text"},
      {"raw two", false, "userize_message", "something failed"},
  };
  for (const Case& c : cases) {
    // Set anew for each case, so a failure marked for one does not carry over to the next.
    session_set("fail", std::string("[\"") + c.fail + "\"]");
    embed().in_flight.store(c.in_flight);
    app.show_error(c.raw);
    embed().in_flight.store(false);
    EXPECT_EQ(app.pending_error, c.want);
    EXPECT_EQ(app.status(), c.want);
    EXPECT_EQ(app.messages.back().level, MsgError);
  }
}

TEST_F(AppTest, ShowErrorCancelsPromptsButKeepsTheQueue) {
  App app(embed());
  // All the dialogs are marked open at once by hand, a state picked to show in one call which of
  // them show_error closes.
  app.dirty_prompt.open = true;
  app.dirty_prompt.mode = 2;
  app.dirty_prompt.queue_active = true;
  app.save_as_kind = 1;
  app.shells[1].save_as_pending = true;
  app.delete_confirm.open = true;
  app.delete_confirm.key = "k";
  app.delete_confirm.count = 3;
  app.import_dialog_open = true;
  app.import_draft.stl_open = true;
  app.import_draft.cancel_confirm = true;
  app.curve_import.open = true;
  app.ref_picker.open = app.ref_picker.open_request = true;
  app.show_error("x");
  EXPECT_FALSE(app.dirty_prompt.open);
  // Only the prompt's open flag falls. Its mode and the running queue stay, so an error in between
  // does not give up the remaining unsaved documents.
  EXPECT_EQ(app.dirty_prompt.mode, 2);
  EXPECT_TRUE(app.dirty_prompt.queue_active);
  EXPECT_EQ(app.save_as_kind, -1);
  EXPECT_FALSE(app.shells[1].save_as_pending);
  EXPECT_FALSE(app.delete_confirm.open);
  EXPECT_TRUE(app.delete_confirm.key.empty());
  EXPECT_EQ(app.delete_confirm.count, 0);
  EXPECT_FALSE(app.import_dialog_open || app.import_draft.cancel_confirm);
  EXPECT_TRUE(app.import_draft.stl_open);  // a wizard ends by its own Cancel only
  EXPECT_FALSE(app.curve_import.open || app.ref_picker.open || app.ref_picker.open_request);
}

TEST_F(AppTest, WithGate) {
  App app(embed());
  app.message_bar_limit = 20;
  bool ran = false;
  // Raising the flag by hand stands for a call under way: the action must not run at all, and the
  // user is told so.
  embed().in_flight.store(true);
  app.with_gate([&] { ran = true; });
  embed().in_flight.store(false);
  EXPECT_FALSE(ran);
  EXPECT_EQ(app.pending_error, "busy, try again");

  // The gate is held while the action runs, which also forbids server operations. An exception
  // from the action ends in pending_error and must not leave the gate closed behind it.
  app.with_gate([&] {
    EXPECT_TRUE(app.gate_busy);
    EXPECT_FALSE(app.server_ops_allowed());
    throw std::runtime_error("action broke");
  });
  EXPECT_FALSE(app.gate_busy);
  EXPECT_EQ(app.pending_error, "user: action broke");

  // Calling an empty std::function throws std::bad_function_call, which is no std::runtime_error,
  // so the gate has to catch more widely than that type.
  app.with_gate(std::function<void()>());
  EXPECT_EQ(app.pending_error, "user: bad_function_call");
}

TEST_F(AppTest, StartRefusesBadSessionValues) {
  // The accepted ranges are 1 to 1000 for fps and 1 to 100000 for the limit. 4294967297 is 2^32 +
  // 1 and would also become 1 if cut to 32 bits, so the bounds must be tested on the wide value,
  // before any narrowing.
  struct Case {
    const char* name;
    const char* value;
    std::string want;
  } cases[] = {
      {"fps", "0", "gui.fps must be >= 1"},
      {"fps", "-4294967295", "gui.fps must be >= 1"},  // 1 once narrowed to int
      {"fps", "1001", "gui.fps must be <= 1000"},
      {"fps", "4294967297", "gui.fps must be <= 1000"},
      {"limit", "0", "gui.message_bar_limit must be >= 1"},
      {"limit", "100001", "gui.message_bar_limit must be <= 100000"},
      {"limit", "4294967297", "gui.message_bar_limit must be <= 100000"},
      {"fail", "[\"i18n_bundle_json\"]", "i18n_bundle_json: i18n_bundle_json broke"},
  };
  for (const Case& c : cases) {
    // Without the reset, the bad value of an earlier case would still be there and could answer
    // for this one.
    test_support::session_reset();
    session_set(c.name, c.value);
    App app(embed());
    EXPECT_EQ(start_error(app), c.want);
    EXPECT_FALSE(app.booting);
  }
}

TEST_F(AppTest, StartLoadsTheSessionValuesAndBoots) {
  App app(embed());
  // The delay keeps the worker busy while the checks below look at a boot in progress.
  session_set("connect_delay", "0.3");
  app.start("cfg.yaml", "local", "/x/lumra_gui");
  EXPECT_EQ(app.fps, 30);
  EXPECT_EQ(app.message_bar_limit, 3);
  EXPECT_EQ(app.current_remote, "local");
  ASSERT_EQ(app.remotes.size(), 2u);  // the nameless entry is skipped
  EXPECT_EQ(app.remotes[0].port, 7400);
  EXPECT_EQ(app.remotes[1].port, 0);
  EXPECT_STREQ(app.default_colormap, "viridis");
  EXPECT_EQ(app.status(), "connecting to local");
  EXPECT_EQ(app.config_path, "cfg.yaml");
  // The boot holds the gate from start until poll_boot, not just while the worker runs.
  EXPECT_TRUE(app.booting && app.gate_busy);
  EXPECT_FALSE(app.server_ops_allowed());

  // A UI call right at the start is refused; the boot itself goes through.
  EXPECT_THROW(py_call_s(embed(), "remotes_json"), std::runtime_error);
  EXPECT_EQ(start_error(app), "reentrancy: Python call already in flight");
  embed().in_flight.store(false);  // pretend nothing is in flight: the boot flag answers
  EXPECT_EQ(start_error(app), "boot already in progress");
  // Raised again at once, because the worker's boot is still running under this flag.
  embed().in_flight.store(true);

  wait_boot_done(app);
  app.poll_boot();
  EXPECT_FALSE(app.booting || app.gate_busy);
  EXPECT_EQ(session_count("connect_and_refresh"), 1);
  // One shell and one tree is read for each of the three kinds.
  EXPECT_EQ(session_count("shell_json"), 3);
  EXPECT_EQ(session_count("tree_flat"), 3);
  EXPECT_EQ(app.status(), "connecting to local");  // no boot error
}

// A failed connection does not stop the boot: it still ends, the error is shown, and shells and
// trees are read as often as after a good one.
TEST_F(AppTest, FailedBootIsShownAndStillMirrors) {
  App app(embed());
  session_set("fail", "[\"connect_and_refresh\"]");
  boot(app);
  EXPECT_EQ(app.pending_error, "user: connect_and_refresh: connect_and_refresh broke");
  EXPECT_EQ(session_count("shell_json"), 3);
  EXPECT_EQ(session_count("workspace_json"), 4);
  EXPECT_EQ(session_count("tree_flat"), 3);
}

TEST_F(AppTest, DestructionWaitsForASlowBoot) {
  session_set("connect_delay", "0.3");
  auto t0 = std::chrono::steady_clock::now();
  {
    // The inner block ends the App's life before the time is taken, with the boot never polled.
    App app(embed());
    app.start("cfg.yaml", "local", "/x/lumra_gui");
  }
  // The worker sleeps about 300 ms; 290 leaves room for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(290));
  // The flag belongs to the shared interpreter object and outlives the App, so a raised one would
  // block later calls.
  EXPECT_FALSE(embed().in_flight.load());
}

TEST_F(AppTest, ReconnectEveryTwoSecondsOfFramesWhileDisconnected) {
  Headless ui;
  App app(embed());
  boot(app);
  // The boot has already read the shells, so the log is emptied to let the counts below start at
  // zero.
  test_support::embed().call_void("clear_calls");
  for (int i = 0; i < 20; ++i) ui.frame(app, 0.5f);  // 10 s of frames: an attempt every 2.5 s
  EXPECT_EQ(session_count("try_reconnect"), 4);
  EXPECT_EQ(session_count("shell_json"), 0);  // false changes nothing

  // A true answer mirrors the shells and the workspace, not the trees.
  session_set("reconnect_answer", "true");
  // The first twenty frames ended exactly on the fourth attempt, so the fifth comes with the last
  // of these five frames.
  session_set("connected", "true");
  for (int i = 0; i < 5; ++i) ui.frame(app, 0.5f);
  EXPECT_EQ(session_count("try_reconnect"), 5);
  EXPECT_TRUE(app.connected);
  EXPECT_EQ(session_count("shell_json"), 3);
  EXPECT_EQ(session_count("tree_flat"), 0);
  // Connected: no more attempts.
  for (int i = 0; i < 20; ++i) ui.frame(app, 0.5f);
  EXPECT_EQ(session_count("try_reconnect"), 5);
}

TEST_F(AppTest, NoReconnectWhileBooting) {
  Headless ui;
  App app(embed());
  session_set("connect_delay", "0.3");
  app.start("cfg.yaml", "local", "/x/lumra_gui");
  // Ten frames make 5 s, time enough for two attempts if booting did not hold them back. The loop
  // stops when the boot is over, as attempts are allowed from then on.
  for (int i = 0; i < 10 && app.booting; ++i) ui.frame(app, 0.5f);
  EXPECT_EQ(session_count("try_reconnect"), 0);
}

TEST_F(AppTest, FailingReconnectIsShown) {
  Headless ui;
  App app(embed());
  boot(app);
  session_set("fail", "[\"try_reconnect\"]");
  // Five frames reach 2.5 s and so bring exactly one attempt. Its failure is shown like any other
  // error and must release the gate.
  for (int i = 0; i < 5; ++i) ui.frame(app, 0.5f);
  EXPECT_EQ(app.pending_error, "user: try_reconnect: try_reconnect broke");
  EXPECT_FALSE(app.gate_busy);
}

TEST_F(AppTest, CloseTestAndUnsavedQueue) {
  App app(embed());
  // The entry without a doc_id is dropped, so two of three remain. With no name the label is the
  // untitled title, as for d1; with neither it is the opened key, which gives "k3" for d3.
  session_set("dirty_entries",
              R"([{"kind":"material","doc_id":"d1","name":"","untitled_title":"未命名 1","opened_key":"k1"},)"
              R"({"kind":"films","doc_id":"","name":"dropped"},)"
              R"({"kind":"films","doc_id":"d3","name":"","untitled_title":"","opened_key":"k3"}])");
  EXPECT_TRUE(app.should_close_blocked());
  EXPECT_TRUE(app.dirty_prompt.open && app.dirty_prompt.queue_active);
  EXPECT_EQ(app.dirty_prompt.mode, 2);
  ASSERT_EQ(app.dirty_prompt.queue.size(), 2u);
  EXPECT_EQ(app.dirty_prompt.label, "未命名 1");
  EXPECT_EQ(app.dirty_prompt.queue[1].name, "k3");
  EXPECT_TRUE(app.ui_queue_locked());
  EXPECT_TRUE(app.should_close_blocked());  // a running queue starts nothing new
  // Still one read after two close tests: the second was answered by the running queue.
  EXPECT_EQ(session_count("dirty_queue_json"), 1);

  // Cancelling ends the queue without approving the close, so the next test starts over with a
  // fresh list.
  app.cancel_dirty_prompt();
  EXPECT_FALSE(app.ui_queue_locked() || app.dirty_prompt.close_approved);
  EXPECT_TRUE(app.should_close_blocked());  // asks the session again
  EXPECT_EQ(session_count("dirty_queue_json"), 2);

  App clean(embed());
  session_set("dirty_entries", "[]");
  EXPECT_FALSE(clean.should_close_blocked());
  EXPECT_TRUE(clean.dirty_prompt.close_approved);
  EXPECT_FALSE(clean.should_close_blocked());  // read again: edits since the approval would be asked about
  // Both Apps share one session log: two reads came from app and two from clean.
  EXPECT_EQ(session_count("dirty_queue_json"), 4);
}

// A list that cannot be read is not taken for an empty one: the close stays blocked and is not
// approved, or unsaved work could be lost.
TEST_F(AppTest, CloseWhileTheListCannotBeReadIsRefused) {
  App app(embed());
  embed().in_flight.store(true);
  EXPECT_TRUE(app.should_close_blocked());
  EXPECT_FALSE(app.dirty_prompt.close_approved);
  embed().in_flight.store(false);
}

TEST_F(AppTest, TreeLinesTable) {
  App app(embed());
  // The value is quoted text inside a C++ string, hence the doubled backslashes. Lost are the leaf
  // before the first group, the leaves without a label field and the line "x". Only the first two
  // tabs split a leaf, so k1 gets "BK7", a tab and "more"; a group may have an empty tag; and only
  // the newline ends a line, so k2 keeps its carriage return.
  session_set("tree", "\"L\\torphan\\tbefore group\\nG\\tglass\\nL\\tk1\\tBK7\\tmore\\nL\\tnolabel\\n"
                      "L\\t\\nx\\nG\\t\\nL\\tk2\\tl2\\r\\n\"");
  app.reload_tree("material");
  const auto& tree = app.shells[0].tree;
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0].tag, "glass");
  ASSERT_EQ(tree[0].leaves.size(), 1u);
  EXPECT_EQ(tree[0].leaves[0].key, "k1");
  EXPECT_EQ(tree[0].leaves[0].label, "BK7\tmore");
  EXPECT_EQ(tree[1].tag, "");
  ASSERT_EQ(tree[1].leaves.size(), 1u);
  EXPECT_EQ(tree[1].leaves[0].label, "l2\r");

  session_set("fail", "[\"tree_flat\"]");
  EXPECT_THROW(app.reload_tree("material"), std::runtime_error);
  // The two groups read before are gone: a failed reload leaves an empty tree, not the old one.
  EXPECT_TRUE(app.shells[0].tree.empty());
}

TEST_F(AppTest, LayoutResetIsConsumedOnce) {
  App app(embed());
  app.layout_reset_request = true;
  // Reading the request also clears it, so one request leads to one reset.
  EXPECT_TRUE(app.consume_layout_reset());
  EXPECT_FALSE(app.consume_layout_reset());
}

TEST_F(AppTest, WindowTitlesKeepTheirIdentity) {
  App app(embed());
  i18n_load_bundle(R"({"win.tree.material":"材料","win.props.films":"Films"})");
  // ImGui takes a window's identity only from "###" onward, so the visible title can change with
  // the language while the window keeps its place and docking.
  EXPECT_EQ(app.tree_window_title(0), "材料###tree_mat");
  // A key the bundle lacks appears as the title itself, and the identity after it is unaffected.
  EXPECT_EQ(app.tree_window_title(2), "win.tree.films###tree_films");
  EXPECT_EQ(app.props_window_title(2), "Films###props_films");
}
