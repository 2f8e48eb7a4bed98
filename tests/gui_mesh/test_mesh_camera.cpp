// Without GL: vertex normals, camera resets, mouse input on the camera, the
// axes gizmo, and a widget that cannot draw.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "mesh_test_support.h"

namespace {

using namespace mt;

// ---- vertex normals

struct NormalCase {
  const char* name;
  std::vector<float> positions;
  // Taken over when as long as positions, and then not normalised: the first case expects (0, 0,
  // 5) back unchanged. Three floats for three vertices do not match the nine position floats, so
  // those normals are computed instead.
  std::vector<float> normals;
  std::vector<uint32_t> indices;
  std::vector<float> expected;
};

// Length of the summed cross products at vertex 0 of "area_weighted": (2,0,0) x (0,0,-2) = (0,4,0)
// and (0,0,-1) x (0,1,0) = (1,0,0) add up to (1,4,0), whose length is the root of 17. The cross
// products must be summed before normalising, because their lengths carry the area weight.
const float kS17 = std::sqrt(17.0f);
// Length of the cross product of triangle 1, 2, 3 in the out-of-range case: edges (-1,0,-1) and
// (4,5,5) give (5,1,-5), and 25 + 1 + 25 = 51.
const float kS51 = std::sqrt(51.0f);

// A vertex that gets no usable triangle falls back to (0, 1, 0). In the last case the three points
// lie on one line, so the cross product is zero, and the two trailing indices do not make a
// triangle.
const NormalCase kNormals[] = {
    {"given_normals_of_matching_length_kept", {0, 0, 0, 1, 0, 0, 0, 0, -1}, {0, 0, 5, 1, 2, 3, 0, 0, 0}, {0, 1, 2},
     {0, 0, 5, 1, 2, 3, 0, 0, 0}},
    {"no_normals_computed", {0, 0, 0, 1, 0, 0, 0, 0, -1}, {}, {0, 1, 2}, {0, 1, 0, 0, 1, 0, 0, 1, 0}},
    {"normals_of_other_length_computed", {0, 0, 0, 1, 0, 0, 0, 0, -1}, {0, 0, 1}, {0, 1, 2},
     {0, 1, 0, 0, 1, 0, 0, 1, 0}},
    // Vertex 0 is shared by a triangle of area 2 facing +y and one of area 0.5 facing +x.
    {"area_weighted",
     {0, 0, 0, 2, 0, 0, 0, 0, -2, 0, 0, -1, 0, 1, 0},
     {},
     {0, 1, 2, 0, 3, 4},
     {1 / kS17, 4 / kS17, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0}},
    // Triangle 0 names vertex 9 and counts for nothing; vertex 4 is in no triangle.
    {"unused_and_out_of_range_vertices_point_up",
     {0, 0, 0, 1, 0, 0, 0, 0, -1, 5, 5, 5, 9, 9, 9},
     {},
     {0, 1, 9, 1, 2, 3},
     {0, 1, 0, 5 / kS51, 1 / kS51, -5 / kS51, 5 / kS51, 1 / kS51, -5 / kS51, 5 / kS51, 1 / kS51, -5 / kS51, 0, 1, 0}},
    {"degenerate_and_incomplete_triangles_ignored", {0, 0, 0, 1, 0, 0, 2, 0, 0}, {}, {0, 1, 2, 0, 1},
     {0, 1, 0, 0, 1, 0, 0, 1, 0}},
};

TEST(MeshNormals, Table) {
  for (const auto& c : kNormals) {
    SCOPED_TRACE(c.name);
    MeshPreviewData d;
    d.positions = c.positions;
    d.normals = c.normals;
    d.indices = c.indices;
    std::vector<float> got = lumra_gui::mesh_vertex_normals(d);
    // Stops the case on a wrong size, since the loop below indexes the expected values by the size
    // of the result.
    ASSERT_EQ(got.size(), c.positions.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-6) << i;
  }
}

// ---- camera resets

TEST(MeshCamera, ResetsByPlane) {
  // The last row passes 7, which is none of the named planes, and expects the same camera as
  // MeshCamYZ.
  const struct {
    int plane;
    float yaw, pitch;
    float up[3];
  } cases[] = {
      {lumra_gui::MeshCamXY, 0, 1.5707964f, {0, 0, -1}},
      {lumra_gui::MeshCamXZ, 0, 0.26f, {0, 1, 0}},
      {lumra_gui::MeshCamYZ, 1.5707964f, 0.26f, {0, 1, 0}},
      {7, 1.5707964f, 0.26f, {0, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plane);
    MeshGlPreview p;
    p.radius = 2;
    // Pan and distance start away from their reset values, so the checks below fail if the reset
    // leaves either alone.
    p.pan[0] = 3;
    p.distance = 40;
    p.reset_camera_to_plane(static_cast<lumra_gui::MeshCamPlane>(c.plane));
    EXPECT_FLOAT_EQ(p.yaw, c.yaw);
    EXPECT_FLOAT_EQ(p.pitch, c.pitch);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(p.up[i], c.up[i]);
      EXPECT_EQ(p.pan[i], 0);
    }
    // The distance does not depend on the plane: it matches the one the default reset gives for
    // the same radius.
    EXPECT_FLOAT_EQ(p.distance, ResetDistance(2));
    EXPECT_TRUE(p.camera_initialized);
  }
  // The plain reset must also put back the up vector, here turned upside down beforehand.
  MeshGlPreview p;
  p.radius = 0;
  p.yaw = 2;
  p.up[1] = -1;
  p.reset_camera();
  EXPECT_FLOAT_EQ(p.yaw, 0.6f);
  EXPECT_FLOAT_EQ(p.pitch, 0.45f);
  EXPECT_FLOAT_EQ(p.distance, ResetDistance(1));  // a radius of 0 counts as 1
  EXPECT_EQ(p.up[1], 1);
  EXPECT_FLOAT_EQ(ResetDistance(2), 2 * ResetDistance(1));
}

TEST(MeshCamera, ResetsFrameTheWholeMesh) {
  struct Case {
    const char* name;
    float box[6];  // display frame, y up
  } cases[] = {
      {"pillar_cell", {-0.5f, 0.5f, 0, 1.5f, -0.5f, 0.5f}},
      {"thin_tall_pillar", {-0.1f, 0.1f, 0, 3, -0.1f, 0.1f}},
      {"wide_slab", {-2, 2, 0, 0.1f, -2, 2}},
      {"cube_off_centre", {4, 6, -1, 1, 9, 11}},
  };
  for (const Case& c : cases)
    for (float aspect : {1.6f, 1.0f, 0.5f}) {
      SCOPED_TRACE(std::string(c.name) + " aspect " + std::to_string(aspect));
      MeshGlPreview p;
      float half[3];
      for (int i = 0; i < 3; ++i) {
        p.center[i] = 0.5f * (c.box[2 * i] + c.box[2 * i + 1]);
        half[i] = 0.5f * (c.box[2 * i + 1] - c.box[2 * i]);
      }
      // Half the diagonal of the box, the radius of the sphere around it. For "pillar_cell" the
      // halves are 0.5, 0.75 and 0.5, which gives about 1.03.
      p.radius = std::sqrt(half[0] * half[0] + half[1] * half[1] + half[2] * half[2]);
      // Has to be set before the reset, which picks the distance for this picture shape.
      p.view_aspect = aspect;
      p.reset_camera();
      const float extent = BoxExtentOnScreen(p, c.box, aspect);
      EXPECT_LE(extent, 0.97f) << "the default view cuts the mesh";
      // The lower bound is checked for the default view alone. From above, the thin pillar is 0.2
      // wide but 3 deep along the view, so it rightly looks small there.
      EXPECT_GE(extent, 0.4f) << "the default view shows the mesh small";
      for (int plane = 0; plane < 3; ++plane) {
        p.reset_camera_to_plane(static_cast<lumra_gui::MeshCamPlane>(plane));
        EXPECT_LE(BoxExtentOnScreen(p, c.box, aspect), 0.97f) << "plane " << plane;
      }
    }
}

TEST(MeshCamera, EyeFromOrbit) {
  MeshGlPreview p;
  p.center[0] = 1;
  // Set before the reset so that the target check shows it being cleared.
  p.pan[2] = 2;
  p.reset_camera_to_plane(lumra_gui::MeshCamXY);
  float eye[3], target[3];
  p.camera_eye(eye);
  p.camera_target(target);
  EXPECT_FLOAT_EQ(target[0], 1);
  EXPECT_FLOAT_EQ(target[2], 0);  // the reset clears the pan
  EXPECT_NEAR(eye[0], 1, 1e-5);
  // At a pitch of a quarter turn the whole distance goes into y, so the eye sits straight above
  // the target (1, 0, 0). The tolerance covers the cosine of that pitch, which is not exactly zero
  // in floats.
  EXPECT_NEAR(eye[1], ResetDistance(1), 1e-5);
  EXPECT_NEAR(eye[2], 0, 1e-5);
  // Leaves the top view: the pitch comes down from 1.5707964 to the orbit limit of 1.5 and the up
  // vector returns to +y, because +y would be parallel to the view direction when looking straight
  // down.
  p.restore_orbit_up();
  EXPECT_FLOAT_EQ(p.pitch, 1.5f);
  EXPECT_EQ(p.up[2], 0);
  EXPECT_EQ(p.up[1], 1);
}

// ---- mouse input over the widget's item

class MeshInput : public UiTest {
 protected:
  // The host window exists before the first press, so the press lands on it.
  void SetUp() override {
    UiTest::SetUp();
    // This point is inside the 800 by 600 host window but outside the 600 by 400 item, so no input
    // reaches the camera yet.
    Step(ImVec2(700, 500), false);
  }
  // One frame with the preview's input applied while the item is hovered.
  void Step(ImVec2 pos, bool left, bool middle = false, float wheel = 0, bool alt = false) {
    Mouse(pos, left, middle, false, wheel);
    // Written on every step, so Alt held in one step does not carry over into the next.
    ImGui::GetIO().KeyAlt = alt;
    Frame([&] {
      ImGui::InvisibleButton("img", ImVec2(600, 400),
                             ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonMiddle);
      // Input counts only while the item is hovered, so the points given to Step and Drag must lie
      // on the item to have an effect.
      if (ImGui::IsItemHovered()) p.handle_input();
    });
  }
  // Press at a, then move to b: the second frame is a drag by b - a.
  void Drag(ImVec2 a, ImVec2 b, bool left, bool middle, bool alt = false) {
    // Moving to a with the buttons up first means the press frame has no mouse movement; the
    // movement with a button down is then exactly b - a.
    Step(a, false, false, 0, alt);
    Step(a, left, middle, 0, alt);
    Step(b, left, middle, 0, alt);
  }
  // Expects pan = -0.0015 * distance * (dx * right + dy * up), with dx and dy in pixels. At
  // distance 3 a drag of (30, -20) gives -0.135 along right and +0.09 along up. The axes come from
  // yaw0 and pitch0, so the camera must not have turned.
  void ExpectPan(float dx, float dy, float scale = 1) {
    float f[3] = {-std::sin(yaw0) * std::cos(pitch0), -std::sin(pitch0), -std::cos(yaw0) * std::cos(pitch0)};
    // The cross product of the view direction with (0, 1, 0), written out. It has to be normalised
    // because it shortens as the pitch grows; the up vector made from it then has unit length by
    // itself.
    float r[3] = {f[1] * 0 - f[2] * 1, f[2] * 0 - f[0] * 0, f[0] * 1 - f[1] * 0};
    float rl = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    for (float& c : r) c /= rl;
    float u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
    const float s = 0.0015f * p.distance;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p.pan[i], -scale * s * (dx * r[i] + dy * u[i]), 1e-5) << i;
  }

  MeshGlPreview p;
  // The default camera angles, to which a plain reset also returns.
  const float yaw0 = 0.6f, pitch0 = 0.45f;
};

TEST_F(MeshInput, LeftDragOrbits) {
  Drag(ImVec2(100, 100), ImVec2(120, 110), true, false);
  // One pixel turns the camera by 0.01 radians: 20 pixels right add 0.2 to the yaw of 0.6, and 10
  // pixels down add 0.1 to the pitch of 0.45.
  EXPECT_NEAR(p.yaw, 0.8f, 1e-5);
  EXPECT_NEAR(p.pitch, 0.55f, 1e-5);
  EXPECT_EQ(p.pan[0], 0);
  Step(ImVec2(120, 400), true);  // far below: pitch stops at 1.5
  EXPECT_FLOAT_EQ(p.pitch, 1.5f);
  // 390 pixels up would take the pitch from 1.5 to -2.4, so it stops at the lower limit.
  Step(ImVec2(120, 10), true);
  EXPECT_NEAR(p.pitch, -1.5f, 1e-5);
}

TEST_F(MeshInput, OrbitFromTheTopViewClampsFirst) {
  p.reset_camera_to_plane(lumra_gui::MeshCamXY);
  Drag(ImVec2(100, 100), ImVec2(110, 100), true, false);
  // The drag has no vertical part, yet the pitch moves to 1.5 and up returns to +y: leaving the
  // top view does that before the yaw is applied.
  EXPECT_FLOAT_EQ(p.pitch, 1.5f);
  EXPECT_EQ(p.up[1], 1);
  EXPECT_EQ(p.up[2], 0);
  EXPECT_NEAR(p.yaw, 0.1f, 1e-6);
}

TEST_F(MeshInput, MiddleDragAndAltLeftDragPan) {
  auto pan_length = [&] { return std::sqrt(p.pan[0] * p.pan[0] + p.pan[1] * p.pan[1] + p.pan[2] * p.pan[2]); };
  auto zero_pan = [&] { std::fill(p.pan, p.pan + 3, 0.0f); };
  Drag(ImVec2(100, 100), ImVec2(130, 80), false, true);
  EXPECT_FLOAT_EQ(p.yaw, yaw0);
  ExpectPan(30, -20);
  const float near_step = pan_length();

  zero_pan();
  Drag(ImVec2(300, 200), ImVec2(330, 180), true, false, true);
  EXPECT_FLOAT_EQ(p.yaw, yaw0);
  EXPECT_FLOAT_EQ(p.pitch, pitch0);
  ExpectPan(30, -20);

  // Twice the distance, twice the step.
  zero_pan();
  p.distance *= 2;
  Drag(ImVec2(100, 300), ImVec2(130, 280), false, true);
  ExpectPan(30, -20);
  // ExpectPan reads the doubled distance itself, so this compares with the length measured at the
  // first distance as well.
  EXPECT_NEAR(pan_length(), 2 * near_step, 1e-5);
}

TEST_F(MeshInput, LeftAndMiddleTogetherOrbitAndPan) {
  Drag(ImVec2(100, 100), ImVec2(120, 100), true, true);
  EXPECT_NEAR(p.yaw, 0.8f, 1e-5);
  // Only some movement is asked for, because ExpectPan assumes the camera still has yaw0 and here
  // the same drag turns it.
  float moved = std::fabs(p.pan[0]) + std::fabs(p.pan[1]) + std::fabs(p.pan[2]);
  EXPECT_GT(moved, 0.0f);
}

TEST_F(MeshInput, WheelZoomsWithinLimits) {
  p.radius = 2;
  Step(ImVec2(100, 100), false, false, 1);
  // One wheel step scales the distance by exp(-0.12), starting from the default 3; setting the
  // radius alone does not move the camera.
  EXPECT_NEAR(p.distance, 3.0f * std::exp(-0.12f), 1e-5);
  Step(ImVec2(100, 100), false, false, 200);
  // At radius 2 the distance is held between 0.1 and 100; the steps of 200 and -500 go far past
  // both ends.
  EXPECT_FLOAT_EQ(p.distance, 0.1f);
  Step(ImVec2(100, 100), false, false, -500);
  EXPECT_FLOAT_EQ(p.distance, 100.0f);
}

TEST_F(MeshInput, DoubleClickResetsEvenWhileDragging) {
  p.yaw = 2;
  p.distance = 9;
  // A middle drag is under way when the second left click lands.
  Step(ImVec2(100, 100), false, true);
  Step(ImVec2(120, 100), true, true);
  Step(ImVec2(120, 100), false, true);
  // Confirms that the drag did pan, so the zero below can be credited to the reset.
  EXPECT_NE(p.pan[0], 0);
  Step(ImVec2(120, 100), true, true);
  EXPECT_FLOAT_EQ(p.yaw, yaw0);
  EXPECT_EQ(p.pan[0], 0);
  EXPECT_FLOAT_EQ(p.distance, ResetDistance(1));
}

// ---- axes gizmo

int CountColour(const ImDrawList* dl, ImU32 col) {
  int n = 0;
  // Compares the whole packed colour with its alpha, so the transparent outer vertices of
  // antialiased shapes are not counted.
  for (const ImDrawVert& v : dl->VtxBuffer) n += v.col == col;
  return n;
}

TEST_F(UiTest, GizmoLeavesOutAnAxisSeenEndOn) {
  const ImU32 x_col = IM_COL32(220, 70, 60, 255), y_col = IM_COL32(70, 200, 90, 255),
              z_col = IM_COL32(70, 130, 240, 255), hub = IM_COL32(30, 32, 38, 220);
  const struct {
    const char* name;
    int plane;  // -1: the default camera
    bool x, y, z;
  } cases[] = {
      {"default", -1, true, true, true},
      {"top_view_hides_z", lumra_gui::MeshCamXY, true, true, false},
      {"front_view", lumra_gui::MeshCamXZ, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MeshGlPreview p;
    if (c.plane >= 0) p.reset_camera_to_plane(static_cast<lumra_gui::MeshCamPlane>(c.plane));
    int counts[4] = {};
    Frame([&] {
      p.draw_product_axes_overlay(ImVec2(10, 20), ImVec2(300, 200));
      // Counted inside the frame body, while the host window is current and its draw list holds
      // this frame's vertices.
      const ImDrawList* dl = ImGui::GetWindowDrawList();
      counts[0] = CountColour(dl, x_col);
      counts[1] = CountColour(dl, y_col);
      counts[2] = CountColour(dl, z_col);
      counts[3] = CountColour(dl, hub);
    });
    EXPECT_EQ(counts[0] > 0, c.x);
    EXPECT_EQ(counts[1] > 0, c.y);
    EXPECT_EQ(counts[2] > 0, c.z);
    EXPECT_GT(counts[3], 0);
  }
}

TEST(MeshGizmo, AxesInViewSpace) {
  MeshGlPreview p;
  p.reset_camera_to_plane(lumra_gui::MeshCamXY);
  lumra_gui::AxisScr a[3];
  p.product_axes_screen(a);
  // Looking down: X to the right, product Y (display -z) up the screen, Z at the viewer.
  EXPECT_TRUE(a[0].depth <= a[1].depth && a[1].depth <= a[2].depth);
  EXPECT_EQ(a[2].axis, 2);
  EXPECT_NEAR(a[2].depth, 1, 1e-5);
  EXPECT_NEAR(a[2].x * a[2].x + a[2].y * a[2].y, 0, 1e-8);
  // Looked up by axis number, as X and Y both lie in the picture plane with a depth near 0 and may
  // come in either order. Screen y grows downwards, so up is -1.
  for (const auto& e : a) {
    if (e.axis == 0) {
      EXPECT_NEAR(e.x, 1, 1e-5);
    } else if (e.axis == 1) {
      EXPECT_NEAR(e.y, -1, 1e-5);
    }
  }
}

// ---- a widget without GL

TEST_F(UiTest, WidgetWithoutGlDrawsNothing) {
  MeshGlPreview p;
  bool legend = true, axes = true;
  int before = -1, after = -1;
  // Capturing starts before the frame because the message is written when the widget first tries
  // to set up GL.
  testing::internal::CaptureStderr();
  Frame([&] {
    before = ImGui::GetWindowDrawList()->VtxBuffer.Size;
    ImVec2 cursor = ImGui::GetCursorScreenPos();
    p.draw_imgui("##mesh_gl", ImVec2(200, 100), &legend, &axes, nullptr, nullptr);
    after = ImGui::GetWindowDrawList()->VtxBuffer.Size;
    // An unmoved cursor shows that the widget also took no room in the layout.
    EXPECT_EQ(ImGui::GetCursorScreenPos().y, cursor.y);
  });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(before, after);
  EXPECT_NE(err.find("mesh_gl: missing GL entry points\n"), std::string::npos);
  EXPECT_FALSE(p.gl_ready);
}

}  // namespace
