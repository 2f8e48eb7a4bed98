// Frame time of a raster view (heatmap and colour scale) against the same window showing a
// hint text, in a real GL 3.3 context: run under xvfb-run with Mesa llvmpipe. The cases take
// turns in rounds so that a busy machine slows them alike; medians and ratios are printed.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "plot.h"
#include "plot_gl.h"

namespace plot = lumra_gui::plot;

namespace {

constexpr int kRounds = 15;
constexpr int kFramesPerRound = 20;

struct Case {
  const char* name;
  std::function<void()> body;
  std::vector<double> ms;
};

std::vector<float> Field(int n) {
  std::vector<float> v(static_cast<size_t>(n) * n);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) v[static_cast<size_t>(r) * n + c] = std::sin(c * 0.05f) * std::cos(r * 0.07f);
  return v;
}

// The raster editor's body: plot beside a 60-pixel colour scale.
void Raster(const std::vector<float>& values, int n) {
  plot::PushColormap(plot::ImPlotColormap_Viridis);
  const float w = ImGui::GetContentRegionAvail().x - 60 - ImGui::GetStyle().ItemSpacing.x;
  if (plot::BeginPlot("eps", ImVec2(w, -1))) {
    plot::SetupAxes("x (um)", "y (um)");
    plot::PlotHeatmap("Amplitude", values.data(), n, n, -1, 1, "", plot::ImPlotPoint(0, 0), plot::ImPlotPoint(1, 1));
    plot::EndPlot();
  }
  ImGui::SameLine();
  plot::ColormapScale("eps", -1, 1, ImVec2(60, -1), "%g");
  plot::PopColormap();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
  if (!glfwInit()) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(1280, 800, "plot bench", nullptr, nullptr);
  if (!window) return 1;
  glfwMakeContextCurrent(window);
  glfwSwapInterval(0);
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  plot::CreateContext();
  ImGui_ImplGlfw_InitForOpenGL(window, false);
  ImGui_ImplOpenGL3_Init("#version 330");
  plot::UseOpenGL3Textures();

  const std::vector<float> f128 = Field(128), f512 = Field(512);
  std::vector<Case> cases = {
      {"hint", [] { ImGui::TextWrapped("Add a 2D shape first, check the region of interest, then save."); }, {}},
      {"raster 128x128", [&] { Raster(f128, 128); }, {}},
      {"raster 512x512", [&] { Raster(f512, 512); }, {}},
  };
  // For scale: a plot frame alone, and one fill of the window's area (the software renderer's
  // cost per layer of pixels, which a heatmap cannot go below).
  cases.push_back({"empty plot", [] {
                     if (plot::BeginPlot("eps", ImVec2(-1, -1))) plot::EndPlot();
                   }, {}});
  cases.push_back({"one fill of the window", [] {
                     const ImVec2 p = ImGui::GetCursorScreenPos();
                     ImGui::GetWindowDrawList()->AddRectFilled(p, p + ImGui::GetContentRegionAvail(), IM_COL32(32, 48, 64, 255));
                   }, {}});
  // The same rasters drawn as one rectangle per cell, for comparison.
  auto rects = [&](const std::vector<float>& v, int n) {
    plot::ImPlotTextureBackend none;
    const plot::ImPlotTextureBackend saved = plot::GetCurrentContext()->TextureBackend;
    plot::GetCurrentContext()->TextureBackend = none;
    Raster(v, n);
    plot::GetCurrentContext()->TextureBackend = saved;
  };
  cases.push_back({"raster 128x128, rectangles", [&] { rects(f128, 128); }, {}});
  cases.push_back({"raster 512x512, rectangles", [&] { rects(f512, 512); }, {}});

  for (int round = 0; round < kRounds; ++round) {
    for (Case& c : cases) {
      for (int f = 0; f < kFramesPerRound; ++f) {
        const auto t0 = std::chrono::steady_clock::now();
        glfwPollEvents();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 800));
        ImGui::Begin("raster###bench", nullptr, ImGuiWindowFlags_NoSavedSettings);
        c.body();
        ImGui::End();
        ImGui::Render();
        int w = 0, h = 0;
        glfwGetFramebufferSize(window, &w, &h);
        glViewport(0, 0, w, h);
        glClearColor(31 / 255.0f, 33 / 255.0f, 38 / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
        glFinish();
        if (round > 0)  // the first round warms up (textures, caches)
          c.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      }
    }
  }
  const double base = Median(cases[0].ms);
  for (const Case& c : cases)
    std::printf("%-28s median %8.3f ms  %5.2fx hint\n", c.name, Median(c.ms), base > 0 ? Median(c.ms) / base : 0.0);

  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  plot::DestroyContext();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
