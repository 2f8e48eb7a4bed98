// Kind shells, view parameters, remotes, trees and session defaults, read
// from and written to a canned session object in the real interpreter.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "app.h"
#include "gui_json.h"
#include "i18n.h"
#include "canned_session.h"
#include "test_support.h"

using namespace lumra_gui;
using canned::Canned;
using canned::error_of;

namespace {

// The tree as "[tag: key=label, ...]" per group.
std::string render(const std::vector<TagGroup>& tree) {
  // A group without leaves still prints as "[tag:]" and an empty tree as "", so the expectations
  // can tell "no groups" from "a group with nothing in it".
  std::string s;
  for (const TagGroup& g : tree) {
    s += "[" + g.tag + ":";
    for (size_t i = 0; i < g.leaves.size(); ++i)
      s += (i ? ", " : " ") + g.leaves[i].key + "=" + g.leaves[i].label;
    s += "]";
  }
  return s;
}

// Bounds as "x0..x1 y0..y1". %g keeps six significant digits, so bounds that differ only beyond
// those print alike; compare such views through view_json_text instead.
std::string roi(const ViewParams& v) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%g..%g %g..%g", v.x0, v.x1, v.y0, v.y1);
  return buf;
}

// Has no has_object key, which the reader takes as no document held: a sync with this reply asks
// for neither payload nor view.
const std::string kNoObject = R"({"ok":true,"connected":true,"writable":true,"editor_open":false})";

// The members come without outer braces and must not be empty, because the fixed part ends in a
// comma that needs a member after it.
std::string shell_with(const std::string& members) {
  return R"({"ok":true,"connected":true,"writable":true,"has_object":true,"doc_id":"d1",)" + members + "}";
}

}  // namespace

// ---------------------------------------------------------------- tree text

TEST(TreeFlat, LineParser) {
  // "G", tab, tag opens a group and "L", tab, key, tab, label adds a leaf to the group opened
  // last. In the third case k1 is dropped for lack of a group and k3 for lack of a second tab,
  // while the label of k2 runs to the end of its line and so keeps its own tab: "B\tC".
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"", ""},
      {"\n\n", ""},
      // A leaf before any group, a label holding a tab, a leaf without its
      // second tab, and a group with an empty tag.
      {"L\tk1\tA\nG\tt1\nL\tk2\tB\tC\nL\tk3\nG\t", "[t1: k2=B\tC][:]"},
      {"G\ta\nL\tk\tx\nG\tb\nL\tm\ty\nL\tn\tz\n", "[a: k=x][b: m=y, n=z]"},
      // A carriage return stays part of the line.
      {"G\tt\r\nL\tk\tlab\r\n", "[t\r: k=lab\r]"},
      // No text after the leaf's tab, too short, an unknown letter, no tab
      // after the letter.
      {"G\tg\nL\t\nL\nX\tk\tl\nGg\nLk\tl\nG", "[g:]"},
      // The last line needs no line feed; an empty label is kept.
      {"G\tg\nL\tk\t", "[g: k=]"},
      {"G\t中文\nL\t键\t名称", "[中文: 键=名称]"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(parse_tree_flat(c.text)), c.want) << c.text;
}

TEST(TreeFlat, ReloadAsksTheKindAndEmptiesFirst) {
  // Canned stands in for the Python session: reply() sets what a call returns, fail() makes it
  // throw "<call>: broke", and calls() returns the calls made since it was last read and clears
  // that log.
  Canned s;
  App app(s.py);
  s.reply("tree_flat", {"G\tglass\nL\tm1\tBK7\n"});
  app.reload_tree("geometry");
  // The shells sit in the fixed order material, geometry, films, so index 1 is geometry.
  EXPECT_EQ(render(app.shells[1].tree), "[glass: m1=BK7]");
  EXPECT_EQ(s.calls(), "tree_flat(geometry)");

  // An empty text is a valid reply and has to replace the old tree, not leave BK7 standing.
  s.reply("tree_flat", {""});
  app.reload_tree("geometry");
  EXPECT_TRUE(app.shells[1].tree.empty());

  // Kind names match by exact case. The one call seen below comes from the reload before this
  // line.
  app.reload_tree("Material");  // no shell: nothing asked
  EXPECT_EQ(s.calls(), "tree_flat(geometry)");

  s.reply("tree_flat", {"G\tx\n"});
  app.reload_all_trees();
  EXPECT_EQ(s.calls(), "tree_flat(material) tree_flat(geometry) tree_flat(films)");
  // The tree is emptied before the call is made, so a failing call leaves films with no tree while
  // the exception passes to the caller. The trees of the other kinds are not touched.
  s.fail("tree_flat");
  EXPECT_EQ(error_of([&] { app.reload_tree("films"); }), "tree_flat: broke");
  EXPECT_TRUE(app.shells[2].tree.empty());
  EXPECT_EQ(render(app.shells[0].tree), "[x:]");
}

// ---------------------------------------------------------------- view object

TEST(ViewReply, Fields) {
  // An absent or unusable key mostly leaves the member as it was, but wavelength_um falls to 0
  // when the view does not name it. That is why the accepted replies without it expect 0 and the
  // refused ones still expect the default 0.55.
  struct Case {
    const char* name;
    std::string reply;
    bool ok;
    // Expected after reading into a view that starts at its defaults with
    // plot_T 33.
    float wavelength;
    int nx;
    std::string roi;
    std::string raster_method;
    bool use_ref;
    float plot_T;
    std::string films_mode;
    int mesh_n_u;
  } cases[] = {
      {"not ok", R"({"ok":false,"view":{"wavelength_um":2,"nx":7}})", false, 0.55f, 128, "0..1 0..1", "", true,
       33, "layers_3d", 24},
      {"ok missing", R"({"view":{"nx":7}})", false, 0.55f, 128, "0..1 0..1", "", true, 33, "layers_3d", 24},
      {"absent keys", R"({"ok":true,"view":{}})", true, 0, 128, "0..1 0..1", "", true, 33, "layers_3d", 24},
      {"all set",
       R"({"ok":true,"view":{"wavelength_um":1.5,"nx":64,"ny":32,"x0":-2,"x1":2,"y0":-1,"y1":3,)"
       R"("raster_method":"fourier","plot_T_override":45.5,"mesh_n_u":8,"films_mode":"coating_xz"}})",
       true, 1.5f, 64, "-2..2 -1..3", "fourier", false, 45.5f, "coating_xz", 8},
      {"override null", R"({"ok":true,"view":{"plot_T_override":null}})", true, 0, 128, "0..1 0..1", "", true, 33,
       "layers_3d", 24},
      {"override text null", R"({"ok":true,"view":{"plot_T_override":"null"}})", true, 0, 128, "0..1 0..1", "", true,
       33, "layers_3d", 24},
      {"empty films mode kept", R"({"ok":true,"view":{"films_mode":"","mesh_n_u":""}})", true, 0, 128,
       "0..1 0..1", "", true, 33, "layers_3d", 24},
      {"keys outside the view are not seen",
       R"({"ok":true,"nx":5,"raster_method":"overlap","view":{"nx":9,"wavelength_um":0.6}})", true, 0.6f, 9,
       "0..1 0..1", "", true, 33, "layers_3d", 24},
      {"a brace inside a string does not end the view",
       R"({"ok":true,"view":{"raster_method":"a}\"}b","nx":3},"nx":4})", true, 0, 3, "0..1 0..1", "a}\"}b", true, 33,
       "layers_3d", 24},
      {"unbalanced view runs to the end", R"({"ok":true,"view":{"nx":12,"y1":5)", true, 0, 12, "0..1 0..5", "",
       true, 33, "layers_3d", 24},
      {"no view object: the whole reply", R"({"ok":true,"nx":21,"view":null})", true, 0, 21, "0..1 0..1", "", true,
       33, "layers_3d", 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewParams v;
    // A null override only switches plot_T_use_ref on. The preset 33 shows that the temperature
    // typed before is kept for when the override is used again.
    v.plot_T = 33;
    // The result follows the reply's "ok", and a missing "ok" counts as false. In that case
    // nothing is read at all, even though the refused replies carry an nx of 7.
    EXPECT_EQ(read_view_reply(c.reply, v), c.ok);
    EXPECT_FLOAT_EQ(v.wavelength_um, c.wavelength);
    EXPECT_EQ(v.nx, c.nx);
    EXPECT_EQ(roi(v), c.roi);
    EXPECT_STREQ(v.raster_method, c.raster_method.c_str());
    EXPECT_EQ(v.plot_T_use_ref, c.use_ref);
    EXPECT_FLOAT_EQ(v.plot_T, c.plot_T);
    EXPECT_STREQ(v.films_mode, c.films_mode.c_str());
    EXPECT_EQ(v.mesh_n_u, c.mesh_n_u);
  }
}

TEST(ViewReply, TextsCutAtCharacterBoundary) {
  ViewParams v;
  // 29 ASCII bytes and a 3-byte character do not fit 31 bytes: the character goes.
  const std::string method(29, 'm');
  ASSERT_TRUE(read_view_reply(R"({"ok":true,"view":{"raster_method":")" + method + "中\"}}", v));
  // Filling all 31 bytes would keep two of the three bytes of the character, which is not valid
  // UTF-8.
  EXPECT_EQ(std::string(v.raster_method), method);
}

TEST(ViewText, MembersInOrderWithNineDigits) {
  ViewParams defaults;
  ViewParams near;
  // Floats near 1000 lie about 0.00006 apart, so these two literals become the neighbouring values
  // 1000.00012 and 1000.00018. Nine significant digits are enough to tell any two floats apart.
  near.x0 = 1000.0001f;
  near.x1 = 1000.0002f;
  near.plot_T_use_ref = false;
  near.plot_T = -12.5f;
  // The quote has to be escaped in the text, or it would end the JSON string early.
  std::snprintf(near.raster_method, sizeof near.raster_method, "%s", "a\"b");
  // An empty mode is sent as "" and not replaced by the default. The reader treats "" as "keep the
  // present mode", so this one member does not survive a round trip.
  near.films_mode[0] = '\0';
  struct Case {
    // A reference, so the views have to be declared before the table and outlive it.
    const ViewParams& v;
    std::string want;
  } cases[] = {
      {defaults,
       R"({"wavelength_um":0.550000012,"nx":128,"ny":128,"x0":0,"x1":1,"y0":0,"y1":1,"raster_method":"",)"
       R"("plot_T_override":null,"plot_P_atm":1,"plot_n":50,"mesh_n_u":24,"mesh_n_v":48,)"
       R"("films_mode":"layers_3d","films_halfspace_margin":0.150000006})"},
      // Six digits would send both bounds as 1000: an empty region.
      {near,
       R"({"wavelength_um":0.550000012,"nx":128,"ny":128,"x0":1000.00012,"x1":1000.00018,"y0":0,"y1":1,)"
       R"("raster_method":"a\"b","plot_T_override":-12.5,"plot_P_atm":1,"plot_n":50,"mesh_n_u":24,)"
       R"("mesh_n_v":48,"films_mode":"","films_halfspace_margin":0.150000006})"},
  };
  // Comparing the whole text fixes the order of the members as well as their digits.
  for (const Case& c : cases) EXPECT_EQ(view_json_text(c.v), c.want);
}

TEST(ViewText, ReadsBackTheSameView) {
  ViewParams sent;
  sent.wavelength_um = 0.6328f;
  sent.nx = 300;
  sent.ny = 7;
  sent.x0 = -1e-3f;
  sent.x1 = 123456.7f;
  std::snprintf(sent.raster_method, sizeof sent.raster_method, "%s", "overlap");
  // With the reference switched on the text would carry null, and a lost plot_T would go unnoticed
  // in the comparison below.
  sent.plot_T_use_ref = false;
  sent.plot_T = 21.125f;
  sent.plot_P_atm = 0.5f;
  sent.plot_n = 9;
  sent.mesh_n_u = 5;
  sent.mesh_n_v = 6;
  std::snprintf(sent.films_mode, sizeof sent.films_mode, "%s", "coating_stack");
  sent.films_halfspace_margin = 0.3f;
  ViewParams got;
  ASSERT_TRUE(read_view_reply("{\"ok\":true,\"view\":" + view_json_text(sent) + "}", got));
  // Comparing the two texts covers each member that is sent, and nine digits make equal texts mean
  // equal floats. A member missing from the text itself would not be noticed here.
  EXPECT_EQ(view_json_text(got), view_json_text(sent));
}

// ---------------------------------------------------------------- view sync by kind

TEST(ViewSync, ValidityByKind) {
  // What makes a view valid depends on the kind. Geometry needs a raster method and a usable grid,
  // so "" or an nx of 0 fails. Films look at the mesh, where 3 by 3 passes and a mesh_n_u of 2
  // fails. A material view is valid even with an nx of 0.
  struct Case {
    const char* kind;
    std::string view;
    bool valid;
  } cases[] = {
      {"geometry", R"("raster_method":"fourier","nx":4,"ny":4)", true},
      {"geometry", R"("raster_method":"","nx":4,"ny":4)", false},
      {"geometry", R"("raster_method":"overlap","nx":0)", false},
      {"films", R"("films_mode":"layers_3d","mesh_n_u":3,"mesh_n_v":3)", true},
      {"films", R"("films_mode":"layers_3d","mesh_n_u":2,"mesh_n_v":48)", false},
      {"material", R"("nx":0)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.view);
    // A new session and app for each case, so that no view, reply or logged call carries over from
    // the case before.
    Canned s;
    App app(s.py);
    s.reply("view_json", {"{\"ok\":true,\"view\":{" + c.view + "}}"});
    app.sync_view_from_py(c.kind);
    EXPECT_EQ(app.shell_of(c.kind)->view.valid, c.valid);
    EXPECT_EQ(s.calls(), std::string("view_json(") + c.kind + ")");
  }
}

TEST(ViewSync, NotOkInvalidatesAndKeepsFields) {
  Canned s;
  App app(s.py);
  ViewParams& v = app.shells[1].view;
  // Replies are handed out in order, one per call. The second one names an nx of 1, which must not
  // reach the view because its "ok" is false.
  s.reply("view_json", {R"({"ok":true,"view":{"raster_method":"fourier","nx":9,"ny":9}})",
                        R"({"ok":false,"message":"gone","view":{"nx":1}})"});
  app.sync_view_from_py("geometry");
  // Without this check the false expected below could simply be the state the view started in.
  ASSERT_TRUE(v.valid);
  app.sync_view_from_py("geometry");
  EXPECT_FALSE(v.valid);
  EXPECT_EQ(v.nx, 9);
  EXPECT_STREQ(v.raster_method, "fourier");
}

TEST(ViewSync, MaterialPlotSettingsGoBothWays) {
  Canned s;
  App app(s.py);
  // An override that is a number switches plot_T_use_ref off. Reading the material view also
  // copies the plot settings into the form, which is where the user edits them.
  s.reply("view_json", {R"({"ok":true,"view":{"plot_T_override":80,"plot_P_atm":2,"plot_n":70}})"});
  app.sync_view_from_py("material");
  MaterialForm& f = app.material_form;
  EXPECT_FALSE(f.plot_T_use_ref);
  EXPECT_FLOAT_EQ(f.plot_T, 80);
  EXPECT_FLOAT_EQ(f.plot_P_atm, 2);
  EXPECT_EQ(f.plot_n, 70);

  // Without a document nothing is sent.
  app.push_view_to_py("material");
  EXPECT_EQ(s.calls(), "view_json(material)");

  // The form's settings are sent, not the ones read last.
  app.shells[0].has_object = true;
  f.plot_T_use_ref = true;
  f.plot_P_atm = 3;
  f.plot_n = 11;
  app.push_view_to_py("material");
  // The override is null because the form now uses the reference, although 80 was read before. The
  // wavelength is 0 because the reply above named none and the view kept that.
  EXPECT_EQ(s.calls(),
            R"(set_view(material|{"wavelength_um":0,"nx":128,"ny":128,"x0":0,"x1":1,"y0":0,"y1":1,)"
            R"("raster_method":"","plot_T_override":null,"plot_P_atm":3,"plot_n":11,"mesh_n_u":24,)"
            R"("mesh_n_v":48,"films_mode":"layers_3d","films_halfspace_margin":0.150000006}))");
}

// ---------------------------------------------------------------- header push and writeback

TEST(Writeback, ShellAndViewOnlyWithADocument) {
  Canned s;
  App app(s.py);
  // Without a document neither header nor view is sent, but the session is still told about the
  // switch.
  app.writeback_kind("films");
  app.writeback_kind("solution");  // no shell: still told
  EXPECT_EQ(s.calls(), "writeback_before_switch(films) writeback_before_switch(solution)");

  KindShell& sh = app.shells[1];
  sh.has_object = true;
  std::snprintf(sh.name, sizeof sh.name, "%s", "名");
  std::snprintf(sh.tags, sizeof sh.tags, "%s", "a,b");
  std::snprintf(sh.comment, sizeof sh.comment, "%s", "c");
  app.push_shell_to_py("material");  // no document there
  app.writeback_all_kinds();
  // Reading the log clears it, so it is taken once and then examined in parts.
  const std::string calls = s.calls();
  // The view text is long and checked elsewhere, so the log is cut around it. This part proves
  // that the header goes out before the view.
  EXPECT_EQ(calls.substr(0, calls.find(" set_view")),
            "writeback_before_switch(material) set_shell(geometry|名|a,b|c)");
  EXPECT_NE(calls.find(" set_view(geometry|{\"wavelength_um\":"), std::string::npos);
  // The first "}) " closes the set_view argument, and adding 3 skips those characters. What
  // remains shows that geometry's own notice comes after its header and view, and that films
  // follows with a notice alone.
  EXPECT_EQ(calls.substr(calls.find("}) ") + 3),
            "writeback_before_switch(geometry) writeback_before_switch(films)");
}

TEST(Writeback, FailureStopsTheRest) {
  Canned s;
  App app(s.py);
  app.shells[0].has_object = true;
  // The header is the first of the three steps, so its exception has to keep both set_view and
  // writeback_before_switch from running. The failing call itself is still logged, with empty
  // name, tags and comment.
  s.fail("set_shell");
  EXPECT_EQ(error_of([&] { app.writeback_kind("material"); }), "set_shell: broke");
  EXPECT_EQ(s.calls(), "set_shell(material|||)");
}

// ---------------------------------------------------------------- shell reader

TEST(ShellSync, GoingDownClearsEditorsOnlyOnTheChange) {
  Canned s;
  App app(s.py);
  const std::string down = R"({"ok":true,"connected":false,"writable":true,"status":"lost it"})";
  // The first reply brings the app up, so the second is a change from connected to not connected
  // and the third is not.
  s.reply("shell_json", {kNoObject, down, down});
  app.sync_shell_from_py("films");
  app.editors.push_back(VisEditor{});
  app.editors.back().id = "e1";
  app.focused_editor_id = "e1";
  app.sync_shell_from_py("films");
  EXPECT_FALSE(app.connected);
  EXPECT_TRUE(app.editors.empty());
  EXPECT_TRUE(app.focused_editor_id.empty());
  EXPECT_EQ(app.status(), "lost it");

  // Editors are dropped on the change from up to down, not whenever a reply says down. An editor
  // added while already down has to survive the next sync.
  app.editors.push_back(VisEditor{});
  app.sync_shell_from_py("films");  // already down: nothing cleared
  EXPECT_EQ(app.editors.size(), 1u);
  EXPECT_EQ(s.calls(), "shell_json(films) remotes_json() shell_json(films) remotes_json() shell_json(films) "
                       "remotes_json()");
}

TEST(ShellSync, HeldDocumentReadsPayloadViewAndRemotes) {
  Canned s;
  App app(s.py);
  // Set to something other than -1, so that the reset by the sync can be seen. The indices belong
  // to the document shown before and could point past the end of the new one.
  app.geometry_form.child_sel = 3;
  app.geometry_form.nest_sel = 2;
  s.reply("shell_json",
          {shell_with(R"("editor_open":false,"opened_key":"g/1","dirty":true,"zero_touch":false,)"
                      R"("name":"Disk","tags":["x","y"],"comment":"line\nnext")")});
  s.reply("payload_json", {R"({"type":"collection"})"});
  s.reply("view_json", {R"({"ok":true,"view":{"raster_method":"overlap","nx":2,"ny":2}})"});
  app.sync_shell_from_py("geometry");
  const KindShell& sh = app.shells[1];
  EXPECT_TRUE(sh.has_object);
  EXPECT_EQ(sh.opened_key, "g/1");
  EXPECT_EQ(sh.doc_id, "d1");
  EXPECT_TRUE(sh.dirty);
  EXPECT_FALSE(sh.zero_touch);
  EXPECT_STREQ(sh.name, "Disk");
  // The tags arrive as a JSON array and are held as one comma-separated text, the form in which
  // set_shell sends them back.
  EXPECT_STREQ(sh.tags, "x,y");
  // The raw string above holds a backslash and an n, which the JSON reader turns into a real line
  // feed.
  EXPECT_STREQ(sh.comment, "line\nnext");
  EXPECT_EQ(sh.payload, R"({"type":"collection"})");
  EXPECT_TRUE(sh.view.valid);
  EXPECT_EQ(app.geometry_form.child_sel, -1);
  EXPECT_EQ(app.geometry_form.nest_sel, -1);
  // No children listed: no child is read.
  EXPECT_EQ(s.calls(), "shell_json(geometry) payload_json(geometry) geometry_shapes_list_json() "
                       "view_json(geometry) remotes_json()");
}

TEST(ShellSync, NoDocumentInvalidatesViewAndKeepsTheRest) {
  Canned s;
  App app(s.py);
  KindShell& sh = app.shells[2];
  // Left over from an earlier document. The reply names neither has_object nor doc_id, which must
  // count as no document and clear the id.
  sh.doc_id = "old";
  sh.opened_key = "f/1";
  sh.payload = "{}";
  sh.view.valid = true;
  s.reply("shell_json", {R"({"ok":true,"connected":true,"opened_key":"f/1"})"});
  app.sync_shell_from_py("films");
  EXPECT_FALSE(sh.has_object);
  EXPECT_FALSE(sh.view.valid);
  EXPECT_TRUE(sh.doc_id.empty());
  EXPECT_EQ(sh.opened_key, "f/1");
  // The payload is neither asked for nor emptied, so code that uses it has to look at has_object
  // first.
  EXPECT_EQ(sh.payload, "{}");
  // zero_touch is true when the reply does not name it, unlike has_object, which is then false.
  EXPECT_TRUE(sh.zero_touch);
  EXPECT_EQ(s.calls(), "shell_json(films) remotes_json()");
}

TEST(ShellSync, MaterialTypeIndex) {
  struct Case {
    const char* type;
    int want;
  } cases[] = {
      {"isotropic_dispersion", 0}, {"user_defined", 1},    {"anisotropic_nk", 2}, {"maxwell_garnett", 3},
      {"packing_density", 4},      {"", 0},                {"Packing_Density", 0}, {"other", 0},
  };
  for (const Case& c : cases) {
    Canned s;
    App app(s.py);
    // Starts at 3, so a type that is empty, unknown or in the wrong case is seen to fall back to 0
    // and not to keep the old index.
    app.material_form.type_idx = 3;
    s.reply("shell_json", {std::string(R"({"ok":true,"material_type":")") + c.type + "\"}"});
    app.sync_shell_from_py("material");
    EXPECT_EQ(app.material_form.type_idx, c.want) << c.type;
  }
  Canned s;
  App app(s.py);
  app.material_form.type_idx = 2;
  // For the material kind this type would give index 1. The films sync has to leave the 2 in
  // place.
  s.reply("shell_json", {R"({"ok":true,"material_type":"user_defined"})"});
  app.sync_shell_from_py("films");  // read for the material kind only
  EXPECT_EQ(app.material_form.type_idx, 2);
}

TEST(ShellSync, SaveAsRequest) {
  Canned s;
  App app(s.py);
  // The key and tags are taken over only while a request is pending. The second reply has none, so
  // its "ignored" must not replace films/new.
  s.reply("shell_json", {R"({"ok":true,"save_as_pending":true,"save_as_key":"films/new","save_as_tags":["a","b"]})",
                         R"({"ok":true,"save_as_pending":false,"save_as_key":"ignored"})"});
  app.sync_shell_from_py("films");
  EXPECT_TRUE(app.shells[2].save_as_pending);
  EXPECT_STREQ(app.shells[2].save_as_key, "films/new");
  EXPECT_STREQ(app.shells[2].save_as_tags, "a,b");
  // The app remembers which kind asked, as an index into the shells: 2 is films.
  EXPECT_EQ(app.save_as_kind, 2);
  app.sync_shell_from_py("films");
  EXPECT_FALSE(app.shells[2].save_as_pending);
  EXPECT_STREQ(app.shells[2].save_as_key, "films/new");
}

TEST(ShellSync, TextsCutAtCharacterBoundary) {
  Canned s;
  App app(s.py);
  // Each text is one byte short of holding its last character.
  const std::string name = std::string(510, 'n') + "中";
  // A single tag, so no comma is added when the tags are joined and the length checked below is
  // that of the tag alone.
  const std::string tag = std::string(1022, 't') + "é";
  const std::string comment = std::string(2046, 'c') + "é";
  s.reply("shell_json", {R"({"ok":true,"name":")" + name + R"(","tags":[")" + tag + R"("],"comment":")" + comment +
                         "\"}"});
  app.sync_shell_from_py("material");
  EXPECT_EQ(std::string(app.shells[0].name), std::string(510, 'n'));
  EXPECT_EQ(std::string(app.shells[0].tags), std::string(1022, 't'));
  EXPECT_EQ(std::string(app.shells[0].comment), std::string(2046, 'c'));
}

TEST(ShellSync, FailingCallKeepsWhatWasWritten) {
  Canned s;
  App app(s.py);
  s.reply("shell_json", {shell_with(R"("name":"New name")")});
  s.fail("payload_json");
  // payload_json is called after the header fields were stored, and nothing is rolled back: the
  // new name and the connected flag stay. The exception also ends the sync before remotes_json.
  EXPECT_EQ(error_of([&] { app.sync_all_shells_from_py(); }), "payload_json: broke");
  EXPECT_STREQ(app.shells[0].name, "New name");
  EXPECT_TRUE(app.connected);
  EXPECT_EQ(s.calls(), "shell_json(material) payload_json(material)");  // the other kinds are skipped
}

// ---------------------------------------------------------------- remotes and colormap

TEST(Remotes, CurrentRemoteAndEntries) {
  // The connected remote wins over the configured one, which is used when "connected" is empty.
  // Entries with an absent or empty name are dropped, which takes two of the five in the second
  // case. A port that is missing or not a number becomes 0, while the text "80" is read as 80. An
  // absent "writable" means false.
  struct Case {
    std::string reply;
    std::string current;
    bool writable;
    std::string remotes;
  } cases[] = {
      {R"({"connected":"","remote":"lab","writable":true,"remotes":[{"name":"lab","host":"h","port":7400}]})",
       "lab", true, "lab@h:7400"},
      {R"({"connected":"prod","remote":"lab","remotes":[{"name":"a","host":"h1"},{"host":"h2","port":1},)"
       R"({"name":"","port":2},{"name":"b","host":"h3","port":"x"},{"name":"c","port":"80"}]})",
       "prod", false, "a@h1:0 b@h3:0 c@:80"},
      {R"({"connected":"","remote":"","remotes":[]})", "", false, ""},
      {"", "", false, ""},
  };
  for (const Case& c : cases) {
    Canned s;
    App app(s.py);
    // Starts as the opposite of what is expected, so a flag that is never written fails the test.
    app.writable = !c.writable;
    // The list is replaced and not added to, so this entry has to go even when the reply is empty
    // text.
    app.remotes.push_back(Remote{"stale", "x", 1});
    s.reply("remotes_json", {c.reply});
    app.sync_remotes_from_py();
    std::string got;
    for (const Remote& r : app.remotes)
      got += (got.empty() ? "" : " ") + r.name + "@" + r.host + ":" + std::to_string(r.port);
    EXPECT_EQ(app.current_remote, c.current) << c.reply;
    EXPECT_EQ(app.writable, c.writable) << c.reply;
    EXPECT_EQ(got, c.remotes) << c.reply;
  }
}

TEST(Remotes, FailingCallChangesNothing) {
  Canned s;
  App app(s.py);
  app.current_remote = "lab";
  app.writable = true;
  app.remotes.push_back(Remote{"lab", "h", 1});
  // Unlike a tree reload, which empties first, the remotes are changed only once the call has
  // returned.
  s.fail("remotes_json");
  EXPECT_EQ(error_of([&] { app.sync_remotes_from_py(); }), "remotes_json: broke");
  EXPECT_EQ(app.current_remote, "lab");
  EXPECT_TRUE(app.writable);
  EXPECT_EQ(app.remotes.size(), 1u);
}

TEST(DefaultColormap, ReadAndCut) {
  // The reply needs no "ok" to be read. In the last case the two-byte é would bring the text to 64
  // bytes, so it is dropped whole and 62 remain.
  struct Case {
    std::string reply;
    std::string want;
  } cases[] = {
      {R"({"ok":true,"raster_method":"fourier","raster_colormap":"viridis"})", "viridis"},
      {R"({"ok":true})", ""},
      {R"({"raster_colormap":")" + std::string(62, 'v') + "é\"}", std::string(62, 'v')},
  };
  for (const Case& c : cases) {
    Canned s;
    App app(s.py);
    // A reply without a colormap has to clear this text, not keep it.
    std::snprintf(app.default_colormap, sizeof app.default_colormap, "%s", "old");
    s.reply("raster_view_json", {c.reply});
    app.sync_default_colormap_from_py();
    EXPECT_EQ(std::string(app.default_colormap), c.want);
    EXPECT_EQ(s.calls(), "raster_view_json()");
  }
}

// ---------------------------------------------------------------- default region of interest

TEST(DefaultRoi, BoundsOrFallback) {
  // The bounds come as x0, x1, y0, y1, and a fifth number is ignored. Fewer than four, a null or
  // an axis of no width rejects them all: [0,0,1,2] fails on x, and its good y range 1..2 is
  // replaced too. The fallback is 0..1 for geometry and -0.5..0.5 for films.
  struct Case {
    const char* kind;
    std::string bounds;
    std::string want;
  } cases[] = {
      {"geometry", "[0,0,1,2]", "0..1 0..1"},
      {"geometry", "[-1,1,-2,2,5]", "-1..1 -2..2"},
      {"geometry", "[-1,1,2,2]", "0..1 0..1"},
      {"geometry", "[0,null,0,1]", "0..1 0..1"},
      {"geometry", "[0,1,0]", "0..1 0..1"},
      {"films", "[]", "-0.5..0.5 -0.5..0.5"},
      {"films", "[-3,-2,4,4.5]", "-3..-2 4..4.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.bounds);
    Canned s;
    App app(s.py);
    s.reply(std::string(c.kind) == "films" ? "films_default_roi_json" : "geometry_default_roi_json",
            {"{\"ok\":true,\"bounds\":" + c.bounds + "}"});
    app.load_default_roi(c.kind);
    EXPECT_EQ(roi(app.shell_of(c.kind)->view), c.want);
    // Falling back is normal behaviour and shows the user no error.
    EXPECT_TRUE(app.pending_error.empty());
  }
}

TEST(DefaultRoi, CallsWithAndWithoutADocument) {
  Canned s;
  App app(s.py);
  s.reply("geometry_default_roi_json", {R"({"bounds":[2,4,6,8]})"});
  app.load_default_roi("geometry");  // no document: no header, no argument, no send
  EXPECT_EQ(s.calls(), "geometry_default_roi_json()");

  KindShell& sh = app.shells[1];
  sh.has_object = true;
  sh.doc_id = "d7";
  std::snprintf(sh.name, sizeof sh.name, "%s", "g");
  app.load_default_roi("geometry");
  // The header goes first, then the request with the document's id, then the view with the new
  // bounds, so the session ends up with the region on screen.
  EXPECT_EQ(s.calls(), "set_shell(geometry|g||) geometry_default_roi_json(d7) "
                       R"(set_view(geometry|{"wavelength_um":0.550000012,"nx":128,"ny":128,"x0":2,"x1":4,)"
                       R"("y0":6,"y1":8,"raster_method":"","plot_T_override":null,"plot_P_atm":1,"plot_n":50,)"
                       R"("mesh_n_u":24,"mesh_n_v":48,"films_mode":"layers_3d","films_halfspace_margin":0.150000006}))");

  // A kind without a shell has no view to fill, so nothing is asked.
  app.load_default_roi("solution");
  EXPECT_EQ(s.calls(), "");
}

TEST(DefaultRoi, FailureIsShownAndTheViewKept) {
  Canned s;
  App app(s.py);
  // Neither the default bound nor the films fallback of -0.5, so a view that was touched in spite
  // of the failure would show.
  app.shells[2].view.x0 = 5;
  s.fail("films_default_roi_json");
  // The opener catches the failure and puts it in pending_error, where the sync methods let it
  // pass to the caller.
  app.load_default_roi("films");
  EXPECT_EQ(app.pending_error, "films_default_roi_json: broke");
  EXPECT_EQ(roi(app.shells[2].view), "5..1 0..1");
  // gate_busy has to be down again after a failure too, not just after a call that succeeds.
  EXPECT_FALSE(app.gate_busy);
}

// ---------------------------------------------------------------- $ref picker openers

TEST(RefPicker, OpensWithTheKindsKeys) {
  Canned s;
  App app(s.py);
  s.reply("list_keys_json", {R"(["m1","m2",""])"});
  app.open_material_ref_picker(4);
  EXPECT_EQ(app.ref_picker.target, 4);
  // The list is taken as it comes, including an empty key.
  EXPECT_EQ(app.ref_picker.keys, (std::vector<std::string>{"m1", "m2", ""}));
  EXPECT_TRUE(app.ref_picker.open && app.ref_picker.open_request);
  app.open_geometry_ref_picker(1);
  EXPECT_EQ(s.calls(), "list_keys_json(material) list_keys_json(geometry)");
}

TEST(RefPicker, LeavesOutTheOpenDocumentsOwnKey) {
  struct Case {
    // The target decides which open document is the host, and that document's key is left out so
    // it cannot refer to itself. The kind of list plays no part: target 12 lists geometry keys but
    // drops f1, because a films layer is being edited.
    int target;
    bool material_list;
    std::vector<std::string> keys;
  };
  // Material m1, geometry g1 and films f1 are open; each list holds all three keys.
  const Case cases[] = {
      {3, true, {"g1", "f1"}},        // the material's own host
      {7, true, {"g1", "f1"}},        // its relative air
      {10, true, {"m1", "f1"}},       // a geometry shape's material
      {12, false, {"m1", "g1"}},      // a films layer's geometry
      {8, true, {"m1", "g1", "f1"}},  // an import row belongs to no open document
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Canned s;
    App app(s.py);
    app.shells[0].opened_key = "m1";
    app.shells[1].opened_key = "g1";
    app.shells[2].opened_key = "f1";
    s.reply("list_keys_json", {R"(["m1","g1","f1"])"});
    c.material_list ? app.open_material_ref_picker(c.target) : app.open_geometry_ref_picker(c.target);
    EXPECT_EQ(app.ref_picker.keys, c.keys);
  }
  // An untitled document has no key to leave out.
  Canned s;
  App app(s.py);
  s.reply("list_keys_json", {R"(["m1",""])"});
  app.open_material_ref_picker(3);
  // The shell's opened_key is empty here. Comparing without a check for that would drop the ""
  // entry from the list.
  EXPECT_EQ(app.ref_picker.keys, (std::vector<std::string>{"m1", ""}));
}

TEST(RefPicker, OpensWithPreviousKeysOfTheSameKindWhenRefusedOrFailing) {
  Canned s;
  App app(s.py);
  app.ref_picker.keys = {"kept"};
  // The old keys are offered again only when keys_kind matches the kind being opened.
  app.ref_picker.keys_kind = "geometry";

  // Acts as a call still running, so the gate refuses the new one: the busy message is set and
  // nothing reaches the session. The picker opens all the same, with its new target. The flag is
  // cleared afterwards, or the later calls would be refused too.
  s.py.in_flight.store(true);
  app.open_geometry_ref_picker(2);
  s.py.in_flight.store(false);
  EXPECT_EQ(app.pending_error, tr("err.busy.reenter"));
  EXPECT_EQ(app.ref_picker.target, 2);
  EXPECT_EQ(app.ref_picker.keys, (std::vector<std::string>{"kept"}));
  EXPECT_TRUE(app.ref_picker.open && app.ref_picker.open_request);
  EXPECT_EQ(s.calls(), "");

  s.fail("list_keys_json");
  app.open_geometry_ref_picker(12);
  EXPECT_EQ(app.pending_error, "list_keys_json: broke");
  EXPECT_EQ(app.ref_picker.keys, (std::vector<std::string>{"kept"}));
  EXPECT_TRUE(app.ref_picker.open && app.ref_picker.open_request);

  // A geometry list is never offered for a material target.
  app.open_material_ref_picker(3);
  EXPECT_TRUE(app.ref_picker.keys.empty());
  EXPECT_TRUE(app.ref_picker.open && app.ref_picker.open_request);
  s.unfail("list_keys_json");
  s.reply("list_keys_json", {R"(["m1"])", "oops"});
  app.open_material_ref_picker(3);
  // Success records the kind along with the keys. That is what lets the next failing call, again
  // for a material target, keep m1.
  EXPECT_EQ(app.ref_picker.keys_kind, "material");
  s.fail("list_keys_json");
  app.open_material_ref_picker(4);
  EXPECT_EQ(app.ref_picker.keys, (std::vector<std::string>{"m1"}));
}
