// Heatmap textures for the plotting layer, made through the OpenGL3 renderer backend's loader.
#pragma once

#include "plot.h"

namespace lumra_gui::plot {

// The backend UseOpenGL3Textures installs: GL_TEXTURE_2D RGBA8 textures, nearest filtering,
// edges clamped. Update refuses (null) a size of 0 or beyond GL_MAX_TEXTURE_SIZE, and a
// failed upload. Needs a current GL context whose entry points the loader has resolved.
ImPlotTextureBackend OpenGL3TextureBackend();

// After plot::CreateContext and ImGui_ImplOpenGL3_Init (which resolves the GL entry points):
// the current plot context draws its heatmaps as textures.
void UseOpenGL3Textures();

}  // namespace lumra_gui::plot
