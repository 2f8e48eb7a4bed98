// The dialog dispatcher, the error and delete dialogs, the $ref picker, the
// wizard footer and which popup answers a key.
#include <cstring>
#include <functional>

#include "import_fixture.h"

namespace import_test {
namespace {

using lumra_gui::App;
using lumra_gui::due_modal_row;
using lumra_gui::ImportName;

// ---------------------------------------------------------------- dispatcher

TEST_F(ImportTest, DispatcherPicksTheFirstRowThatHolds) {
  // Each flag stands for one piece of App state, so a case can switch on several causes at once
  // and name the row that must win. The three SaveAs flags differ in whether the kind is a valid
  // index and whether that shell has a save waiting.
  enum : unsigned {
    SaveAs = 1, SaveAsNoPending = 2, Error = 4, Dirty = 8, Delete = 16, Dialog = 32, Gds = 64, Vlct = 128,
    Agf = 256, Stl = 512, Curve = 1024, CurveImport = 2048, Picker = 4096, SaveAsOutOfRange = 8192
  };
  struct Case {
    unsigned flags;
    int row;
  };
  // Row 0 means no dialog is due. The pairs mostly put a row against a later one, which must lose:
  // Gds with Stl gives 6, not 9. An error is the exception to plain order: SaveAs alone gives 1,
  // but SaveAs with Error gives 2, so the save-as row has to yield while an error is pending.
  const Case cases[] = {
      {0, 0},
      {SaveAs, 1},
      {SaveAs | Error, 2},
      {SaveAsNoPending | Delete, 4},
      {SaveAsOutOfRange | Picker, 12},
      {Dirty | Delete | Dialog, 3},
      {Delete | Picker, 4},
      {Dialog | Gds, 5},
      {Gds | Stl, 6},
      {Vlct | Agf, 7},
      {Agf | Curve, 8},
      {Stl | CurveImport, 9},
      {Curve | Picker, 10},
      {CurveImport | Picker, 11},
      {Error | Picker | Gds, 2},
      {Picker, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // A fresh App for each case, so a flag set by one case cannot make a row hold in the next.
    App a(s.py);
    // Kind -1 is no save-as, 1 points at the shell prepared on the next line, and 3 must be passed
    // over as out of range without hiding the rows behind it: with the picker open the answer is
    // 12.
    a.save_as_kind = (c.flags & (SaveAs | SaveAsNoPending)) ? 1 : ((c.flags & SaveAsOutOfRange) ? 3 : -1);
    a.shells[1].save_as_pending = (c.flags & SaveAs) != 0;
    if (c.flags & Error) a.pending_error = "e";
    a.dirty_prompt.open = c.flags & Dirty;
    a.delete_confirm.open = c.flags & Delete;
    a.import_dialog_open = c.flags & Dialog;
    a.import_draft.gds_open = c.flags & Gds;
    a.import_draft.vlct_open = c.flags & Vlct;
    a.import_draft.agf_open = c.flags & Agf;
    a.import_draft.stl_open = c.flags & Stl;
    a.import_draft.curve_open = c.flags & Curve;
    a.curve_import.open = c.flags & CurveImport;
    a.ref_picker.open = c.flags & Picker;
    EXPECT_EQ(due_modal_row(a), c.row);
  }
}

TEST_F(ImportTest, ClosingTheErrorBringsBackALivePrompt) {
  struct Case {
    int mode;
    bool queue;
    bool reopened;
  };
  // A prompt counts as live when it has a nonzero mode or an active queue; either one alone is
  // enough to bring it back. With mode 0 and no queue, closing the error must leave the prompt
  // closed.
  for (const Case& c : {Case{0, false, false}, Case{7, false, true}, Case{0, true, true}}) {
    app.dirty_prompt.mode = c.mode;
    app.dirty_prompt.queue_active = c.queue;
    // The prompt starts closed, so if it is open after the press, closing the error is what opened
    // it.
    app.dirty_prompt.open = false;
    app.pending_error = "boom";
    frames(2);
    EXPECT_TRUE(logged("boom"));
    press(item("###err_modal", {"Close"}));
    EXPECT_TRUE(app.pending_error.empty());
    EXPECT_EQ(app.dirty_prompt.open, c.reopened);
    // Closes a prompt that came back and lets the frames take it off the screen, so the next case
    // starts with nothing open.
    app.dirty_prompt.open = false;
    frames(2);
  }
}

TEST_F(ImportTest, DeleteConfirmationTexts) {
  struct Case {
    const char* key;
    const char* tag;
    int skipped;
    bool dirty;
    std::vector<const char*> shown, hidden;
  };
  // An empty key selects the tag wording with the object count; a set key selects the wording for
  // one object. The last case passes skipped = 3 with a key and still expects no skip line, since
  // that line belongs to the tag form. Zero skipped and a clean state hide their lines too.
  const Case cases[] = {
      {"", "glass", 2, true, {"删除 tag「glass」下 4 个对象？", "将跳过 2 个 GUI 新建模板依赖。", "其中有已打开且未保存的对象"}, {}},
      {"", "glass", 0, false, {"删除 tag「glass」下 4 个对象？"}, {"将跳过", "其中有"}},
      {"m1", "", 3, true, {"删除 m1 ?", "该对象已打开且有未保存更改，删除将丢失草稿。"}, {"将跳过"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    app.delete_confirm.open = true;
    app.delete_confirm.key = c.key;
    app.delete_confirm.tag = c.tag;
    app.delete_confirm.count = 4;
    app.delete_confirm.skipped = c.skipped;
    app.delete_confirm.warn_dirty = c.dirty;
    frames(2);
    for (const char* t : c.shown) EXPECT_TRUE(logged(t)) << t;
    for (const char* t : c.hidden) EXPECT_FALSE(logged(t)) << t;
    // Cancel closes the question without confirming the deletion, and leaves it closed for the
    // next case.
    press(item("确认删除", {"取消"}));
    EXPECT_FALSE(app.delete_confirm.open);
  }
}

// ---------------------------------------------------------------- $ref picker

TEST_F(ImportTest, PickerFilterKeepsAcrossOpenings) {
  app.ref_picker.keys = {"glass/bk7", "glass/sf11", "air"};
  // Written straight into the buffer before the picker opens, as if kept from an earlier opening.
  // Opening must apply it rather than clear it: "sf" leaves glass/sf11 of the three keys.
  std::strcpy(app.ref_picker.filter, "sf");
  open_picker();
  EXPECT_TRUE(logged("glass/sf11"));
  EXPECT_FALSE(logged("glass/bk7"));
  EXPECT_FALSE(logged("air"));
  key(GLFW_KEY_ENTER);  // closes without a choice
  EXPECT_FALSE(app.ref_picker.open);
  EXPECT_EQ(open_popups(), 0);
  // No key contains "zz", so even the shared prefix "glass" must be absent from the drawn text.
  std::strcpy(app.ref_picker.filter, "zz");
  open_picker();
  EXPECT_FALSE(logged("glass"));
  press(item("$ref 选择", {"Close"}));
  EXPECT_FALSE(app.ref_picker.open || app.ref_picker.open_request);
  EXPECT_STREQ(app.ref_picker.filter, "zz");
  // The keys were set by hand, and opening, filtering and closing the picker must not reach the
  // session.
  EXPECT_EQ(s.calls(), "");
}

// Typed as soon as the picker is on the screen, at top level and over a
// wizard, at each opening: the filter takes the keys. A filter kept from the
// opening before is selected, so typing replaces it.
TEST_F(ImportTest, PickerFilterTakesTheKeysOnceShown) {
  struct Case {
    const char* what;
    const char* draft;  // a wizard under the picker; null: none
  };
  const Case cases[] = {{"top level", nullptr}, {"over the layout wizard", R"({"ok":true,"format":"gds","gds_names":["a"]})"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.draft) {
      app.load_import_draft_from_json(c.draft);
      frames(3);
    }
    app.ref_picker.keys = {"glass/bk7", "glass/sf11", "air"};
    app.ref_picker.filter[0] = '\0';
    // The second round starts with "sf" still in the filter. If the kept text were not selected,
    // typing "ai" would give "sfai" and the comparison below would fail.
    for (const char* typed : {"sf", "ai"}) {
      SCOPED_TRACE(typed);
      open_picker();
      // Dear ImGui queues these characters and hands them to the active field in the next frame.
      // No click comes first, so the text arrives only if the picker has given its filter the
      // focus by itself.
      ImGui::GetIO().AddInputCharactersUTF8(typed);
      frame();
      EXPECT_STREQ(app.ref_picker.filter, typed);
      frame();
      // The std::string on the right makes this a comparison of text, not of pointers. Each typed
      // filter must show its own key and hide the other; glass/bk7 matches neither.
      EXPECT_EQ(logged("glass/sf11"), typed == std::string("sf")) << log();
      EXPECT_EQ(logged("air"), typed == std::string("ai")) << log();
      EXPECT_FALSE(logged("glass/bk7")) << log();
      key(GLFW_KEY_ENTER);
      EXPECT_FALSE(app.ref_picker.open);
      // Enter closes the picker alone: a wizard under it stays as the one open popup, and at top
      // level none is left.
      EXPECT_EQ(open_popups(), c.draft ? 1 : 0);
    }
    app.close_import_dialogs();
    frames(2);
  }
  // Enter on a filtered list must not count as a choice, so no material is set and no wizard row
  // is pushed in either case.
  EXPECT_EQ(only(calls(), {"set_material_field", "import_update"}), std::vector<std::string>{});
}

TEST_F(ImportTest, PickerTargets) {
  // Both keys are 600 bytes, longer than the destination buffers, but one has one-byte characters
  // and the other two-byte ones. Together they show where a copy is cut and that the cut does not
  // split a character.
  std::string ascii(600, 'k'), wide;
  for (int i = 0; i < 300; ++i) wide += "α";  // 600 bytes
  // Gives the wizard two rows in parallel lists, so row 1 is the last valid index and row 2 lies
  // just past the end.
  auto rows = [&](std::vector<ImportName>& names, std::vector<ImportName>& mats, std::vector<bool>& sel) {
    names.assign(2, ImportName{});
    mats.assign(2, ImportName{});
    sel.assign(2, true);
  };
  struct Case {
    int target;
    std::string key;
    std::function<void()> setup;
    const char* call;  // the send, or "" for none
    std::function<void()> check;
  };
  // The target number decides where the chosen key goes: into a local buffer, to the session, or
  // nowhere. Targets 0 and 15 keep 511 bytes of the ASCII key, while target 1 keeps 510 of the
  // two-byte one, because 511 would end in half a character. The cases share one app and run in
  // order: target 8 with row 2 is out of range because the case before it made two rows, and the
  // second case of 13 changes just the coating index.
  const Case cases[] = {
      {0, ascii, [] {}, "", [&] { EXPECT_EQ(std::strlen(app.geometry_form.add_material), 511u); }},
      {1, wide, [] {}, "", [&] { EXPECT_EQ(std::strlen(app.films_form.add_material), 510u); }},
      {2, "g1", [] {}, "", [&] { EXPECT_STREQ(app.films_form.add_geometry, "g1"); }},
      {3, "m1", [] {}, "set_material_field(host|\"m1\")", [] {}},
      {4, "m1", [] {}, "set_material_field(inclusion|\"m1\")", [] {}},
      {5, "m1", [] {}, "set_material_field(base|\"m1\")", [] {}},
      {6, "m1", [] {}, "set_material_field(void_material|\"m1\")", [] {}},
      {7, "m1", [] {}, "set_material_field(relative_air|\"m1\")", [] {}},
      {8, wide, [&] { rows(app.import_draft.gds_names, app.import_draft.gds_materials, app.import_draft.gds_selected);
                      // A layout row has more columns than a mesh row, so these lists are given
                      // the same two entries as the names. The two-byte key then ends at 254
                      // bytes, where the ASCII key in the mesh case reaches 255.
                      app.import_draft.gds_status_ok.assign(2, true);
                      app.import_draft.gds_roi.assign(2, {0, 0, 0, 0});
                      app.import_draft.gds_errors.assign(2, "");
                      app.ref_picker.row = 1; },
       "import_update", [&] { EXPECT_EQ(std::strlen(app.import_draft.gds_materials[1].data()), 254u); }},
      {8, "m1", [&] { app.ref_picker.row = 2; }, "", [] {}},
      {9, ascii, [&] { rows(app.import_draft.stl_names, app.import_draft.stl_materials, app.import_draft.stl_selected);
                       app.ref_picker.row = 1; },
       "import_update", [&] { EXPECT_EQ(std::strlen(app.import_draft.stl_materials[1].data()), 255u); }},
      {9, "m1", [&] { app.ref_picker.row = -1; }, "", [] {}},
      {10, "m1", [&] { app.geometry_form.child_sel = 0; }, "set_geometry_child_field(0|material|\"m1\")", [] {}},
      {11, "m1", [&] { app.films_form.layer_sel = 0; }, "set_films_layer_field(0|background_material|\"m1\")", [] {}},
      {12, "g1", [&] { app.films_form.layer_sel = 0; }, "set_films_layer_field(0|geometry|\"g1\")", [] {}},
      {13, "m1", [&] { app.films_form.layer_sel = 0; app.films_form.coat_sel = 0; },
       "set_films_layer_field(0|coatings.0.background_material|\"m1\")", [] {}},
      {13, "m1", [&] { app.films_form.coat_sel = -1; }, "", [] {}},
      {14, "m1", [&] { app.geometry_form.child_sel = 0; std::strcpy(app.geometry_form.nest.path, "0.1"); },
       "set_geometry_nest_field(0|0.1|material|\"m1\")", [] {}},
      {15, ascii, [] {}, "", [&] { EXPECT_EQ(std::strlen(app.geometry_form.nest_add_material), 511u); }},
      {16, "m1", [] {}, "", [] {}},
  };
  const std::initializer_list<const char*> sends = {"set_material_field", "set_geometry_child_field",
                                                    "set_films_layer_field", "set_geometry_nest_field",
                                                    "import_update"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    c.setup();
    app.ref_picker.target = c.target;
    // A second key stands before the wanted one, so taking the first entry of the list would not
    // pass.
    app.ref_picker.keys = {"other", c.key};
    app.ref_picker.filter[0] = '\0';
    s.reply("import_update", {R"({"ok":true})"});
    open_picker();
    // Reading the calls also clears them. This drops what setup and opening sent, so that the
    // check below sees the sends of the press alone.
    s.calls();
    press(child_item("$ref 选择", "refs", {c.key.c_str()}));
    const std::string sent = joined(only(calls(), sends));
    // The argument of a row push carries the whole row with a long cut key, so here the method
    // name is enough; the buffer length is checked by the case itself.
    if (std::string(c.call) == "import_update")
      EXPECT_EQ(sent.rfind("import_update(", 0), 0u) << sent;
    else
      EXPECT_EQ(sent, c.call);
    c.check();
    EXPECT_FALSE(app.ref_picker.open || app.ref_picker.open_request);
    EXPECT_EQ(open_popups(), 0);
    // An error left pending would be due ahead of the picker and keep the next case from opening
    // it.
    app.pending_error.clear();
  }
}

// ---------------------------------------------------------------- wizard frames and footer

TEST_F(ImportTest, LongCatalogNameKeepsTheIdentity) {
  std::string name;
  for (int i = 0; i < 100; ++i) name += "名";  // 300 bytes
  app.import_draft.gds_open = true;
  app.import_draft.catalog_name = name;
  frames(2);
  // Dear ImGui takes a window's identity from the "###" part of its title, so the lookup works
  // whatever text stands before it.
  ImGuiWindow* w = window("###gds_import");
  ASSERT_NE(w, nullptr);
  const std::string title = w->Name;
  EXPECT_LE(title.size(), 255u);
  // A plain cut at the end of the title would lose this suffix and with it the window's identity.
  // The name in the middle has to be shortened instead.
  EXPECT_EQ(title.substr(title.size() - 14), "'###gds_import");
  EXPECT_EQ(title.rfind("Import Geometry from '", 0), 0u);
  // The prefix takes 22 bytes and the suffix 14, which leaves at most 219 of the 255 for the name:
  // 73 characters of three bytes. A remainder would mean that a character was split.
  EXPECT_EQ((title.size() - 22 - 14) % 3, 0u);  // whole characters only
  ASSERT_EQ(open_popups(), 1);
  EXPECT_EQ(GImGui->OpenPopupStack[0].Window, w);
}

TEST_F(ImportTest, CancelAsksThenDiscardCallsImportCancel) {
  app.load_import_draft_from_json(R"({"ok":true,"format":"agf","glasses_file_names":["a"]})");
  frames(2);
  // Cancel only raises the question; the wizard stays open underneath until the answer.
  press(item("###agf_import", {"取消"}));
  EXPECT_TRUE(app.import_draft.cancel_confirm);
  EXPECT_TRUE(app.import_draft.agf_open);
  frames(1);
  // The same label inside the confirmation means going back: the question closes and the draft is
  // kept.
  press(item("###import_apply_confirm", {"取消"}));
  EXPECT_FALSE(app.import_draft.cancel_confirm);
  EXPECT_TRUE(app.import_draft.agf_open);
  press(item("###agf_import", {"取消"}));
  frames(1);
  press(item("###import_apply_confirm", {"不保存"}));
  // The calls have not been read since the draft was loaded, so this also shows that the first
  // cancel and the dismissed question sent nothing.
  EXPECT_EQ(joined(calls()), "import_cancel()");
  EXPECT_FALSE(app.import_draft.agf_open || app.import_draft.cancel_confirm);
  frames(1);
  EXPECT_EQ(open_popups(), 0);
}

// The error shows over nothing; closing it brings back the wizard with the
// row the user edited and nothing cancelled.
TEST_F(ImportTest, RefusedUpdateOrApplyKeepsTheWizardAndItsRows) {
  const std::string draft = R"({"ok":true,"format":"gds","can_apply":true,"gds_names":["a"],)"
                            R"("gds_materials":["m"],"gds_roi":[[0,1,0,1]]})";
  // The session's answer to the row push is loaded back into the wizard. For the refused apply it
  // must therefore carry the edited name "x", or the reload would restore "a" before the apply is
  // refused.
  const std::string edited = R"({"ok":true,"format":"gds","can_apply":true,"gds_names":["x"],)"
                             R"("gds_materials":["m"],"gds_roi":[[0,1,0,1]]})";
  struct Case {
    const char* what;
    std::string update;
    const char* apply;
    bool bbox;
  };
  const Case cases[] = {
      {"refused row push", R"({"ok":false,"message":"refused"})", nullptr, false},
      {"refused apply", edited, R"({"ok":false,"message":"refused"})", false},
      {"refused region reset", R"({"ok":false,"message":"refused"})", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app.load_import_draft_from_json(draft);
    // Changes the row buffer directly, as an edit not yet sent to the session. The loaded draft
    // says "a", so finding "x" at the end proves the rows were not reloaded from it.
    std::strcpy(app.import_draft.gds_names[0].data(), "x");
    s.reply("import_update", {c.update});
    if (c.apply) s.reply("import_apply", {c.apply});
    frames(2);
    // Table items are hashed from the table's own ID, which is seeded with the window's ID. The
    // window has to exist by now, hence the frames before.
    const ImGuiID table = ImHashStr("##gds_tbl", 0, window("###gds_import")->ID);
    // The region reset is a button in row 0 and needs just the update. OK pushes the rows first
    // and applies afterwards, so a refusal can come from either step.
    press(c.bbox ? hash_path(table, {0, "bbox"}) : item("###gds_import", {"确定"}));
    EXPECT_EQ(app.pending_error, "refused");
    frames(2);
    press(item("###err_modal", {"Close"}));
    frames(2);
    // An assertion rather than an expectation, because the next line reads the first entry of the
    // popup stack.
    ASSERT_EQ(open_popups(), 1);
    EXPECT_EQ(GImGui->OpenPopupStack[0].Window, window("###gds_import"));
    EXPECT_TRUE(app.import_draft.gds_open);
    EXPECT_STREQ(app.import_draft.gds_names[0].data(), "x");
    EXPECT_TRUE(only(calls(), {"import_cancel"}).empty());
  }
}

// A cell text cut by its column shows whole in a tooltip while hovered.
TEST_F(ImportTest, CutCellsShowWholeInATooltip) {
  const std::string long_error = "the name is a key of the database already, choose another one";
  const std::string summary = "1234567 triangles, 654321 vertices, closed";
  struct Case {
    const char* what;
    std::string draft;
    const char* popup;
    const char* table;
    int column;
    std::string whole;
    bool tip;
    int times;  // the whole text in the frame's texts: in the cell, and in the tooltip
  };
  // A long text is counted twice, once in its cell and once in the tooltip, and a text that fits
  // once, with no tooltip. The region is counted once although its tooltip is up, so its cell does
  // not write this full text itself.
  const Case cases[] = {
      {"glass status error",
       R"({"ok":true,"format":"agf","glasses_file_names":["a"],"glasses_names":["a"],)"
       R"("glasses_status_ok":["false"],"glasses_errors":[")" + long_error + R"("]})",
       "###agf_import", "##import_mat_tbl", 3, long_error, true, 2},
      {"short glass status error",
       R"({"ok":true,"format":"agf","glasses_file_names":["a"],"glasses_names":["a"],)"
       R"("glasses_status_ok":["false"],"glasses_errors":["bad"]})",
       "###agf_import", "##import_mat_tbl", 3, "bad", false, 1},
      {"mesh summary", R"({"ok":true,"format":"stl","stl_names":["a"],"stl_mesh_summaries":[")" + summary + R"("]})",
       "###stl_import", "##stl_tbl", 3, summary, true, 2},
      {"region", R"({"ok":true,"format":"gds","gds_names":["a"],"gds_roi":[[123456.789,-2,0,1]]})", "###gds_import",
       "##gds_tbl", 5, "123456.789, -2.000, 0.000, 1.000", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app.load_import_draft_from_json(c.draft);
    frames(3);  // due, then opened and laid out
    ImGuiWindow* w = window(c.popup);
    ASSERT_NE(w, nullptr);
    const ImGuiID tid = ImHashStr(c.table, 0, w->ID);
    // The row's height from its name field, the column's left end from the table.
    const ImGuiTable* table = ImGui::TableFindByID(tid);
    ASSERT_NE(table, nullptr);
    ImGuiWindow* rows = table->InnerWindow;
    // Focusing the name field makes the window record that item's rectangle, which gives the
    // height of row 0. The column's left edge comes from the table, and the two together place the
    // mouse in the wanted cell.
    ImGui::SetFocusID(hash_path(tid, {0, "##name"}), rows);
    frame();
    const float y = ImGui::WindowRectRelToAbs(rows, rows->NavRectRel[0]).GetCenter().y;
    ImGui::GetIO().MousePos = ImVec2(table->Columns[c.column].ClipRect.Min.x + 10, y);
    frames(2);
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    // Dear ImGui keeps a tooltip window after it is hidden, so finding it is not enough. The short
    // error runs after a case that showed one and relies on the Active flag.
    EXPECT_EQ(tip && tip->Active, c.tip);
    int times = 0;
    for (size_t at = log().find(c.whole); at != std::string::npos; at = log().find(c.whole, at + 1)) ++times;
    EXPECT_EQ(times, c.times) << log();
    app.close_import_dialogs();
    frames(2);
  }
}

// A draft-wide error shows once under the row table, the rows' statuses as they are.
TEST_F(ImportTest, TheDraftErrorShowsOnceUnderTheRows) {
  const struct {
    const char* draft;
    const char* popup;
  } cases[] = {
      {R"({"ok":true,"format":"gds","error":"offline","gds_names":["a","b"],"gds_errors":["",""]})", "###gds_import"},
      {R"({"ok":true,"format":"stl","error":"offline","stl_names":["a","b"],"stl_errors":["",""]})", "###stl_import"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.popup);
    app.load_import_draft_from_json(c.draft);
    frames(2);
    ASSERT_NE(window(c.popup), nullptr);
    // Two rows with empty errors of their own are loaded, so a draft error repeated per row would
    // be found a second time by the search that starts past the first hit.
    const size_t at = log().find("offline");
    EXPECT_NE(at, std::string::npos) << log();
    EXPECT_EQ(log().find("offline", at + 1), std::string::npos) << log();
    app.close_import_dialogs();
    frames(2);
  }
}

TEST_F(ImportTest, FilmReverseKeepsTheChosenLayer) {
  const std::string draft =
      R"({"ok":true,"format":"vlct","glasses_file_names":[],"layers_summary":["a","b","c","d","e"],"films_name_ok":true})";
  app.load_import_draft_from_json(draft);
  // Index 1 of five layers is "b". After the reversal it stands at 5 - 1 - 1 = 3, and the
  // selection has to move there to stay on the same layer.
  app.import_draft.selected_layer = 1;
  // The reply repeats the layers in their old order, so the new index must come from the reversal
  // itself, and reloading the draft must not reset it.
  s.reply("import_update", {draft});
  frames(2);
  press(item("###vlct_import", {"整体逆序"}));
  EXPECT_EQ(joined(calls()), R"(import_update({"reverse_layers":true}))");
  EXPECT_EQ(app.import_draft.selected_layer, 3);

  app.load_import_draft_from_json(
      R"({"ok":true,"format":"vlct","glasses_file_names":[],"layers_summary":["a"],"films_name_ok":true})");
  app.import_draft.selected_layer = 0;
  frames(2);
  press(item("###vlct_import", {"整体逆序"}));  // disabled with one layer
  EXPECT_EQ(s.calls(), "");
}

// A key answers the topmost popup only.
TEST_F(ImportTest, OneEscapeAnswersOnePopup) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"confirmation over the wizard",
       [&] {
         app.load_import_draft_from_json(R"({"ok":true,"format":"agf","glasses_file_names":["a"]})");
         app.import_draft.cancel_confirm = true;
         frames(2);
       },
       [&] {
         // Escape takes back the question without answering it: the wizard is still open behind
         // it.
         EXPECT_FALSE(app.import_draft.cancel_confirm);
         EXPECT_TRUE(app.import_draft.agf_open);
       }},
      {"$ref picker over the layout wizard",
       [&] {
         app.load_import_draft_from_json(R"({"ok":true,"format":"gds","gds_names":["a"]})");
         app.ref_picker.keys = {"m1"};
         // Opens the picker through its flags instead of a wizard button, so no key query is
         // needed.
         app.ref_picker.open = app.ref_picker.open_request = true;
         frames(2);
         EXPECT_EQ(open_popups(), 2);
       },
       [&] {
         EXPECT_FALSE(app.ref_picker.open);
         // A cancel question here would mean that the same key press had reached the wizard as
         // well.
         EXPECT_FALSE(app.import_draft.cancel_confirm);
         EXPECT_TRUE(app.import_draft.gds_open);
         EXPECT_EQ(open_popups(), 1);
       }},
      {"file picker over the import dialog",
       [&] {
         app.import_dialog_open = true;
         frames(2);
         press(item("导入文件", {"import_path", "浏览…"}));
         EXPECT_EQ(open_popups(), 2);
       },
       [&] {
         EXPECT_TRUE(app.import_dialog_open);
         EXPECT_EQ(open_popups(), 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setup();
    key(GLFW_KEY_ESCAPE);
    c.check();
    // Clears whatever the case left open; the check after it makes sure no popup is carried into
    // the next case.
    app.close_import_dialogs();
    frames(2);
    EXPECT_EQ(open_popups(), 0);
  }
}

// The dialog keeps the last path: a click into it selects that path, so the
// path typed next replaces it; a click into the active field places the caret
// (here at the end, clicked past the text). Each case in a context of its own.
class KeptPathTest : public ImportTest {
 protected:
  // The probe sent after `clicks` clicks into the field holding the last path
  // and "/d/b.gds" typed.
  std::string sent_after(int clicks) {
    std::strcpy(app.import_path, "/d/mesh1e6.stl");
    app.import_dialog_open = true;
    frames(2);
    ImGuiWindow* w = window("导入文件");
    const ImGuiID field = item("导入文件", {"import_path", "##path"});
    // where the field is: the navigation rectangle it reports once focused
    ImGui::SetFocusID(field, w);
    frame();
    EXPECT_EQ(GImGui->NavId, field);
    const ImRect r = ImGui::WindowRectRelToAbs(w, w->NavRectRel[0]);
    ImGuiIO& io = ImGui::GetIO();
    for (int i = 0; i < clicks; ++i) {
      // Six pixels inside the right edge is past the end of the short path, so a click that places
      // the caret puts it after the last character.
      io.MousePos = ImVec2(r.Max.x - 6, r.GetCenter().y);
      frame();
      // Press and release fall in separate frames so that Dear ImGui sees one full click.
      io.MouseDown[0] = true;
      frame();
      io.MouseDown[0] = false;
      frames(30);  // apart, not a double click
      EXPECT_EQ(GImGui->ActiveId, field) << i;
    }
    for (char ch : std::string("/d/b.gds")) {
      io.AddInputCharacter(static_cast<unsigned char>(ch));
      frame();
    }
    // The probe is refused, so no wizard opens; the path it was sent with is all that is wanted.
    s.reply("import_probe", {R"({"ok":false,"message":"no"})"});
    press(item("导入文件", {"确定"}));
    return joined(only(calls(), {"import_probe"}));
  }
};

TEST_F(KeptPathTest, OneClickSelectsTheWholePath) { EXPECT_EQ(sent_after(1), "import_probe(/d/b.gds)"); }

// The first click selects the path and the second drops that selection, so the typed text is
// appended to the old path instead of replacing it.
TEST_F(KeptPathTest, ASecondClickPlacesTheCaret) {
  EXPECT_EQ(sent_after(2), "import_probe(/d/mesh1e6.stl/d/b.gds)");
}

// An edit left without Enter reaches the session as well.
TEST_F(ImportTest, LayoutFieldsArePushedWhenLeftAfterAnEdit) {
  app.load_import_draft_from_json(
      R"({"ok":true,"format":"gds","gds_names":["a"],"gds_materials":["m"],"gds_roi":[[0,1,0,1]]})");
  // The reply renames the row to "ax", which is not what was typed. The second case then expects
  // "ax" in its push, which shows that the reply was loaded into the row; the cases depend on this
  // order.
  s.reply("import_update", {R"({"ok":true,"format":"gds","gds_names":["ax"],"gds_materials":["m"]})"});
  frames(2);
  const ImGuiID table = ImHashStr("##gds_tbl", 0, window("###gds_import")->ID);
  struct Case {
    const char* field;
    const char* sent;
  };
  // The typed character replaces the text the activation selected.
  for (const Case& c : {Case{"##name", R"("name":"x","material":"m")"}, Case{"##mat", R"("name":"ax","material":"x")"}}) {
    SCOPED_TRACE(c.field);
    ImGui::ActivateItem(hash_path(table, {0, c.field}));
    frames(2);
    ImGui::GetIO().AddInputCharacter('x');
    frame();
    // Typing alone sends nothing; the push waits until the field is left.
    EXPECT_EQ(s.calls(), "");
    leave();
    const std::string sent = joined(only(calls(), {"import_update"}));
    EXPECT_NE(sent.find(c.sent), std::string::npos) << sent;
  }
}

TEST_F(ImportTest, MeshRowPickWritesThatRowInsideTheWizard) {
  // All three rows have the same material, so the index 2 and the name "c" in the push are what
  // identify the row.
  const std::string draft = R"({"ok":true,"format":"stl","stl_names":["a","b","c"],)"
                            R"("stl_materials":["pd/glass_n15","pd/glass_n15","pd/glass_n15"]})";
  app.load_import_draft_from_json(draft);
  s.reply("list_keys_json", {R"(["m9"])"});
  s.reply("import_update", {draft});
  frames(2);
  press(hash_path(ImHashStr("##stl_tbl", 0, window("###stl_import")->ID), {2, "选…"}));
  EXPECT_EQ(joined(calls()), "list_keys_json(material)");
  // Target 9 is the material of a mesh row, and the row index has to be stored with it, since the
  // choice is made later in another popup.
  EXPECT_EQ(app.ref_picker.target, 9);
  EXPECT_EQ(app.ref_picker.row, 2);
  EXPECT_EQ(open_popups(), 2);  // the picker over the wizard
  press(child_item("$ref 选择", "refs", {"m9"}));
  EXPECT_EQ(joined(calls()), R"(import_update({"stl_row":{"index":2,"selected":true,"name":"c","material":"m9"}}))");
  EXPECT_TRUE(app.import_draft.stl_open);
  EXPECT_EQ(open_popups(), 1);
}

TEST_F(ImportTest, AFailedKeyQueryShowsTheErrorThenThePickerWithThePreviousKeys) {
  const std::string draft = R"({"ok":true,"format":"stl","stl_names":["a"],"stl_materials":["pd/glass_n15"]})";
  app.load_import_draft_from_json(draft);
  // Stands for keys read by an earlier query of the same kind, which the picker can fall back on
  // when the new query fails.
  app.ref_picker.keys = {"m7"};
  app.ref_picker.keys_kind = "material";
  s.fail("list_keys_json");
  frames(2);
  press(hash_path(ImHashStr("##stl_tbl", 0, window("###stl_import")->ID), {0, "选…"}));
  ASSERT_FALSE(app.pending_error.empty());
  frames(2);
  // Row 2 is the error. It comes before the picker's row 12, so the picker waits until the error
  // is closed.
  EXPECT_EQ(due_modal_row(app), 2);
  key(GLFW_KEY_ESCAPE);  // the error closed
  frames(2);
  EXPECT_EQ(open_popups(), 2);  // the picker over the wizard, with the keys read before
  EXPECT_NE(child_item("$ref 选择", "refs", {"m7"}), 0u);
  EXPECT_TRUE(logged("m7")) << log();
  key(GLFW_KEY_ESCAPE);
  EXPECT_FALSE(app.ref_picker.open);
  // The second Escape closes the picker and leaves the wizard.
  EXPECT_EQ(open_popups(), 1);
  // Once the wizard is dropped no dialog is due: the shortcuts work again.
  app.discard_import_wizard(&app.import_draft.stl_open);
  frames(2);
  EXPECT_EQ(due_modal_row(app), 0);
  EXPECT_EQ(open_popups(), 0);
}

TEST_F(ImportTest, SampleTableCatalogSendsTheEditedSide) {
  app.load_import_draft_from_json(
      R"({"ok":true,"format":"curve","name":"m","n_path":"n.csv","n_s_lam":1,"n_s_y":1,"k_s_lam":1,"k_s_y":1})");
  s.reply("import_update", {R"({"ok":true,"format":"curve","n_path":"n.csv","n_s_lam":0.001})"});
  frames(2);
  press(item("###curve_import_cat", {"cat_k", "α (1/m)##yk"}));
  // One per metre is 1e-6 per micrometre, and the nearest float prints as 9.99999997e-07. Just the
  // side that was edited is sent, with its wavelength scale unchanged and an empty path because
  // the draft names no k file.
  EXPECT_EQ(joined(calls()),
            R"(import_update({"k_side":{"path":"","s_lam":1,"s_y":9.99999997e-07,"y_kind":"alpha_per_um"}}))");
  EXPECT_FLOAT_EQ(app.import_draft.n_s_lam, 0.001f);  // the reply reloaded
  EXPECT_TRUE(app.import_draft.curve_open);

  // Read-only: the fields are disabled, the footer stays.
  app.writable = false;
  frames(2);
  // Pressing a disabled unit button must not send an update. Cancel is pressed next because it has
  // to keep working for a read-only user.
  press(item("###curve_import_cat", {"cat_n", "nm##lam"}));
  EXPECT_EQ(s.calls(), "");
  press(item("###curve_import_cat", {"取消"}));
  EXPECT_TRUE(app.import_draft.cancel_confirm);
}

TEST_F(ImportTest, OkRefusedWithoutWritingSaysWhyInItsTooltip) {
  struct Row {
    const char* name;
    bool connected;
    const char* tip;
  };
  // Both rows are not writable, and the connection decides which reason is given: a lost one must
  // be reported as busy, not as read-only.
  const Row rows[] = {
      {"read-only remote", true, "cannot import: read-only"},
      // The session answers a lost connection as not writable.
      {"connection lost", false, "cannot import: busy"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    app.connected = r.connected;
    app.writable = false;
    // The draft itself can be applied, so the refusal can come only from the state of the session.
    app.load_import_draft_from_json(R"({"ok":true,"format":"agf","can_apply":true,"glasses_file_names":["a"]})");
    frames(2);
    const ImGuiID ok = item("###agf_import", {"确定"});
    press(ok);
    EXPECT_EQ(s.calls(), "");
    EXPECT_TRUE(app.import_draft.agf_open);

    ImGuiWindow* w = window("###agf_import");
    // Focus makes the window record the button's rectangle, whose centre is where the mouse must
    // rest for the tooltip.
    ImGui::SetFocusID(ok, w);
    frame();
    ImGui::GetIO().MousePos = ImGui::WindowRectRelToAbs(w, w->NavRectRel[0]).GetCenter();
    frames(3);
    EXPECT_TRUE(logged(r.tip)) << log();
    EXPECT_FALSE(logged(r.connected ? "cannot import: busy" : "cannot import: read-only"));
    // Dear ImGui reads this position as no mouse, so the tooltip of this round does not stay up
    // into the next.
    ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  }
}

}  // namespace
}  // namespace import_test
