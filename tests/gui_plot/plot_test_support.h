// Headless ImGui and plot contexts for the plotting layer's tests: no window, no renderer;
// what a frame drew is read back from the host window's draw list.
#pragma once

#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui.h>
#include <imgui_internal.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "plot.h"
#include "test_context.h"

namespace pt {

namespace plot = lumra_gui::plot;

class PlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = test_support::new_test_context(ImVec2(1280, 800));
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;  // as the OpenGL3 backend
    plot_ = plot::CreateContext();
    plot::SetCurrentContext(plot_);
  }
  void TearDown() override {
    plot::DestroyContext(plot_);
    ImGui::DestroyContext(ctx_);
  }

  // One frame drawing body in a full-size host window without padding.
  void Frame(const std::function<void()>& body) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 800));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    body();
    ImGui::End();
    ImGui::Render();
  }
  void Frames(int n, const std::function<void()>& body) {
    for (int i = 0; i < n; ++i) Frame(body);
  }

  void MouseAt(ImVec2 pos) { ImGui::GetIO().MousePos = pos; }
  void Button(int b, bool down) { ImGui::GetIO().MouseDown[b] = down; }

  ImGuiContext* ctx_ = nullptr;
  plot::ImPlotContext* plot_ = nullptr;
};

inline ImDrawList* HostDrawList() { return ImGui::FindWindowByName("host")->DrawList; }

// Bounding box of the host's vertices in colour col; empty (Min > Max) when there is none.
inline ImRect VerticesOf(ImU32 col) {
  ImRect r(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
  for (const ImDrawVert& v : HostDrawList()->VtxBuffer)
    if (v.col == col) r.Add(v.pos);
  return r;
}

// One text drawn on the host, read back from its glyph quads.
struct DrawnText {
  std::string text;
  ImVec2 pos;  // where the text was drawn (its top-left corner)
};

// The texts of the host's draw list, in drawing order: runs of glyph quads of
// the default font on one line, broken by anything that is not a glyph.
inline std::vector<DrawnText> DrawnTexts() {
  const ImFont* font = ImGui::GetFont();
  auto glyph_at = [font](const ImDrawVert* q) -> const ImFontGlyph* {
    for (const ImFontGlyph& g : font->Glyphs)
      if (g.Visible && g.Codepoint < 128 && q[0].uv.x == g.U0 && q[0].uv.y == g.V0 && q[2].uv.x == g.U1 &&
          q[2].uv.y == g.V1)
        return &g;
    return nullptr;
  };
  std::vector<DrawnText> out;
  const ImVector<ImDrawVert>& vtx = HostDrawList()->VtxBuffer;
  bool open = false;
  for (int i = 0; i + 4 <= vtx.Size;) {
    const ImFontGlyph* g = glyph_at(&vtx[i]);
    if (!g) {
      open = false;
      ++i;
      continue;
    }
    const ImVec2 origin(vtx[i].pos.x - g->X0, vtx[i].pos.y - g->Y0);
    if (!open || origin.y != out.back().pos.y) out.push_back(DrawnText{std::string(), origin});
    out.back().text += static_cast<char>(g->Codepoint);
    open = true;
    i += 4;
  }
  return out;
}

inline ImU32 ToU32(const ImVec4& c) { return ImGui::ColorConvertFloat4ToU32(c); }

inline bool ValidRange(const plot::ImPlotRange& r) {
  return std::isfinite(r.Min) && std::isfinite(r.Max) && r.Min < r.Max;
}

}  // namespace pt
