// The font atlas's texture: one channel on the GPU instead of the renderer
// backend's RGBA copy (four times the bytes to convert and upload).
#pragma once

namespace lumra_gui {

// After ImGui_ImplOpenGL3_Init, before the first frame, the atlas built: creates
// the backend's device objects and gives the atlas a GL_R8 texture swizzled to
// (1, 1, 1, alpha), which samples as the backend's white-with-alpha texture.
// An atlas with no alpha pixels (coloured glyphs) keeps the backend's own texture.
void upload_font_texture();

// Before ImGui_ImplOpenGL3_Shutdown, the context still current: deletes that texture.
void release_font_texture();

}  // namespace lumra_gui
