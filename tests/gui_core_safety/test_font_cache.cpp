// The font atlas cache against files whose hash is right but whose fields are
// not: each is baked again, never loaded, and the file is written anew.
#include <gtest/gtest.h>

#include <imgui.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "font_cache.h"

namespace fs = std::filesystem;
using lumra_gui::build_font_atlas;
using lumra_gui::font_cache_file;
using lumra_gui::font_cache_payload_hash;

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t kHeader = 40;
constexpr std::size_t kGlyph = 44;

// The library's own font: quick to bake.
std::unique_ptr<ImFontAtlas> fresh_atlas() {
  auto atlas = std::make_unique<ImFontAtlas>();
  atlas->AddFontDefault();
  return atlas;
}

Bytes read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

template <class T>
T get(const Bytes& f, std::size_t at) {
  T v;
  std::memcpy(&v, f.data() + at, sizeof v);
  return v;
}

template <class T>
void put(Bytes& f, std::size_t at, T v) {
  std::memcpy(f.data() + at, &v, sizeof v);
}

// Offsets inside the payload: texture size, rectangles, then the first font.
struct Layout {
  std::size_t rects = kHeader + 12;
  std::size_t fonts, glyphs;
  explicit Layout(const Bytes& f) {
    fonts = rects + 8 * get<std::uint32_t>(f, kHeader + 8);
    glyphs = fonts + 4 + 16;
  }
};

// The hash the header keeps, made again for the changed payload.
void reseal(Bytes& f) {
  const std::size_t texture = std::size_t(get<std::uint32_t>(f, kHeader)) * get<std::uint32_t>(f, kHeader + 4);
  put<std::uint64_t>(f, 32, font_cache_payload_hash(f.data() + kHeader, f.size() - kHeader, texture));
}

struct Damage {
  const char* name;
  std::function<void(Bytes&, const Layout&)> apply;
};

class FontCacheFields : public ::testing::TestWithParam<Damage> {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("lumra_font_cache_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_P(FontCacheFields, IsBakedAgain) {
  auto baked = fresh_atlas();
  ASSERT_TRUE(build_font_atlas(baked.get(), dir.string()));
  const fs::path file = font_cache_file(dir.string());
  const Bytes good = read(file);
  ASSERT_GT(good.size(), kHeader);

  Bytes bad = good;
  GetParam().apply(bad, Layout(bad));
  reseal(bad);
  ASSERT_NE(bad, good);
  write(file, bad);

  auto again = fresh_atlas();
  ASSERT_TRUE(build_font_atlas(again.get(), dir.string()));
  ASSERT_TRUE(again->IsBuilt());
  EXPECT_EQ(read(file), good) << "the file was not written anew";
  ASSERT_EQ(again->TexWidth, baked->TexWidth);
  ASSERT_EQ(again->TexHeight, baked->TexHeight);
  ASSERT_EQ(again->Fonts[0]->Glyphs.Size, baked->Fonts[0]->Glyphs.Size);
  EXPECT_EQ(std::memcmp(again->Fonts[0]->Glyphs.Data, baked->Fonts[0]->Glyphs.Data,
                        sizeof(ImFontGlyph) * static_cast<std::size_t>(baked->Fonts[0]->Glyphs.Size)), 0);
  EXPECT_EQ(std::memcmp(again->TexPixelsAlpha8, baked->TexPixelsAlpha8,
                        static_cast<std::size_t>(baked->TexWidth) * static_cast<std::size_t>(baked->TexHeight)), 0);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Fields, FontCacheFields,
    ::testing::Values(
        Damage{"TextureWider", [](Bytes& f, const Layout&) { put<std::uint32_t>(f, kHeader, get<std::uint32_t>(f, kHeader) + 1); }},
        Damage{"TextureOfNoRows", [](Bytes& f, const Layout&) { put<std::uint32_t>(f, kHeader + 4, 0); }},
        Damage{"RectangleCount", [](Bytes& f, const Layout&) { put<std::uint32_t>(f, kHeader + 8, 1000); }},
        Damage{"RectangleOutside", [](Bytes& f, const Layout& l) { put<std::uint16_t>(f, l.rects + 4, 0xFFF0); }},
        Damage{"RectangleOtherSize", [](Bytes& f, const Layout& l) { put<std::uint16_t>(f, l.rects, get<std::uint16_t>(f, l.rects) + 1); }},
        Damage{"FontCount", [](Bytes& f, const Layout& l) { put<std::uint32_t>(f, l.fonts, 2); }},
        Damage{"GlyphCountBeyondFile", [](Bytes& f, const Layout& l) { put<std::uint32_t>(f, l.fonts + 16, 0x7FFFFFFF); }},
        Damage{"NoGlyphs", [](Bytes& f, const Layout& l) { put<std::uint32_t>(f, l.fonts + 16, 0); }},
        Damage{"AscentNotANumber", [](Bytes& f, const Layout& l) { put<float>(f, l.fonts + 4, kNaN); }},
        Damage{"CodePointBeyondRange", [](Bytes& f, const Layout& l) { put<std::uint32_t>(f, l.glyphs, 0x110000); }},
        Damage{"GlyphFlags", [](Bytes& f, const Layout& l) { put<std::uint32_t>(f, l.glyphs + 4, 4); }},
        Damage{"AdvanceNotANumber", [](Bytes& f, const Layout& l) { put<float>(f, l.glyphs + 8, kNaN); }},
        Damage{"CornerInfinite", [](Bytes& f, const Layout& l) { put<float>(f, l.glyphs + 20, INFINITY); }},
        Damage{"TextureCoordinateOutside", [](Bytes& f, const Layout& l) { put<float>(f, l.glyphs + kGlyph + 36, 1.5f); }},
        Damage{"TextureCoordinateNegative", [](Bytes& f, const Layout& l) { put<float>(f, l.glyphs + 28, -0.25f); }}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

}  // namespace
