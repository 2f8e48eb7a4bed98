// Mesh preview tests: a headless ImGui context whose frames draw one host
// window, mouse helpers, and small meshes.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "mesh_gl.h"

namespace mt {

using lumra_gui::MeshGlPreview;
using lumra_gui::MeshPreviewData;

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  void TearDown() override { ImGui::DestroyContext(ctx_); }

  void Frame(const std::function<void()>& body) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    body();
    ImGui::End();
    ImGui::Render();
  }

  // Mouse state for the next frame.
  void Mouse(ImVec2 pos, bool left = false, bool middle = false, bool right = false, float wheel = 0) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = pos;
    io.MouseDown[0] = left;
    io.MouseDown[1] = right;
    io.MouseDown[2] = middle;
    io.MouseWheel = wheel;
  }

  ImGuiContext* ctx_ = nullptr;
};

inline ImGuiWindow* WindowByPrefix(const std::string& prefix) {
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && std::string(w->Name).rfind(prefix, 0) == 0) return w;
  return nullptr;
}

// One triangle facing +z (counter-clockwise seen from +z) around the origin.
inline MeshPreviewData FacingTriangle(float z = 0) {
  MeshPreviewData d;
  d.valid = true;
  d.positions = {-1, -1, z, 1, -1, z, 0, 1, z};
  d.indices = {0, 1, 2};
  const float box[6] = {-1, 1, -1, 1, z, z};
  std::copy(box, box + 6, d.bbox);
  d.radius = 1;
  return d;
}

}  // namespace mt
