// Plots as drawn: the frame item, fitting, degenerate data, heatmap orientation, the colour
// scale, panning, zooming and fitting with the mouse, and the tick labels.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "plot_test_support.h"

namespace pt {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfF = std::numeric_limits<float>::infinity();

// Draw uses the one plot name "p", so successive calls within a test meet the same stored record
// and its ranges carry over from call to call. Tests that need other calls before BeginPlot write
// their own frame.
class PlotDraw : public PlotTest {
 protected:
  // Draws one plot at (10, 10); returns a copy of its record as EndPlot left it.
  plot::ImPlotPlot Draw(const std::function<void()>& items, ImVec2 size = ImVec2(600, 400), int frames = 3) {
    // Keeps the copy from the last frame in which the plot began; if BeginPlot returned false
    // throughout, the caller gets a default record.
    plot::ImPlotPlot seen;
    Frames(frames, [&] {
      ImGui::SetCursorScreenPos(ImVec2(10, 10));
      if (plot::BeginPlot("p", size)) {
        items();
        // The pointer has to be taken before EndPlot, after which no plot is current. The record
        // itself stays in the context, so copying it after EndPlot includes what EndPlot changed.
        plot::ImPlotPlot* p = plot::GetCurrentPlot();
        plot::EndPlot();
        seen = *p;
      }
    });
    return seen;
  }
};

TEST_F(PlotDraw, TheFrameIsTheLastItemWhetherOrNotThePlotBegins) {
  struct Row {
    const char* name;
    ImVec2 pos, size;
    bool begins;
    ImVec2 want_size;
  };
  // A negative size is measured back from the room left in the 1280 x 800 host, so -1 gives 1279 x
  // 799. Zero takes the default of 400 x 300. The clipped row starts at y = 2000, below the host,
  // yet must still report its full size.
  const Row rows[] = {
      {"shown", ImVec2(10, 10), ImVec2(300, 200), true, ImVec2(300, 200)},
      {"clipped", ImVec2(10, 2000), ImVec2(300, 200), false, ImVec2(300, 200)},
      {"fills the room", ImVec2(0, 0), ImVec2(-1, -1), true, ImVec2(1279, 799)},
      {"default size", ImVec2(0, 0), ImVec2(0, 0), true, ImVec2(400, 300)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Starts as the opposite of the expected result, so the check fails if the body never runs.
    bool began = !r.begins;
    ImRect item, cursor_after;
    Frame([&] {
      ImGui::SetCursorScreenPos(r.pos);
      began = plot::BeginPlot("frame", r.size);
      if (began) {
        // A null pointer with count 0 must be accepted as an empty line.
        plot::PlotLine("l", nullptr, nullptr, 0);
        plot::EndPlot();
      }
      // Read outside the if, so the item rectangle is checked both after EndPlot and after a
      // BeginPlot that returned false, where EndPlot must not be called.
      item = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    });
    EXPECT_EQ(began, r.begins);
    EXPECT_FLOAT_EQ(item.Min.x, r.pos.x);
    EXPECT_FLOAT_EQ(item.Min.y, r.pos.y);
    EXPECT_FLOAT_EQ(item.GetWidth(), r.want_size.x);
    EXPECT_FLOAT_EQ(item.GetHeight(), r.want_size.y);
    EXPECT_EQ(plot::GetCurrentPlot(), nullptr);
  }
}

TEST_F(PlotDraw, FitsOnFirstShowAndOnRequest) {
  const float xs[] = {0.4f, 0.5f, 0.7f}, ys[] = {1.5f, 1.45f, 1.3f};
  plot::ImPlotPlot p = Draw([&] { plot::PlotLine("n", xs, ys, 3); });
  // The expected values are float literals widened to double, just as the data is, so exact
  // equality holds where the double 0.4 would not match.
  EXPECT_DOUBLE_EQ(p.Axes[plot::ImAxis_X1].Range.Min, 0.4f);
  EXPECT_DOUBLE_EQ(p.Axes[plot::ImAxis_X1].Range.Max, 0.7f);
  EXPECT_DOUBLE_EQ(p.Axes[plot::ImAxis_Y1].Range.Min, 1.3f);
  EXPECT_DOUBLE_EQ(p.Axes[plot::ImAxis_Y1].Range.Max, 1.5f);
  // New data keeps the view until a fit is asked for.
  const float ys2[] = {10, 20, 30};
  p = Draw([&] { plot::PlotLine("n", xs, ys2, 3); });
  EXPECT_DOUBLE_EQ(p.Axes[plot::ImAxis_Y1].Range.Max, 1.5f);
  // A separate frame, because the fit request has to come before BeginPlot and Draw runs its items
  // only after it.
  Frame([&] {
    plot::SetNextAxesToFit();
    ImGui::SetCursorScreenPos(ImVec2(10, 10));
    if (!plot::BeginPlot("p", ImVec2(600, 400))) return ADD_FAILURE();
    plot::PlotLine("n", xs, ys2, 3);
    plot::EndPlot();
  });
  // One frame without a request reads the result: the fitted range must be there and must stay.
  p = Draw([&] { plot::PlotLine("n", xs, ys2, 3); }, ImVec2(600, 400), 1);
  EXPECT_DOUBLE_EQ(p.Axes[plot::ImAxis_Y1].Range.Min, 10);
  EXPECT_DOUBLE_EQ(p.Axes[plot::ImAxis_Y1].Range.Max, 30);
}

TEST_F(PlotDraw, AFitLeavesThePaddingAskedForBeyondEachEnd) {
  const float xs[] = {0.0f, 1.0f}, ys[] = {2.0f, 6.0f};
  struct Row {
    const char* name;
    ImVec2 padding;
    double x0, x1, y0, y1;
  };
  // Padding is a share of the data span, added at both ends. The y span is 6 - 2 = 4, so 0.25 adds
  // 1 on each side and gives 1..7. The x span is 1, so 0.5 gives -0.5..1.5.
  const Row rows[] = {
      {"none", ImVec2(0.0f, 0.0f), 0.0, 1.0, 2.0, 6.0},
      {"along z only", ImVec2(0.0f, 0.25f), 0.0, 1.0, 1.0, 7.0},
      {"both", ImVec2(0.5f, 0.25f), -0.5, 1.5, 1.0, 7.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    plot::ImPlotPlot p;
    Frames(2, [&] {
      // Both settings apply to the next plot only, so they are made again in each frame before
      // BeginPlot.
      plot::SetNextAxesToFit();
      plot::SetNextFitPadding(r.padding);
      ImGui::SetCursorScreenPos(ImVec2(10, 10));
      if (!plot::BeginPlot("padded", ImVec2(600, 400))) return ADD_FAILURE();
      plot::PlotLine("l", xs, ys, 2);
      plot::ImPlotPlot* seen = plot::GetCurrentPlot();
      plot::EndPlot();
      p = *seen;
    });
    EXPECT_NEAR(p.Axes[plot::ImAxis_X1].Range.Min, r.x0, 1e-6);
    EXPECT_NEAR(p.Axes[plot::ImAxis_X1].Range.Max, r.x1, 1e-6);
    EXPECT_NEAR(p.Axes[plot::ImAxis_Y1].Range.Min, r.y0, 1e-6);
    EXPECT_NEAR(p.Axes[plot::ImAxis_Y1].Range.Max, r.y1, 1e-6);
  }
}

TEST_F(PlotDraw, AFitRequestedForAClippedPlotWaitsForItsNextShow) {
  const float xs[] = {0, 1}, ys[] = {0, 1}, ys2[] = {5, 6};
  Draw([&] { plot::PlotLine("n", xs, ys, 2); });
  Frame([&] {
    plot::SetNextAxesToFit();
    // At y = 2000 the plot lies below the 800 pixel host, so BeginPlot returns false and the
    // request cannot be carried out in this frame.
    ImGui::SetCursorScreenPos(ImVec2(10, 2000));
    if (plot::BeginPlot("p", ImVec2(600, 400))) {
      ADD_FAILURE() << "not clipped";
      plot::EndPlot();
    }
  });
  // Nothing asks for a fit here. Had the clipped frame used up the request, the y range would
  // still be 0..1 and not 5..6.
  const plot::ImPlotPlot p = Draw([&] { plot::PlotLine("n", xs, ys2, 2); });
  EXPECT_DOUBLE_EQ(p.Axes[plot::ImAxis_Y1].Range.Min, 5);
  EXPECT_DOUBLE_EQ(p.Axes[plot::ImAxis_Y1].Range.Max, 6);
}

// Degenerate data never leaves an empty, inverted or infinite range, and never hangs.
TEST_F(PlotDraw, DegenerateDataKeepsValidRanges) {
  struct Row {
    const char* name;
    std::vector<float> xs, ys;
    double x_inside;  // a value the x range must hold, NaN for none
  };
  // The span of the huge row is 6e38, more than a float can hold, so it must be computed in
  // double. In the tiny row the two x values are neighbouring floats. The constant and
  // single-point rows have a span of zero that must be widened.
  const Row rows[] = {
      {"no point", {}, {}, std::nan("")},
      {"one point", {2.5f}, {7}, 2.5},
      {"one point at zero", {0}, {0}, 0},
      {"no finite point", {kNaN, kInfF}, {1, kNaN}, std::nan("")},
      {"constant y", {1, 2, 3}, {4, 4, 4}, 2},
      {"huge values", {-3e38f, 3e38f}, {3e38f, -3e38f}, 0},
      {"tiny span", {1.0f, 1.0000001f}, {1, 1}, 1},
      {"NaN breaks the line", {0, 1, kNaN, 3}, {0, kNaN, 2, 3}, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Ranges live in the context, so without this a row would start from the valid range of the
    // row before. The new context goes into plot_, which TearDown destroys.
    plot::DestroyContext(plot_);  // a fresh plot record each row
    plot_ = plot::CreateContext();
    // Inside the plot, so whatever depends on the hovered position also runs on these ranges.
    MouseAt(ImVec2(300, 200));
    const plot::ImPlotPlot p = Draw([&] {
      plot::SetupAxis(plot::ImAxis_Y2, "y2", plot::ImPlotAxisFlags_AuxDefault);
      plot::PlotLine("l", r.xs.data(), r.ys.data(), static_cast<int>(r.xs.size()));
      // Items after this call use the right axis, so the heatmap tests the fit of Y2 while the
      // line tests Y1.
      plot::SetAxes(plot::ImAxis_X1, plot::ImAxis_Y2);
      // The first and last y serve as colour limits, so the rows also bring in equal, inverted and
      // NaN limits. Empty vectors have no first element, hence the fallbacks to 0.
      plot::PlotHeatmap("h", r.ys.data(), 1, static_cast<int>(r.ys.size()), r.ys.empty() ? 0 : r.ys[0],
                        r.ys.empty() ? 0 : r.ys.back(), "", plot::ImPlotPoint(r.xs.empty() ? 0 : r.xs[0], 0),
                        plot::ImPlotPoint(r.xs.empty() ? 0 : r.xs.back(), 1));
    });
    // Covers the axes no item uses as well, since they too must keep a usable range.
    for (int a = 0; a < plot::ImAxis_COUNT; ++a) EXPECT_TRUE(ValidRange(p.Axes[a].Range)) << "axis " << a;
    if (!std::isnan(r.x_inside)) {
      EXPECT_LE(p.Axes[plot::ImAxis_X1].Range.Min, r.x_inside);
      EXPECT_GE(p.Axes[plot::ImAxis_X1].Range.Max, r.x_inside);
    }
    // A finite range is not enough: a NaN sample must break the line and must not reach the vertex
    // buffer.
    for (const ImDrawVert& v : HostDrawList()->VtxBuffer) ASSERT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y));
  }
}

TEST_F(PlotDraw, ARightAxisShownAnewFitsItselfOnly) {
  const float xs[] = {0, 1}, ys[] = {0, 1}, ks[] = {10, 20};
  Draw([&] { plot::PlotLine("n", xs, ys, 2); });
  // The left view is zoomed by the user before the right axis appears.
  plot::GetCurrentContext()->Plots.begin()->second.Axes[plot::ImAxis_Y1].Range = plot::ImPlotRange{0.25, 0.5};
  const plot::ImPlotPlot p = Draw([&] {
    plot::SetupAxis(plot::ImAxis_Y2, "k", plot::ImPlotAxisFlags_AuxDefault);
    plot::PlotLine("n", xs, ys, 2);
    plot::SetAxes(plot::ImAxis_X1, plot::ImAxis_Y2);
    plot::PlotLine("k", xs, ks, 2);
  });
  EXPECT_DOUBLE_EQ(p.Axes[plot::ImAxis_Y2].Range.Min, 10);
  EXPECT_DOUBLE_EQ(p.Axes[plot::ImAxis_Y2].Range.Max, 20);
  EXPECT_DOUBLE_EQ(p.Axes[plot::ImAxis_Y1].Range.Min, 0.25);
  EXPECT_DOUBLE_EQ(p.Axes[plot::ImAxis_Y1].Range.Max, 0.5);
}

TEST_F(PlotDraw, AFrameTooSmallForItsLabelsStillHasADataArea) {
  const float xs[] = {0, 1}, ys[] = {0, 1};
  // Too small both ways, then too narrow, then too low: each direction must hold its minimum
  // without help from the other.
  for (ImVec2 size : {ImVec2(4, 4), ImVec2(30, 600), ImVec2(600, 20)}) {
    SCOPED_TRACE(std::to_string(size.x) + " x " + std::to_string(size.y));
    // Even the 4 x 4 frame, which spans 10 to 14, contains this point.
    MouseAt(ImVec2(12, 12));
    const plot::ImPlotPlot p = Draw([&] {
      plot::SetupAxes("x", "y");
      plot::SetupAxis(plot::ImAxis_Y2, "y2", plot::ImPlotAxisFlags_AuxDefault);
      plot::PlotLine("l", xs, ys, 2);
    }, size);
    // With a width or height of zero, converting between pixels and values would divide by zero.
    EXPECT_GE(p.PlotRect.GetWidth(), 1.0f);
    EXPECT_GE(p.PlotRect.GetHeight(), 1.0f);
    for (int a = 0; a < plot::ImAxis_COUNT; ++a) EXPECT_TRUE(ValidRange(p.Axes[a].Range)) << "axis " << a;
  }
}

TEST_F(PlotDraw, HeatmapRowZeroIsOnTop) {
  // 2 rows x 2 columns over (0, 0)..(2, 1): four distinct colours of Viridis.
  const float values[] = {0, 1, 2, 3};
  // The values 0 to 3 on the scale 0..3 land at t = 0, 1/3, 2/3 and 1, so each cell can be found
  // by its colour alone.
  plot::PushColormap(plot::ImPlotColormap_Viridis);
  const plot::ImPlotPlot p = Draw([&] {
    plot::PlotHeatmap("eps", values, 2, 2, 0, 3, "", plot::ImPlotPoint(0, 0), plot::ImPlotPoint(2, 1));
  });
  plot::PopColormap();
  ImRect cell[4];
  for (int i = 0; i < 4; ++i) {
    cell[i] = VerticesOf(ToU32(plot::ColorizeValue(values[i], 0, 3, plot::ImPlotColormap_Viridis)));
    // An undrawn colour gives a box with Min > Max, whose edges would make the comparisons below
    // meaningless.
    ASSERT_LT(cell[i].Min.x, cell[i].Max.x) << "cell " << i << " not drawn";
  }
  // The heatmap's bounds are the only data, so the fit makes them the axis ranges and the outer
  // cell edges meet the data area. Screen y grows downward, so the top is Min.y.
  const ImRect& area = p.PlotRect;
  // Row 0 at the top of the data area, row 1 below it; column 0 on the left.
  EXPECT_NEAR(cell[0].Min.y, area.Min.y, 0.5f);
  EXPECT_NEAR(cell[0].Max.y, cell[2].Min.y, 0.5f);
  EXPECT_NEAR(cell[2].Max.y, area.Max.y, 0.5f);
  EXPECT_NEAR(cell[0].Min.x, area.Min.x, 0.5f);
  EXPECT_NEAR(cell[0].Max.x, cell[1].Min.x, 0.5f);
  EXPECT_NEAR(cell[1].Max.x, area.Max.x, 0.5f);
  EXPECT_NEAR(cell[1].Min.y, cell[0].Min.y, 0.5f);
  EXPECT_NEAR(cell[3].Min.y, cell[2].Min.y, 0.5f);
}

TEST_F(PlotDraw, HeatmapWithAnEmptyRangeIsOneColour) {
  const float values[] = {0, 1, kNaN, 3};
  plot::PushColormap(plot::ImPlotColormap_Viridis);
  // The limits 1 and 1 leave no positive range, so every cell takes the colour of t = 0.5, the NaN
  // cell included.
  Draw([&] { plot::PlotHeatmap("eps", values, 2, 2, 1, 1, ""); });
  plot::PopColormap();
  const ImRect mid = VerticesOf(ToU32(plot::SampleColormap(0.5f, plot::ImPlotColormap_Viridis)));
  ASSERT_LT(mid.Min.x, mid.Max.x);
  EXPECT_GT(mid.GetArea(), 100.0f);
  // Neither end colour may appear; VerticesOf returns Min > Max for a colour that is not there.
  for (float t : {0.0f, 1.0f}) {
    const ImRect other = VerticesOf(ToU32(plot::SampleColormap(t, plot::ImPlotColormap_Viridis)));
    EXPECT_GT(other.Min.x, other.Max.x) << "colour of t = " << t;
  }
}

TEST_F(PlotDraw, ColourScaleWithoutAPositiveRangeShowsTheMiddleColour) {
  struct Row {
    const char* name;
    double lo, hi;
    bool single;  // the whole bar in the colour of t = 0.5
  };
  // Around 1e20 doubles are 16384 apart, so 1e5 is still about six steps and a real range. In
  // float both limits would be the same number and the bar would wrongly turn into a single
  // colour.
  const Row rows[] = {{"min = max", 2, 2, true},
                      {"inverted", 3, 1, true},
                      {"NaN", std::nan(""), 1, true},
                      {"narrow far from zero", 1e20, 1e20 + 1e5, false},
                      {"normal", 0, 1, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ImRect item;
    Frame([&] {
      ImGui::SetCursorScreenPos(ImVec2(10, 10));
      plot::ColormapScale("eps", r.lo, r.hi, ImVec2(60, -1), "%g", 0, plot::ImPlotColormap_Viridis);
      item = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    });
    EXPECT_FLOAT_EQ(item.GetWidth(), 60);
    const ImRect mid = VerticesOf(ToU32(plot::SampleColormap(0.5f, plot::ImPlotColormap_Viridis)));
    const ImRect bottom = VerticesOf(ToU32(plot::SampleColormap(0.0f, plot::ImPlotColormap_Viridis)));
    const ImRect top = VerticesOf(ToU32(plot::SampleColormap(1.0f, plot::ImPlotColormap_Viridis)));
    if (r.single) {
      EXPECT_GT(mid.GetHeight(), 100.0f);
      EXPECT_GT(bottom.Min.y, bottom.Max.y);
      EXPECT_GT(top.Min.y, top.Max.y);
    } else {
      // Equality is allowed because an end colour may sit on a single row of vertices, giving a
      // box of zero height; only an absent colour fails.
      ASSERT_LE(bottom.Min.y, bottom.Max.y);
      ASSERT_LE(top.Min.y, top.Max.y);
      EXPECT_LT(top.Max.y, bottom.Min.y);  // t = 1 at the top
    }
  }
}

TEST_F(PlotDraw, ColourScaleTitleNeverCoversItsTickLabels) {
  struct Row {
    const char* name;
    float width;
    double lo, hi;
  };
  const Row rows[] = {{"short labels", 60, 0, 1},
                      {"long labels in a narrow scale", 60, 100000, 100003.5},
                      {"wide scale", 160, 100000, 100003.5}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The title is drawn last; a scale without one draws as many vertices less
    // (its bar may be wider, but the bar and ticks keep their vertex count).
    auto drawn = [&](const char* label) {
      // The buffer already holds what the host window drew, so only vertices from index before
      // onward belong to the scale.
      const auto& vtx = HostDrawList()->VtxBuffer;
      ImGui::SetCursorScreenPos(ImVec2(10, 10));
      const int before = vtx.Size;
      plot::ColormapScale(label, r.lo, r.hi, ImVec2(r.width, 300), "%g", 0);
      std::vector<ImVec2> out;
      for (int i = before; i < vtx.Size; ++i) out.push_back(vtx[i].pos);
      return out;
    };
    std::vector<ImVec2> untitled, titled;
    // The part of a label from ## on is an ID and is not displayed, so this scale has no title.
    Frame([&] { untitled = drawn("##eps"); });
    Frame([&] { titled = drawn("eps"); });
    // An ASSERT, because the iterator range below would run backwards if the titled scale had
    // fewer vertices.
    ASSERT_GE(titled.size(), untitled.size());
    const std::vector<ImVec2> title(titled.begin() + untitled.size(), titled.end());
    float labels_right = 0;
    // Taken from the titled run, since the bar may have another width without a title. Its first
    // untitled.size() vertices are the bar and ticks, and the largest x among them is where the
    // title may start.
    for (size_t i = 0; i < untitled.size(); ++i) labels_right = std::max(labels_right, titled[i].x);
    for (const ImVec2& v : title) {
      EXPECT_GE(v.x, labels_right);
      EXPECT_LE(v.x, 10 + r.width);
    }
    // In a narrow scale the title may be left out, and the loop above then passes with nothing to
    // check. The wide row makes sure that leaving it out is not the answer everywhere.
    if (r.width > 100) {
      EXPECT_FALSE(title.empty()) << "a wide scale has room for its title";
    }
  }
}

TEST_F(PlotDraw, LinesTakeTheNextColoursAndListInTheLegend) {
  const float xs[] = {0, 1}, ys[] = {0, 1};
  const plot::ImPlotPlot p = Draw([&] {
    // Four calls give two legend entries: "k##second" lists as "k", "##hidden" has no visible text
    // to list, and the second "n" shares the entry of the first.
    plot::PlotLine("n", xs, ys, 2);
    plot::PlotLine("k##second", xs, ys, 2);
    plot::PlotLine("##hidden", xs, ys, 2);
    plot::PlotLine("n", xs, ys, 2);
  });
  ASSERT_EQ(p.Items.size(), 2u);
  EXPECT_EQ(p.Items[0].Label, "n");
  EXPECT_EQ(p.Items[1].Label, "k");
  EXPECT_EQ(p.Items[0].Color, ToU32(plot::SampleColormap(0.0f, plot::ImPlotColormap_Deep)));
  // 0.15 falls in the second step of Deep, so this is the colour after the one "n" took.
  EXPECT_EQ(p.Items[1].Color, ToU32(plot::SampleColormap(0.15f, plot::ImPlotColormap_Deep)));
}

TEST_F(PlotDraw, MouseReadOutIsInPlotCoordinates) {
  const float xs[] = {0, 10}, ys[] = {0, 100};
  plot::ImPlotPlot p = Draw([&] { plot::PlotLine("l", xs, ys, 2); });
  // The data area is known only after a first draw. With x fitted to 0..10 and y to 0..100, its
  // centre is (5, 50).
  const ImVec2 centre = p.PlotRect.GetCenter();
  MouseAt(centre);
  plot::ImPlotPoint mouse;
  p = Draw([&] {
    plot::PlotLine("l", xs, ys, 2);
    // Read between BeginPlot and EndPlot, while there is a current plot whose axes can convert the
    // position.
    mouse = plot::GetPlotMousePos();
  });
  EXPECT_NEAR(mouse.x, 5, 0.05);
  EXPECT_NEAR(mouse.y, 50, 0.5);
  EXPECT_TRUE(p.Hovered);
  EXPECT_TRUE(std::isnan(plot::GetPlotMousePos().x));  // outside a plot
}

TEST_F(PlotDraw, DragPansWheelZoomsAboutTheMouseDoubleClickFits) {
  const float xs[] = {0, 10}, ys[] = {0, 10};
  auto items = [&] { plot::PlotLine("l", xs, ys, 2); };
  plot::ImPlotPlot p = Draw(items);
  const ImRect area = p.PlotRect;
  const ImVec2 c = area.GetCenter();
  // Drag 60 pixels to the right: the view moves left by 60 pixels' worth of x.
  MouseAt(c);
  // One frame with the pointer at rest before the press, so the drag starts from c and not from
  // wherever the mouse was.
  Draw(items, ImVec2(600, 400), 1);
  Button(0, true);
  Draw(items, ImVec2(600, 400), 1);
  MouseAt(c + ImVec2(60, 0));
  p = Draw(items, ImVec2(600, 400), 1);
  Button(0, false);
  Draw(items, ImVec2(600, 400), 1);
  // Pixels become axis units through the share of the width: in an area 500 pixels wide, 60 / 500
  // * 10 = 1.2, and the view would become -1.2..8.8.
  const double shift = 60.0 / area.GetWidth() * 10.0;
  EXPECT_NEAR(p.Axes[plot::ImAxis_X1].Range.Min, -shift, 1e-6);
  EXPECT_NEAR(p.Axes[plot::ImAxis_X1].Range.Max, 10 - shift, 1e-6);
  EXPECT_NEAR(p.Axes[plot::ImAxis_Y1].Range.Min, 0, 1e-9);
  // One wheel notch zooms in about the mouse: the value under the mouse stays there.
  const ImVec2 at(area.Min.x + area.GetWidth() * 0.25f, c.y);
  MouseAt(at);
  plot::ImPlotPoint before, after;
  Draw([&] { items(); before = plot::GetPlotMousePos(); }, ImVec2(600, 400), 1);
  ImGui::GetIO().MouseWheel = 1.0f;
  p = Draw([&] { items(); after = plot::GetPlotMousePos(); }, ImVec2(600, 400), 1);
  // The notch must count for one frame only, or later draws would zoom again.
  ImGui::GetIO().MouseWheel = 0.0f;
  EXPECT_NEAR(after.x, before.x, 1e-6);
  EXPECT_NEAR(after.y, before.y, 1e-6);
  // One notch divides the span by 1.2, so 10 becomes about 8.33; the pan before it moved the view
  // without changing its span.
  EXPECT_NEAR(p.Axes[plot::ImAxis_X1].Range.Size(), 10 / 1.2, 1e-6);
  // Double click fits again.
  for (int i = 0; i < 2; ++i) {
    Button(0, true);
    Draw(items, ImVec2(600, 400), 1);
    Button(0, false);
    Draw(items, ImVec2(600, 400), 1);
  }
  // One more frame, so that the ranges read are those after the fit.
  p = Draw(items, ImVec2(600, 400), 1);
  EXPECT_DOUBLE_EQ(p.Axes[plot::ImAxis_X1].Range.Min, 0);
  EXPECT_DOUBLE_EQ(p.Axes[plot::ImAxis_X1].Range.Max, 10);
}

TEST_F(PlotDraw, AClickLandingFromElsewhereDoesNotPan) {
  const float xs[] = {0, 10}, ys[] = {0, 10};
  auto items = [&] { plot::PlotLine("l", xs, ys, 2); };
  plot::ImPlotPlot p = Draw(items);
  const ImRect area = p.PlotRect;
  // The pointer jumps into the plot in the same frame as the press, as a click from a tool does.
  MouseAt(area.Min + ImVec2(5, 5));
  Draw(items, ImVec2(600, 400), 1);
  // Position and button change together, so this frame shows a large mouse movement with the
  // button down. Taking that movement as a drag would shift the view by nearly half its size.
  MouseAt(area.GetCenter());
  Button(0, true);
  p = Draw(items, ImVec2(600, 400), 1);
  Button(0, false);
  p = Draw(items, ImVec2(600, 400), 1);
  // Exact comparison: the view must not move at all, neither on the press nor on the release.
  EXPECT_DOUBLE_EQ(p.Axes[plot::ImAxis_X1].Range.Min, 0);
  EXPECT_DOUBLE_EQ(p.Axes[plot::ImAxis_X1].Range.Max, 10);
  EXPECT_DOUBLE_EQ(p.Axes[plot::ImAxis_Y1].Range.Min, 0);
  EXPECT_DOUBLE_EQ(p.Axes[plot::ImAxis_Y1].Range.Max, 10);
}

}  // namespace
}  // namespace pt

namespace pt {
namespace {

// Reads tick labels back as text. The plots here use names starting with ## so that no title or
// legend text mixes with the labels.
class PlotTicks : public PlotTest {
 protected:
  // The labels drawn left of (left) or below (below) the data area, in axis
  // order: bottom to top, left to right.
  static std::vector<std::string> Labels(const std::vector<DrawnText>& texts, const ImRect& area, bool below) {
    std::vector<DrawnText> side;
    // Height is tested first: a label centred under the left edge starts left of the data area,
    // yet belongs to the x axis because it is below.
    for (const DrawnText& t : texts)
      if (t.pos.y > area.Max.y ? below : !below && t.pos.x < area.Min.x) side.push_back(t);
    // Screen y grows downward, so bottom to top means descending y.
    std::sort(side.begin(), side.end(), [below](const DrawnText& a, const DrawnText& b) {
      return below ? a.pos.x < b.pos.x : a.pos.y > b.pos.y;
    });
    std::vector<std::string> out;
    for (const DrawnText& t : side) out.push_back(t.text);
    return out;
  }
};

// Six significant digits where they tell the ticks apart, more where six would
// read the same at neighbouring ticks.
TEST_F(PlotTicks, LabelsTakeTheDigitsThatTellNeighboursApart) {
  using L = std::vector<std::string>;
  // The end ticks depend on float rounding: 0.4f is slightly above 0.4 and 0.7f slightly below
  // 0.7, so both ticks fall outside the fitted range and the labels run from 0.45 to 0.65. In the
  // nearly flat row the ticks are 1e-7 apart and would all read 1.31934 with six digits.
  const struct Row {
    const char* name;
    float x0, x1, y0, y1;
    L x, y;
  } rows[] = {
      {"plain", 0, 1, 0, 1, L{"0", "0.2", "0.4", "0.6", "0.8", "1"},
       L{"0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1"}},
      {"nearly flat curve", 0.4f, 0.7f, 1.3193400f, 1.3193410f, L{"0.45", "0.5", "0.55", "0.6", "0.65"},
       L{"1.31934", "1.3193401", "1.3193402", "1.3193403", "1.3193404", "1.3193405", "1.3193406", "1.3193407",
         "1.3193408", "1.3193409"}},
      {"large offset", 1e6f, 1e6f + 0.5f, 2, 3,
       L{"1000000", "1000000.1", "1000000.2", "1000000.3", "1000000.4", "1000000.5"},
       L{"2", "2.1", "2.2", "2.3", "2.4", "2.5", "2.6", "2.7", "2.8", "2.9", "3"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const float xs[] = {r.x0, r.x1}, ys[] = {r.y0, r.y1};
    ImRect area;
    Frames(3, [&] {
      ImGui::SetCursorScreenPos(ImVec2(10, 10));
      plot::SetNextAxesToFit();
      if (plot::BeginPlot("##p", ImVec2(600, 400))) {
        plot::PlotLine("##l", xs, ys, 2);
        // Taken inside the plot and overwritten each frame, so it belongs to the last frame, the
        // same one DrawnTexts reads.
        area = plot::GetCurrentPlot()->PlotRect;
        plot::EndPlot();
      }
    });
    const std::vector<DrawnText> texts = DrawnTexts();
    EXPECT_EQ(Labels(texts, area, true), r.x);
    EXPECT_EQ(Labels(texts, area, false), r.y);
    // The data area gives way to the longest label.
    float widest = 0;
    for (const std::string& l : r.y) widest = std::max(widest, ImGui::CalcTextSize(l.c_str()).x);
    // The frame starts at x = 10, so the data area must begin at least the widest y label to the
    // right of that.
    EXPECT_GE(area.Min.x, 10 + widest);
  }
}

// The colour scale's "%g" labels likewise; a format of the caller's own is kept.
TEST_F(PlotTicks, ColourScaleLabels) {
  using L = std::vector<std::string>;
  // 2.25 to 2.2500005 has ticks 1e-7 apart, so "%g" needs eight digits to tell them apart. The
  // caller's "%.2f" stays as it is, even though all six labels then read the same.
  const struct Row {
    const char* name;
    double lo, hi;
    const char* format;
    L want;  // top to bottom
  } rows[] = {
      {"plain", 0, 1, "%g", L{"1", "0.8", "0.6", "0.4", "0.2", "0"}},
      {"nearly flat", 2.25, 2.2500005, "%g", L{"2.2500005", "2.2500004", "2.2500003", "2.2500002", "2.2500001", "2.25"}},
      {"own format", 2.25, 2.2500005, "%.2f", L{"2.25", "2.25", "2.25", "2.25", "2.25", "2.25"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Frame([&] {
      ImGui::SetCursorScreenPos(ImVec2(10, 10));
      plot::ColormapScale("##eps", r.lo, r.hi, ImVec2(160, 300), r.format, 0);
    });
    std::vector<DrawnText> texts = DrawnTexts();
    // The largest value is at the top, where y is smallest, so ascending y gives the order of the
    // want column.
    std::sort(texts.begin(), texts.end(), [](const DrawnText& a, const DrawnText& b) { return a.pos.y < b.pos.y; });
    L got;
    for (const DrawnText& t : texts) got.push_back(t.text);
    EXPECT_EQ(got, r.want);
  }
}

}  // namespace
}  // namespace pt
