// The bytes each writer puts on disk: CSV and text byte for byte (also under a
// decimal-comma locale), STL and PNG also as independent readers see them.
#include <stb_image_write.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <locale>

#include "export_test_support.h"
#include "imgui_ext/plot.h"

namespace {

using namespace et;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// One editor and the complete file expected from it, header line and final newline included.
struct TextCase {
  const char* name;
  EditorSetup setup;
  std::string expected;
};

// In the material cases the wavelengths set the number of rows, and the third column is alpha or
// k, named so in the header.
const TextCase kTextCases[] = {
    {"nk", [](VisEditor& e) { material(e, {0.4f, 0.5f}, {1.5f, 1.45f}, {0, 1e-5f}); },
     "wl_um,n,k\n0.4,1.5,0\n0.5,1.45,1e-05\n"},
    {"nk_alpha",
     [](VisEditor& e) {
       // k is empty and yet the export succeeds, because a shown alpha of the right length takes
       // its place.
       material(e, {0.4f, 0.5f}, {1.5f, 1.45f}, {});
       e.show_alpha = true;
       e.alpha = {12.5f, 3e7f};
     },
     "wl_um,n,alpha\n0.4,1.5,12.5\n0.5,1.45,3e+07\n"},
    {"nk_alpha_of_wrong_length_writes_k",
     [](VisEditor& e) {
       // One alpha value for two wavelengths is not used: header and column both fall back to k.
       material(e, {0.4f, 0.5f}, {1.5f, 1.45f}, {0, 1e-5f});
       e.show_alpha = true;
       e.alpha = {1};
     },
     "wl_um,n,k\n0.4,1.5,0\n0.5,1.45,1e-05\n"},
    {"nk_numbers_as_percent_g",
     [](VisEditor& e) {
       // Six significant digits: 123456789 becomes 1.23457e+08, and 1e6 turns to exponent form
       // because its exponent reaches the precision. 0.0001 is the smallest power of ten still
       // written plainly, and negative zero keeps its sign.
       material(e, {123456789.f, 0.0001f, 1.234e-5f}, {kNaN, kInf, -kInf}, {-0.0f, 1e-30f, 1e6f});
     },
     "wl_um,n,k\n1.23457e+08,nan,-0\n0.0001,inf,1e-30\n1.234e-05,-inf,1e+06\n"},
    {"xz_without_interfaces",
     [](VisEditor& e) {
       // No profiles is valid and leaves a single column.
       films(e, "coating_xz");
       e.xz_ok = true;
       e.xz_x = {0, 0.5f};
     },
     "x\n0\n0.5\n"},
    {"xz_two_interfaces",
     [](VisEditor& e) {
       films(e, "coating_xz");
       e.xz_ok = true;
       e.xz_x = {0, 1};
       // Held per interface but written per position: the first row takes the first value of each
       // profile, 0.1 and 1.
       e.xz_z = {{0.1f, 0.2f}, {1, 2}};
     },
     "x,iface_0,iface_1\n0,0.1,1\n1,0.2,2\n"},
    {"stack_quotes_missing_labels_and_colours",
     [](VisEditor& e) {
       films(e, "coating_stack");
       e.stack_ok = true;
       // The depths decide the row count. The second label is present but empty and stays "", the
       // third is missing and becomes "?", and rows without a colour keep four empty fields so the
       // columns still line up. A quote inside a label is doubled.
       e.stack_depths = {0.1f, 2, 0};
       e.stack_labels = {"a\"b", ""};
       e.stack_rgba = {{1, 0.5f, 0, 1}};
     },
     "label,depth_um,r,g,b,a\n\"a\"\"b\",0.1,1,0.5,0,1\n\"\",2,,,,\n\"?\",0,,,,\n"},
    {"stack_utf8_label_as_held",
     [](VisEditor& e) {
       films(e, "coating_stack");
       e.stack_ok = true;
       e.stack_depths = {1.5f};
       e.stack_labels = {"氧化硅, SiO2"};
       // The second colour has no depth and is ignored. The comma in the label is harmless inside
       // the quotes.
       e.stack_rgba = {{0.25f, 0.125f, 1, 0.5f}, {1, 1, 1, 1}};
     },
     "label,depth_um,r,g,b,a\n\"氧化硅, SiO2\",1.5,0.25,0.125,1,0.5\n"},
};

// A locale whose numbers use a decimal comma and group thousands.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The character with value 3 means groups of three digits, so 1234567 would print as 1.234.567.
  std::string do_grouping() const override { return "\3"; }
};

class ExportFormats : public ExportTest {};

TEST_F(ExportFormats, CsvBytesInAnyLocale) {
  // The locale takes ownership of the facet and deletes it with its last copy, so there is no
  // delete here.
  const std::locale comma(std::locale::classic(), new CommaPunct);
  for (const std::locale& loc : {std::locale::classic(), comma}) {
    // Streams created from now on start with this locale; a writer that did not choose its own
    // would print 0,4 for 0.4 and break the columns.
    std::locale old = std::locale::global(loc);
    for (const auto& c : kTextCases) {
      SCOPED_TRACE(c.name);
      VisEditor ed = make(c.setup);
      // On success the error string must be left as it was, not cleared.
      std::string err = "untouched";
      ASSERT_TRUE(lumra_gui::write_vis_export(ed, path("out.csv"), err));
      EXPECT_EQ(err, "untouched");
      EXPECT_EQ(slurp(path("out.csv")), c.expected);
    }
    std::locale::global(old);
  }
  // Every case overwrote the same file, and none left a temporary.
  EXPECT_EQ(listing(), std::vector<std::string>{"out.csv"});
}

TEST_F(ExportFormats, NumbersMatchPercentG) {
  // Edge cases for six digits: 999999.5 rounds up to 1e+06, 1e-45 is a subnormal float, and 3.4e38
  // times ten overflows to inf in the third column.
  const float values[] = {0.1f, 1.0f / 3, 2.5e-7f, 65504.f, 999999.5f, 1e15f, -7.25f, 3.4e38f, 1e-45f, 100.f};
  VisEditor ed;
  material(ed, {}, {}, {});
  std::string expected = "wl_um,n,k\n";
  for (float v : values) {
    char buf[64];
    // printf itself supplies the expected text, from the same float values that go into the
    // editor.
    std::snprintf(buf, sizeof buf, "%g,%g,%g\n", v, -v, v * 10);
    expected += buf;
    ed.wl.push_back(v);
    ed.n.push_back(-v);
    ed.k.push_back(v * 10);
  }
  std::string err;
  ASSERT_TRUE(lumra_gui::write_vis_export(ed, path("nk.csv"), err));
  EXPECT_EQ(slurp(path("nk.csv")), expected);
}

TEST_F(ExportFormats, TextFileKeepsEveryByte) {
  std::string content = "{\r\n  \"name\": \"硅\",\r\n";
  // Added separately, because a NUL inside the literal would end the string there.
  content.push_back('\0');
  content += "tail\n\n";
  std::string err = "untouched";
  // The old file is longer than the new content, so leftover bytes would show.
  spit(path("doc.json"), std::string(100, 'x'));
  ASSERT_TRUE(lumra_gui::write_text_file(path("doc.json"), content, err));
  EXPECT_EQ(err, "untouched");
  EXPECT_EQ(slurp(path("doc.json")), content);
  // Empty content still has to create a file. slurp gives the same for a missing one, so the
  // listing below is what proves it.
  ASSERT_TRUE(lumra_gui::write_text_file(path("empty.json"), "", err));
  EXPECT_EQ(slurp(path("empty.json")), "");
  EXPECT_EQ(listing(), (std::vector<std::string>{"doc.json", "empty.json"}));
}

// ---- binary STL

void put_f32(std::string& out, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  // Lowest byte first whatever the host's byte order: 1.0f has the bits 3f800000 and gives 00 00
  // 80 3f.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
}

// The text is padded with zeros to the 80 bytes of a binary STL header and followed by the
// triangle count, lowest byte first: 84 bytes before the first record.
std::string stl_header(uint32_t count) {
  std::string out = "lumra_gui product-frame mesh export";
  out.resize(80, '\0');
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(count >> (8 * i)));
  return out;
}

struct StlCase {
  const char* name;
  EditorSetup setup;
  std::vector<std::array<float, 12>> records;  // normal, a, b, c in the product frame
};

// The normal follows from the corner order: edges (1, 0, 0) and (0, 0, 1) have the cross product
// (0, -1, 0).
const StlCase kStlCases[] = {
    // (x, y, z) on screen is (x, -z, y) in the product, so -0 where z is 0.
    {"unit_triangle", mesh3d, {{0, -1, 0, 0, -0.0f, 0, 1, -0.0f, 0, 0, -0.0f, 1}}},
    {"degenerate_triangle_points_up",
     [](VisEditor& e) {
       mesh3d(e);
       // The second triangle uses vertex 1 twice and has no area, so no normal can be computed and
       // (0, 0, 1) is written. Its last corner, (0, 0, 1) on screen, becomes (0, -1, 0).
       e.mesh.indices = {0, 1, 2, 1, 1, 3};
     },
     {{0, -1, 0, 0, -0.0f, 0, 1, -0.0f, 0, 0, -0.0f, 1}, {0, 0, 1, 1, -0.0f, 0, 1, -0.0f, 0, 0, -1, 0}}},
    {"films_layers_3d_as_geometry",
     [](VisEditor& e) {
       mesh3d(e);
       e.kind = "films";
       e.films_mode = "layers_3d";
     },
     {{0, -1, 0, 0, -0.0f, 0, 1, -0.0f, 0, 0, -0.0f, 1}}},
    {"films_empty_mode_as_layers_3d",
     [](VisEditor& e) {
       // An empty mode has to take the same route as layers_3d and give the same bytes.
       mesh3d(e);
       e.kind = "films";
       e.films_mode.clear();
     },
     {{0, -1, 0, 0, -0.0f, 0, 1, -0.0f, 0, 0, -0.0f, 1}}},
};

std::string stl_bytes(const std::vector<std::array<float, 12>>& records) {
  std::string out = stl_header(static_cast<uint32_t>(records.size()));
  for (const auto& r : records) {
    for (float v : r) put_f32(out, v);
    // The two-byte attribute field, zero, ends a record: 12 floats and this make 50 bytes.
    out.append(2, '\0');
  }
  return out;
}

TEST_F(ExportFormats, StlBytes) {
  for (const auto& c : kStlCases) {
    SCOPED_TRACE(c.name);
    VisEditor ed = make(c.setup);
    std::string err;
    ASSERT_TRUE(lumra_gui::write_vis_export(ed, path("m.stl"), err)) << err;
    EXPECT_EQ(slurp(path("m.stl")), stl_bytes(c.records));
  }
}

// numpy-stl reads back the product-frame vertices and unit normals.
TEST_F(ExportFormats, StlAsNumpyStlReadsIt) {
  VisEditor ed;
  mesh3d(ed);
  // Uneven coordinates with mixed signs, so a swapped axis or a lost minus sign changes the
  // result.
  ed.mesh.positions = {0.5f, -1, 2, 3, 0.25f, -4, -2, 5, 1.5f, 1, 1, 1};
  // Four triangles that share vertices; the last names vertex 2 three times to cover the normal of
  // a triangle without area.
  ed.mesh.indices = {0, 1, 2, 0, 2, 3, 3, 1, 0, 2, 2, 2};
  std::string err;
  ASSERT_TRUE(lumra_gui::write_vis_export(ed, path("m.stl"), err)) << err;

  std::istringstream in(run_reader("read_stl.py", path("m.stl")));
  // The reader prints decimal points, so parsing must not depend on the global locale.
  in.imbue(std::locale::classic());
  size_t count = 0;
  // On failure the message shows all the reader printed, Python errors included.
  ASSERT_TRUE(in >> count) << in.str();
  ASSERT_EQ(count, 4u);
  for (size_t t = 0; t < count; ++t) {
    SCOPED_TRACE(t);
    double got[12];
    int attr = -1;
    for (double& v : got) ASSERT_TRUE(in >> v);
    ASSERT_TRUE(in >> attr);
    EXPECT_EQ(attr, 0);
    double v[3][3];
    for (int k = 0; k < 3; ++k) {
      const float* p = &ed.mesh.positions[ed.mesh.indices[t * 3 + k] * 3];
      v[k][0] = p[0];
      v[k][1] = -p[2];
      v[k][2] = p[1];
      // Exact comparison works because the coordinates are only moved or negated, never rounded.
      // The normal fills the first three values, so corner k starts at 3 + 3k.
      for (int c = 0; c < 3; ++c) EXPECT_EQ(got[3 + k * 3 + c], v[k][c]);
    }
    double e1[3], e2[3];
    for (int c = 0; c < 3; ++c) {
      e1[c] = v[1][c] - v[0][c];
      e2[c] = v[2][c] - v[0][c];
    }
    double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // The normals are stored as floats, hence the tolerance. A zero length expects (0, 0, 1).
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], len > 0 ? n[c] / len : (c == 2 ? 1.0 : 0.0), 1e-6);
  }
}

// ---- PNG of the raster

std::array<unsigned char, 4> colour_at(float t, int cmap) {
  // Expected colours come from the plot's own sampling, so the file is held to what the editor's
  // colormap gives.
  ImVec4 c = lumra_gui::plot::SampleColormap(t, cmap);
  auto byte = [](float v) {
    // Clamped first, then rounded to nearest: 0.5 gives 127.5 and so 128.
    return static_cast<unsigned char>(v < 0 ? 0 : v > 1 ? 255 : std::lround(v * 255.0f));
  };
  return {byte(c.x), byte(c.y), byte(c.z), 255};
}

std::string png_of(const std::vector<std::array<unsigned char, 4>>& pixels, int w, int h) {
  std::string out;
  // Encodes in memory: the callback may run several times and appends each piece to out. Rows are
  // w * 4 bytes with no padding.
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
      &out, w, h, 4, pixels.data(), w * 4);
  return out;
}

// Pillow's view of a PNG: "PNG RGBA w h" then the pixels, row by row.
std::vector<std::array<unsigned char, 4>> read_png(const std::string& file, int& w, int& h) {
  std::istringstream in(run_reader("read_png.py", file));
  std::string format, mode;
  in >> format >> mode >> w >> h;
  // Expectations and not assertions, since an ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_EQ(format, "PNG");
  EXPECT_EQ(mode, "RGBA");
  std::vector<std::array<unsigned char, 4>> px;
  std::string cell;
  while (in >> cell) {
    unsigned r, g, b, a;
    // Text that is not a pixel ends the list early, and the caller's comparison then fails.
    if (std::sscanf(cell.c_str(), "%u,%u,%u,%u", &r, &g, &b, &a) != 4) break;
    px.push_back({static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b),
                  static_cast<unsigned char>(a)});
  }
  return px;
}

struct PngCase {
  const char* name;
  EditorSetup setup;
  std::vector<float> t;  // expected colormap position per pixel, row 0 on top
};

const PngCase kPngCases[] = {
    {"values_row_major_top_row_first",
     [](VisEditor& e) {
       // Two rows of three: 0, 1, 2 form the top row. With the range 0 to 5 the value 1 lands at
       // 0.2.
       raster(e, 2, 3, {0, 1, 2, 3, 4, 5});
       e.vmin = 0;
       e.vmax = 5;
     },
     {0, 0.2f, 0.4f, 0.6f, 0.8f, 1}},
    {"outside_the_range_takes_the_ends",
     [](VisEditor& e) {
       // -10 is clamped to 0, while 99 and infinity are clamped to 1.
       raster(e, 1, 4, {-10, 0.5f, 99, kInf});
       e.vmin = 0;
       e.vmax = 1;
     },
     {0, 0.5f, 1, 1}},
    {"nan_value_takes_the_lowest_colour",
     [](VisEditor& e) {
       raster(e, 1, 2, {kNaN, 1});
       e.vmin = 0;
       e.vmax = 1;
     },
     {0, 1}},
    {"empty_range_is_one_colour",
     [](VisEditor& e) {
       // With equal ends there is nothing to scale by, so every pixel takes the middle, the NaN
       // one too.
       raster(e, 2, 2, {-1, 0, 3, kNaN});
       e.vmin = 3;
       e.vmax = 3;
     },
     {0.5f, 0.5f, 0.5f, 0.5f}},
    {"inverted_range_is_one_colour",
     [](VisEditor& e) {
       raster(e, 1, 2, {0, 1});
       e.vmin = 1;
       e.vmax = 0;
     },
     {0.5f, 0.5f}},
    {"nan_range_is_one_colour",
     [](VisEditor& e) {
       raster(e, 1, 2, {0, 1});
       e.vmin = kNaN;
     },
     {0.5f, 0.5f}},
    {"unknown_colormap_is_viridis",
     [](VisEditor& e) {
       // The lookup is case-sensitive: the lower-case name is not found and Viridis is used
       // instead.
       raster(e, 1, 2, {0, 1});
       std::snprintf(e.colormap, sizeof e.colormap, "%s", "viridis");
     },
     {0, 1}},
};

TEST_F(ExportFormats, PngAsPillowReadsIt) {
  const int viridis = lumra_gui::plot::GetColormapIndex("Viridis");
  // Fixes the position of Viridis in the colormap list, so a reordering is noticed here.
  ASSERT_EQ(viridis, 4);
  for (const auto& c : kPngCases) {
    SCOPED_TRACE(c.name);
    VisEditor ed = make(c.setup);
    std::string err = "untouched";
    ASSERT_TRUE(lumra_gui::write_vis_export(ed, path("r.png"), err)) << err;
    EXPECT_EQ(err, "untouched");
    std::vector<std::array<unsigned char, 4>> expected;
    for (float t : c.t) expected.push_back(colour_at(t, viridis));
    int w = 0, h = 0;
    // read_png also fills w and h, so the size checks have to follow it.
    EXPECT_EQ(read_png(path("r.png"), w, h), expected);
    EXPECT_EQ(w, ed.cols);
    EXPECT_EQ(h, ed.rows);
    // The same encoder with its defaults.
    EXPECT_EQ(slurp(path("r.png")), png_of(expected, ed.cols, ed.rows));
  }
}

TEST_F(ExportFormats, PngInTheEditorsColormap) {
  const int greys = lumra_gui::plot::GetColormapIndex("Greys");
  ASSERT_GE(greys, 0);
  VisEditor ed;
  raster(ed, 1, 3, {0, 1, 2});
  // The range ends at 2, so the middle value 1 is sampled at 0.5.
  ed.vmax = 2;
  std::snprintf(ed.colormap, sizeof ed.colormap, "%s", "Greys");
  std::string err;
  ASSERT_TRUE(lumra_gui::write_vis_export(ed, path("g.png"), err)) << err;
  int w = 0, h = 0;
  EXPECT_EQ(read_png(path("g.png"), w, h),
            (std::vector<std::array<unsigned char, 4>>{colour_at(0, greys), colour_at(0.5f, greys),
                                                       colour_at(1, greys)}));
}

// The ends of Viridis as published.
TEST_F(ExportFormats, PngViridisEnds) {
  // The expected bytes are literals and do not pass through colour_at, so a wrong colour table
  // would be noticed here though the writer and colour_at agree.
  VisEditor ed;
  raster(ed, 1, 2, {0, 1});
  std::string err;
  ASSERT_TRUE(lumra_gui::write_vis_export(ed, path("v.png"), err)) << err;
  int w = 0, h = 0;
  EXPECT_EQ(read_png(path("v.png"), w, h),
            (std::vector<std::array<unsigned char, 4>>{{68, 1, 84, 255}, {253, 231, 37, 255}}));
}

}  // namespace
