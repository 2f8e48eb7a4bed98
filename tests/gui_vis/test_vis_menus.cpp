// The editor context menu by kind and mode, the material legends and the
// raster's mouse read-out, computed without drawing.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app.h"
#include "panel_vis.h"
#include "workspace_fixtures.h"

using namespace lumra_gui;

namespace {

// "label[x]" per entry (x: checked), "-" for a separator, "Name{...}" for a submenu.
std::string menu_text(const std::vector<VisCtxItem>& items) {
  std::string s;
  for (const VisCtxItem& it : items) {
    if (!s.empty()) s += ' ';
    if (it.action == VisCtxItem::Separator) {
      s += "-";
      continue;
    }
    s += it.label;
    if (it.checked) s += "[x]";
    // A submenu is written as its number of entries and the labels of the checked ones, such as
    // Field{5:Amplitude}; with nothing checked the part after the colon is empty.
    if (!it.children.empty()) {
      std::string checked;
      for (const VisCtxItem& c : it.children)
        if (c.checked) checked += (checked.empty() ? "" : ",") + c.label;
      s += "{" + std::to_string(it.children.size()) + ":" + checked + "}";
    }
  }
  return s;
}

// Field checks the entry whose index equals eps_component, so 2 gives Amplitude. Colormap and mode
// names are matched by case: "viridis" checks nothing, and "Mesh3d" gets no legend or axes toggle.
// The material entry names the view a click would switch to, so it changes with show_alpha. The
// coating modes have a legend but no axes toggle. No wording is loaded here, so the export entry
// shows its key.
TEST(VisContextMenu, ItemsByKindAndMode) {
  struct Case {
    const char* kind;
    const char* view_mode;
    const char* films_mode;
    bool show_alpha;
    int eps;
    const char* colormap;
    const char* want;
  } cases[] = {
      {"material", "", "", false, 2, "", "k→absorption (1/µm) - export.menu"},
      {"material", "", "", true, 2, "", "显示 k - export.menu"},
      {"geometry", "", "", false, 2, "Viridis", "- Field{5:Amplitude} Colormap{16:Viridis} - export.menu"},
      {"geometry", "mesh3d", "", false, 0, "Pink",
       "材料图例[x] 坐标轴[x] - Field{5:Re} Colormap{16:Pink} - export.menu"},
      {"geometry", "Mesh3d", "", false, 4, "viridis", "- Field{5:|ε|²} Colormap{16:} - export.menu"},
      {"films", "", "", false, 2, "", "材料图例[x] 坐标轴[x] - export.menu"},
      {"films", "", "layers_3d", false, 2, "", "材料图例[x] 坐标轴[x] - export.menu"},
      {"films", "", "coating_xz", false, 2, "", "材料图例[x] - export.menu"},
      {"films", "", "coating_stack", false, 2, "", "材料图例[x] - export.menu"},
      {"other", "", "", false, 2, "", "- export.menu"},
  };
  for (const Case& c : cases) {
    VisEditor e = ws::make("e", "d", c.kind);
    e.geometry_view_mode = c.view_mode;
    e.films_mode = c.films_mode;
    e.show_alpha = c.show_alpha;
    e.eps_component = c.eps;
    std::snprintf(e.colormap, sizeof e.colormap, "%s", c.colormap);
    EXPECT_EQ(menu_text(vis_ctx_items(e)), c.want) << c.kind << " " << c.view_mode << c.films_mode;
  }
}

// What the mesh preview's menu adds after its own items (which hold the
// legend and axes toggles): the rest of the editor's menu.
TEST(VisContextMenu, PreviewItemsByKindAndMode) {
  struct Case {
    const char* kind;
    const char* view_mode;
    const char* films_mode;
    const char* want;
  } cases[] = {
      {"geometry", "mesh3d", "", "Field{5:Amplitude} Colormap{16:Viridis} - export.menu"},
      {"films", "", "", "export.menu"},
      {"films", "", "layers_3d", "export.menu"},
  };
  // The expected texts begin without a separator: with the toggles left out there is nothing above
  // for it to divide.
  for (const Case& c : cases) {
    VisEditor e = ws::make("e", "d", c.kind);
    e.geometry_view_mode = c.view_mode;
    e.films_mode = c.films_mode;
    std::snprintf(e.colormap, sizeof e.colormap, "%s", "Viridis");
    EXPECT_EQ(menu_text(vis_preview_ctx_items(e)), c.want) << c.kind << " " << c.films_mode;
  }
}

TEST(VisContextMenu, SubmenusListTheTablesInOrder) {
  VisEditor e = ws::make("e", "d", "geometry");
  const std::vector<VisCtxItem> items = vis_ctx_items(e);
  // Separator, Field, Colormap, separator, export. The positions 1 and 2 used below depend on this
  // order, and the assertion stops the test before they could run past the end.
  ASSERT_EQ(items.size(), 5u);
  std::string fields, maps;
  for (const VisCtxItem& c : items[1].children) fields += c.label + ":" + std::to_string(c.index) + ",";
  for (const VisCtxItem& c : items[2].children) maps += c.label + ",";
  // The index is checked with the label because it is the number compared with eps_component;
  // reordering the table would change what a stored value means.
  EXPECT_EQ(fields, "Re:0,Im:1,Amplitude:2,Phase:3,|ε|²:4,");
  EXPECT_EQ(maps, "Viridis,Plasma,Hot,Cool,Jet,Twilight,RdBu,BrBG,PiYG,Spectral,Greys,Deep,Dark,Pastel,Paired,Pink,");
}

// ---------------------------------------------------------------- legends

std::string legend_text(const std::vector<LegendEntry>& v) {
  std::string s;
  char buf[96];
  for (const LegendEntry& e : v) {
    std::snprintf(buf, sizeof buf, "%s(%g,%g,%g,%g)", e.name.c_str(), e.rgba[0], e.rgba[1], e.rgba[2], e.rgba[3]);
    s += (s.empty() ? "" : " ") + std::string(buf);
  }
  return s;
}

// Parts are merged by key, and the first one gives the colour: glass stays red although a green
// part follows. An empty key is listed as "?" and merged in the same way, so the later white one
// is dropped. Alpha is passed on as given, even 0.
TEST(VisLegend, MeshPartsFirstKeyWinsEmptyIsQuestionMark) {
  struct Case {
    std::vector<std::pair<std::string, std::array<float, 4>>> parts;
    const char* want;
  } cases[] = {
      {{}, ""},
      {{{"glass", {1, 0, 0, 1}}, {"glass", {0, 1, 0, 1}}}, "glass(1,0,0,1)"},
      {{{"", {0, 0, 1, 0}}, {"air", {0.5f, 0.5f, 0.5f, 0.25f}}, {"", {1, 1, 1, 1}}}, "?(0,0,1,0) air(0.5,0.5,0.5,0.25)"},
  };
  for (const Case& c : cases) {
    MeshPreviewData m;
    for (const auto& [key, rgba] : c.parts) {
      MeshPreviewData::Part p;
      p.key = key;
      std::copy(rgba.begin(), rgba.end(), p.rgba);
      m.parts.push_back(p);
    }
    std::vector<LegendEntry> out(3);  // cleared first
    collect_mesh_legend(m, out);
    EXPECT_EQ(legend_text(out), c.want);
  }
}

// Labels and colours are paired by position. With three labels and one colour, b and c come out
// white; a third colour for two labels is not used. A repeated label appears once, and colours
// without labels give no entries.
TEST(VisLegend, PairsWhiteWithoutColourExtraColoursIgnored) {
  struct Case {
    std::vector<std::string> labels;
    std::vector<std::array<float, 4>> colours;
    const char* want;
  } cases[] = {
      {{"SiO2", "TiO2", "SiO2"}, {}, "SiO2(1,1,1,1) TiO2(1,1,1,1)"},
      {{"a", ""}, {{0, 0, 0, 0}, {0.25f, 0, 0, 1}, {0, 1, 0, 1}}, "a(0,0,0,0) ?(0.25,0,0,1)"},
      {{"a", "b", "c"}, {{1, 0, 0, 1}}, "a(1,0,0,1) b(1,1,1,1) c(1,1,1,1)"},
      {{}, {{1, 0, 0, 1}}, ""},
  };
  for (const Case& c : cases) {
    std::vector<LegendEntry> out(2);
    collect_pair_legend(c.labels, c.colours, out);
    EXPECT_EQ(legend_text(out), c.want);
  }
}

// ---------------------------------------------------------------- raster read-out

TEST(VisRasterReadout, CellValueOrTwoNumbers) {
  VisEditor e = ws::make("e", "d", "geometry");
  e.rows = 2;
  e.cols = 4;
  // Eight cells of 0.5 by 0.5, stored row by row from the top, so row 0 lies at the largest y. For
  // (0.6, 0.4) the column is 0.6 / 2 * 4 = 1.2, so 1, and the row is (1 - 0.4) * 2 = 1.2, so 1:
  // cell 1 * 4 + 1 = 5. On the bounds x = 2 and y = 0 the results 4 and 2 are held to the last
  // column and row, which gives cell 7.
  e.values = {0, 1, 2, 3, 4, 5, 6, 7};
  const float b[4] = {0, 0, 2, 1};
  std::copy(b, b + 4, e.bounds);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    double mx, my;
    float cell5;  // value put into cell 5 (row 1, column 1)
    const char* want;
  } cases[] = {
      {1.9, 0.9, 5, "1.9, 0.9, (3)"},    // top row, last column
      {2, 0, 5, "2, 0, (7)"},            // upper x and lower y bound: last column and row
      {0, 1, 5, "0, 1, (0)"},            // the top-left corner
      {0.6, 0.4, 5, "0.6, 0.4, (5)"},
      {0.6, 0.4, nan, "0.6, 0.4"},       // NaN cell
      {0.6, 0.4, std::numeric_limits<float>::infinity(), "0.6, 0.4"},
      {2.5, 0.5, 5, "2.5, 0.5"},         // outside
      {1, -0.1, 5, "1, -0.1"},
  };
  for (const Case& c : cases) {
    // Written anew for each case, so a NaN or infinity does not carry over to the next one.
    e.values[5] = c.cell5;
    // The old text shows that the buffer is rewritten also when there is no cell value to add.
    char buf[128] = "junk";
    raster_mouse_text(buf, sizeof buf, e, c.mx, c.my);
    EXPECT_STREQ(buf, c.want) << c.mx << "," << c.my;
  }
}

TEST(VisRasterReadout, EmptyBoundsAndSmallBuffers) {
  VisEditor e = ws::make("e", "d", "geometry");
  e.rows = 1;
  e.cols = 1;
  e.values = {9};
  // A width of zero would mean dividing by zero when looking for the column, so only the two
  // coordinates are printed.
  e.bounds[2] = 0;  // x0 == x1
  e.bounds[3] = 1;
  char buf[128];
  raster_mouse_text(buf, sizeof buf, e, 0, 0.5);
  EXPECT_STREQ(buf, "0, 0.5");
  // Four bytes hold three characters and the terminator, so "10, 20" is cut to "10," and stays a
  // valid string.
  char small[4];
  raster_mouse_text(small, sizeof small, e, 10, 20);
  EXPECT_STREQ(small, "10,");
}

}  // namespace
