// The OpenGL3 texture backend in a real 3.3 core context (Xvfb, Mesa llvmpipe): pixels read
// back as uploaded, nearest filtering, refusals, release.
#include <GL/glcorearb.h>
#include <backends/imgui_impl_opengl3_loader.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gl_window.h"
#include "plot_gl.h"

namespace {

namespace plot = lumra_gui::plot;

// One window and its GL context serve the whole suite. It stays null when the window cannot be
// opened, and SetUp then skips the test instead of calling GL without a context.
GLFWwindow* g_window = nullptr;

class PlotGl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(glfwInit()) << "no display: run under xvfb-run";
    g_window = test_support::open_gl33_window(64, 64, "plot test");
    ASSERT_NE(g_window, nullptr);
  }
  static void TearDownTestSuite() {
    if (g_window) glfwDestroyWindow(g_window);
    glfwTerminate();
  }
  void SetUp() override {
    if (!g_window) GTEST_SKIP() << "no GL context";
  }

  // Reads level 0 of the texture into a tightly packed RGBA buffer. glGetTexImage writes the whole
  // level and is not told the buffer size, so w and h must be the size last uploaded. The 0xAB
  // fill makes pixels that GL never wrote stand out in the comparison.
  static std::vector<unsigned char> ReadBack(GLuint name, int w, int h) {
    using GetTexImage = void(APIENTRY*)(GLenum, GLint, GLenum, GLenum, void*);
    auto get = reinterpret_cast<GetTexImage>(imgl3wGetProcAddress("glGetTexImage"));
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4, 0xAB);
    glBindTexture(GL_TEXTURE_2D, name);
    // RGBA rows are multiples of 4 bytes, so this alignment adds no padding and the result
    // compares byte for byte.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    get(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return px;
  }
  static GLuint Name(ImTextureID t) { return static_cast<GLuint>(reinterpret_cast<intptr_t>(t)); }
};

TEST_F(PlotGl, UploadsRefillsAndReleases) {
  const plot::ImPlotTextureBackend be = plot::OpenGL3TextureBackend();
  // 3 x 2 pixels: rows of 12 bytes, no padding.
  std::vector<unsigned char> px;
  // Red runs 0, 40, ... 200, so each of the six pixels is distinct and a shifted or swapped row
  // shows.
  for (int i = 0; i < 6; ++i) px.insert(px.end(), {static_cast<unsigned char>(i * 40), 7, 200, 255});
  // A null texture asks for a new one; passing an existing one, as below, refills it.
  ImTextureID tex = be.Update(nullptr, px.data(), 3, 2, be.UserData);
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(ReadBack(Name(tex), 3, 2), px);
  using GetTexParameteriv = void(APIENTRY*)(GLenum, GLenum, GLint*);
  auto get_param = reinterpret_cast<GetTexParameteriv>(imgl3wGetProcAddress("glGetTexParameteriv"));
  GLint filter = 0;
  glBindTexture(GL_TEXTURE_2D, Name(tex));
  get_param(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(filter, GL_NEAREST);
  // Refilled in place, also at another size.
  std::vector<unsigned char> px2(5 * 1 * 4, 90);
  EXPECT_EQ(be.Update(tex, px2.data(), 5, 1, be.UserData), tex);
  EXPECT_EQ(ReadBack(Name(tex), 5, 1), px2);
  // The binding of the caller is kept.
  GLuint other = 0;
  glGenTextures(1, &other);
  // A texture other than the one being updated is bound, so an Update that left its own or none
  // bound would be noticed.
  glBindTexture(GL_TEXTURE_2D, other);
  be.Update(tex, px2.data(), 5, 1, be.UserData);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), other);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &other);
  be.Release(tex, be.UserData);
  using IsTexture = GLboolean(APIENTRY*)(GLuint);
  auto is_texture = reinterpret_cast<IsTexture>(imgl3wGetProcAddress("glIsTexture"));
  EXPECT_FALSE(is_texture(Name(tex)));
}

TEST_F(PlotGl, RefusesSizesTheDriverCannotHold) {
  const plot::ImPlotTextureBackend be = plot::OpenGL3TextureBackend();
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  const unsigned char px[4] = {1, 2, 3, 4};
  struct Row {
    int w, h;
  };
  // Zero and one past the limit, on each side in turn. px holds a single pixel, so the refusal has
  // to come before the pixels are read.
  for (const Row& r : {Row{0, 1}, Row{1, 0}, Row{max_size + 1, 1}, Row{1, max_size + 1}})
    EXPECT_EQ(be.Update(nullptr, px, r.w, r.h, be.UserData), nullptr) << r.w << " x " << r.h;
}

}  // namespace
