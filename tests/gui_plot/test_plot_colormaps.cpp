// Built-in colormaps: names and lookups, stops against the published colours, steps of the
// qualitative maps, clamping, NaN, value scaling; all usable without a plot context.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "plot_test_support.h"

namespace pt {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Splits 0xRRGGBB into its three bytes, each divided by 255, with alpha 1. For 0x21908C the bytes
// are 33, 144 and 140, which gives about (0.129, 0.565, 0.549).
ImVec4 Hex(unsigned rgb) {
  return ImVec4(((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f, 1.0f);
}

void ExpectColor(const ImVec4& got, const ImVec4& want, const std::string& what) {
  // Half of one 8-bit step, about 0.00196, so a channel passes when it lies within rounding
  // distance of the wanted byte. Alpha gets no tolerance and is held to 1, whatever want.w says.
  const float tol = 0.5f / 255.0f;
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
  EXPECT_EQ(got.w, 1.0f) << what;
}

TEST(PlotColormaps, NamesInLibraryOrder) {
  const char* names[] = {"Deep",  "Dark",     "Pastel", "Paired", "Viridis", "Plasma", "Hot",      "Cool",
                         "Pink",  "Jet",      "Twilight", "RdBu", "BrBG",    "PiYG",   "Spectral", "Greys"};
  // An ASSERT, since the loop below runs over a fixed 16 entries and means nothing with another
  // count.
  ASSERT_EQ(plot::GetColormapCount(), 16);
  for (int i = 0; i < 16; ++i) {
    ASSERT_NE(plot::GetColormapName(i), nullptr);
    EXPECT_STREQ(plot::GetColormapName(i), names[i]);
    EXPECT_EQ(plot::GetColormapIndex(names[i]), i) << names[i];
  }
  // The loop only shows that names and indices invert each other; this ties the enum constant to
  // the same numbering.
  EXPECT_EQ(plot::GetColormapIndex("Viridis"), plot::ImPlotColormap_Viridis);
  EXPECT_EQ(plot::GetColormapName(-1), nullptr);
  EXPECT_EQ(plot::GetColormapName(16), nullptr);
}

TEST(PlotColormaps, UnknownNamesAreMinusOne) {
  // The lookup is exact: another case, a trailing space and the empty string all miss, just as a
  // name that is not in the list does.
  for (const char* name : {"viridis", "Viridis ", "", "VIRIDIS", "Magma"}) EXPECT_EQ(plot::GetColormapIndex(name), -1) << name;
  EXPECT_EQ(plot::GetColormapIndex(nullptr), -1);
  // The callers' fallback for an unknown name is index 4.
  EXPECT_STREQ(plot::GetColormapName(4), "Viridis");
}

TEST(PlotColormaps, SamplesMatchThePublishedColours) {
  struct Row {
    plot::ImPlotColormap cmap;
    float t;
    unsigned rgb;
  };
  // Deep at 0.099 still has the colour of 0 and at 0.15 has the next one unblended, so both sides
  // of a step edge are covered. The rows at t = 1 check that the end takes the last colour instead
  // of indexing past it.
  const Row rows[] = {
      // stops of the continuous maps
      {plot::ImPlotColormap_Viridis, 0.0f, 0x440154}, {plot::ImPlotColormap_Viridis, 0.5f, 0x21908C},
      {plot::ImPlotColormap_Viridis, 1.0f, 0xFDE725}, {plot::ImPlotColormap_Plasma, 0.0f, 0x0D0887},
      {plot::ImPlotColormap_Plasma, 1.0f, 0xF0F921},  {plot::ImPlotColormap_Hot, 1.0f, 0xFFFFFF},
      {plot::ImPlotColormap_Cool, 0.0f, 0x00FFFF},    {plot::ImPlotColormap_Cool, 1.0f, 0xFF00FF},
      {plot::ImPlotColormap_Pink, 1.0f, 0xFFFFFF},    {plot::ImPlotColormap_Jet, 0.0f, 0x000080},
      {plot::ImPlotColormap_Jet, 0.5f, 0x7BFF7B},     {plot::ImPlotColormap_Jet, 1.0f, 0x800000},
      {plot::ImPlotColormap_Twilight, 0.0f, 0xE2D9E2}, {plot::ImPlotColormap_Twilight, 1.0f, 0xE2D9E2},
      {plot::ImPlotColormap_RdBu, 0.0f, 0x67001F},    {plot::ImPlotColormap_RdBu, 0.5f, 0xF7F7F7},
      {plot::ImPlotColormap_RdBu, 1.0f, 0x053061},    {plot::ImPlotColormap_BrBG, 0.1f, 0x8C510A},
      {plot::ImPlotColormap_PiYG, 0.9f, 0x4D9221},    {plot::ImPlotColormap_Spectral, 0.0f, 0x9E0142},
      {plot::ImPlotColormap_Spectral, 1.0f, 0x5E4FA2}, {plot::ImPlotColormap_Greys, 0.0f, 0xFFFFFF},
      {plot::ImPlotColormap_Greys, 1.0f, 0x000000},
      // qualitative maps: equal steps, no blending
      {plot::ImPlotColormap_Deep, 0.0f, 0x4C72B0},    {plot::ImPlotColormap_Deep, 0.099f, 0x4C72B0},
      {plot::ImPlotColormap_Deep, 0.15f, 0xDD8452},   {plot::ImPlotColormap_Deep, 1.0f, 0x64B5CD},
      {plot::ImPlotColormap_Dark, 0.0f, 0xE41A1C},    {plot::ImPlotColormap_Dark, 1.0f, 0x999999},
      {plot::ImPlotColormap_Pastel, 0.5f, 0xFED9A6},  {plot::ImPlotColormap_Paired, 0.0f, 0xA6CEE3},
      {plot::ImPlotColormap_Paired, 1.0f, 0xB15928},
  };
  for (const Row& r : rows)
    ExpectColor(plot::SampleColormap(r.t, r.cmap), Hex(r.rgb),
                std::string(plot::GetColormapName(r.cmap)) + " at " + std::to_string(r.t));
}

TEST(PlotColormaps, ContinuousMapsAreLinearBetweenStops) {
  // Red goes from 68 to 72, so halfway is 70/255. Blue goes from 84 to 117, so halfway is
  // 100.5/255; the 1e-4 tolerance below therefore also fails a blend that was rounded to whole
  // bytes.
  const ImVec4 a = Hex(0x440154), b = Hex(0x482575);  // Viridis at 0 and 0.1
  const ImVec4 mid = plot::SampleColormap(0.05f, plot::ImPlotColormap_Viridis);
  EXPECT_NEAR(mid.x, (a.x + b.x) / 2, 1e-4);
  EXPECT_NEAR(mid.y, (a.y + b.y) / 2, 1e-4);
  EXPECT_NEAR(mid.z, (a.z + b.z) / 2, 1e-4);
  ExpectColor(plot::SampleColormap(0.5f, plot::ImPlotColormap_Greys), ImVec4(0.5f, 0.5f, 0.5f, 1), "Greys 0.5");
}

TEST(PlotColormaps, OutOfRangeTAndNaNTakeTheEnds) {
  // The colour at t must equal the colour at as, the end it clamps to. Comparing the map with
  // itself lets the loop cover all maps without a table of their end colours.
  struct Row {
    float t;
    float as;
  };
  // NaN fails every ordered comparison, so a clamp built on comparisons has to settle it on
  // purpose; here it goes to the low end. The 1e30 rows would overflow an integer step index
  // computed before clamping.
  const Row rows[] = {{-1.0f, 0.0f}, {-1e30f, 0.0f}, {kNaN, 0.0f}, {1.5f, 1.0f}, {1e30f, 1.0f},
                      {std::numeric_limits<float>::infinity(), 1.0f}, {-std::numeric_limits<float>::infinity(), 0.0f}};
  for (int cmap = 0; cmap < plot::GetColormapCount(); ++cmap)
    for (const Row& r : rows)
      ExpectColor(plot::SampleColormap(r.t, cmap), plot::SampleColormap(r.as, cmap),
                  std::string(plot::GetColormapName(cmap)) + " at " + std::to_string(r.t));
}

TEST(PlotColormaps, ColorizeValueScalesLikeThePicture) {
  struct Row {
    double v, lo, hi;
    float t;
  };
  const double nan = std::nan("");
  // Column t is where v falls on lo..hi: 5 on 0..10 gives 0.5. The range is judged before the
  // value, so NaN on 2..2 gives the middle colour while NaN on 0..1 gives the lowest.
  const Row rows[] = {
      {5, 0, 10, 0.5f},   {0, 0, 10, 0.0f},     {10, 0, 10, 1.0f}, {-1, 0, 10, 0.0f}, {11, 0, 10, 1.0f},
      {kInf, 0, 1, 1.0f}, {-kInf, 0, 1, 0.0f},
      {3, 2, 2, 0.5f},    {3, 5, 1, 0.5f},      {3, nan, 1, 0.5f}, {3, 0, nan, 0.5f},  // no positive range
      {nan, 2, 2, 0.5f},  {nan, 0, 1, 0.0f},                                          // NaN: lowest colour
  };
  for (const Row& r : rows)
    ExpectColor(plot::ColorizeValue(r.v, r.lo, r.hi, plot::ImPlotColormap_Viridis),
                plot::SampleColormap(r.t, plot::ImPlotColormap_Viridis),
                std::to_string(r.v) + " on " + std::to_string(r.lo) + ".." + std::to_string(r.hi));
}

TEST(PlotColormaps, WorkWithoutAContext) {
  // A plain TEST makes no context of its own; the ASSERT stops here if an earlier test left one
  // current, because the checks below would then prove nothing.
  ASSERT_EQ(plot::GetCurrentContext(), nullptr);
  EXPECT_EQ(plot::GetColormapIndex("Jet"), plot::ImPlotColormap_Jet);
  EXPECT_STREQ(plot::GetColormapName(plot::ImPlotColormap_Jet), "Jet");
  ExpectColor(plot::SampleColormap(0.0f), Hex(0x4C72B0), "default is Deep");
  ExpectColor(plot::SampleColormap(0.0f, 99), Hex(0x4C72B0), "out of range index");
  // Without a context, push and pop must do nothing and not crash; the sample after them shows
  // that the default did not change.
  plot::PushColormap(plot::ImPlotColormap_Viridis);  // nothing to push onto
  plot::PopColormap();
  ExpectColor(plot::SampleColormap(0.0f), Hex(0x4C72B0), "still Deep");
}

// The fixture gives each test a fresh context, so maps left pushed by one test cannot reach the
// next. It needs a suite name of its own because GoogleTest does not allow TEST and TEST_F in one
// suite.
class PlotColormapStack : public PlotTest {};

TEST_F(PlotColormapStack, PushedMapIsTheDefaultUntilPopped) {
  ExpectColor(plot::SampleColormap(0.0f), Hex(0x4C72B0), "Deep first");
  plot::PushColormap(plot::ImPlotColormap_Viridis);
  ExpectColor(plot::SampleColormap(1.0f), Hex(0xFDE725), "pushed Viridis");
  ExpectColor(plot::SampleColormap(1.0f, -1), Hex(0xFDE725), "IMPLOT_AUTO");
  ExpectColor(plot::ColorizeValue(0, 0, 1), Hex(0x440154), "colorize in the pushed map");
  // Pushing Deep for a bad index, instead of ignoring the call, keeps pushes and pops paired for
  // the caller.
  plot::PushColormap(99);  // an unknown index pushes Deep
  ExpectColor(plot::SampleColormap(0.0f), Hex(0x4C72B0), "unknown pushed");
  // Two maps are on the stack and five are popped, so the pop must stop at empty.
  plot::PopColormap(5);  // more pops than pushes
  ExpectColor(plot::SampleColormap(0.0f), Hex(0x4C72B0), "back to Deep");
  // Had the depth gone below zero, this push would not become the current map.
  plot::PushColormap(plot::ImPlotColormap_Greys);
  ExpectColor(plot::SampleColormap(0.0f), Hex(0xFFFFFF), "usable after extra pops");
  plot::PopColormap();
}

}  // namespace
}  // namespace pt
