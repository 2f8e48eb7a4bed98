// Heatmaps drawn as textures: made once, remade only on change, given back when unused, and
// rectangles again when the renderer refuses the picture. The renderer here is a recorder.
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "plot_test_support.h"

namespace pt {
namespace {

// Takes the place of the renderer: it keeps the last picture, hands out handles counting up from
// 100 and lists the released ones in order, so a test can name the texture it expects back.
struct Recorder {
  int updates = 0;
  bool refuse = false;
  intptr_t next = 100;
  std::vector<unsigned char> pixels;
  int width = 0, height = 0;
  std::vector<intptr_t> released;
};

ImTextureID RecUpdate(ImTextureID tex, const unsigned char* rgba, int w, int h, void* user) {
  auto* r = static_cast<Recorder*>(user);
  // Counted before the refusal, so updates is the number of requests and not of pictures accepted.
  ++r->updates;
  if (r->refuse) return nullptr;
  r->pixels.assign(rgba, rgba + static_cast<size_t>(w) * h * 4);
  r->width = w;
  r->height = h;
  // A given handle is returned unchanged, which means refilled in place; only a null one uses up a
  // new number.
  return tex ? tex : reinterpret_cast<ImTextureID>(r->next++);
}
void RecRelease(ImTextureID tex, void* user) {
  static_cast<Recorder*>(user)->released.push_back(reinterpret_cast<intptr_t>(tex));
}

class PlotTextures : public PlotTest {
 protected:
  void SetUp() override {
    PlotTest::SetUp();
    plot::ImPlotTextureBackend be;
    be.Update = RecUpdate;
    be.Release = RecRelease;
    // The context keeps this pointer and may still release textures when it is destroyed. rec_ is
    // a fixture member and outlives TearDown, so it is still there for those calls.
    be.UserData = &rec_;
    plot::SetTextureBackend(be);
  }
  // One 2 x 3 heatmap over (0, 0)..(3, 2) in cmap; returns the plot's data area.
  ImRect Draw(int frames, double lo = 0, double hi = 5, int cmap = plot::ImPlotColormap_Viridis) {
    ImRect area;
    Frames(frames, [&] {
      ImGui::SetCursorScreenPos(ImVec2(10, 10));
      plot::PushColormap(cmap);
      if (plot::BeginPlot("t", ImVec2(600, 400))) {
        plot::PlotHeatmap("h", values_.data(), 2, 3, lo, hi, "", plot::ImPlotPoint(0, 0), plot::ImPlotPoint(3, 2));
        area = plot::GetCurrentPlot()->PlotRect;
        plot::EndPlot();
      }
      plot::PopColormap();
    });
    return area;
  }
  // Draws one frame without the heatmap (the host window stays).
  void Idle(int frames) { Frames(frames, [] {}); }

 public:
  // Public because the lambdas in the Step table reach values_ through a PlotTextures reference,
  // which protected access from the derived test class would not allow.
  Recorder rec_;
  std::vector<float> values_ = {0, 1, 2, 3, 4, 5};
};

TEST_F(PlotTextures, PixelsAreTheColorizedValuesRowZeroOnTop) {
  const ImRect area = Draw(3);
  // One upload for three frames: the later two reuse the picture.
  ASSERT_EQ(rec_.updates, 1);
  ASSERT_EQ(rec_.width, 3);
  ASSERT_EQ(rec_.height, 2);
  // Values are stored row by row, so value 4 is row 1, column 1, and its colour sits in bytes 16
  // to 19.
  for (int i = 0; i < 6; ++i) {
    const ImU32 want = ToU32(plot::ColorizeValue(values_[i], 0, 5, plot::ImPlotColormap_Viridis));
    const unsigned char* px = &rec_.pixels[i * 4];
    EXPECT_EQ(IM_COL32(px[0], px[1], px[2], px[3]), want) << "pixel " << i;
  }
  // One image over the data area: texture row 0 (v = 0) at the top.
  bool found = false;
  for (const ImDrawCmd& cmd : HostDrawList()->CmdBuffer) found |= cmd.TextureId == reinterpret_cast<ImTextureID>(100);
  EXPECT_TRUE(found);
  // The image's corners are found by their texture coordinates and white tint. The start value of
  // -1 lies outside the plot, so a missing vertex fails the checks below.
  ImVec2 top_left(-1, -1), bottom_right(-1, -1);
  for (const ImDrawVert& v : HostDrawList()->VtxBuffer) {
    if (v.uv.x == 0 && v.uv.y == 0 && v.col == IM_COL32_WHITE) top_left = v.pos;
    if (v.uv.x == 1 && v.uv.y == 1 && v.col == IM_COL32_WHITE) bottom_right = v.pos;
  }
  EXPECT_NEAR(top_left.x, area.Min.x, 0.5f);
  EXPECT_NEAR(top_left.y, area.Min.y, 0.5f);
  EXPECT_NEAR(bottom_right.x, area.Max.x, 0.5f);
  EXPECT_NEAR(bottom_right.y, area.Max.y, 0.5f);
  // No cell rectangles beside it.
  const ImRect cell = VerticesOf(ToU32(plot::ColorizeValue(0, 0, 5, plot::ImPlotColormap_Viridis)));
  // VerticesOf gives an inverted box, Min past Max, when no vertex has the colour; the refusal
  // test below expects the opposite.
  EXPECT_GT(cell.Min.x, cell.Max.x);
}

TEST_F(PlotTextures, RemadeOnlyWhenWhatItShowsChanges) {
  struct Step {
    const char* name;
    std::function<void(PlotTextures&)> change;
    double lo, hi;
    int cmap;
    // A running total, since the steps build on each other and share one recorder. Every step
    // draws three frames, so a change may add one update but not three.
    int updates;  // after this step
  };
  // NaN is not equal to itself, so a plain comparison with the last scale or values would remake
  // the texture in every frame. The "again" steps hold the count at 5 and then at 6 to rule that
  // out.
  const double nan = std::nan("");
  const Step steps[] = {
      {"first show", [](PlotTextures&) {}, 0, 5, plot::ImPlotColormap_Viridis, 1},
      {"unchanged", [](PlotTextures&) {}, 0, 5, plot::ImPlotColormap_Viridis, 1},
      {"a value", [](PlotTextures& t) { t.values_[4] = 9; }, 0, 5, plot::ImPlotColormap_Viridis, 2},
      {"the scale", [](PlotTextures&) {}, 0, 6, plot::ImPlotColormap_Viridis, 3},
      {"the colormap", [](PlotTextures&) {}, 0, 6, plot::ImPlotColormap_Jet, 4},
      {"a NaN scale", [](PlotTextures&) {}, nan, 6, plot::ImPlotColormap_Jet, 5},
      {"a NaN scale again", [](PlotTextures&) {}, nan, 6, plot::ImPlotColormap_Jet, 5},
      {"a NaN value", [](PlotTextures& t) { t.values_[0] = NAN; }, nan, 6, plot::ImPlotColormap_Jet, 6},
      {"the NaN value again", [](PlotTextures&) {}, nan, 6, plot::ImPlotColormap_Jet, 6},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.change(*this);
    Draw(3, s.lo, s.hi, s.cmap);
    EXPECT_EQ(rec_.updates, s.updates);
  }
  EXPECT_TRUE(rec_.released.empty());  // refilled in place
}

TEST_F(PlotTextures, RefusedPictureIsDrawnAsRectanglesWithoutRetrying) {
  rec_.refuse = true;
  Draw(3);
  // The refusal is remembered: three frames make one request, not three.
  EXPECT_EQ(rec_.updates, 1);
  const ImRect cell = VerticesOf(ToU32(plot::ColorizeValue(0, 0, 5, plot::ImPlotColormap_Viridis)));
  EXPECT_LT(cell.Min.x, cell.Max.x);
  // Without this change the remembered refusal would stand, even though the recorder now accepts
  // pictures.
  values_[1] = 4;  // a change asks again
  rec_.refuse = false;
  Draw(1);
  EXPECT_EQ(rec_.updates, 2);
}

TEST_F(PlotTextures, UnusedTexturesAreGivenBack) {
  Draw(2);
  // Half the limit, and the draw that follows restarts the count of unused frames.
  Idle(plot::kHeatmapKeepFrames / 2);
  Draw(1);  // still in use: kept
  EXPECT_TRUE(rec_.released.empty());
  // Now past the limit, but nothing is released while no heatmap is drawn.
  Idle(plot::kHeatmapKeepFrames + 2);
  Frames(1, [&] {  // the sweep runs with the next heatmap drawn anywhere
    ImGui::SetCursorScreenPos(ImVec2(10, 10));
    if (plot::BeginPlot("other", ImVec2(300, 200))) {
      // A heatmap in another plot gets its own texture, handle 101, while the unused 100 is given
      // back.
      plot::PlotHeatmap("h", values_.data(), 2, 3);
      plot::EndPlot();
    }
  });
  ASSERT_EQ(rec_.released.size(), 1u);
  EXPECT_EQ(rec_.released[0], 100);
  plot::DestroyContext(plot_);  // the rest go with the context
  // The context is already gone, so the fixture must not be left pointing at it.
  plot_ = nullptr;
  ASSERT_EQ(rec_.released.size(), 2u);
  EXPECT_EQ(rec_.released[1], 101);
}

}  // namespace
}  // namespace pt
