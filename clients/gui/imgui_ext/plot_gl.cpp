// Heatmap textures through the OpenGL3 backend's loader (the entry points it resolved).
#include "plot_gl.h"

#include <GL/glcorearb.h>
#include <backends/imgui_impl_opengl3_loader.h>

#include <cstdint>

namespace lumra_gui::plot {
namespace {

// Keeps RGBA pixel data in OpenGL textures for the plotting layer. UseOpenGL3Textures installs
// Update and Release as a pair of callbacks, and an ImTextureID carries the GL texture name
// itself, so null and name 0 both mean no texture. Update creates or refills a texture and hands
// its name back; Release deletes it. Both need a current GL context.
GLuint Name(ImTextureID tex) { return static_cast<GLuint>(reinterpret_cast<intptr_t>(tex)); }
ImTextureID Id(GLuint name) { return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(name)); }

ImTextureID Update(ImTextureID tex, const unsigned char* rgba, int width, int height, void*) {
  // Before the loader has resolved its entry points these pointers are null, and calling through
  // them would crash.
  if (!imgl3wProcs.gl.GenTextures || !imgl3wProcs.gl.TexImage2D) return nullptr;
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  if (width <= 0 || height <= 0 || width > max_size || height > max_size) return nullptr;
  // The limit of 8 ends the loop even if glGetError keeps reporting an error.
  for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {
  }  // so that the check below sees the upload's own error
  // The 2D binding is saved here and put back after the upload, so surrounding drawing code keeps
  // its own texture.
  GLint last = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
  GLuint name = Name(tex);
  const bool fresh = name == 0;
  if (fresh) glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  const bool ok = glGetError() == GL_NO_ERROR;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last));
  if (!ok) {
    if (fresh) glDeleteTextures(1, &name);  // an old texture stays the caller's
    return nullptr;
  }
  return Id(name);
}

void Release(ImTextureID tex, void*) {
  const GLuint name = Name(tex);
  if (name && imgl3wProcs.gl.DeleteTextures) glDeleteTextures(1, &name);
}

}  // namespace

ImPlotTextureBackend OpenGL3TextureBackend() {
  ImPlotTextureBackend be;
  be.Update = Update;
  be.Release = Release;
  return be;
}

void UseOpenGL3Textures() { SetTextureBackend(OpenGL3TextureBackend()); }

}  // namespace lumra_gui::plot
