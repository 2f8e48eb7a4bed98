// The font check against the real fonts and fonts damaged at test time.
#include <gtest/gtest.h>

#include <stb_truetype.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "font_check.h"

using lumra_gui::font_file_sound;

namespace {

using Font = std::vector<unsigned char>;

// A missing file gives an empty vector rather than an error.
Font read_font(const std::string& name) {
  std::ifstream in(std::string(LUMRA_TEST_ASSETS_DIR) + "/" + name, std::ios::binary);
  return Font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Font files are big-endian: bytes 0x01 0x02 give 258. Offsets are not checked, so these helpers
// need a font that is still intact at that place.
std::uint32_t u16(const Font& f, std::size_t at) { return (f[at] << 8) | f[at + 1]; }
std::uint32_t u32(const Font& f, std::size_t at) { return (u16(f, at) << 16) | u16(f, at + 2); }
void put16(Font& f, std::size_t at, std::uint32_t v) {
  f[at] = static_cast<unsigned char>(v >> 8);
  f[at + 1] = static_cast<unsigned char>(v);
}
void put32(Font& f, std::size_t at, std::uint32_t v) {
  put16(f, at, v >> 16);
  put16(f, at + 2, v & 0xffff);
}

// Offset of the directory record of a table.
std::size_t record(const Font& f, const char* tag) {
  // The table count is at 4 and the 16-byte records start at 12, so record 2 is at 44. A record
  // holds the tag, a checksum, the table's offset at 8 and its length at 12.
  for (std::size_t i = 0; i < u16(f, 4); ++i)
    if (std::string(f.begin() + 12 + 16 * i, f.begin() + 16 + 16 * i) == tag) return 12 + 16 * i;
  ADD_FAILURE() << "no table " << tag;
  // The test is already marked as failed, but the caller goes on with offset 0.
  return 0;
}
std::size_t table(const Font& f, const char* tag) { return u32(f, record(f, tag) + 8); }

// Returns 0, the missing glyph, both for an unmapped code point and for a font that does not open.
int glyph_of(Font& f, int codepoint) {
  stbtt_fontinfo info;
  if (!stbtt_InitFont(&info, f.data(), 0)) return 0;
  return stbtt_FindGlyphIndex(&info, codepoint);
}

// The glyf offset of a glyph, from loca.
std::size_t glyph_at(const Font& f, int glyph) {
  // The field at 50 in head selects the loca format: 1 means 32-bit offsets, 0 means 16-bit
  // entries holding half the offset, so a stored 150 stands for 300.
  const bool long_loca = u16(f, table(f, "head") + 50) == 1;
  const std::size_t loca = table(f, "loca");
  const std::size_t off = long_loca ? u32(f, loca + 4 * glyph) : 2 * u16(f, loca + 2 * glyph);
  return table(f, "glyf") + off;
}

// A glyph ends where the next one starts, so setting entry glyph + 1 changes the length of glyph.
// The short format drops the lowest bit of an odd offset.
void set_loca(Font& f, int glyph, std::uint32_t glyf_offset) {
  const bool long_loca = u16(f, table(f, "head") + 50) == 1;
  const std::size_t loca = table(f, "loca");
  if (long_loca) put32(f, loca + 4 * glyph, glyf_offset);
  else put16(f, loca + 2 * glyph, glyf_offset / 2);
}

// First and last code point, both included, with a zero ending the list.
const ImWchar kLatin[] = {0x0020, 0x00FF, 0};

}  // namespace

TEST(FontCheck, RealFontsPass) {
  ImFontAtlas atlas;
  const Font cjk = read_font(LUMRA_CJK_FONT_FILE);
  const Font latin = read_font(LUMRA_LATIN_FONT_FILE);
  ASSERT_FALSE(cjk.empty());
  ASSERT_FALSE(latin.empty());
  EXPECT_TRUE(font_file_sound(cjk.data(), cjk.size(), atlas.GetGlyphRangesChineseFull()));
  EXPECT_TRUE(font_file_sound(latin.data(), latin.size(), kLatin));
}

TEST(FontCheck, DamagedFontsAreRefused) {
  struct Case {
    const char* name;
    std::function<void(Font&)> damage;
  } cases[] = {
      {"cut to 300 kB", [](Font& f) { f.resize(300 * 1024); }},
      {"random bytes after the header",
       [](Font& f) {
         // The fixed seed gives the same damage on each run. Starting at 12 keeps the font tag and
         // table count, so the check gets as far as the directory.
         std::mt19937 rng(13);
         for (std::size_t i = 12; i < f.size(); ++i) f[i] = static_cast<unsigned char>(rng());
       }},
      {"no font tag", [](Font& f) { f[0] = 'x'; }},
      {"directory past the end", [](Font& f) { put16(f, 4, 0xffff); }},
      {"a table past the end", [](Font& f) { put32(f, record(f, "name") + 12, f.size()); }},
      {"cmap records past the table", [](Font& f) { put16(f, table(f, "cmap") + 2, 0xffff); }},
      {"no glyf table", [](Font& f) { std::copy_n("xxxx", 4, f.begin() + record(f, "glyf")); }},
      {"glyph outline past glyf",
       [](Font& f) {
         const int a = glyph_of(f, 'A');
         // Moves the end of 'A' to 64 bytes beyond the length of glyf, which is read from the
         // table's directory record.
         set_loca(f, a + 1, u32(f, record(f, "glyf") + 12) + 64);
       }},
      {"glyph with its points cut short",
       [](Font& f) {
         const int a = glyph_of(f, 'A');
         const std::size_t at = glyph_at(f, a);
         // Leaves 'A' only 12 bytes: the 10-byte glyph header and 2 bytes of the outline data.
         set_loca(f, a + 1, static_cast<std::uint32_t>(at - table(f, "glyf") + 12));
       }},
      {"swapped box corners",
       [](Font& f) {
         const std::size_t at = glyph_at(f, glyph_of(f, 'A'));
         // The left edge is at 2 and the right edge at 6 of the glyph header. Both are read before
         // either is written.
         const std::uint32_t x0 = u16(f, at + 2), x1 = u16(f, at + 6);
         put16(f, at + 2, x1);
         put16(f, at + 6, x0);
       }},
      {"no horizontal metrics", [](Font& f) { put16(f, table(f, "hhea") + 34, 0); }},
      {"zero line height",
       [](Font& f) {
         // Ascender and descender both become 0; scaling a font to a pixel height divides by their
         // difference.
         put16(f, table(f, "hhea") + 4, 0);
         put16(f, table(f, "hhea") + 6, 0);
       }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps damages from adding up, and the check on the intact font
    // ties the refusal to the damage.
    Font f = read_font(LUMRA_LATIN_FONT_FILE);
    ASSERT_TRUE(font_file_sound(f.data(), f.size(), kLatin));
    c.damage(f);
    EXPECT_FALSE(font_file_sound(f.data(), f.size(), kLatin)) << c.name;
  }
}

// A composite glyph that names itself would send the atlas into endless recursion.
TEST(FontCheck, ComponentLoopIsRefused) {
  Font f = read_font(LUMRA_LATIN_FONT_FILE);
  const ImWchar ranges[] = {0x00C0, 0x00FF, 0};
  int composite = 0;
  for (int cp = 0xC0; cp <= 0xFF && !composite; ++cp) {
    const int g = glyph_of(f, cp);
    const std::size_t at = glyph_at(f, g);
    // A composite glyph stores a negative contour count: 0xFFFF read as signed is -1. The loop
    // stops at the first one found.
    if (static_cast<std::int16_t>(u16(f, at)) < 0) composite = g;
  }
  ASSERT_NE(composite, 0) << "no composite glyph among the accented letters";
  ASSERT_TRUE(font_file_sound(f.data(), f.size(), ranges));
  // The first component follows the 10-byte glyph header with 2 bytes of flags and then its glyph
  // index, hence 12.
  put16(f, glyph_at(f, composite) + 12, composite);
  EXPECT_FALSE(font_file_sound(f.data(), f.size(), ranges));
}
