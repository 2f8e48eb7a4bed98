// Open, double-click, open beside and new with their gates and the deferred
// switch; the open result by action; save and refresh.
#include "commands_fixture.h"

using namespace lumra_gui;
using cmd::CommandsTest;
using cmd::HeadlessUi;
using cmd::only;
using cmd::World;

namespace {

// Serves two purposes: as the filter for only(), so that shell and workspace reads don't show up
// in the compared text, and as the list of methods that the replay test scripts with one shared
// reply. An open method left out of this list would go unnoticed by the tests that use it.
const std::initializer_list<const char*> kOpenMethods = {"tree_click", "tree_dblclick", "open_beside", "new_blank",
                                                         "new_blank_3d"};

// ---------------------------------------------------------------- gates and deferral

TEST_F(CommandsTest, CommandsRunOrWaitBehindThePrompt) {
  // Dirty and Untouched both start from dirty_material(); Untouched then sets zero_touch, which is
  // enough to let another document replace the shown one without a prompt. Clean is a fresh
  // KindShell.
  enum Shell { Clean, Dirty, Untouched };
  struct Row {
    const char* name;
    Shell shell;
    const char* command;  // click, dblclick, beside, new, new_geo, new_3d
    const char* key;
    const char* calls;    // the open call made; "" when the command was deferred
  };
  // A command waits when the shell of its own kind is dirty, has been touched, and would come to
  // show a different document. So with m1 dirty, a click on m1 goes straight through and one on m2
  // waits, while a new geometry passes because the geometry shell is clean.
  const Row rows[] = {
      {"clean shell opens", Clean, "click", "m2", "tree_click(material|m2)"},
      {"untouched never prompts", Untouched, "dblclick", "m2", "tree_dblclick(material|m2)"},
      {"the shell's own document: click", Dirty, "click", "m1", "tree_click(material|m1)"},
      {"the shell's own document: dblclick", Dirty, "dblclick", "m1", "tree_dblclick(material|m1)"},
      {"the shell's own document: beside", Dirty, "beside", "m1", "open_beside(material|m1)"},
      {"another document: click", Dirty, "click", "m2", ""},
      {"another document: dblclick", Dirty, "dblclick", "m2", ""},
      {"another document: beside", Dirty, "beside", "m2", ""},
      {"new of the kind", Dirty, "new", "", ""},
      {"new of another kind", Dirty, "new_geo", "", "new_blank(geometry)"},
      {"new 3D with a clean geometry", Dirty, "new_3d", "", "new_blank_3d()"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Both are rebuilt for each row, since a prompt left open by a deferred row or a leftover
    // zero_touch would decide the next row's result.
    app.dirty_prompt = DirtyPrompt{};
    app.shells[0] = KindShell{};
    if (r.shell != Clean) dirty_material();
    if (r.shell == Untouched) app.shells[0].zero_touch = true;
    s.reply("tree_click", {R"({"ok":true})"});
    const std::string cmd = r.command;
    if (cmd == "click") app.do_open("material", r.key, true);
    else if (cmd == "dblclick") app.do_dblclick("material", r.key, true);
    else if (cmd == "beside") app.do_open_beside("material", r.key);
    else if (cmd == "new") app.do_new("material");
    else if (cmd == "new_geo") app.do_new("geometry");
    else app.do_new_geometry_3d();
    EXPECT_EQ(only(s, kOpenMethods), r.calls);
    // An empty calls column says two things at once: no open call went out, and the prompt must be
    // open in mode 7. A row that runs its command must leave the prompt closed in mode 0.
    const bool deferred = std::string(r.calls).empty();
    EXPECT_EQ(app.dirty_prompt.open, deferred);
    EXPECT_EQ(app.dirty_prompt.mode, deferred ? 7 : 0);
    // The prompt holds two sides of the switch. doc_id and label describe the dirty document being
    // left (d1, "Glass"), while key and action describe the command to replay. For "another
    // document: click" these are "m2" and "click"; for "new of the kind" the key is empty.
    if (deferred) {
      EXPECT_EQ(app.dirty_prompt.kind, "material");
      EXPECT_EQ(app.dirty_prompt.doc_id, "d1");
      EXPECT_EQ(app.dirty_prompt.label, "Glass");
      EXPECT_EQ(app.dirty_prompt.key, r.key);
      EXPECT_EQ(app.dirty_prompt.action, cmd);
    }
  }
}

// Calls the gate directly instead of through a command, because the label and focus are what it
// stores before returning true. True tells the caller to stop, as the command is now deferred.
TEST_F(CommandsTest, TheLabelFallsBackToTheKeyAndTheFocusIsRecorded) {
  dirty_material();
  app.shells[0].name[0] = '\0';
  EXPECT_TRUE(app.prompt_if_dirty_switch("material", "click", "m2", false));
  EXPECT_EQ(app.dirty_prompt.label, "m1");
  EXPECT_FALSE(app.dirty_prompt.focus);
  // A kind that matches no shell has nothing to lose, so the gate returns false and the caller may
  // go on.
  EXPECT_FALSE(app.prompt_if_dirty_switch("nothing", "click", "m2", true));
}

// The label must name the document even when it has no name of its own. A name is preferred to the
// key, as in the first row; a document with neither name nor key shows its untitled title; the key
// is used when both name and title are empty.
TEST_F(CommandsTest, TheSwitchPromptNamesAnUntitledDocumentByItsTitle) {
  struct Row {
    const char* name;
    const char* untitled;  // the document's untitled title in the workspace
    const char* key;
    const char* label;
  };
  const Row rows[] = {
      {"Glass", "", "m1", "Glass"},
      {"", "Untitled material 1", "", "Untitled material 1"},
      {"", "", "m1", "m1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    dirty_material();
    std::snprintf(app.shells[0].name, sizeof app.shells[0].name, "%s", r.name);
    app.shells[0].opened_key = r.key;
    // The untitled title isn't a shell field. It reaches the app through the workspace reply, so
    // the reply is scripted with the extra JSON member and then reconciled before the gate is
    // asked. For the second row the member reads "untitled_title":"Untitled material 1".
    ws::workspace(s, ws::reply({ws::doc("d1", r.key, std::string(R"(,"untitled_title":")") + r.untitled + "\"")}, {}));
    app.reconcile_editors_from_workspace();
    ASSERT_TRUE(app.prompt_if_dirty_switch("material", "new", "", true));
    EXPECT_EQ(app.dirty_prompt.label, r.label);
  }
}

TEST_F(CommandsTest, GateRefusals) {
  // Lost: the connection is gone and the session answers it as not writable.
  enum State { Down, ReadOnly, Busy, Lost };
  struct Row {
    const char* name;
    State state;
    std::function<void(App&)> command;
    const char* want;
  };
  // The two Lost rows fix the order of the checks. With both connected and writable false, the
  // answer must be "busy or down", not "read-only", so the connection has to be tested before the
  // write permission.
  const Row rows[] = {
      {"open, down", Down, [](App& a) { a.do_open("material", "m1", true); }, "cannot open: busy or down"},
      {"dblclick, busy", Busy, [](App& a) { a.do_dblclick("material", "m1", true); }, "cannot open: busy or down"},
      {"new, read-only", ReadOnly, [](App& a) { a.do_new("films"); }, "cannot create: read-only"},
      {"new, down", Down, [](App& a) { a.do_new("films"); }, "cannot create: busy or down"},
      {"refresh, busy", Busy, [](App& a) { a.do_refresh(); }, "cannot refresh: busy or down"},
      {"save, read-only", ReadOnly, [](App& a) { a.do_save_doc("d1"); }, "cannot save: read-only"},
      {"save, down", Down, [](App& a) { a.do_save_doc("d1"); }, "cannot save: busy or down"},
      {"new, lost", Lost, [](App& a) { a.do_new("films"); }, "cannot create: busy or down"},
      {"save, lost", Lost, [](App& a) { a.do_save_doc("d1"); }, "cannot save: busy or down"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Cleared for each row, because several rows expect the same text and a message left from the
    // row before would let a silent command pass.
    app.messages.clear();
    app.pending_error.clear();
    // Each state breaks the flags it is about: Down clears connected, ReadOnly clears writable,
    // Lost clears both, and Busy leaves both set and raises gate_busy.
    app.connected = r.state != Down && r.state != Lost;
    app.writable = r.state != ReadOnly && r.state != Lost;
    app.gate_busy = r.state == Busy;
    // The session's answer has to agree with the writable flag just set, so that a command which
    // asks the session again doesn't get back a permission this row took away.
    s.reply("remotes_json", {app.writable ? cmd::kRemotes : R"({"connected":"local","writable":false})"});
    r.command(app);
    EXPECT_EQ(app.pending_error, r.want);
    // The filter includes writeback_before_switch, so a refused refresh must stop before it writes
    // anything back, not just before the refresh call itself.
    EXPECT_EQ(only(s, {"tree_click", "tree_dblclick", "new_blank", "refresh", "save_doc", "writeback_before_switch"}),
              "");
  }
}

TEST_F(CommandsTest, ReferenceRevealAndPin) {
  // An empty key means there is nothing to refer to. Both commands return without a session call
  // and without a message.
  app.do_reveal_ref("material", "");
  app.do_pin_ref("material", "");
  EXPECT_EQ(s.calls(), "");
  EXPECT_TRUE(app.messages.empty());

  // While the queue runs, a reveal is turned down with a plain message and pending_error stays
  // empty. A refresh in the same state does set pending_error, as RefreshReadsTreesBeforeShells
  // checks.
  app.dirty_prompt.queue_active = true;
  app.do_reveal_ref("material", "m2");
  EXPECT_EQ(last(), "queue runs");
  EXPECT_TRUE(app.pending_error.empty());
  EXPECT_EQ(s.calls(), "");
  app.dirty_prompt.queue_active = false;

  // Reveal and pin keep the property window where it is.
  s.reply("tree_dblclick", {R"({"ok":true,"editor_id":"e1","action":"open_pinned","opened_key":"m2"})"});
  ws::workspace(s, ws::reply({ws::doc("d2", "m2")}, {ws::editor("e1", "d2")}));
  s.reply("focus_editor", {R"({"ok":true,"kind":"material","opened_key":"m2"})"});
  // Pinning goes out as a tree double-click. The reply names e1, which the scripted workspace also
  // holds, so the app can focus that editor. props_focus_request stays at -1 although the open
  // succeeded.
  app.do_pin_ref("material", "m2");
  EXPECT_EQ(only(s, {"tree_dblclick", "focus_editor"}), "tree_dblclick(material|m2) focus_editor(e1)");
  EXPECT_EQ(app.props_focus_request, -1);
  EXPECT_EQ(app.focused_editor_id, "e1");
}

// Fills the prompt by hand instead of deferring a real command, so that each recorded action,
// kind, key and focus can be replayed alone. An empty key is valid for "new" and "new_3d", which
// have no key, but makes a "click" do nothing.
TEST_F(CommandsTest, ReplayOfTheDeferredCommand) {
  struct Row {
    const char* action;
    const char* kind;
    const char* key;
    bool focus;
    const char* calls;
  };
  const Row rows[] = {
      {"click", "material", "m2", false, "tree_click(material|m2)"},
      {"dblclick", "material", "m2", true, "tree_dblclick(material|m2)"},
      {"beside", "films", "f1", true, "open_beside(films|f1)"},
      {"new", "geometry", "", false, "new_blank(geometry)"},
      {"new_3d", "geometry", "", false, "new_blank_3d()"},
      {"click", "material", "", true, ""},  // an empty key replays nothing
      {"click", "", "m2", true, ""},        // nor does an empty kind
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.action) + " " + r.key);
    app.dirty_prompt.mode = 7;
    app.dirty_prompt.kind = r.kind;
    app.dirty_prompt.doc_id = "d1";
    app.dirty_prompt.label = "Glass";
    app.dirty_prompt.key = r.key;
    app.dirty_prompt.action = r.action;
    app.dirty_prompt.focus = r.focus;
    // -1 means no request. Without this reset, a request made by an earlier row would hide a
    // replay that failed to make one, or fail a row that must not.
    app.props_focus_request = -1;
    const std::string reply = R"({"ok":true,"editor_id":"e1","action":"open_pinned"})";
    for (const char* m : kOpenMethods) s.reply(m, {reply});
    ws::workspace(s, ws::reply({}, {ws::editor("e1", "d9")}));
    // The focus reply repeats the row's kind, so that the replayed open ends on the property
    // window of that kind.
    s.reply("focus_editor", {std::string(R"({"ok":true,"kind":")") + r.kind + "\"}"});
    app.finish_pending_switch_open();
    EXPECT_EQ(only(s, kOpenMethods), r.calls);
    // The prompt must be back to its resting state even when nothing was replayed, otherwise the
    // same command could run again later. focus goes back to true, its default, also for rows that
    // had recorded false.
    EXPECT_EQ(app.dirty_prompt.mode, 0);
    EXPECT_TRUE(app.dirty_prompt.kind.empty() && app.dirty_prompt.key.empty() && app.dirty_prompt.action.empty());
    EXPECT_TRUE(app.dirty_prompt.focus);
    // A replayed new always brings its property window forward; an open as recorded.
    const bool is_new = std::string(r.action).compare(0, 3, "new") == 0;
    // With no open call there is no open result, so nothing could have asked for a property window
    // and the check below doesn't apply.
    if (std::string(r.calls).empty()) continue;
    // Example: "click" with focus false leaves the request at -1, while "new" with focus false
    // must still set it. The prefix test covers "new_3d" as well.
    EXPECT_EQ(app.props_focus_request != -1, is_new || r.focus);
  }
}

// ---------------------------------------------------------------- open result

TEST_F(CommandsTest, OpenResultByAction) {
  // Five actions are known to change what an editor shows, so its data is asked for again. An
  // action outside that set still gets the focus and the selection, but the editor's data is left
  // alone.
  struct Row {
    const char* action;
    bool recomputed;  // the editor's data was asked for again
  };
  const Row rows[] = {
      {"preview_open", true}, {"preview_swap", true}, {"open_pinned", true},
      {"open_beside", true},  {"new_blank", true},    {"something_else", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.action);
    app.editors.clear();
    app.editors.push_back(ws::make("e1", "d1", "material"));
    // One sample stands for the old data. The scripted plot_nk_json reply refuses, so a recomputed
    // editor ends with no samples and an untouched one keeps its single value; the size alone
    // tells them apart.
    app.editors[0].wl = {0.5f};
    ws::workspace(s, ws::reply({ws::doc("d1", "m1")}, {ws::editor("e1", "d1", "false")}));
    s.reply("focus_editor", {R"({"ok":true,"kind":"material","opened_key":"m1"})"});
    s.reply("plot_nk_json", {R"({"ok":false,"message":"no data"})"});
    // Reading the log empties it, which drops whatever the setup called.
    s.calls();
    app.shells[0].selected_tag = "glass";
    const std::string reply = std::string(R"({"ok":true,"editor_id":"e1","action":")") + r.action +
                              R"(","opened_key":"m1"})";
    // "old" is the selection to put back if the open failed. This reply succeeded, so the
    // selection must come from its opened_key, m1, and "old" must not appear.
    app.after_open_result("material", reply, "old", true);
    EXPECT_EQ(only(s, {"focus_editor", "plot_nk_json"}),
              r.recomputed ? "focus_editor(e1) plot_nk_json(d1)" : "focus_editor(e1)");
    ASSERT_EQ(app.editors.size(), 1u);
    // Recomputed data replaces what the editor showed; otherwise it stays.
    EXPECT_EQ(app.editors[0].wl.size(), r.recomputed ? 0u : 1u);
    EXPECT_EQ(app.focused_editor_id, "e1");
    EXPECT_EQ(app.shells[0].selected_key, "m1");
    // A leaf and a tag aren't selected together: choosing m1 clears the tag "glass" set above.
    EXPECT_EQ(app.shells[0].selected_tag, "");
    // The request holds the index of the kind, and 0 is material.
    EXPECT_EQ(app.props_focus_request, 0);
  }
}

TEST_F(CommandsTest, FailedAndEditorlessOpenResults) {
  // Refused: the message, the shell read again, the tree selection put back.
  app.shells[1].selected_key = "new";
  app.after_open_result("geometry", R"({"ok":false,"message":"gone"})", "before", true);
  EXPECT_EQ(app.pending_error, "gone");
  EXPECT_EQ(app.shells[1].selected_key, "before");
  // workspace_json is in the filter to show that it isn't called: a refused open rereads the shell
  // but has no editor changes to fetch.
  EXPECT_EQ(only(s, {"shell_json", "workspace_json"}), "shell_json(geometry)");

  // Refused without a message: the whole reply.
  app.pending_error.clear();
  // Without a message field the raw reply is shown, so that a refusal isn't silent.
  app.after_open_result("films", R"({"ok":false})", "", true);
  EXPECT_EQ(app.pending_error, R"({"ok":false})");
  s.calls();

  // No editor named: the shell is read again and the key still selected.
  app.pending_error.clear();
  app.after_open_result("films", R"({"ok":true,"opened_key":"f3"})", "", true);
  // No editor_id means there is nothing to focus, hence focus_editor is filtered for and expected
  // to be missing.
  EXPECT_EQ(only(s, {"shell_json", "focus_editor"}), "shell_json(films)");
  EXPECT_EQ(app.shells[2].selected_key, "f3");
  EXPECT_TRUE(app.pending_error.empty());

  // A failed tree_click puts the selection back on the leaf selected before.
  app.shells[0].selected_key = "m1";
  s.reply("tree_click", {R"({"ok":false,"message":"no such key"})"});
  // Here do_open itself has to remember the earlier selection and hand it on, unlike the direct
  // calls above, where the test passes it in.
  app.do_open("material", "zz", true);
  EXPECT_EQ(app.shells[0].selected_key, "m1");
  EXPECT_EQ(app.pending_error, "no such key");
}

// ---------------------------------------------------------------- save and refresh

class SaveTest : public CommandsTest {
 protected:
  // Sets up the state a save needs: a material shell showing d1 with fields to write back, and a
  // doc_meta entry that lets do_save_doc find the kind from the id alone. Tests change single
  // parts of this to reach the other paths.
  void SetUp() override {
    CommandsTest::SetUp();
    KindShell& sh = shells[0];
    sh.has_object = true;
    sh.doc_id = "d1";
    sh.payload = R"({"a":1})";
    std::snprintf(sh.name, sizeof sh.name, "%s", "N");
    std::snprintf(sh.tags, sizeof sh.tags, "%s", "t1,t2");
    app.doc_meta["d1"].kind = "material";
  }
  // A reference to the app's own array, not a copy, so that changes made here are what the
  // commands see. The indices are 0 material, 1 geometry and 2 films.
  KindShell (&shells)[3] = app.shells;
};

// A variable, not a member: a member's list would outlive its array.
const std::initializer_list<const char*> kSaveCalls = {"set_shell",  "apply_payload_json", "set_view", "save_doc",
                                                       "shell_json", "tree_flat",          "plot_nk_json"};

// The order matters. The shell's fields, payload and view must reach the session before save_doc,
// or the save would store older content. Shell, trees and plots are read afterwards, so that they
// show the saved state.
TEST_F(SaveTest, ExactSequenceForTheShownDocument) {
  s.reply("save_doc", {R"({"ok":true})"});
  ws::workspace(s, ws::reply({ws::doc("d1", "m1")}, {ws::editor("e1", "d1", "false"), ws::editor("e2", "d1", "false")}));
  // Taken before the save, because the save rereads the shell and the expected text needs the view
  // as it was sent.
  const std::string view = view_json_text(shells[0].view);
  EXPECT_TRUE(app.do_save("material"));
  // All three trees are reread although one material was saved. plot_nk_json(d1) appears twice
  // because two editors, e1 and e2, show d1 and each is recomputed.
  EXPECT_EQ(only(s, kSaveCalls), "set_shell(material|N|t1,t2|) apply_payload_json(material|{\"a\":1}) set_view(material|" +
                                     view +
                                     ") save_doc(d1) shell_json(material) tree_flat(material) tree_flat(geometry) "
                                     "tree_flat(films) plot_nk_json(d1) plot_nk_json(d1)");
  EXPECT_EQ(last(), "saved");
  EXPECT_EQ(app.messages.back().level, MsgInfo);
  // The test adds no editors itself; both come from the workspace reply that the save reads. The
  // save must also leave both pinned.
  ASSERT_EQ(app.editors.size(), 2u);
  EXPECT_TRUE(app.editors[0].pinned && app.editors[1].pinned);
}

// Fields are written back when the shell shows the document being saved. With d7 in the window,
// the shell's name and payload belong to d7, and sending them before saving d1 would mix up two
// documents. An empty payload is skipped, while the other fields are still sent.
TEST_F(SaveTest, WhatIsWrittenBackFirst) {
  struct Row {
    const char* name;
    const char* shell_doc;
    const char* payload;
    const char* calls;
  };
  const Row rows[] = {
      {"another document in the window", "d7", R"({"a":1})", "save_doc(d1)"},
      {"empty payload", "d1", "", "set_shell save_doc(d1)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The shell is filled again for each row because the save before it reread the shell and may
    // have changed these fields.
    shells[0].has_object = true;
    shells[0].doc_id = r.shell_doc;
    shells[0].payload = r.payload;
    app.editors.clear();
    app.editors.push_back(ws::make("e1", "d1", "material"));
    app.doc_meta.clear();  // the kind comes from the editor
    s.reply("save_doc", {R"({"ok":true})"});
    s.calls();
    EXPECT_TRUE(app.do_save_doc("d1"));
    std::string calls = only(s, {"set_shell", "apply_payload_json", "save_doc"});
    // Cuts the arguments, which don't matter here. "set_shell(material|N|t1,t2|) save_doc(d1)"
    // becomes "set_shell save_doc(d1)". This relies on no argument containing a closing
    // parenthesis.
    if (calls.compare(0, 10, "set_shell(") == 0) calls = "set_shell" + calls.substr(calls.find(')') + 1);
    EXPECT_EQ(calls, r.calls);
  }
}

TEST_F(SaveTest, FailuresAndSaveAsRequests) {
  // Nobody knows the document.
  app.doc_meta.clear();
  // With the metadata cleared and no editor on d9, neither source can supply a kind, so the save
  // stops before any save_doc call.
  EXPECT_FALSE(app.do_save_doc("d9"));
  EXPECT_EQ(app.pending_error, "no such document");
  EXPECT_EQ(only(s, {"save_doc"}), "");

  // An empty id: false and nothing shown.
  app.pending_error.clear();
  // An empty id and an empty shell mean there is nothing to save, which isn't an error. The caller
  // gets false, but the user sees no message and the session gets no call.
  EXPECT_FALSE(app.do_save_doc(""));
  EXPECT_FALSE(app.do_save("geometry"));  // its shell holds no document
  EXPECT_TRUE(app.pending_error.empty());
  EXPECT_EQ(s.calls(), "");

  // A refused save without a save-as request: the session's message.
  app.doc_meta["d1"].kind = "material";
  s.reply("save_doc", {R"({"ok":false,"message":"disk full"})"});
  EXPECT_FALSE(app.do_save_doc("d1"));
  EXPECT_EQ(app.pending_error, "disk full");
  // -1 means that no save-as is asked for. A plain refusal such as a full disk must not open one.
  EXPECT_EQ(app.save_as_kind, -1);
}

// The resume flag says whether the prompt goes on once the save-as is done. It must be true in
// modes 2, 5, 6 and 7 and also whenever the queue is active, even in mode 0. It has to be assigned
// on every request, not just raised, as the first row shows.
TEST_F(SaveTest, SaveAsRequestTiesToThePromptOnlyWhenItIsInvolved) {
  struct Row {
    int mode;
    bool queue;
    bool resume_before;
    bool resume;
  };
  const Row rows[] = {
      {0, false, true, false},  // a value left from an earlier request does not stick
      {0, false, false, false}, {2, true, false, true}, {5, true, false, true},
      {6, false, false, true},  {7, false, false, true}, {0, true, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.mode) + (r.queue ? " queue" : ""));
    app.dirty_prompt.mode = r.mode;
    app.dirty_prompt.queue_active = r.queue;
    app.save_as_resume = r.resume_before;
    app.save_as_kind = -1;
    app.pending_error.clear();
    shells[0].has_object = true;
    shells[0].doc_id = "d1";
    // This refusal carries no message and no save-as field. The request is found in the shell read
    // afterwards, whose save_as_pending turns the failure into a question for the user, so
    // pending_error must stay empty.
    s.reply("save_doc", {R"({"ok":false})"});
    s.reply("shell_json", {R"({"ok":true,"connected":true,"writable":true,"save_as_pending":true,"save_as_key":"new_1"})"});
    EXPECT_FALSE(app.do_save("material"));
    // 0 is the index of the material shell, which now holds the proposed key.
    EXPECT_EQ(app.save_as_kind, 0);
    EXPECT_TRUE(shells[0].save_as_pending);
    EXPECT_STREQ(shells[0].save_as_key, "new_1");
    EXPECT_EQ(app.save_as_resume, r.resume);
    EXPECT_TRUE(app.pending_error.empty()) << app.pending_error;
  }
}

// Both rows ask for a save-as, but the message is passed on just for the deleted object, where the
// user couldn't otherwise know why a key is wanted. "needs a key" is dropped, since the save-as
// itself already says that.
TEST_F(SaveTest, ASaveAsRequestForADeletedObjectSaysWhyInTheBar) {
  struct Row {
    const char* name;
    const char* reply;
    const char* shown;  // newest message afterwards
  };
  const Row rows[] = {
      {"deleted elsewhere", R"({"ok":false,"save_as_pending":true,"deleted":true,"message":"m1 was deleted"})",
       "m1 was deleted"},
      {"untitled", R"({"ok":false,"save_as_pending":true,"message":"needs a key"})", "(none)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    app.messages.clear();
    app.save_as_kind = -1;
    s.reply("save_doc", {r.reply});
    // Unlike the previous test, this reply still names d1 as the shown document. The tags arrive
    // as a JSON array and must end up in the edit buffer as one text, "a,b".
    s.reply("shell_json", {R"({"ok":true,"connected":true,"writable":true,"has_object":true,"doc_id":"d1",)"
                           R"("save_as_pending":true,"save_as_key":"m1","save_as_tags":["a","b"]})"});
    EXPECT_FALSE(app.do_save_doc("d1"));
    EXPECT_EQ(app.save_as_kind, 0);
    EXPECT_STREQ(shells[0].save_as_key, "m1");
    EXPECT_STREQ(shells[0].save_as_tags, "a,b");
    EXPECT_TRUE(app.pending_error.empty()) << app.pending_error;
    EXPECT_EQ(last(), r.shown);
    // The untitled row posts nothing, and back() on an empty list is undefined, hence the guard.
    if (!app.messages.empty()) { EXPECT_EQ(app.messages.back().level, MsgWarning); }
  }
}

// A refresh reports what the session closed as a warning, and stays quiet when nothing was closed
// or no reply came. In all three cases both editors must end up stale.
TEST_F(SaveTest, RefreshNamesWhatItClosedAndRecomputesEveryEditor) {
  struct Row {
    const char* name;
    const char* reply;
    const char* shown;  // newest message afterwards
  };
  const Row rows[] = {
      {"closed one", R"({"ok":true,"message":"m3 closed: deleted","closed":[{"doc_id":"d3","key":"m3"}]})",
       "m3 closed: deleted"},
      {"closed none", R"({"ok":true,"message":"","closed":[]})", "(none)"},
      {"no reply", "", "(none)"},
  };
  const std::string material =
      ws::reply({ws::doc("d1", "m1"), ws::doc("d2", "m2")}, {ws::editor("e1", "d1"), ws::editor("e2", "d2")});
  ws::workspace(s, material);
  // Creates e1 and e2 once, before the loop; the rows then reuse them.
  app.reconcile_editors_from_workspace();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    app.messages.clear();
    // Cleared for each row, so that the stale marks checked below come from this row's refresh.
    for (VisEditor& ed : app.editors) ed.stale = false;
    ws::workspace(s, material);
    s.reply("refresh", {r.reply});
    app.do_refresh();
    EXPECT_TRUE(app.pending_error.empty()) << app.pending_error;
    EXPECT_EQ(last(), r.shown);
    if (!app.messages.empty()) { EXPECT_EQ(app.messages.back().level, MsgWarning); }
    // A reread object, or one an editor's document refers to, may have changed.
    EXPECT_EQ(ws::editors(app), "e1:d1:material:stale e2:d2:material:stale");
  }
}

TEST_F(SaveTest, RefreshDropsTheEditorsOfDocumentsTheSessionUnloaded) {
  ws::workspace(s, ws::reply({ws::doc("d1", "m1"), ws::doc("d2", "m2")}, {ws::editor("e1", "d1"), ws::editor("e2", "d2")}));
  app.reconcile_editors_from_workspace();
  // The focus is put on the editor that is about to vanish, to show that the refresh doesn't leave
  // an id behind that no editor has.
  app.focused_editor_id = "e2";
  // m2 was deleted elsewhere: the refresh unloads d2 and closes e2.
  ws::workspace(s, ws::reply({ws::doc("d1", "m1")}, {ws::editor("e1", "d1")}));
  s.calls();
  app.do_refresh();
  EXPECT_EQ(ws::editors(app), "e1:d1:material:stale");
  EXPECT_TRUE(app.focused_editor_id.empty());
  EXPECT_EQ(app.find_doc_meta("d2"), nullptr);
  const std::string calls = only(s, {"refresh", "workspace_json"});
  // Just the first call is compared, so the number of workspace reads is left open. What counts is
  // that none comes before the refresh, as it would still list d2 and e2.
  EXPECT_EQ(calls.substr(0, calls.find(' ')), "refresh()");
}

TEST_F(SaveTest, RefreshReadsTreesBeforeShells) {
  app.do_refresh();
  // The write-back for all three kinds comes before the refresh, and the rereads come after it,
  // each group in the order material, geometry, films.
  EXPECT_EQ(only(s, {"writeback_before_switch", "refresh", "tree_flat", "shell_json"}),
            "writeback_before_switch(material) writeback_before_switch(geometry) writeback_before_switch(films) "
            "refresh() tree_flat(material) tree_flat(geometry) tree_flat(films) shell_json(material) "
            "shell_json(geometry) shell_json(films)");

  // A running queue blocks the refresh before its first step, the write-back included. The
  // filtered log is empty here because the earlier only() already consumed the first refresh's
  // calls.
  app.dirty_prompt.queue_active = true;
  app.do_refresh();
  EXPECT_EQ(app.pending_error, "queue runs");
  EXPECT_EQ(app.messages.back().level, MsgError);
  EXPECT_EQ(only(s, {"writeback_before_switch", "refresh", "tree_flat", "shell_json"}), "");
}

// ---------------------------------------------------------------- tree selection

// Leaves m1 and m2 under the tag "t" in the material tree; m1 is the shown
// and selected document.
struct TreeWorld : World {
  TreeWorld() {
    // Leaf indices follow this order: 0 is m1 and 1 is m2. The tests below click leaf 1, the
    // document that isn't shown.
    app.shells[0].tree = {{"t", {{"m1", "M1"}, {"m2", "M2"}}}};
    app.shells[0].selected_key = "m1";
  }
  // The menu first, as in the program (a menu bar appearing later would
  // take the focus and close the popups).
  void frame() {
    ui.frame(app, [this] {
      app.draw_menu();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(300, 400));
      app.draw_tree(0);
    });
  }
  // The leaves are drawn in a child region of the tree window, and item identities are seeded by
  // that region. It is null until a frame has drawn the tree, so callers run frame() first.
  ImGuiWindow* tree_region() {
    ImGuiWindow* w = ImGui::FindWindowByName(app.tree_window_title(0).c_str());
    return w && !w->DC.ChildWindows.empty() ? w->DC.ChildWindows[0] : nullptr;
  }
  // The identity of leaf j of the tag's group, and of the group's node.
  static ImGuiID scope_of(ImGuiWindow* region, const std::string& tag) {
    // Repeats the identity ImGui computes for the tag's scope: the tag's bytes are hashed to an
    // int, and that int is hashed with the region's ID as seed, as PushID(int) does. If draw_tree
    // changes how it pushes identities, this and leaf_scope must change with it, or the tests will
    // look for items that don't exist.
    const int tag_id = static_cast<int>(ImHashData(tag.data(), tag.size(), 0));
    return ImHashData(&tag_id, sizeof tag_id, region->ID);
  }
  // An open group node pushes its own identity for its leaves.
  ImGuiID leaf_scope(int j) {
    const ImGuiID node = ImHashStr("group", 0, scope_of(tree_region(), "t"));
    return ImHashData(&j, sizeof j, node);
  }
  // The group opened, then a click of the mouse button on leaf j (the
  // item's own rectangle); `extra` runs in each frame after the tree.
  void click_leaf(int j, int button = 0, const std::function<void()>& extra = {}) {
    // The first frame creates the region. The group's open state is then written straight into the
    // region's storage under the node's identity, and the next frame draws the leaves.
    frame();
    ImGuiWindow* region = tree_region();
    ASSERT_NE(region, nullptr);
    region->StateStorage.SetInt(ImHashStr("group", 0, scope_of(region, "t")), 1);
    frame();
    const ImGuiID leaf = ImHashStr("leaf", 0, leaf_scope(j));
    ImGui::FocusWindow(region);
    // Makes the leaf the navigation item, so that ImGui records its rectangle in NavRectRel when
    // the next frame draws it. This spares the test from knowing row heights or the layout.
    ImGui::SetFocusID(leaf, region);
    frame();
    ImGuiIO& io = ImGui::GetIO();
    // NavRectRel is relative to the window and the mouse position is absolute, hence the
    // conversion.
    io.MousePos = ImGui::WindowRectRelToAbs(region, region->NavRectRel[0]).GetCenter();
    // Hover, press and release each get a frame of their own, because ImGui compares the button's
    // state from one frame to the next to detect a click.
    frame();
    io.MouseDown[button] = true;
    frame();
    io.MouseDown[button] = false;
    frame();
  }
  HeadlessUi ui;
};

// The click itself must not move the selection. It follows the result of the open, so a refused or
// deferred open leaves m1 marked, matching the document still shown.
TEST(TreeSelection, AClickSelectsTheLeafOnlyOnceTheOpenShowsIt) {
  enum Outcome { Opens, Fails, Deferred };
  struct Row {
    const char* name;
    Outcome outcome;
    const char* selected;  // afterwards
  };
  const Row rows[] = {
      {"opened", Opens, "m2"},
      {"the open fails", Fails, "m1"},
      {"deferred behind the prompt, then cancelled", Deferred, "m1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new world for each row, so that no prompt, selection or call carries over.
    TreeWorld w;
    if (r.outcome == Deferred) w.dirty_material();
    w.s.reply("tree_click", {r.outcome == Fails ? R"({"ok":false,"message":"gone"})"
                                                : R"({"ok":true,"opened_key":"m2"})"});
    w.click_leaf(1);
    EXPECT_EQ(only(w.s, {"tree_click"}), r.outcome == Deferred ? "" : "tree_click(material|m2)");
    if (r.outcome == Deferred) {
      ASSERT_TRUE(w.app.dirty_prompt.open);
      EXPECT_EQ(w.app.shells[0].selected_key, "m1");  // while the prompt asks
      w.app.cancel_dirty_prompt();
    }
    if (r.outcome == Fails) { EXPECT_EQ(w.app.pending_error, "gone"); }
    EXPECT_EQ(w.app.shells[0].selected_key, r.selected);
    // The tree still counts as the focused one, whatever became of the open.
    EXPECT_EQ(w.app.focused_tree_kind, 0);
  }
}

TEST(TreeSelection, EscapeClosesAnOpenContextMenuFirst) {
  TreeWorld w;
  w.app.writable = false;  // no protection query while the menu is open
  w.click_leaf(1, 1);
  // The popup's identity is the hash of its name within the leaf's scope, so this finds the menu
  // of leaf 1 and no other. AnyPopupLevel searches the whole stack of open popups, as the query is
  // made outside the code that draws the menu.
  const ImGuiID menu = ImHashStr("leaf_ctx", 0, w.leaf_scope(1));
  ASSERT_TRUE(ImGui::IsPopupOpen(menu, ImGuiPopupFlags_AnyPopupLevel));
  // One idle frame shows that the menu stays open by itself, so its closing below is due to
  // Escape.
  w.frame();
  ASSERT_TRUE(ImGui::IsPopupOpen(menu, ImGuiPopupFlags_AnyPopupLevel));
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[GLFW_KEY_ESCAPE] = true;
  w.frame();
  io.KeysDown[GLFW_KEY_ESCAPE] = false;
  w.frame();
  EXPECT_FALSE(ImGui::IsPopupOpen(menu, ImGuiPopupFlags_AnyPopupLevel));
}

// While its menu is open, the right-clicked leaf m2 is marked to show what the menu acts on. Once
// the menu closes, the mark must return to the shown document, which is m1 unless the open beside
// has put m2 there.
TEST(TreeSelection, OnceALeafMenuClosesTheTreeMarksTheShownDocument) {
  enum Ending { Escape, BesideCancelled, BesideOpened };
  struct Row {
    const char* name;
    Ending ending;
    const char* selected;  // afterwards
  };
  const Row rows[] = {
      {"dismissed", Escape, "m1"},
      {"open beside deferred behind the prompt, then cancelled", BesideCancelled, "m1"},
      {"open beside done", BesideOpened, "m2"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TreeWorld w;
    w.app.writable = false;  // no protection query while the menu is open
    w.dirty_material();
    // dirty_material() supplies the shown document, but just the cancelled case may keep it dirty;
    // otherwise the prompt would also stop the open that has to succeed.
    w.app.shells[0].dirty = r.ending == BesideCancelled;
    w.s.reply("open_beside", {R"({"ok":true,"opened_key":"m2"})"});
    // Read after a successful open beside. It reports m2 as the shown document, which is why the
    // mark ends on m2 in that row.
    w.s.reply("shell_json", {R"({"ok":true,"connected":true,"writable":false,"has_object":true,)"
                             R"("doc_id":"d2","opened_key":"m2"})"});
    w.click_leaf(1, 1);
    const ImGuiID menu = ImHashStr("leaf_ctx", 0, w.leaf_scope(1));
    ASSERT_TRUE(ImGui::IsPopupOpen(menu, ImGuiPopupFlags_AnyPopupLevel));
    EXPECT_EQ(w.app.shells[0].selected_key, "m2");  // while the menu is open
    ImGuiIO& io = ImGui::GetIO();
    if (r.ending == Escape) {
      io.KeysDown[GLFW_KEY_ESCAPE] = true;
      w.frame();
      io.KeysDown[GLFW_KEY_ESCAPE] = false;
    } else {
      char name[32];
      // ImGui names a popup's window after its identity in this form, which gives access to the
      // window that holds the menu items.
      std::snprintf(name, sizeof name, "##Popup_%08x", menu);
      ImGuiWindow* popup = ImGui::FindWindowByName(name);
      ASSERT_NE(popup, nullptr);
      // The item's identity is the hash of its visible label with the popup's ID as seed, so this
      // text must match the menu's label exactly. The rectangle is then found as in click_leaf.
      ImGui::SetFocusID(ImHashStr("在旁打开", 0, popup->ID), popup);
      w.frame();
      io.MousePos = ImGui::WindowRectRelToAbs(popup, popup->NavRectRel[0]).GetCenter();
      w.frame();
      io.MouseDown[0] = true;
      w.frame();
      io.MouseDown[0] = false;
    }
    // The first frame carries the release of the key or button; the second gives the tree one more
    // pass after it.
    w.frame();
    w.frame();
    EXPECT_FALSE(ImGui::IsPopupOpen(menu, ImGuiPopupFlags_AnyPopupLevel));
    EXPECT_EQ(only(w.s, {"open_beside"}), r.ending == BesideOpened ? "open_beside(material|m2)" : "");
    if (r.ending == BesideCancelled) {
      ASSERT_TRUE(w.app.dirty_prompt.open);
      w.app.cancel_dirty_prompt();
    }
    EXPECT_EQ(w.app.shells[0].selected_key, r.selected);
  }
}

// The selection follows the shell read after the command, not the one before. A new document has
// no opened_key, so the mark m1 must be cleared, and the tag "glass" has to go in every row.
TEST(TreeSelection, AfterNewAndReconnectTheTreeMarksTheShownDocument) {
  struct Row {
    const char* name;
    const char* shell;     // shell_json of the material kind afterwards
    const char* selected;  // the material tree's selection afterwards
  };
  const Row rows[] = {
      {"new", R"({"ok":true,"connected":true,"writable":true,"has_object":true,"doc_id":"d9"})", ""},
      {"reconnect, a document shown",
       R"({"ok":true,"connected":true,"writable":true,"has_object":true,"doc_id":"d5","opened_key":"m5"})", "m5"},
      {"reconnect, nothing shown", cmd::kNoDocShell, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    World w;
    w.app.shells[0].selected_key = "m1";
    w.app.shells[0].selected_tag = "glass";
    w.s.reply("shell_json", {r.shell});
    // The row's name chooses the command, so renaming the "new" row would send it down the
    // reconnect path.
    if (std::string(r.name) == "new") {
      w.s.reply("new_blank", {R"({"ok":true,"editor_id":"e9","action":"new_blank"})"});
      w.app.do_new("material");
      EXPECT_EQ(only(w.s, {"new_blank"}), "new_blank(material)");
    } else {
      // An empty list of unsaved documents, so the reconnect has nothing to ask about and the
      // connection call goes out.
      w.s.reply("dirty_queue_json", {R"({"entries":[]})"});
      w.app.do_reconnect_panel("other");
      EXPECT_EQ(only(w.s, {"set_connection"}), "set_connection(other)");
    }
    EXPECT_EQ(w.app.shells[0].selected_key, r.selected);
    EXPECT_TRUE(w.app.shells[0].selected_tag.empty());
  }
}

// ---------------------------------------------------------------- Ctrl+S

TEST(SaveShortcut, ADocumentValidationRefusesIsNotSavedAndTheMessageIsPosted) {
  // Validation comes between the shortcut and the save. A refusal stops before save_doc and posts
  // the first error in the list, here "name missing" and not "bad tag". It is posted as a message,
  // so pending_error stays empty.
  struct Row {
    const char* name;
    const char* validation;  // validate_doc reply
    const char* calls;
    const char* message;     // newest message afterwards
  };
  const Row rows[] = {
      {"refused", R"({"ok":false,"errors":[{"path":"name","message":"name missing"},{"path":"tags","message":"bad tag"}]})",
       "validate_doc(material)", "name missing"},
      {"valid", R"({"ok":true,"errors":[]})", "validate_doc(material) save_doc(d1)", "saved"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    World w;
    HeadlessUi ui;
    w.dirty_material();
    ws::workspace(w.s, ws::reply({ws::doc("d1", "m1")}, {ws::editor("e1", "d1")}));
    // The shortcut needs a focused editor that belongs to a known document; reconciling creates e1
    // on d1 before e1 is given the focus.
    w.app.reconcile_editors_from_workspace();
    w.app.focused_editor_id = "e1";
    w.s.reply("validate_doc", {r.validation});
    w.s.reply("save_doc", {R"({"ok":true})"});
    w.s.calls();
    ImGuiIO& io = ImGui::GetIO();
    // The keys are held for one frame and released in the next. The expected calls contain a
    // single validation and at most one save, so one press must not trigger twice.
    io.KeysDown[GLFW_KEY_S] = true;
    io.KeyCtrl = true;
    ui.frame(w.app, [&] { w.app.draw_menu(); });
    io.KeysDown[GLFW_KEY_S] = false;
    io.KeyCtrl = false;
    ui.frame(w.app, [&] { w.app.draw_menu(); });
    EXPECT_EQ(only(w.s, {"validate_doc", "save_doc"}), r.calls);
    EXPECT_EQ(w.last(), r.message);
    EXPECT_TRUE(w.app.pending_error.empty()) << w.app.pending_error;
  }
}

}  // namespace
