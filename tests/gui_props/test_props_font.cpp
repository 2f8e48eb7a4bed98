// The program's font set-up has a real glyph for every character outside
// ASCII that the property windows' literals use.
#include <imgui.h>
#include <imgui_internal.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "font_ranges.h"

namespace {

std::string read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The texts of the files named in `paths`, separated by '|'.
std::string read_all(const std::string& paths) {
  std::string all;
  for (size_t at = 0; at <= paths.size();) {
    const size_t bar = std::min(paths.find('|', at), paths.size());
    all += read(paths.substr(at, bar - at).c_str());
    at = bar + 1;
  }
  return all;
}

// The code points above 0x7F inside the string literals of a source text.
std::set<unsigned> literal_code_points(const std::string& src) {
  std::set<unsigned> out;
  bool in_str = false;
  for (size_t i = 0; i < src.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(src[i]);
    if (!in_str) {
      if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
        while (i < src.size() && src[i] != '\n') ++i;
      } else if (c == '"') {
        in_str = true;
      }
      continue;
    }
    if (c == '\\') {
      ++i;
    } else if (c == '"') {
      in_str = false;
    } else if (c >= 0xC0) {
      const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
      unsigned cp = c & (0x3F >> extra);
      for (int k = 1; k <= extra && i + k < src.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(src[i + k]) & 0x3F);
      out.insert(cp);
      i += extra;
    }
  }
  return out;
}

TEST(PropsFont, EveryLiteralCharacterHasAGlyph) {
  const std::set<unsigned> wanted = literal_code_points(read_all(LUMRA_PROPS_SOURCE));
  ASSERT_GT(wanted.size(), 20u);
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // The program's own ranges, as it loads its two fonts.
  ImFont* font = io.Fonts->AddFontFromFileTTF("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 16, nullptr,
                                              lumra_gui::latin_ranges());
  ASSERT_NE(font, nullptr);
  ImFontConfig merge;
  merge.MergeMode = true;
  ASSERT_NE(io.Fonts->AddFontFromFileTTF("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", 16, &merge,
                                         lumra_gui::cjk_ranges()),
            nullptr);
  ASSERT_TRUE(io.Fonts->Build());
  for (unsigned cp : wanted)
    EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr) << "U+" << std::hex << cp;
  ImGui::DestroyContext();
}

}  // namespace
