// The font texture through the OpenGL3 backend's loader (the entry points it resolved).
#include "font_texture.h"

#include <GL/glcorearb.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_opengl3_loader.h>
#include <imgui.h>

#include <cstdint>

namespace lumra_gui {

namespace {

GLuint g_texture = 0;

ImTextureID id_of(GLuint name) { return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(name)); }

}  // namespace

void upload_font_texture() {
  ImGuiIO& io = ImGui::GetIO();
  ImFontAtlas* atlas = io.Fonts;
  unsigned char* alpha = nullptr;
  int width = 0, height = 0;
  atlas->GetTexDataAsAlpha8(&alpha, &width, &height);
  if (!alpha || atlas->TexPixelsRGBA32) {
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    return;
  }

  // The backend makes its font texture along with its shaders and buffers: it
  // gets a one-pixel stand-in atlas, and that texture goes again at once.
  {
    ImFontAtlas stand_in;
    stand_in.TexPixelsRGBA32 = static_cast<unsigned int*>(IM_ALLOC(sizeof(unsigned int)));
    *stand_in.TexPixelsRGBA32 = IM_COL32_WHITE;
    stand_in.TexWidth = stand_in.TexHeight = 1;
    io.Fonts = &stand_in;
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    io.Fonts = atlas;
  }

  GLint last_texture = 0, last_alignment = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &last_alignment);
  glGenTextures(1, &g_texture);
  glBindTexture(GL_TEXTURE_2D, g_texture);
  // The backend's filtering, and its RGBA texture's (255, 255, 255, alpha).
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_ONE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_G, GL_ONE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_ONE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_RED);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, alpha);
  glPixelStorei(GL_UNPACK_ALIGNMENT, last_alignment);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last_texture));
  atlas->SetTexID(id_of(g_texture));
}

void release_font_texture() {
  if (!g_texture) return;
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  // A texture the backend made since then is its own to delete.
  if (atlas->TexID == id_of(g_texture)) atlas->SetTexID(nullptr);
  glDeleteTextures(1, &g_texture);
  g_texture = 0;
}

}  // namespace lumra_gui
