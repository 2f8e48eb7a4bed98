// A window with a current OpenGL 3.3 core context and the UI backend's GL
// loader set up, for the tests and benchmarks that draw for real (Xvfb, Mesa
// llvmpipe). glfwInit is the caller's; nullptr when no context can be made.
#pragma once

#define GLFW_INCLUDE_NONE
#include <GL/glcorearb.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3_loader.h>

namespace test_support {

inline GLFWwindow* open_gl33_window(int width, int height, const char* title, bool visible = false) {
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, visible ? GLFW_TRUE : GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(width, height, title, nullptr, nullptr);
  if (!window) return nullptr;
  glfwMakeContextCurrent(window);
  if (imgl3wInit() != 0) {
    glfwDestroyWindow(window);
    return nullptr;
  }
  return window;
}

}  // namespace test_support
