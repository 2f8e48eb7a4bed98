// The one-channel font texture in a real 3.3 core context (Xvfb, Mesa llvmpipe):
// text and the atlas itself, scaled and tinted, draw the same pixels as with the
// renderer backend's RGBA texture, and no RGBA copy of the atlas is made.
#include <gtest/gtest.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <vector>

#include "font_texture.h"
#include "gl_window.h"

namespace {

constexpr int kW = 320, kH = 200;

std::vector<unsigned char> draw_frame() {
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(kW, kH);
  io.DeltaTime = 1.0f / 60.0f;
  ImGui_ImplOpenGL3_NewFrame();
  ImGui::NewFrame();
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  // Off the texel grid, so the filtering blends neighbouring alphas.
  const ImVec2 tex(static_cast<float>(io.Fonts->TexWidth), static_cast<float>(io.Fonts->TexHeight));
  dl->AddImage(io.Fonts->TexID, ImVec2(3.3f, 2.7f), ImVec2(3.3f + tex.x * 0.61f, 2.7f + tex.y * 1.37f),
               ImVec2(0, 0), ImVec2(1, 1), IM_COL32(220, 140, 60, 200));
  dl->AddText(nullptr, 23.5f, ImVec2(10.25f, 120.6f), IM_COL32(200, 230, 90, 230), "Quick brown fox 0123 #@%");
  dl->AddText(ImVec2(10.0f, 160.0f), IM_COL32_WHITE, "jumps over the lazy dog");
  ImGui::Render();
  glViewport(0, 0, kW, kH);
  glClearColor(0.1f, 0.2f, 0.3f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  std::vector<unsigned char> px(static_cast<size_t>(kW) * kH * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  return px;
}

TEST(FontTexture, SamplesAsTheBackendsRgbaTexture) {
  ASSERT_TRUE(glfwInit()) << "no display: run under xvfb-run";
  GLFWwindow* window = test_support::open_gl33_window(kW, kH, "font texture test", true);
  ASSERT_NE(window, nullptr);
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  ImFontConfig cfg;
  cfg.SizePixels = 17.0f;
  io.Fonts->AddFontDefault(&cfg);
  ASSERT_TRUE(io.Fonts->Build());
  ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));

  lumra_gui::upload_font_texture();
  EXPECT_EQ(io.Fonts->TexPixelsRGBA32, nullptr);
  ASSERT_NE(io.Fonts->TexID, nullptr);
  const std::vector<unsigned char> ours = draw_frame();

  lumra_gui::release_font_texture();
  EXPECT_EQ(io.Fonts->TexID, nullptr);
  ASSERT_TRUE(ImGui_ImplOpenGL3_CreateFontsTexture());
  const std::vector<unsigned char> rgba = draw_frame();

  std::vector<unsigned char> blank(rgba.size());
  for (size_t i = 0; i < blank.size(); i += 4) {
    blank[i] = 26, blank[i + 1] = 51, blank[i + 2] = 77, blank[i + 3] = 255;
  }
  EXPECT_NE(rgba, blank) << "the frame drew nothing";
  EXPECT_TRUE(ours == rgba) << "the one-channel texture draws other pixels";

  ImGui_ImplOpenGL3_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
}

}  // namespace
