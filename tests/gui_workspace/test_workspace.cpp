// The editor mirror of the session's workspace: reconciliation, lookups,
// focus replies, MRU order, pinning and the close flows, against a canned
// session in the real interpreter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app.h"
#include "canned_session.h"
#include "gui_json.h"
#include "i18n.h"
#include "mesh_gl.h"
#include "workspace_fixtures.h"

using namespace lumra_gui;
using canned::Canned;
using ws::only;

namespace {

// ---------------------------------------------------------------- reconciliation

TEST(Reconcile, AsksEveryKindAndMirrorsEditorsInOrder) {
  Canned s;
  App app(s.py);
  // New editors copy this name into their own colormap, which the last check reads back.
  copy_utf8_cut(app.default_colormap, sizeof app.default_colormap, "viridis");
  // The replies are given in the order the kinds are asked: material, then geometry. e3 names
  // document d2, which has no document entry, and is mirrored all the same.
  ws::workspace(s, ws::reply({ws::doc("d1", "glass")}, {ws::editor("e1", "d1", "false"), ws::editor("e2", "d1")}),
                ws::reply({}, {ws::editor("e3", "d2", "true")}));
  app.reconcile_editors_from_workspace();
  EXPECT_EQ(s.calls(), "workspace_json() workspace_json(material) workspace_json(geometry) workspace_json(films)");
  // The text form is id:document:kind plus marks. e1 was sent as not pinned and shows as preview,
  // e2 has no pinned value and counts as pinned. New editors start stale, so their results are
  // computed when they are drawn.
  EXPECT_EQ(ws::editors(app), "e1:d1:material:preview:stale e2:d1:material:stale e3:d2:geometry:stale");
  const VisEditor& e = app.editors[0];
  EXPECT_TRUE(e.open);
  EXPECT_FALSE(e.show_alpha);
  EXPECT_TRUE(e.show_legend);
  EXPECT_TRUE(e.show_axes);
  EXPECT_EQ(e.eps_component, 2);
  EXPECT_STREQ(e.colormap, "viridis");
}

TEST(Reconcile, ExistingEditors) {
  // material and geometry are the session's answers for those two kinds; want is the editor list
  // afterwards, in the same text form, with closed added for a window that is shut.
  struct Case {
    const char* name;
    std::string material, geometry;
    std::string want;
  } cases[] = {
      {"nothing listed removes all", ws::reply({}, {}), ws::reply({}, {}), ""},
      {"empty doc_id counts as not listed", ws::reply({}, {ws::editor("a", ""), ws::editor("b", "d2")}),
       ws::reply({}, {}), "b:d2:material"},
      {"empty editor_id is skipped", ws::reply({}, {ws::editor("", "d9"), ws::editor("a", "d1")}), ws::reply({}, {}),
       "a:d1:material"},
      {"same id under two kinds: one editor of the later kind",
       ws::reply({}, {ws::editor("a", "d1"), ws::editor("b", "d2")}), ws::reply({}, {ws::editor("a", "d1")}),
       "a:d1:geometry b:d2:material"},
      {"unchanged document keeps results, reopens, refreshes pinned",
       ws::reply({}, {ws::editor("a", "d1", "false"), ws::editor("b", "d2")}), ws::reply({}, {}),
       "a:d1:material:preview b:d2:material"},
      {"re-targeted editor is cleared and stale", ws::reply({}, {ws::editor("a", "d7"), ws::editor("b", "d2")}),
       ws::reply({}, {}), "a:d7:material:stale b:d2:material"},
  };
  for (const Case& c : cases) {
    Canned s;
    App app(s.py);
    // a starts with its window closed, so a want text without the closed mark also shows that
    // reconciliation reopened it.
    app.editors.push_back(ws::make("a", "d1", "material", false));
    app.editors.push_back(ws::make("b", "d2", "material"));
    // Sample results on a: they tell an editor that was kept from one that was cleared.
    app.editors[0].plot_ok = true;
    app.editors[0].wl = {0.5f};
    // gone has no editor, so it must leave the list in every case, while b and a keep their order
    // if they are still listed.
    app.editor_mru = {"b", "a", "gone"};
    app.focused_editor_id = "a";
    app.editor_focus_request = "b";
    ws::workspace(s, c.material, c.geometry);
    app.reconcile_editors_from_workspace();
    EXPECT_EQ(ws::editors(app), c.want) << c.name;
    const VisEditor* a = app.find_editor("a");
    // The document id alone decides whether results survive. In the two-kinds case a changes from
    // material to geometry but still shows d1, so it keeps its results and is not marked stale.
    if (a && a->doc_id == "d1") {
      EXPECT_TRUE(a->plot_ok) << c.name;
      EXPECT_EQ(a->wl.size(), 1u) << c.name;
    }
    // A new document makes the old curves wrong for this editor, so they go at once and do not
    // wait for the recompute.
    if (a && a->doc_id == "d7") {
      EXPECT_FALSE(a->plot_ok) << c.name;
      EXPECT_TRUE(a->wl.empty()) << c.name;
    }
    // The MRU, focus and focus request keep only listed ids, in order.
    std::string mru;
    // Builds the expected order from the editors that are left: with both present it is "b a",
    // with only b it is "b".
    for (const char* id : {"b", "a"})
      if (app.find_editor(id)) mru += (mru.empty() ? "" : " ") + std::string(id);
    EXPECT_EQ(ws::list(app.editor_mru), mru) << c.name;
    // Reconciliation drops a focus whose editor is gone but picks no successor; the close flow
    // does that.
    EXPECT_EQ(app.focused_editor_id, a ? "a" : "") << c.name;
    EXPECT_EQ(app.editor_focus_request, app.find_editor("b") ? "b" : "") << c.name;
  }
}

TEST(Reconcile, DocumentTable) {
  Canned s;
  App app(s.py);
  // An entry the session no longer lists: it must vanish, since the table is replaced and not
  // merged.
  app.doc_meta["old"] = DocMeta{};
  ws::workspace(s,
                ws::reply({ws::doc("d1", "k1", R"(,"name":"N","untitled_title":"U","dirty":true,"zero_touch":false)"),
                           ws::doc("", "dropped"), ws::doc("d2", "k2")},
                          {}),
                ws::reply({ws::doc("d2", "k2g")}, {}));
  app.reconcile_editors_from_workspace();
  // Four entries were sent. The one with an empty id is dropped and the two for d2 share one slot,
  // which leaves d1 and d2.
  EXPECT_EQ(app.doc_meta.size(), 2u);
  EXPECT_EQ(app.find_doc_meta("old"), nullptr);
  const DocMeta* d1 = app.find_doc_meta("d1");
  ASSERT_NE(d1, nullptr);
  EXPECT_EQ(d1->kind, "material");
  EXPECT_EQ(d1->opened_key, "k1");
  EXPECT_EQ(d1->name, "N");
  EXPECT_EQ(d1->untitled_title, "U");
  EXPECT_TRUE(d1->dirty);
  EXPECT_FALSE(d1->zero_touch);
  const DocMeta* d2 = app.find_doc_meta("d2");  // the later kind's entry replaces the earlier
  ASSERT_NE(d2, nullptr);
  EXPECT_EQ(d2->kind, "geometry");
  EXPECT_EQ(d2->opened_key, "k2g");
  // Flags absent from the reply read as not dirty and never touched, a pair that gives no star in
  // the window title.
  EXPECT_FALSE(d2->dirty);
  EXPECT_TRUE(d2->zero_touch);
}

TEST(Reconcile, FailureLeavesTheMirror) {
  Canned s;
  App app(s.py);
  app.editors.push_back(ws::make("a", "d1", "material"));
  app.doc_meta["d1"] = DocMeta{};
  s.fail("workspace_json");
  // The exception passes through reconcile to its caller, which has to handle it. It leaves before
  // the mirror is changed, so editors and documents stay as they were.
  EXPECT_EQ(canned::error_of([&] { app.reconcile_editors_from_workspace(); }), "workspace_json: broke");
  EXPECT_EQ(ws::editors(app), "a:d1:material");
  EXPECT_NE(app.find_doc_meta("d1"), nullptr);
}

// ---------------------------------------------------------------- records and lookups

TEST(EditorRecords, ClearResultsKeepsIdentityAndSettings) {
  Canned s;
  App app(s.py);
  // The fields below get values that differ from their reset state, so a field that
  // clear_editor_results misses shows up in the checks.
  VisEditor e = ws::make("e", "d", "geometry");
  e.pinned = false;
  e.show_alpha = true;
  e.show_legend = false;
  e.show_axes = false;
  e.eps_component = 4;
  copy_utf8_cut(e.colormap, sizeof e.colormap, "jet");
  e.geometry_view_mode = "mesh3d";
  e.films_mode = "coating_xz";
  e.plot_ok = e.raster_ok = e.xz_ok = e.stack_ok = true;
  e.plot_refit = e.raster_refit = e.xz_refit = true;
  e.plot_message = e.raster_message = e.xz_message = e.stack_message = "m";
  e.wl = e.n = e.k = e.alpha = e.data_re = e.data_im = e.values = e.xz_x = e.stack_depths = {1};
  e.xz_z = {{1}};
  e.xz_rgba = e.stack_rgba = {{1, 1, 1, 1}};
  e.xz_labels = e.stack_labels = {"x"};
  e.rows = e.cols = 3;
  // One element stands for the whole array here, as bbox[5] does for the mesh box.
  e.bounds[2] = 5;
  e.vmin = 2;
  e.vmax = 3;
  e.xz_z_lo = 4;
  e.xz_z_hi = 5;
  e.mesh.valid = e.mesh.dirty = true;
  e.mesh.message = "m";
  e.mesh.positions = {1, 2, 3};
  e.mesh.indices = {0};
  e.mesh.parts.resize(1);
  e.mesh.bbox[5] = 1;
  e.mesh.radius = 7;
  app.clear_editor_results(e);

  EXPECT_EQ(e.id, "e");
  EXPECT_EQ(e.doc_id, "d");
  EXPECT_EQ(e.kind, "geometry");
  EXPECT_FALSE(e.pinned);
  EXPECT_TRUE(e.open);
  // Clearing does not mark the editor stale. A caller that wants a recompute sets the mark itself,
  // as the re-targeted editor in the reconciliation test shows.
  EXPECT_FALSE(e.stale);
  EXPECT_TRUE(e.show_alpha);
  EXPECT_FALSE(e.show_legend);
  EXPECT_FALSE(e.show_axes);
  EXPECT_EQ(e.eps_component, 4);
  EXPECT_STREQ(e.colormap, "jet");
  EXPECT_EQ(e.geometry_view_mode, "mesh3d");
  EXPECT_EQ(e.films_mode, "coating_xz");

  EXPECT_FALSE(e.plot_ok || e.raster_ok || e.xz_ok || e.stack_ok);
  EXPECT_FALSE(e.plot_refit || e.raster_refit || e.xz_refit);
  EXPECT_TRUE(e.plot_message.empty() && e.raster_message.empty() && e.xz_message.empty() && e.stack_message.empty());
  EXPECT_TRUE(e.wl.empty() && e.n.empty() && e.k.empty() && e.alpha.empty());
  EXPECT_TRUE(e.data_re.empty() && e.data_im.empty() && e.values.empty());
  EXPECT_TRUE(e.xz_x.empty() && e.xz_z.empty() && e.xz_rgba.empty() && e.xz_labels.empty());
  EXPECT_TRUE(e.stack_depths.empty() && e.stack_rgba.empty() && e.stack_labels.empty());
  EXPECT_EQ(e.rows, 0);
  EXPECT_EQ(e.cols, 0);
  EXPECT_EQ(e.bounds[2], 0);
  EXPECT_EQ(e.vmin, 0);
  // The value range resets to 0..1 and not to 0..0, so it keeps a width even without data; the
  // xz_z range does the same.
  EXPECT_EQ(e.vmax, 1);
  EXPECT_EQ(e.xz_z_lo, 0);
  EXPECT_EQ(e.xz_z_hi, 1);
  EXPECT_FALSE(e.mesh.valid);
  EXPECT_FALSE(e.mesh.dirty);
  EXPECT_TRUE(e.mesh.message.empty() && e.mesh.positions.empty() && e.mesh.indices.empty() && e.mesh.parts.empty());
  EXPECT_EQ(e.mesh.bbox[5], 0);
  // The radius also resets to 1, not 0, so zeroing the whole mesh record would not be enough.
  EXPECT_EQ(e.mesh.radius, 1);
}

TEST(EditorRecords, ClearAllOnEmptyAppCallsNothing) {
  Canned s;
  App app(s.py);
  app.clear_all_editors();
  EXPECT_EQ(s.calls(), "");
  app.editors.push_back(ws::make("a", "d", "films"));
  app.doc_meta["d"] = DocMeta{};
  app.focused_editor_id = app.editor_focus_request = "a";
  app.editor_mru = {"a"};
  // Creates a preview for a, so that clearing has one to remove.
  app.get_mesh_preview("a");
  app.clear_all_editors();
  EXPECT_TRUE(app.editors.empty() && app.doc_meta.empty() && app.editor_mru.empty() && app.mesh_previews.empty());
  EXPECT_TRUE(app.focused_editor_id.empty() && app.editor_focus_request.empty());
  // Clearing is purely local: even with editors present the session is not told.
  EXPECT_EQ(s.calls(), "");
}

TEST(Lookups, ShellEditorAndPreview) {
  Canned s;
  App app(s.py);
  // The lookups are called through a const reference, so they must stay const members.
  const App& capp = app;
  // Kinds map to fixed places in shells, with geometry at 1. The match is exact, so the
  // capitalised name on the next line finds nothing.
  EXPECT_EQ(capp.shell_of("geometry"), &app.shells[1]);
  EXPECT_EQ(capp.shell_of("Geometry"), nullptr);
  app.editors.push_back(ws::make("a", "d", "films"));
  app.editors.push_back(ws::make("a", "d2", "films"));  // the first one counts
  EXPECT_EQ(capp.find_editor("a"), &app.editors[0]);
  EXPECT_EQ(capp.find_editor("b"), nullptr);

  MeshGlPreview* p = app.get_mesh_preview("a");
  // A second request returns the same object, so a preview is created once for an editor id and
  // then reused.
  EXPECT_EQ(app.get_mesh_preview("a"), p);
  // No editor has this id, so pruning must remove its preview. What counts is whether the editor
  // exists, not whether its window is open.
  app.get_mesh_preview("gone");
  app.editors[0].open = false;  // a closed editor keeps its preview
  app.prune_mesh_previews();
  EXPECT_EQ(app.mesh_previews.size(), 1u);
  EXPECT_EQ(app.mesh_previews.count("a"), 1u);
}

TEST(Lookups, NextFocusAfterClose) {
  struct Case {
    std::vector<std::string> mru;
    std::vector<std::pair<std::string, bool>> editors;  // id, open
    std::string closing, want;
  } cases[] = {
      // The most recent other editor wins, even when its window is closed.
      {{"x", "b", "c"}, {{"a", true}, {"b", false}, {"c", true}}, "x", "b"},
      {{"a", "gone", "c"}, {{"a", true}, {"c", true}}, "a", "c"},
      // Otherwise the first open editor in list order.
      {{"a"}, {{"a", true}, {"b", false}, {"c", true}}, "a", "c"},
      {{}, {{"a", false}, {"b", false}}, "a", ""},
      {{}, {}, "a", ""},
  };
  // In the second row a is skipped as the one closing and gone for lack of an editor, which leaves
  // c. In the third the recent list offers only a, so the editor list is searched: a is closing, b
  // is shut, c is taken. With no open editor left the answer is empty.
  for (const Case& c : cases) {
    Canned s;
    App app(s.py);
    app.editor_mru = c.mru;
    for (const auto& [id, open] : c.editors) app.editors.push_back(ws::make(id, "d", "material", open));
    EXPECT_EQ(app.next_focus_after_close(c.closing), c.want) << c.closing;
  }
}

TEST(Lookups, CloseTransientDialogsKeepsTheQueue) {
  Canned s;
  App app(s.py);
  app.dirty_prompt.open = true;
  app.dirty_prompt.mode = 6;
  app.dirty_prompt.kind = app.dirty_prompt.doc_id = app.dirty_prompt.editor_id = app.dirty_prompt.label = "x";
  // The queue and its active flag belong to a longer flow that outlives a single dialog, so they
  // must survive although the prompt's other fields are reset.
  app.dirty_prompt.queue_active = true;
  app.dirty_prompt.queue.push_back(DirtyEntry{"material", "d", "n"});
  app.save_as_resume = true;
  app.save_as_kind = 1;
  for (KindShell& sh : app.shells) sh.save_as_pending = true;
  app.delete_confirm.open = true;
  app.delete_confirm.key = app.delete_confirm.tag = app.delete_confirm.tag_kind = "x";
  app.delete_confirm.count = 3;
  app.delete_confirm.warn_dirty = true;
  app.import_dialog_open = true;
  ImportDraft& d = app.import_draft;
  d.gds_open = d.vlct_open = d.agf_open = d.stl_open = d.curve_open = d.cancel_confirm = true;
  // Only the draft's open and confirm flags are cleared; the format already chosen stays.
  d.format = "stl";
  app.curve_import.open = true;
  app.ref_picker.open = app.ref_picker.open_request = true;

  app.close_transient_dialogs();
  EXPECT_FALSE(app.dirty_prompt.open);
  EXPECT_EQ(app.dirty_prompt.mode, 0);
  EXPECT_TRUE(app.dirty_prompt.kind.empty() && app.dirty_prompt.doc_id.empty());
  EXPECT_TRUE(app.dirty_prompt.editor_id.empty() && app.dirty_prompt.label.empty());
  EXPECT_TRUE(app.dirty_prompt.queue_active);
  EXPECT_EQ(app.dirty_prompt.queue.size(), 1u);
  EXPECT_FALSE(app.save_as_resume);
  // The kind resets to -1, not to 0 as the mode and the count do.
  EXPECT_EQ(app.save_as_kind, -1);
  for (const KindShell& sh : app.shells) EXPECT_FALSE(sh.save_as_pending);
  EXPECT_FALSE(app.delete_confirm.open);
  EXPECT_TRUE(app.delete_confirm.key.empty() && app.delete_confirm.tag.empty() && app.delete_confirm.tag_kind.empty());
  EXPECT_EQ(app.delete_confirm.count, 0);
  EXPECT_FALSE(app.delete_confirm.warn_dirty);
  EXPECT_FALSE(app.import_dialog_open);
  EXPECT_FALSE(d.gds_open || d.vlct_open || d.agf_open || d.stl_open || d.curve_open || d.cancel_confirm);
  EXPECT_EQ(d.format, "stl");
  EXPECT_FALSE(app.curve_import.open);
  EXPECT_FALSE(app.ref_picker.open || app.ref_picker.open_request);
  EXPECT_EQ(s.calls(), "");
}

// ---------------------------------------------------------------- focus and MRU

TEST(Mru, Touch) {
  // In the third row both copies of a are taken out before one is put in front, so "b a c a"
  // becomes "a b c". An empty id leaves the list as it is.
  struct Case {
    std::vector<std::string> before;
    std::string id, want;
  } cases[] = {
      {{}, "a", "a"},
      {{"a", "b"}, "a", "a b"},
      {{"b", "a", "c", "a"}, "a", "a b c"},
      {{"b", "c"}, "a", "a b c"},
      {{"b"}, "", "b"},
  };
  for (const Case& c : cases) {
    Canned s;
    App app(s.py);
    app.editor_mru = c.before;
    app.touch_editor_mru(c.id);
    EXPECT_EQ(ws::list(app.editor_mru), c.want) << c.id;
  }
}

TEST(Focus, Replies) {
  // key and pinned are what the editor and its kind's tree hold afterwards. "old" means the
  // selection was left alone.
  struct Case {
    const char* name;
    std::string reply;
    bool focused;   // the focus was taken
    int active;     // App::active_kind afterwards
    bool props;     // property window selected
    std::string key;  // selection of the kind's tree
    bool pinned;
  } cases[] = {
      {"refused", R"({"ok":false,"message":"no"})", false, 7, false, "old", false},
      {"geometry with key", R"({"ok":true,"kind":"geometry","opened_key":"g1","pinned":true})", true, 1, true, "g1", true},
      {"no key keeps the selection", R"({"ok":true,"kind":"geometry"})", true, 1, true, "old", false},
      {"kind outside the three", R"({"ok":true,"kind":"other","opened_key":"g1","pinned":true})", true, -1, false, "old",
       true},
      {"pinned false", R"({"ok":true,"kind":"geometry","pinned":false})", true, 1, true, "old", false},
  };
  for (const Case& c : cases) {
    Canned s;
    App app(s.py);
    app.editors.push_back(ws::make("e", "d", "geometry"));
    app.editors[0].pinned = false;
    app.editor_mru = {"x"};
    // 7 is not the index of a kind, so a refused focus that still changed the active kind would be
    // noticed.
    app.active_kind = 7;
    app.show_props_panel = false;
    app.shells[1].props_open = false;
    app.shells[1].selected_key = "old";
    app.shells[1].selected_tag = "tag";
    s.reply("focus_editor", {c.reply});
    // All three options are on: write back pending edits, ask for the window to be raised, and
    // bring up the property window. The next test turns them off.
    app.apply_focus_editor("e", true, true, true);
    const std::string calls = s.calls();
    // The write-back covers all three kinds and comes before the focus call, so edits reach the
    // session before it switches. It has already happened when a focus is refused.
    EXPECT_EQ(only(calls, {"writeback_before_switch", "focus_editor"}),
              "writeback_before_switch(material) writeback_before_switch(geometry) writeback_before_switch(films) "
              "focus_editor(e)")
        << c.name;
    EXPECT_EQ(app.focused_editor_id, c.focused ? "e" : "") << c.name;
    EXPECT_EQ(app.editor_focus_request, c.focused ? "e" : "") << c.name;
    EXPECT_EQ(ws::list(app.editor_mru), c.focused ? "e x" : "x") << c.name;
    EXPECT_EQ(app.pending_error, c.focused ? "" : "no") << c.name;
    // Only an accepted focus on a known kind reads that kind's shell again. A refusal leaves
    // active_kind at 7 and an unknown kind sets it to -1; neither reads a shell.
    EXPECT_EQ(only(calls, {"shell_json"}), c.active == 1 ? "shell_json(geometry)" : "") << c.name;
    EXPECT_EQ(app.active_kind, c.active) << c.name;
    EXPECT_EQ(app.show_props_panel, c.props) << c.name;
    EXPECT_EQ(app.shells[1].props_open, c.props) << c.name;
    // The request holds the index of the kind whose property window should come forward, 1 for
    // geometry, and -1 when there is none.
    EXPECT_EQ(app.props_focus_request, c.props ? 1 : -1) << c.name;
    EXPECT_EQ(app.shells[1].selected_key, c.key) << c.name;
    // A new key clears the selected tag with it, since the tree has one selection. Without a key
    // in the reply both stay.
    EXPECT_EQ(app.shells[1].selected_tag, c.key == "old" ? "tag" : "") << c.name;
    // The pinned state follows the reply even for an unknown kind. A reply without it leaves the
    // editor as it was.
    EXPECT_EQ(app.editors[0].pinned, c.pinned) << c.name;
  }
}

TEST(Focus, FlagsAndEmptyId) {
  Canned s;
  App app(s.py);
  // An empty id returns before anything is sent, even the write-back asked for by the options. The
  // close flow relies on this when no editor is left.
  app.apply_focus_editor("", true, true, true);
  EXPECT_EQ(s.calls(), "");
  s.reply("focus_editor", {R"({"ok":true,"kind":"films"})"});
  app.apply_focus_editor("gone", false, false, false);  // an editor the mirror lacks
  EXPECT_EQ(only(s.calls(), {"writeback_before_switch", "focus_editor"}), "focus_editor(gone)");
  EXPECT_EQ(app.focused_editor_id, "gone");
  EXPECT_EQ(app.editor_focus_request, "");
  // The active kind follows the reply even with the options off; only the write-back, the raise
  // and the property window depend on them.
  EXPECT_EQ(app.active_kind, 2);
  EXPECT_EQ(app.props_focus_request, -1);
  s.reply("focus_editor", {R"({"ok":false})"});
  app.apply_focus_editor("x", false, false, false);
  EXPECT_EQ(app.pending_error, R"({"ok":false})") << "a refusal without message shows the reply";
}

// ---------------------------------------------------------------- closing

struct CloseFixture {
  Canned s;
  App app{s.py};
  CloseFixture() {
    app.editors.push_back(ws::make("a", "d1", "material"));
    app.editors.push_back(ws::make("b", "d2", "geometry"));
    app.editor_mru = {"a", "b"};
    app.focused_editor_id = "a";
    app.editors[0].open = false;  // its close button was pressed
  }
};

TEST(CloseEditor, RefusedWhileTheQueueRuns) {
  CloseFixture f;
  f.app.dirty_prompt.queue_active = true;
  // The check for a running queue comes first: no write-back, no close call and no change to the
  // window, only a warning in the message list.
  f.app.request_close_editor("a");
  EXPECT_EQ(f.s.calls(), "");
  ASSERT_FALSE(f.app.messages.empty());
  EXPECT_EQ(f.app.messages.back().level, MsgWarning);
  EXPECT_EQ(f.app.messages.back().text, tr("err.busy.dirty_queue"));
  EXPECT_FALSE(f.app.editors[0].open);
}

TEST(CloseEditor, RequestAnswers) {
  // An empty label means that no prompt is expected. A refusal fills error, and a prompt fills
  // label.
  struct Case {
    const char* name;
    std::string reply;
    bool reopened;
    std::string error, label;
  } cases[] = {
      {"refused", R"({"ok":false,"message":"busy"})", true, "busy", ""},
      {"refused without message", R"({"ok":false})", true, R"({"ok":false})", ""},
      {"prompt with name",
       R"({"ok":true,"need_dirty_prompt":true,"doc_id":"d1","kind":"material","name":"N","untitled_title":"U","opened_key":"K"})",
       true, "", "N"},
      {"prompt with untitled title",
       R"({"ok":true,"need_dirty_prompt":true,"doc_id":"d1","kind":"material","name":"","untitled_title":"U","opened_key":"K"})",
       true, "", "U"},
      {"prompt with the key only", R"({"ok":true,"need_dirty_prompt":true,"doc_id":"d1","kind":"material","opened_key":"K"})",
       true, "", "K"},
  };
  for (const Case& c : cases) {
    CloseFixture f;
    f.s.reply("close_editor", {c.reply});
    f.app.request_close_editor("a");
    const std::string calls = f.s.calls();
    // The write-back comes first, so the session has the latest edits when it decides whether to
    // prompt. Neither a refusal nor a prompt closes the editor, so the workspace is not read
    // again.
    EXPECT_EQ(only(calls, {"writeback_before_switch", "close_editor", "workspace_json"}),
              "writeback_before_switch(material) writeback_before_switch(geometry) writeback_before_switch(films) "
              "close_editor(a|request)")
        << c.name;
    // The window comes back while the prompt is up, since the user may still decide to keep the
    // editor.
    EXPECT_EQ(f.app.editors[0].open, c.reopened) << c.name;
    EXPECT_EQ(f.app.pending_error, c.error) << c.name;
    const DirtyPrompt& p = f.app.dirty_prompt;
    EXPECT_EQ(p.open, !c.label.empty()) << c.name;
    if (!c.label.empty()) {
      // 6 is the mode for a prompt raised by closing one editor; the ids beside it tell the later
      // steps which one.
      EXPECT_EQ(p.mode, 6) << c.name;
      EXPECT_EQ(p.editor_id, "a") << c.name;
      EXPECT_EQ(p.doc_id, "d1") << c.name;
      EXPECT_EQ(p.kind, "material") << c.name;
      // The prompt prefers name, then untitled_title, then opened_key. The window title starts
      // with the key instead, so the two orders must not be merged.
      EXPECT_EQ(p.label, c.label) << c.name;
    }
    EXPECT_EQ(f.app.focused_editor_id, "a") << c.name;
  }
}

TEST(CloseEditor, ClosedBySessionRefocusesTheMostRecent) {
  CloseFixture f;
  f.s.reply("close_editor", {R"({"ok":true})"});
  ws::workspace(f.s, ws::reply({}, {}), ws::reply({}, {ws::editor("b", "d2")}));
  f.s.reply("focus_editor", {R"({"ok":true,"kind":"geometry"})"});
  f.app.request_close_editor("a");
  // The order matters: the mirror and the three shells are read after the close, so the next focus
  // is chosen from editors that still exist. Focusing b then reads the geometry shell once more.
  EXPECT_EQ(only(f.s.calls(), {"close_editor", "workspace_json", "shell_json", "focus_editor"}),
            "close_editor(a|request) workspace_json() workspace_json(material) workspace_json(geometry) "
            "workspace_json(films) shell_json(material) shell_json(geometry) shell_json(films) focus_editor(b) "
            "shell_json(geometry)");
  EXPECT_EQ(ws::editors(f.app), "b:d2:geometry");
  EXPECT_EQ(f.app.focused_editor_id, "b");
  EXPECT_EQ(f.app.editor_focus_request, "b");
  // Reconciliation removed a from the list and the focus put b in front, where it already stood.
  EXPECT_EQ(ws::list(f.app.editor_mru), "b");
}

TEST(CloseEditor, LastEditorLeavesNoFocus) {
  CloseFixture f;
  f.s.reply("close_editor", {R"({"ok":true})"});
  // With no editor left the next focus is an empty id, so no focus_editor call follows.
  ws::workspace(f.s, ws::reply({}, {}));
  f.app.request_close_editor("a");
  EXPECT_TRUE(f.app.editors.empty());
  EXPECT_EQ(f.app.focused_editor_id, "");
  EXPECT_EQ(only(f.s.calls(), {"focus_editor"}), "");
}

TEST(CloseEditor, UnknownEditorSendsNothing) {
  CloseFixture f;
  // The editor is looked up before the write-back, so an id the mirror lacks costs no call at all.
  f.app.request_close_editor("zz");
  EXPECT_EQ(f.s.calls(), "");
}

TEST(CloseEditor, Finish) {
  // The mode goes to the session unchanged as the second argument; both modes then follow the same
  // path of reread and focus on b.
  for (const char* mode : {"save_done", "discard"}) {
    CloseFixture f;
    f.s.reply("close_editor", {R"({"ok":true})"});
    ws::workspace(f.s, ws::reply({}, {ws::editor("b", "d2")}));
    f.s.reply("focus_editor", {R"({"ok":true,"kind":"material"})"});
    f.app.finish_close_editor("a", mode);
    EXPECT_EQ(only(f.s.calls(), {"close_editor", "focus_editor"}),
              "close_editor(a|" + std::string(mode) + ") focus_editor(b)");
    EXPECT_EQ(f.app.focused_editor_id, "b");
  }
  CloseFixture f;
  f.s.reply("close_editor", {R"({"ok":false,"message":"kept"})"});
  f.app.finish_close_editor("a", "discard");
  EXPECT_EQ(f.app.pending_error, "kept");
  EXPECT_EQ(only(f.s.calls(), {"workspace_json"}), "");
  // Unlike the first request, a refused finish does not reopen the window: a stays in the list,
  // marked closed.
  EXPECT_EQ(ws::editors(f.app), "a:d1:material:closed b:d2:geometry");
}

TEST(CloseEditor, FailingCallLeavesTheWindowClosed) {
  CloseFixture f;
  f.s.fail("close_editor");
  f.app.request_close_editor("a");
  // The exception is caught inside request_close_editor and its text becomes the pending error. No
  // answer came, so the step that would reopen the window is not reached.
  EXPECT_EQ(f.app.pending_error, "close_editor: broke");
  EXPECT_FALSE(f.app.editors[0].open);
}

}  // namespace
