// Plotting layer over Dear ImGui 1.86.
//
// Index:
//   - Colormap tables and sampling
//   - Ranges, ticks and text
//   - Context
//   - BeginPlot, set-up, layout and input
//   - Items (a heatmap as one texture when the renderer makes them, else a rectangle per cell)
//   - EndPlot: legend, mouse read-out, context menu, fitting
//   - Colour scale
//   - Colormaps
//   - Next-plot hooks
#define IMGUI_DEFINE_MATH_OPERATORS
#include "plot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace lumra_gui::plot {
namespace {

// ---------------------------------------------------------------------------
// Colormap tables and sampling
// ---------------------------------------------------------------------------

struct Colormap {
  // GetColormapIndex matches this with strcmp, so upper and lower case matter.
  const char* name;
  const unsigned* keys;  // 0xRRGGBB
  // Sample reads keys[i + 1] on a blended map, so such a map needs at least two keys.
  int count;
  bool qualitative;      // steps of equal width instead of linear between keys
};

// seaborn "deep".
constexpr unsigned kDeep[] = {0x4C72B0, 0xDD8452, 0x55A868, 0xC44E52, 0x8172B3,
                              0x937860, 0xDA8BC3, 0x8C8C8C, 0xCCB974, 0x64B5CD};
// ColorBrewer "Set1", "Pastel1" and "Paired".
constexpr unsigned kDark[] = {0xE41A1C, 0x377EB8, 0x4DAF4A, 0x984EA3, 0xFF7F00,
                              0xFFFF33, 0xA65628, 0xF781BF, 0x999999};
constexpr unsigned kPastel[] = {0xFBB4AE, 0xB3CDE3, 0xCCEBC5, 0xDECBE4, 0xFED9A6,
                                0xFFFFCC, 0xE5D8BD, 0xFDDAEC, 0xF2F2F2};
constexpr unsigned kPaired[] = {0xA6CEE3, 0x1F78B4, 0xB2DF8A, 0x33A02C, 0xFB9A99, 0xE31A1C,
                                0xFDBF6F, 0xFF7F00, 0xCAB2D6, 0x6A3D9A, 0xFFFF99, 0xB15928};
// Eleven even stops (t = 0, 0.1, ..., 1) of matplotlib's published maps and of the classic
// hot, cool, pink and jet definitions.
constexpr unsigned kViridis[] = {0x440154, 0x482575, 0x414487, 0x345F8D, 0x2A788E, 0x21908C,
                                 0x22A884, 0x43BF71, 0x7AD151, 0xBCDF27, 0xFDE725};
constexpr unsigned kPlasma[] = {0x0D0887, 0x42039D, 0x6A00A8, 0x900EA3, 0xB12A90, 0xCB4778,
                                0xE16462, 0xF2834C, 0xFCA636, 0xFCCE25, 0xF0F921};
constexpr unsigned kHot[] = {0x0B0000, 0x4E0000, 0x900000, 0xD30000, 0xFF1700, 0xFF5A00,
                             0xFF9D00, 0xFFE000, 0xFFFF36, 0xFFFF9B, 0xFFFFFF};
constexpr unsigned kCool[] = {0x00FFFF, 0x1AE6FF, 0x33CCFF, 0x4DB3FF, 0x6699FF, 0x8080FF,
                              0x9966FF, 0xB34DFF, 0xCC33FF, 0xE619FF, 0xFF00FF};
constexpr unsigned kPink[] = {0x1E0000, 0x684242, 0x915D5D, 0xB07272, 0xC68B84, 0xD0AB93,
                              0xDAC6A1, 0xE4DEAE, 0xEDEDC6, 0xF6F6E4, 0xFFFFFF};
constexpr unsigned kJet[] = {0x000080, 0x0000F3, 0x004DFF, 0x00B3FF, 0x29FFCE, 0x7BFF7B,
                             0xCEFF29, 0xFFC600, 0xFF6800, 0xF30900, 0x800000};
// The first and last key are equal, so the colours close into a ring: t = 0 and t = 1 look the
// same.
constexpr unsigned kTwilight[] = {0xE2D9E2, 0xA6BFCB, 0x6D90C0, 0x5F58B0, 0x541E7D, 0x2F1437,
                                  0x63194B, 0x9E3B50, 0xC0745D, 0xD0B29D, 0xE2D9E2};
// ColorBrewer's 11-class diverging lists.
constexpr unsigned kRdBu[] = {0x67001F, 0xB2182B, 0xD6604D, 0xF4A582, 0xFDDBC7, 0xF7F7F7,
                              0xD1E5F0, 0x92C5DE, 0x4393C3, 0x2166AC, 0x053061};
constexpr unsigned kBrBG[] = {0x543005, 0x8C510A, 0xBF812D, 0xDFC27D, 0xF6E8C3, 0xF5F5F5,
                              0xC7EAE5, 0x80CDC1, 0x35978F, 0x01665E, 0x003C30};
constexpr unsigned kPiYG[] = {0x8E0152, 0xC51B7D, 0xDE77AE, 0xF1B6DA, 0xFDE0EF, 0xF7F7F7,
                              0xE6F5D0, 0xB8E186, 0x7FBC41, 0x4D9221, 0x276419};
constexpr unsigned kSpectral[] = {0x9E0142, 0xD53E4F, 0xF46D43, 0xFDAE61, 0xFEE08B, 0xFFFFBF,
                                  0xE6F598, 0xABDDA4, 0x66C2A5, 0x3288BD, 0x5E4FA2};
constexpr unsigned kGreys[] = {0xFFFFFF, 0x000000};

// The count is taken from the array itself, so a key list can grow or shrink without a second edit
// here.
#define LUMRA_CMAP(name, keys, qual) {name, keys, static_cast<int>(IM_ARRAYSIZE(keys)), qual}
// Indexed directly by ImPlotColormap value, so the rows must stand in the order of that enum. A
// missing row would leave a null name, on which the strcmp in GetColormapIndex would fail.
constexpr Colormap kColormaps[ImPlotColormap_COUNT] = {
    LUMRA_CMAP("Deep", kDeep, true),         LUMRA_CMAP("Dark", kDark, true),
    LUMRA_CMAP("Pastel", kPastel, true),     LUMRA_CMAP("Paired", kPaired, true),
    LUMRA_CMAP("Viridis", kViridis, false),  LUMRA_CMAP("Plasma", kPlasma, false),
    LUMRA_CMAP("Hot", kHot, false),          LUMRA_CMAP("Cool", kCool, false),
    LUMRA_CMAP("Pink", kPink, false),        LUMRA_CMAP("Jet", kJet, false),
    LUMRA_CMAP("Twilight", kTwilight, false), LUMRA_CMAP("RdBu", kRdBu, false),
    LUMRA_CMAP("BrBG", kBrBG, false),        LUMRA_CMAP("PiYG", kPiYG, false),
    LUMRA_CMAP("Spectral", kSpectral, false), LUMRA_CMAP("Greys", kGreys, false),
};
#undef LUMRA_CMAP

// The current context. The first CreateContext sets it, SetCurrentContext replaces it, and it is
// null again once that context is destroyed.
ImPlotContext* g_ctx = nullptr;

// An index outside the table falls back to the context's current map, and to Deep when there is no
// context or its own index is out of range too. NextItemColor relies on this when it passes
// IMPLOT_AUTO.
const Colormap& ResolveColormap(ImPlotColormap cmap) {
  if (cmap >= 0 && cmap < ImPlotColormap_COUNT) return kColormaps[cmap];
  if (g_ctx && g_ctx->Colormap >= 0 && g_ctx->Colormap < ImPlotColormap_COUNT) return kColormaps[g_ctx->Colormap];
  return kColormaps[ImPlotColormap_Deep];
}

// Splits a key into bytes and scales them to 0..1 at full opacity: 0xDD8452 gives 221/255, 132/255
// and 82/255, about 0.87, 0.52 and 0.32.
ImVec4 KeyColor(unsigned key) {
  return ImVec4(((key >> 16) & 0xFF) / 255.0f, ((key >> 8) & 0xFF) / 255.0f, (key & 0xFF) / 255.0f, 1.0f);
}

ImVec4 Sample(const Colormap& map, float t) {
  if (!(t >= 0.0f)) t = 0.0f;  // NaN too
  if (t > 1.0f) t = 1.0f;
  if (map.qualitative) {
    // With 10 keys, t = 0.25 gives 2.5 and so key 2. At t = 1 the product is 10, one past the end,
    // which the min brings back to key 9.
    const int i = std::min(map.count - 1, static_cast<int>(t * static_cast<float>(map.count)));
    return KeyColor(map.keys[i]);
  }
  // With 11 keys, t = 0.25 lies at 2.5, halfway between keys 2 and 3. At t = 1 the min holds i at
  // 9 and f becomes 1, which yields key 10 exactly without reading past it.
  const float pos = t * static_cast<float>(map.count - 1);
  const int i = std::min(map.count - 2, static_cast<int>(pos));
  const float f = pos - static_cast<float>(i);
  const ImVec4 a = KeyColor(map.keys[i]), b = KeyColor(map.keys[i + 1]);
  return ImVec4(a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f, 1.0f);
}

// Places value on the scale as 0..1: 15 on a scale from 10 to 30 gives 0.25, and values beyond the
// ends take the end colours. Sample takes the result as its t.
float ScaleT(double value, double scale_min, double scale_max) {
  const double range = scale_max - scale_min;
  // Without a usable scale the answer is the middle for whatever value comes in, which is also the
  // single colour ColormapScale then fills its bar with.
  if (!(range > 0.0)) return 0.5f;  // zero, negative or NaN
  const double t = (value - scale_min) / range;
  // NaN is passed on as such, and Sample turns it into t = 0, so a NaN cell shows the map's first
  // colour.
  if (std::isnan(t)) return std::numeric_limits<float>::quiet_NaN();
  return static_cast<float>(std::clamp(t, 0.0, 1.0));
}

// Takes the map's keys in turn without blending, even on a continuous map, and starts over at the
// end: with Deep's ten keys the eleventh line has the colour of the first. BeginPlot resets the
// counter, so a line keeps its colour while the order of the calls stays the same.
ImU32 NextItemColor(ImPlotPlot& plot) {
  const Colormap& map = ResolveColormap(IMPLOT_AUTO);
  const int i = plot.NextColor++ % map.count;
  return ImGui::ColorConvertFloat4ToU32(KeyColor(map.keys[i]));
}

// ---------------------------------------------------------------------------
// Ranges, ticks and text
// ---------------------------------------------------------------------------

constexpr float kPlotPadding = 10.0f;   // frame edge to content
constexpr float kLabelPadding = 5.0f;   // between labels, ticks and the data area
constexpr float kTickLength = 4.0f;
// A data area 400 pixels wide thus asks for about 4 ticks; the rounding of the step in
// ComputeTicks decides the real number.
constexpr float kTickSpacingX = 100.0f; // pixels per tick wanted
constexpr float kTickSpacingY = 50.0f;
// A longer list is dropped altogether by ComputeTicks, not cut.
constexpr int kMaxTicks = 1000;
constexpr float kZoomStep = 1.2f;       // span factor per wheel notch
// PlotLine repeats the last point of a full chunk at the start of the next one, so this must be at
// least 2.
constexpr int kLineChunk = 2048;        // points per polyline call
const ImVec2 kDefaultPlotSize(400, 300);
const ImVec2 kDefaultScaleSize(100, 300);

bool Finite(double v) { return std::isfinite(v); }

// A range with finite ends and a positive finite span; prev when none can be made.
ImPlotRange MakeRange(double lo, double hi, const ImPlotRange& prev) {
  if (!Finite(lo) || !Finite(hi)) return prev;
  if (lo > hi) std::swap(lo, hi);
  // Catches ends that are equal, a span that overflows, and one so small beside the values that
  // double precision could hardly divide it into ticks and pixels.
  if (!(hi - lo > 0.0) || !Finite(hi - lo) || (hi - lo) <= std::fabs(lo + hi) * 1e-12) {
    // Halving before adding keeps the centre finite for very large ends. The range is then opened
    // by a tenth of the centre to both sides: 5..5 becomes 4.5..5.5, while 0..0 becomes -0.5..0.5.
    const double c = lo * 0.5 + hi * 0.5;
    const double half = c != 0.0 ? std::fabs(c) * 0.1 : 0.5;
    lo = c - half;
    hi = c + half;
    // The opened range can still fail: near the largest double an end overflows, and near the
    // smallest the added tenth rounds to 0.
    if (!(hi - lo > 0.0) || !Finite(hi - lo)) return prev;
  }
  return ImPlotRange{lo, hi};
}

// Round tick values over range, about one per spacing pixels; none for a degenerate range.
void ComputeTicks(const ImPlotRange& range, float pixels, float spacing, std::vector<double>& out) {
  // Cleared before the early returns, so a caller that reuses one vector for several axes does not
  // see the ticks of the previous one.
  out.clear();
  const double span = range.Max - range.Min;
  if (!(span > 0.0) || !Finite(span) || !(pixels > 0.0f)) return;
  const double wanted = std::max(1.0, std::floor(static_cast<double>(pixels) / spacing));
  // The raw step is rounded to 1, 2, 5 or 10 times a power of ten. For -3..7 over 400 pixels at
  // 100 per tick, wanted is 4, raw is 2.5, mag is 1 and the step becomes 2, which gives the ticks
  // -2, 0, 2, 4 and 6.
  const double raw = span / wanted;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  const double norm = raw / mag;
  const double step = (norm < 1.5 ? 1.0 : norm < 3.0 ? 2.0 : norm < 7.0 ? 5.0 : 10.0) * mag;
  // On extremely small or large spans the power of ten can underflow to 0 or overflow, and the
  // divisions below would then be meaningless.
  if (!(step > 0.0) || !Finite(step)) return;
  // Counts in whole steps, rounded inwards, so the ticks stay inside the range.
  const double first = std::ceil(range.Min / step);
  const double last = std::floor(range.Max / step);
  // No multiple of the step need fall in the range: 0.1..1.7 with one tick wanted has the step 2,
  // so first is 1 and last is 0. The difference is tested as a double, before the cast to int
  // below could overflow.
  if (!Finite(first) || !Finite(last) || last < first || last - first >= kMaxTicks) return;
  // Counted, since far from 0 adding 1 to first may leave it unchanged.
  const int count = static_cast<int>(last - first) + 1;
  for (int i = 0; i < count; ++i) {
    // Multiplying the index, rather than adding the step again and again, keeps rounding errors
    // from piling up along the axis.
    double v = (first + i) * step;
    if (std::fabs(v) < step * 1e-9) v = 0.0;  // no "-0" or "1e-17" at the origin
    out.push_back(v);
  }
}

// The one argument handed to fmt is a double, so fmt may hold at most one conversion and it must
// be a floating-point one. Longer text is cut to size.
void FormatValue(char* buf, size_t size, const char* fmt, double v) { std::snprintf(buf, size, fmt, v); }

// Tick labels as "%g" writes them, with as many significant digits (6 at the
// least) as tell neighbouring ticks apart: on a nearly flat range six digits
// read the same at every tick.
void FormatTickLabels(const std::vector<double>& ticks, std::vector<std::string>& out) {
  // out[i] belongs to ticks[i]; the drawing loops index both lists together.
  out.resize(ticks.size());
  char buf[40];
  // Each round writes the whole list again, so the labels share one precision. For 1234567.1 and
  // 1234567.2 six and seven digits read alike, and eight tell them apart.
  for (int digits = 6;; ++digits) {
    bool distinct = true;
    for (size_t i = 0; i < ticks.size(); ++i) {
      std::snprintf(buf, sizeof buf, "%.*g", digits, ticks[i]);
      out[i] = buf;
      // Comparing neighbours is enough because ComputeTicks delivers its values in rising order.
      if (i > 0 && out[i] == out[i - 1]) distinct = false;
    }
    // The digit limit is what ends the loop when two ticks are the very same double, as can happen
    // far from 0. An empty list returns in the first round.
    if (distinct || digits >= std::numeric_limits<double>::max_digits10) return;
  }
}

// Pixel position of v on an axis.
float ToPixel(const ImPlotAxis& axis, double v) {
  // Linear in both directions: with PixMin 300 and PixMax 100, as on an upward y axis, the value
  // 2.5 on 0..10 lands at 300 - 0.25 * 200 = 250. The range must have a non-zero size, which
  // MakeRange and the zoom test in SetupLock keep up.
  return static_cast<float>(axis.PixMin + (v - axis.Range.Min) / axis.Range.Size() * (axis.PixMax - axis.PixMin));
}

// The inverse of ToPixel: pixel 250 on an axis from 300 to 100 is a quarter of the way, so 2.5 on
// 0..10. Pixels outside the data area give values beyond the range.
double ToPlot(const ImPlotAxis& axis, float pix) {
  const float span = axis.PixMax - axis.PixMin;
  if (span == 0.0f) return axis.Range.Min;
  return axis.Range.Min + (pix - axis.PixMin) / span * axis.Range.Size();
}

// Text turned a quarter to the left (read bottom to top), its baseline's start at origin's
// left edge: the text runs upwards from origin, its top edge at origin.x.
void AddTextVertical(ImDrawList* dl, ImVec2 origin, ImU32 col, const char* text, const char* text_end = nullptr) {
  ImFont* font = ImGui::GetFont();
  // Glyph boxes and advances are stored for the font's own size and have to be scaled to the size
  // in use.
  const float scale = ImGui::GetFontSize() / font->FontSize;
  if (!text_end) text_end = text + std::strlen(text);
  float pen = 0.0f;
  for (const char* s = text; s < text_end;) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, s, text_end);
    // Moves on by at least one byte, so the loop ends even if the decoder reports no length.
    s += n > 0 ? n : 1;
    if (c == 0) break;
    const ImFontGlyph* g = font->FindGlyph(static_cast<ImWchar>(c));
    if (!g) continue;
    if (g->Visible) {
      // The turn maps the glyph's x to minus y and its y to plus x. With origin (100, 200) and pen
      // 0, a glyph box of x 1..6 and y 2..10 covers x 102..110 and runs from y 199 up to y 194.
      const float x0 = g->X0 * scale + pen, x1 = g->X1 * scale + pen;
      const float y0 = g->Y0 * scale, y1 = g->Y1 * scale;
      // The reservation must match exactly the one quad written next, so it is made for visible
      // glyphs only. The texture coordinates point into the font atlas, which has to be the draw
      // list's current texture.
      dl->PrimReserve(6, 4);
      dl->PrimQuadUV(ImVec2(origin.x + y0, origin.y - x0), ImVec2(origin.x + y0, origin.y - x1),
                     ImVec2(origin.x + y1, origin.y - x1), ImVec2(origin.x + y1, origin.y - x0),
                     ImVec2(g->U0, g->V0), ImVec2(g->U1, g->V0), ImVec2(g->U1, g->V1), ImVec2(g->U0, g->V1), col);
    }
    // Invisible glyphs such as the space advance the pen too.
    pen += g->AdvanceX * scale;
  }
}

// Shown text stops at "##", so "Speed##left" reads "Speed". BeginPlot still hashes the whole
// string, which lets two plots show the same title.
const char* ShownEnd(const char* label) { return ImGui::FindRenderedTextEnd(label); }

ImU32 ColText() { return ImGui::GetColorU32(ImGuiCol_Text); }
ImU32 ColGrid() { return ImGui::GetColorU32(ImGuiCol_Text, 0.15f); }
ImU32 ColBorder() { return ImGui::GetColorU32(ImGuiCol_Border); }

}  // namespace

// ---------------------------------------------------------------------------
// Context
// ---------------------------------------------------------------------------

ImPlotContext* CreateContext() {
  auto* ctx = new ImPlotContext();
  ResetCtxForNextPlot(ctx);
  // A further context does not take over; the caller has to choose it with SetCurrentContext.
  if (!g_ctx) g_ctx = ctx;
  return ctx;
}

namespace {

// Must run while the backend that made the textures is still in place, since its Release and
// UserData are used. Clearing the cache makes later heatmaps build their textures anew.
void ReleaseTextures(ImPlotContext& ctx) {
  for (auto& [id, hc] : ctx.Heatmaps)
    if (hc.Texture && ctx.TextureBackend.Release) ctx.TextureBackend.Release(hc.Texture, ctx.TextureBackend.UserData);
  ctx.Heatmaps.clear();
}

}  // namespace

// Null stands for the current context. Destroying another one leaves the current context in force.
void DestroyContext(ImPlotContext* ctx) {
  if (!ctx) ctx = g_ctx;
  if (!ctx) return;
  ReleaseTextures(*ctx);
  if (ctx == g_ctx) g_ctx = nullptr;
  delete ctx;
}

ImPlotContext* GetCurrentContext() { return g_ctx; }
void SetCurrentContext(ImPlotContext* ctx) { g_ctx = ctx; }

// Non-null between a BeginPlot that returned true and its EndPlot.
ImPlotPlot* GetCurrentPlot() { return g_ctx ? g_ctx->CurrentPlot : nullptr; }

// Drops what was asked for the next plot. BeginPlot calls it when it returns false and EndPlot
// when it is done, so a request meant for a hidden plot does not reach the one after it. A request
// made between BeginPlot and EndPlot is dropped as well.
void ResetCtxForNextPlot(ImPlotContext* ctx) {
  if (!ctx) return;
  ctx->NextAxesToFit = false;
  ctx->NextFitPadding = ImVec2(0.0f, 0.0f);
  ctx->NextContextMenuCallback = nullptr;
  ctx->NextContextMenuUserData = nullptr;
  ctx->NextMouseTextCallback = nullptr;
  ctx->NextMouseTextUserData = nullptr;
}

// ---------------------------------------------------------------------------
// BeginPlot, set-up, layout and input
// ---------------------------------------------------------------------------

namespace {

// Derived from the plot's id and not from the id stack, so that SetupLock, which opens the popup,
// and EndPlot, which draws it, name the same one.
ImGuiID ContextMenuId(const ImPlotPlot& plot) { return ImHashStr("##PlotContext", 0, plot.ID); }

float MaxTickLabelWidth(const std::vector<double>& ticks) {
  std::vector<std::string> labels;
  FormatTickLabels(ticks, labels);
  float w = 0.0f;
  for (const std::string& l : labels) w = std::max(w, ImGui::CalcTextSize(l.c_str()).x);
  return w;
}

// Lays out the data area, handles the mouse and draws everything below the items. Runs once
// per frame, at the first item, GetPlotMousePos or EndPlot.
void SetupLock(ImPlotPlot& plot) {
  // The flag is set before the work and stays set until the next BeginPlot. From here on SetupAxis
  // is ignored, since the margins already depend on labels and flags.
  if (plot.SetupLocked) return;
  plot.SetupLocked = true;
  ImGuiContext& g = *GImGui;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float txt_h = ImGui::GetTextLineHeight();
  const ImRect& frame = plot.FrameRect;
  ImPlotAxis& x = plot.Axes[ImAxis_X1];

  // Data area: the title above, x ticks and label below, y axes beside.
  float top = frame.Min.y + kPlotPadding + (plot.Title.empty() ? 0.0f : txt_h + kLabelPadding);
  // For a frame of y 0..300 with text 13 high and neither title nor label, top is 10 and bottom is
  // 300 - 10 - 13 - 5 = 272.
  float bottom = frame.Max.y - kPlotPadding - txt_h - kLabelPadding - (x.Label.empty() ? 0.0f : txt_h + kLabelPadding);
  // Even a tiny frame keeps a data area one pixel high, so that panning does not divide by zero.
  bottom = std::max(bottom, top + 1.0f);
  std::vector<double> ticks;
  float left = frame.Min.x + kPlotPadding, right = frame.Max.x - kPlotPadding;
  float y_extent[ImAxis_COUNT] = {0, 0, 0};
  // The order matters: the height decides the y ticks, their labels decide the margins, and only
  // after that is the width of the data area known.
  for (int a = ImAxis_Y1; a < ImAxis_COUNT; ++a) {
    const ImPlotAxis& y = plot.Axes[a];
    if (!y.Enabled) continue;
    ComputeTicks(y.Range, bottom - top, kTickSpacingY, ticks);
    // A turned axis label takes its text height as width. The sum is kept per axis because the
    // drawing below places the labels by it.
    y_extent[a] = MaxTickLabelWidth(ticks) + kLabelPadding + (y.Label.empty() ? 0.0f : txt_h + kLabelPadding);
    if (y.Flags & ImPlotAxisFlags_Opposite)
      right -= y_extent[a];
    else
      left += y_extent[a];
  }
  right = std::max(right, left + 1.0f);
  plot.PlotRect = ImRect(left, top, right, bottom);
  const ImRect& area = plot.PlotRect;
  // The pixel spans must be set before the mouse is handled, as panning, zooming and ToPlot divide
  // by them.
  x.PixMin = area.Min.x;
  x.PixMax = area.Max.x;
  for (int a = ImAxis_Y1; a < ImAxis_COUNT; ++a) {
    plot.Axes[a].PixMin = area.Max.y;  // y grows upwards
    plot.Axes[a].PixMax = area.Min.y;
  }

  // Mouse: drag pans, wheel zooms about the mouse, double click fits, right click opens the menu.
  bool hovered = false, held = false;
  ImGui::ButtonBehavior(area, plot.ID, &hovered, &held, ImGuiButtonFlags_MouseButtonLeft);
  // Claims the wheel for the plot, so that zooming does not also scroll the window around it.
  if (hovered) ImGui::SetItemUsingMouseWheel();
  plot.Hovered = hovered || (held && area.Contains(g.IO.MousePos));
  plot.Held = held;
  const ImVec2 delta = g.IO.MouseDelta;
  // The press frame's delta is the jump to where the click landed, not a drag.
  const bool pressed_now = g.IO.MouseClicked[ImGuiMouseButton_Left];
  if (held && !pressed_now && (delta.x != 0.0f || delta.y != 0.0f)) {
    for (int a = 0; a < ImAxis_COUNT; ++a) {
      ImPlotAxis& ax = plot.Axes[a];
      if (!ax.Enabled) continue;
      const float d = a == ImAxis_X1 ? delta.x : delta.y;
      // Moves the range against the mouse so the data follow it: 20 pixels to the right on 0..10
      // over 200 pixels shift the range by -1, to -1..9. On y axes PixMax - PixMin is negative,
      // which turns the sign as screen y requires.
      const double shift = -static_cast<double>(d) / (ax.PixMax - ax.PixMin) * ax.Range.Size();
      // Passing the old range as prev leaves the axis where it is if the move overflows.
      ax.Range = MakeRange(ax.Range.Min + shift, ax.Range.Max + shift, ax.Range);
    }
  }
  if (hovered && g.IO.MouseWheel != 0.0f) {
    // One notch forward gives 1 / 1.2, so the span shrinks to about 83 %; two notches back give
    // 1.44.
    const double f = std::pow(static_cast<double>(kZoomStep), -static_cast<double>(g.IO.MouseWheel));
    for (int a = 0; a < ImAxis_COUNT; ++a) {
      ImPlotAxis& ax = plot.Axes[a];
      if (!ax.Enabled) continue;
      const double m = ToPlot(ax, a == ImAxis_X1 ? g.IO.MousePos.x : g.IO.MousePos.y);
      // Both ends move towards or away from the value under the mouse, which therefore stays at
      // its pixel. At the value 5 on 0..10 one notch forward gives about 0.83..9.17.
      const double lo = m - (m - ax.Range.Min) * f, hi = m + (ax.Range.Max - m) * f;
      // A zoom that would collapse or overflow the range is refused.
      if (Finite(lo) && Finite(hi) && hi - lo > std::fabs(lo + hi) * 1e-12 && Finite(hi - lo))
        ax.Range = ImPlotRange{lo, hi};
    }
  }
  // Has to come before the loop that arms FitThisFrame below, so that this very frame's items are
  // measured.
  if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) plot.FitPending = true;
  // A right press that travelled as far as the drag threshold does not count as a click. Both
  // sides are squared, which saves the root.
  if (hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right) &&
      g.IO.MouseDragMaxDistanceSqr[ImGuiMouseButton_Right] < g.IO.MouseDragThreshold * g.IO.MouseDragThreshold)
    ImGui::OpenPopupEx(ContextMenuId(plot));
  for (int a = 0; a < ImAxis_COUNT; ++a) {
    ImPlotAxis& ax = plot.Axes[a];
    // Taken after panning and zooming, so the read-out agrees with the ranges the items are drawn
    // with.
    plot.MousePos[a] = ToPlot(ax, a == ImAxis_X1 ? g.IO.MousePos.x : g.IO.MousePos.y);
    // The items of this frame gather the extents to fit (an axis shown anew fits itself).
    if (ax.Enabled && (plot.FitPending || !ax.WasEnabled)) {
      ax.FitThisFrame = true;
      // Starting from an empty extent lets the first finite value set both ends. If none comes,
      // FitMin stays above FitMax and ApplyFit leaves the axis alone.
      ax.FitMin = std::numeric_limits<double>::infinity();
      ax.FitMax = -std::numeric_limits<double>::infinity();
    }
  }

  // Grid, ticks and labels over the window's own background: a software renderer pays for
  // every layer of pixels, and a raster view would fill the area three times over.
  if (!plot.Title.empty()) {
    const ImVec2 ts = ImGui::CalcTextSize(plot.Title.c_str());
    dl->AddText(ImVec2(frame.GetCenter().x - ts.x * 0.5f, frame.Min.y + kPlotPadding), ColText(), plot.Title.c_str());
  }
  std::vector<std::string> labels;
  // The y axes above have used this same vector; here it is filled for x, with the range as the
  // mouse has left it.
  ComputeTicks(x.Range, area.GetWidth(), kTickSpacingX, ticks);
  FormatTickLabels(ticks, labels);
  for (size_t i = 0; i < ticks.size(); ++i) {
    const float px = ToPixel(x, ticks[i]);
    if (!(x.Flags & ImPlotAxisFlags_NoGridLines)) dl->AddLine(ImVec2(px, area.Min.y), ImVec2(px, area.Max.y), ColGrid());
    dl->AddLine(ImVec2(px, area.Max.y), ImVec2(px, area.Max.y - kTickLength), ColText());
    const char* label = labels[i].c_str();
    dl->AddText(ImVec2(px - ImGui::CalcTextSize(label).x * 0.5f, area.Max.y + kLabelPadding), ColText(), label);
  }
  if (!x.Label.empty()) {
    const ImVec2 ls = ImGui::CalcTextSize(x.Label.c_str());
    dl->AddText(ImVec2(area.GetCenter().x - ls.x * 0.5f, area.Max.y + kLabelPadding + txt_h + kLabelPadding), ColText(),
                x.Label.c_str());
  }
  // These edges walk outwards: an axis on a side that is already taken starts beyond the labels of
  // the one before it.
  float left_edge = area.Min.x, right_edge = area.Max.x;
  for (int a = ImAxis_Y1; a < ImAxis_COUNT; ++a) {
    const ImPlotAxis& y = plot.Axes[a];
    if (!y.Enabled) continue;
    const bool opp = (y.Flags & ImPlotAxisFlags_Opposite) != 0;
    const float edge = opp ? right_edge : left_edge;
    const float dir = opp ? 1.0f : -1.0f;
    // Computed again rather than kept from the layout pass, since the mouse may have changed the
    // range in between.
    ComputeTicks(y.Range, area.GetHeight(), kTickSpacingY, ticks);
    FormatTickLabels(ticks, labels);
    for (size_t i = 0; i < ticks.size(); ++i) {
      const float py = ToPixel(y, ticks[i]);
      if (!(y.Flags & ImPlotAxisFlags_NoGridLines)) dl->AddLine(ImVec2(area.Min.x, py), ImVec2(area.Max.x, py), ColGrid());
      dl->AddLine(ImVec2(edge, py), ImVec2(edge - dir * kTickLength, py), ColText());
      const char* label = labels[i].c_str();
      const float w = ImGui::CalcTextSize(label).x;
      dl->AddText(ImVec2(opp ? edge + kLabelPadding : edge - kLabelPadding - w, py - txt_h * 0.5f), ColText(), label);
    }
    if (!y.Label.empty()) {
      const float ls = ImGui::CalcTextSize(y.Label.c_str()).x;
      // AddTextVertical wants the left side of the text: on the right that is one text height
      // inside the outer end of the margin, on the left it is the outer end itself.
      const float outer = opp ? edge + y_extent[a] - txt_h : edge - y_extent[a];
      // The text runs upwards, so it starts half its length below the centre.
      AddTextVertical(dl, ImVec2(outer, area.GetCenter().y + ls * 0.5f), ColText(), y.Label.c_str());
    }
    if (opp)
      right_edge += y_extent[a];
    else
      left_edge -= y_extent[a];
  }
  // Holds the items inside the data area until EndPlot pops it. The two stay balanced because
  // EndPlot locks the set-up itself when no item did.
  ImGui::PushClipRect(area.Min, area.Max, true);
}

// The way in for whatever draws items or reads the mouse: the first call in a frame fixes the
// set-up and lays the plot out. Null outside a plot.
ImPlotPlot* LockedPlot() {
  if (!g_ctx || !g_ctx->CurrentPlot) return nullptr;
  SetupLock(*g_ctx->CurrentPlot);
  return g_ctx->CurrentPlot;
}

}  // namespace

// EndPlot belongs to a call that returned true and must be left out after false. In the nested
// case it would end the outer plot, which is still the current one.
bool BeginPlot(const char* title_id, const ImVec2& size, ImPlotFlags flags) {
  IM_ASSERT(g_ctx && "no plot context");
  if (!g_ctx) return false;
  if (g_ctx->CurrentPlot) {
    std::fprintf(stderr, "BeginPlot() called inside another plot\n");
    ResetCtxForNextPlot(g_ctx);
    return false;
  }
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) {
    ResetCtxForNextPlot(g_ctx);
    return false;
  }
  const ImGuiID id = window->GetID(title_id);
  // The entry stays in the context between frames and carries the axis ranges and a pending fit;
  // what belongs to one frame is reset below.
  ImPlotPlot& plot = g_ctx->Plots[id];
  plot.ID = id;
  plot.Flags = flags;
  plot.Title.assign(title_id, ShownEnd(title_id));
  // Sets the request without ever clearing it here, and does so before the visibility test. A fit
  // asked for a plot that is scrolled away thus waits until the plot is shown.
  if (g_ctx->NextAxesToFit) plot.FitPending = true;
  plot.FitPadding = g_ctx->NextFitPadding;
  plot.ContextMenuCallback = g_ctx->NextContextMenuCallback;
  plot.ContextMenuUserData = g_ctx->NextContextMenuUserData;
  plot.MouseTextCallback = g_ctx->NextMouseTextCallback;
  plot.MouseTextUserData = g_ctx->NextMouseTextUserData;

  const ImVec2 frame_size = ImGui::CalcItemSize(size, kDefaultPlotSize.x, kDefaultPlotSize.y);
  plot.FrameRect = ImRect(window->DC.CursorPos, window->DC.CursorPos + frame_size);
  ImGui::ItemSize(plot.FrameRect);
  // ImGui never clips the nav-focused item; a plot off the window is clipped all the same.
  const bool shown = ImGui::ItemAdd(plot.FrameRect, plot.ID, &plot.FrameRect, ImGuiItemFlags_NoNav) &&
                     !ImGui::IsClippedEx(plot.FrameRect, 0);
  // Saved now because widgets inside the plot replace ImGui's last item; EndPlot puts this one
  // back.
  plot.FrameItem = GImGui->LastItemData;
  if (!shown) {
    ResetCtxForNextPlot(g_ctx);
    return false;
  }
  for (int a = 0; a < ImAxis_COUNT; ++a) {
    ImPlotAxis& ax = plot.Axes[a];
    // Must be read before Enabled is reset. It holds the state of the last shown frame, by which
    // SetupLock finds an axis that has just been switched on.
    ax.WasEnabled = ax.Enabled;
    // The second y axis is off until SetupAxis asks for it, and that has to happen in each frame.
    ax.Enabled = a != ImAxis_Y2;
    ax.Flags = ImPlotAxisFlags_None;
    ax.Label.clear();
    ax.FitThisFrame = false;
  }
  plot.CurrentX = ImAxis_X1;
  plot.CurrentY = ImAxis_Y1;
  plot.SetupLocked = false;
  plot.Hovered = plot.Held = false;
  plot.Items.clear();
  plot.NextColor = 0;
  // Heatmaps are known by their order in the plot, so counting from 0 again lets the first one
  // find its texture of the last frame.
  plot.NextHeatmap = 0;
  g_ctx->CurrentPlot = &plot;
  // Paired with the PopID in EndPlot; widgets inside the plot get ids below the plot's.
  ImGui::PushOverrideID(plot.ID);
  return true;
}

// Counts only between BeginPlot and the first item or mouse query; later calls are ignored without
// a message. It also switches the axis on, replaces its flags, and clears the label when given
// null.
void SetupAxis(ImAxis axis, const char* label, ImPlotAxisFlags flags) {
  ImPlotPlot* plot = GetCurrentPlot();
  if (!plot || plot->SetupLocked || axis < 0 || axis >= ImAxis_COUNT) return;
  ImPlotAxis& ax = plot->Axes[axis];
  ax.Enabled = true;
  ax.Flags = flags;
  if (label)
    ax.Label.assign(label, ShownEnd(label));
  else
    ax.Label.clear();
}

void SetupAxes(const char* x_label, const char* y_label, ImPlotAxisFlags x_flags, ImPlotAxisFlags y_flags) {
  SetupAxis(ImAxis_X1, x_label, x_flags);
  SetupAxis(ImAxis_Y1, y_label, y_flags);
}

// Chooses the axes for the items that follow, until the next BeginPlot returns to X1 and Y1. A
// request for Y2 is ignored unless SetupAxis has enabled it first.
void SetAxes(ImAxis x_axis, ImAxis y_axis) {
  ImPlotPlot* plot = GetCurrentPlot();
  if (!plot) return;
  if (x_axis == ImAxis_X1) plot->CurrentX = x_axis;
  if ((y_axis == ImAxis_Y1 || y_axis == ImAxis_Y2) && plot->Axes[y_axis].Enabled) plot->CurrentY = y_axis;
}

void SetNextAxesToFit() {
  if (g_ctx) g_ctx->NextAxesToFit = true;
}

// The padding is a share of the fitted span added at both ends: 0.05 turns 0..10 into -0.5..10.5.
// Like the other next-plot settings it must be given anew for each plot.
void SetNextFitPadding(const ImVec2& padding) {
  if (g_ctx) g_ctx->NextFitPadding = padding;
}

// Locks the set-up, so SetupAxis has to come before it. Outside a plot both coordinates are NaN;
// an axis argument that names no matching axis means the current one.
ImPlotPoint GetPlotMousePos(ImAxis x_axis, ImAxis y_axis) {
  ImPlotPlot* plot = LockedPlot();
  if (!plot) return ImPlotPoint(std::nan(""), std::nan(""));
  if (x_axis != ImAxis_X1) x_axis = plot->CurrentX;
  if (y_axis != ImAxis_Y1 && y_axis != ImAxis_Y2) y_axis = plot->CurrentY;
  return ImPlotPoint(plot->MousePos[x_axis], plot->MousePos[y_axis]);
}

// ---------------------------------------------------------------------------
// Items
// ---------------------------------------------------------------------------

namespace {

// Starts a line: its colour and legend entry.
ImU32 BeginItem(ImPlotPlot& plot, const char* label_id) {
  // Taken before the label is looked at, so a line hidden from the legend by "##" still uses up a
  // colour.
  const ImU32 col = NextItemColor(plot);
  const char* end = ShownEnd(label_id);
  if (end != label_id) {
    const std::string label(label_id, end);
    // Lines that share a label share one legend entry, which keeps the colour of the first of
    // them.
    const bool listed = std::any_of(plot.Items.begin(), plot.Items.end(),
                                    [&](const ImPlotLegendItem& it) { return it.Label == label; });
    if (!listed) plot.Items.push_back(ImPlotLegendItem{label, col});
  }
  return col;
}

// Does nothing unless the axis is being fitted in this frame, so callers need not ask. NaN and
// infinite values are passed over, as one of them would spoil the extent.
void Extend(ImPlotAxis& ax, double v) {
  if (!ax.FitThisFrame || !Finite(v)) return;
  ax.FitMin = std::min(ax.FitMin, v);
  ax.FitMax = std::max(ax.FitMax, v);
}

}  // namespace

void PlotLine(const char* label_id, const float* xs, const float* ys, int count) {
  ImPlotPlot* plot = LockedPlot();
  if (!plot) return;
  // Done before the data are checked: a line without points keeps its colour and legend entry, and
  // the lines after it do not change colour when its data come or go.
  const ImU32 col = BeginItem(*plot, label_id);
  if (!xs || !ys || count <= 0) return;
  ImPlotAxis& ax = plot->Axes[plot->CurrentX];
  ImPlotAxis& ay = plot->Axes[plot->CurrentY];
  ImDrawList* dl = ImGui::GetWindowDrawList();
  std::vector<ImVec2> run;
  run.reserve(std::min(count, kLineChunk));
  auto flush = [&] {
    // A run of one point draws nothing. That is the case for a lone sample between two gaps, and
    // for the repeated point when the data end exactly at a chunk's end.
    if (run.size() >= 2) dl->AddPolyline(run.data(), static_cast<int>(run.size()), col, ImDrawFlags_None, 1.0f);
    run.clear();
  };
  for (int i = 0; i < count; ++i) {
    const double x = xs[i], y = ys[i];
    // A NaN or infinite sample cuts the line in two instead of being bridged.
    if (!Finite(x) || !Finite(y)) {
      flush();
      continue;
    }
    Extend(ax, x);
    Extend(ay, y);
    run.push_back(ImVec2(ToPixel(ax, x), ToPixel(ay, y)));
    // With 5000 points the chunks cover 0..2047, 2047..4094 and 4094..4999.
    if (static_cast<int>(run.size()) == kLineChunk) {
      const ImVec2 last = run.back();
      flush();
      run.push_back(last);  // the next chunk starts where this one ended
    }
  }
  flush();
}

namespace {

// Unlike ==, this finds a NaN equal to itself, so a heatmap with a NaN scale is not rebuilt in
// each frame.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Gives back the textures of heatmaps no longer drawn; once per frame.
void SweepHeatmaps(ImPlotContext& ctx) {
  const int frame = ImGui::GetFrameCount();
  if (ctx.HeatmapSweepFrame == frame) return;
  ctx.HeatmapSweepFrame = frame;
  for (auto it = ctx.Heatmaps.begin(); it != ctx.Heatmaps.end();) {
    // An entry last drawn in frame 100 goes as soon as the frame number exceeds 100 +
    // kHeatmapKeepFrames, so a heatmap hidden for a moment keeps its texture.
    if (it->second.LastFrame < frame - kHeatmapKeepFrames) {
      if (it->second.Texture && ctx.TextureBackend.Release)
        ctx.TextureBackend.Release(it->second.Texture, ctx.TextureBackend.UserData);
      // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
      it = ctx.Heatmaps.erase(it);
    } else {
      ++it;
    }
  }
}

// The heatmap's texture, remade when what it shows changed; null when there is no backend or
// the renderer refused the picture.
ImTextureID HeatmapTexture(ImPlotPlot& plot, const Colormap& map, int cmap, const float* values, int rows, int cols,
                           double scale_min, double scale_max) {
  ImPlotContext& ctx = *g_ctx;
  const ImPlotTextureBackend& be = ctx.TextureBackend;
  if (!be.Update) return nullptr;
  SweepHeatmaps(ctx);
  // The nth heatmap of a plot is its identity. If the calls change order, the comparison below
  // fails and the textures are made anew.
  const int ordinal = plot.NextHeatmap++;
  ImPlotHeatmapCache& hc = ctx.Heatmaps[ImHashData(&ordinal, sizeof ordinal, plot.ID)];
  hc.LastFrame = ImGui::GetFrameCount();
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  // The sizes are compared before the memcmp, which may read n floats only if the cache holds that
  // many. Comparing bytes also makes NaN cells match.
  const bool same = hc.Rows == rows && hc.Cols == cols && hc.Colormap == cmap && SameBits(hc.ScaleMin, scale_min) &&
                    SameBits(hc.ScaleMax, scale_max) && hc.Values.size() == n &&
                    std::memcmp(hc.Values.data(), values, n * sizeof(float)) == 0;
  // After a refusal this is null again: the renderer is not asked a second time for the same
  // picture, and PlotHeatmap draws rectangles.
  if (same) return hc.Texture;
  // A copy is needed because the caller may overwrite its own array between frames, which a kept
  // pointer could not reveal.
  hc.Values.assign(values, values + n);
  hc.Rows = rows;
  hc.Cols = cols;
  hc.Colormap = cmap;
  hc.ScaleMin = scale_min;
  hc.ScaleMax = scale_max;
  std::vector<unsigned char> rgba(n * 4);
  for (size_t i = 0; i < n; ++i) {
    const ImU32 c = ImGui::ColorConvertFloat4ToU32(Sample(map, ScaleT(values[i], scale_min, scale_max)));
    // Unpacked by ImGui's shifts, so the bytes come out as R, G, B, A whichever way ImU32 is
    // packed. Row 0 comes first and is the top of the picture.
    rgba[i * 4 + 0] = static_cast<unsigned char>(c >> IM_COL32_R_SHIFT);
    rgba[i * 4 + 1] = static_cast<unsigned char>(c >> IM_COL32_G_SHIFT);
    rgba[i * 4 + 2] = static_cast<unsigned char>(c >> IM_COL32_B_SHIFT);
    rgba[i * 4 + 3] = 255;
  }
  // The old texture goes in and the one to use from now on comes out. On null the old one is given
  // back below, so the cache does not keep a picture that no longer matches its values.
  ImTextureID tex = be.Update(hc.Texture, rgba.data(), cols, rows, be.UserData);
  if (!tex && hc.Texture && be.Release) be.Release(hc.Texture, be.UserData);
  hc.Texture = tex;
  hc.Refused = tex == nullptr;
  return tex;
}

}  // namespace

void PlotHeatmap(const char* label_id, const float* values, int rows, int cols, double scale_min, double scale_max,
                 const char* label_fmt, const ImPlotPoint& bounds_min, const ImPlotPoint& bounds_max) {
  ImPlotPlot* plot = LockedPlot();
  if (!plot) return;
  (void)label_id;  // a heatmap takes no line colour and no legend entry
  ImPlotAxis& ax = plot->Axes[plot->CurrentX];
  ImPlotAxis& ay = plot->Axes[plot->CurrentY];
  // The bounds count for fitting even when there are no values, so the axes already suit the
  // picture to come.
  Extend(ax, bounds_min.x);
  Extend(ax, bounds_max.x);
  Extend(ay, bounds_min.y);
  Extend(ay, bounds_max.y);
  if (!values || rows <= 0 || cols <= 0) return;
  if (!Finite(bounds_min.x) || !Finite(bounds_min.y) || !Finite(bounds_max.x) || !Finite(bounds_max.y)) return;
  const int cmap = g_ctx->Colormap;
  const Colormap& map = ResolveColormap(cmap);
  // Cell edges in pixels: column c spans xe[c]..xe[c+1], row r (0 at the top) ye[r]..ye[r+1].
  std::vector<float> xe(static_cast<size_t>(cols) + 1), ye(static_cast<size_t>(rows) + 1);
  const double w = bounds_max.x - bounds_min.x, h = bounds_max.y - bounds_min.y;
  for (int c = 0; c <= cols; ++c) xe[c] = ToPixel(ax, bounds_min.x + w * c / cols);
  // Runs down from the upper bound: with two rows on 0..10 the edges lie at 10, 5 and 0.
  // Neighbouring cells use the same edge value, so no gap opens between them.
  for (int r = 0; r <= rows; ++r) ye[r] = ToPixel(ay, bounds_max.y - h * r / rows);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const bool labels = label_fmt && label_fmt[0];
  char buf[64];
  if (ImTextureID tex = HeatmapTexture(*plot, map, cmap, values, rows, cols, scale_min, scale_max)) {
    dl->AddImage(tex, ImVec2(xe[0], ye[0]), ImVec2(xe[cols], ye[rows]));
  } else {
    const ImRect clip = plot->PlotRect;
    const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    for (int r = 0; r < rows; ++r) {
      // Bounds given the wrong way round reverse the edges; min and max keep the rectangle
      // upright.
      const float y0 = std::min(ye[r], ye[r + 1]), y1 = std::max(ye[r], ye[r + 1]);
      if (y1 < clip.Min.y || y0 > clip.Max.y) continue;
      // The offset is formed in 64 bits, since rows * cols may exceed an int.
      const float* row = values + static_cast<int64_t>(r) * cols;
      int c = 0;
      while (c < cols) {
        // At four vertices per cell a full batch holds 16384, well within the reach of a 16-bit
        // index. The inner loop must write exactly n rectangles to match the reservation.
        const int n = std::min(cols - c, 4096);  // bounded reservations
        dl->PrimReserve(n * 6, n * 4);
        for (int k = 0; k < n; ++k, ++c) {
          const ImU32 col = ImGui::ColorConvertFloat4ToU32(Sample(map, ScaleT(row[c], scale_min, scale_max)));
          dl->PrimRectUV(ImVec2(std::min(xe[c], xe[c + 1]), y0), ImVec2(std::max(xe[c], xe[c + 1]), y1), uv, uv, col);
        }
      }
    }
  }
  // Cell labels go on top of either form of the picture, texture or rectangles.
  if (!labels) return;
  for (int r = 0; r < rows; ++r) {
    const float* row = values + static_cast<int64_t>(r) * cols;
    for (int k = 0; k < cols; ++k) {
      FormatValue(buf, sizeof buf, label_fmt, row[k]);
      const ImVec2 ts = ImGui::CalcTextSize(buf);
      dl->AddText(ImVec2((xe[k] + xe[k + 1] - ts.x) * 0.5f, (ye[r] + ye[r + 1] - ts.y) * 0.5f), ColText(), buf);
    }
  }
}

void SetTextureBackend(const ImPlotTextureBackend& backend) {
  if (!g_ctx) return;
  // Must precede the assignment: the old textures have to go back through the backend that made
  // them.
  ReleaseTextures(*g_ctx);
  g_ctx->TextureBackend = backend;
}

// ---------------------------------------------------------------------------
// EndPlot: legend, mouse read-out, context menu, fitting
// ---------------------------------------------------------------------------

namespace {

void DrawLegend(const ImPlotPlot& plot, ImDrawList* dl) {
  if (plot.Items.empty()) return;
  const float txt_h = ImGui::GetTextLineHeight();
  float w = 0.0f;
  for (const ImPlotLegendItem& it : plot.Items) w = std::max(w, ImGui::CalcTextSize(it.Label.c_str()).x);
  const float row = txt_h + 2.0f;
  // For two entries with text 13 high and the widest label 40, the box is 15 + 13 + 40 = 68 wide
  // and 10 + 2 * 15 - 2 = 38 high. The 2 taken off is the gap after the last row.
  const ImVec2 size(kLabelPadding * 3 + txt_h + w, kLabelPadding * 2 + row * plot.Items.size() - 2.0f);
  const ImVec2 min(plot.PlotRect.Max.x - kPlotPadding - size.x, plot.PlotRect.Min.y + kPlotPadding);
  dl->AddRectFilled(min, min + size, ImGui::GetColorU32(ImGuiCol_PopupBg, 0.8f));
  dl->AddRect(min, min + size, ColBorder());
  float y = min.y + kLabelPadding;
  for (const ImPlotLegendItem& it : plot.Items) {
    const ImVec2 sw(min.x + kLabelPadding, y);
    dl->AddRectFilled(sw + ImVec2(1, 1), sw + ImVec2(txt_h - 1, txt_h - 1), it.Color);
    dl->AddText(ImVec2(sw.x + txt_h + kLabelPadding, y), ColText(), it.Label.c_str());
    y += row;
  }
}

void DrawMouseText(ImPlotPlot& plot, ImDrawList* dl) {
  ImGuiTextBuffer& text = g_ctx->MousePosStringBuilder;
  text.clear();
  if (plot.MouseTextCallback) {
    char buf[kMouseTextBufSize];
    buf[0] = '\0';
    const bool use = plot.MouseTextCallback(buf, kMouseTextBufSize, plot.MouseTextUserData);
    // Ends the text inside the buffer even if the callback filled it to the last byte.
    buf[kMouseTextBufSize - 1] = '\0';
    // A callback that returns false or leaves the buffer empty gets the plain coordinates below
    // instead.
    if (use && buf[0]) text.append(buf);
  }
  if (text.empty()) {
    text.appendf("%g, %g", plot.MousePos[ImAxis_X1], plot.MousePos[ImAxis_Y1]);
    if (plot.Axes[ImAxis_Y2].Enabled) text.appendf(", (%g)", plot.MousePos[ImAxis_Y2]);
  }
  const ImVec2 ts = ImGui::CalcTextSize(text.c_str());
  dl->AddText(plot.PlotRect.Max - ts - ImVec2(kLabelPadding, kLabelPadding), ColText(), text.c_str());
}

// An axis without a finite extent keeps its range.
void ApplyFit(ImPlotPlot& plot) {
  for (int a = 0; a < ImAxis_COUNT; ++a) {
    ImPlotAxis& ax = plot.Axes[a];
    if (ax.FitThisFrame && ax.FitMin <= ax.FitMax) {
      ax.Range = MakeRange(ax.FitMin, ax.FitMax, ax.Range);
      // The padding is measured on the range MakeRange returned, so a single value gets some too:
      // 5 becomes 4.5..5.5, and with 0.05 then 4.45..5.55.
      const double pad = (ax.Range.Max - ax.Range.Min) * (a == ImAxis_X1 ? plot.FitPadding.x : plot.FitPadding.y);
      if (pad > 0.0) ax.Range = MakeRange(ax.Range.Min - pad, ax.Range.Max + pad, ax.Range);
    }
    ax.FitThisFrame = false;
  }
  // Cleared even when no finite value turned up; the request is not carried over to the next
  // frame.
  plot.FitPending = false;
}

}  // namespace

void EndPlot() {
  // Locks the set-up if nothing has done so yet, so a plot without items still shows its axes and
  // has a clip rectangle to pop.
  ImPlotPlot* plot = LockedPlot();
  if (!plot) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  DrawLegend(*plot, dl);
  if (!(plot->Flags & ImPlotFlags_NoMouseText) && plot->Hovered) DrawMouseText(*plot, dl);
  ImGui::PopClipRect();
  dl->AddRect(plot->PlotRect.Min, plot->PlotRect.Max, ColBorder());
  // Runs after the items have reported their extents. They are already drawn, so the new range
  // shows from the next frame on.
  ApplyFit(*plot);
  // The menu comes after ApplyFit on purpose: ApplyFit clears FitPending, and a click on "Fit"
  // made before it would be lost. Set here, the request lasts until the next frame.
  if (ImGui::BeginPopupEx(ContextMenuId(*plot), ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                                    ImGuiWindowFlags_NoSavedSettings)) {
    ShowPlotContextMenu(*plot);
    ImGui::EndPopup();
  }
  ImGui::PopID();
  GImGui->LastItemData = plot->FrameItem;  // the frame stays the last item for the caller
  g_ctx->CurrentPlot = nullptr;
  ResetCtxForNextPlot(g_ctx);
}

// The caller's entries come first, then a separator and the plot's own entry.
void ShowPlotContextMenu(ImPlotPlot& plot) {
  if (plot.ContextMenuCallback) {
    plot.ContextMenuCallback(plot.ContextMenuUserData);
    ImGui::Separator();
  }
  if (ImGui::MenuItem("Fit")) plot.FitPending = true;
}

// ---------------------------------------------------------------------------
// Colour scale
// ---------------------------------------------------------------------------

void ColormapScale(const char* label, double scale_min, double scale_max, const ImVec2& size, const char* format,
                   ImPlotColormapScaleFlags, ImPlotColormap cmap) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  // Apart from a plot of the same title beside it.
  const ImGuiID id = ImHashStr("##ColormapScale", 0, window->GetID(label));
  const ImVec2 frame_size = ImGui::CalcItemSize(size, kDefaultScaleSize.x, kDefaultScaleSize.y);
  const ImRect bb(window->DC.CursorPos, window->DC.CursorPos + frame_size);
  ImGui::ItemSize(bb);
  // Nothing has been pushed at this point, so leaving early needs no clean-up.
  if (!ImGui::ItemAdd(bb, id, nullptr, ImGuiItemFlags_NoNav) || ImGui::IsClippedEx(bb, 0)) return;
  const Colormap& map = ResolveColormap(cmap);
  ImDrawList* dl = window->DrawList;
  const float txt_h = ImGui::GetTextLineHeight();
  const float top = bb.Min.y + kPlotPadding, bottom = std::max(top + 1.0f, bb.Max.y - kPlotPadding);
  const double range = scale_max - scale_min;
  std::vector<double> ticks;
  if (range > 0.0) {
    // A reversed or NaN scale matches neither branch and leaves the bar without labels.
    ComputeTicks(ImPlotRange{scale_min, scale_max}, bottom - top, kTickSpacingY, ticks);
  } else if (scale_min == scale_max) {
    ticks.push_back(scale_min);  // one value: its label at the middle
  }
  // "%g" (the default) takes the digits that tell the ticks apart; another format is the caller's.
  std::vector<std::string> labels;
  if (format && format[0] && std::strcmp(format, "%g") != 0) {
    char buf[64];
    for (double v : ticks) {
      FormatValue(buf, sizeof buf, format, v);
      labels.emplace_back(buf);
    }
  } else {
    FormatTickLabels(ticks, labels);
  }
  float widest = 0.0f;
  for (const std::string& l : labels) widest = std::max(widest, ImGui::CalcTextSize(l.c_str()).x);
  // The bar gives way to its tick labels and the title, down to a thin strip;
  // a title with no room left beside the labels is not drawn over them.
  const char* end = ShownEnd(label);
  const bool titled = end != label;
  const float title_w = titled ? txt_h + kLabelPadding : 0.0f;
  // In a frame 100 wide with labels 30 wide and a title of text height 13, 100 - 15 - 30 - 18 = 37
  // is left and the bar takes its full 20. In a frame 70 wide 7 would be left, and the bar stops
  // at 10.
  const float bar_w = std::clamp(frame_size.x - 3.0f * kLabelPadding - widest - title_w, 10.0f, 20.0f);
  const ImRect bar(bb.Min.x + kLabelPadding, top, bb.Min.x + kLabelPadding + bar_w, bottom);
  ImGui::PushClipRect(bb.Min, bb.Max, true);
  if (range > 0.0) {
    // Bottom is t = 0, top t = 1: one band per key step, blended or flat.
    const int bands = map.qualitative ? map.count : map.count - 1;
    // Blended maps have one band fewer than keys, so Viridis with 11 keys has 10. A band from key
    // to key matches Sample, which is linear between the same keys.
    for (int i = 0; i < bands; ++i) {
      const float yb = bar.Max.y - bar.GetHeight() * i / bands, yt = bar.Max.y - bar.GetHeight() * (i + 1) / bands;
      const ImU32 cb = ImGui::ColorConvertFloat4ToU32(KeyColor(map.keys[i]));
      const ImU32 ct = map.qualitative ? cb : ImGui::ColorConvertFloat4ToU32(KeyColor(map.keys[i + 1]));
      // The corners go clockwise from the upper left: two at the top, then two at the bottom.
      dl->AddRectFilledMultiColor(ImVec2(bar.Min.x, yt), ImVec2(bar.Max.x, yb), ct, ct, cb, cb);
    }
  } else {
    dl->AddRectFilled(bar.Min, bar.Max, ImGui::ColorConvertFloat4ToU32(Sample(map, 0.5f)));
  }
  dl->AddRect(bar.Min, bar.Max, ColBorder());
  for (size_t i = 0; i < ticks.size(); ++i) {
    const double v = ticks[i];
    const float py = range > 0.0 ? static_cast<float>(bar.Max.y - (v - scale_min) / range * bar.GetHeight())
                                 : bar.GetCenter().y;
    dl->AddLine(ImVec2(bar.Max.x - kTickLength, py), ImVec2(bar.Max.x, py), ColText());
    dl->AddText(ImVec2(bar.Max.x + kLabelPadding, py - txt_h * 0.5f), ColText(), labels[i].c_str());
  }
  // The title keeps to the right edge unless the labels reach that far, in which case it moves
  // past them. In a frame 60 wide with labels 30 wide and text 13 high it would start at 55 and
  // end at 68, so it is left out.
  const float title_x = std::max(bb.Max.x - kLabelPadding - txt_h, bar.Max.x + 2.0f * kLabelPadding + widest);
  if (titled && title_x + txt_h <= bb.Max.x) {
    const float ls = ImGui::CalcTextSize(label, end).x;
    AddTextVertical(dl, ImVec2(title_x, bb.GetCenter().y + ls * 0.5f), ColText(), label, end);
  }
  ImGui::PopClipRect();
}

// ---------------------------------------------------------------------------
// Colormaps
// ---------------------------------------------------------------------------

int GetColormapCount() { return ImPlotColormap_COUNT; }

const char* GetColormapName(ImPlotColormap cmap) {
  return cmap >= 0 && cmap < ImPlotColormap_COUNT ? kColormaps[cmap].name : nullptr;
}

// Gives -1 for null or an unknown name. Passed on as a colormap, that value makes ResolveColormap
// use the current map.
ImPlotColormap GetColormapIndex(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < ImPlotColormap_COUNT; ++i)
    if (std::strcmp(kColormaps[i].name, name) == 0) return i;
  return -1;
}

ImVec4 SampleColormap(float t, ImPlotColormap cmap) { return Sample(ResolveColormap(cmap), t); }

// Takes the same steps as the heatmap cells, so a colour asked for here equals that of a cell with
// the same value, scale and map.
ImVec4 ColorizeValue(double value, double scale_min, double scale_max, ImPlotColormap cmap) {
  return Sample(ResolveColormap(cmap), ScaleT(value, scale_min, scale_max));
}

// An index outside the table selects Deep here, whereas ResolveColormap would fall back to the
// current map. The old map is saved in either case, so each push needs its pop.
void PushColormap(ImPlotColormap cmap) {
  if (!g_ctx) return;
  g_ctx->ColormapStack.push_back(g_ctx->Colormap);
  g_ctx->Colormap = cmap >= 0 && cmap < ImPlotColormap_COUNT ? cmap : ImPlotColormap_Deep;
}

void PopColormap(int count) {
  if (!g_ctx) return;
  // Popping more than was pushed stops at the empty stack and leaves the first map in force.
  for (; count > 0 && !g_ctx->ColormapStack.empty(); --count) {
    g_ctx->Colormap = g_ctx->ColormapStack.back();
    g_ctx->ColormapStack.pop_back();
  }
}

// ---------------------------------------------------------------------------
// Next-plot hooks
// ---------------------------------------------------------------------------

void SetNextPlotContextMenuCallback(ImPlotContextMenuCallback callback, void* user_data) {
  if (!g_ctx) return;
  // The hook is stored all the same, but BeginPlot has already copied the hooks for the open plot
  // and EndPlot clears this one, so it takes effect nowhere.
  if (g_ctx->CurrentPlot) std::fprintf(stderr, "SetNextPlotContextMenuCallback() needs to be called before BeginPlot()!\n");
  g_ctx->NextContextMenuCallback = callback;
  g_ctx->NextContextMenuUserData = user_data;
}

void SetNextPlotMouseTextCallback(ImPlotMouseTextCallback callback, void* user_data) {
  if (!g_ctx) return;
  if (g_ctx->CurrentPlot) std::fprintf(stderr, "SetNextPlotMouseTextCallback() needs to be called before BeginPlot()!\n");
  // BeginPlot copies the pair into the plot, and DrawMouseText calls it from EndPlot while the
  // mouse is over the data area. user_data must therefore stay valid until EndPlot.
  g_ctx->NextMouseTextCallback = callback;
  g_ctx->NextMouseTextUserData = user_data;
}

}  // namespace lumra_gui::plot
