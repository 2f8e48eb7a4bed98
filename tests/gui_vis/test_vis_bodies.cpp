// The editor bodies on a headless UI context: what each kind and mode draws
// (plots, hints), the refit flags, the colormap push, the window's context
// popup and the legend box.
#include "dock_test_support.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "app.h"
#include "canned_session.h"
#include "i18n.h"
#include "imgui_ext/plot.h"
#include "panel_vis.h"
#include "workspace_fixtures.h"

using namespace lumra_gui;
using canned::Canned;

namespace {

// The rectangle the window's vertices of one colour span; empty (Min > Max) when none.
ImRect fill_box(const ImGuiWindow* w, ImU32 col) {
  // The box begins inverted so that Add, which takes minima and maxima, lets the first matching
  // vertex set both corners.
  ImRect box(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
  // Colours are compared as packed values, so the transparent vertices of an anti-aliased edge do
  // not match and the result is the solid part of a fill. Only the window's own draw list is read,
  // as the last frame left it.
  for (const ImDrawVert& v : w->DrawList->VtxBuffer)
    if (v.col == col) box.Add(v.pos);
  return box;
}

// Fixture that gives each test a fresh UI context, a fresh plot context and an App on a canned
// session. Tests put data straight into the editors' fields and then draw frames, so no session
// reply is needed for a body to have content.
class VisBodies : public ::testing::Test {
 protected:
  // The UI context comes first because the plot context is used on top of it; TearDown undoes the
  // two in reverse.
  void SetUp() override {
    ctx_ = NewDockContext();
    plot::CreateContext();
  }
  void TearDown() override {
    plot::DestroyContext();
    DestroyDockContext(ctx_);
  }
  // Draws one whole UI frame holding the editors. Tests call it more than once where a window must
  // already exist or input must be seen to change.
  void frame() {
    Frame([this] { app.draw_vis_editors(); });
  }
  // The reference points into app.editors. A test that adds several editors finishes with one
  // before adding the next, and looks editors up by id after a frame.
  VisEditor& add(const std::string& id, const std::string& kind) {
    app.editors.push_back(ws::make(id, "d" + id, kind));
    return app.editors.back();
  }
  // Titles (up to "##") of the plots drawn so far.
  std::vector<std::string> plot_titles() {
    std::vector<std::string> out;
    // Plots of earlier frames are listed too, so a test that counts titles per case has to start
    // each case with a new plot context.
    for (const auto& [id, p] : plot::GetCurrentContext()->Plots) out.push_back(p.Title);
    std::sort(out.begin(), out.end());
    return out;
  }

  ImGuiContext* ctx_ = nullptr;
  // Must stay above app: members are initialised in declaration order, and app is built from s.py.
  Canned s;
  App app{s.py};
};

// The number of values is passed apart from rows and cols so that a test can make them disagree,
// for example 7 values for a raster of 2 by 4.
void fill_raster(VisEditor& e, int rows, int cols, size_t count) {
  e.raster_ok = true;
  e.rows = rows;
  e.cols = cols;
  e.values.assign(count, 1.0f);
  // Bounds are in the order x0, y0, x1, y1: a rectangle 2 wide and 1 high.
  const float b[4] = {0, 0, 2, 1};
  std::copy(b, b + 4, e.bounds);
}

// A plot needs both its ready flag and data that fit together. The raster needs rows * cols values
// (2 * 4 = 8), the material curve needs as many n as wavelengths, and the cross-section needs more
// than one x. An empty k or a z row shorter than x does not stop the plot. Mode names are matched
// by case, so "Coating_xz" draws none, and the stack is drawn without the plot library.
TEST_F(VisBodies, PlotsOnlyWithConsistentData) {
  struct Case {
    const char* name;
    void (*setup)(VisEditor&);
    const char* kind;
    bool plot;
  } cases[] = {
      {"raster", [](VisEditor& e) { fill_raster(e, 2, 4, 8); }, "geometry", true},
      {"raster count off", [](VisEditor& e) { fill_raster(e, 2, 4, 7); }, "geometry", false},
      {"raster not ok", [](VisEditor& e) { fill_raster(e, 2, 4, 8); e.raster_ok = false; }, "geometry", false},
      {"nk", [](VisEditor& e) { e.plot_ok = true; e.wl = {0.4f, 0.5f}; e.n = {1.5f, 1.4f}; }, "material", true},
      {"nk n short", [](VisEditor& e) { e.plot_ok = true; e.wl = {0.4f, 0.5f}; e.n = {1.5f}; }, "material", false},
      {"xz", [](VisEditor& e) { e.films_mode = "coating_xz"; e.xz_ok = true; e.xz_x = {0, 1}; e.xz_z = {{0, 0}, {1}}; },
       "films", true},
      {"xz one x", [](VisEditor& e) { e.films_mode = "coating_xz"; e.xz_ok = true; e.xz_x = {0}; }, "films", false},
      {"stack", [](VisEditor& e) { e.films_mode = "coating_stack"; e.stack_ok = true; e.stack_depths = {0, 1}; },
       "films", false},
      {"unknown mode", [](VisEditor& e) { e.films_mode = "Coating_xz"; e.xz_ok = true; e.xz_x = {0, 1}; }, "films",
       false},
  };
  for (const Case& c : cases) {
    app.editors.clear();
    // A new plot context forgets the plots of the case before, which would otherwise be counted
    // again.
    plot::DestroyContext();
    plot::CreateContext();
    VisEditor& e = add("e", c.kind);
    c.setup(e);
    frame();
    // The second frame must find the same plot again: a title or id that changed between frames
    // would raise the count to two.
    frame();
    EXPECT_EQ(plot_titles().size(), c.plot ? 1u : 0u) << c.name;
    // A colormap pushed for the raster has to be popped in the same frame, also on the paths that
    // draw no plot; a leftover would colour later plots.
    EXPECT_TRUE(plot::GetCurrentContext()->ColormapStack.empty()) << c.name;
  }
}

// A refit request has to outlive frames in which there is nothing to fit, so that the first plot
// drawn with data still gets its axes fitted. Here the 1 by 1 raster and the two-point
// cross-section use up their requests, while the material without data keeps its own.
TEST_F(VisBodies, RefitFlagsAreClearedOnlyWhenThePlotIsDrawn) {
  VisEditor& r = add("r", "geometry");
  fill_raster(r, 1, 1, 1);
  r.raster_refit = true;
  VisEditor& m = add("m", "material");
  m.plot_refit = true;  // no data: stays
  VisEditor& x = add("x", "films");
  x.films_mode = "coating_xz";
  x.xz_ok = true;
  x.xz_x = {0, 1};
  x.xz_refit = true;
  frame();
  EXPECT_FALSE(app.find_editor("r")->raster_refit);
  EXPECT_TRUE(app.find_editor("m")->plot_refit);
  EXPECT_FALSE(app.find_editor("x")->xz_refit);
}

TEST_F(VisBodies, RightClickInAWindowWithoutPlotOpensTheEditorMenu) {
  add("m", "material");
  frame();
  ImGuiWindow* w = ImGui::FindWindowByName("###vis_m");
  ASSERT_NE(w, nullptr);
  const ImVec2 inside(w->Pos.x + w->Size.x / 2, w->Pos.y + w->Size.y - 10);
  ImGuiIO& io = ImGui::GetIO();
  // The pointer rests in the window for one frame before the press, so that the window is already
  // hovered when the button goes down.
  io.MousePos = inside;
  frame();
  // Press and release need a frame each: the UI derives clicks from the change of MouseDown
  // between two frames, and a context popup opens on the release.
  io.MouseDown[1] = true;
  frame();
  io.MouseDown[1] = false;
  frame();
  frame();
  // Popup ids are hashed from the name with the enclosing id as seed. Seeding with the window's id
  // means the popup must be opened at the window's top level, outside any pushed id.
  const ImGuiID popup = ImHashStr("##vis_ctx", 0, w->ID);
  EXPECT_TRUE(ImGui::IsPopupOpen(popup, 0));
}

// The smallest mesh that can be shown: one triangle from three xyz positions. It sets valid, so a
// case that wants no mesh has to clear the flag afterwards.
void fill_mesh(VisEditor& e, const char* message) {
  e.mesh.valid = true;
  e.mesh.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  e.mesh.indices = {0, 1, 2};
  e.mesh.message = message;
}

// A mesh reply that is ok with a message (a shape left out) shows the message
// over the preview; the box sits in the preview's top right corner.
TEST_F(VisBodies, MeshMessageIsANoticeOverThePreview) {
  struct Case {
    const char* name;
    const char* kind;
    const char* films_mode;
    const char* message;
    bool valid;
    bool notice;
  } cases[] = {
      {"mesh with message", "geometry", "", "已略去 1 个形状：python generatrix", true, true},
      {"mesh without message", "geometry", "", "", true, false},
      {"films mesh with message", "films", "", "已略去 1 个形状", true, true},
      {"films layers_3d with message", "films", "layers_3d", "已略去 1 个形状", true, true},
      {"cross-section", "films", "coating_xz", "已略去 1 个形状", true, false},
      {"no mesh: the message is the text", "geometry", "", "网格失败", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.editors.clear();
    VisEditor& e = add("e", c.kind);
    if (e.kind == "geometry") e.geometry_view_mode = "mesh3d";
    e.films_mode = c.films_mode;
    fill_mesh(e, c.message);
    e.mesh.valid = c.valid;
    frame();
    // The resize goes by name and therefore needs the window from the frame before; the frame
    // after it lays the contents out in the new size.
    Frame([this] {
      ImGui::SetWindowSize("###vis_e", ImVec2(600, 400));
      app.draw_vis_editors();
    });
    frame();
    ImGuiWindow* w = ImGui::FindWindowByName("###vis_e");
    ASSERT_NE(w, nullptr);
    const ImRect box = fill_box(w, kPreviewNoticeFill);
    EXPECT_EQ(box.Min.x <= box.Max.x, c.notice);
    if (c.notice) {
      const ImRect inner = w->InnerRect;
      // The notice must start in the right half, with one pixel of tolerance, and stay inside the
      // inner rectangle; the next checks do the same for the upper half.
      EXPECT_GT(box.Min.x, inner.GetCenter().x - 1);
      EXPECT_LE(box.Max.x, inner.Max.x);
      EXPECT_LT(box.Min.y, inner.GetCenter().y);
      EXPECT_GE(box.Min.y, inner.Min.y);
    }
  }
}

// The preview covers a mesh editor's window, so the preview's menu is the
// one within reach: the editor's submenus open from it.
TEST_F(VisBodies, MeshPreviewMenuReachesTheEditorsSubmenus) {
  const std::string export_menu = tr("export.menu");
  struct Case {
    const char* kind;
    std::string label;
    bool opens;
  } cases[] = {
      {"geometry", "Field", true},
      {"geometry", "Colormap", true},
      {"geometry", export_menu, true},
      {"films", export_menu, true},
      {"films", "Field", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + (" " + c.label));
    app.editors.clear();
    VisEditor& e = add("e", c.kind);
    if (e.kind == "geometry") e.geometry_view_mode = "mesh3d";
    // The callback takes a single untyped pointer, so app and editor travel together in this
    // struct, which has to live as long as the frames that use it.
    VisMenuContext ctx{&app, &e};
    // The callback as the preview calls it, in its open menu; the submenu
    // asked for is opened as a hover would.
    auto draw = [&](const char* open) {
      Frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("preview host");
        if (!ImGui::IsPopupOpen("##mesh_ctx")) ImGui::OpenPopup("##mesh_ctx");
        if (ImGui::BeginPopup("##mesh_ctx")) {
          // Opened inside the popup, the label hashes to the id that the menu entry of the same
          // label uses, so the entry finds itself open. A label the menu lacks opens nothing
          // visible.
          if (open) ImGui::OpenPopup(open);
          App::mesh_ctx_export_prefix(&ctx);
          ImGui::EndPopup();
        }
        ImGui::End();
      });
    };
    draw(nullptr);
    draw(c.label.c_str());
    // The UI names submenu windows by depth, so the cases share this one. It still exists after
    // the first case, which is why Active is checked as well.
    ImGuiWindow* sub = ImGui::FindWindowByName("##Menu_00");
    EXPECT_EQ(sub != nullptr && sub->Active, c.opens);
    Frame([] {});  // closes the menus
  }
}

TEST_F(VisBodies, FilmsLegendCoversNoLabel) {
  struct Case {
    const char* name;
    const char* mode;
    float width;  // of the editor window
  } cases[] = {
      {"stack: beside the rows", "coating_stack", 700},
      {"stack: below the rows in a narrow window", "coating_stack", 260},
      {"cross-section: inside the data area", "coating_xz", 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.editors.clear();
    VisEditor& e = add("e", "films");
    e.films_mode = c.mode;
    // Stack and cross-section data are both filled in, so the mode alone decides which is drawn.
    e.stack_ok = true;
    e.show_legend = true;
    e.stack_depths = {0.1132f, 0.1824f, 0.1132f};
    e.stack_labels = {"tio2_rutile_const", "sio2_fused_const", "tio2_rutile_const"};
    e.stack_rgba = {{0.9f, 0.4f, 0.2f, 1}, {0.2f, 0.5f, 0.9f, 1}, {0.9f, 0.4f, 0.2f, 1}};
    e.xz_ok = true;
    e.xz_x = {0, 1};
    // Two boundaries separate three regions, hence three labels and three colours.
    e.xz_z = {{0, 0}, {0.5f, 0.5f}};
    e.xz_labels = {"bk7_sellmeier", "sio2_fused_const", "air"};
    e.xz_rgba = e.stack_rgba;
    frame();
    Frame([&] {
      ImGui::SetWindowSize("###vis_e", ImVec2(c.width, 500));
      app.draw_vis_editors();
    });
    frame();
    ImGuiWindow* w = ImGui::FindWindowByName("###vis_e");
    ASSERT_NE(w, nullptr);
    const ImRect box = fill_box(w, IM_COL32(20, 22, 28, 210));
    ASSERT_LE(box.Min.x, box.Max.x) << "no legend";
    EXPECT_LE(box.Max.x, w->InnerRect.Max.x + 0.5f);
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    int covered = 0;
    // Glyph corners in the text colour stand for the labels. The legend's own names lie inside the
    // box, so the count can be zero only while they use another colour.
    for (const ImDrawVert& v : w->DrawList->VtxBuffer)
      if (v.col == text && box.Contains(v.pos)) ++covered;
    EXPECT_EQ(covered, 0);
  }
}

TEST_F(VisBodies, LegendBoxSwatchesAreOpaque) {
  std::vector<LegendEntry> entries(2);
  entries[0].name = "glass";
  entries[0].rgba[0] = 1;
  entries[0].rgba[1] = 0;
  entries[0].rgba[2] = 0;
  entries[0].rgba[3] = 0;  // drawn opaque
  entries[1].name = "a much longer name";
  ImDrawList* dl = nullptr;
  Frame([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("legend host");
    dl = ImGui::GetWindowDrawList();
    // The window has already drawn its frame and background, so only vertices from this index on
    // belong to the legend.
    const int before = dl->VtxBuffer.Size;
    draw_material_legend_overlay({}, ImVec2(10, 10));
    EXPECT_EQ(dl->VtxBuffer.Size, before) << "nothing for an empty list";
    draw_material_legend_overlay(entries, ImVec2(10, 20));
    bool red = false, box = false;
    float max_x = 0, max_y = 0;
    for (int i = before; i < dl->VtxBuffer.Size; ++i) {
      const ImDrawVert& v = dl->VtxBuffer[i];
      red |= v.col == IM_COL32(255, 0, 0, 255);
      if (v.col != IM_COL32(20, 22, 28, 210)) continue;  // the box fill, without its smoothed edge
      box = true;
      max_x = std::max(max_x, v.pos.x);
      max_y = std::max(max_y, v.pos.y);
    }
    EXPECT_TRUE(red);
    EXPECT_TRUE(box);
    const float h = ImGui::GetTextLineHeight();
    const float w = ImGui::CalcTextSize("a much longer name").x;
    // The longer name sets the width. With a line height of 13 the right edge is 18 + 13 + 22 = 53
    // plus the text width, where 18 is the anchor's 10 plus 8. The tolerance covers the half pixel
    // by which smoothing moves an edge.
    EXPECT_NEAR(max_x, 18 + h + 22 + w, 0.6f);
    // Two rows of h + 4: with a line height of 13 the bottom is 28 + 34 + 16 = 78, where 28 is the
    // anchor's 20 plus 8.
    EXPECT_NEAR(max_y, 28 + 2 * (h + 4) + 16, 0.6f);
    ImGui::End();
  });
}

}  // namespace
