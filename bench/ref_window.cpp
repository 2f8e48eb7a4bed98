// The reference for the program-level benchmark (gui_start_idle_bench.py): the
// least a GLFW + ImGui OpenGL3 program at the same size does. One ImGui window
// over the whole area with a line of text in ImGui's default font, paced like
// lumra_gui's frame loop (a frame every period, events waited for in between).
// Given a picture size (`ref_window fps W H [TW TH [nearest|linear]]`), the
// window also shows a TW x TH RGBA texture (W x H by default) drawn at W x H
// pixels, sampled as given (linear by default), as the program shows a raster
// (nearest) or the last mesh picture (linear). Runs until its window is
// closed or it is killed.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A texture of w x h texels in a gradient.
GLuint make_texture(int w, int h, GLint filter) {
  std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<unsigned char>(255 * x / w);
      p[1] = static_cast<unsigned char>(255 * y / h);
      p[2] = static_cast<unsigned char>((x ^ y) & 255);
      p[3] = 255;
    }
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  return tex;
}

}  // namespace

int main(int argc, char** argv) {
  const double fps = argc > 1 ? std::atof(argv[1]) : 30.0;
  if (!glfwInit()) {
    std::fprintf(stderr, "no display: run under Xvfb\n");
    return 1;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  GLFWwindow* window = glfwCreateWindow(1280, 800, "ref_window", nullptr, nullptr);
  if (!window) return 1;
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::StyleColorsDark();
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 330");

  const int image_w = argc > 3 ? std::atoi(argv[2]) : 0, image_h = argc > 3 ? std::atoi(argv[3]) : 0;
  const int texels_w = argc > 5 ? std::atoi(argv[4]) : image_w, texels_h = argc > 5 ? std::atoi(argv[5]) : image_h;
  const GLint filter = argc > 6 && std::strcmp(argv[6], "nearest") == 0 ? GL_NEAREST : GL_LINEAR;
  const GLuint tex =
      image_w > 0 && image_h > 0 && texels_w > 0 && texels_h > 0 ? make_texture(texels_w, texels_h, filter) : 0;

  const double period = 1.0 / (fps > 0.0 ? fps : 30.0);
  double planned = glfwGetTime();
  while (!glfwWindowShouldClose(window)) {
    glfwPollEvents();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::Begin("##full", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted("reference window");
    if (tex)
      ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex)),
                   ImVec2(static_cast<float>(image_w), static_cast<float>(image_h)));
    ImGui::End();
    ImGui::Render();
    int w = 0, h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.1f, 0.1f, 0.12f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);

    const double next = planned + period;
    const double now = glfwGetTime();
    if (now < next) {
      glfwWaitEventsTimeout(next - now);
      planned = next;
    } else {
      planned = now > next + period ? now : next;
    }
  }
  if (tex) glDeleteTextures(1, &tex);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
