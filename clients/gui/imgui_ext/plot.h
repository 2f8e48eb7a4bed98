// Plotting layer over Dear ImGui 1.86, in the shape of ImPlot (which Debian does not package).
//
// Only what the program draws: line plots on X1 with a left and a right y axis, heatmaps,
// a colour scale, sixteen built-in colormaps and two next-plot hooks (a context-menu prefix
// and a mouse-text override). The names follow ImPlot's so the layer could be swapped for it.
//
// Index:
//   - Flags, ids and small value types
//   - Context and plot records
//   - Contexts
//   - Plots and axes
//   - Items
//   - Colormaps (these need no context)
//   - Next-plot hooks
//   - Heatmap textures
//
// A plot fits its axes to its items the first time it is shown; dragging pans, the wheel zooms
// about the mouse, a double click fits, a right click opens the plot's menu. The legend of the
// items sits in the top right corner of the plot area, the mouse read-out in the bottom right.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace lumra_gui::plot {

// ---------------------------------------------------------------------------
// Flags, ids and small value types
// ---------------------------------------------------------------------------

// "Use the current one" for axes and colormaps.
constexpr int IMPLOT_AUTO = -1;

enum ImAxis_ { ImAxis_X1 = 0, ImAxis_Y1, ImAxis_Y2, ImAxis_COUNT };
using ImAxis = int;

enum ImPlotFlags_ {
  ImPlotFlags_None = 0,
  ImPlotFlags_NoMouseText = 1 << 0,  // no read-out under the mouse
};
using ImPlotFlags = int;

enum ImPlotAxisFlags_ {
  ImPlotAxisFlags_None = 0,
  ImPlotAxisFlags_NoGridLines = 1 << 0,
  ImPlotAxisFlags_Opposite = 1 << 1,  // a y axis on the right
  ImPlotAxisFlags_AuxDefault = ImPlotAxisFlags_NoGridLines | ImPlotAxisFlags_Opposite,
};
using ImPlotAxisFlags = int;

enum ImPlotColormapScaleFlags_ { ImPlotColormapScaleFlags_None = 0 };
using ImPlotColormapScaleFlags = int;

enum ImPlotColormap_ {
  ImPlotColormap_Deep = 0,  // the default
  ImPlotColormap_Dark,
  ImPlotColormap_Pastel,
  ImPlotColormap_Paired,
  ImPlotColormap_Viridis,
  ImPlotColormap_Plasma,
  ImPlotColormap_Hot,
  ImPlotColormap_Cool,
  ImPlotColormap_Pink,
  ImPlotColormap_Jet,
  ImPlotColormap_Twilight,
  ImPlotColormap_RdBu,
  ImPlotColormap_BrBG,
  ImPlotColormap_PiYG,
  ImPlotColormap_Spectral,
  ImPlotColormap_Greys,
  ImPlotColormap_COUNT
};
using ImPlotColormap = int;

struct ImPlotPoint {
  double x = 0, y = 0;
  constexpr ImPlotPoint() = default;
  constexpr ImPlotPoint(double x_, double y_) : x(x_), y(y_) {}
};

// Always finite with Min < Max on an axis.
struct ImPlotRange {
  double Min = 0, Max = 1;
  double Size() const { return Max - Min; }
};

using ImPlotContextMenuCallback = void (*)(void* user_data);
// buf holds kMouseTextBufSize bytes, the first one 0; returns true to show what it wrote.
using ImPlotMouseTextCallback = bool (*)(char* buf, int size, void* user_data);
constexpr int kMouseTextBufSize = 128;

// ---------------------------------------------------------------------------
// Context and plot records
// ---------------------------------------------------------------------------

struct ImPlotAxis {
  ImPlotRange Range;
  ImPlotAxisFlags Flags = ImPlotAxisFlags_None;  // this frame's, from the set-up calls
  std::string Label;                             // this frame's
  bool Enabled = false;                          // X1 and Y1 always; Y2 once set up this frame
  bool WasEnabled = false;                       // enabled in the plot's previous frame
  bool FitThisFrame = false;                     // items widen FitMin/FitMax
  double FitMin = 0, FitMax = 0;                 // empty while FitMin > FitMax
  float PixMin = 0, PixMax = 1;                  // screen position of Range.Min and Range.Max
};

struct ImPlotLegendItem {
  std::string Label;  // the shown part of the item's label
  ImU32 Color = 0;
};

struct ImPlotPlot {
  ImGuiID ID = 0;
  ImPlotFlags Flags = ImPlotFlags_None;
  ImPlotAxis Axes[ImAxis_COUNT];
  ImAxis CurrentX = ImAxis_X1, CurrentY = ImAxis_Y1;
  std::string Title;           // shown part of the title
  ImRect FrameRect, PlotRect;  // whole item; data area
  ImGuiLastItemData FrameItem; // ImGui's record of the frame item, restored by EndPlot
  bool FitPending = true;      // fit at the next drawn frame (first show, menu, double click)
  ImVec2 FitPadding;           // share of the fitted extent left free on each side, per axis
  bool SetupLocked = false;
  bool Hovered = false;        // mouse over the data area this frame
  bool Held = false;           // being dragged
  double MousePos[ImAxis_COUNT] = {0, 0, 0};  // mouse in each axis' coordinates
  std::vector<ImPlotLegendItem> Items;        // this frame's, in call order
  int NextColor = 0;
  int NextHeatmap = 0;                        // heatmaps drawn so far this frame
  // Hooks in force during the current BeginPlot/EndPlot pair.
  ImPlotContextMenuCallback ContextMenuCallback = nullptr;
  void* ContextMenuUserData = nullptr;
  ImPlotMouseTextCallback MouseTextCallback = nullptr;
  void* MouseTextUserData = nullptr;
};

// How the renderer makes heatmap textures (see SetTextureBackend).
struct ImPlotTextureBackend {
  // Fills tex (null: a new texture) with width x height RGBA pixels, row 0 first, shown without
  // blending between pixels; returns the texture, or null when it cannot (tex is then still
  // the caller's).
  ImTextureID (*Update)(ImTextureID tex, const unsigned char* rgba, int width, int height, void* user) = nullptr;
  void (*Release)(ImTextureID tex, void* user) = nullptr;
  void* UserData = nullptr;
};

// A heatmap's picture as last uploaded, and what it was made from.
struct ImPlotHeatmapCache {
  ImTextureID Texture = nullptr;
  std::vector<float> Values;
  int Rows = 0, Cols = 0;
  double ScaleMin = 0, ScaleMax = 0;
  ImPlotColormap Colormap = -1;
  bool Refused = false;  // the renderer refused this picture: its cells are drawn as rectangles
  int LastFrame = -1;    // ImGui frame count of the last use
};

struct ImPlotContext {
  std::unordered_map<ImGuiID, ImPlotPlot> Plots;  // node-based: records never move
  ImPlotPlot* CurrentPlot = nullptr;
  bool NextAxesToFit = false;
  ImVec2 NextFitPadding;
  ImPlotColormap Colormap = ImPlotColormap_Deep;  // the current one
  std::vector<ImPlotColormap> ColormapStack;      // previous ones, for PopColormap
  ImGuiTextBuffer MousePosStringBuilder;          // the last mouse read-out
  ImPlotTextureBackend TextureBackend;
  std::unordered_map<ImGuiID, ImPlotHeatmapCache> Heatmaps;  // by plot and heatmap number
  int HeatmapSweepFrame = -1;
  // Hooks for the next plot.
  ImPlotContextMenuCallback NextContextMenuCallback = nullptr;
  void* NextContextMenuUserData = nullptr;
  ImPlotMouseTextCallback NextMouseTextCallback = nullptr;
  void* NextMouseTextUserData = nullptr;
};

// ---------------------------------------------------------------------------
// Contexts
// ---------------------------------------------------------------------------

// After ImGui::CreateContext. Becomes the current context when there is none.
ImPlotContext* CreateContext();
// Before ImGui::DestroyContext, while the renderer still runs (heatmap textures are released);
// null destroys the current one.
void DestroyContext(ImPlotContext* ctx = nullptr);
ImPlotContext* GetCurrentContext();
void SetCurrentContext(ImPlotContext* ctx);

// ---------------------------------------------------------------------------
// Plots and axes
// ---------------------------------------------------------------------------

// size as an ImGui item size (0: 400 x 300, negative: fill the room less that much). The title
// (up to "##") is shown above the data area. False when the window is collapsed or the frame
// is clipped away: then no EndPlot. After a clipped BeginPlot, and after EndPlot, the last
// ImGui item is the plot frame.
bool BeginPlot(const char* title_id, const ImVec2& size = ImVec2(-1, 0), ImPlotFlags flags = 0);
void EndPlot();

// Set-up calls: after BeginPlot, before the first item.
void SetupAxes(const char* x_label, const char* y_label, ImPlotAxisFlags x_flags = 0,
               ImPlotAxisFlags y_flags = 0);
// Enables the axis for this frame (Y2 is off unless set up).
void SetupAxis(ImAxis axis, const char* label = nullptr, ImPlotAxisFlags flags = 0);
// Axes of the following items; an axis not enabled is ignored.
void SetAxes(ImAxis x_axis, ImAxis y_axis);
// Before BeginPlot: the next plot fits its axes to its items.
void SetNextAxesToFit();
// Before BeginPlot, each frame: the next plot's fits leave padding.x (padding.y) of its items'
// extent along x (y) free beyond each end, as ImPlot's style FitPadding; 0 by default.
void SetNextFitPadding(const ImVec2& padding);

// The mouse in plot coordinates of the given (default: current) axes; valid from the first
// item until EndPlot returns, so also inside the mouse-text hook. NaN outside a plot.
ImPlotPoint GetPlotMousePos(ImAxis x_axis = IMPLOT_AUTO, ImAxis y_axis = IMPLOT_AUTO);

// The plot whose BeginPlot/EndPlot pair is open, else null.
ImPlotPlot* GetCurrentPlot();

// ---------------------------------------------------------------------------
// Items
// ---------------------------------------------------------------------------

// A line through count points in the next colour of the current colormap; a point with a
// non-finite coordinate breaks the line.
void PlotLine(const char* label_id, const float* xs, const float* ys, int count);

// rows x cols values, row-major, row 0 drawn at the top (at bounds_max.y). Colours by
// ColorizeValue in the current colormap. label_fmt prints each cell's value; "" prints none.
// Not listed in the legend (the colour scale tells its colours). With a texture backend the
// cells are one texture, remade only when the values, their shape, the scale or the colormap
// change; else (or when the renderer refuses it) one rectangle per cell.
void PlotHeatmap(const char* label_id, const float* values, int rows, int cols, double scale_min = 0,
                 double scale_max = 1, const char* label_fmt = "%.1f",
                 const ImPlotPoint& bounds_min = ImPlotPoint(0, 0),
                 const ImPlotPoint& bounds_max = ImPlotPoint(1, 1));

// A vertical colour bar from scale_min (bottom) to scale_max (top) with ticks in format, as one
// ImGui item (size 0: 100 x 300). An empty, inverted or NaN range shows the colour of t = 0.5.
void ColormapScale(const char* label, double scale_min, double scale_max, const ImVec2& size = ImVec2(0, 0),
                   const char* format = "%g", ImPlotColormapScaleFlags flags = 0,
                   ImPlotColormap cmap = IMPLOT_AUTO);

// ---------------------------------------------------------------------------
// Colormaps (these need no context)
// ---------------------------------------------------------------------------

int GetColormapCount();
// Null for an index out of range.
const char* GetColormapName(ImPlotColormap cmap);
// The exact (case-sensitive) name, else -1.
ImPlotColormap GetColormapIndex(const char* name);
// t is clamped to 0..1, NaN gives the lowest colour. The four qualitative maps (Deep, Dark,
// Pastel, Paired) are steps of equal width, the others linear between their stops. IMPLOT_AUTO
// or an index out of range: the current colormap, Deep without a context.
ImVec4 SampleColormap(float t, ImPlotColormap cmap = IMPLOT_AUTO);
// The colour of value on the scale scale_min..scale_max: t = (value - min) / (max - min), or
// 0.5 when max - min is not positive (zero, negative or NaN). Heatmap cells use it, and so must
// every picture that is to look like one.
ImVec4 ColorizeValue(double value, double scale_min, double scale_max, ImPlotColormap cmap = IMPLOT_AUTO);
// Need a context. An index out of range pushes Deep; extra pops do nothing.
void PushColormap(ImPlotColormap cmap);
void PopColormap(int count = 1);

// ---------------------------------------------------------------------------
// Next-plot hooks
// ---------------------------------------------------------------------------

// Before BeginPlot: the next plot's right-click menu starts with callback's items and a
// separator. Called inside a plot, it says so on standard error and still applies to the next.
void SetNextPlotContextMenuCallback(ImPlotContextMenuCallback callback, void* user_data);
// Before BeginPlot: the next plot's mouse read-out is the callback's text when it returns true
// with a text that is not empty. Called inside a plot as above.
void SetNextPlotMouseTextCallback(ImPlotMouseTextCallback callback, void* user_data);

// The plot's right-click menu: its hook's items and a separator, then "Fit".
void ShowPlotContextMenu(ImPlotPlot& plot);
// Clears the next-plot data and hooks; run at creation, by a BeginPlot that returns false and
// at the end of EndPlot, so a hook applies to exactly one BeginPlot.
void ResetCtxForNextPlot(ImPlotContext* ctx);

// ---------------------------------------------------------------------------
// Heatmap textures
// ---------------------------------------------------------------------------

// For the current context; the textures of the previous backend are released first. A heatmap
// not drawn for kHeatmapKeepFrames frames gives its texture back.
void SetTextureBackend(const ImPlotTextureBackend& backend);
constexpr int kHeatmapKeepFrames = 120;

}  // namespace lumra_gui::plot
