// Recomputation of editor data per kind and mode, the raster request, the
// raster values and the reading of meshes, cross-sections and stacks.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "app.h"
#include "canned_session.h"
#include "gui_json.h"
#include "i18n.h"
#include "workspace_fixtures.h"

using namespace lumra_gui;
using canned::Canned;
using ws::only;

namespace {

// NaN differs from itself, so tests that put it into data compare the results as text made by
// floats().
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// An App holding one stale editor of `kind` for document "d".
struct One {
  // Declared before app, because app is constructed from s.py and members are built in declaration
  // order.
  Canned s;
  App app{s.py};
  explicit One(const char* kind) {
    VisEditor e = ws::make("e", "d", kind);
    // Set so that a test can see recompute_editor take it down again.
    e.stale = true;
    app.editors.push_back(std::move(e));
  }
  // The shell of the kind holds the editor's document.
  void hold(int k, bool view_valid = true) {
    // k is the index of the shell: the tests use 0 for material, 1 for geometry and 2 for films.
    // Apart from the document, validity and raster method, the view keeps its defaults, which the
    // expected rasterization request spells out.
    app.shells[k].has_object = true;
    app.shells[k].doc_id = "d";
    app.shells[k].view.valid = view_valid;
    copy_utf8_cut(app.shells[k].view.raster_method, sizeof app.shells[k].view.raster_method, "fourier");
  }
  // A reference into the vector, so it must not be kept across a change in the number of editors.
  VisEditor& ed() { return app.editors[0]; }
  // Recomputes the editor and returns its recorded calls, narrowed to the given methods. The first
  // calls(), with its result dropped, keeps calls from the setup out of that list.
  std::string run(std::initializer_list<const char*> methods) {
    s.calls();
    app.recompute_editor(ed());
    return only(s.calls(), methods);
  }
};

// Joins the numbers with single spaces; an empty vector gives "". The output has enough digits to
// show single precision, so 0.4 appears as 0.400000006, and NaN and infinity appear as quoted
// words that can be compared.
std::string floats(const std::vector<float>& v) {
  std::string s;
  for (float x : v) s += (s.empty() ? "" : " ") + json_num_or_nan(x);
  return s;
}

// ---------------------------------------------------------------- material

TEST(RecomputeMaterial, PlotReply) {
  // A held document has its shell and view pushed before the plot is asked for; one not held goes
  // straight to the request. An empty reply counts as failure without a message.
  struct Case {
    const char* name;
    bool held;
    std::string reply;
    std::string calls;
    bool ok;
    std::string message;
  } cases[] = {
      {"held document is pushed first", true, R"({"ok":true,"wl":[0.4,0.5],"n":[1.5,1.4],"k":[0,0.1],"alpha":[0,2.5]})",
       "set_shell(material|||) set_view plot_nk_json(d)", true, ""},
      {"not held", false, R"({"ok":true,"wl":[0.4,0.5],"n":[1.5,1.4],"k":[0,0.1],"alpha":[0,2.5]})", "plot_nk_json(d)",
       true, ""},
      {"refused", false, R"({"ok":false,"message":"no table","wl":[1]})", "plot_nk_json(d)", false, "no table"},
      {"no reply", false, "", "plot_nk_json(d)", false, ""},
  };
  for (const Case& c : cases) {
    // Built anew for each row, so results of one row cannot pass for those of the next.
    One o("material");
    if (c.held) o.hold(0);
    o.s.reply("plot_nk_json", {c.reply});
    std::string calls = o.run({"set_shell", "set_view", "plot_nk_json"});
    const size_t v = calls.find("set_view(");
    // Cuts the argument of set_view, keeping the 8 letters of the name, so "set_view({...})
    // plot_nk_json(d)" becomes "set_view plot_nk_json(d)". This needs an argument without spaces.
    if (v != std::string::npos) calls.erase(v + 8, calls.find(' ', v) - v - 8);
    EXPECT_EQ(calls, c.calls) << c.name;
    const VisEditor& e = o.ed();
    // Holds for refused and missing replies too, so a failed plot is not left marked for another
    // try.
    EXPECT_FALSE(e.stale) << c.name;
    EXPECT_EQ(e.plot_ok, c.ok) << c.name;
    EXPECT_EQ(e.plot_message, c.message) << c.name;
    EXPECT_EQ(e.plot_refit, c.ok) << c.name;
    // The refused reply carries a wl array of its own, so this also shows that data beside
    // "ok":false is not taken over.
    EXPECT_EQ(floats(e.wl), c.ok ? "0.400000006 0.5" : "") << c.name;
    EXPECT_EQ(floats(e.n), c.ok ? "1.5 1.39999998" : "") << c.name;
    EXPECT_EQ(floats(e.k), c.ok ? "0 0.100000001" : "") << c.name;
    EXPECT_EQ(floats(e.alpha), c.ok ? "0 2.5" : "") << c.name;
  }
}

// The editor starts with leftovers of an earlier plot and the request throws. The exception
// reaches the caller, yet the leftovers and the stale mark are gone, so neither may depend on the
// request returning.
TEST(Recompute, FailingCallLeavesClearedResultsNotStale) {
  One o("material");
  o.ed().plot_ok = true;
  o.ed().wl = {1};
  o.s.fail("plot_nk_json");
  EXPECT_EQ(canned::error_of([&] { o.app.recompute_editor(o.ed()); }), "plot_nk_json: broke");
  EXPECT_FALSE(o.ed().stale);
  EXPECT_FALSE(o.ed().plot_ok);
  EXPECT_TRUE(o.ed().wl.empty());
  EXPECT_TRUE(o.ed().plot_message.empty());
}

// An editor of a kind that recomputation does not know still loses its old results and its stale
// mark, without a call being made for it.
TEST(Recompute, UnknownKindOnlyClears) {
  One o("other");
  o.ed().raster_ok = true;
  EXPECT_EQ(o.run({""}), "");
  EXPECT_FALSE(o.ed().raster_ok);
  EXPECT_FALSE(o.ed().stale);
}

// Four editors tell the conditions apart: a and f match, b is closed and c belongs to another
// document. An empty document id matches nothing. The expected calls follow the order of the
// editors, and the films editor stops at its first question because no reply says it is plottable.
TEST(Recompute, DocEditorsOpenOnly) {
  Canned s;
  App app(s.py);
  app.editors.push_back(ws::make("a", "d", "material"));
  app.editors.push_back(ws::make("b", "d", "material", false));
  app.editors.push_back(ws::make("c", "other", "material"));
  app.editors.push_back(ws::make("f", "d", "films"));
  app.editors[1].plot_ok = true;
  app.editors[1].stale = true;
  app.recompute_doc_editors("");
  EXPECT_EQ(s.calls(), "");
  app.recompute_doc_editors("d");
  EXPECT_EQ(only(s.calls(), {"plot_nk_json", "films_is_plottable"}), "plot_nk_json(d) films_is_plottable(d)");
  EXPECT_TRUE(app.editors[1].plot_ok) << "a closed editor keeps its results";
  // The closed editor stays marked, so its results are still known to be out of date.
  EXPECT_TRUE(app.editors[1].stale);
}

// ---------------------------------------------------------------- geometry

const char* const kGeoCalls[] = {"set_shell", "set_view", "geometry_viz_mode", "geometry_mesh_json",
                                 "geometry_is_rasterizable", "view_json", "rasterization_json"};

// Recomputes the editor and lists the geometry calls in the order made, leaving out others. The
// log is split at white space, so an argument containing a space would be cut there.
std::string geo_calls(One& o) {
  o.s.calls();
  o.app.recompute_editor(o.ed());
  std::string out;
  std::istringstream in(o.s.calls());
  std::string call;
  while (in >> call)
    for (const char* m : kGeoCalls)
      if (call.compare(0, std::strlen(m) + 1, std::string(m) + "(") == 0) {
        // set_view's argument is the whole view: the name is enough.
        out += (out.empty() ? "" : " ") + (call.compare(0, 9, "set_view(") == 0 ? std::string("set_view") : call);
        break;
      }
  return out;
}

// Follows one recomputation through its questions: the mode first, then for a raster whether the
// geometry can be rasterized, then the view, then the raster itself. The exact call list shows
// where each row stops.
TEST(RecomputeGeometry, ModesAndViews) {
  // Near 1000, single precision moves in steps of about 0.00006, so x0 and x1 are one step apart:
  // 1000.00012 and 1000.00018. Written with seven digits both would read 1000.000 and the range
  // would collapse.
  const std::string view_ok =
      R"({"ok":true,"view":{"nx":4,"ny":2,"x0":1000.0001,"x1":1000.0002,"y0":-1,"y1":1,"wavelength_um":1.25e-05,"raster_method":"overlap"}})";
  const std::string raster = R"({"ok":true,"rows":1,"cols":1,"data_re":[2],"data_im":[0],"bounds":[0,0,1,1]})";
  struct Case {
    const char* name;
    int held;  // 0 not held, 1 held with a valid view, 2 held with an invalid view
    // For rasterizable the empty string means no. The mode is a free string; in this table
    // whatever is neither none nor mesh3d goes the raster way.
    std::string mode, rasterizable, view;
    std::string calls, raster_message;
    bool raster_ok;
  } cases[] = {
      {"none asks nothing more", 1, "none", "yes", view_ok, "set_shell(geometry|||) set_view geometry_viz_mode(d)",
       tr("viz.geo_empty_hint"), false},
      {"mesh3d asks no raster question", 0, "mesh3d", "yes", view_ok, "geometry_viz_mode(d) geometry_mesh_json(d)", "",
       false},
      {"not rasterizable", 0, "raster", "", view_ok, "geometry_viz_mode(d) geometry_is_rasterizable(d)",
       tr("viz.geo_need_2d"), false},
      {"held view is used as it stands", 1, "raster", "yes", "",
       "set_shell(geometry|||) set_view geometry_viz_mode(d) geometry_is_rasterizable(d) "
       "rasterization_json({\"nx\":128,\"ny\":128,\"x0\":0,\"x1\":1,\"y0\":0,\"y1\":1,\"wavelength_um\":0.550000012,"
       "\"raster_method\":\"fourier\"}|d)",
       "", true},
      {"held invalid view: asked, nothing pushed", 2, "raster", "yes", view_ok,
       "geometry_viz_mode(d) geometry_is_rasterizable(d) view_json(geometry|d) "
       "rasterization_json({\"nx\":4,\"ny\":2,\"x0\":1000.00012,\"x1\":1000.00018,\"y0\":-1,\"y1\":1,"
       "\"wavelength_um\":1.24999997e-05,\"raster_method\":\"overlap\"}|d)",
       "", true},
      {"view reply without view key is read whole", 0, "Raster ", "yes",
       R"({"ok":true,"nx":3,"ny":3,"x0":0,"x1":2,"y0":0,"y1":2,"wavelength_um":0.5,"raster_method":"a\"b"})",
       "geometry_viz_mode(d) geometry_is_rasterizable(d) view_json(geometry|d) "
       "rasterization_json({\"nx\":3,\"ny\":3,\"x0\":0,\"x1\":2,\"y0\":0,\"y1\":2,\"wavelength_um\":0.5,"
       "\"raster_method\":\"a\\\"b\"}|d)",
       "", true},
      {"view refused", 0, "raster", "yes", R"({"ok":false,"view":{"nx":4}})",
       "geometry_viz_mode(d) geometry_is_rasterizable(d) view_json(geometry|d)", "view 无效", false},
  };
  for (const Case& c : cases) {
    One o("geometry");
    // With held = 2 the shell has the document but no valid view, and is then treated like one not
    // held: nothing is pushed and view_json is asked.
    if (c.held) o.hold(1, c.held == 1);
    o.s.reply("geometry_viz_mode", {c.mode});
    o.s.reply("geometry_is_rasterizable", {c.rasterizable});
    o.s.reply("view_json", {c.view});
    o.s.reply("rasterization_json", {raster});
    // A refused mesh, so the mesh3d row shows its message and mesh.valid stays false in all rows.
    o.s.reply("geometry_mesh_json", {R"({"ok":false,"message":"no mesh"})"});
    EXPECT_EQ(geo_calls(o), c.calls) << c.name;
    const VisEditor& e = o.ed();
    // The mode is stored as replied: "Raster " keeps its capital and its trailing space.
    EXPECT_EQ(e.geometry_view_mode, c.mode) << c.name;
    EXPECT_EQ(e.raster_message, c.raster_message) << c.name;
    EXPECT_EQ(e.raster_ok, c.raster_ok) << c.name;
    EXPECT_EQ(e.raster_refit, c.raster_ok) << c.name;
    // In mode none the hint goes into the mesh message as well as the raster message; in the
    // raster rows the mesh message stays empty.
    EXPECT_EQ(e.mesh.message, c.mode == "none" ? tr("viz.geo_empty_hint") : c.mode == "mesh3d" ? "no mesh" : "")
        << c.name;
    EXPECT_FALSE(e.mesh.valid) << c.name;
  }
}

// Each view breaks one condition for a raster: positive sizes, x0 below x1, y0 below y1, a finite
// positive wavelength and a named method. 1e39 belongs here because it is beyond the largest
// float, about 3.4e38, and so is not finite in single precision.
TEST(RecomputeGeometry, UnusableViewsAskNoRaster) {
  const char* const views[] = {
      R"("nx":0,"ny":2,"x0":0,"x1":1,"y0":0,"y1":1,"wavelength_um":0.5,"raster_method":"m")",
      R"("nx":2,"ny":-1,"x0":0,"x1":1,"y0":0,"y1":1,"wavelength_um":0.5,"raster_method":"m")",
      R"("nx":2,"ny":2,"x0":1,"x1":1,"y0":0,"y1":1,"wavelength_um":0.5,"raster_method":"m")",
      R"("nx":2,"ny":2,"x0":0,"x1":1,"y0":1,"y1":0,"wavelength_um":0.5,"raster_method":"m")",
      R"("nx":2,"ny":2,"x0":0,"x1":1,"y0":0,"y1":1,"wavelength_um":"NaN","raster_method":"m")",
      R"("nx":2,"ny":2,"x0":0,"x1":1,"y0":0,"y1":1,"wavelength_um":1e39,"raster_method":"m")",
      R"("nx":2,"ny":2,"x0":0,"x1":1,"y0":0,"y1":1,"wavelength_um":0,"raster_method":"m")",
      R"("nx":2,"ny":2,"x0":0,"x1":1,"y0":0,"y1":1,"wavelength_um":0.5,"raster_method":"")",
      R"("x0":0,"x1":1,"y0":0,"y1":1,"wavelength_um":0.5,"raster_method":"m")",  // missing sizes are 0
  };
  for (const char* v : views) {
    One o("geometry");
    o.s.reply("geometry_viz_mode", {"raster"});
    o.s.reply("geometry_is_rasterizable", {"yes"});
    // The reply itself says ok, so the refusal can come from the view's values alone. The closing
    // braces end the view and then the reply.
    o.s.reply("view_json", {std::string(R"({"ok":true,"view":{)") + v + "}}"});
    EXPECT_EQ(only(geo_calls(o), {"rasterization_json"}), "") << v;
    EXPECT_EQ(o.ed().raster_message, "view 无效") << v;
  }
}

TEST(RecomputeGeometry, RasterReply) {
  // Rows arrive in the opposite order to the one stored: [1,2],[3,4] becomes 3 4 1 2. The values
  // are amplitudes without a component having been chosen: 3 and 4 give 5. Bounds are taken with
  // four numbers, otherwise they stay 0.
  struct Case {
    const char* name;
    std::string reply;
    bool ok;
    int rows, cols;
    std::string values, bounds;
  } cases[] = {
      {"grid rows reversed, amplitude", R"({"ok":true,"rows":2,"cols":2,"data_re":[1,2,3,4],"data_im":[0,0,0,0],"bounds":[-1,-2,1,2]})",
       true, 2, 2, "3 4 1 2", "-1 -2 1 2"},
      {"three bounds leave zeros", R"({"ok":true,"rows":1,"cols":2,"data_re":[3,0],"data_im":[4,0],"bounds":[1,2,3]})",
       true, 1, 2, "5 0", "0 0 0 0"},
      {"refused", R"({"ok":false,"message":"too big","rows":2})", false, 0, 0, "", "0 0 0 0"},
  };
  for (const Case& c : cases) {
    One o("geometry");
    // The held, valid view lets the raster be requested without a view_json reply.
    o.hold(1);
    o.s.reply("geometry_viz_mode", {"raster"});
    o.s.reply("geometry_is_rasterizable", {"yes"});
    o.s.reply("rasterization_json", {c.reply});
    o.app.recompute_editor(o.ed());
    const VisEditor& e = o.ed();
    EXPECT_EQ(e.raster_ok, c.ok) << c.name;
    EXPECT_EQ(e.raster_message, c.ok ? "" : "too big") << c.name;
    // The refused reply names 2 rows, but the editor must stay at 0.
    EXPECT_EQ(e.rows, c.rows) << c.name;
    EXPECT_EQ(e.cols, c.cols) << c.name;
    EXPECT_EQ(floats(e.values), c.values) << c.name;
    EXPECT_EQ(floats({e.bounds[0], e.bounds[1], e.bounds[2], e.bounds[3]}), c.bounds) << c.name;
    EXPECT_EQ(e.raster_refit, c.ok) << c.name;
  }
}

// ---------------------------------------------------------------- raster values

TEST(EpsValues, ComponentsOrderAndRange) {
  // Components are 0 real, 1 imaginary, 2 amplitude, 3 phase and 4 squared magnitude. Row order is
  // reversed when rows and cols are positive and their product is the number of cells. So
  // amplitudes 5 and 10 in a 2x1 grid come out as 10 5, while -1 x -2 also makes 2 but is kept as
  // sent.
  struct Case {
    const char* name;
    std::vector<float> re, im;
    int rows, cols, component;
    std::string values;
    // Range over the finite values, 0 to 1 when there are none. vmax is kept at least 1e-12 above
    // vmin as far as single precision can show it: zeros give 0 and 1e-12, but 2.25 + 1e-12 is
    // still 2.25.
    float vmin, vmax;
  } cases[] = {
      {"2x2 reversed, real", {1, 2, 3, 4}, {0, 0, 0, 0}, 2, 2, 0, "3 4 1 2", 1, 4},
      {"imaginary", {0, 0}, {-1, 2}, 1, 2, 1, "-1 2", -1, 2},
      {"amplitude", {3, -6}, {4, 8}, 2, 1, 2, "10 5", 5, 10},
      {"phase", {-1, 0}, {0, 1}, 1, 2, 3, "3.14159274 1.57079637", 1.57079637f, 3.14159274f},
      {"squared magnitude", {1, 2}, {1, 0}, 2, 1, 4, "4 2", 2, 4},
      {"unknown component gives 0, counted in the range", {5, 6}, {0, 0}, 1, 2, 9, "0 0", 0, 1e-12f},
      {"NaN left out of the range", {kNaN, 2, 5}, {0, 0, 0}, 3, 1, 0, "5 2 \"NaN\"", 2, 5},
      {"infinity left out of the range", {kInf, 1}, {0, 0}, 0, 0, 0, "\"Infinity\" 1", 1, 1},
      {"all NaN: 0 to 1", {kNaN, kNaN}, {0, 0}, 1, 2, 0, "\"NaN\" \"NaN\"", 0, 1},
      {"all zero: 0 to 1e-12", {0, 0, 0, 0}, {0, 0, 0, 0}, 2, 2, 2, "0 0 0 0", 0, 1e-12f},
      // Away from zero the added 1e-12 vanishes in single precision.
      {"uniform away from zero: empty range", {1.5f, 1.5f}, {0, 0}, 1, 2, 4, "2.25 2.25", 2.25f, 2.25f},
      {"rows x cols differs: order as sent", {1, 2, 3}, {0, 0, 0}, 2, 2, 0, "1 2 3", 1, 3},
      {"negative rows: order as sent", {1, 2}, {0, 0}, -1, -2, 0, "1 2", 1, 2},
  };
  for (const Case& c : cases) {
    One o("geometry");
    VisEditor& e = o.ed();
    e.data_re = c.re;
    e.data_im = c.im;
    e.rows = c.rows;
    e.cols = c.cols;
    e.eps_component = c.component;
    // Works on the editor's own arrays, so no reply has to be prepared.
    o.app.rebuild_eps_field_values(e);
    EXPECT_EQ(floats(e.values), c.values) << c.name;
    // Compared exactly: the expected literals are floats and round the same way as the computed
    // values.
    EXPECT_EQ(e.vmin, c.vmin) << c.name;
    EXPECT_EQ(e.vmax, c.vmax) << c.name;
  }
}

// Real and imaginary parts of different length cannot be paired, and two empty arrays are treated
// alike. The values are emptied, but vmin and vmax stay at the 3 and 7 set beforehand.
TEST(EpsValues, SizeMismatchEmptiesValuesAndKeepsRange) {
  for (const auto& [re, im] : {std::pair<std::vector<float>, std::vector<float>>{{1, 2}, {1}},
                                {{}, {}}, {{}, {1}}}) {
    One o("geometry");
    VisEditor& e = o.ed();
    e.values = {9};
    e.vmin = 3;
    e.vmax = 7;
    e.data_re = re;
    e.data_im = im;
    o.app.rebuild_eps_field_values(e);
    EXPECT_TRUE(e.values.empty());
    EXPECT_EQ(e.vmin, 3);
    EXPECT_EQ(e.vmax, 7);
  }
}

// The true product is 4295032832, far from the 65536 cells present. A wrapped product would match
// the count, and reversing the rows would then start at cell 65535 x 65537, way past the end of
// the data.
TEST(EpsValues, RowsTimesColsInSixtyFourBits) {
  // 65536 x 65537 wraps to 65536 in 32 bits: no grid, cells kept in order.
  One o("geometry");
  VisEditor& e = o.ed();
  e.data_re.assign(65536, 0);
  e.data_re[0] = 1;
  e.data_im.assign(65536, 0);
  e.rows = 65536;
  e.cols = 65537;
  e.eps_component = 0;
  o.app.rebuild_eps_field_values(e);
  // Stops the test before the element access below if the values are missing.
  ASSERT_EQ(e.values.size(), 65536u);
  EXPECT_EQ(e.values[0], 1);
}

// ---------------------------------------------------------------- meshes

const std::string kTriangle = R"("positions":[0,0,0,1,0,0,0,1,0],"normals":[0,0,1,0,0,1,0,0,1])";

// Returns the mesh an editor reads from a reply made of "ok":true and the given keys; body
// therefore begins with a key, not a comma. On the way it checks that a mesh view asks no raster
// question. The mesh is moved out because the editor ends with this function.
MeshPreviewData mesh_of(const std::string& body) {
  One o("geometry");
  o.s.reply("geometry_viz_mode", {"mesh3d"});
  o.s.reply("geometry_mesh_json", {"{\"ok\":true," + body + "}"});
  o.app.recompute_editor(o.ed());
  EXPECT_EQ(only(o.s.calls(), {"geometry_is_rasterizable"}), "");
  return std::move(o.ed().mesh);
}

// Covers lenient reading: index 2.9 is cut to 2 and the radius may be a number in quotes. A colour
// with two numbers keeps 1 for the rest, and a fifth number is ignored.
TEST(MeshRead, Fields) {
  const MeshPreviewData m = mesh_of(
      kTriangle +
      R"(,"indices":[0,1,2.9],"bbox":[0,1,0,1,-1,0],"radius":"2.5",)"
      R"("parts":[{"key":"glass","rgba":[0.5,0.25],"index_range":[0,3]},{"key":"b","index_range":[1]},)"
      R"({"key":"c","rgba":[1,0,0,0.5,9],"index_range":["NaN",3]},{"key":"d","index_range":[1e10,3]},)"
      R"({"key":"e","index_range":[3000000000.0,2]}])");
  EXPECT_TRUE(m.valid);
  EXPECT_TRUE(m.dirty);
  EXPECT_EQ(floats(m.positions), "0 0 0 1 0 0 0 1 0");
  EXPECT_EQ(m.normals.size(), 9u);
  EXPECT_EQ(m.indices, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(floats({m.bbox[0], m.bbox[1], m.bbox[2], m.bbox[3], m.bbox[4], m.bbox[5]}), "0 1 0 1 -1 0");
  EXPECT_EQ(m.radius, 2.5f);
  ASSERT_EQ(m.parts.size(), 5u);
  EXPECT_EQ(m.parts[0].key, "glass");
  EXPECT_EQ(floats({m.parts[0].rgba[0], m.parts[0].rgba[1], m.parts[0].rgba[2], m.parts[0].rgba[3]}), "0.5 0.25 1 1");
  EXPECT_EQ(m.parts[0].first_index, 0);
  EXPECT_EQ(m.parts[0].index_count, 3);
  EXPECT_EQ(floats({m.parts[2].rgba[0], m.parts[2].rgba[1], m.parts[2].rgba[2], m.parts[2].rgba[3]}), "1 0 0 0.5");
  // An index range counts as a whole: one number, a NaN or a value beyond the int limit of
  // 2147483647 resets both fields to 0, even where the other number is usable.
  for (size_t i = 1; i < 5; ++i) {
    EXPECT_EQ(m.parts[i].first_index, 0) << m.parts[i].key;
    EXPECT_EQ(m.parts[i].index_count, 0) << m.parts[i].key;
  }
}

// A bounding box of five numbers is dropped altogether and stays zero. A missing radius becomes 1,
// and missing parts give an empty list without making the mesh invalid.
TEST(MeshRead, DefaultsForMissingKeys) {
  const MeshPreviewData m = mesh_of(kTriangle + R"(,"indices":[0,1,2],"bbox":[1,2,3,4,5])");
  EXPECT_TRUE(m.valid);
  EXPECT_EQ(floats({m.bbox[0], m.bbox[1], m.bbox[2], m.bbox[3], m.bbox[4], m.bbox[5]}), "0 0 0 0 0 0");
  EXPECT_EQ(m.radius, 1);
  EXPECT_TRUE(m.parts.empty());
}

// The triangle has three vertices, so indices run from 0 to 2. The check must come before the
// conversion: -0.5 would be cut to 0 and 4294967296 would wrap to 0 in 32 bits, and both would
// then look usable.
TEST(MeshRead, BadIndicesMakeTheMeshInvalid) {
  const char* const bad[] = {"[0,1,3]", "[0,1,-1]", "[0,1,-0.5]", "[0,\"NaN\",1]", "[0,null,1]",
                             "[0,1,4294967296]", "[0,1,4294967295]", "[0,1,1e300]"};
  for (const char* idx : bad) {
    const MeshPreviewData m = mesh_of(kTriangle + R"(,"indices":)" + idx);
    EXPECT_FALSE(m.valid) << idx;
    EXPECT_FALSE(m.dirty) << idx;
    // One bad index empties the whole list, so the good ones before it are not kept either.
    EXPECT_TRUE(m.indices.empty()) << idx;
    EXPECT_EQ(m.message, "mesh 索引无效") << idx;
  }
  // Without vertices no index is below the count.
  EXPECT_FALSE(mesh_of(R"("indices":[0])").valid);
  // No vertices and no indices is a valid, empty mesh.
  EXPECT_TRUE(mesh_of(R"("indices":[])").valid);
}

// ---------------------------------------------------------------- films

TEST(RecomputeFilms, NotPlottable) {
  // No plot is requested, so there is no reply to tell the mode. The hint goes into the messages
  // of all three blocks and shows whichever one is on display.
  One o("films");
  o.s.reply("films_is_plottable", {""});
  EXPECT_EQ(o.run({"films_is_plottable", "films_plot_json"}), "films_is_plottable(d)");
  const std::string hint = tr("viz.films_need_layers");
  EXPECT_EQ(o.ed().mesh.message, hint);
  EXPECT_EQ(o.ed().xz_message, hint);
  EXPECT_EQ(o.ed().stack_message, hint);
}

TEST(RecomputeFilms, ModeSelectsTheBlock) {
  // Carries the keys of all three blocks at once, so the sizes checked below reveal which block
  // was read: 3 x values, 2 depths or 3 indices.
  const std::string data =
      R"("x":[0,1,2],"band_keys":["air","SiO2"],"band_rgba":[[1,0,0]],"z_edges":[0,1,2],"z_lo":"-0.5","z_hi":"3",)"
      R"("depths":[0.1,0.2],"labels":["a","b"],"rgba":[[0,1,0,1]],)" +
      kTriangle + R"(,"indices":[0,1,2])";
  struct Case {
    const char* name;
    bool held;
    std::string shell_mode, previous, reply_mode;
    // The mode in the reply comes first, then the mode of a shell holding the document, then the
    // editor's previous one. The first row has coating_xz as previous mode and coating_stack in
    // the shell, and expects coating_stack.
    std::string want_mode;  // the block read: xz, stack or mesh
  } cases[] = {
      {"held shell's mode", true, "coating_stack", "coating_xz", "", "coating_stack"},
      {"reply mode wins", true, "coating_stack", "", "coating_xz", "coating_xz"},
      {"not held, no mode: previous mode kept", false, "coating_stack", "coating_xz", "", "coating_xz"},
      {"empty mode reads a mesh", false, "", "", "", ""},
      {"layers_3d", false, "", "coating_xz", "layers_3d", "layers_3d"},
      {"unknown mode reads a mesh", false, "", "", "other", "other"},
  };
  for (const Case& c : cases) {
    One o("films");
    if (c.held) {
      o.hold(2);
      // Done for held rows alone; in the third row shell_mode is not put into the shell.
      copy_utf8_cut(o.app.shells[2].view.films_mode, sizeof o.app.shells[2].view.films_mode, c.shell_mode);
    }
    o.ed().films_mode = c.previous;
    o.s.reply("films_is_plottable", {"yes"});
    // An empty mode leaves the key out of the reply instead of sending an empty string.
    std::string mode = c.reply_mode.empty() ? "" : R"("mode":")" + c.reply_mode + "\",";
    o.s.reply("films_plot_json", {"{" + mode + R"("ok":true,"message":"m",)" + data + "}"});
    const std::string calls = o.run({"set_shell", "set_view", "films_plot_json"});
    EXPECT_EQ(calls.find("set_shell(films") != std::string::npos, c.held) << c.name;
    const VisEditor& e = o.ed();
    EXPECT_EQ(e.films_mode, c.want_mode) << c.name;
    // The mesh is the fallback: the empty mode, layers_3d and an unknown name all lead to it.
    const bool xz = c.want_mode == "coating_xz", stack = c.want_mode == "coating_stack", mesh = !xz && !stack;
    EXPECT_EQ(e.xz_ok, xz) << c.name;
    EXPECT_EQ(e.xz_message, xz ? "m" : "") << c.name;
    EXPECT_EQ(e.stack_ok, stack) << c.name;
    // The reply's message goes to the block that was read; the other two stay without one.
    EXPECT_EQ(e.stack_message, stack ? "m" : "") << c.name;
    EXPECT_EQ(e.mesh.valid, mesh) << c.name;
    EXPECT_EQ(e.mesh.message, mesh ? "m" : "") << c.name;
    EXPECT_EQ(e.mesh.indices.size(), mesh ? 3u : 0u) << c.name;
    EXPECT_EQ(e.xz_x.size(), xz ? 3u : 0u) << c.name;
    EXPECT_EQ(e.stack_depths.size(), stack ? 2u : 0u) << c.name;
  }
}

TEST(RecomputeFilms, CrossSectionProfiles) {
  // Profiles are the inner edges, so n edges give n - 2 of them and fewer than three give none.
  // [0,0.1,0.3,0.6,1] gives three, at 0.1, 0.3 and 0.6.
  struct Case {
    std::string edges;
    size_t profiles;
  } cases[] = {{"[]", 0}, {"[0]", 0}, {"[0,1]", 0}, {"[0,0.5,1]", 1}, {"[0,0.1,0.3,0.6,1]", 3}};
  for (const Case& c : cases) {
    One o("films");
    o.s.reply("films_is_plottable", {"yes"});
    o.s.reply("films_plot_json", {R"({"mode":"coating_xz","ok":true,"x":[0,1,2,3],"band_keys":["a","b","c"],)"
                                  R"("band_rgba":[[1,0,0,1]],"z_lo":"-0.25","z_hi":"1.5","z_edges":)" +
                                  c.edges + "}"});
    o.app.recompute_editor(o.ed());
    const VisEditor& e = o.ed();
    ASSERT_EQ(e.xz_z.size(), c.profiles) << c.edges;
    // Read with the program's own array reader, so the expected edges are rounded to float like
    // the computed ones.
    const std::vector<float> edges = json_get_float_array("{\"e\":" + c.edges + "}", "e");
    // A profile is a flat line: its edge height repeated for the four x values. p + 1 skips the
    // outer edge at the start.
    for (size_t p = 0; p < c.profiles; ++p)
      EXPECT_EQ(e.xz_z[p], std::vector<float>(4, edges[p + 1])) << c.edges << " profile " << p;
    EXPECT_EQ(e.xz_labels, (std::vector<std::string>{"a", "b", "c"}));
    // One colour was sent for three bands; the list is filled up to the number of labels with a
    // fixed grey-blue.
    ASSERT_EQ(e.xz_rgba.size(), 3u);
    EXPECT_EQ(e.xz_rgba[0], (std::array<float, 4>{1, 0, 0, 1}));
    EXPECT_EQ(e.xz_rgba[2], (std::array<float, 4>{0.6f, 0.6f, 0.7f, 0.9f}));
    // The limits come from z_lo and z_hi, sent as text, and not from the first and last edge.
    EXPECT_EQ(e.xz_z_lo, -0.25f);
    EXPECT_EQ(e.xz_z_hi, 1.5f);
    EXPECT_TRUE(e.xz_refit);
  }
}

// Same padding as for the cross-section, up to three entries here, but with a fill colour of its
// own; the colour that was sent stays first.
TEST(RecomputeFilms, StackColoursPadded) {
  One o("films");
  o.s.reply("films_is_plottable", {"yes"});
  o.s.reply("films_plot_json",
            {R"({"mode":"coating_stack","ok":true,"depths":[0.1,0.2,0.3],"labels":["a","b","c"],"rgba":[[0,0,1,1]]})"});
  o.app.recompute_editor(o.ed());
  const VisEditor& e = o.ed();
  EXPECT_EQ(floats(e.stack_depths), "0.100000001 0.200000003 0.300000012");
  ASSERT_EQ(e.stack_rgba.size(), 3u);
  EXPECT_EQ(e.stack_rgba[0], (std::array<float, 4>{0, 0, 1, 1}));
  EXPECT_EQ(e.stack_rgba[1], (std::array<float, 4>{0.5f, 0.55f, 0.7f, 1.0f}));
  EXPECT_EQ(e.stack_rgba[2], (std::array<float, 4>{0.5f, 0.55f, 0.7f, 1.0f}));
}

}  // namespace
