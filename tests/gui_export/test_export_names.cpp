// Which editors can be exported, the cleaning of base names and the
// suggested file name of each format.
#include "export_test_support.h"

namespace {

using namespace et;

// Characters that file names may not hold, and control bytes below 0x20 including an embedded NUL,
// become one underscore each; 0x7f and multi-byte UTF-8 pass through. Dots and spaces are cut at
// the end only, so "name. . " gives "name" while " .hidden" stays whole. A result left empty
// becomes "export".
TEST(ExportNames, Sanitize) {
  const struct {
    // A std::string and not a char pointer, so that the row with a NUL in the middle keeps all
    // three bytes.
    std::string in;
    std::string out;
  } cases[] = {
      {"", "export"},
      {"   ", "export"},
      {"...", "export"},
      {" . .", "export"},
      {"name. . ", "name"},
      {"a/b:c", "a_b_c"},
      {"\"*/:<>?\\|", "_________"},
      {"\x01x\x1f", "_x_"},
      {std::string("a\0b", 3), "a_b"},
      {"tab\there", "tab_here"},
      {"del\x7f", "del\x7f"},
      {"硅片 样品", "硅片 样品"},
      {" .hidden", " .hidden"},
      {"v1.2.csv", "v1.2.csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(lumra_gui::sanitize_export_basename(c.in), c.out) << c.in;
}

struct KindCase {
  const char* name;
  EditorSetup setup;
  bool exportable;
  // Checked for refused editors too, since the suggested name does not depend on whether the
  // export is possible.
  const char* suffix;
};

// One sample in each list, the smallest exportable curve; the nk rows below spoil one field of it
// at a time.
void nk(VisEditor& e) { material(e, {0.4f}, {1.5f}, {0}); }

void xz(VisEditor& e) {
  films(e, "coating_xz");
  e.xz_ok = true;
  // Two positions are the least that count as a section; the row with one is refused.
  e.xz_x = {0, 1};
}

void stack(VisEditor& e) {
  films(e, "coating_stack");
  e.stack_ok = true;
  e.stack_depths = {1};
}

// Alpha can take the place of a missing k only while show_alpha is on. A mesh needs at least three
// floats, which is one vertex, and a raster needs as many values as cells. Films modes are matched
// with case, so "coating_Stack" falls through to the "_viz.bin" suffix.
const KindCase kKinds[] = {
    {"nk", nk, true, "_nk.csv"},
    {"nk_not_ok", [](VisEditor& e) { nk(e), e.plot_ok = false; }, false, "_nk.csv"},
    {"nk_no_wavelength", [](VisEditor& e) { material(e, {}, {}, {}); }, false, "_nk.csv"},
    {"nk_n_short", [](VisEditor& e) { nk(e), e.n.clear(); }, false, "_nk.csv"},
    {"nk_alpha_without_k",
     [](VisEditor& e) {
       nk(e);
       e.k.clear();
       e.show_alpha = true;
       e.alpha = {2};
     },
     true, "_nk.csv"},
    {"nk_alpha_hidden_without_k",
     [](VisEditor& e) {
       nk(e);
       e.k.clear();
       e.alpha = {2};
     },
     false, "_nk.csv"},
    {"nk_wrong_alpha_with_k",
     [](VisEditor& e) {
       nk(e);
       e.show_alpha = true;
     },
     true, "_nk.csv"},
    {"mesh3d", mesh3d, true, ".stl"},
    {"mesh3d_one_vertex",
     [](VisEditor& e) {
       mesh3d(e);
       e.mesh.positions = {0, 0, 0};
     },
     true, ".stl"},
    {"mesh3d_two_floats",
     [](VisEditor& e) {
       mesh3d(e);
       e.mesh.positions = {0, 0};
     },
     false, ".stl"},
    {"mesh3d_not_valid", [](VisEditor& e) { mesh3d(e), e.mesh.valid = false; }, false, ".stl"},
    {"mesh3d_no_indices", [](VisEditor& e) { mesh3d(e), e.mesh.indices.clear(); }, false, ".stl"},
    {"raster", [](VisEditor& e) { raster(e, 1, 2, {0, 1}); }, true, "_eps.png"},
    {"raster_empty_view_mode",
     [](VisEditor& e) {
       raster(e, 1, 1, {0});
       e.geometry_view_mode.clear();
     },
     true, "_eps.png"},
    {"raster_value_count", [](VisEditor& e) { raster(e, 2, 2, {0}); }, false, "_eps.png"},
    {"raster_not_ok", [](VisEditor& e) { raster(e, 1, 1, {0}), e.raster_ok = false; }, false, "_eps.png"},
    {"films_layers_3d", [](VisEditor& e) { mesh3d(e), films(e, "layers_3d"); }, true, ".stl"},
    {"films_empty_mode", [](VisEditor& e) { mesh3d(e), films(e, ""); }, true, ".stl"},
    {"films_empty_mode_no_mesh", [](VisEditor& e) { films(e, ""); }, false, ".stl"},
    {"xz", xz, true, "_xz.csv"},
    // Profile lengths are the writer's test, not this one.
    {"xz_mismatched_profile", [](VisEditor& e) { xz(e), e.xz_z = {{1}}; }, true, "_xz.csv"},
    {"xz_one_position", [](VisEditor& e) { xz(e), e.xz_x = {0}; }, false, "_xz.csv"},
    {"stack", stack, true, "_stack.csv"},
    {"stack_not_ok", [](VisEditor& e) { stack(e), e.stack_ok = false; }, false, "_stack.csv"},
    {"unknown_films_mode", [](VisEditor& e) { stack(e), e.films_mode = "coating_Stack"; }, false, "_viz.bin"},
};

TEST(ExportNames, ExportableAndSuggestedName) {
  for (const auto& c : kKinds) {
    SCOPED_TRACE(c.name);
    VisEditor ed = make(c.setup);
    EXPECT_EQ(lumra_gui::vis_exportable(ed), c.exportable);
    // The colon turns into an underscore and the trailing dot and space go, which leaves "Si_
    // bulk" before the suffix.
    EXPECT_EQ(lumra_gui::suggested_viz_filename(ed, "Si: bulk. "), std::string("Si_ bulk") + c.suffix);
    EXPECT_EQ(lumra_gui::suggested_viz_filename(ed, ""), std::string("export") + c.suffix);
  }
}

}  // namespace
