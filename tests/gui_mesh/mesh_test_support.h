// Mesh preview tests: a headless ImGui context whose frames draw one host
// window, mouse helpers, and small meshes.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "mesh_gl.h"
#include "test_context.h"

namespace mt {

using lumra_gui::MeshGlPreview;
using lumra_gui::MeshPreviewData;

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = test_support::new_test_context(ImVec2(800, 600));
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

// The distance a camera reset gives a mesh of this radius in a square picture.
inline float ResetDistance(float radius) {
  MeshGlPreview p;
  p.radius = radius;
  p.reset_camera();
  return p.distance;
}

// The largest |x| or |y| in normalised device coordinates of the corners of
// the box (xmin, xmax, ymin, ymax, zmin, zmax) seen by the preview's camera in
// a picture of the aspect: at most 1 when the whole box is in the picture.
inline float BoxExtentOnScreen(const MeshGlPreview& p, const float box[6], float aspect) {
  float eye[3], target[3], f[3], s[3], u[3];
  p.camera_eye(eye);
  p.camera_target(target);
  const auto unit = [](float v[3]) {
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i) v[i] /= l;
  };
  const auto cross = [](const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
  };
  for (int i = 0; i < 3; ++i) f[i] = target[i] - eye[i];
  unit(f);
  cross(f, p.up, s);
  unit(s);
  cross(s, f, u);
  const float focal = 1.0f / std::tan(0.35f);
  float most = 0;
  for (int corner = 0; corner < 8; ++corner) {
    float d[3];
    for (int i = 0; i < 3; ++i) d[i] = box[2 * i + ((corner >> i) & 1)] - eye[i];
    const float x = d[0] * s[0] + d[1] * s[1] + d[2] * s[2];
    const float y = d[0] * u[0] + d[1] * u[1] + d[2] * u[2];
    const float z = d[0] * f[0] + d[1] * f[1] + d[2] * f[2];
    most = std::max({most, std::fabs(focal / aspect * x / z), std::fabs(focal * y / z)});
  }
  return most;
}

}  // namespace mt
