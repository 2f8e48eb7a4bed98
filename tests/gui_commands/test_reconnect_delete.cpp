// Reconnecting to another remote, the second program (real child processes)
// and delete by key and by tag.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands_fixture.h"
#include "dock_test_support.h"

using namespace lumra_gui;
using cmd::CommandsTest;
using cmd::HeadlessUi;
using cmd::only;

namespace {

// ---------------------------------------------------------------- reconnect

TEST_F(CommandsTest, ReconnectRequests) {
  // The first three requests must be dropped before any session call is made: the remote already
  // in use, an empty name, and a request made while the queue of unsaved documents runs. The empty
  // call log and the empty pending_remote below prove it for all three at once.
  app.do_reconnect_panel("local");  // already connected there
  app.do_reconnect_panel("");
  app.dirty_prompt.queue_active = true;
  app.do_reconnect_panel("other");  // the queue runs
  app.dirty_prompt.queue_active = false;
  EXPECT_EQ(s.calls(), "");
  EXPECT_TRUE(app.pending_remote.empty());

  // Nothing unsaved: the switch happens at once.
  app.editors.push_back(ws::make("e1", "d1", "material"));
  // The focus, the prompt mode and the open delete dialog are set only so that the checks at the
  // end can see the switch reset them.
  app.focused_editor_id = "e1";
  app.dirty_prompt.mode = 7;  // a prompt state the switch closes
  app.delete_confirm.open = true;
  // An empty queue leaves nothing to ask about, so the switch completes inside do_reconnect_panel
  // itself. With entries it would stop at the prompt, as in the next test.
  s.reply("dirty_queue_json", {R"({"entries":[]})"});
  app.do_reconnect_panel("other");
  // The order is part of the contract: the unsaved documents are asked for before set_connection,
  // and the shells, workspaces and trees are read only after it, so that they come from the new
  // remote. The filter hides other session calls.
  EXPECT_EQ(only(s, {"dirty_queue_json", "set_connection", "shell_json", "workspace_json", "tree_flat"}),
            "dirty_queue_json() set_connection(other) shell_json(material) shell_json(geometry) shell_json(films) "
            "workspace_json() workspace_json(material) workspace_json(geometry) workspace_json(films) "
            "tree_flat(material) tree_flat(geometry) tree_flat(films)");
  EXPECT_EQ(last(), "now on other");
  EXPECT_TRUE(app.editors.empty());
  EXPECT_TRUE(app.focused_editor_id.empty());
  EXPECT_TRUE(app.pending_remote.empty());
  EXPECT_FALSE(app.dirty_prompt.reconnect_pending);
  EXPECT_EQ(app.dirty_prompt.mode, 0);
  EXPECT_FALSE(app.delete_confirm.open);
  EXPECT_FALSE(app.embed.in_flight.load());
}

// With two unsaved documents the request only marks a reconnect as pending. Each
// apply_pending_after_dirty(false) finishes one entry: the first leaves one to go, so no
// set_connection yet, and the second empties the queue and starts the switch.
TEST_F(CommandsTest, ReconnectThroughTheQueueAndAFailingSwitch) {
  two_unsaved();
  app.do_reconnect_panel("other");
  EXPECT_TRUE(app.dirty_prompt.reconnect_pending);
  app.apply_pending_after_dirty(false);
  EXPECT_EQ(only(s, {"set_connection"}), "");
  // The editor is added before the switch fails, and the workspace reply lists it too, so a count
  // of 1 afterwards means that the failure path kept it.
  app.editors.push_back(ws::make("e1", "d1", "material"));
  ws::workspace(s, ws::reply({}, {ws::editor("e1", "d1")}));
  s.fail("set_connection");
  app.apply_pending_after_dirty(false);  // the last entry: the switch runs and fails
  const std::string calls = only(s, {"set_connection", "remotes_json", "tree_flat"});
  // Checked with ASSERT because substr below would throw if the call were not in the log.
  ASSERT_NE(calls.find("set_connection"), std::string::npos);
  // Only the tail from set_connection on is compared. After the failure the program asks again
  // which remote it is on, but reloads no tree, since the old connection's data still stands.
  EXPECT_EQ(calls.substr(calls.find("set_connection")), "set_connection(other) remotes_json()");
  // rfind with position 0 is a test for a prefix; the rest of the error text is left open.
  EXPECT_EQ(app.pending_error.rfind("set_connection", 0), 0u) << app.pending_error;
  EXPECT_TRUE(app.pending_remote.empty());
  EXPECT_FALSE(app.dirty_prompt.reconnect_pending);
  EXPECT_FALSE(app.ui_queue_locked());
  EXPECT_EQ(app.editors.size(), 1u);  // nothing was dropped
  EXPECT_FALSE(app.embed.in_flight.load());
}

// Unlike a switch that ran and failed, one refused by the gate never reached the session. The
// target therefore stays in pending_remote instead of being cleared.
TEST_F(CommandsTest, ASwitchRefusedByTheGateKeepsTheRemote) {
  app.pending_remote = "other";
  app.dirty_prompt.reconnect_pending = true;
  // Raising the flag by hand stands for a call still running. It is lowered again right after
  // finish_reconnect, because the flag belongs to whoever raised it and nothing else would clear
  // it here.
  app.embed.in_flight.store(true);
  app.finish_reconnect();
  app.embed.in_flight.store(false);
  EXPECT_EQ(app.pending_error, "busy");
  EXPECT_EQ(app.pending_remote, "other");
  EXPECT_EQ(s.calls(), "");
}

// ---------------------------------------------------------------- lost connection

// One whole frame of the program, `dt` seconds long.
void program_frame(App& app, float dt) {
  // The frame time has to be set before NewFrame, which advances ImGui's clock by it. The tests
  // can so let seconds pass without sleeping. EndFrame closes the frame without building draw
  // data, which nobody reads here.
  ImGui::GetIO().DeltaTime = dt;
  ImGui::NewFrame();
  app.draw();
  ImGui::EndFrame();
}

// The session's shell once its connection is gone, its status the text of a lost connection.
std::string lost_shell() {
  // The shell is disconnected but still holds d1 with unsaved changes: losing the connection does
  // not lose the document in the session.
  return R"({"connected":false,"writable":false,"status":")" + tr("err.conn.lost") +
         R"(","has_object":true,"doc_id":"d1","opened_key":"m1","name":"Glass 2","dirty":true,"zero_touch":false})";
}
// The same document d1 after the connection is back, still unsaved, with a status text of its own
// that the retry test expects as the newest message.
const char* const kBackShell =
    R"({"connected":true,"writable":true,"status":"back on local","has_object":true,)"
    R"("doc_id":"d1","opened_key":"m1","name":"Glass 2","dirty":true,"zero_touch":false})";

// A failed action does not say by itself whether the connection is gone. The next frame therefore
// asks the session through remotes_json: an empty "connected" means lost, and the shell is then
// read for the status to show. A named remote means that only the action failed, and everything
// stays.
TEST_F(CommandsTest, AFailedActionFindsOutWhetherTheConnectionIsGone) {
  struct Row {
    const char* name;
    bool connected;       // the program's state before the action
    const char* session;  // the remote the session's remotes_json names as connected
    bool by_reply;        // the action shows the failure itself instead of throwing
    const char* calls;    // the session calls of the next frame
    bool lost;
  };
  const Row rows[] = {
      {"not-connected refusal", true, "", false, "remotes_json() shell_json(material)", true},
      {"failed reply of a connection gone", true, "", true, "remotes_json() shell_json(material)", true},
      {"server's refusal, the connection stands", true, "local", false, "remotes_json()", false},
      {"already disconnected", false, "", false, "", false},
  };
  HeadlessUi ui;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row gets its own World, so editors, messages and the connection state of one row cannot
    // reach the next.
    World w;
    w.app.connected = r.connected;
    w.app.editors.push_back(ws::make("e1", "d1", "material", false));
    w.s.reply("remotes_json", {std::string(R"({"connected":")") + r.session + R"(","remote":"local"})"});
    w.s.reply("shell_json", {lost_shell()});
    // An empty reply means that the retry did not succeed, which keeps the program disconnected
    // for the rest of the row; "True" is the successful reply.
    w.s.reply("try_reconnect", {""});
    program_frame(w.app, 0.01f);  // every window exists before the error dialog opens
    // The gate catches what the action throws and turns it into a shown error, so both kinds of
    // failure leave this call normally and are looked into by the next frame.
    w.app.with_gate([&] {
      if (r.by_reply) w.app.show_error("not connected");
      else throw std::runtime_error("tree_click: not connected");
    });
    // Reading the log also empties it, so the next check sees only the calls of the frame that
    // follows.
    w.s.calls();
    program_frame(w.app, 0.01f);
    // Only the start of the log is compared: a try_reconnect made in the same frame may follow the
    // expected calls.
    EXPECT_EQ(only(w.s, {"remotes_json", "shell_json", "try_reconnect"}).substr(0, std::strlen(r.calls)), r.calls);
    // A program that was already disconnected stays so, and one that the session still names as
    // connected stays connected. In both cases the editor is kept; only a loss found here drops
    // it.
    EXPECT_EQ(w.app.connected, r.connected && !r.lost);
    EXPECT_EQ(w.app.editors.size(), r.lost ? 0u : 1u);
    if (r.lost) {
      EXPECT_EQ(w.last(), tr("err.conn.lost"));
      EXPECT_EQ(w.app.messages.back().level, MsgError);
      EXPECT_EQ(w.app.shells[0].doc_id, "d1");  // the unsaved document stays in the shell
    }
    // One question per failure, none in the frames after it.
    for (int i = 0; i < 3; ++i) program_frame(w.app, 0.01f);
    EXPECT_EQ(only(w.s, {"remotes_json"}), "");
  }
}

// The whole round trip: a failing action reveals the loss, retries follow as frames go by, and the
// first successful one rebuilds the editors, focus and unsaved marks from what the session still
// holds.
TEST_F(CommandsTest, ALostConnectionIsRetriedAndTheUnsavedDocumentComesBack) {
  HeadlessUi ui;
  app.editors.push_back(ws::make("e1", "d1", "material", false));
  app.focused_editor_id = "e1";
  s.reply("remotes_json", {R"({"connected":"","remote":"local"})"});
  s.reply("shell_json", {lost_shell()});
  s.reply("try_reconnect", {""});
  program_frame(app, 0.01f);
  app.with_gate([] { throw std::runtime_error("refresh: not connected"); });
  program_frame(app, 0.01f);
  ASSERT_FALSE(app.connected);
  // Forgets the calls made up to the loss, so that the count of retries starts here.
  s.calls();
  for (int i = 0; i < 10; ++i) program_frame(app, 0.5f);  // 5 s of frames
  // Two tries in ten frames: retries are spaced out and not made on every frame, while the server
  // stays away.
  EXPECT_EQ(only(s, {"try_reconnect"}), "try_reconnect() try_reconnect()");

  // The server is back: the editors come back from the workspace, the document still unsaved.
  s.reply("try_reconnect", {"True"});
  // All replies of the recovered session must be set before the next frames run, because a
  // successful retry reads them at once.
  s.reply("shell_json", {kBackShell});
  s.reply("remotes_json", {cmd::kRemotes});
  ws::workspace(s, ws::reply({ws::doc("d1", "m1", R"(,"dirty":true,"zero_touch":false)")},
                             {ws::editor("e1", "d1", "true")}));
  s.reply("focus_editor", {R"({"ok":true,"kind":"material","opened_key":"m1"})"});
  // At most 2.5 s of frame time. The loop ends at the first frame that finds the program
  // connected, so the checks see the state right after the recovery.
  for (int i = 0; i < 5 && !app.connected; ++i) program_frame(app, 0.5f);
  EXPECT_TRUE(app.connected);
  EXPECT_EQ(ws::editors(app), "e1:d1:material");  // drawn again, so recomputed
  // Focused again, so that Ctrl+S saves it.
  EXPECT_EQ(app.focused_editor_id, "e1");
  EXPECT_TRUE(app.shells[0].dirty);
  EXPECT_STREQ(app.shells[0].name, "Glass 2");
  // Must hold before the next check follows the pointer.
  ASSERT_NE(app.find_doc_meta("d1"), nullptr);
  EXPECT_TRUE(app.find_doc_meta("d1")->dirty);
  EXPECT_EQ(last(), "back on local");
}

// One whole frame of the program over its main dock space, `dt` seconds long.
void docked_frame(App& app, float dt) {
  // The dock space is submitted before app.draw and its id handed to the program, so that the
  // editor windows of this frame have a place to dock.
  ImGui::GetIO().DeltaTime = dt;
  ImGui::NewFrame();
  dock::DockSpaceOverViewport(MainDockId());
  app.editor_dock_id = MainDockId();
  app.draw();
  ImGui::EndFrame();
}

// The editors in the order of the dock space's tabs.
std::string tab_order(const App& app) {
  // Walks the tabs from left to right and looks up the editor belonging to each; tabs of other
  // windows match none and are skipped. ImGui takes the id from the part starting at "###", so the
  // visible title does not matter. Tabs of e2 and then e1 give "e2 e1", whatever the order in
  // app.editors.
  std::string s;
  for (ImGuiID tab : Members(MainDockId()))
    for (const VisEditor& ed : app.editors)
      if (WinId(("###vis_" + ed.id).c_str()) == tab) s += (s.empty() ? "" : " ") + ed.id;
  return s;
}

// The tab order is known only to the program, since the session lists editors by kind. It must be
// remembered when the loss closes the tabs and applied again once the workspace brings the editors
// back.
TEST(Reconnect, TheEditorTabsComeBackInTheOrderTheyHad) {
  struct Row {
    const char* name;
    bool cancelled_close;  // e1's close was cancelled at its prompt: its tab went last
    const char* tabs;      // at the loss and after the reconnect
  };
  const Row rows[] = {
      {"opened in turn, the kinds mixed", false, "e1 e2 e3"},
      {"a tab moved by a cancelled close", true, "e2 e3 e1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    cmd::World w;
    HeadlessUi ui;
    // Opened in turn: a material, a geometry, another material.
    w.app.editors.push_back(ws::make("e1", "d1", "material"));
    w.app.editors.push_back(ws::make("e2", "d2", "geometry"));
    w.app.editors.push_back(ws::make("e3", "d3", "material"));
    for (int i = 0; i < 3; ++i) docked_frame(w.app, 0.01f);
    if (r.cancelled_close) {
      // The session does not close e1 but asks for the unsaved-changes prompt first, which the row
      // then cancels.
      w.s.reply("close_editor", {R"({"ok":true,"need_dirty_prompt":true,"doc_id":"d1","kind":"material"})"});
      ImVec2 lo, hi;
      ASSERT_TRUE(dock::GetWindowTabRect(WinId("###vis_e1"), &lo, &hi));
      // The close button is taken to be a square at the right end of the tab, as wide as the tab
      // is high. A tab from (100,0) to (200,20) gives the point (190,10).
      const ImVec2 close_button(hi.x - (hi.y - lo.y) / 2, (lo.y + hi.y) / 2);
      // Hover, press and release, one frame each: ImGui needs to see the pointer over the button
      // before the press, and the click counts on release.
      for (bool down : {false, true, false}) {
        SetMouse(close_button, down);
        docked_frame(w.app, 0.01f);
      }
      // Proves that the click hit the close button and that the prompt is up; otherwise the cancel
      // below would test nothing.
      ASSERT_EQ(w.app.dirty_prompt.mode, 6);
      w.app.cancel_dirty_prompt();
      docked_frame(w.app, 0.01f);
    }
    ASSERT_EQ(tab_order(w.app), r.tabs);

    // The connection is lost: the editors go; then the server is back.
    w.s.reply("remotes_json", {R"({"connected":"","remote":"local"})"});
    w.s.reply("shell_json", {lost_shell()});
    w.s.reply("try_reconnect", {""});
    w.app.with_gate([] { throw std::runtime_error("refresh: not connected"); });
    docked_frame(w.app, 0.01f);
    ASSERT_FALSE(w.app.connected);
    // The frame before found the loss and dropped the editors; this one is drawn without them, so
    // the dock space has no tabs left.
    docked_frame(w.app, 0.01f);
    ASSERT_EQ(Members(MainDockId()).size(), 0u);
    w.s.reply("try_reconnect", {"True"});
    w.s.reply("shell_json", {kBackShell});
    w.s.reply("remotes_json", {cmd::kRemotes});
    // The workspace lists the editors kind by kind.
    const std::string materials =
        ws::reply({ws::doc("d1", "m1"), ws::doc("d3", "m3")}, {ws::editor("e1", "d1"), ws::editor("e3", "d3")});
    // Material e1 and e3 come first, then geometry e2. This order, e1 e3 e2, matches neither row,
    // so tabs opened simply in the listed order would fail the test.
    ws::workspace(w.s, materials, ws::reply({ws::doc("d2", "g2")}, {ws::editor("e2", "d2")}));
    for (int i = 0; i < 10 && !w.app.connected; ++i) docked_frame(w.app, 0.5f);
    ASSERT_TRUE(w.app.connected);
    // The editors return during the frame that reconnects; one more frame draws them into the dock
    // space before their order is read.
    docked_frame(w.app, 0.01f);
    EXPECT_EQ(tab_order(w.app), r.tabs);
  }
}

// ---------------------------------------------------------------- second program

std::string read_file(const std::string& path) {
  // A file that cannot be opened gives an empty string, so a probe that wrote nothing shows up as
  // a failed comparison.
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Reaps through the program until nothing is left to reap (at most 10 s).
void reap_all(App& app) {
  // The limit keeps a child that never exits from hanging the test: the list is then not empty,
  // and the caller's check fails.
  for (int i = 0; i < 1000 && !app.spawned_guis.empty(); ++i) {
    app.reap_spawned_guis();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Starts a real child, the probe, which writes its arguments one per line and then its open
// descriptors to the file named in the environment. Comparing that file shows what the child
// really received.
TEST_F(CommandsTest, SecondProgramGetsExactlyItsArgumentsAndNoDescriptorOfOurs) {
  // The process id in the name keeps test programs running side by side apart, and removing the
  // file first rules out reading an old result.
  const std::string out = ::testing::TempDir() + "spawn_probe_" + std::to_string(getpid()) + ".txt";
  std::remove(out.c_str());
  setenv("LUMRA_SPAWN_PROBE_OUT", out.c_str(), 1);
  // Descriptors the child must not get: a socket pair and a file, inheritable.
  int pair[2];
  // Neither socketpair nor open is given a close-on-exec flag, so these descriptors would survive
  // into the child unless the spawning code keeps them out.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int file = open("/dev/null", O_RDONLY);
  ASSERT_GE(file, 0);

  app.exe_path = LUMRA_SPAWN_PROBE;
  // The blanks in the path and in the remote's name are there on purpose: each must arrive as one
  // argument, which splitting by a shell would break.
  app.config_path = "/etc/lumra conf.yaml";
  app.spawn_gui_remote("remote two");
  EXPECT_EQ(last(), "started for remote two");
  EXPECT_TRUE(app.pending_error.empty());
  ASSERT_EQ(app.spawned_guis.size(), 1u);
  // Copied now, because reaping removes the entry from the list and the check below still needs
  // the id.
  const pid_t pid = app.spawned_guis[0];
  reap_all(app);
  EXPECT_TRUE(app.spawned_guis.empty());
  // Reaped: no zombie is left behind.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  // ECHILD says that the process is no longer a child of ours. A running child would have given 0
  // and an unreaped dead one its own id.
  EXPECT_EQ(errno, ECHILD);

  // The child may have the standard descriptors, but a test runner can have closed some of them.
  // The expected list is therefore built from what is open here: with all three, the last line is
  // "fds: 0 1 2".
  std::string fds;
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) != -1) fds += " " + std::to_string(fd);
  EXPECT_EQ(read_file(out), std::string(LUMRA_SPAWN_PROBE) +
                                "\n--config\n/etc/lumra conf.yaml\n--remote\nremote two\nfds:" + fds + "\n");
  close(pair[0]);
  close(pair[1]);
  close(file);
  std::remove(out.c_str());
}

// Every cause ends alike: one error, no "started" message and no entry in the list. The missing
// program is the hard case, as the failure to run it must still reach the parent.
TEST_F(CommandsTest, SecondProgramThatCannotStart) {
  struct Row {
    const char* name;
    const char* exe;
    const char* config;
    const char* remote;
  };
  const Row rows[] = {
      {"missing program", "/nonexistent/lumra_gui", "c.yaml", "r"},
      {"no program path", "", "c.yaml", "r"},
      {"no configuration", LUMRA_SPAWN_PROBE, "", "r"},
      {"no remote", LUMRA_SPAWN_PROBE, "c.yaml", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The rows share the fixture's app, so the messages and the error of the row before have to go
    // first.
    app.messages.clear();
    app.pending_error.clear();
    app.exe_path = r.exe;
    app.config_path = r.config;
    app.spawn_gui_remote(r.remote);
    EXPECT_EQ(app.pending_error, "cannot start");
    EXPECT_EQ(app.messages.size(), 1u);  // no "started" message
    EXPECT_TRUE(app.spawned_guis.empty());
    // Asks for any child at all: 0 would mean one still running, a positive id one that died
    // without being reaped.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no child, running or dead
  }
}

// ---------------------------------------------------------------- delete by key

TEST_F(CommandsTest, KeyDeletePreparation) {
  // The warning needs three things together: the open document has the key to be deleted, it is
  // dirty, and it is not zero_touch. Each of the other rows breaks exactly one of them.
  struct Row {
    const char* name;
    const char* key;
    const char* open_key;  // key of the open document
    bool dirty, zero_touch;
    bool warn;
  };
  const Row rows[] = {
      {"not open", "m1", "m2", true, false, false},
      {"open, dirty and touched", "m1", "m1", true, false, true},
      {"open, dirty but untouched", "m1", "m1", true, true, false},
      {"open, clean", "m1", "m1", false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    app.delete_confirm = DeleteConfirm{};
    // Left-overs of an earlier delete by tag. A delete by key must clear them, so that the dialog
    // holds one request and not a mix of both.
    app.delete_confirm.tag = "old";
    app.delete_confirm.count = 4;
    app.doc_meta.clear();
    DocMeta& m = app.doc_meta["d1"];
    m.kind = "material";
    m.opened_key = r.open_key;
    m.dirty = r.dirty;
    m.zero_touch = r.zero_touch;
    app.begin_delete_key(r.key);
    EXPECT_TRUE(app.delete_confirm.open);
    EXPECT_EQ(app.delete_confirm.key, r.key);
    EXPECT_TRUE(app.delete_confirm.tag.empty());
    EXPECT_EQ(app.delete_confirm.count, 0);
    EXPECT_EQ(app.delete_confirm.warn_dirty, r.warn);
    EXPECT_EQ(s.calls(), std::string("is_delete_protected(") + r.key + ")");
  }
}

TEST_F(CommandsTest, KeyDeleteRefusals) {
  // An empty key is ignored without even asking the session whether it is protected.
  app.begin_delete_key("");
  EXPECT_EQ(s.calls(), "");

  s.reply("is_delete_protected", {"True"});
  app.begin_delete_key("tpl");
  EXPECT_EQ(app.pending_error, "template");
  EXPECT_FALSE(app.delete_confirm.open);

  // A failing query is shown; nothing opens and nothing escapes.
  struct Row {
    const char* name;
    bool in_flight;
  };
  for (const Row& r : {Row{"raising", false}, Row{"call in flight", true}}) {
    SCOPED_TRACE(r.name);
    World w;
    w.s.fail("is_delete_protected");
    // With the flag up, the gate turns the call away before it reaches the session, so the error
    // is the gate's own and not the failure prepared above.
    w.app.embed.in_flight.store(r.in_flight);
    EXPECT_NO_THROW(w.app.begin_delete_key("m1"));
    w.app.embed.in_flight.store(false);
    EXPECT_EQ(w.app.pending_error,
              r.in_flight ? "reentrancy: Python call already in flight" : "is_delete_protected failed");
    EXPECT_FALSE(w.app.delete_confirm.open);
  }
}

// An "ok" reply with a failed_count above 0 still counts as an error and names the referrers when
// there are any. A refusal shows its message or, without one, the raw reply, so the user never
// gets an empty error.
TEST_F(CommandsTest, KeyDeleteOutcomes) {
  struct Row {
    const char* name;
    const char* reply;
    const char* error;   // "" when none
    const char* status;  // newest message
    bool closes;         // the session closed e1
    size_t editors_left;
  };
  const Row rows[] = {
      {"deleted", R"({"ok":true,"closed_editor_ids":["e1"],"failed_count":0})", "", "deleted m1", true, 1},
      {"referenced", R"({"ok":true,"closed_editor_ids":[],"failed_count":1,"referrer_keys":["r1","r2"]})",
       "still referenced ← r1,r2", "still referenced ← r1,r2", false, 2},
      {"referenced, no referrers", R"({"ok":true,"failed_count":2})", "still referenced", "still referenced", false, 2},
      {"refused", R"({"ok":false,"message":"locked","closed_editor_ids":["e1"]})", "locked", "locked", true, 2},
      {"refused, no message", R"({"ok":false})", R"({"ok":false})", R"({"ok":false})", false, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    World w;
    w.app.editors.push_back(ws::make("e1", "d1", "material"));
    w.app.editors.push_back(ws::make("e2", "d2", "material"));
    // The session lists what it still has open.
    std::vector<std::string> listed = {ws::editor("e2", "d2")};
    // Keeps the workspace in step with the reply: e1 is listed only when the session did not close
    // it.
    if (!r.closes) listed.insert(listed.begin(), ws::editor("e1", "d1"));
    ws::workspace(w.s, ws::reply({}, listed));
    w.s.reply("delete_key", {r.reply});
    // The dialog is filled in directly, so that do_delete is tested apart from the preparation.
    w.app.delete_confirm.open = true;
    w.app.delete_confirm.key = "m1";
    w.app.do_delete();
    EXPECT_EQ(w.app.pending_error, r.error);
    EXPECT_EQ(w.last(), r.status);
    // A refused delete by key leaves both editors in place even when its reply names e1 as closed;
    // a refused delete by tag, tested further down, drops them.
    EXPECT_EQ(w.app.editors.size(), r.editors_left);
    EXPECT_FALSE(w.app.delete_confirm.open);
    // The dialog closes and forgets its key on every outcome, so a later confirmation cannot act
    // on an old key.
    EXPECT_TRUE(w.app.delete_confirm.key.empty());
  }
}

TEST_F(CommandsTest, DeletingTheFocusedEditorFocusesTheMostRecentOther) {
  for (const char* id : {"e1", "e2", "e3"}) app.editors.push_back(ws::make(id, "d1", "material"));
  // The most recent comes first. With e1 closed, e3 is next, while the workspace lists e2 before
  // it: a choice by list order would be caught.
  app.editor_mru = {"e1", "e3", "e2"};
  app.focused_editor_id = "e1";
  ws::workspace(s, ws::reply({}, {ws::editor("e2", "d1"), ws::editor("e3", "d1")}));
  s.reply("focus_editor", {R"({"ok":true,"kind":"material"})"});
  app.apply_delete_closed_editors(R"({"closed_editor_ids":["e1"]})");
  EXPECT_EQ(only(s, {"focus_editor"}), "focus_editor(e3)");
  EXPECT_EQ(app.focused_editor_id, "e3");

  ws::workspace(s, ws::reply({}, {}));
  // With the last editors gone there is nothing to focus: the focus is cleared and the session is
  // not called.
  app.apply_delete_closed_editors(R"({"closed_editor_ids":["e2","e3"]})");
  EXPECT_EQ(only(s, {"focus_editor"}), "");
  EXPECT_TRUE(app.focused_editor_id.empty());
}

// ---------------------------------------------------------------- delete by tag

TEST_F(CommandsTest, TagDeletePreparation) {
  // The dialog opens only if there is something to delete. A count of 0 gives a message instead,
  // which tells a tag holding only templates (skipped_count above 0) from an empty one, and a
  // count that is not a number is taken as 0.
  struct Row {
    const char* name;
    int k;
    const char* tag;
    const char* reply;
    bool opens;
    const char* message;  // newest message
  };
  const Row rows[] = {
      {"kind past the end", 3, "t", "", false, "(none)"},
      {"kind before the start", -1, "t", "", false, "(none)"},
      {"empty tag", 0, "", "", false, "(none)"},
      {"objects to delete", 1, "glass", R"({"ok":true,"count":3,"skipped_count":1,"warn_dirty":true})", true,
       "(none)"},
      {"only templates", 1, "glass", R"({"ok":true,"count":0,"skipped_count":2})", false, "only templates"},
      {"nothing", 2, "T", R"({"ok":true,"count":0,"skipped_count":0})", false, "nothing under T"},
      {"no number", 2, "T", R"({"ok":true,"count":"x"})", false, "nothing under T"},
      {"refused", 0, "glass", R"({"ok":false,"message":"no such tag"})", false, "no such tag"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    World w;
    w.s.reply("tag_delete_prep", {r.reply});
    w.app.begin_delete_tag(r.k, r.tag);
    EXPECT_EQ(w.app.delete_confirm.open, r.opens);
    EXPECT_EQ(w.last(), r.message);
    // A kind outside 0 to 2 or an empty tag is turned away before the session is asked.
    if (r.k < 0 || r.k > 2 || !*r.tag) { EXPECT_EQ(w.s.calls(), ""); }
    // The remaining fields have a meaning only when the dialog opened. Kind 1 has by then become
    // the name "geometry", which the later delete_tag call needs.
    if (!r.opens) continue;
    EXPECT_EQ(w.app.delete_confirm.tag, "glass");
    EXPECT_EQ(w.app.delete_confirm.tag_kind, "geometry");
    EXPECT_EQ(w.app.delete_confirm.count, 3);
    EXPECT_EQ(w.app.delete_confirm.skipped, 1);
    EXPECT_TRUE(w.app.delete_confirm.warn_dirty);
    EXPECT_TRUE(w.app.delete_confirm.key.empty());
  }
}

// The message is a warning as soon as something failed or was skipped, and each part appears only
// if it applies. With 3 deleted, 1 failed and 2 skipped, the text has all three parts plus the
// failed key and its referrers; with no failures, the failed part is left out.
TEST_F(CommandsTest, TagDeleteSummaries) {
  struct Row {
    const char* name;
    const char* reply;
    MsgLevel level;
    const char* text;
  };
  const Row rows[] = {
      {"all deleted", R"({"ok":true,"deleted_count":5,"failed_count":0,"skipped_count":0})", MsgInfo,
       "deleted 5 under T"},
      {"failed and skipped",
       R"({"ok":true,"deleted_count":3,"failed_count":1,"skipped_count":2,"failed_keys":["k1"],)"
       R"("referrer_keys":["r1","r2"]})",
       MsgWarning, "tag「T」删除：成功 3，失败 1（被依赖） key=k1 ← r1,r2，跳过 2（GUI 模板依赖）"},
      {"skipped only", R"({"ok":true,"deleted_count":4,"failed_count":0,"skipped_count":1})", MsgWarning,
       "tag「T」删除：成功 4，跳过 1（GUI 模板依赖）"},
      {"failed without keys", R"({"ok":true,"deleted_count":0,"failed_count":2})", MsgWarning,
       "tag「T」删除：成功 0，失败 2（被依赖）"},
      {"negative count", R"({"ok":true,"deleted_count":-1,"failed_count":1,"failed_keys":["k"]})", MsgWarning,
       "tag「T」删除：成功 -1，失败 1（被依赖） key=k"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    World w;
    w.app.delete_confirm.open = true;
    w.app.delete_confirm.tag = "T";
    w.app.delete_confirm.tag_kind = "films";
    w.s.reply("delete_tag", {r.reply});
    w.app.do_delete();
    // The log joins the arguments with "|": the kind comes first, then the tag.
    EXPECT_EQ(w.s.calls().find("delete_tag(films|T)") != std::string::npos, true);
    ASSERT_FALSE(w.app.messages.empty());
    EXPECT_EQ(w.app.messages.back().level, r.level);
    EXPECT_EQ(w.last(), r.text);
    EXPECT_FALSE(w.app.delete_confirm.open);
    // Partial failure of a delete by tag is reported through the message alone, while a delete by
    // key that fails also sets pending_error.
    EXPECT_TRUE(w.app.pending_error.empty());
  }
}

// The session may have closed editors before it refused. They have to go here too, or the program
// would keep tabs that the session no longer knows.
TEST_F(CommandsTest, RefusedTagDeleteStillDropsItsClosedEditors) {
  app.editors.push_back(ws::make("e1", "d1", "films"));
  app.editors.push_back(ws::make("e2", "d2", "films"));
  // The replies go by kind: material, geometry, films. Only the films workspace still has an
  // editor, e2.
  ws::workspace(s, ws::reply({}, {}), ws::reply({}, {}), ws::reply({}, {ws::editor("e2", "d2")}));
  app.shells[2].selected_tag = "T";
  app.delete_confirm.open = true;
  app.delete_confirm.tag = "T";
  app.delete_confirm.tag_kind = "films";
  s.reply("delete_tag", {R"({"ok":false,"message":"partly","closed_editor_ids":["e1"]})"});
  app.do_delete();
  EXPECT_EQ(app.pending_error, "partly");
  ASSERT_EQ(app.editors.size(), 1u);
  EXPECT_EQ(app.editors[0].id, "e2");
  EXPECT_TRUE(app.shells[2].selected_tag.empty());
  // Although only films were affected, the shells and trees of all three kinds are read again.
  EXPECT_EQ(only(s, {"shell_json", "tree_flat"}),
            "shell_json(material) shell_json(geometry) shell_json(films) tree_flat(material) tree_flat(geometry) "
            "tree_flat(films)");
}

// The right to write can be lost while the dialog is open, so do_delete checks it again: it
// reports the error, closes the dialog and sends no delete to the session.
TEST_F(CommandsTest, DeleteRefusedWhenWritingIsNot) {
  app.writable = false;
  app.delete_confirm.open = true;
  app.delete_confirm.key = "m1";
  app.do_delete();
  EXPECT_EQ(app.pending_error, "cannot delete: read-only");
  EXPECT_FALSE(app.delete_confirm.open);
  EXPECT_EQ(only(s, {"delete_key", "delete_tag"}), "");
}

}  // namespace
