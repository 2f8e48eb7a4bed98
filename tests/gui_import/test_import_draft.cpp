// The import draft mirror: its reader, the update bodies, probe and apply
// as call logs, and the sample-table preview.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "import_fixture.h"

namespace import_test {
namespace {

using lumra_gui::App;
using lumra_gui::ImportDraft;
using lumra_gui::ImportName;

// Makes a fixed-size name field from a literal. The array starts as zeros and at most size - 1
// bytes are copied, so it is always terminated.
ImportName name_of(const char* s) {
  ImportName n{};
  std::strncpy(n.data(), s, n.size() - 1);
  return n;
}

// Builds a session reply for a glass catalogue with the given number of rows, named g0, g1 and so
// on. The status flags are the quoted word "true", because the reader takes lists of strings and
// not bare booleans.
std::string agf_draft(int rows) {
  std::string names, files, ok;
  for (int i = 0; i < rows; ++i) {
    // Empty for the first row, so the lists have no leading comma; zero rows give three empty
    // lists.
    const std::string sep = i ? "," : "";
    names += sep + "\"g" + std::to_string(i) + "\"";
    files += sep + "\"f.agf\"";
    ok += sep + "\"true\"";
  }
  return R"({"ok":true,"format":"agf","can_apply":true,"glasses_file_names":[)" + files + R"(],"glasses_names":[)" +
         names + R"(],"glasses_status_ok":[)" + ok + "]}";
}

// ---------------------------------------------------------------- reader

TEST_F(ImportTest, ReaderCases) {
  // Feeds single replies to the reader and checks the draft they leave. The cases centre on short,
  // missing or oddly typed lists, which must be brought to the number of rows.
  struct Case {
    const char* what;
    std::string reply;
    std::function<void(const ImportDraft&)> check;
  };
  const std::string long_name(300, 'x');
  // State tags are matched with case: "state:liquid" reads as 0 like an unknown tag,
  // "state:Liquid" as 1, and both gas spellings as 2.
  const Case cases[] = {
      {"gds after stl opens the layout wizard", R"({"format":"gds","gds_names":["a"]})",
       [](const ImportDraft& d) {
         EXPECT_TRUE(d.gds_open);
         EXPECT_FALSE(d.stl_open || d.agf_open || d.vlct_open || d.curve_open);
         // The reply gives no catalogue name, so one is filled in from the format.
         EXPECT_EQ(d.catalog_name, "GDS/OAS");
       }},
      {"no format closes every wizard", R"({"ok":true})",
       [](const ImportDraft& d) { EXPECT_FALSE(d.gds_open || d.stl_open || d.agf_open || d.vlct_open || d.curve_open); }},
      {"an .oas reported as its extension opens nothing", R"({"format":"oas","gds_names":["a"]})",
       [](const ImportDraft& d) { EXPECT_FALSE(d.gds_open); }},
      {"glass selection and status",
       R"({"format":"agf","glasses_file_names":["a","b","c"],"glasses_selected":["true","false"],)"
       R"("glasses_status_ok":["true","true","false"],"catalog_name":""})",
       [](const ImportDraft& d) {
         // Two selection flags for three rows: the third row has none, its status is false, and it
         // comes out unselected. In the next case neither list is usable and both rows come out
         // selected.
         EXPECT_EQ(d.glass_selected, (std::vector<bool>{true, false, false}));
         EXPECT_EQ(d.glass_status_ok, (std::vector<bool>{true, true, false}));
         // An empty name counts as missing and gets the default of the format.
         EXPECT_EQ(d.catalog_name, "AGF");
       }},
      {"bare booleans read as no list", R"({"format":"agf","glasses_file_names":["a","b"],"glasses_selected":[true,false]})",
       [](const ImportDraft& d) { EXPECT_EQ(d.glass_selected, (std::vector<bool>{true, true})); }},
      {"state tags",
       R"({"format":"agf","glasses_file_names":["a","b","c","d"],)"
       R"("glasses_states":["state:Gas","state:liquid","state:Liquid","state:GasOrVacuum"]})",
       [](const ImportDraft& d) { EXPECT_EQ(d.glass_states, (std::vector<int>{2, 0, 1, 2})); }},
      {"counts bare or quoted", R"({"format":"agf","status_summary_dup_list":3,"status_summary_dup_catalog":"3"})",
       [](const ImportDraft& d) {
         EXPECT_EQ(d.count_dup_list, 3);
         EXPECT_EQ(d.count_dup_catalog, 3);
         // A count the reply does not mention is 0.
         EXPECT_EQ(d.count_ok, 0);
       }},
      {"curve factors missing read 0", R"({"format":"curve","n_s_y":"2.5","k_y_kind":"alpha_per_um"})",
       [](const ImportDraft& d) {
         // A missing factor reads as 0, not as the 1 that a fresh draft carries.
         EXPECT_EQ(d.n_s_lam, 0.0f);
         EXPECT_EQ(d.n_s_y, 2.5f);
         EXPECT_EQ(d.k_y_kind, 1);
         EXPECT_FALSE(d.n_ok);
         EXPECT_EQ(d.catalog_name, "curve");
       }},
      {"regions padded and filled", R"({"format":"gds","gds_names":["a","b","c"],"gds_roi":[[5,6]]})",
       [](const ImportDraft& d) {
         ASSERT_EQ(d.gds_roi.size(), 3u);
         // A region that is there but short, [5,6], gets 1 for its missing numbers; a region that
         // is missing altogether is all zeros.
         EXPECT_EQ(d.gds_roi[0], (std::array<float, 4>{5, 6, 1, 1}));
         EXPECT_EQ(d.gds_roi[2], (std::array<float, 4>{0, 0, 0, 0}));
       }},
      {"a 300-byte name keeps 255 bytes", R"({"format":"stl","stl_names":[")" + long_name + R"("]})",
       [](const ImportDraft& d) {
         // The field holds 256 bytes with the terminator, so 255 of the 300 remain.
         EXPECT_EQ(std::strlen(d.stl_names[0].data()), 255u);
         EXPECT_EQ(d.catalog_name, "STL");
         // No file names were sent, yet the list is as long as the list of names, so rows can be
         // indexed alike.
         EXPECT_EQ(d.stl_file_names.size(), 1u);
         EXPECT_TRUE(d.stl_mesh_ok[0]);
       }},
      {"a mesh flag false keeps the row selected",
       R"({"format":"stl","stl_names":["a"],"stl_mesh_ok":["false"],"stl_status_ok":["true"]})",
       [](const ImportDraft& d) {
         EXPECT_FALSE(d.stl_mesh_ok[0]);
         // The selection does not follow the mesh flag, which is false here while the status is
         // true.
         EXPECT_TRUE(d.stl_selected[0]);
       }},
      {"films: layer kept only while in range",
       R"({"format":"vlct","glasses_file_names":[],"layers_summary":["a","b"],"layers_depths":[0.1,null],)"
       R"("films_name_ok":true})",
       [](const ImportDraft& d) {
         // Layer 4 was selected before the reply and only two layers arrive, so the selection is
         // dropped.
         EXPECT_EQ(d.selected_layer, -1);
         EXPECT_EQ(d.catalog_name, "vlct");
         ASSERT_EQ(d.layer_depths.size(), 2u);
         // A null depth becomes NaN, which keeps its place in the list and can be told from a real
         // depth.
         EXPECT_TRUE(std::isnan(d.layer_depths[1]));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts with a stale open wizard and a stale layer, so a reply that should reset
    // them has something to reset.
    app.import_draft.stl_open = true;
    app.import_draft.selected_layer = 4;
    app.load_import_draft_from_json(c.reply);
    c.check(app.import_draft);
  }
}

TEST_F(ImportTest, ReaderCutsUtf8AtACharacterBoundary) {
  // Each character takes three bytes, which makes the cut fall differently in the two checks
  // below.
  std::string name;
  for (int i = 0; i < 100; ++i) name += "名";  // 300 bytes
  app.load_import_draft_from_json(R"({"format":"gds","gds_names":[")" + name + R"("]})");
  // 255 is 85 whole characters of three bytes, so the cut uses the full field.
  EXPECT_EQ(std::strlen(app.import_draft.gds_names[0].data()), 255u);
  app.load_import_draft_from_json(R"({"format":"stl","stl_names":["a)" + name + R"("]})");
  // With the one-byte "a" in front, 84 characters make 1 + 252 = 253 bytes. One more would need
  // 256, so the cut comes two bytes early and no character is split.
  EXPECT_EQ(std::strlen(app.import_draft.stl_names[0].data()), 253u);
}

// ---------------------------------------------------------------- update bodies

TEST_F(ImportTest, UpdateBodies) {
  // Fills the draft once with awkward values and compares the exact text each sender hands to
  // import_update. Names and paths hold quotes and backslashes, which must arrive escaped.
  s.reply("import_update", {R"({"ok":true})"});
  ImportDraft& d = app.import_draft;
  d.glass_file_names = {"f"};
  d.glass_names = {name_of("a\"b\\c")};
  d.glass_selected = {true};
  d.glass_status_ok = {true};
  d.glass_states = {2};
  d.gds_names = {name_of("L1/0"), name_of("big")};
  d.gds_materials = {name_of("pd/glass_n15"), name_of("m")};
  d.gds_selected = {false, true};
  d.gds_status_ok = {true, true};
  // A typed 1e39 is inf as a float.
  const float typed = std::strtof("1e39", nullptr);
  // Finite values are written with nine significant digits, enough to restore any float, so
  // 123456.4f appears as 123456.398. JSON has no infinity or NaN, so those go as the quoted words
  // "Infinity", "-Infinity" and "NaN".
  d.gds_roi = {{123456.4f, -0.5f, 0.001f, 1e-7f}, {typed, -typed, NAN, 2}};
  d.stl_names = {name_of("α")};
  d.stl_materials = {name_of("m")};
  d.stl_selected = {true};
  std::strcpy(d.categories, "c1,c2");
  std::strcpy(d.films_name, "f");
  std::strcpy(d.n_path, "C:\\a \"b\".csv");
  d.n_s_lam = 0.001f;
  // The same rule for a single factor: NaN is sent as a quoted word.
  d.n_s_y = NAN;
  d.k_s_y = 2.302585e-5f;
  // Sent as "alpha_per_um"; the n side keeps the kind "n".
  d.k_y_kind = 1;
  d.curve_state = 1;
  std::strcpy(d.curve_name, "c");

  // The senders share one shape here, so the one without a result is wrapped in a lambda that
  // returns true.
  struct Case {
    std::function<bool()> send;
    const char* body;
  };
  const Case cases[] = {
      {[&] { return app.push_agf_row(0, false); },
       R"({"glass_row":{"index":0,"selected":true,"name":"a\"b\\c","state":"state:GasOrVacuum"}})"},
      {[&] { return app.push_gds_row(0, false); },
       R"({"gds_row":{"index":0,"selected":false,"name":"L1/0","material":"pd/glass_n15",)"
       R"("roi_um":[123456.398,-0.5,0.00100000005,1.00000001e-07]}})"},
      {[&] { return app.push_gds_row(1, false); },
       R"({"gds_row":{"index":1,"selected":true,"name":"big","material":"m",)"
       R"("roi_um":["Infinity","-Infinity","NaN",2]}})"},
      {[&] { return app.push_stl_row(0, false); }, R"({"stl_row":{"index":0,"selected":true,"name":"α","material":"m"}})"},
      {[&] { return app.push_import_categories(false); }, R"({"categories":"c1,c2"})"},
      {[&] { return app.push_vlct_draft(false); }, R"({"films_name":"f","films_categories":"","categories":"c1,c2"})"},
      {[&] { return app.push_curve_catalog_side("n", false); },
       R"({"n_side":{"path":"C:\\a \"b\".csv","s_lam":0.00100000005,"s_y":"NaN","y_kind":"n"}})"},
      {[&] { return app.push_curve_catalog_side("k", false); },
       R"({"k_side":{"path":"","s_lam":1,"s_y":2.30258502e-05,"y_kind":"alpha_per_um"}})"},
      {[&] { return app.push_curve_catalog_draft(false); },
       R"({"name":"c","state":"state:Liquid","categories":"c1,c2","n_side":{"path":"C:\\a \"b\".csv",)"
       R"("s_lam":0.00100000005,"s_y":"NaN","y_kind":"n"},"k_side":{"path":"","s_lam":1,"s_y":2.30258502e-05,)"
       R"("y_kind":"alpha_per_um"}})"},
      // Last: it always reloads the draft.
      {[&] { app.push_import_select_all(false); return true; }, R"({"select_all":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Reading the log also empties it, so the next reading holds only the call of this case.
    s.calls();
    EXPECT_TRUE(c.send());
    // The log joins arguments with '|' only; a body holds no blank but inside a string.
    const std::string log = s.calls();
    EXPECT_EQ(log, std::string("import_update(") + c.body + ")");
  }
}

// A row index outside its list makes the sender return false, with no call to the session and no
// error for the user.
TEST_F(ImportTest, RowSendersOutOfRangeSendNothing) {
  app.load_import_draft_from_json(agf_draft(2));
  app.load_import_draft_from_json(R"({"format":"gds","gds_names":["a"]})");
  // -1 and 2 are the first indices on either side of two rows.
  for (int row : {-1, 2}) EXPECT_FALSE(app.push_agf_row(row, true));
  // The layout draft has one row, so 1 is already outside, and there are no mesh rows at all.
  for (int row : {-1, 1}) {
    EXPECT_FALSE(app.push_gds_row(row, true));
    EXPECT_FALSE(app.push_stl_row(row, true));
  }
  EXPECT_EQ(s.calls(), "");
  EXPECT_TRUE(app.pending_error.empty());
}

TEST_F(ImportTest, RefusedUpdateShowsItsMessageAndKeepsTheWizard) {
  app.load_import_draft_from_json(agf_draft(1));
  // A refusal without a message shows the whole reply text, so the user never gets an empty
  // dialog.
  for (const auto& [reply, shown] : std::vector<std::pair<std::string, std::string>>{
           {R"({"ok":false,"message":"name taken"})", "name taken"}, {R"({"ok":false})", R"({"ok":false})"}}) {
    app.import_draft.agf_open = true;
    s.reply("import_update", {reply});
    EXPECT_FALSE(app.push_agf_row(0, true));
    EXPECT_EQ(app.pending_error, shown);
    EXPECT_TRUE(app.import_draft.agf_open);
    // The refusal carries no draft, and reading it as one would have emptied the rows.
    EXPECT_EQ(app.import_draft.glass_file_names.size(), 1u);
  }
}

// ---------------------------------------------------------------- the database gone and back

// Where the session's not-connected refusal shows, the next frame asks
// whether the connection still stands.
TEST_F(ImportTest, NotConnectedRefusalWhereverShownAsksForTheCheck) {
  // Gives the refusal its text in the bundle; the cases below use the same words, since the text
  // is what the program has to recognise.
  lumra_gui::i18n_load_bundle(R"({"err.not_connected":"未连接数据库","err.generic":"failed"})");
  struct Case {
    const char* what;
    bool connected;
    std::function<void()> show;
    bool due;
  };
  // The refusal counts also inside a longer line, as in "k: 未连接数据库". Other errors ask for nothing,
  // and neither does the refusal once the program knows it is disconnected.
  const Case cases[] = {
      {"the draft's line", true,
       [&] { app.load_import_draft_from_json(R"({"format":"stl","stl_names":["a"],"error":"未连接数据库"})"); }, true},
      {"a row's line", true,
       [&] { app.load_import_draft_from_json(R"({"format":"gds","gds_names":["a"],"gds_errors":["未连接数据库"]})"); },
       true},
      {"a sample table's line", true,
       [&] { app.load_import_draft_from_json(R"({"format":"curve","k_error":"k: 未连接数据库"})"); }, true},
      {"another draft line", true,
       [&] { app.load_import_draft_from_json(R"({"format":"stl","stl_names":["a"],"error":"the name is empty"})"); },
       false},
      {"a message", true, [&] { app.push_status(lumra_gui::MsgWarning, "保存失败：未连接数据库"); }, true},
      {"a dialog", true, [&] { app.show_error("未连接数据库"); }, true},
      {"another dialog", true, [&] { app.show_error("name taken"); }, false},
      {"while already disconnected", false,
       [&] { app.load_import_draft_from_json(R"({"format":"stl","stl_names":["a"],"error":"未连接数据库"})"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app.connected = c.connected;
    // Cleared for each case, since a check asked for by an earlier one would otherwise still be
    // due.
    app.connection_check_due = false;
    app.messages.clear();
    c.show();
    EXPECT_EQ(app.connection_check_due, c.due);
  }
}

// A wizard checked while the database was gone is checked again after the
// reconnect, with the rows as the user left them.
TEST_F(ImportTest, ReconnectChecksTheOpenWizardAgain) {
  // The draft as it was checked without a database: both rows carry their first names, and nothing
  // can be applied.
  const char* offline =
      R"({"ok":true,"format":"stl","error":"未连接数据库","can_apply":false,"categories_csv":"",)"
      R"("stl_names":["a","b"],"stl_materials":["pd/glass_n15","pd/glass_n15"],)"
      R"("stl_selected":["true","true"],"stl_status_ok":["true","true"]})";
  // What the session answers once the edited rows have reached it. Its rows equal the user's
  // edits, so reading it back must not undo them.
  const char* online =
      R"({"ok":true,"format":"stl","error":"","can_apply":true,"categories_csv":"mesh",)"
      R"("stl_names":["a","part"],"stl_materials":["pd/glass_n15","m2"],)"
      R"("stl_selected":["false","true"],"stl_status_ok":["true","true"]})";
  struct Case {
    const char* what;
    bool wizard_open;
    const char* calls;  // the import calls of the reconnect
  };
  // The reconnect sends each row as it stands on the screen and then the categories. With no
  // wizard open it makes no import call.
  const Case cases[] = {
      {"an open wizard", true,
       R"(import_update({"stl_row":{"index":0,"selected":false,"name":"a","material":"pd/glass_n15"}}) )"
       R"(import_update({"stl_row":{"index":1,"selected":true,"name":"part","material":"m2"}}) )"
       R"(import_update({"categories":"mesh"}))"},
      {"no wizard", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app.load_import_draft_from_json(offline);
    ImportDraft& d = app.import_draft;
    // Set by hand because loading the draft decides this flag itself, and the second case needs it
    // closed.
    d.stl_open = c.wizard_open;
    // From here to the categories, the edits of a user that the session has not seen.
    d.stl_selected[0] = false;
    std::strcpy(d.stl_names[1].data(), "part");
    std::strcpy(d.stl_materials[1].data(), "m2");
    std::strcpy(d.categories, "mesh");
    s.reply("import_update", {online});
    s.calls();
    app.mirror_after_reconnect();
    // Other calls of the reconnect are filtered out, as only the import calls matter here.
    EXPECT_EQ(joined(only(calls(), {"import_update", "import_probe", "import_apply"})), c.calls);
    if (!c.wizard_open) continue;
    EXPECT_TRUE(d.stl_open);
    // The old refusal must be gone from the draft, otherwise the wizard would go on showing it.
    EXPECT_STREQ(d.error, "");
    EXPECT_TRUE(d.can_apply);
    EXPECT_EQ(d.stl_selected, (std::vector<bool>{false, true}));
    EXPECT_STREQ(d.stl_names[1].data(), "part");
  }
}

// ---------------------------------------------------------------- probe and apply

TEST_F(ImportTest, ProbeSendsThePathWholeAndOpensTheWizard) {
  s.reply("import_probe", {R"({"ok":true,"format":"stl","stl_names":["a","b","c"]})"});
  app.do_import_path("/d/a.stl;/d/b.stl;/d/c.stl");
  EXPECT_EQ(s.calls(), "import_probe(/d/a.stl;/d/b.stl;/d/c.stl)");
  EXPECT_TRUE(app.import_draft.stl_open);
  EXPECT_EQ(app.import_draft.stl_names.size(), 3u);
  // The text comes from "import {format}" in the bundle, with the format taken from the reply.
  EXPECT_EQ(app.messages.back().text, "import stl");

  s.reply("import_probe", {R"({"ok":false,"message":".vlct files are not supported"})"});
  app.do_import_path("x.vlct");
  EXPECT_EQ(app.pending_error, ".vlct files are not supported");
  // A refused probe leaves the draft of the previous one in place.
  EXPECT_EQ(app.import_draft.stl_names.size(), 3u);
}

TEST_F(ImportTest, ApplyAndProbeRefusedWhileWritesAreNotAllowed) {
  struct Case {
    bool writable;
    bool in_flight;
    const char* error;
  };
  // Both reasons stop the action but give different messages: a read-only connection, and a
  // session call still in flight.
  for (const Case& c : {Case{false, false, "cannot import: read-only"}, Case{true, true, "cannot import: busy"}}) {
    app.writable = c.writable;
    s.py.in_flight.store(c.in_flight);
    app.pending_error.clear();
    app.do_import_apply();
    EXPECT_EQ(app.pending_error, c.error);
    // Cleared between the two actions, so the second has to raise the error by itself.
    app.pending_error.clear();
    app.do_import_path("a.agf");
    EXPECT_EQ(app.pending_error, c.error);
    // Released again before the log is read and before the next round.
    s.py.in_flight.store(false);
    // The refusal comes from the program itself, before anything is sent to the session.
    EXPECT_TRUE(only(calls(), {"import_probe", "import_apply", "import_update"}).empty());
  }
}

TEST_F(ImportTest, ApplyOfThreeGlassRows) {
  // Applying first sends every row and the categories, so that edits still only in the form count,
  // and then asks for the import. Afterwards the filters and the trees of all three kinds are read
  // again.
  app.load_import_draft_from_json(agf_draft(3));
  std::strcpy(app.import_draft.categories, "glass");
  // The replies carry the same three rows, so the draft keeps its length while the rows are being
  // sent.
  s.reply("import_update", {agf_draft(3)});
  s.reply("import_apply", {R"({"ok":true,"focus_kind":"material","message":""})"});
  s.reply("get_filter", {"tag:glass"});
  // Hidden beforehand, to show that a finished import brings the panel back with the new objects.
  app.show_left_panel = false;
  app.do_import_apply();
  const std::vector<std::string> log = calls();
  EXPECT_EQ(joined(log),
            R"(import_update({"glass_row":{"index":0,"selected":true,"name":"g0","state":"state:Solid"}}) )"
            R"(import_update({"glass_row":{"index":1,"selected":true,"name":"g1","state":"state:Solid"}}) )"
            R"(import_update({"glass_row":{"index":2,"selected":true,"name":"g2","state":"state:Solid"}}) )"
            R"(import_update({"categories":"glass"}) import_apply() )"
            "get_filter(material) get_filter(geometry) get_filter(films) "
            "tree_flat(material) tree_flat(geometry) tree_flat(films)");
  EXPECT_TRUE(app.show_left_panel);
  // The kind "material" in the reply is tree 0, which gets the focus.
  EXPECT_EQ(app.focused_tree_kind, 0);
  EXPECT_EQ(app.tree_focus_request, 0);
  // The filter is taken over for the last kind too, not only for the one in focus.
  EXPECT_STREQ(app.shells[2].filter, "tag:glass");
  EXPECT_FALSE(app.import_draft.agf_open);
  EXPECT_EQ(app.messages.back().text, "imported");
}

TEST_F(ImportTest, RefusedPushStopsBeforeApplyWithOneError) {
  app.load_import_draft_from_json(agf_draft(3));
  // The first row is accepted and the second refused, so the failure comes in the middle of the
  // rows.
  s.reply("import_update", {agf_draft(3), R"({"ok":false,"message":"bad name"})"});
  app.do_import_apply();
  // Applying now would import rows the session has not accepted.
  EXPECT_EQ(joined(only(calls(), {"import_update", "import_apply", "get_filter"})).find("import_apply"),
            std::string::npos);
  EXPECT_EQ(app.pending_error, "bad name");
  // The refusal passes through the row sender and the apply step, yet must be reported only once.
  int errors = 0;
  for (const auto& m : app.messages) errors += m.level == lumra_gui::MsgError ? 1 : 0;
  EXPECT_EQ(errors, 1);
}

TEST_F(ImportTest, RefusedApplyStillRefreshesTheTrees) {
  app.load_import_draft_from_json(R"({"ok":true,"format":"curve"})");
  s.reply("import_update", {R"({"ok":true,"format":"curve"})"});
  s.reply("import_apply", {R"({"ok":false,"message":"key taken: m1"})"});
  app.do_import_apply();
  const std::vector<std::string> log = calls();
  // The trees are read again even after a refusal, one filter and one list for each of the three
  // kinds.
  EXPECT_EQ(only(log, {"get_filter"}).size(), 3u);
  EXPECT_EQ(only(log, {"tree_flat"}).size(), 3u);
  EXPECT_EQ(app.pending_error, "key taken: m1");
  // The wizard stays open so that the user can correct the key and try again.
  EXPECT_TRUE(app.import_draft.curve_open);
}

// ---------------------------------------------------------------- sample-table preview

TEST_F(ImportTest, PreviewOutcomes) {
  // Gives n wavelengths from 0.401 in steps of 0.001 as JSON numbers, with a constant 1.5 for
  // each. The first five characters keep three decimals, so the twelfth is 0.412.
  auto points = [](int n) {
    std::string xs, ys;
    for (int i = 0; i < n; ++i) {
      xs += (i ? "," : "") + std::to_string(0.401 + 0.001 * i).substr(0, 5);
      ys += (i ? "," : "") + std::string("1.5");
    }
    return std::make_pair(xs, ys);
  };
  struct Case {
    const char* path;
    int nx, ny;
    bool ok;
    const char* error;
    std::vector<const char*> shown, hidden;
  };
  // The table shows at most twelve rows, 0.401 to 0.412, and adds the line with the total only
  // when there are more. With five x and four y it stops at the fourth pair, 0.404, and reports
  // the preview as empty. An empty path gives its own message.
  const Case cases[] = {
      {"t.csv", 30, 30, true, "", {"0.412", "… 共 30 点"}, {"0.413"}},
      {"t.csv", 12, 12, true, "", {"0.412"}, {"共"}},
      {"t.csv", 5, 4, false, "预览为空", {"0.404"}, {"0.405", "共"}},
      {"", 0, 0, false, "请填写文件路径", {"未选文件"}, {}},
  };
  app.open_curve_import("k");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nx);
    std::strcpy(app.curve_import.path, c.path);
    const auto px = points(c.nx), py = points(c.ny);
    // The x list comes from the first count and the y list from the second, which is how the
    // lengths are made to differ.
    s.reply("preview_material_curve", {R"({"ok":true,"x":[)" + px.first + R"(],"y":[)" + py.second + "]}"});
    app.refresh_curve_import_preview();
    EXPECT_EQ(app.curve_import.ok, c.ok);
    EXPECT_EQ(app.curve_import.error, c.error);
    frames(2);
    for (const char* t : c.shown) EXPECT_TRUE(logged(t)) << t;
    for (const char* t : c.hidden) EXPECT_FALSE(logged(t)) << t;
  }
  s.reply("preview_material_curve", {R"({"ok":false})"});
  app.refresh_curve_import_preview();
  // The last case left the path empty, and that message comes before anything the session could
  // say.
  EXPECT_EQ(app.curve_import.error, "请填写文件路径");
  std::strcpy(app.curve_import.path, "t.csv");
  app.refresh_curve_import_preview();
  // With a path given, a refusal without a message is shown as the whole reply.
  EXPECT_EQ(app.curve_import.error, R"({"ok":false})");
  EXPECT_TRUE(app.curve_import.preview_x.empty());
}

TEST_F(ImportTest, OpeningTheSampleTableImportResetsItsFields) {
  // Leftovers of an earlier import, which opening has to clear; the factor must return to 1 and
  // not to 0.
  app.curve_import.s_lam = 5;
  app.curve_import.ok = true;
  std::strcpy(app.curve_import.path, "x");
  app.open_curve_import();
  EXPECT_STREQ(app.curve_import.side, "n");
  EXPECT_EQ(app.curve_import.s_lam, 1.0f);
  EXPECT_FALSE(app.curve_import.ok);
  EXPECT_STREQ(app.curve_import.path, "");
  EXPECT_TRUE(app.curve_import.open);
  app.open_curve_import("αβγδ");  // 8 bytes: cut before the last character
  EXPECT_STREQ(app.curve_import.side, "αβγ");
  // Opening only sets fields. The session is first asked when a preview is wanted.
  EXPECT_EQ(s.calls(), "");
}

TEST_F(ImportTest, DecibelButtonAsksThePreviewWithTheNearestFloat) {
  app.open_curve_import("k");
  // A quote and a backslash in the path, to show that the request escapes them.
  std::strcpy(app.curve_import.path, "a\"b\\c.csv");
  frames(2);
  s.reply("preview_material_curve", {R"({"ok":true,"x":[1],"y":[0.1]})"});
  // One dB/cm is ln(10)/10 = 0.2302585 per cm, or 2.302585e-5 per µm. The body holds the nearest
  // float with nine digits, 2.30258502e-05.
  press(item("导入采样表", {"prop", "α (dB/cm)##yk"}));
  EXPECT_EQ(joined(only(calls(), {"preview_material_curve"})),
            R"(preview_material_curve(k|{"path":"a\"b\\c.csv","s_lam":1,"s_y":2.30258502e-05,"y_kind":"alpha_per_um"}))");
  EXPECT_EQ(app.curve_import.y_kind, 1);
  EXPECT_TRUE(app.curve_import.ok);
  // The nm button sets the wavelength factor to 0.001, the size of a nanometre in micrometres.
  press(item("导入采样表", {"prop", "nm##lam"}));
  EXPECT_FLOAT_EQ(app.curve_import.s_lam, 0.001f);
}

TEST_F(ImportTest, SampleTableImportReplacesTheSide) {
  // The import replaces one side of an open material, so the shell needs an object first.
  app.shells[0].has_object = true;
  app.shells[0].doc_id = "d1";
  app.open_curve_import("n");
  std::strcpy(app.curve_import.path, "t.csv");
  // Set by hand in place of a successful preview.
  app.curve_import.ok = true;
  s.reply("import_material_curve", {R"({"ok":true})"});
  frames(2);
  press(item("导入采样表", {"导入并替换"}));
  const std::vector<std::string> log = calls();
  // Fatal, because the next line reads the first entry.
  ASSERT_FALSE(log.empty());
  // Only the first call is compared; what the program reads afterwards to refresh itself is left
  // open.
  EXPECT_EQ(log[0], R"(import_material_curve(n|{"path":"t.csv","s_lam":1,"s_y":1,"y_kind":"n"}))");
  EXPECT_FALSE(app.curve_import.open);
  // The replaced side is a change not yet saved, so the material is marked dirty.
  EXPECT_TRUE(app.shells[0].dirty);
  EXPECT_TRUE(app.pending_error.empty());
}

}  // namespace
}  // namespace import_test
