// Checks a TrueType font file as a whole before its bytes reach the UI
// library's font atlas, which reads fonts without any bounds check.
#pragma once

#include <imgui.h>

#include <cstddef>

namespace lumra_gui {

// True when the atlas can build the glyphs of `ranges` (ImWchar pairs, 0 at
// the end) from the font in data[0, size): the table directory and every
// table inside the file, the font accepted by stbtt_InitFont, and for every
// code point of the ranges the glyph it maps to with its metrics and outline
// (loca/glyf, components included) inside the file. Fonts without TrueType
// outlines (glyf) are refused.
bool font_file_sound(const unsigned char* data, std::size_t size, const ImWchar* ranges);

}  // namespace lumra_gui
