// The fonts' glyph ranges.
#include "font_ranges.h"

namespace lumra_gui {

const ImWchar* latin_ranges() {
  static const ImWchar kRanges[] = {
      0x0020, 0x00FF,  // basic Latin and Latin-1: "µ", "×", "°"
      0x0370, 0x03FF,  // Greek
      0x2000, 0x206F,  // general punctuation, "…" among them
      0x2190, 0x21FF,  // arrows
      0x25CF, 0x25CF,  // "●"
      0,
  };
  return kRanges;
}

const ImWchar* cjk_ranges() {
  static ImVector<ImWchar> ranges;
  if (ranges.empty()) {
    ImFontGlyphRangesBuilder b;
    b.AddRanges(ImGui::GetIO().Fonts->GetGlyphRangesChineseFull());
    b.AddRanges(latin_ranges());
    b.BuildRanges(&ranges);
  }
  return ranges.Data;
}

}  // namespace lumra_gui
