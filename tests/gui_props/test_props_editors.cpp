// The field editors and structure editors of the three property windows:
// widget edits as the session calls they make, structural actions with their
// selection rules, and the value texts sent as strict JSON.
#include <Python.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "props_fixture.h"

namespace {

using props::hash_path;
using props::joined;
using props::only;
using props::PropsTest;

// Whether Python's json module reads the text without its NaN/Infinity extensions.
bool strict_json(const std::string& text) {
  // Declared first so that it stays in scope until return and outlives every Python object
  // released below.
  canned::Gil g;
  PyObject* json = PyImport_ImportModule("json");
  PyObject* globals = PyDict_New();
  PyDict_SetItemString(globals, "json", json);
  // The snippet raises ValueError, a name that is resolved through this dictionary's __builtins__
  // entry.
  PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
  PyObject* t = PyUnicode_FromString(text.c_str());
  PyDict_SetItemString(globals, "t", t);
  // json.loads calls parse_constant only for the bare words NaN, Infinity and -Infinity, so
  // _refuse turns these into an exception, while a quoted "NaN" is an ordinary string and passes.
  // One dictionary serves as both globals and locals, so the def in the first statement is visible
  // to the second, and Py_file_input allows several statements in one text.
  PyObject* r = PyRun_String("def _refuse(c):\n    raise ValueError(c)\njson.loads(t, parse_constant=_refuse)\n",
                             Py_file_input, globals, globals);
  const bool ok = r != nullptr;
  // A refused text leaves a Python exception set, which has to go before the next use of the
  // interpreter or it would surface there.
  if (!ok) PyErr_Clear();
  Py_XDECREF(r);
  Py_DECREF(t);
  Py_DECREF(globals);
  Py_XDECREF(json);
  return ok;
}

// The value texts of the setter calls in a log (the last argument).
std::vector<std::string> values_of(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const std::string& c : calls) {
    // The value runs from after the last bar to just before the closing parenthesis. In
    // set_material_field(n.coeff.2|5) the bar is at index 28 of 31 characters, so 31 - 28 - 2 = 1
    // character is taken, "5". A call without a bar adds nothing, and a value that itself
    // contained a bar would be cut at its last one.
    const size_t bar = c.rfind('|');
    if (bar != std::string::npos) out.push_back(c.substr(bar + 1, c.size() - bar - 2));
  }
  return out;
}

// ---------------------------------------------------------------- material

struct MatCase {
  const char* name;
  // Written into the form after the fields are loaded, so this index is the one the frames are
  // drawn with.
  int type_idx;
  const char* fields;  // material_fields_json reply
  // ID path below the property table. It is a vector because a case has to store it, and hash_path
  // only takes an initializer list.
  std::vector<props::Seg> widget;
  const char* typed;   // typed text, or "" to pick entry `pick` of a combo
  int pick;
  const char* pick_label;
  // Only the last call is compared, because typing can send one call per character. An empty text
  // is stricter: no keystroke may have sent anything.
  const char* last_call;  // last set_material_field call, "" for none
  const char* error;      // the error shown, or ""
};

// Joins the property window fixture with the case table, so each case gets a new App and a new
// headless UI context.
class MaterialSends : public PropsTest, public ::testing::WithParamInterface<MatCase> {};

// Does for a stored vector what hash_path does for a literal list. Each step's hash seeds the
// next, as nested ID scopes do in the UI library. Integers hash as their raw bytes and labels as
// strings, so 2 and "2" give different IDs.
ImGuiID path_in(ImGuiID seed, const std::vector<props::Seg>& path) {
  for (const props::Seg& s : path)
    seed = s.is_num ? ImHashData(&s.num, sizeof s.num, seed) : ImHashStr(s.text.c_str(), 0, seed);
  return seed;
}

// Loads the canned fields, draws, edits one widget and compares the setter calls that the edit
// caused.
TEST_P(MaterialSends, WidgetToCall) {
  const MatCase& c = GetParam();
  open(0);
  s.reply("material_fields_json", {c.fields});
  app.reload_material_fields();
  app.material_form.type_idx = c.type_idx;
  // The window has to be drawn before prop_id can be used, since window() looks it up by name and
  // its ID is read from the result.
  frames(2);
  // Reads and drops what loading and the first frames logged, so that only calls caused by the
  // edit are examined.
  s.calls();
  const ImGuiID id = path_in(prop_id({}), c.widget);
  if (*c.typed) type(id, c.typed);
  else pick(id, c.pick, c.pick_label);
  const auto sent = only(calls(), {"set_material_field"});
  if (*c.last_call) {
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), c.last_call);
  } else {
    // For equal_bounds the characters of "0.4" give an upper bound of 0, 0 and 0.4 against a lower
    // bound of 0.4. None of them lies above it, so not even an intermediate call is expected.
    EXPECT_TRUE(sent.empty()) << joined(sent);
  }
  // Covers the values of intermediate keystrokes too, not just the last one. Non-finite numbers
  // have to travel as quoted strings to pass.
  for (const std::string& v : values_of(sent)) EXPECT_TRUE(strict_json(v)) << v;
  // The expected error is empty in every row of the table, so an entry that sends nothing must not
  // raise a message either.
  EXPECT_EQ(app.pending_error, c.error);
}

// Both bounds are finite, 0.4 to 3. A changed bound is sent as the whole window object, so the
// untouched lower bound comes back in the call as 0.400000006, the nearest float written with nine
// digits.
const char* const kConstWindow =
    R"({"type":"isotropic_dispersion","n_mode":"constant","n_value":1.5,"n_wl_min_unbounded":false,)"
    R"("n_wl_max_unbounded":false,"n_wl_min":0.4,"n_wl_max":3})";
// Four coefficients with one name marked "unused" and one left empty. The first kind gets no row,
// the second gets a row labelled by its index, and the coefficients after them keep their original
// indices.
const char* const kFormula =
    R"({"type":"isotropic_dispersion","n_mode":"formula","n_formula":"f1","formulas":[{"name":"f1"}],)"
    R"("n_coefficients":[1,2,3,4],"n_coeff_names":["A","unused","","D"]})";
// Starts from the text "dry", so picking the other entry has to supply a number of its own; the
// table expects 1000.
const char* const kEdlenDry =
    R"({"type":"isotropic_dispersion","n_mode":"gas","n_formula":"formula_vl_gases_edlen",)"
    R"("formulas_gas":[{"name":"formula_vl_gases_edlen"}],"water_vapor":"dry"})";
// The lower bound arrives as the string "-Infinity" because JSON has no such number, and it must
// go back in the same quoted form when only the upper bound is edited.
const char* const kOpenInfinite =
    R"({"type":"isotropic_dispersion","n_mode":"constant","n_wl_min_unbounded":true,"n_wl_min":"-Infinity",)"
    R"("n_wl_max_unbounded":false,"n_wl_max":3})";

// Integers in a widget path are the indices pushed as ID scopes: {"n", 2, "##c"} is coefficient 2,
// although it stands in the second visible row. In tensor_overflow, 1e39 exceeds the float maximum
// of about 3.4e38, becomes infinite and is sent as "Infinity" beside the unchanged 0. The lambda
// turns name into the test's name, so names must be unique and consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, MaterialSends,
    ::testing::Values(
        MatCase{"constant", 0, kConstWindow, {"n", "##const"}, "1.7", 0, "", "set_material_field(n.value|1.70000005)", ""},
        MatCase{"window", 0, kConstWindow, {"n", "##wlmax_n"}, "2", 0, "",
                R"(set_material_field(n.wl_window|{"wl_min_unbounded":false,"wl_max_unbounded":false,"wl_min":0.400000006,"wl_max":2}))",
                ""},
        MatCase{"equal_bounds", 0, kConstWindow, {"n", "##wlmax_n"}, "0.4", 0, "", "", ""},
        MatCase{"open_infinite_bound", 0, kOpenInfinite, {"n", "##wlmax_n"}, "2", 0, "",
                R"(set_material_field(n.wl_window|{"wl_min_unbounded":true,"wl_max_unbounded":false,"wl_min":"-Infinity","wl_max":2}))",
                ""},
        MatCase{"coefficient_after_unused", 0, kFormula, {"n", 2, "##c"}, "5", 0, "", "set_material_field(n.coeff.2|5)", ""},
        MatCase{"unused_has_no_row", 0, kFormula, {"n", 1, "##c"}, "5", 0, "", "", ""},
        MatCase{"water_vapour_default", 0, kEdlenDry, {"##wv"}, "", 1, "含水汽",
                "set_material_field(water_vapor|1000)", ""},
        MatCase{"tensor_overflow", 2, R"({"type":"anisotropic_nk","abcde":[[1,0],[0,0],[0,0],[1,0],[1,0]]})",
                {0, "##re"}, "1e39", 0, "", R"(set_material_field(abcde.0|["Infinity",0]))", ""},
        MatCase{"mode", 0, kConstWindow, {"n", "##mode"}, "", 2, "采样表", R"(set_material_field(n.mode|"tabulated"))",
                ""}),
    [](const ::testing::TestParamInfo<MatCase>& i) { return std::string(i.param.name); });

// The names "A", "unused", "" and "D" give three rows: A, [2] and D. The label [2] shows that a
// skipped entry does not shift the numbering of those behind it.
TEST_F(PropsTest, CoefficientRowsSkipUnusedNames) {
  open(0);
  s.reply("material_fields_json", {kFormula});
  app.reload_material_fields();
  frames(2);
  EXPECT_TRUE(logged("A"));
  EXPECT_TRUE(logged("[2]"));
  EXPECT_TRUE(logged("D"));
  EXPECT_FALSE(logged("[1]"));
  EXPECT_FALSE(logged("unused"));
}

// Unlike the number fields, which send while typing, this text is sent as a whole once the field
// loses the focus.
TEST_F(PropsTest, CallbackSourceSentOnceWhenLeft) {
  open(0);
  s.reply("material_fields_json", {R"({"type":"user_defined","callback_source":""})"});
  app.reload_material_fields();
  app.material_form.type_idx = 1;
  frames(2);
  s.calls();
  type(prop_id({"##callback_source"}), "ab");
  // type() leaves the field active. leave() clears the active item at the start of the next frame,
  // before the window is drawn, so the field notices the loss of focus during that draw.
  leave();
  const auto c = calls();
  EXPECT_EQ(joined(only(c, {"set_material_field"})), R"(set_material_field(callback_source|"ab"))");
  // One mark per keystroke, one after the send.
  EXPECT_EQ(only(c, {"mark_dirty"}).size(), 3u);
}

// ---------------------------------------------------------------- geometry fields

const char* const kCollection3d = R"({"is_collection":true,"dim":"3d","labels":["c0"],"types":["x"]})";
const char* const kCollection2d = R"({"is_collection":true,"dim":"2d","labels":["c0"],"types":["x"]})";

// Sets up a geometry shell with a single child shape; the calls these tests expect carry 0 as the
// child index.
class GeometryTest : public PropsTest {
 protected:
  // Hides the child() of PropsTest inside this class. child_id() is defined in the base and still
  // reaches the base version, which looks up a child window. The replies are set before the
  // reloads that read them, and the closing calls() drops what the setup logged.
  void child(const char* list, const std::string& fields) {
    open(1);
    s.reply("geometry_shapes_list_json", {list});
    s.reply("geometry_child_fields_json", {fields});
    s.reply("geometry_nest_list_json", {R"({"ok":false})"});
    app.reload_geometry_shapes();
    app.reload_geometry_child_fields();
    app.reload_geometry_nest();
    frames(2);
    s.calls();
  }
  ImGuiID field(std::initializer_list<props::Seg> path) const {
    // The child's editors sit under the pushed scope "geo_child_fields", so every path in it
    // starts from that hash.
    return hash_path(prop_id({"geo_child_fields"}), path);
  }
  // Takes the calls out of the session log, so call it once per edit and keep the result.
  std::vector<std::string> sets() { return only(calls(), {"set_geometry_child_field"}); }
};

// An angle is typed in degrees and sent in radians: 90 becomes pi/2, as a float 1.57079637.
// Editing one component of a centre sends all of its components, the unchanged ones included.
TEST_F(GeometryTest, NumbersAnglesAndComponentsAsSent) {
  struct Case {
    const char* list;
    const char* fields;
    std::vector<props::Seg> widget;
    const char* typed;
    const char* expect;  // the calls of the last keystroke
  } cases[] = {
      {kCollection2d, R"({"type":"circle","editable":true,"radius":1,"center":[0,0],"angle":0})",
       {"##geo_ang"}, "90", "set_geometry_child_field(0|angle|1.57079637)"},
      {kCollection2d, R"({"type":"circle","editable":true,"radius":1,"center":[0,0],"angle":0})",
       {"##geo_r"}, "0.1", "set_geometry_child_field(0|radius|0.100000001)"},
      {kCollection3d, R"({"type":"sphere","editable":true,"radius":1,"center":[0,0,0]})",
       {"##geo_c", 1}, "5",
       "set_geometry_child_field(0|center.0|0) set_geometry_child_field(0|center.1|5) "
       "set_geometry_child_field(0|center.2|0)"},
  };
  for (const Case& c : cases) {
    child(c.list, c.fields);
    type(path_in(prop_id({"geo_child_fields"}), c.widget), c.typed);
    const auto sent = sets();
    // One keystroke in a 3D centre makes three calls and in a plain number one, so this many calls
    // from the end of the log belong to the last character.
    const size_t n = std::string(c.expect).find("center.0") != std::string::npos ? 3 : 1;
    ASSERT_GE(sent.size(), n) << c.expect;
    EXPECT_EQ(joined(std::vector<std::string>(sent.end() - static_cast<long>(n), sent.end())), c.expect);
    // All cases share one window, so the field is left before the next case loads other fields.
    leave();
  }
}

TEST_F(GeometryTest, VertexWithNanXSendsItsX) {
  child(kCollection2d, R"({"type":"poly","editable":true,"vertices":[[0,0],[1,0],[1,1]]})");
  // Written straight into the form, since a NaN cannot be given as a number in the JSON reply.
  app.geometry_form.child.vertices[0][0] = NAN;
  // The path names vertex 0 and its component 1, so the typing goes into y.
  type(field({0, "##vtx", 1}), "5");
  const auto sent = sets();
  ASSERT_FALSE(sent.empty());
  // vertices.0.0 is the x of that vertex. It is sent ahead of the typed y, with the NaN as a
  // quoted string.
  EXPECT_EQ(sent.front(), R"(set_geometry_child_field(0|vertices.0.0|"NaN"))");
}

// Selects layer 2 in the list and types into its field. The complete list of setter calls is
// compared, so a single call for another layer would fail the test.
TEST_F(GeometryTest, TypingIntoLayerTwoNeverReachesLayerZero) {
  child(kCollection3d,
        R"({"type":"layered_spheroid","editable":true,"layer_semi_axes_c":[1,2,3],"layer_semi_axes_a":[1,2,3],)"
        R"("layer_n":[1.1,1.2,1.3],"layer_k":[0,0,0]})");
  // The layer list is a child window with its own ID root, opened under the "geo_child_fields"
  // scope. That scope is part of the child window's name and has to be given separately from the
  // path of the entry inside it.
  press(child_id("##geo_layers", {2, "[2]"}, {"geo_child_fields"}));
  EXPECT_EQ(app.geometry_form.child.ext.layer_sel, 2);
  type(field({2, "##ln"}), "12");
  const auto sent = sets();
  // One call per character: "1" first, then "12".
  EXPECT_EQ(joined(sent), "set_geometry_child_field(0|layer_n.2|1) set_geometry_child_field(0|layer_n.2|12)");
  EXPECT_EQ(app.geometry_form.child.ext.layer_sel, 2);
}

// The widget's own ID has no prefix; only the field path in the call begins with "source.", which
// tells the source's generatrix from one belonging to the shape itself.
TEST_F(GeometryTest, GeneratrixOfASourceCarriesTheSourcePrefix) {
  child(kCollection3d,
        R"({"type":"axial_truncated","editable":true,"source_type":"revolution","source_generatrix_type":"builtin",)"
        R"("source_generatrix_kind":"trunc_sphere"})");
  type(field({"##gen_zhi"}), "1");
  EXPECT_EQ(joined(sets()), "set_geometry_child_field(0|source.generatrix.z_hi|1)");
}

// ---------------------------------------------------------------- structure

// The action's method comes right after the header push and, unless it
// failed (kind empty), is followed by the payload reload and ends in a dirty mark.
void expect_action_order(const std::vector<std::string>& all, const std::string& call, const std::string& kind,
                         const char* name) {
  // Finds the first occurrence of the call. The fatal assertions here leave only this function, so
  // the calling test goes on with its remaining checks and cases.
  size_t at = 0;
  while (at < all.size() && all[at] != call) ++at;
  ASSERT_LT(at, all.size()) << name << ": " << joined(all);
  // Guards the index at - 1 in the next check.
  ASSERT_GT(at, 0u) << name;
  EXPECT_EQ(all[at - 1].rfind("set_shell(", 0), 0u) << name;
  if (kind.empty()) return;
  ASSERT_LT(at + 1, all.size()) << name;
  EXPECT_EQ(all[at + 1], "payload_json(" + kind + ")") << name;
  bool marked = false;
  // The mark may stand anywhere after the action, because other reloads can lie between the
  // payload and the mark.
  for (size_t i = at + 1; i < all.size(); ++i) marked |= all[i] == "mark_dirty(" + kind + ")";
  EXPECT_TRUE(marked) << name;
}

class StructureTest : public PropsTest {
 protected:
  // Opens the films shell with generated labels; for layers = 3 the reply is
  // {"labels":["L0","L1","L2"]}. The selection is set between the two reloads, so it is in place
  // when the layer's fields are read.
  void films(int layers, int sel, const std::string& fields = R"({"type":"coating","editable":true})") {
    open(2);
    std::string labels;
    for (int i = 0; i < layers; ++i) labels += std::string(i ? "," : "") + "\"L" + std::to_string(i) + "\"";
    s.reply("films_layers_list_json", {"{\"labels\":[" + labels + "]}"});
    s.reply("films_layer_fields_json", {fields});
    app.reload_films_layers();
    app.films_form.layer_sel = sel;
    app.reload_films_layer_fields();
    frames(2);
    s.calls();
  }
};

// Reversing keeps the same layer selected: index 1 of 5 becomes 5 - 1 - 1 = 3. Removing the last
// layer steps back to the new last one, removing the first stays at 0, and adding selects the new
// end.
TEST_F(StructureTest, FilmsActionsSelectAsTheyShould) {
  struct Case {
    const char* name;
    int layers, sel;
    int add_type;
    const char* button;
    const char* after_list;  // films_layers_list_json after the action
    const char* call;
    int sel_after;
  } cases[] = {
      {"reverse", 5, 1, 0, "整体逆序", R"({"labels":["a","b","c","d","e"]})", "reverse_films_layers()", 3},
      {"remove_last", 3, 2, 0, "删除选中", R"({"labels":["a","b"]})", "remove_films_layer(2)", 1},
      {"remove_first", 3, 0, 0, "删除选中", R"({"labels":["b","c"]})", "remove_films_layer(0)", 0},
      {"add_coating", 2, 0, 0, "添加", R"({"labels":["a","b","c"]})", "add_films_layer(coating|m1|)", 2},
      {"add_media", 2, 0, 1, "添加", R"({"labels":["a","b","c"]})", "add_films_layer(media|m1|g1)", 2},
  };
  for (const Case& c : cases) {
    films(c.layers, c.sel);
    app.films_form.add_type_idx = c.add_type;
    std::strcpy(app.films_form.add_material, "m1");
    // Filled in for every case, yet the coating call is expected with an empty geometry; only
    // add_media passes g1 on.
    std::strcpy(app.films_form.add_geometry, "g1");
    // Replaced only after films() has loaded and drawn the old list, so the new labels are what
    // the reload after the action reads.
    s.reply("films_layers_list_json", {c.after_list});
    press(prop_id({c.button}));
    expect_action_order(calls(), c.call, "films", c.name);
    EXPECT_EQ(app.films_form.layer_sel, c.sel_after) << c.name;
    // The selection of a sub-coating belongs to one layer, so it is dropped after each of these
    // actions.
    EXPECT_EQ(app.films_form.coat_sel, -1) << c.name;
  }
}

TEST_F(StructureTest, DraggedLayerMovesAndIsSelected) {
  films(3, 0);
  ImGuiWindow* list = child("##films_layers");
  ASSERT_NE(list, nullptr);
  const ImVec2 from = centre_of(hash_path(list->ID, {0, "L0"}), list);
  const ImVec2 to = centre_of(hash_path(list->ID, {2, "L2"}), list);
  // centre_of() focuses items and draws frames of its own, so the log is emptied once both
  // positions are known.
  s.calls();
  drag(from, to);
  const auto all = calls();
  expect_action_order(all, "move_films_layer(0|2)", "films", "drag");
  // The selection follows the moved layer from 0 to its target index.
  EXPECT_EQ(app.films_form.layer_sel, 2);
  EXPECT_EQ(app.films_form.coat_sel, -1);
}

// Makes the same gesture as the drag test above, with only writable changed, so the missing move
// comes from the read-only state.
TEST_F(StructureTest, ReadOnlyListDragsNothing) {
  films(3, 0);
  app.writable = false;
  frames(2);
  ImGuiWindow* list = child("##films_layers");
  ASSERT_NE(list, nullptr);
  const ImVec2 from = centre_of(hash_path(list->ID, {0, "L0"}), list);
  const ImVec2 to = centre_of(hash_path(list->ID, {2, "L2"}), list);
  s.calls();
  drag(from, to);
  EXPECT_TRUE(only(calls(), {"move_films_layer"}).empty());
}

// A successful reverse would move the layer selection from 1 to 3 and reset the sub-coating to -1.
// After a failure both must keep their values, and the session's message becomes the pending
// error.
TEST_F(StructureTest, FailedReverseKeepsTheSelection) {
  films(5, 1, R"({"type":"coating_group","editable":true,"coatings":[{"label":"a"},{"label":"b"},{"label":"c"}]})");
  app.films_form.coat_sel = 0;
  s.fail("reverse_films_layers");
  press(prop_id({"整体逆序"}));
  EXPECT_EQ(app.films_form.layer_sel, 1);
  EXPECT_EQ(app.films_form.coat_sel, 0);
  EXPECT_EQ(app.pending_error, "reverse_films_layers: broke");
}

TEST_F(StructureTest, RepeatBelowOneIsSentAsOne) {
  films(1, 0, R"({"type":"coating_group","editable":true,"repeat":3,"coatings":[{"label":"a","depth":0.1}]})");
  type(prop_id({"##films_repeat"}), "0");
  // One typed character makes exactly one call, so the raised value is the first and only thing
  // the session sees.
  EXPECT_EQ(joined(only(calls(), {"set_films_layer_field"})), "set_films_layer_field(0|repeat|1)");
}

TEST_F(StructureTest, CoatingAddUsesTheLayerMaterialAndSelectsTheLast) {
  const char* group = R"({"type":"coating_group","editable":true,"coatings":[{"label":"a"}]})";
  films(1, 0, group);
  std::strcpy(app.films_form.add_material, "m9");
  // Set after films() has drawn the single coating, so the second one appears only through the
  // reload after the add.
  s.reply("films_layer_fields_json",
          {R"({"type":"coating_group","editable":true,"coatings":[{"label":"a"},{"label":"b"}]})"});
  press(prop_id({"添加子 coating"}));
  EXPECT_EQ(joined(only(calls(), {"add_films_coating"})), "add_films_coating(0|m9)");
  // Two coatings now exist, so the last has index 1.
  EXPECT_EQ(app.films_form.coat_sel, 1);
}

// Removing a middle child keeps the index, which then names its successor. Removing the last steps
// back by one, removing the only child leaves -1, and a failed removal keeps the old index.
TEST_F(StructureTest, GeometryChildrenSelectAsTheyShould) {
  struct Case {
    const char* name;
    const char* before;
    int sel;
    const char* button;
    const char* after;
    const char* call;
    int sel_after;
    bool fails;
  } cases[] = {
      {"add", R"({"is_collection":true,"dim":"2d","labels":["a"]})", 0, "添加",
       R"({"is_collection":true,"dim":"2d","labels":["a","b"]})", "add_geometry_child(circle|m1)", 1, false},
      {"remove_middle", R"({"is_collection":true,"dim":"2d","labels":["a","b","c"]})", 1, "删除选中",
       R"({"is_collection":true,"dim":"2d","labels":["a","c"]})", "remove_geometry_child(1)", 1, false},
      {"remove_last", R"({"is_collection":true,"dim":"2d","labels":["a","b","c"]})", 2, "删除选中",
       R"({"is_collection":true,"dim":"2d","labels":["a","b"]})", "remove_geometry_child(2)", 1, false},
      {"remove_only", R"({"is_collection":true,"dim":"2d","labels":["a"]})", 0, "删除选中",
       R"({"is_collection":true,"dim":"2d","labels":[]})", "remove_geometry_child(0)", -1, false},
      {"remove_fails", R"({"is_collection":true,"dim":"2d","labels":["a","b","c"]})", 2, "删除选中",
       R"({"is_collection":true,"dim":"2d","labels":["a","b"]})", "remove_geometry_child(2)", 2, true},
  };
  for (const Case& c : cases) {
    open(1);
    s.reply("geometry_shapes_list_json", {c.before});
    s.reply("geometry_child_fields_json", {R"({"type":"circle","editable":true})"});
    s.reply("geometry_nest_list_json", {R"({"ok":false})"});
    app.reload_geometry_shapes();
    app.geometry_form.child_sel = c.sel;
    std::strcpy(app.geometry_form.add_material, "m1");
    // The App object lives through all cases, so an earlier message has to be cleared for the
    // check at the end of the loop to speak for this case alone.
    app.pending_error.clear();
    frames(2);
    s.reply("geometry_shapes_list_json", {c.after});
    if (c.fails) s.fail("remove_geometry_child");
    s.calls();
    press(prop_id({c.button}));
    // The failure is lifted whether or not it was set, so it cannot carry over into another case.
    s.unfail("remove_geometry_child");
    // An empty kind limits the check to the header push before the call, as a failed action is not
    // followed by a payload reload.
    expect_action_order(calls(), c.call, c.fails ? "" : "geometry", c.name);
    EXPECT_EQ(app.geometry_form.child_sel, c.sel_after) << c.name;
    EXPECT_EQ(app.pending_error.empty(), !c.fails) << c.name;
  }
}

TEST_F(StructureTest, AddControlsStayInsideANarrowWindow) {
  // The property window as docked beside the editors at 1280 x 800.
  width_ = 295;
  struct Case {
    const char* name;
    int kind;
  } cases[] = {{"geometry", 1}, {"films", 2}, {"material with a reference air", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.kind == 0) {
      open(0);
      s.reply("material_fields_json", {R"({"type":"isotropic_dispersion","n_mode":"constant",)"
                                       R"("relative_air":"air_std_edlen_1994","ria":"relative"})"});
      app.reload_material_fields();
      frames(2);
    } else if (c.kind == 1) {
      open(1);
      s.reply("geometry_shapes_list_json", {R"({"is_collection":true,"dim":"2d","labels":["a"]})"});
      s.reply("geometry_child_fields_json", {R"({"type":"circle","editable":true})"});
      s.reply("geometry_nest_list_json", {R"({"ok":true,"labels":[],"paths":[]})"});
      app.reload_geometry_shapes();
      app.geometry_form.child_sel = 0;
      app.reload_geometry_child_fields();
      app.reload_geometry_nest();
      frames(2);
    } else {
      // Set before films(), which draws the frames that are measured afterwards.
      app.films_form.add_type_idx = 1;  // with a geometry field as well
      films(2, 0);
    }
    // An empty path returns its seed unchanged, so prop_id({}) is the ID of the table itself.
    ImGuiTable* table = ImGui::TableFindByID(prop_id({}));
    ASSERT_NE(table, nullptr);
    const ImGuiTableColumn& values = table->Columns[1];
    // Compares the furthest x that the value column's contents reached with the column's right
    // edge, allowing one pixel of tolerance.
    EXPECT_LE(values.ContentMaxXUnfrozen, values.MaxX + 1.0f);
  }
}

TEST_F(StructureTest, NestedShapeWithoutSelectionHasAnEmptyParentAndIsSelected) {
  open(1);
  s.reply("geometry_shapes_list_json", {kCollection3d});
  s.reply("geometry_child_fields_json", {R"({"type":"sphere","editable":true})"});
  // The replies are used in order: the reload below reads the empty list, and the reload after the
  // add reads the one with n0.
  s.reply("geometry_nest_list_json", {R"({"ok":true,"labels":[],"paths":[]})",
                                      R"({"ok":true,"labels":["n0"],"paths":["children.0"]})"});
  s.reply("geometry_nest_fields_json", {R"({"type":"sphere","editable":true})"});
  app.reload_geometry_shapes();
  app.reload_geometry_child_fields();
  app.reload_geometry_nest();
  std::strcpy(app.geometry_form.nest_add_material, "m2");
  frames(2);
  s.calls();
  press(prop_id({"添加嵌套"}));
  // The blank between the two bars is the parent path, empty because no nested shape was selected.
  // The leading 0 is the index of the child shape.
  EXPECT_EQ(joined(only(calls(), {"add_geometry_nest_child"})), "add_geometry_nest_child(0||sphere|m2)");
  EXPECT_EQ(app.geometry_form.nest_sel, 0);
}

// ---------------------------------------------------------------- rows shown

TEST_F(PropsTest, RowsShownByShapeAndLayer) {
  struct Case {
    const char* name;
    int kind;
    const char* list;    // geometry_shapes_list_json or films_layers_list_json
    const char* fields;  // the selected child's or layer's fields
    // These are substrings of all the text drawn, so a hidden text must not occur inside a shown
    // one. "angle (deg)" can be hidden while "euler_angles (deg)" is shown, because the s keeps
    // them apart.
    std::vector<std::string> shown, hidden;
  } cases[] = {
      {"single_root", 1, R"({"is_collection":false,"root_type":"sphere"})", "{}",
       {"根类型 sphere 非 geometry_collection，不可加/编子形"}, {"维度"}},
      {"dimension_empty", 1, R"({"is_collection":true,"dim":"","labels":[]})", "{}",
       {"（添加前须选择维度）", "未选中子形"}, {"（已锁定）"}},
      {"dimension_locked", 1, R"({"is_collection":true,"dim":"3d","dim_locked":true,"labels":["a"]})",
       R"({"type":"sphere","editable":true})", {"3d（已锁定）", "radius (µm)", "euler_angles (deg)"},
       {"（添加前须选择维度）", "angle (deg)"}},
      {"not_editable", 1, R"({"is_collection":true,"dim":"2d","labels":["a"]})",
       R"({"type":"poly","editable":false})", {"不可编辑"}, {"center (µm)"}},
      {"inner_collection", 1, R"({"is_collection":true,"dim":"2d","labels":["a"]})",
       R"({"type":"geometry_collection","editable":true,"name":"inner","n_shapes":2})",
       {"N=2（MVP 不进嵌套 collection 编辑）"}, {"center (µm)"}},
      {"generatrix_untyped", 1, R"({"is_collection":true,"dim":"3d","labels":["a"]})",
       R"({"type":"revolution","editable":true})", {"builtin", "theta_breaks"}, {"R (µm)", "callback_entry"}},
      {"generatrix_sphere", 1, R"({"is_collection":true,"dim":"3d","labels":["a"]})",
       R"({"type":"revolution","editable":true,"generatrix_type":"builtin","generatrix_kind":"sphere"})",
       {"R (µm)"}, {"z_lo (µm)", "a (µm)"}},
      {"generatrix_spheroid", 1, R"({"is_collection":true,"dim":"3d","labels":["a"]})",
       R"({"type":"revolution","editable":true,"generatrix_type":"builtin","generatrix_kind":"trunc_spheroid"})",
       {"R (µm)", "a (µm)", "b (µm)", "z_lo (µm)", "z_hi (µm)", "top_flat", "bot_flat"}, {}},
      {"generatrix_python", 1, R"({"is_collection":true,"dim":"3d","labels":["a"]})",
       R"({"type":"revolution","editable":true,"generatrix_type":"python"})", {"callback_entry", "callback_source"},
       {"R (µm)"}},
      {"source_untyped", 1, R"({"is_collection":true,"dim":"3d","labels":["a"]})",
       R"({"type":"axial_truncated","editable":true})", {"z_clip_min (µm)", "source.type"},
       {"source.radius (µm)"}},
      {"source_mesh", 1, R"({"is_collection":true,"dim":"3d","labels":["a"]})",
       R"({"type":"axial_truncated","editable":true,"source_type":"fem"})", {"(未导入)", "source.scale"}, {}},
      {"layer_not_editable", 2, R"({"labels":["a"]})", R"({"type":"media","editable":false})", {"不可编辑"},
       {"depth (µm)"}},
      {"group_single_coating", 2, R"({"labels":["a"]})",
       R"({"type":"coating_group","editable":true,"coatings":[{"label":""}]})", {"repeat", "?", "depth (µm)"},
       {"未选中子 coating"}},
      {"media_layer", 2, R"({"labels":["a"]})", R"({"type":"media","editable":true,"geometry":"g"})",
       {"geometry $ref", "background_material"}, {"repeat"}},
  };
  for (const Case& c : cases) {
    open(c.kind);
    if (c.kind == 1) {
      s.reply("geometry_shapes_list_json", {c.list});
      s.reply("geometry_child_fields_json", {c.fields});
      s.reply("geometry_nest_list_json", {R"({"ok":false})"});
      app.reload_geometry_shapes();
      app.reload_geometry_child_fields();
      app.reload_geometry_nest();
    } else {
      s.reply("films_layers_list_json", {c.list});
      s.reply("films_layer_fields_json", {c.fields});
      app.reload_films_layers();
      app.reload_films_layer_fields();
    }
    // Each frame clears the log before it draws, so the checks see the rows of the second frame
    // only.
    frames(2);
    for (const std::string& t : c.shown) EXPECT_TRUE(logged(t)) << c.name << ": " << t;
    for (const std::string& t : c.hidden) EXPECT_FALSE(logged(t)) << c.name << ": " << t;
  }
}

// A check box is pressed and has to send true when its field is absent from the reply. A
// sub-coating's value is sent through the layer's setter, with its index in the path, as in
// coatings.0.depth.
TEST_F(PropsTest, FilmsFieldsAsSent) {
  struct Case {
    const char* fields;
    std::vector<props::Seg> widget;
    const char* typed;  // "" presses the widget
    const char* expect;
  } cases[] = {
      {R"({"type":"coating","editable":true,"depth":0.1})", {"##films_d"}, "0.5",
       "set_films_layer_field(0|depth|0.5)"},
      {R"({"type":"coating","editable":true})", {"##films_inc"}, "", "set_films_layer_field(0|is_incoherent|true)"},
      {R"({"type":"coating_group","editable":true,"coatings":[{"label":"a","depth":0.2}]})", {"##films_coat_d"}, "3",
       "set_films_layer_field(0|coatings.0.depth|3)"},
      {R"({"type":"coating_group","editable":true,"coatings":[{"label":"a"}]})", {"##films_coat_inc"}, "",
       "set_films_layer_field(0|coatings.0.is_incoherent|true)"},
  };
  for (const Case& c : cases) {
    open(2);
    s.reply("films_layers_list_json", {R"({"labels":["a"]})"});
    s.reply("films_layer_fields_json", {c.fields});
    app.reload_films_layers();
    app.reload_films_layer_fields();
    frames(2);
    s.calls();
    const ImGuiID id = path_in(prop_id({}), c.widget);
    if (*c.typed) {
      type(id, c.typed);
      // Gives up the focus before the next case replaces the fields, and includes anything sent on
      // leaving in the log.
      leave();
    } else {
      press(id);
    }
    const auto sent = only(calls(), {"set_films_layer_field"});
    ASSERT_FALSE(sent.empty()) << c.expect;
    EXPECT_EQ(sent.back(), c.expect);
  }
}

// Choosing the dimension follows another order than the structural actions: the document is
// validated directly before the call, the shape list is reloaded directly after it, and neither a
// payload reload nor a dirty mark occurs.
TEST_F(PropsTest, DimensionIsSetWithoutHeaderOrDirtyMark) {
  open(1);
  s.reply("geometry_shapes_list_json", {R"({"is_collection":true,"dim":"","labels":[]})"});
  app.reload_geometry_shapes();
  // Starts away from 0 so that the reset of the shape type, checked at the end, can be seen.
  app.geometry_form.add_type_idx = 4;
  frames(2);
  s.calls();
  press(prop_id({"3D"}));
  const auto all = calls();
  size_t at = 0;
  while (at < all.size() && all[at] != "set_geometry_collection_dim(3d)") ++at;
  ASSERT_LT(at, all.size()) << joined(all);
  ASSERT_GT(at, 0u);
  EXPECT_EQ(all[at - 1], "validate_doc(geometry)");
  EXPECT_EQ(all[at + 1], "geometry_shapes_list_json()");
  EXPECT_TRUE(only(all, {"mark_dirty", "payload_json"}).empty()) << joined(all);
  EXPECT_EQ(app.geometry_form.add_type_idx, 0);
}

TEST_F(PropsTest, RefPickerButtonOpensThePicker) {
  open(2);
  s.reply("films_layers_list_json", {R"({"labels":["a"]})"});
  s.reply("list_keys_json", {R"(["m1","m2"])"});
  app.reload_films_layers();
  frames(2);
  // The ID is hashed from the whole label, including the caption before ##, so a changed caption
  // needs the same change here.
  press(prop_id({"选材料##films_add"}));
  EXPECT_TRUE(app.ref_picker.open);
  EXPECT_EQ(app.ref_picker.target, 1);
  // Due from this frame on, it opens in the next.
  for (int i = 0; i < 2; ++i) {
    // Driven by hand because frame() draws only the property window, while the picker's popup is
    // drawn by draw_modals().
    ImGui::NewFrame();
    app.draw_modals();
    EXPECT_EQ(ImGui::IsPopupOpen("$ref 选择"), i == 1);
    ImGui::EndFrame();
  }
  EXPECT_TRUE(app.ref_picker.open);
  // The request is used up when the popup opens, while open stays set for as long as the picker is
  // shown.
  EXPECT_FALSE(app.ref_picker.open_request);
  EXPECT_EQ(app.ref_picker.keys, (std::vector<std::string>{"m1", "m2"}));
}

}  // namespace
