// The unsaved-changes prompt and queue: every state against every answer,
// given through the real prompt; the close test and the queue read.
#include "commands_fixture.h"

using namespace lumra_gui;
using cmd::CommandsTest;
using cmd::HeadlessUi;
using cmd::only;
using cmd::World;

namespace {

// UnreadClose: a close request whose queue read fails shows only the error.
enum State { Switch, EditorClose, CloseQueue, ReconnectQueue, UnreadClose };
// InvalidSave: a save that validation refuses; Shortcuts: the command keys
// pressed under the prompt; DiscardClose: the error's "close without saving".
enum Answer { Save, DontSave, Cancel, FailedSave, Hidden, InvalidSave, Shortcuts, DiscardClose };

// Indexed by the value of State, so both lists must keep the same order: CloseQueue is 2 and reads
// "close queue" in the trace of a failing row.
const char* const kStateNames[] = {"switch", "editor close", "close queue", "reconnect queue", "unread close"};
// Indexed by the value of Answer in the same way; a new answer needs its name at the matching
// place.
const char* const kAnswerNames[] = {"save",         "don't save", "cancel",       "failed save",
                                    "hidden",       "invalid save", "shortcuts", "discard close"};

// One frame of the program's menu (and shortcuts) and dialogs.
void program_frame(World& w) {
  // ImGui asserts a positive DeltaTime in NewFrame, and no platform backend sets one here.
  ImGui::GetIO().DeltaTime = 1.0f / 60;
  ImGui::NewFrame();
  w.app.draw_menu();
  w.app.draw_modals();
  // EndFrame closes the frame without building draw data, which is enough for input and window
  // state.
  ImGui::EndFrame();
}

// F5, Ctrl+S, Ctrl+W, Delete, Down, Ctrl+N and Ctrl+Y, each held for a frame,
// with something for each to act on: a focused editor, a selected leaf and a
// next one; the last two are the prompt's letters with Ctrl.
void press_command_keys(World& w) {
  w.app.focused_editor_id = "e1";
  w.app.focused_tree_kind = 0;
  w.app.shells[0].tree = {{"t", {{"m1", "M1"}, {"m3", "M3"}}}};
  w.app.shells[0].selected_key = "m1";
  ImGuiIO& io = ImGui::GetIO();
  const struct {
    int key;
    bool ctrl;
  } keys[] = {{GLFW_KEY_F5, false}, {GLFW_KEY_S, true}, {GLFW_KEY_W, true}, {GLFW_KEY_DELETE, false},
              {GLFW_KEY_DOWN, false}, {GLFW_KEY_N, true}, {GLFW_KEY_Y, true}};
  // ImGui reports a press when a key goes from up to down, so each key gets a frame held and a
  // frame released. Without the second frame Ctrl could leak into the next key, and a shortcut due
  // one frame later would go unseen.
  for (const auto& k : keys) {
    io.KeysDown[k.key] = true;
    io.KeyCtrl = k.ctrl;
    program_frame(w);
    io.KeysDown[k.key] = false;
    io.KeyCtrl = false;
    program_frame(w);
  }
}

// Brings w into the state: a prompt about document d1 ("A" or "Glass").
void enter(World& w, State state) {
  // d1 (material, editor e1) and d2 (geometry) are open in the session.
  ws::workspace(w.s, ws::reply({ws::doc("d1", "m1")}, {ws::editor("e1", "d1")}), ws::reply({ws::doc("d2", "g2")}, {}));
  w.app.reconcile_editors_from_workspace();
  w.s.reply("tree_dblclick", {R"({"ok":true})"});
  w.s.reply("focus_editor", {R"({"ok":true,"kind":"material"})"});
  // Two answers in the order of the calls: the request made by enter gets the one that asks, the
  // close that follows the user's answer gets the plain ok. Only the editor-close state uses them
  // up.
  w.s.reply("close_editor", {R"({"ok":true,"need_dirty_prompt":true,"doc_id":"d1","kind":"material","name":"Glass"})",
                             R"({"ok":true})"});
  switch (state) {
    case Switch:
      w.dirty_material();
      ASSERT_TRUE(w.app.prompt_if_dirty_switch("material", "dblclick", "m2", true));
      break;
    case EditorClose:
      w.app.find_editor("e1")->open = false;  // its close button
      w.app.request_close_editor("e1");
      // The button has already cleared the flag, so an open window here means request_close_editor
      // set it again while the question is pending.
      ASSERT_TRUE(w.app.find_editor("e1")->open);
      break;
    case CloseQueue:
      w.two_unsaved();
      // One call does both things: it refuses the close and opens the prompt for the first entry
      // of the queue it has read.
      ASSERT_TRUE(w.app.should_close_blocked());
      break;
    case ReconnectQueue:
      w.two_unsaved();
      // Starts the same kind of queue as a close, but with the target kept in pending_remote until
      // the queue is through.
      w.app.do_reconnect_panel("other");
      break;
    case UnreadClose:
      // The failing read leaves an error and no prompt, so this state returns before the common
      // checks on d1 below.
      w.s.fail("dirty_queue_json");
      ASSERT_TRUE(w.app.should_close_blocked());
      ASSERT_FALSE(w.app.dirty_prompt.open);
      ASSERT_FALSE(w.app.pending_error.empty());
      w.s.calls();
      return;
  }
  ASSERT_TRUE(w.app.dirty_prompt.open);
  ASSERT_EQ(w.app.dirty_prompt.doc_id, "d1");
  // calls() also empties the log, so a test sees only what its own answer causes and not the calls
  // made to get into the state.
  w.s.calls();
}

// Each row gets a fresh World, is brought into its state by enter, answers with real key presses,
// and is then compared by the session calls made, the prompt's fields and the dialogs that are
// really open.
TEST(DirtyPrompt, EveryStateAgainstEveryAnswer) {
  struct Row {
    State state;
    Answer answer;
    const char* calls;  // save_doc, unload_document, the replay, close_editor, set_connection
    // The rows show the meaning: 7 while a tree command waits, 6 while an editor close waits, 2 in
    // the close queue, 5 in the reconnect queue, 0 once nothing is pending.
    int mode;           // afterwards
    const char* asked;  // the document the prompt then asks about; "" when it is closed
    bool queue;
    const char* pending_remote;
    // Rows that leave this out get false; only the last one sets it.
    bool discard = false;  // the window may close without saving
  };
  // Example, close queue: Save sends save_doc(d1) and moves on, so mode stays 2 and d2 is asked.
  // With a failed save d1 is asked again, and Cancel drops the whole queue, giving mode 0. In the
  // reconnect queue set_connection is never expected, because d2 is still undecided after one
  // answer. An editor close discards through close_editor(e1|discard), not through
  // unload_document.
  const Row rows[] = {
      {Switch, Save, "save_doc(d1) tree_dblclick(material|m2)", 0, "", false, ""},
      {Switch, DontSave, "unload_document(d1) tree_dblclick(material|m2)", 0, "", false, ""},
      {Switch, Cancel, "", 0, "", false, ""},
      {Switch, FailedSave, "save_doc(d1)", 7, "d1", false, ""},
      {Switch, Hidden, "", 7, "d1", false, ""},
      {EditorClose, Save, "save_doc(d1) close_editor(e1|save_done)", 0, "", false, ""},
      {EditorClose, DontSave, "close_editor(e1|discard)", 0, "", false, ""},
      {EditorClose, Cancel, "", 0, "", false, ""},
      {EditorClose, FailedSave, "save_doc(d1)", 6, "d1", false, ""},
      {EditorClose, Hidden, "", 6, "d1", false, ""},
      {CloseQueue, Save, "save_doc(d1)", 2, "d2", true, ""},
      {CloseQueue, DontSave, "unload_document(d1)", 2, "d2", true, ""},
      {CloseQueue, Cancel, "", 0, "", false, ""},
      {CloseQueue, FailedSave, "save_doc(d1)", 2, "d1", true, ""},
      {CloseQueue, Hidden, "", 2, "d1", true, ""},
      {ReconnectQueue, Save, "save_doc(d1)", 5, "d2", true, "other"},
      {ReconnectQueue, DontSave, "unload_document(d1)", 5, "d2", true, "other"},
      {ReconnectQueue, Cancel, "", 0, "", false, ""},
      {ReconnectQueue, FailedSave, "save_doc(d1)", 5, "d1", true, "other"},
      {ReconnectQueue, Hidden, "", 5, "d1", true, "other"},
      // A refusal as any failed save: shown, then the same question again.
      {Switch, InvalidSave, "save_doc(d1)", 7, "d1", false, ""},
      {EditorClose, InvalidSave, "save_doc(d1)", 6, "d1", false, ""},
      {CloseQueue, InvalidSave, "save_doc(d1)", 2, "d1", true, ""},
      {ReconnectQueue, InvalidSave, "save_doc(d1)", 5, "d1", true, "other"},
      {Switch, Shortcuts, "", 7, "d1", false, ""},
      {EditorClose, Shortcuts, "", 6, "d1", false, ""},
      {CloseQueue, Shortcuts, "", 2, "d1", true, ""},
      {ReconnectQueue, Shortcuts, "", 5, "d1", true, "other"},
      {UnreadClose, Cancel, "", 0, "", false, ""},
      {UnreadClose, DiscardClose, "", 0, "", false, "", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(kStateNames[r.state]) + " / " + kAnswerNames[r.answer]);
    World w;
    HeadlessUi ui;
    enter(w, r.state);
    // Set after enter, just before the answer, so that the failed save differs from the good one
    // only in what the session replies.
    w.s.reply("save_doc", {r.answer == FailedSave ? R"({"ok":false,"message":"disk full"})" : R"({"ok":true})"});
    if (r.answer == InvalidSave) {
      w.dirty_material();  // the property window shows d1, with no name
      // An empty C string in the name field is what makes the save invalid; the replies below say
      // the same from the session's side.
      w.app.shells[0].name[0] = '\0';
      w.s.reply("save_doc", {R"({"ok":false,"message":"name missing"})"});
      w.s.reply("validate_doc", {R"({"ok":false,"errors":[{"path":"name","message":"name missing"}]})"});
      // The shell must go on showing d1 as open and dirty when it is read again; otherwise the
      // refused save would look like a document that has gone.
      w.s.reply("shell_json", {R"({"ok":true,"connected":true,"writable":true,"has_object":true,"doc_id":"d1",)"
                               R"("opened_key":"m1","dirty":true,"zero_touch":false})"});
    }
    // A dialog does not open in the frame it becomes due, so it takes two frames before one can be
    // expected.
    ui.frame(w.app);
    ui.frame(w.app);
    ASSERT_TRUE(HeadlessUi::open(r.state == UnreadClose ? "###err_modal" : "###unsaved"));
    const size_t messages_before = w.app.messages.size();
    switch (r.answer) {
      // The key is the same for these three; they differ in the replies prepared above.
      case Save:
      case FailedSave:
      case InvalidSave:
        ui.press(w.app, GLFW_KEY_Y);
        break;
      case DontSave:
        ui.press(w.app, GLFW_KEY_N);
        break;
      case Cancel:
        ui.press(w.app, GLFW_KEY_ESCAPE);
        break;
      case Hidden:
        // An error raised while the prompt is up takes its place. Nothing was answered, so the row
        // expects no session call and the same question afterwards.
        w.app.show_error("refused");
        ui.frame(w.app);  // due, then shown
        ui.frame(w.app);
        break;
      case Shortcuts:
        press_command_keys(w);
        // A shortcut that got through would leave traces: a new status line, a delete
        // confirmation, or the selection moved by Down from m1 to m3.
        EXPECT_EQ(w.app.messages.size(), messages_before) << w.last();
        EXPECT_FALSE(w.app.delete_confirm.open);
        EXPECT_EQ(w.app.shells[0].selected_key, "m1");
        if (r.state == Switch) { EXPECT_EQ(w.app.shells[0].doc_id, "d1") << "the edit is kept"; }
        break;
      case DiscardClose: {
        // ImGui hashes only the part from ### on, so the visible title does not matter for finding
        // the window.
        const ImGuiWindow* err = ImGui::FindWindowByName("Error###err_modal");
        ASSERT_NE(err, nullptr);
        // The button's ID is its label hashed with the window's ID as seed, which holds while the
        // button is submitted outside any PushID. ActivateItem only queues the press; it takes
        // effect when the button is drawn in the next frame, hence the frames after it.
        ImGui::ActivateItem(ImHashStr("Close anyway", 0, err->ID));
        ui.frame(w.app);
        ui.frame(w.app);
        break;
      }
    }
    // The filter also names calls that no row expects, such as refresh, is_delete_protected and
    // dirty_queue_json. If a shortcut reaches the session, or the queue is read a second time, the
    // row fails.
    EXPECT_EQ(only(w.s, {"save_doc", "unload_document", "tree_dblclick", "close_editor", "set_connection", "refresh",
                         "is_delete_protected", "tree_click", "dirty_queue_json"}),
              r.calls);
    if (r.answer == InvalidSave) { EXPECT_EQ(w.app.pending_error, "name missing"); }
    if (!w.app.pending_error.empty()) {
      // The error dialog hides the prompt; closing it brings the prompt back.
      EXPECT_FALSE(w.app.dirty_prompt.open);
      EXPECT_TRUE(HeadlessUi::open("###err_modal"));
      // The error hides the prompt but does not end a queue: the lock must hold while the dialog
      // is up, and must not appear for a single question.
      EXPECT_EQ(w.app.ui_queue_locked(), r.queue);
      ui.press(w.app, GLFW_KEY_ESCAPE);
      EXPECT_TRUE(w.app.pending_error.empty());
    }
    // Gives the dialogs a frame to follow the state, since the prompt for another document, or one
    // brought back after an error, is opened as a new dialog.
    ui.frame(w.app);
    const DirtyPrompt& p = w.app.dirty_prompt;
    EXPECT_EQ(p.mode, r.mode);
    EXPECT_EQ(p.open, *r.asked != '\0');
    EXPECT_EQ(HeadlessUi::open("###unsaved"), *r.asked != '\0');
    if (*r.asked) { EXPECT_EQ(p.doc_id, r.asked); }
    EXPECT_EQ(p.queue_active, r.queue);
    EXPECT_EQ(w.app.pending_remote, r.pending_remote);
    // The flag and the target go together: one without the other would reconnect to nowhere or
    // forget a reconnect.
    EXPECT_EQ(p.reconnect_pending, *r.pending_remote != '\0');
    // Approval needs a queue answered to its end. No row gets there: Save and Don't save still
    // leave d2, and giving up the edits sets close_discard instead.
    EXPECT_FALSE(p.close_approved);
    EXPECT_EQ(p.close_discard, r.discard);
    EXPECT_FALSE(HeadlessUi::open("###err_modal"));
    // The close stays refused while the queue cannot be read, unless the user gave up the edits.
    if (r.state == UnreadClose) { EXPECT_EQ(w.app.should_close_blocked(), !r.discard); }
    if (r.state == Switch && r.mode == 7) { EXPECT_EQ(p.key, "m2"); }  // the deferred command is kept
    // Cancel is named because it ends in mode 0 with the editor kept; the refused, failed and
    // unanswered cases are the ones still in mode 6. After Save or Don't save nothing is claimed
    // about the window.
    const bool editor_stays = r.answer == Cancel || r.answer == InvalidSave || r.mode == 6;
    if (r.state == EditorClose && editor_stays) { EXPECT_TRUE(w.app.find_editor("e1") && w.app.find_editor("e1")->open); }
  }
}

TEST(DirtyPrompt, TheTreeMarksWhatIsShownAfterAnEditorClose) {
  struct Row {
    const char* name;
    // Also selects the session's replies below, so a key other than these three values would need
    // replies of its own.
    int answer;         // the prompt's key; 0: the session closes without asking
    const char* shown;  // key of the material document shown after the close; "" for none
  };
  const Row rows[] = {
      {"don't save, nothing shown", GLFW_KEY_N, ""},
      {"don't save, another document shown", GLFW_KEY_N, "m3"},
      {"save, nothing shown", GLFW_KEY_Y, ""},
      {"save, the saved document still shown", GLFW_KEY_Y, "m1"},
      {"no prompt, nothing shown", 0, ""},
  };
  // Only opened_key varies, so the mark in the tree must come from it: showing("m3") yields a
  // reply ending in "opened_key":"m3"}, while doc_id is the same each time.
  auto showing = [](const std::string& key) {
    return R"({"ok":true,"connected":true,"writable":true,"has_object":true,"doc_id":"dx","opened_key":")" + key +
           "\"}";
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    World w;
    HeadlessUi ui;
    // Editor e1 shows d1 until it is closed (the save reads the workspace once more before).
    const std::string with_e1 = ws::reply({ws::doc("d1", "m1")}, {ws::editor("e1", "d1")}), none = ws::reply({}, {});
    if (r.answer == GLFW_KEY_Y) w.s.reply("workspace_json", {"", with_e1, none, none, "", with_e1, none, none, "", none});
    else w.s.reply("workspace_json", {"", with_e1, none, none, "", none});
    w.app.reconcile_editors_from_workspace();
    w.dirty_material();
    // The mark starts on the document about to be closed, so a row that expects "" or "m3" fails
    // if the close leaves it alone.
    w.app.shells[0].selected_key = "m1";
    w.app.focused_editor_id = "e1";
    const std::string asks = R"({"ok":true,"need_dirty_prompt":true,"doc_id":"d1","kind":"material","name":"Glass"})";
    // With answer 0 the first reply is already the plain ok, so the editor closes with no
    // question.
    w.s.reply("close_editor", {r.answer ? asks : R"({"ok":true})", R"({"ok":true})"});
    w.s.reply("save_doc", {R"({"ok":true})"});
    const std::string after = *r.shown ? showing(r.shown) : std::string(cmd::kNoDocShell);
    // A save reads the shell once while m1 is still shown, before the close, so its list has one
    // reply more than a discard. With the shorter list the reply meant for after the close would
    // be used up too early.
    if (r.answer == GLFW_KEY_Y) w.s.reply("shell_json", {showing("m1"), after, cmd::kNoDocShell});
    else w.s.reply("shell_json", {after, cmd::kNoDocShell});

    ImGuiIO& io = ImGui::GetIO();
    // Ctrl+W acts on focused_editor_id, set to e1 above, and goes through program_frame because
    // the shortcuts are handled with the menu.
    io.KeysDown[GLFW_KEY_W] = io.KeyCtrl = true;
    program_frame(w);
    io.KeysDown[GLFW_KEY_W] = io.KeyCtrl = false;
    program_frame(w);
    program_frame(w);
    if (r.answer) {
      ASSERT_TRUE(HeadlessUi::open("###unsaved"));
      ui.press(w.app, r.answer);
      // Example for N: the whole log is close_editor(e1|request) close_editor(e1|discard), the
      // request that asked and then the close that carries the answer.
      EXPECT_EQ(only(w.s, {"close_editor"}), std::string("close_editor(e1|request) close_editor(e1|") +
                                                 (r.answer == GLFW_KEY_Y ? "save_done)" : "discard)"));
    } else {
      EXPECT_EQ(only(w.s, {"close_editor"}), "close_editor(e1|request)");
    }
    EXPECT_EQ(w.app.shells[0].selected_key, r.shown);
  }
}

// Don't save in a queue drops the document: the tree no longer marks it.
TEST(DirtyPrompt, TheTreeMarksWhatIsShownAfterDontSaveInAQueue) {
  struct Row {
    const char* name;
    State state;
    const char* shown;  // key of the material document shown once d1 is dropped; "" for none
  };
  const Row rows[] = {
      {"program close, nothing shown", CloseQueue, ""},
      {"program close, another document shown", CloseQueue, "m3"},
      {"reconnect, nothing shown", ReconnectQueue, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    World w;
    HeadlessUi ui;
    enter(w, r.state);
    // Puts d1 into the property window, so that dropping it has a visible effect on the tree.
    w.dirty_material();
    w.app.shells[0].selected_key = "m1";
    const std::string after =
        *r.shown ? std::string(R"({"ok":true,"connected":true,"writable":true,"has_object":true,"doc_id":"d3",)"
                               R"("opened_key":")") + r.shown + "\"}"
                 : std::string(cmd::kNoDocShell);
    // Prepared after enter and before the answer, so the reads that led to the prompt cannot use
    // up the reply meant for after the unload.
    w.s.reply("shell_json", {after, cmd::kNoDocShell});
    ui.frame(w.app);
    ui.frame(w.app);
    ASSERT_TRUE(HeadlessUi::open("###unsaved"));
    ui.press(w.app, GLFW_KEY_N);
    EXPECT_EQ(only(w.s, {"unload_document"}), "unload_document(d1)");
    EXPECT_EQ(w.app.dirty_prompt.doc_id, "d2") << "the next entry is asked";
    EXPECT_EQ(w.app.shells[0].selected_key, r.shown);
  }
}

// ---------------------------------------------------------------- the close test

TEST_F(CommandsTest, CloseWithNothingUnsavedClosesAtOnce) {
  s.reply("dirty_queue_json", {R"({"entries":[]})"});
  // An empty queue gives the approval at once, without a prompt in between.
  EXPECT_FALSE(app.should_close_blocked());
  EXPECT_TRUE(app.dirty_prompt.close_approved);
  EXPECT_FALSE(app.dirty_prompt.open);
}

TEST_F(CommandsTest, CloseQueueEndsApprovedAndLaterEditsAreAskedAgain) {
  two_unsaved();
  EXPECT_TRUE(app.should_close_blocked());
  ASSERT_EQ(app.dirty_prompt.queue.size(), 2u);  // the entry without a document is never asked
  EXPECT_EQ(app.dirty_prompt.label, "A");
  EXPECT_EQ(app.dirty_prompt.queue[1].name, "g2");
  EXPECT_TRUE(app.should_close_blocked());  // while the queue runs nothing new starts
  // Two close requests but one read: the second is refused from the running queue.
  EXPECT_EQ(only(s, {"dirty_queue_json"}), "dirty_queue_json()");

  ws::workspace(s, ws::reply({ws::doc("d1", "m1")}, {}), ws::reply({ws::doc("d2", "g2")}, {}));
  app.reconcile_editors_from_workspace();
  s.reply("save_doc", {R"({"ok":true})"});
  // True stands for Save and false for Don't save. The entries are answered in queue order, A and
  // then g2, and only the answer to the last one sets close_approved.
  app.apply_pending_after_dirty(true);
  EXPECT_EQ(app.dirty_prompt.label, "g2");
  app.apply_pending_after_dirty(false);
  EXPECT_TRUE(app.dirty_prompt.close_approved);
  EXPECT_FALSE(app.dirty_prompt.queue_active);
  EXPECT_EQ(app.dirty_prompt.mode, 0);

  // The next close request reads the queue again: empty, it closes.
  s.reply("dirty_queue_json", {R"({"entries":[]})"});
  EXPECT_FALSE(app.should_close_blocked());
  // A document edited after the approval withdraws it and is asked about.
  s.reply("dirty_queue_json", {R"({"entries":[{"kind":"material","doc_id":"d3","name":"C"}]})"});
  EXPECT_TRUE(app.should_close_blocked());
  EXPECT_FALSE(app.dirty_prompt.close_approved);
  EXPECT_EQ(app.dirty_prompt.doc_id, "d3");
  EXPECT_EQ(app.dirty_prompt.mode, 2);
}

TEST_F(CommandsTest, CancelledCloseQueueStartsOverAtTheNextRequest) {
  two_unsaved();
  app.should_close_blocked();
  app.apply_pending_after_dirty(false);
  EXPECT_EQ(app.dirty_prompt.doc_id, "d2");
  // Cancel ends the queue for the entries not yet asked as well, and gives no approval although d1
  // was already answered.
  app.cancel_dirty_prompt();
  EXPECT_FALSE(app.dirty_prompt.close_approved);
  EXPECT_FALSE(app.ui_queue_locked());
  s.calls();
  EXPECT_TRUE(app.should_close_blocked());
  EXPECT_EQ(only(s, {"dirty_queue_json"}), "dirty_queue_json()");
  // Nothing of the old queue is kept: the session still lists d1, so it is asked first again.
  EXPECT_EQ(app.dirty_prompt.doc_id, "d1");
}

TEST_F(CommandsTest, ACloseWhileAPromptIsOpenStartsNoQueue) {
  for (int mode : {6, 7}) {
    SCOPED_TRACE(mode);
    app.dirty_prompt.open = true;
    app.dirty_prompt.mode = mode;
    EXPECT_TRUE(app.should_close_blocked());
    // An empty log shows that the request was refused before the queue was read, so the pending
    // question keeps its mode and its deferred command.
    EXPECT_EQ(s.calls(), "");
    EXPECT_EQ(app.dirty_prompt.mode, mode);
  }
}

TEST_F(CommandsTest, AnUnreadQueueApprovesNothingAndReconnectsNowhere) {
  struct Row {
    const char* name;
    bool fail;       // the read raises; else a call is in flight
    const char* error;
  };
  const Row rows[] = {
      {"raising read", true, "dirty_queue_json: broke"},
      {"call in flight", false, "busy"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    World w;
    // The two ways a read can fail: the session raises, or the read is not made because another
    // call is running. Both must count as "unknown", never as "nothing unsaved".
    if (r.fail) w.s.fail("dirty_queue_json");
    else w.app.embed.in_flight.store(true);
    EXPECT_TRUE(w.app.should_close_blocked());
    EXPECT_FALSE(w.app.dirty_prompt.close_approved);
    EXPECT_EQ(w.app.pending_error, r.error);
    // Cleared so that the same text further down can only come from the reconnect.
    w.app.pending_error.clear();

    w.app.do_reconnect_panel("other");
    // The connection is not touched, and the target is forgotten rather than left for a later
    // queue to pick up.
    EXPECT_EQ(only(w.s, {"set_connection"}), "");
    EXPECT_TRUE(w.app.pending_remote.empty());
    EXPECT_FALSE(w.app.dirty_prompt.reconnect_pending);
    EXPECT_FALSE(w.app.ui_queue_locked());
    EXPECT_EQ(w.app.pending_error, r.error);
    w.app.embed.in_flight.store(false);
  }
}

TEST_F(CommandsTest, ACloseDuringTheBootStands) {
  app.booting = true;
  // While booting the close goes through with no session call at all, so it neither waits for the
  // boot nor reports it as busy.
  EXPECT_FALSE(app.should_close_blocked());
  EXPECT_EQ(s.calls(), "");
  EXPECT_TRUE(app.pending_error.empty());
}

TEST_F(CommandsTest, SaveFromThePromptIsTheSaveOfTheWindow) {
  dirty_material();
  app.shells[0].payload = "{}";
  app.doc_meta["d1"].kind = "material";
  app.prompt_if_dirty_switch("material", "click", "m2", true);
  s.reply("save_doc", {R"({"ok":true})"});
  s.reply("tree_click", {R"({"ok":true})"});
  // Taken before the answer, because the shell is read again after the save and may then hold
  // another view.
  const std::string view = view_json_text(app.shells[0].view);
  app.apply_pending_after_dirty(true);
  // The order matters: the window's fields, payload and view reach the session before save_doc, or
  // the save would store the old values. The shell and the three trees are read again next, and
  // only then is the deferred click on m2 replayed.
  EXPECT_EQ(only(s, {"set_shell", "apply_payload_json", "set_view", "save_doc", "shell_json", "tree_flat",
                     "writeback_before_switch", "tree_click"}),
            "set_shell(material|Glass||) apply_payload_json(material|{}) set_view(material|" + view +
                ") save_doc(d1) shell_json(material) tree_flat(material) tree_flat(geometry) tree_flat(films) "
                "writeback_before_switch(material) tree_click(material|m2) shell_json(material)");
  EXPECT_EQ(last(), "saved");
  EXPECT_EQ(app.dirty_prompt.mode, 0);
}

// ---------------------------------------------------------------- answers without a document

TEST_F(CommandsTest, SaveWithoutADocumentShowsTheErrorAndKeepsThePrompt) {
  for (int mode : {6, 7}) {
    SCOPED_TRACE(mode);
    app.pending_error.clear();
    // A fresh prompt has an empty doc_id, which is the case under test; the editor and action set
    // below are what must not be carried out.
    app.dirty_prompt = DirtyPrompt{};
    app.dirty_prompt.open = true;
    app.dirty_prompt.mode = mode;
    app.dirty_prompt.editor_id = "e1";
    app.dirty_prompt.action = "click";
    app.apply_pending_after_dirty(true);
    EXPECT_EQ(app.pending_error, "no such document");
    EXPECT_EQ(app.dirty_prompt.mode, mode);  // the error dialog brings the prompt back
    EXPECT_EQ(only(s, {"save_doc"}), "");
  }
}

TEST_F(CommandsTest, DontSaveOutsideAnyQueueOrModeOnlyUnloads) {
  app.dirty_prompt.open = true;
  app.dirty_prompt.doc_id = "d1";
  app.dirty_prompt.label = "A";
  // Mode is 0 and no queue runs, so after the unload there is nothing to continue and the prompt
  // is simply cleared.
  app.apply_pending_after_dirty(false);
  EXPECT_EQ(only(s, {"unload_document"}), "unload_document(d1)");
  EXPECT_FALSE(app.dirty_prompt.open);
  EXPECT_TRUE(app.dirty_prompt.doc_id.empty() && app.dirty_prompt.label.empty());

  // A failing unload still replays the deferred command.
  s.fail("unload_document");
  dirty_material();
  app.prompt_if_dirty_switch("material", "click", "m2", true);
  s.reply("tree_click", {R"({"ok":true})"});
  // The error is reported but does not stop the command the user asked for: the click on m2
  // follows even though d1 was not unloaded.
  app.apply_pending_after_dirty(false);
  EXPECT_EQ(app.pending_error, "unload_document: broke");
  EXPECT_EQ(only(s, {"tree_click"}), "tree_click(material|m2)");
}

}  // namespace
