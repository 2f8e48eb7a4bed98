// The glyph ranges the program's two fonts are loaded for.
#pragma once

#include <imgui.h>

namespace lumra_gui {

// Latin, Greek, punctuation, arrows and the signs the texts use: the CJK font
// has none of them (not even the digits), so they come from a Latin font that
// is loaded first; the CJK font is merged into it. Zero-terminated pairs.
const ImWchar* latin_ranges();
// The CJK font's: every Chinese character and the Latin ranges again. Needs
// an ImGui context (the atlas gives the Chinese ranges).
const ImWchar* cjk_ranges();

}  // namespace lumra_gui
