// The material, geometry and films forms read from a canned session, the
// four field setters, the dirty mark and the value texts of a field edit.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app.h"
#include "canned_session.h"
#include "gui_json.h"

using namespace lumra_gui;
using canned::Canned;
using canned::error_of;

namespace {

using Fields = std::map<std::string, std::string>;

// %g keeps six significant digits, so the expected texts can stay short: 0.1f gives 0.1 here,
// where field_value gives 0.100000001. A NaN prints as nan, which is what the null coefficients
// are compared with.
std::string str(float v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", static_cast<double>(v));
  return b;
}
// A char array handed to str() would pick this overload, since pointer to bool is a built-in
// conversion and std::string needs a user-defined one, and the text would come out as "true". For
// that reason the dumps below put char fields into the map directly or wrap them in std::string
// first.
std::string str(bool v) { return v ? "true" : "false"; }
std::string str(int v) { return std::to_string(v); }
std::string str(const std::string& v) { return v; }
// Joins with commas and no blanks, so a list fits into one item of expect_fields; an empty list
// gives an empty text, as in "k_coeff_names=". The overloads for the element types must stay above
// this template: for float or std::string elements, argument-dependent lookup does not reach this
// namespace, so later ones would not be found.
template <typename T>
std::string str(const std::vector<T>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + str(v[i]);
  return s;
}
// For plain float arrays, whose length the caller has to give: halfwidth has 2, center and euler
// 3, thermal_coeffs 6.
std::string str(const float* v, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + str(v[i]);
  return s;
}
// Prints the first two numbers of each element as first:second, so [[0,0],[1,0.5]] reads
// "0:0,1:0.5". With a larger N the further numbers would be left out without notice.
template <size_t N>
std::string pairs(const std::vector<std::array<float, N>>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + str(v[i][0]) + ":" + str(v[i][1]);
  return s;
}

// Turns the form into texts by name, so that a table row can state its expectation in one string.
// Related fields share a key, and their order matters: n_wl is min unbounded, max unbounded, min,
// max, so "false,true,0.2,0.78" means a lower limit of 0.2 and no upper one. The callback source
// appears as its byte count because its text holds blanks and line breaks, which expect_fields
// cannot take in a value.
Fields dump(const MaterialForm& f) {
  std::string abcde;
  for (size_t i = 0; i < f.abcde.size(); ++i) abcde += (i ? "," : "") + str(f.abcde[i][0]) + ":" + str(f.abcde[i][1]);
  return {
      {"type_idx", str(f.type_idx)},
      {"n_mode", str(f.n_mode)},
      {"k_mode", str(f.k_mode)},
      {"n_value", str(f.n_value)},
      {"k_value", str(f.k_value)},
      {"n_formula", f.n_formula},
      {"k_formula", f.k_formula},
      {"formula_names", str(f.formula_names)},
      {"gas_formula_names", str(f.gas_formula_names)},
      {"n_formula_idx", str(f.n_formula_idx)},
      {"k_formula_idx", str(f.k_formula_idx)},
      {"n_gas_formula_idx", str(f.n_gas_formula_idx)},
      {"n_coefficients", str(f.n_coefficients)},
      {"k_coefficients", str(f.k_coefficients)},
      {"n_coeff_names", str(f.n_coeff_names)},
      {"k_coeff_names", str(f.k_coeff_names)},
      {"n_formula_expr", f.n_formula_expr},
      {"k_formula_expr", f.k_formula_expr},
      {"n_wl", str(f.n_wl_min_unbounded) + "," + str(f.n_wl_max_unbounded) + "," + str(f.n_wl_min) + "," +
                   str(f.n_wl_max)},
      {"k_wl", str(f.k_wl_min_unbounded) + "," + str(f.k_wl_max_unbounded) + "," + str(f.k_wl_min) + "," +
                   str(f.k_wl_max)},
      {"n_curve_x", str(f.n_curve_x)},
      {"n_curve_y", str(f.n_curve_y)},
      {"k_curve_y", str(f.k_curve_y)},
      {"n_interp", str(f.n_interpolator) + "," + str(f.n_endpoint_low) + "," + str(f.n_endpoint_high)},
      {"k_interp", str(f.k_interpolator) + "," + str(f.k_endpoint_low) + "," + str(f.k_endpoint_high)},
      {"t_ref", str(f.t_ref_specified) + "," + str(f.T_ref_C)},
      {"ria", str(f.ria)},
      {"relative_air", f.relative_air},
      {"thermal", str(f.thermal_enabled) + "," + str(f.thermal_incomplete)},
      {"thermal_coeffs", str(f.thermal_coeffs, 6)},
      {"water_vapor", str(f.water_vapor_mode) + "," + str(f.water_vapor_pa)},
      {"abcde", abcde},
      {"callback_source_bytes", std::to_string(f.callback_source.size())},
      {"callback_entry", f.callback_entry},
      {"callback_language", f.callback_language},
      {"volume_fraction", str(f.volume_fraction)},
      {"host", f.host},
      {"inclusion", f.inclusion},
      {"packing_density", str(f.packing_density)},
      {"base", f.base},
      {"void_material", f.void_material},
  };
}

// The same for a child or a nested shape, with the fields of the less common types taken from
// f.ext. Of the control points and the callback sources only the sizes appear. Several keys end in
// a list, so an empty list leaves a trailing comma: "revolution=1,80,0.2," has no theta breaks.
Fields dump(const GeoShapeForm& f) {
  const GeoExtendedFormState& e = f.ext;
  return {
      {"editable", str(f.editable)},
      {"is3d", str(f.is3d)},
      {"type", f.type},
      {"message", f.message},
      {"name", f.name},
      {"n_shapes", str(f.n_shapes)},
      {"path", f.path},
      {"radius", str(f.radius)},
      {"halfwidth", str(f.halfwidth, 2)},
      {"center", str(f.center, 3)},
      {"euler", str(f.euler, 3)},
      {"angle", str(f.angle)},
      {"spheroid", str(f.semi_a) + "," + str(f.semi_c)},
      {"cylinder", str(f.cyl_r) + "," + str(f.cyl_h)},
      {"ellipsoid", str(f.sx) + "," + str(f.sy) + "," + str(f.sz)},
      {"material", f.material},
      {"vertices", pairs(f.vertices)},
      {"control_points", std::to_string(e.control_points.size())},
      {"revolution", str(e.nparam) + "," + str(e.nint) + "," + str(e.r_circ) + "," + str(e.theta_breaks)},
      {"generatrix", std::string(e.generatrix_type) + "," + e.generatrix_kind + "," + str(e.generatrix_R) + "," +
                         str(e.generatrix_a) + "," + str(e.generatrix_b) + "," + str(e.generatrix_z_lo) + "," +
                         str(e.generatrix_z_hi) + "," + str(e.generatrix_top_flat) + "," +
                         str(e.generatrix_bot_flat)},
      {"generatrix_callback", std::string(e.generatrix_callback_entry) + "," +
                                  std::to_string(e.generatrix_callback_source.size())},
      {"z_clip", str(e.z_clip_min) + "," + str(e.z_clip_max)},
      {"source_type", e.source_type},
      {"source_sizes", str(e.source_radius) + "," + str(e.source_semi_axis_a) + "," + str(e.source_semi_axis_c) +
                           "," + str(e.source_cylinder_radius) + "," + str(e.source_cylinder_height) + "," +
                           str(e.source_semi_axis_x) + "," + str(e.source_semi_axis_y) + "," +
                           str(e.source_semi_axis_z)},
      {"source_revolution", str(e.source_nparam) + "," + str(e.source_nint) + "," + str(e.source_r_circ) + "," +
                                str(e.source_theta_breaks)},
      {"source_generatrix", std::string(e.source_generatrix_type) + "," + e.source_generatrix_kind + "," +
                                str(e.source_generatrix_R) + "," + str(e.source_generatrix_top_flat) + "," +
                                std::to_string(e.source_generatrix_callback_source.size())},
      {"source_mesh", std::string(e.source_mesh_stl_summary) + "," + e.source_import_stl_path + "," +
                          str(e.source_scale)},
      {"layer_c", str(e.layer_semi_axes_c)},
      {"layer_n", str(e.layer_n)},
      {"layer_sel", str(e.layer_sel)},
      {"mesh", std::string(e.mesh_stl_summary) + "," + e.import_stl_path + "," + str(e.scale)},
  };
}

// The key "coat" holds the selected coating's depth, incoherent flag and material, as in
// "0.2,true,m/h"; "depth" and "is_incoherent" belong to the layer itself.
Fields dump(const FilmsForm& f) {
  return {
      {"layer_sel", str(f.layer_sel)},
      {"coat_sel", str(f.coat_sel)},
      {"layer_labels", str(f.layer_labels)},
      {"layer_types", str(f.layer_types)},
      {"editable", str(f.editable)},
      {"type", f.type},
      {"message", f.message},
      {"depth", str(f.depth)},
      {"is_incoherent", str(f.is_incoherent)},
      {"repeat", str(f.repeat)},
      {"background_material", f.background_material},
      {"geometry", f.geometry},
      {"coat_labels", str(f.coat_labels)},
      {"coat", str(f.coat_depth) + "," + str(f.coat_incoherent) + "," + f.coat_material},
  };
}

// want: blank-separated "field=value" items; every named field must match.
void expect_fields(const Fields& got, const std::string& want) {
  // Items are split at blanks, so no expected value may contain one. Fields that want does not
  // name are not compared, and "material=" demands an empty text. The ASSERTs leave this helper,
  // not the calling test, so a misspelt name drops the rest of that want and the test goes on.
  std::istringstream in(want);
  std::string item;
  while (in >> item) {
    // The first '=' ends the name, so a value may contain further ones.
    const size_t eq = item.find('=');
    ASSERT_NE(eq, std::string::npos) << item;
    const std::string key = item.substr(0, eq);
    const auto it = got.find(key);
    ASSERT_NE(it, got.end()) << "no field " << key;
    EXPECT_EQ(it->second, item.substr(eq + 1)) << key;
  }
}

// An app whose three shells hold a document.
struct Fixture {
  // Must stay declared before app: members are built in order of declaration and destroyed in
  // reverse, and app is made from s.py.
  Canned s;
  App app{s.py};
  Fixture() {
    // Without has_object the readers return before asking the session, and the tables below would
    // compare untouched forms. By index the shells are 0 material, 1 geometry, 2 films.
    for (KindShell& sh : app.shells) sh.has_object = true;
  }
};

// Two children make the selections 0 and 1 valid. The geometry setters read the list again after
// sending, and a reply without labels would set child_sel to -1, so tests that need their
// selection to last give this reply.
const std::string kTwoChildren = R"({"ok":true,"labels":["a","b"],"types":["circle","poly"]})";

}  // namespace

// ---------------------------------------------------------------- material form

TEST(MaterialFields, Reader) {
  // Each row is one reply and the fields it must lead to. Choices are matched by exact text:
  // n_mode counts formula, tabulated, gas as 1, 2, 3, and "Formula" falls back to 0, as does gas
  // for k. A missing interpolator gives 1, a missing or unknown endpoint 0. In number lists null
  // becomes NaN, except in thermal_coeffs, where null and missing places become 0 and a seventh
  // number is ignored.
  struct Case {
    const char* name;
    // Formula indexes count the list after the empty names are dropped, and the last match wins:
    // from s, "", x, s the list is s, x, s and the index 2. A name that is not listed gives 0. For
    // water vapour, "dry" or nothing gives mode 0, anything else mode 1 with the number read from
    // it, or 0 if there is none ("humid").
    std::string reply;
    // Fields of one material type are read for that type and otherwise left alone, so a
    // user_defined reply leaves host at "kept". The abcde pairs are filled from the front until
    // the first bad element, at most five. The 24 callback bytes are counted after JSON decoding:
    // 9 for the first line, 1 for the line break, 14 for the indented second line.
    std::string want;
  } cases[] = {
      {"modes", R"({"n_mode":"gas","k_mode":"gas"})", "n_mode=3 k_mode=0"},
      {"modes listed", R"({"n_mode":"tabulated","k_mode":"formula"})", "n_mode=2 k_mode=1"},
      {"mode not listed", R"({"n_mode":"Formula","k_mode":"sampled"})", "n_mode=0 k_mode=0"},
      {"interpolators and endpoints", R"({"n_interpolator":"pchip","n_endpoint_low":"linear_extrap",)"
                                      R"("n_endpoint_high":"error","k_interpolator":"spline","k_endpoint_low":"Clamp",)"
                                      R"("k_endpoint_high":"ERROR"})",
       "n_interp=4,2,1 k_interp=1,0,0"},
      {"no interpolators", "{}", "n_interp=1,0,0 k_interp=1,0,0"},
      {"third formula name", R"({"n_formula":"cauchy","k_formula":"none",)"
                             R"("formulas":[{"name":"a"},{"name":"b"},{"name":"cauchy"}]})",
       "formula_names=a,b,cauchy n_formula_idx=2 k_formula_idx=0"},
      {"last match wins, empty names skipped", R"({"n_formula":"s","k_formula":"s",)"
                                               R"("formulas":[{"name":"s"},{"name":""},{"name":"x"},{"name":"s"}],)"
                                               R"("formulas_gas":[{"name":"g"},{"name":"s"}]})",
       "formula_names=s,x,s n_formula_idx=2 k_formula_idx=2 gas_formula_names=g,s n_gas_formula_idx=1"},
      {"coefficients", R"({"n_coefficients":[1.5,0.25],"n_coeff_names":["B1","C1"],"k_coeff_names":[],)"
                       R"("n_formula_expr":"n^2 = 1 + B1","k_coefficients":[null]})",
       "n_coefficients=1.5,0.25 n_coeff_names=B1,C1 k_coeff_names= k_coefficients=nan"},
      {"window", R"({"n_wl_min_unbounded":false,"n_wl_min":0.2,"k_wl_max_unbounded":"false","k_wl_max":2})",
       "n_wl=false,true,0.2,0.78 k_wl=true,false,0.38,2"},
      {"curves", R"({"n_curve_x":[0.4,0.5],"n_curve_y":[1.5,null,"NaN"],"k_curve_y":["Infinity"]})",
       "n_curve_x=0.4,0.5 n_curve_y=1.5,nan,nan k_curve_y=nan"},
      {"thermal coefficients", R"({"thermal_enabled":true,"thermal_coeffs":[1,null,3]})",
       "thermal=true,false thermal_coeffs=1,0,3,0,0,0"},
      {"thermal coefficients beyond six", R"({"thermal_incomplete":true,"thermal_coeffs":[1,2,3,4,5,6,7]})",
       "thermal=false,true thermal_coeffs=1,2,3,4,5,6"},
      {"dry air", R"({"water_vapor":"dry"})", "water_vapor=0,0"},
      {"water vapour missing", "{}", "water_vapor=0,0"},
      {"water vapour 1200", R"({"water_vapor":"1200"})", "water_vapor=1,1200"},
      {"water vapour number", R"({"water_vapor":850.5})", "water_vapor=1,850.5"},
      {"water vapour text", R"({"water_vapor":"humid"})", "water_vapor=1,0"},
      {"ria unspecified", R"({"ria":"unspecified"})", "ria=0"},
      {"ria absolute", R"({"ria":"absolute","relative_air":"m/air"})", "ria=1 relative_air=m/air"},
      {"ria relative", R"({"ria":"relative","t_ref_specified":true,"T_ref_C":25})", "ria=2 t_ref=true,25"},
      {"n_value null keeps the constant", R"({"n_value":null,"k_value":"null"})", "n_value=1.25 k_value=0.5"},
      {"n_value read", R"({"n_value":1.7,"k_value":0.001})", "n_value=1.7 k_value=0.001"},
      {"two abcde pairs",
       R"({"type":"anisotropic_nk","abcde":[[2,0.5],[3,-1]],"other":[[9,9],[9,9],[9,9]]})",
       "abcde=2:0.5,3:-1,7:7,7:7,7:7"},
      {"abcde stops at a bad element", R"({"type":"anisotropic_nk","abcde":[[2,1],[x,1],[4,4]]})",
       "abcde=2:1,7:7,7:7,7:7,7:7"},
      {"abcde of another type is not read", R"({"type":"isotropic_dispersion","abcde":[[2,1]]})",
       "abcde=7:7,7:7,7:7,7:7,7:7"},
      {"six abcde pairs", R"({"type":"anisotropic_nk","abcde":[[1,1],[2,2],[3,3],[4,4],[5,5],[6,6]]})",
       "abcde=1:1,2:2,3:3,4:4,5:5"},
      {"user defined", R"({"type":"user_defined","callback_source":"def f(w):\n    return 1.5",)"
                       R"("callback_entry":"f","callback_language":"python"})",
       "callback_source_bytes=24 callback_entry=f callback_language=python host=kept"},
      {"maxwell garnett", R"({"type":"maxwell_garnett","volume_fraction":0.3,"host":"m/h","inclusion":"m/i"})",
       "volume_fraction=0.3 host=m/h inclusion=m/i packing_density=0.9 base=kept callback_entry=kept"},
      {"packing density", R"({"type":"packing_density","packing_density":0.8,"base":"m/b","void_material":""})",
       "packing_density=0.8 base=m/b void_material= host=kept volume_fraction=0.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new app for each row, so that nothing read by an earlier row can pass for a value read by
    // this one.
    Fixture t;
    MaterialForm& f = t.app.material_form;
    // The values set from here on differ from what the replies carry, so a kept field can be told
    // from one that was read or reset: a null n_value must leave 1.25.
    f.n_value = 1.25f;
    f.k_value = 0.5f;
    // 4 lies past the end of every formula list in the table, so an index of 0 or 2 afterwards
    // must have been set by the reader.
    f.n_formula_idx = f.k_formula_idx = f.n_gas_formula_idx = 4;
    // 7:7 marks the pairs the reader did not touch: two good pairs give 2:0.5,3:-1 and then three
    // times 7:7.
    for (auto& p : f.abcde) p = {7, 7};
    std::snprintf(f.host, sizeof f.host, "kept");
    std::snprintf(f.base, sizeof f.base, "kept");
    std::snprintf(f.callback_entry, sizeof f.callback_entry, "kept");
    f.volume_fraction = 0.2f;
    f.packing_density = 0.9f;
    t.s.reply("material_fields_json", {c.reply});
    t.app.reload_material_fields();
    expect_fields(dump(f), c.want);
    // One read is one call to the session, whatever the reply holds.
    EXPECT_EQ(t.s.calls(), "material_fields_json()");
  }
}

TEST(MaterialFields, MissingKeysTakeDefaultsOrKeep) {
  Fixture t;
  MaterialForm& f = t.app.material_form;
  // The replies are handed out one per call, and the last one is repeated when more calls come.
  // The first fills fields of every kind with values that are not their defaults, so the empty
  // second shows which of them are reset and which are kept.
  t.s.reply("material_fields_json",
            {R"({"type":"packing_density","n_mode":"formula","n_formula":"s","formulas":[{"name":"s"}],)"
             R"("n_coefficients":[1],"n_wl_min_unbounded":false,"n_wl_min":0.3,"T_ref_C":30,"ria":"absolute",)"
             R"("relative_air":"m/a","thermal_enabled":true,"thermal_coeffs":[5],"water_vapor":"10",)"
             R"("packing_density":0.7,"base":"m/b"})",
             "{}"});
  t.app.reload_material_fields();
  t.app.reload_material_fields();
  // Texts empty, lists empty, flags default, numbers kept; the type's own
  // fields are not read without a type.
  expect_fields(dump(f), "n_mode=0 n_formula= formula_names= n_formula_idx=0 n_coefficients= "
                         "n_wl=true,true,0.3,0.78 t_ref=false,30 ria=0 relative_air= thermal=false,false "
                         "thermal_coeffs=0,0,0,0,0,0 water_vapor=0,0 packing_density=0.7 base=m/b");
}

TEST(MaterialFields, NoDocumentNoCall) {
  Canned s;
  App app(s.py);
  // 2 is tabulated, while the waiting reply would give 3 for gas, so an unwanted read would show
  // in the form as well as in the log.
  app.material_form.n_mode = 2;
  s.reply("material_fields_json", {R"({"n_mode":"gas"})"});
  app.reload_material_fields();
  EXPECT_EQ(app.material_form.n_mode, 2);
  EXPECT_EQ(s.calls(), "");
}

TEST(MaterialFields, TextsCutAtCharacterBoundaryCallbackHeldWhole) {
  Fixture t;
  // Each text ends in a character of two or three bytes that would cross the end of its field. For
  // n_formula, 125 bytes and three more make 128, with the closing zero 129: the last character
  // goes as a whole and 125 bytes stay. The callback source is held in a std::string and has no
  // such limit, so all 20005 bytes must come back.
  const std::string source = "# " + std::string(20000, 'x') + "中";
  const std::string entry = std::string(254, 'e') + "é";
  const std::string formula = std::string(125, 'f') + "中";
  const std::string air = std::string(510, 'a') + "é";
  t.s.reply("material_fields_json",
            {R"({"type":"user_defined","n_formula":")" + formula + R"(","relative_air":")" + air +
             R"(","callback_source":")" + source + R"(","callback_entry":")" + entry + R"(","callback_language":")" +
             std::string(62, 'l') + "é\"}"});
  t.app.reload_material_fields();
  const MaterialForm& f = t.app.material_form;
  EXPECT_EQ(std::string(f.n_formula), std::string(125, 'f'));
  EXPECT_EQ(std::string(f.relative_air), std::string(510, 'a'));
  EXPECT_EQ(f.callback_source, source);
  EXPECT_EQ(std::string(f.callback_entry), std::string(254, 'e'));
  EXPECT_EQ(std::string(f.callback_language), std::string(62, 'l'));
  // Every cut text can be sent again.
  t.s.calls();
  // calls() returns the calls made since it was last asked and empties the log, so the first read
  // is already out of it. A text cut inside a character would not be valid UTF-8 and could not
  // travel as a JSON string.
  t.app.set_mat_field("relative_air", field_value(f.relative_air));
  t.app.set_mat_field("callback_entry", field_value(f.callback_entry));
  // The setters also read the payload and the form again and mark the document, so the send is
  // looked for among those calls instead of comparing the whole log.
  EXPECT_NE(t.s.calls().find("set_material_field(callback_entry|\"" + std::string(254, 'e') + "\")"),
            std::string::npos);
}

// ---------------------------------------------------------------- geometry shapes

TEST(GeometryShape, ChildReader) {
  // Without "editable":true just the type and the message are taken, and the other fields show
  // their defaults, such as radius 1. A child that is itself a collection gives its name and
  // number of shapes but no material. The type decides the rest: is3d is true for sphere and fem
  // and false for circle, and a spheroid's reply does not fill radius even if it carries one.
  struct Case {
    const char* name;
    // Short arrays are refused whole where the type needs more: a sphere's centre of two numbers
    // stays 0,0,0, while a circle takes 1,2. Euler angles need three numbers and half widths two.
    // Vertices are read from their own array, not from a later one of the same form, and end
    // before the first bad element, so [0,0],[1,x],[2,2] leaves one vertex.
    std::string reply;
    // An empty text for a number leaves the default, so a cylinder_height of "" stays 0.8 and a
    // source_scale of "" stays 1. The source sizes of a truncated shape default to 0, unlike those
    // of the shape itself, so a size that was not sent shows as 0.
    std::string want;
  } cases[] = {
      {"not editable", R"({"type":"box","editable":false,"message":"no form for box","material":"m/1",)"
                       R"("center":[1,2,3],"radius":4})",
       "type=box editable=false material= center=0,0,0 radius=1"},
      {"editable missing", R"({"type":"sphere","radius":4})", "editable=false radius=1"},
      {"not editable extras are not read", R"({"type":"revolution","editable":false,"nint":5})",
       "revolution=1,80,0.2,"},
      {"collection child", R"({"type":"geometry_collection","editable":true,"name":"inner","n_shapes":3,)"
                           R"("material":"m/1"})",
       "name=inner n_shapes=3 material= is3d=false"},
      {"sphere with two centre numbers", R"({"type":"sphere","editable":true,"center":[1,2],"radius":2})",
       "is3d=true center=0,0,0 radius=2"},
      {"circle with two centre numbers", R"({"type":"circle","editable":true,"center":[1,2],"radius":2})",
       "is3d=false center=1,2,0 radius=2"},
      {"3d sizes by type", R"({"type":"spheroid","editable":true,"center":[1,2,3],"euler_angles":[0.5,0,1],)"
                           R"("semi_axis_a":2,"semi_axis_c":3,"radius":9,"material":"m/s"})",
       "center=1,2,3 euler=0.5,0,1 spheroid=2,3 radius=1 material=m/s"},
      {"cylinder", R"({"type":"finite_cylinder","editable":true,"cylinder_radius":0.1,"cylinder_height":""})",
       "cylinder=0.1,0.8"},
      {"ellipsoid", R"({"type":"triaxial_ellipsoid","editable":true,"semi_axis_x":1,"semi_axis_z":3})",
       "ellipsoid=1,0.4,3"},
      {"euler needs three", R"({"type":"fem","editable":true,"euler_angles":[1,2]})", "euler=0,0,0 is3d=true"},
      {"2d angle and half widths", R"({"type":"rect","editable":true,"angle":0.5,"halfwidth":[2,3],)"
                                   R"("euler_angles":[1,1,1]})",
       "angle=0.5 halfwidth=2,3 euler=0,0,0"},
      {"half widths need two", R"({"type":"ellipse","editable":true,"halfwidth":[2]})", "halfwidth=0.5,0.5"},
      {"polygon of its own array", R"({"type":"poly","editable":true,"vertices":[[0,0],[1, 0.5],[1,1]],)"
                                   R"("other":[[5,5]],"center":[7,8]})",
       "vertices=0:0,1:0.5,1:1 center=7,8,0"},
      {"polygon stops at [1, x]", R"({"type":"poly","editable":true,"vertices":[[0,0],[1,x],[2,2]]})",
       "vertices=0:0"},
      {"empty polygon", R"({"type":"poly","editable":true,"vertices":[],"more":[[1,1]]})", "vertices="},
      {"bezier", R"({"type":"bezier_poly_2","editable":true,"control_points":[[[0,0],[1,0],[1,1]]]})",
       "control_points=1"},
      {"revolution", R"({"type":"revolution","editable":true,"nparam":3,"r_circ":0.5,"theta_breaks":[0,1],)"
                     R"("generatrix_type":"builtin","generatrix_kind":"sphere","generatrix_R":0.3,)"
                     R"("generatrix_top_flat":false,"generatrix_callback_entry":"g"})",
       "revolution=3,80,0.5,0,1 generatrix=builtin,sphere,0.3,0.1,0.2,-0.08,0.12,false,true "
       "generatrix_callback=g,0"},
      {"axial truncated without sizes", R"({"type":"axial_truncated","editable":true,"z_clip_max":0.5,)"
                                        R"("source_type":"revolution","source_nint":40,"source_scale":""})",
       "z_clip=0,0.5 source_type=revolution source_sizes=0,0,0,0,0,0,0,0 source_revolution=1,40,0.2, "
       "source_generatrix=,,0.2,true,0 source_mesh=,,1"},
      {"axial truncated source", R"({"type":"axial_truncated","editable":true,"source_radius":0.3,)"
                                 R"("source_semi_axis_z":0.2,"source_generatrix_type":"python",)"
                                 R"("source_generatrix_top_flat":false,"source_mesh_stl_summary":"12_tri",)"
                                 R"("source_import_stl_path":"/t/a.stl","source_scale":2})",
       "source_sizes=0.3,0,0,0,0,0,0,0.2 source_generatrix=python,,0.2,false,0 source_mesh=12_tri,/t/a.stl,2"},
      {"layered spheroid", R"({"type":"layered_spheroid","editable":true,"layer_semi_axes_c":[1,2],)"
                           R"("layer_n":[1.5,1.6]})",
       "layer_c=1,2 layer_n=1.5,1.6 layer_sel=0"},
      {"fem", R"({"type":"fem","editable":true,"mesh_stl_summary":"8_tri","import_stl_path":"p","scale":3,)"
              R"("nint":7})",
       "mesh=8_tri,p,3 revolution=1,80,0.2,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture t;
    // The reader asks for a child by index and does nothing at -1, so a selection is needed even
    // though no list was read.
    t.app.geometry_form.child_sel = 0;
    t.s.reply("geometry_child_fields_json", {c.reply});
    t.app.reload_geometry_child_fields();
    expect_fields(dump(t.app.geometry_form.child), c.want);
    EXPECT_EQ(t.s.calls(), "geometry_child_fields_json(0)");
  }
}

TEST(GeometryShape, NotEditableShowsTypeAndMessage) {
  Fixture t;
  t.app.geometry_form.child_sel = 1;
  // 253 bytes and a three-byte character make 256, one too many once the closing zero is added, so
  // the message is cut before that character. It is read although the shape is not editable, since
  // it tells the user why there is no form.
  const std::string msg = std::string(253, 'm') + "中";
  t.s.reply("geometry_child_fields_json", {R"({"type":"box","editable":false,"message":")" + msg + "\"}"});
  t.app.reload_geometry_child_fields();
  EXPECT_STREQ(t.app.geometry_form.child.type, "box");
  EXPECT_EQ(std::string(t.app.geometry_form.child.message), std::string(253, 'm'));
  EXPECT_EQ(t.s.calls(), "geometry_child_fields_json(1)");
}

TEST(GeometryShape, ReadingAnotherTypeResetsTheRest) {
  Fixture t;
  t.app.geometry_form.child_sel = 0;
  // The second reply is of another type and has none of the first one's fields, so anything left
  // from the revolution would show up here.
  t.s.reply("geometry_child_fields_json",
            {R"({"type":"revolution","editable":true,"nparam":4,"nint":9,"theta_breaks":[1],"material":"m/1",)"
             R"("center":[1,2,3],"generatrix_callback_source":"x"})",
             R"({"type":"fem","editable":true})"});
  t.app.reload_geometry_child_fields();
  t.app.reload_geometry_child_fields();
  // The trailing comma in "revolution=1,80,0.2," is the emptied list of theta breaks, and the 0 in
  // generatrix_callback the emptied source.
  expect_fields(dump(t.app.geometry_form.child),
                "revolution=1,80,0.2, generatrix_callback=,0 material= center=0,0,0 type=fem");
}

TEST(GeometryShape, NothingReadWithoutDocumentOrChild) {
  struct Case {
    bool has_object;
    int child_sel;
  } cases[] = {{false, 0}, {true, -1}};
  // Either condition alone must stop all three readers before they ask the session: no document
  // although a child is selected, and a document without a selected child.
  for (const Case& c : cases) {
    Fixture t;
    t.app.shells[1].has_object = c.has_object;
    t.app.geometry_form.child_sel = c.child_sel;
    // Leftovers of an earlier shape. They must be gone afterwards although nothing was read, so
    // that the form does not go on showing a shape that is no longer selected.
    std::snprintf(t.app.geometry_form.child.material, 8, "old");
    t.app.geometry_form.child.radius = 5;
    t.app.reload_geometry_child_fields();
    t.app.reload_geometry_nest();
    t.app.reload_geometry_nest_fields();
    expect_fields(dump(t.app.geometry_form.child), "material= radius=1");
    EXPECT_EQ(t.app.geometry_form.nest_sel, -1);
    EXPECT_EQ(t.s.calls(), "");
  }
}

TEST(GeometryShape, TextsCutAtCharacterBoundaryCallbackHeldWhole) {
  Fixture t;
  t.app.geometry_form.child_sel = 0;
  // 17002 bytes, which must arrive whole, while the material and the generatrix kind beside it are
  // cut before a last character that does not fit.
  const std::string source = std::string(17000, 's') + "é";
  t.s.reply("geometry_child_fields_json",
            {R"({"type":"revolution","editable":true,"material":")" + std::string(510, 'm') +
             R"(中","generatrix_kind":")" + std::string(30, 'k') + R"(é","generatrix_callback_source":")" + source +
             "\"}"});
  t.app.reload_geometry_child_fields();
  const GeoShapeForm& f = t.app.geometry_form.child;
  EXPECT_EQ(std::string(f.material), std::string(510, 'm'));
  EXPECT_EQ(std::string(f.ext.generatrix_kind), std::string(30, 'k'));
  EXPECT_EQ(f.ext.generatrix_callback_source, source);
}

// ---------------------------------------------------------------- children and nested shapes

TEST(GeometryList, ChildSelection) {
  // A selection that is still in range stays. One that is not goes to the first child, or to -1 if
  // there is none: with two labels the valid indexes are 0 and 1, so 2 becomes 0.
  struct Case {
    const char* name;
    int sel;
    std::string reply;
    int want;
  } cases[] = {
      {"kept", 1, kTwoChildren, 1},
      {"shrunk below the selection", 2, kTwoChildren, 0},
      {"none yet", -1, kTwoChildren, 0},
      {"empty list", 1, R"({"ok":true,"labels":[],"types":[]})", -1},
      {"no labels", 0, "{}", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture t;
    t.app.geometry_form.child_sel = c.sel;
    t.s.reply("geometry_shapes_list_json", {c.reply});
    t.app.reload_geometry_shapes();
    EXPECT_EQ(t.app.geometry_form.child_sel, c.want);
  }
}

TEST(GeometryList, Fields) {
  Fixture t;
  GeometryForm& g = t.app.geometry_form;
  // The second reply is nearly empty, to show that a reread replaces the list's fields with their
  // defaults instead of keeping those of the first.
  t.s.reply("geometry_shapes_list_json",
            {R"({"ok":true,"is_collection":true,"root_type":"geometry_collection","dim":"2d","dim_locked":true,)"
             R"("error":"","labels":["a","b"],"types":["circle","poly"]})",
             R"({"ok":true,"error":"bad child"})"});
  t.app.reload_geometry_shapes();
  EXPECT_TRUE(g.is_collection);
  EXPECT_EQ(g.root_type, "geometry_collection");
  EXPECT_EQ(g.dim, "2d");
  EXPECT_TRUE(g.dim_locked);
  EXPECT_EQ(g.child_types, (std::vector<std::string>{"circle", "poly"}));
  t.app.reload_geometry_shapes();
  EXPECT_FALSE(g.is_collection);
  EXPECT_EQ(g.root_type, "");
  EXPECT_EQ(g.dim, "empty");  // missing dim
  EXPECT_FALSE(g.dim_locked);
  EXPECT_EQ(g.error, "bad child");
  EXPECT_TRUE(g.child_labels.empty());

  // Without a document: emptied, selection kept, nothing asked.
  t.s.calls();
  t.app.shells[1].has_object = false;
  // A list read as empty sets the selection to -1, but without a document no list is read, so even
  // this 3, past the end of the emptied list, is left as it is.
  g.child_sel = 3;
  g.dim = "3d";
  t.app.reload_geometry_shapes();
  EXPECT_EQ(g.dim, "empty");
  EXPECT_EQ(g.child_sel, 3);
  EXPECT_EQ(t.s.calls(), "");
}

TEST(GeometryList, NestSelection) {
  // Differs from the child list in one rule: a selection out of range becomes -1, not the first
  // entry, and -1 stays -1 even when there are nested shapes to choose from. nest_ok follows the
  // reply's ok.
  struct Case {
    const char* name;
    int sel;
    std::string reply;
    int want;
    bool ok;
  } cases[] = {
      {"kept", 1, R"({"ok":true,"labels":["x","y"],"paths":["0","1"],"types":["circle","rect"]})", 1, true},
      {"shrunk below the selection", 2, R"({"ok":true,"labels":["x","y"],"paths":["0","1"]})", -1, true},
      {"never selected automatically", -1, R"({"ok":true,"labels":["x"],"paths":["0"]})", -1, true},
      {"not ok", 0, R"({"ok":false,"message":"flat"})", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture t;
    t.app.geometry_form.child_sel = 1;
    t.app.geometry_form.nest_sel = c.sel;
    t.s.reply("geometry_nest_list_json", {c.reply});
    t.app.reload_geometry_nest();
    EXPECT_EQ(t.app.geometry_form.nest_sel, c.want);
    EXPECT_EQ(t.app.geometry_form.nest_ok, c.ok);
    EXPECT_EQ(t.s.calls(), "geometry_nest_list_json(1)");
  }
}

TEST(GeometryNest, FormReadByPath) {
  Fixture t;
  GeometryForm& g = t.app.geometry_form;
  g.child_sel = 0;
  g.nest_sel = 1;
  // The session is asked by path, not by position: nest_sel 1 picks "0.1", and that text goes out
  // with the child index. The form keeps the path as well, because set_geo_nest_field sends to the
  // path in the form.
  g.nest_paths = {"0", "0.1"};
  t.s.reply("geometry_nest_fields_json",
            {R"({"type":"geometry_collection","editable":true,"name":"kept out","n_shapes":2})",
             R"({"type":"ellipse","editable":true,"halfwidth":[1,2],"material":"m/e"})"});
  t.app.reload_geometry_nest_fields();
  // A nested collection leaves name and n_shapes unread, while the same reply for a direct child
  // would fill them.
  expect_fields(dump(g.nest), "path=0.1 name= n_shapes=0 type=geometry_collection");
  t.app.reload_geometry_nest_fields();
  expect_fields(dump(g.nest), "path=0.1 halfwidth=1,2 material=m/e");
  EXPECT_EQ(t.s.calls(), "geometry_nest_fields_json(0|0.1) geometry_nest_fields_json(0|0.1)");

  // A selection past the paths reads nothing and leaves the path empty.
  g.nest_sel = 2;
  t.app.reload_geometry_nest_fields();
  expect_fields(dump(g.nest), "path= type=");
  EXPECT_EQ(t.s.calls(), "");
}

TEST(GeometryNest, PathTooLongIsNotEditable) {
  // The form's path holds 127 bytes and its closing zero, so 127 is the longest that fits and 128
  // the first that does not.
  struct Case {
    std::string path;
    bool fits;
  } cases[] = {
      {std::string(127, '1'), true},
      {std::string(128, '1'), false},
      {"0." + std::string(200, '2'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.size());
    Fixture t;
    GeometryForm& g = t.app.geometry_form;
    g.child_sel = 0;
    g.nest_sel = 0;
    g.nest_paths = {c.path};
    // The type for a path that is too long comes from this list, since the session is not asked:
    // the form shows type=circle while its radius stays at the default 1.
    g.nest_types = {"circle"};
    t.s.reply("geometry_nest_fields_json", {R"({"type":"circle","editable":true,"radius":3})"});
    t.app.reload_geometry_nest_fields();
    // Copied before the setter runs, because the setter reads the nested shapes again and may
    // change the form.
    const std::string path = g.nest.path;
    t.app.set_geo_nest_field("radius", "4");
    const std::string calls = t.s.calls();
    if (c.fits) {
      EXPECT_EQ(path, c.path);
      // The log up to the first closing bracket is the first call, the read made before the
      // setter.
      EXPECT_EQ(calls.substr(0, calls.find(')') + 1), "geometry_nest_fields_json(0|" + c.path + ")");
      EXPECT_NE(calls.find("set_geometry_nest_field(0|" + c.path + "|radius|4)"), std::string::npos);
    } else {
      // A cut path would name an ancestor: nothing is read or sent.
      expect_fields(dump(g.nest), "path= editable=false type=circle radius=1");
      EXPECT_NE(std::string(g.nest.message), "");
      // Neither the read nor the setter reached the session: the form's path was left empty, and
      // the nest setter sends nothing without one.
      EXPECT_EQ(calls, "");
    }
  }
}

// ---------------------------------------------------------------- layered spheroid layer selection

TEST(LayeredSpheroid, LayerSelectionKeptForTheSameShape) {
  const std::string three = R"({"type":"layered_spheroid","editable":true,"layer_semi_axes_c":[1,2,3],)"
                            R"("layer_n":[1.1,1.2,1.3]})";
  const std::string two = R"({"type":"layered_spheroid","editable":true,"layer_semi_axes_c":[1,2]})";
  Fixture t;
  GeometryForm& g = t.app.geometry_form;
  // The setters below read the child list again; without two children in the reply the selected
  // child would be lost, and the layer selection with it.
  t.s.reply("geometry_shapes_list_json", {kTwoChildren});
  t.s.reply("geometry_child_fields_json", {three});
  g.child_sel = 0;
  t.app.reload_geometry_child_fields();
  g.child.ext.layer_sel = 2;

  // An edit of layer 2 re-reads the same shape: still layer 2.
  t.s.reply("geometry_child_fields_json", {R"({"type":"layered_spheroid","editable":true,)"
                                           R"("layer_semi_axes_c":[1,2,3],"layer_n":[1.1,1.2,1.45]})"});
  // The setter reads the whole form anew, which would put layer_sel back to 0. It survives because
  // the child and the type are the same as before, so the user can go on editing the layer just
  // changed.
  t.app.set_geo_field("layer_n.2", "1.45");
  EXPECT_EQ(g.child.ext.layer_sel, 2);
  EXPECT_EQ(str(g.child.ext.layer_n), "1.1,1.2,1.45");

  // Removing the selected last layer selects the new last one.
  t.s.reply("geometry_child_fields_json", {two});
  // Two layers have the indexes 0 and 1, so the selection of 2 moves to 1, the nearest one left.
  // The child and film lists go back to their first entry in such a case.
  t.app.set_geo_field("layers.rem", "2");
  EXPECT_EQ(g.child.ext.layer_sel, 1);

  // Another child starts at 0, and so does coming back to this one.
  t.s.reply("geometry_child_fields_json", {three});
  // The reply has three layers, so a selection of 2 would be in range here: the 0 comes from the
  // change of child, not from a shorter list.
  g.child_sel = 1;
  t.app.reload_geometry_child_fields();
  EXPECT_EQ(g.child.ext.layer_sel, 0);
  g.child.ext.layer_sel = 2;
  g.child_sel = 0;
  t.app.reload_geometry_child_fields();
  EXPECT_EQ(g.child.ext.layer_sel, 0);

  // No layers left: 0.
  g.child.ext.layer_sel = 1;
  // Unlike the selections in the lists, the layer selection does not become -1 when there is
  // nothing to select.
  t.s.reply("geometry_child_fields_json", {R"({"type":"layered_spheroid","editable":true})"});
  t.app.reload_geometry_child_fields();
  EXPECT_EQ(g.child.ext.layer_sel, 0);
}

TEST(LayeredSpheroid, NestLayerSelectionFollowsThePath) {
  const std::string three = R"({"type":"layered_spheroid","editable":true,"layer_semi_axes_c":[1,2,3]})";
  Fixture t;
  GeometryForm& g = t.app.geometry_form;
  g.child_sel = 0;
  g.nest_sel = 0;
  g.nest_paths = {"0", "1"};
  // Both paths get this same reply, so type and number of layers agree, and the path alone tells
  // the two nested shapes apart.
  t.s.reply("geometry_nest_fields_json", {three});
  t.app.reload_geometry_nest_fields();
  g.nest.ext.layer_sel = 2;
  t.app.reload_geometry_nest_fields();
  EXPECT_EQ(g.nest.ext.layer_sel, 2);
  g.nest_sel = 1;
  t.app.reload_geometry_nest_fields();
  EXPECT_EQ(g.nest.ext.layer_sel, 0);
}

// ---------------------------------------------------------------- films form

TEST(FilmsLayers, Selection) {
  // The same rule as for the children: kept while in range, otherwise the first, and -1 for an
  // empty list.
  struct Case {
    const char* name;
    int sel;
    std::string reply;
    int want;
  } cases[] = {
      {"kept", 1, R"({"labels":["a","b"],"types":["coating","media"]})", 1},
      {"shrunk below the selection", 5, R"({"labels":["a","b"]})", 0},
      {"none yet", -1, R"({"labels":["a"]})", 0},
      {"empty list", 0, R"({"labels":[]})", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture t;
    t.app.films_form.layer_sel = c.sel;
    t.s.reply("films_layers_list_json", {c.reply});
    t.app.reload_films_layers();
    EXPECT_EQ(t.app.films_form.layer_sel, c.want);
    EXPECT_EQ(t.s.calls(), "films_layers_list_json()");
  }
  Canned s;
  App app(s.py);
  // An app without a document. The selection of 4 is past the end of the emptied list and still
  // stays, because no reply was read to judge it by.
  app.films_form.layer_sel = 4;
  app.films_form.layer_labels = {"x"};
  app.reload_films_layers();  // no document: emptied, selection kept
  EXPECT_TRUE(app.films_form.layer_labels.empty());
  EXPECT_EQ(app.films_form.layer_sel, 4);
  EXPECT_EQ(s.calls(), "");
}

TEST(FilmsLayers, LayerForm) {
  // The layer's type decides what is read. A geometry is taken for media and scatterer, not for
  // coating, even if the reply has one. A coating_group fills repeat and the list of coatings and
  // copies the selected one into the coat fields; a selection past the end goes to the first, and
  // with no coatings it is -1. A coating with an empty label is listed as "?".
  struct Case {
    const char* name;
    int coat_sel;
    std::string reply;
    std::string want;
  } cases[] = {
      {"not editable", -1, R"({"type":"coating","editable":false,"message":"locked","depth":3,)"
                           R"("background_material":"m/1"})",
       "type=coating message=locked depth=0.1 background_material= editable=false"},
      {"coating keeps geometry empty", -1, R"({"type":"coating","editable":true,"depth":0.25,)"
                                           R"("is_incoherent":true,"background_material":"m/1","geometry":"g/1"})",
       "depth=0.25 is_incoherent=true background_material=m/1 geometry="},
      {"media reads geometry", -1, R"({"type":"media","editable":true,"geometry":"g/1","depth":""})",
       "geometry=g/1 depth=0.1 is_incoherent=false"},
      {"scatterer reads geometry", -1, R"({"type":"scatterer","editable":true,"geometry":"g/2"})", "geometry=g/2"},
      {"group beyond its coatings selects the first", 5,
       R"({"type":"coating_group","editable":true,"repeat":4,"coatings":[)"
       R"({"label":"H","depth":0.2,"is_incoherent":true,"background_material":"m/h"},)"
       R"({"label":"","depth":0.3},{"label":"L"}]})",
       "repeat=4 coat_labels=H,?,L coat_sel=0 coat=0.2,true,m/h depth=0.1"},
      {"group keeps a valid coating", 2,
       R"({"type":"coating_group","editable":true,"coatings":[{"label":"H"},{"label":"L"},)"
       R"({"label":"M","depth":0.4,"background_material":"m/m"}]})",
       "repeat=1 coat_sel=2 coat=0.4,false,m/m"},
      {"group without coatings", 1, R"({"type":"coating_group","editable":true,"coatings":[]})",
       "coat_sel=-1 coat_labels= coat=0.1,false,"},
      {"group without coatings keeps none", -1, R"({"type":"coating_group","editable":true})", "coat_sel=-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture t;
    FilmsForm& f = t.app.films_form;
    // The index goes to the session although no layer labels were read here.
    f.layer_sel = 2;
    f.coat_sel = c.coat_sel;
    // Stale values: an expected depth of 0.1 proves that the layer's own fields go back to their
    // defaults before a reply is read, and an empty geometry does the same for the texts.
    f.depth = 9;
    std::snprintf(f.geometry, sizeof f.geometry, "old");
    t.s.reply("films_layer_fields_json", {c.reply});
    t.app.reload_films_layer_fields();
    expect_fields(dump(f), c.want);
    EXPECT_EQ(t.s.calls(), "films_layer_fields_json(2)");
  }
}

TEST(FilmsLayers, TextsCutAtCharacterBoundary) {
  Fixture t;
  FilmsForm& f = t.app.films_form;
  f.layer_sel = 0;
  // 510 bytes plus two and 509 plus three both come to 512, which leaves no room for the closing
  // zero, so both texts lose their last character.
  t.s.reply("films_layer_fields_json",
            {R"({"type":"media","editable":true,"background_material":")" + std::string(510, 'b') +
             R"(é","geometry":")" + std::string(509, 'g') + "中\"}"});
  t.app.reload_films_layer_fields();
  EXPECT_EQ(std::string(f.background_material), std::string(510, 'b'));
  EXPECT_EQ(std::string(f.geometry), std::string(509, 'g'));
}

// ---------------------------------------------------------------- shell read refills the form

TEST(FormsOnShellRead, ReadersInOrder) {
  // The order is part of what is tested. The payload comes first; a list is read before the fields
  // of its selected entry, because the index sent with them comes from that list; the view and the
  // remotes follow. The geometry row has no geometry_nest_fields_json, since a fresh read leaves
  // no nested shape selected.
  struct Case {
    const char* kind;
    std::string want;
  } cases[] = {
      {"material", "shell_json(material) payload_json(material) material_fields_json() view_json(material) "
                   "remotes_json()"},
      {"geometry", "shell_json(geometry) payload_json(geometry) geometry_shapes_list_json() "
                   "geometry_child_fields_json(0) geometry_nest_list_json(0) view_json(geometry) remotes_json()"},
      {"films", "shell_json(films) payload_json(films) films_layers_list_json() films_layer_fields_json(0) "
                "view_json(films) remotes_json()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Canned s;
    App app(s.py);
    // All four selections are within the lists replied below, so a plain reread of the lists would
    // keep them. When they change, it is the shell read that dropped them.
    app.geometry_form.child_sel = 1;
    app.geometry_form.nest_sel = 0;
    app.films_form.layer_sel = 1;
    app.films_form.coat_sel = 1;
    s.reply("shell_json", {R"({"ok":true,"connected":true,"has_object":true,"doc_id":"d1"})"});
    s.reply("geometry_shapes_list_json", {kTwoChildren});
    s.reply("geometry_nest_list_json", {R"({"ok":true,"labels":["x"],"paths":["0"]})"});
    s.reply("films_layers_list_json", {R"({"labels":["a","b"]})"});
    s.reply("films_layer_fields_json", {R"({"type":"coating_group","editable":true,"coatings":[{"label":"H"},)"
                                        R"({"label":"L"}]})"});
    app.sync_shell_from_py(c.kind);
    // Taken before the selections are looked at, but the calls already show them: the child and
    // the layer are asked for with index 0, not with the 1 set above.
    EXPECT_EQ(s.calls(), c.want);
    // The first child or layer and its first coating; no nested shape.
    EXPECT_EQ(app.geometry_form.child_sel, std::string(c.kind) == "geometry" ? 0 : 1);
    EXPECT_EQ(app.geometry_form.nest_sel, std::string(c.kind) == "geometry" ? -1 : 0);
    EXPECT_EQ(app.films_form.coat_sel, std::string(c.kind) == "films" ? 0 : 1);
  }
}

TEST(FormsOnShellRead, NoDocumentKeepsTheForm) {
  Canned s;
  App app(s.py);
  app.material_form.n_mode = 3;
  s.reply("shell_json", {R"({"ok":true,"connected":true,"has_object":false})"});
  app.sync_shell_from_py("material");
  EXPECT_EQ(app.material_form.n_mode, 3);
  // Without a document neither payload, form nor view is asked for, but the remotes still are.
  EXPECT_EQ(s.calls(), "shell_json(material) remotes_json()");
}

// ---------------------------------------------------------------- setters

TEST(Setters, CallSequences) {
  // A setter sends the edit, reads the payload and the form again, and marks the document last.
  // The geometry setters read the child list, the child, the nest list and the nested shape even
  // when just one of them was edited, since an edit in one place can change what the others show.
  struct Case {
    const char* name;
    std::function<void(App&)> send;
    // Values go out as JSON: numbers and indexes bare, texts quoted and escaped, and NaN as the
    // text "NaN", because JSON has no such number.
    std::string want;
  } cases[] = {
      {"material", [](App& a) { a.set_mat_field("n.value", field_value(1.5f)); },
       "set_material_field(n.value|1.5) payload_json(material) material_fields_json() mark_dirty(material)"},
      {"geometry child", [](App& a) { a.set_geo_field("center.2", field_value(-0.25f)); },
       "set_geometry_child_field(1|center.2|-0.25) payload_json(geometry) geometry_shapes_list_json() "
       "geometry_child_fields_json(1) geometry_nest_list_json(1) geometry_nest_fields_json(1|1.0) "
       "mark_dirty(geometry)"},
      {"geometry nest", [](App& a) { a.set_geo_nest_field("vertices.add", "null"); },
       "set_geometry_nest_field(1|1.0|vertices.add|null) payload_json(geometry) geometry_shapes_list_json() "
       "geometry_child_fields_json(1) geometry_nest_list_json(1) geometry_nest_fields_json(1|1.0) "
       "mark_dirty(geometry)"},
      {"films", [](App& a) { a.set_films_field("coatings.0.depth", field_value(0.125f)); },
       "set_films_layer_field(0|coatings.0.depth|0.125) payload_json(films) films_layers_list_json() "
       "films_layer_fields_json(0) mark_dirty(films)"},
      {"NaN quoted", [](App& a) { a.set_mat_field("k.value", field_value(std::nanf(""))); },
       "set_material_field(k.value|\"NaN\") payload_json(material) material_fields_json() mark_dirty(material)"},
      {"removal index bare", [](App& a) { a.set_geo_field("vertices.rem", field_value(2)); },
       "set_geometry_child_field(1|vertices.rem|2) payload_json(geometry) geometry_shapes_list_json() "
       "geometry_child_fields_json(1) geometry_nest_list_json(1) geometry_nest_fields_json(1|1.0) "
       "mark_dirty(geometry)"},
      {"text quoted", [](App& a) { a.set_mat_field("host", field_value("m/\"x\"")); },
       "set_material_field(host|\"m/\\\"x\\\"\") payload_json(material) material_fields_json() "
       "mark_dirty(material)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture t;
    GeometryForm& g = t.app.geometry_form;
    g.child_sel = 1;
    g.nest_sel = 0;
    // The nest setter takes its path from the form, not from nest_paths. It has to match the path
    // in the list reply below, so that the reread asks for the same nested shape.
    std::snprintf(g.nest.path, sizeof g.nest.path, "1.0");
    t.app.films_form.layer_sel = 0;
    // These replies keep the three selections in range during the rereads; with empty lists the
    // calls for the selected child, nested shape and layer would be missing from the log.
    t.s.reply("geometry_shapes_list_json", {kTwoChildren});
    t.s.reply("geometry_nest_list_json", {R"({"ok":true,"labels":["n"],"paths":["1.0"]})"});
    t.s.reply("films_layers_list_json", {R"({"labels":["a"]})"});
    t.s.reply("mark_dirty", {R"({"ok":true,"doc_id":"d5"})"});
    c.send(t.app);
    EXPECT_EQ(t.s.calls(), c.want);
  }
}

TEST(Setters, FormShowsWhatTheSessionHolds) {
  Fixture t;
  t.app.geometry_form.child_sel = 0;
  t.s.reply("geometry_shapes_list_json", {kTwoChildren});
  t.s.reply("geometry_child_fields_json", {R"({"type":"circle","editable":true,"radius":0.5})"});
  t.s.reply("payload_json", {R"({"type":"circle","radius":0.5})"});
  // The canned session answers every read with 0.5, so a form that kept the value it had sent
  // would show -3.
  t.app.set_geo_field("radius", field_value(-3.0f));  // refused by the session, say
  EXPECT_FLOAT_EQ(t.app.geometry_form.child.radius, 0.5f);
  EXPECT_EQ(t.app.shells[1].payload, R"({"type":"circle","radius":0.5})");
  // The mark does not depend on the value: the document counts as changed even though the radius
  // read back is not the one sent.
  EXPECT_TRUE(t.app.shells[1].dirty);
}

TEST(Setters, NothingSentWithoutASelection) {
  Fixture t;
  t.app.geometry_form.child_sel = -1;
  // With a path in place, the nest setter can be stopped by the missing child alone; further down
  // the child is there and the path is empty instead.
  std::snprintf(t.app.geometry_form.nest.path, sizeof t.app.geometry_form.nest.path, "0");
  t.app.films_form.layer_sel = -1;
  t.app.set_geo_field("radius", "1");
  t.app.set_geo_nest_field("radius", "1");
  t.app.set_films_field("depth", "1");
  t.app.geometry_form.child_sel = 0;
  t.app.geometry_form.nest.path[0] = '\0';
  t.app.set_geo_nest_field("radius", "1");
  EXPECT_EQ(t.s.calls(), "");
  // An edit that was not sent must not mark a document as changed either.
  for (const KindShell& sh : t.app.shells) EXPECT_FALSE(sh.dirty);
}

TEST(Setters, FailingSendRefreshesAndMarksNothing) {
  struct Case {
    const char* method;
    std::function<void(App&)> send;
  } cases[] = {
      {"set_material_field", [](App& a) { a.set_mat_field("T_ref_C", "25"); }},
      {"set_geometry_child_field", [](App& a) { a.set_geo_field("radius", "1"); }},
      {"set_geometry_nest_field", [](App& a) { a.set_geo_nest_field("radius", "1"); }},
      {"set_films_layer_field", [](App& a) { a.set_films_field("depth", "1"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    Fixture t;
    t.app.geometry_form.child_sel = 0;
    std::snprintf(t.app.geometry_form.nest.path, sizeof t.app.geometry_form.nest.path, "0");
    t.app.films_form.layer_sel = 0;
    // A reread would show here, because a reply without n_mode sets it to 0.
    t.app.material_form.n_mode = 2;
    t.s.fail(c.method);
    // The error passes through the setter to its caller, with nothing caught on the way.
    EXPECT_EQ(error_of([&] { c.send(t.app); }), std::string(c.method) + ": broke");
    const std::string calls = t.s.calls();
    // The log separates calls by blanks and these arguments have none, so a log without a blank
    // holds a single call.
    EXPECT_EQ(calls.find(' '), std::string::npos) << calls;  // the send only
    for (const KindShell& sh : t.app.shells) {
      EXPECT_FALSE(sh.dirty);
      EXPECT_TRUE(sh.zero_touch);
    }
    EXPECT_EQ(t.app.material_form.n_mode, 2);
    EXPECT_STREQ(t.app.geometry_form.nest.path, "0");
  }
}

TEST(Setters, FailingRefreshLeavesNoDirtyMark) {
  Fixture t;
  t.app.geometry_form.child_sel = 0;
  t.s.reply("payload_json", {R"({"new":1})"});
  t.s.reply("geometry_shapes_list_json", {kTwoChildren});
  // Fails in the middle of the rereads: the edit was sent and the payload, the list and the child
  // were read, while the nested shapes were not.
  t.s.fail("geometry_nest_list_json");
  EXPECT_EQ(error_of([&] { t.app.set_geo_field("radius", "2"); }), "geometry_nest_list_json: broke");
  EXPECT_EQ(t.s.calls(), "set_geometry_child_field(0|radius|2) payload_json(geometry) geometry_shapes_list_json() "
                         "geometry_child_fields_json(0) geometry_nest_list_json(0)");
  // What was read before the failure stays in place; nothing is rolled back.
  EXPECT_EQ(t.app.shells[1].payload, R"({"new":1})");
  EXPECT_EQ(t.app.geometry_form.child_labels.size(), 2u);
  // The mark is the setter's last step, so an error in any reread before it leaves the document
  // unmarked.
  EXPECT_FALSE(t.app.shells[1].dirty);

  t.s.fail("material_fields_json");
  EXPECT_EQ(error_of([&] { t.app.set_mat_field("T_ref_C", "25"); }), "material_fields_json: broke");
  EXPECT_FALSE(t.app.shells[0].dirty);
  EXPECT_EQ(t.s.calls().find("mark_dirty"), std::string::npos);
}

// ---------------------------------------------------------------- dirty mark

TEST(MarkEditorDirty, ShellDocumentTableAndEditors) {
  Fixture t;
  KindShell& sh = t.app.shells[2];
  // The reply names another document, and the shell must take over that id.
  sh.doc_id = "old";
  DocMeta m;
  m.kind = "films";
  m.name = "Stack";
  m.opened_key = "f/1";
  // An entry that exists beforehand, so that the name and the opened key can show that marking
  // changes its flags and does not replace it.
  t.app.doc_meta["d9"] = m;
  // One editor on the marked document and one on another: the first gets pinned, the second must
  // stay as it is.
  for (const char* doc : {"d9", "other"}) {
    t.app.editors.emplace_back();
    t.app.editors.back().id = std::string("e-") + doc;
    t.app.editors.back().doc_id = doc;
    t.app.editors.back().pinned = false;
  }
  t.s.reply("mark_dirty", {R"({"ok":true,"doc_id":"d9"})"});
  t.app.mark_editor_dirty("films");
  EXPECT_EQ(t.s.calls(), "mark_dirty(films)");
  EXPECT_TRUE(sh.dirty);
  EXPECT_FALSE(sh.zero_touch);
  EXPECT_EQ(sh.doc_id, "d9");
  const DocMeta& got = t.app.doc_meta.at("d9");
  EXPECT_TRUE(got.dirty);
  EXPECT_FALSE(got.zero_touch);
  EXPECT_EQ(got.name, "Stack");
  EXPECT_EQ(got.opened_key, "f/1");
  EXPECT_TRUE(t.app.editors[0].pinned);
  EXPECT_FALSE(t.app.editors[1].pinned);

  // A new document gets an entry of its own.
  t.s.reply("mark_dirty", {R"({"ok":true,"doc_id":"d10"})"});
  t.app.mark_editor_dirty("geometry");
  // The kind of the new entry comes from the argument, as the reply holds nothing but ok and the
  // id.
  EXPECT_EQ(t.app.doc_meta.at("d10").kind, "geometry");
}

TEST(MarkEditorDirty, StopsEarly) {
  Fixture t;
  t.app.shells[0].has_object = false;
  t.app.mark_editor_dirty("material");  // no document
  // A kind that none of the three shells stands for; it is ignored without an error, although the
  // geometry and films shells do hold documents.
  t.app.mark_editor_dirty("solution");
  EXPECT_EQ(t.s.calls(), "");
  EXPECT_FALSE(t.app.shells[0].dirty);

  // No doc_id in the reply: only the shell is marked.
  KindShell& sh = t.app.shells[1];
  sh.doc_id = "keep";
  t.s.reply("mark_dirty", {R"({"ok":true})"});
  t.app.mark_editor_dirty("geometry");
  EXPECT_TRUE(sh.dirty);
  EXPECT_EQ(sh.doc_id, "keep");
  // The table is keyed by document id, so without one in the reply there is no entry to make or
  // change, and the shell keeps the id it had.
  EXPECT_TRUE(t.app.doc_meta.empty());

  // A failing call leaves the shell marked.
  t.s.fail("mark_dirty");
  EXPECT_EQ(error_of([&] { t.app.mark_editor_dirty("films"); }), "mark_dirty: broke");
  // The shell is marked before the session is called, so the mark outlasts the error. In a setter
  // whose reread fails, this function is not reached and there is no mark.
  EXPECT_TRUE(t.app.shells[2].dirty);
  EXPECT_FALSE(t.app.shells[2].zero_touch);
}

// ---------------------------------------------------------------- value texts and angles

TEST(ValueTexts, Builders) {
  // Floats are written with up to nine significant digits, enough for any float to come back as
  // the same value: 0.1f is sent as 0.100000001. A null text becomes an empty one, and characters
  // beyond ASCII are sent unescaped. The window sends both limits even if one is unbounded, and
  // complex values go as [n,k]-style pairs of numbers. Angles are shown in degrees and sent in
  // radians, so 90 goes out as 1.57079637.
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {field_value(0.1f), "0.100000001"},
      {field_value(std::nanf("")), "\"NaN\""},
      {field_value(-3), "-3"},
      {field_value(true), "true"},
      {field_value("a\"b\\c\n中"), "\"a\\\"b\\\\c\\n中\""},
      {field_value(static_cast<const char*>(nullptr)), "\"\""},
      {wl_window_value(false, true, 0.4f, 2.5f),
       R"({"wl_min_unbounded":false,"wl_max_unbounded":true,"wl_min":0.400000006,"wl_max":2.5})"},
      {complex_value(1.5f, -0.001f), "[1.5,-0.00100000005]"},
      {angle_value(90), "1.57079637"},
      {angle_value(-45), "-0.785398185"},
      {angle_value(0), "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ValueTexts, AnglesBothWays) {
  EXPECT_EQ(angle_sent(90), 1.57079637f);
  // Compared as text of six digits, because degrees worked out from a rounded float of radians
  // need not be exactly 90. Zero has no such rounding and is compared directly.
  EXPECT_EQ(str(angle_shown(1.57079637f)), "90");
  EXPECT_EQ(angle_shown(0), 0.0f);
}
