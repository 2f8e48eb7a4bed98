// The renderer in a real 3.3 core context (Mesa llvmpipe under Xvfb), its
// picture read back from the preview's framebuffer.
#define GLFW_INCLUDE_NONE
#include <GL/glcorearb.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3_loader.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl_window.h"
#include "mesh_test_support.h"

namespace {

using namespace mt;

// Opened and destroyed by GlEnv; the tests share its GL context, so GL state one test leaves
// behind is seen by the next.
GLFWwindow* g_window = nullptr;
// Filled in by GlEnv::SetUp, so Read and the paint helper work only once the environment is set
// up.
PFNGLBINDFRAMEBUFFERPROC g_bind_fbo = nullptr;

class GlEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    // Must come before the context is made, since Mesa chooses its driver at that point.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ASSERT_TRUE(glfwInit()) << "no display: run under xvfb-run";
    g_window = test_support::open_gl33_window(64, 64, "mesh test");
    ASSERT_NE(g_window, nullptr);
    g_bind_fbo = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(imgl3wGetProcAddress("glBindFramebuffer"));
    GLint profile = 0, major = 0, minor = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
    // The version as one number: 3.3 gives 33 and 4.5 gives 45.
    EXPECT_GE(major * 10 + minor, 33);
    // Ties the run to the software rasteriser, so the pixel checks below do not vary with the
    // graphics hardware of the machine.
    EXPECT_NE(std::strstr(reinterpret_cast<const char*>(glGetString(GL_RENDERER)), "llvmpipe"), nullptr)
        << glGetString(GL_RENDERER);
  }
  void TearDown() override {
    // The window goes before the library that owns it is shut down.
    glfwDestroyWindow(g_window);
    glfwTerminate();
  }
};

// Exists for its initialiser, which runs before main and so registers the environment before the
// tests start. GoogleTest takes ownership of the object and deletes it.
const bool kEnv = [] {
  ::testing::AddGlobalTestEnvironment(new GlEnv);
  return true;
}();

using Rgba = std::array<int, 4>;

// The preview's picture, rows bottom-up as GL stores them.
struct Picture {
  int w = 0, h = 0;
  std::vector<unsigned char> px;
  Rgba at(int x, int y) const {
    // Four bytes a pixel, row 0 at the bottom: in a 64 wide picture (32, 32) starts at byte (32 *
    // 64 + 32) * 4 = 8320. There is no range check, so x and y must lie inside the picture.
    const unsigned char* p = &px[(static_cast<size_t>(y) * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  bool operator==(const Picture& o) const { return w == o.w && h == o.h && px == o.px; }
};

// Copies what the framebuffer holds now, without rendering. Callers therefore render or draw
// first, and the picture takes its size from the preview's current framebuffer.
Picture Read(const MeshGlPreview& p) {
  Picture pic;
  pic.w = p.fbo_width;
  pic.h = p.fbo_height;
  pic.px.resize(static_cast<size_t>(pic.w) * pic.h * 4);
  // Only the read binding is changed, and it goes back to 0 afterwards; the draw binding stays as
  // it was.
  g_bind_fbo(GL_READ_FRAMEBUFFER, p.fbo);
  // Rows are stored without padding, as Picture::at expects.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, pic.w, pic.h, GL_RGBA, GL_UNSIGNED_BYTE, pic.px.data());
  g_bind_fbo(GL_READ_FRAMEBUFFER, 0);
  return pic;
}

const Rgba kBackground = {31, 33, 38, 255};

// The default tolerance of 2 steps in 255 allows for rounding and for the sampled pixel centre
// lying slightly off the point that was shaded by hand.
void ExpectNear(const Rgba& got, const Rgba& want, int tol = 2) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tol) << "channel " << i;
}

// The surface colour of the fragment shader at pos with normal n, seen from eye.
std::array<float, 3> Shade(const float base[3], const float n_in[3], const float pos[3], const MeshGlPreview& p) {
  auto norm = [](float v[3]) {
    float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i) v[i] /= l;
  };
  float n[3] = {n_in[0], n_in[1], n_in[2]}, eye[3], V[3];
  norm(n);
  // The highlight depends on the eye, so Shade must be called with the camera the picture was
  // rendered with.
  p.camera_eye(eye);
  for (int i = 0; i < 3; ++i) V[i] = eye[i] - pos[i];
  norm(V);
  float diff = 0, spec = 0;
  // Four lights sit at 4 radii to each side in x and z and 5 radii above the centre. For radius 1
  // at the origin with normal +z, the two in front give 4 / 7.55 = 0.53 each and the two behind
  // give 0, so diff ends at 0.265 and a white surface at about 0.54.
  for (int sx : {1, -1})
    for (int sz : {1, -1}) {
      float L[3] = {p.center[0] + sx * 4 * p.radius - pos[0], p.center[1] + 5 * p.radius - pos[1],
                    p.center[2] + sz * 4 * p.radius - pos[2]};
      norm(L);
      diff += std::max(n[0] * L[0] + n[1] * L[1] + n[2] * L[2], 0.0f);
      float H[3] = {L[0] + V[0], L[1] + V[1], L[2] + V[2]};
      norm(H);
      // The half-way vector between light and eye gives the highlight; the exponent of 28 keeps it
      // narrow.
      spec += std::pow(std::max(n[0] * H[0] + n[1] * H[1] + n[2] * H[2], 0.0f), 28.0f);
    }
  diff *= 0.25f;
  spec *= 0.25f;
  std::array<float, 3> c;
  // The base colour scales the ambient and diffuse part, while the highlight is added equally to
  // the three channels. A surface turned away from all four lights keeps 0.38 of its colour.
  for (int i = 0; i < 3; ++i) c[i] = base[i] * (0.38f + 0.62f * diff) + 0.18f * spec;
  return c;
}

// Mixes src, in 0 to 1, over dst, in 0 to 255, and rounds to whole steps. The result is opaque
// whatever a is.
Rgba Blend(const std::array<float, 3>& src, float a, const Rgba& dst) {
  Rgba out;
  for (int i = 0; i < 3; ++i) out[i] = static_cast<int>(std::lround((src[i] * a + dst[i] / 255.0f * (1 - a)) * 255));
  out[3] = 255;
  return out;
}

// Looking straight at the xy plane from +z, the target at the origin.
void FaceOn(MeshGlPreview& p) {
  // Must follow the first set_mesh, which resets an uninitialised camera and would overwrite these
  // angles. The wireframe is turned off so that no line crosses a sampled pixel.
  p.yaw = 0;
  p.pitch = 0;
  p.wireframe = false;
}

const float kOrigin[3] = {0, 0, 0};
const float kWhite[3] = {1, 1, 1};
const float kPlusZ[3] = {0, 0, 1};

class MeshRender : public ::testing::Test {
 protected:
  // GL keeps an error until it is asked for, so this one check covers the GL calls of the test
  // body, including those made by Read.
  void TearDown() override { EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)); }
  MeshGlPreview p;
};

TEST_F(MeshRender, EmptyPreviewIsBackgroundAndRestoresState) {
  p.ensure_gl();
  ASSERT_TRUE(p.gl_ready);
  for (unsigned name : {p.program, p.vao, p.vbo_positions, p.vbo_normals, p.ebo, p.grid_vao, p.grid_vbo})
    EXPECT_NE(name, 0u);
  // Values that no render here would choose, so the check below shows that render puts back the
  // caller's viewport.
  glViewport(1, 2, 3, 4);
  p.render(32, 24);
  GLint viewport[4], fbo = -1;
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo);
  EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{1, 2, 3, 4}));
  EXPECT_EQ(fbo, 0);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  Picture pic = Read(p);
  ASSERT_EQ(pic.w, 32);
  ASSERT_EQ(pic.h, 24);
  // ASSERT stops at the first wrong pixel instead of reporting up to 768 of them. Plain background
  // everywhere also means that no floor grid is drawn without a mesh.
  for (int y = 0; y < pic.h; ++y)
    for (int x = 0; x < pic.w; ++x) ASSERT_EQ(pic.at(x, y), kBackground) << x << "," << y;
}

TEST_F(MeshRender, WhiteTriangleOnTheBackground) {
  p.set_mesh(FacingTriangle());
  ASSERT_TRUE(p.has_mesh);
  // Data without parts gets a single opaque part that covers the index list.
  ASSERT_EQ(p.parts.size(), 1u);
  EXPECT_EQ(p.parts[0].rgba[3], 1.0f);
  FaceOn(p);
  p.render(64, 64);
  Picture pic = Read(p);
  auto lit = Shade(kWhite, kPlusZ, kOrigin, p);
  // The middle of the picture looks at the origin, which lies inside the triangle.
  ExpectNear(pic.at(32, 32), Blend(lit, 1, kBackground));
  EXPECT_EQ(pic.at(0, 63), kBackground);   // top left, beside the apex
  EXPECT_EQ(pic.at(63, 63), kBackground);  // top right
  Rgba c = pic.at(32, 32);
  // White lights on a white base leave the three channels equal, so a tint would point to swapped
  // or unevenly scaled channels.
  EXPECT_TRUE(c[0] == c[1] && c[1] == c[2]);
}

// The given normals point down, away from all four lights, so the surface drops to the ambient
// 0.38, about 97 of 255. Computed normals face the camera and give about 139, far outside the
// tolerance.
TEST_F(MeshRender, NormalsGivenOrComputed) {
  const struct {
    const char* name;
    std::vector<float> normals;
    float shaded_as[3];
  } cases[] = {
      {"none_computed", {}, {0, 0, 1}},
      {"wrong_length_computed", {0, -1, 0}, {0, 0, 1}},
      {"matching_used", {0, -1, 0, 0, -1, 0, 0, -1, 0}, {0, -1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MeshPreviewData d = FacingTriangle();
    d.normals = c.normals;
    p.set_mesh(d);
    FaceOn(p);
    p.render(64, 64);
    ExpectNear(Read(p).at(32, 32), Blend(Shade(kWhite, c.shaded_as, kOrigin, p), 1, kBackground));
  }
}

// A translucent red part in front of an opaque green one: only the front-most
// surface is blended, over the background.
TEST_F(MeshRender, TranslucentPartBlended) {
  MeshPreviewData d = FacingTriangle();
  d.positions.insert(d.positions.end(), {-1, -1, -0.5f, 1, -1, -0.5f, 0, 1, -0.5f});
  d.indices.insert(d.indices.end(), {3, 4, 5});
  d.bbox[4] = -0.5f;
  d.bbox[5] = 0.5f;  // centre z 0: the target stays at the origin
  MeshPreviewData::Part red, green;
  red.key = "red";
  red.rgba[1] = red.rgba[2] = 0;
  red.rgba[3] = 0.5f;
  red.index_count = 3;
  green.key = "green";
  green.rgba[0] = green.rgba[2] = 0;
  green.first_index = 3;
  green.index_count = 3;
  d.parts = {red, green};
  p.set_mesh(d);
  ASSERT_EQ(p.parts.size(), 2u);
  FaceOn(p);
  p.render(64, 64);
  const float red_rgb[3] = {1, 0, 0};
  // With the green part showing through, the green channel would be about 70; over the background
  // alone it is about 17.
  ExpectNear(Read(p).at(32, 32), Blend(Shade(red_rgb, kPlusZ, kOrigin, p), 0.5f, kBackground));

  // The green part alone shows where it is.
  d.parts = {green};
  // The camera is already initialised, so this second set_mesh keeps the face-on view and FaceOn
  // is not needed again.
  p.set_mesh(d);
  p.render(64, 64);
  const float green_rgb[3] = {0, 1, 0};
  const float behind[3] = {0, 0, -0.5f};
  ExpectNear(Read(p).at(32, 32), Blend(Shade(green_rgb, kPlusZ, behind, p), 1, kBackground), 3);
}

TEST_F(MeshRender, GridSeenFromAbove) {
  MeshPreviewData d = FacingTriangle();
  // The triangle shrinks to a speck while the radius stays 1, so the grid keeps its scale and is
  // hardly covered.
  for (float& v : d.positions) v *= 0.01f;
  const float box[6] = {-0.01f, 0.01f, 0, 0, -0.01f, 0.01f};
  std::copy(box, box + 6, d.bbox);
  p.set_mesh(d);
  EXPECT_EQ(p.grid_vertex_count, 68);
  p.reset_camera_to_plane(lumra_gui::MeshCamXY);
  p.render(64, 64);
  Picture pic = Read(p);
  // The line colour at 0.55 over the background comes to (63, 68, 76).
  const Rgba grid = Blend({0.35f, 0.38f, 0.42f}, 0.55f, kBackground);
  int grid_pixels = 0, other = 0;
  for (int y = 0; y < pic.h; ++y)
    for (int x = 0; x < pic.w; ++x) {
      Rgba c = pic.at(x, y);
      if (c == kBackground) continue;
      bool is_grid = true;
      // Within one step in each channel; a pixel that matches neither grid nor background counts
      // as other.
      for (int i = 0; i < 4; ++i) is_grid = is_grid && std::abs(c[i] - grid[i]) <= 1;
      (is_grid ? grid_pixels : other)++;
    }
  // Lines a quarter radius apart, about nine each way across the picture.
  EXPECT_GT(grid_pixels, 64 * 8);
  EXPECT_LT(other, 16);
}

TEST_F(MeshRender, WireframeOverTheSurface) {
  // Indexed by the wireframe flag: 0 without lines, 1 with them.
  int dark[2] = {0, 0};
  for (bool wire : {false, true}) {
    p.set_mesh(FacingTriangle());
    FaceOn(p);
    // Set after FaceOn, which turns the wireframe off.
    p.wireframe = wire;
    p.render(64, 64);
    Picture pic = Read(p);
    // The upper rows (GL counts from the bottom), above the floor grid.
    for (int y = 24; y < pic.h; ++y)
      for (int x = 0; x < pic.w; ++x) dark[wire] += pic.at(x, y)[0] < 70 && pic.at(x, y) != kBackground;
  }
  EXPECT_EQ(dark[0], 0);
  EXPECT_GT(dark[1], 40);
}

TEST_F(MeshRender, CameraKeptAcrossMeshes) {
  p.set_mesh(FacingTriangle());
  EXPECT_TRUE(p.camera_initialized);
  EXPECT_FLOAT_EQ(p.distance, ResetDistance(1));
  p.yaw = 1.25f;
  p.distance = 7;
  p.pan[1] = 0.5f;
  // The centre is the middle of the box: x runs from 1 to 5 and gives 3, z is 3 at both ends. The
  // floor is the lowest y, here -2.
  MeshPreviewData d = FacingTriangle(3);
  d.radius = 0;  // counts as 1
  d.bbox[0] = 1;
  d.bbox[1] = 5;
  d.bbox[2] = -2;
  p.set_mesh(d);
  EXPECT_FLOAT_EQ(p.yaw, 1.25f);
  EXPECT_FLOAT_EQ(p.distance, 7);
  EXPECT_FLOAT_EQ(p.pan[1], 0.5f);
  EXPECT_FLOAT_EQ(p.center[0], 3);
  EXPECT_FLOAT_EQ(p.center[2], 3);
  EXPECT_FLOAT_EQ(p.floor_y, -2);
  EXPECT_FLOAT_EQ(p.radius, 1);
  EXPECT_EQ(p.grid_vertex_count, 68);

  // Unusable data drops the mesh but not the view.
  MeshPreviewData bad = FacingTriangle();
  // Two floats do not make even one vertex.
  bad.positions.resize(2);
  p.set_mesh(bad);
  EXPECT_FALSE(p.has_mesh);
  EXPECT_EQ(p.index_count, 0);
  EXPECT_TRUE(p.parts.empty());
  EXPECT_FLOAT_EQ(p.yaw, 1.25f);
}

// Parts reaching outside the index list are cut to it, and triangles naming
// missing vertices draw nothing: the picture equals the one without them.
TEST_F(MeshRender, BadRangesDrawNothingOutside) {
  MeshPreviewData good = FacingTriangle();
  // The second triangle lies in front of the first and has another colour, so the picture changes
  // if either is lost.
  good.positions.insert(good.positions.end(), {-1, 0, 0.2f, 1, 0, 0.2f, 0, 0.6f, 0.2f});
  good.indices = {0, 1, 2, 3, 4, 5};
  MeshPreviewData::Part a, b;
  a.first_index = 0;
  a.index_count = 3;
  b.first_index = 3;
  b.index_count = 3;
  b.rgba[0] = 0.2f;
  good.parts = {a, b};
  p.set_mesh(good);
  FaceOn(p);
  p.render(48, 48);
  const Picture want = Read(p);

  MeshPreviewData bad = FacingTriangle();
  bad.positions = good.positions;
  // Six vertices exist, so the third triangle names two missing ones. The largest 32-bit index
  // would also wrap round if it were multiplied by 3 in 32 bits.
  bad.indices = {0, 1, 2, 3, 4, 5, 0, 7, 4294967295u};
  MeshPreviewData::Part before = a, after = b, beyond = b, empty = b, negative = b;
  // Covers indices -3 to 2, of which 0 to 2 exist, so it becomes first 0 with count 3.
  before.first_index = -3;
  before.index_count = 6;
  // Starts at 3 in a list of nine, so the count of 100 is cut to 6.
  after.index_count = 100;
  // Starts right at the end of the list, so nothing is left of it. Like the empty and the negative
  // part it is dropped, which leaves two of the five.
  beyond.first_index = 9;
  empty.index_count = 0;
  negative.index_count = -4;
  bad.parts = {before, after, beyond, empty, negative};
  p.set_mesh(bad);
  ASSERT_EQ(p.parts.size(), 2u);
  EXPECT_EQ(p.parts[0].first_index, 0);
  EXPECT_EQ(p.parts[0].index_count, 3);
  EXPECT_EQ(p.parts[1].first_index, 3);
  // The cut range still includes the triangle with missing vertices; it is kept in the count but
  // must not show in the picture.
  EXPECT_EQ(p.parts[1].index_count, 6);
  p.render(48, 48);
  EXPECT_TRUE(Read(p) == want);
}

// The mean of the vertices of a part's complete triangles, one count per
// reference, missing vertices skipped; the centre for fewer than three indices.
TEST_F(MeshRender, PartCentroids) {
  MeshPreviewData d = FacingTriangle();
  d.positions.insert(d.positions.end(), {-1, 0, 0.2f, 1, 0, 0.2f, 0, 0.6f, 0.2f});
  d.bbox[5] = 1;  // centre (0, 0, 0.5)
  auto part = [](int first, int count) {
    MeshPreviewData::Part p;
    p.first_index = first;
    p.index_count = count;
    return p;
  };
  // In "missing_vertices_skipped" seven references are valid, with vertex 0 counted twice: x adds
  // up to -1, y to -1.4 and z to 0.6, each divided by 7. In "whole_triangles" the part of five
  // indices uses its first three, and the part of two gets the centre.
  const struct {
    const char* name;
    std::vector<uint32_t> indices;
    std::vector<MeshPreviewData::Part> parts;
    std::vector<std::array<float, 3>> centroids;
  } cases[] = {
      {"whole_triangles", {0, 1, 2, 3, 4, 5, 3, 4}, {part(0, 3), part(3, 5), part(6, 2)},
       {{0, -1.0f / 3, 0}, {0, 0.2f, 0.2f}, {0, 0, 0.5f}}},
      {"one_part_for_all", {0, 1, 2, 3, 4, 5}, {}, {{0, -0.4f / 6, 0.1f}}},
      {"missing_vertices_skipped", {0, 1, 2, 3, 4, 5, 0, 7, 99}, {part(0, 9)},
       {{-1.0f / 7, -1.4f / 7, 0.6f / 7}}},
      {"triangle_of_missing_vertices", {0, 1, 2, 7, 8, 9}, {part(3, 3)}, {{0, 0, 0.5f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    d.indices = c.indices;
    d.parts = c.parts;
    p.set_mesh(d);
    // Guards the indexing below, and shows that the part with too few indices is kept rather than
    // dropped.
    ASSERT_EQ(p.parts.size(), c.centroids.size());
    for (size_t i = 0; i < c.centroids.size(); ++i)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(p.parts[i].centroid[k], c.centroids[i][k], 1e-6) << i << "," << k;
  }
}

TEST_F(MeshRender, FramebufferKeptAtTheSameSize) {
  p.set_mesh(FacingTriangle());
  p.render(40, 30);
  // Copied before the second render, so that an unchanged name shows the framebuffer was reused.
  const unsigned fbo = p.fbo, color = p.color_tex;
  p.render(40, 30);
  EXPECT_EQ(p.fbo, fbo);
  EXPECT_EQ(p.color_tex, color);
  p.render(41, 30);
  EXPECT_EQ(p.fbo_width, 41);
  EXPECT_EQ(p.fbo_height, 30);
  // Sizes below 1 are raised to 1 in both directions.
  p.ensure_fbo(0, -3);
  EXPECT_EQ(p.fbo_width, 1);
  EXPECT_EQ(p.fbo_height, 1);
  p.destroy_gl();
  EXPECT_FALSE(p.gl_ready);
  EXPECT_EQ(p.fbo, 0u);
  EXPECT_EQ(p.vao, 0u);
  // After destroy_gl the preview is usable again: set_mesh creates the GL objects anew by itself.
  p.set_mesh(FacingTriangle());
  EXPECT_TRUE(p.gl_ready);
  EXPECT_TRUE(p.has_mesh);
}

// ---- the widget in a frame

class MeshWidget : public UiTest {
 protected:
  void TearDown() override {
    // Checked before the base class destroys the ImGui context.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    UiTest::TearDown();
  }
  // One frame of the widget at the host window's origin.
  void Draw(bool with_flags, bool with_callback) {
    Frame([&] {
      // The plus turns the lambda into a plain function pointer, which gives both branches of the
      // conditional a common type. The counter is passed as the user pointer even without a
      // callback.
      p.draw_imgui("##mesh_gl", ImVec2(300, 200), with_flags ? &legend : nullptr, with_flags ? &axes : nullptr,
                   with_callback ? +[](void* user) { ++*static_cast<int*>(user); } : nullptr, &callback_calls);
      // Looks for a draw command that uses the preview's colour texture. The flag is set but not
      // cleared here, so it tells whether any frame so far showed the picture.
      for (const ImDrawCmd& cmd : ImGui::GetWindowDrawList()->CmdBuffer)
        textured = textured || (p.color_tex != 0 &&
                                cmd.TextureId == reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(p.color_tex)));
    });
  }
  // Opens the menu with a right click on the picture; the popup window.
  ImGuiWindow* OpenMenu(bool with_flags, bool with_callback) {
    // Hover, press and release each need a frame of their own, as ImGui opens a context popup on
    // release. The extra frame at the end lets the popup settle to the size of its contents.
    Mouse(ImVec2(100, 100));
    Draw(with_flags, with_callback);
    Mouse(ImVec2(100, 100), false, false, true);
    Draw(with_flags, with_callback);
    Mouse(ImVec2(100, 100));
    Draw(with_flags, with_callback);
    Draw(with_flags, with_callback);
    return WindowByPrefix("##Popup");
  }
  // Clicks row i of the open menu.
  void ClickRow(ImGuiWindow* menu, int i, bool with_flags, bool with_callback) {
    const float line = ImGui::GetTextLineHeightWithSpacing();
    // Aims at half the text height of row i. With a line of 17 and a font of 13, row 2 is hit 40.5
    // below the start. Separators are not counted in i, and the menu must not be null.
    ImVec2 at(menu->DC.CursorStartPos.x + 10, menu->DC.CursorStartPos.y + i * line + ImGui::GetFontSize() * 0.5f);
    Mouse(at);
    Draw(with_flags, with_callback);
    // The item acts on release, so the press and the release are separate frames after the hover.
    Mouse(at, true);
    Draw(with_flags, with_callback);
    Mouse(at);
    Draw(with_flags, with_callback);
  }

  MeshGlPreview p;
  bool legend = true, axes = true, textured = false;
  int callback_calls = 0;
};

TEST_F(MeshWidget, WithoutMeshNothingAndNoMenu) {
  // The widget gets the same right click that opens the menu in the tests below; without a mesh it
  // stays closed.
  EXPECT_EQ(OpenMenu(true, true), nullptr);
  EXPECT_FALSE(textured);
  EXPECT_EQ(callback_calls, 0);
  // GL is still set up by the first draw, even with nothing to show.
  EXPECT_TRUE(p.gl_ready);
}

TEST_F(MeshWidget, MenuRowsByFlagsAndCallback) {
  p.set_mesh(FacingTriangle());
  const struct {
    bool flags, callback;
    // The legend and axes items take rows 0 and 1 when their flags are passed, which moves the
    // wireframe item from row 0 to row 2.
    int wire_row;
  } cases[] = {{true, true, 2}, {false, false, 0}, {true, false, 2}, {false, true, 0}};
  float heights[4] = {};
  for (int k = 0; k < 4; ++k) {
    const auto& c = cases[k];
    SCOPED_TRACE(k);
    callback_calls = 0;
    ImGuiWindow* menu = OpenMenu(c.flags, c.callback);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(textured);
    EXPECT_EQ(callback_calls > 0, c.callback);
    // Read before the click, which closes the menu.
    heights[k] = menu->ContentSize.y;
    const bool wire = p.wireframe;
    ClickRow(menu, c.wire_row, c.flags, c.callback);
    EXPECT_NE(p.wireframe, wire);
    // Untouched flags show that the click did not land on a neighbouring row.
    EXPECT_EQ(legend, true);
    EXPECT_EQ(axes, true);
  }
  const float line = ImGui::GetTextLineHeightWithSpacing();
  // Cases 0 and 3 both have the callback and differ only in the flags.
  EXPECT_NEAR(heights[0] - heights[3], 2 * line, 1);  // the two flag items
  EXPECT_GT(heights[3], heights[1]);                  // the separator
}

TEST_F(MeshWidget, MenuTogglesAndResets) {
  p.set_mesh(FacingTriangle());
  ImGuiWindow* menu = OpenMenu(true, false);
  ASSERT_NE(menu, nullptr);
  ClickRow(menu, 0, true, false);
  EXPECT_FALSE(legend);
  // A click closes the menu, so it is opened afresh for the next row.
  ClickRow(OpenMenu(true, false), 1, true, false);
  EXPECT_FALSE(axes);
  p.yaw = 2;
  // Row 3 gives the top view and row 5 the view along x, recognised by the pitch, yaw and up
  // vector they set.
  ClickRow(OpenMenu(true, false), 3, true, false);
  EXPECT_FLOAT_EQ(p.pitch, 1.5707964f);
  EXPECT_EQ(p.up[2], -1);
  ClickRow(OpenMenu(true, false), 5, true, false);
  EXPECT_FLOAT_EQ(p.yaw, 1.5707964f);
  EXPECT_FLOAT_EQ(p.pitch, 0.26f);
}

TEST_F(MeshWidget, FirstPictureFramesTheMeshInItsShape) {
  MeshPreviewData d = FacingTriangle();
  d.radius = std::sqrt(2.0f);  // of the bounding box
  p.set_mesh(d);
  // A picture three times as tall as wide: the narrow angle is the horizontal one.
  Frame([&] { p.draw_imgui("##mesh_gl", ImVec2(100, 300), nullptr, nullptr, nullptr, nullptr); });
  // The distance set_mesh chose could not allow for this shape, so the first draw has to frame the
  // mesh again.
  EXPECT_LE(BoxExtentOnScreen(p, d.bbox, 100.0f / 300.0f), 0.97f);
  // The user's zoom is kept on the next pictures.
  p.distance = 9;
  Frame([&] { p.draw_imgui("##mesh_gl", ImVec2(100, 300), nullptr, nullptr, nullptr, nullptr); });
  EXPECT_FLOAT_EQ(p.distance, 9);
}

TEST_F(MeshWidget, DragOnThePictureTurnsTheCamera) {
  p.set_mesh(FacingTriangle());
  Mouse(ImVec2(100, 100));
  Draw(true, false);
  Mouse(ImVec2(100, 100), true);
  Draw(true, false);
  Mouse(ImVec2(150, 100), true);
  Draw(true, false);
  // The picture takes the same input as the bare item: 50 pixels at 0.01 radians each.
  EXPECT_NEAR(p.yaw, 0.6f + 0.5f, 1e-5);
  Mouse(ImVec2(150, 100), false, false, false, 2);
  Draw(true, false);
  // Two wheel steps give exp(-0.24). The start is the distance for a square picture, as 300 by 200
  // is wider than tall and its narrow angle is the vertical one.
  EXPECT_NEAR(p.distance, ResetDistance(1) * std::exp(-0.24f), 1e-5);
  EXPECT_EQ(p.fbo_width, 300);
  EXPECT_EQ(p.fbo_height, 200);
}

// The widget renders again exactly when the picture can differ from its last
// one; in between it shows that picture (here painted over, to tell them apart).
TEST_F(MeshWidget, RendersAgainOnlyWhenThePictureCanDiffer) {
  p.set_mesh(FacingTriangle());
  const Rgba red = {255, 0, 0, 255};
  auto paint = [&] {
    // Needs the framebuffer of an earlier Draw. The clear colour stays red afterwards, so a render
    // must set its own.
    g_bind_fbo(GL_FRAMEBUFFER, p.fbo);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    g_bind_fbo(GL_FRAMEBUFFER, 0);
  };
  // The picture the widget shows is the one a render of this moment gives.
  auto expect_current = [&](const char* what) {
    const Picture shown = Read(p);
    EXPECT_NE(shown.at(0, 0), red) << what;
    // Uses the size that Draw gives the widget; with another size the two pictures could not be
    // equal.
    p.render(300, 200);
    EXPECT_TRUE(Read(p) == shown) << what;
  };
  Mouse(ImVec2(700, 500));  // off the picture
  Draw(true, false);
  paint();
  Draw(true, false);
  EXPECT_EQ(Read(p).at(0, 0), red) << "rendered with nothing changed";

  // The changes add up, each starting from the state the one before left. The hover comes last
  // because it leaves the mouse on the picture.
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"orbit", [&] { p.yaw += 0.3f; }},
      {"pitch", [&] { p.pitch = 0.2f; }},
      {"zoom", [&] { p.distance *= 1.5f; }},
      {"pan", [&] { p.pan[0] = 0.1f; }},
      {"reset", [&] { p.reset_camera_to_plane(lumra_gui::MeshCamXZ); }},
      {"wireframe", [&] { p.wireframe = !p.wireframe; }},
      {"legend", [&] { legend = !legend; }},
      {"axes", [&] { axes = !axes; }},
      {"new mesh", [&] { p.set_mesh(FacingTriangle(0.5f)); }},
      {"hovered", [&] { Mouse(ImVec2(100, 100)); }},
  };
  for (const auto& c : changes) {
    // Painting before the change means that a missed render leaves red behind, which
    // expect_current reports.
    paint();
    c.change();
    Draw(true, false);
    Draw(true, false);  // the hovered state is known once the picture is drawn
    expect_current(c.what);
    Draw(true, false);  // takes up the render of expect_current
    paint();
    Draw(true, false);
    EXPECT_EQ(Read(p).at(0, 0), red) << c.what << ": rendered again with nothing changed";
  }
  // Another size: a framebuffer of that size with the current picture.
  Frame([&] { p.draw_imgui("##mesh_gl", ImVec2(240, 180), &legend, &axes, nullptr, nullptr); });
  EXPECT_EQ(p.fbo_width, 240);
  const Picture resized = Read(p);
  p.render(240, 180);
  EXPECT_TRUE(Read(p) == resized);

  // A drag renders every frame that follows a move.
  Mouse(ImVec2(100, 100), true);
  Draw(true, false);
  for (int i = 1; i <= 4; ++i) {
    Mouse(ImVec2(100.0f + 10.0f * i, 100), true);
    paint();
    Draw(true, false);
    // The first move is skipped because input taken in one frame shows in the picture of the next.
    if (i >= 2) EXPECT_NE(Read(p).at(0, 0), red) << "drag frame " << i;
  }
  Mouse(ImVec2(140, 100));
  Draw(true, false);
}

}  // namespace
