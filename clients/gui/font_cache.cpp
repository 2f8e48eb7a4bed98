#include "font_cache.h"

#include <imgui_internal.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace lumra_gui {

namespace {

constexpr char kMagic[8] = {'L', 'U', 'M', 'R', 'A', 'F', 'A', 'T'};
constexpr std::uint32_t kFormat = 1;
constexpr const char* kFileName = "font_atlas.bin";

// ---------------------------------------------------------------- hash

// 64-bit hash, eight bytes a step. It only has to notice a change of its
// input; the file's content is checked field by field anyway.
struct Hash {
  std::uint64_t h = 0x9E3779B97F4A7C15ull;

  static std::uint64_t mix(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xFF51AFD7ED558CCDull;
    k ^= k >> 33;
    k *= 0xC4CEB9FE1A85EC53ull;
    k ^= k >> 33;
    return k;
  }
  void word(std::uint64_t w) {
    h ^= w * 0x87C37B91114253D5ull;
    h = (h << 31 | h >> 33) * 0x4CF5AD432745937Full;
  }
  void bytes(const void* data, std::size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    word(n);
    for (; n >= 8; p += 8, n -= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      word(w);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    word(tail);
  }
  template <class T>
  void value(const T& v) {
    bytes(&v, sizeof v);
  }
  std::uint64_t done() const { return mix(h); }
};

// Everything the baked atlas depends on.
std::uint64_t atlas_key(const ImFontAtlas* atlas) {
  Hash k;
  k.value(kFormat);
  k.value(static_cast<std::uint32_t>(IMGUI_VERSION_NUM));
  k.bytes(IMGUI_VERSION, std::strlen(IMGUI_VERSION));
  k.value(atlas->Flags);
  k.value(atlas->TexDesiredWidth);
  k.value(atlas->TexGlyphPadding);
  k.value(atlas->Fonts.Size);
  k.value(atlas->ConfigData.Size);
  for (const ImFontConfig& cfg : atlas->ConfigData) {
    k.bytes(cfg.FontData, static_cast<std::size_t>(cfg.FontDataSize));
    k.value(cfg.FontNo);
    k.value(cfg.SizePixels);
    k.value(cfg.OversampleH);
    k.value(cfg.OversampleV);
    k.value(cfg.PixelSnapH);
    k.value(cfg.GlyphExtraSpacing.x);
    k.value(cfg.GlyphExtraSpacing.y);
    k.value(cfg.GlyphOffset.x);
    k.value(cfg.GlyphOffset.y);
    k.value(cfg.GlyphMinAdvanceX);
    k.value(cfg.GlyphMaxAdvanceX);
    k.value(cfg.MergeMode);
    k.value(cfg.FontBuilderFlags);
    k.value(cfg.RasterizerMultiply);
    k.value(cfg.EllipsisChar);
    std::size_t n = 0;
    if (cfg.GlyphRanges)
      while (cfg.GlyphRanges[n]) ++n;
    k.bytes(cfg.GlyphRanges, n * sizeof(ImWchar));
    int dst = -1;
    for (int i = 0; i < atlas->Fonts.Size; ++i)
      if (atlas->Fonts[i] == cfg.DstFont) dst = i;
    k.value(dst);
  }
  return k.done();
}

// ---------------------------------------------------------------- file layout

// Header, then the payload:
//   u32 texture width, u32 height
//   u32 rectangle count, per rectangle u16 width, height, x, y
//   u32 font count, per font f32 ascent, f32 descent, i32 surface, u32 glyph count,
//     per glyph u32 code point, u32 flags (1 coloured, 2 visible), f32 advance, x0 y0 x1 y1 u0 v0 u1 v1
//   the alpha texture, width * height bytes
// The payload's hash covers the part before the texture, then the texture.
struct Header {
  char magic[8];
  std::uint32_t format;
  std::uint32_t imgui;
  std::uint64_t key;
  std::uint64_t payload_size;
  std::uint64_t payload_hash;
};

struct Writer {
  std::vector<unsigned char> out;
  template <class T>
  void put(const T& v) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&v);
    out.insert(out.end(), p, p + sizeof v);
  }
};

struct Reader {
  const unsigned char* p;
  std::size_t left;
  template <class T>
  bool get(T* v) {
    if (left < sizeof *v) return false;
    std::memcpy(v, p, sizeof *v);
    p += sizeof *v;
    left -= sizeof *v;
    return true;
  }
};

struct CachedFont {
  float ascent = 0, descent = 0;
  int surface = 0;
  std::vector<ImFontGlyph> glyphs;
};

struct CachedAtlas {
  int width = 0, height = 0;
  std::vector<ImFontAtlasCustomRect> rects;  // only the sizes and places are read
  std::vector<CachedFont> fonts;
};

bool finite_all(std::initializer_list<float> vs) {
  for (float v : vs)
    if (!std::isfinite(v)) return false;
  return true;
}

bool in_unit(float v) { return v >= 0.0f && v <= 1.0f; }

// The texture size at the payload's start; false when out of range.
bool texture_size(Reader r, std::uint32_t* w, std::uint32_t* h) {
  return r.get(w) && r.get(h) && *w > 0 && *h > 0 && *w <= 0x8000 && *h <= 0x8000;
}

// Reads and checks the payload before the texture against the atlas it is
// meant for: every count against the bytes left, every place against the
// texture, every glyph field.
bool parse_payload(Reader r, const ImFontAtlas* atlas, CachedAtlas* c) {
  std::uint32_t w = 0, h = 0, nrects = 0, nfonts = 0;
  if (!texture_size(r, &w, &h)) return false;
  r.p += 8;
  r.left -= 8;
  c->width = static_cast<int>(w);
  c->height = static_cast<int>(h);
  if (!r.get(&nrects) || nrects != static_cast<std::uint32_t>(atlas->CustomRects.Size)) return false;
  for (std::uint32_t i = 0; i < nrects; ++i) {
    ImFontAtlasCustomRect rect;
    if (!r.get(&rect.Width) || !r.get(&rect.Height) || !r.get(&rect.X) || !r.get(&rect.Y)) return false;
    const ImFontAtlasCustomRect& want = atlas->CustomRects[static_cast<int>(i)];
    if (rect.Width != want.Width || rect.Height != want.Height) return false;
    if (std::uint32_t(rect.X) + rect.Width > w || std::uint32_t(rect.Y) + rect.Height > h) return false;
    c->rects.push_back(rect);
  }
  if (!r.get(&nfonts) || nfonts != static_cast<std::uint32_t>(atlas->Fonts.Size)) return false;
  for (std::uint32_t f = 0; f < nfonts; ++f) {
    CachedFont font;
    std::uint32_t nglyphs = 0;
    if (!r.get(&font.ascent) || !r.get(&font.descent) || !r.get(&font.surface) || !r.get(&nglyphs)) return false;
    if (!finite_all({font.ascent, font.descent}) || font.surface < 0) return false;
    // The lookup table needs a glyph to fall back on and indexes glyphs with 16 bits.
    constexpr std::size_t kGlyphBytes = 11 * 4;
    if (nglyphs == 0 || nglyphs >= 0xFFFF || r.left / kGlyphBytes < nglyphs) return false;
    font.glyphs.resize(nglyphs);
    for (ImFontGlyph& g : font.glyphs) {
      std::uint32_t cp = 0, flags = 0;
      r.get(&cp);
      r.get(&flags);
      r.get(&g.AdvanceX);
      r.get(&g.X0);
      r.get(&g.Y0);
      r.get(&g.X1);
      r.get(&g.Y1);
      r.get(&g.U0);
      r.get(&g.V0);
      r.get(&g.U1);
      r.get(&g.V1);
      if (cp > IM_UNICODE_CODEPOINT_MAX || flags > 3) return false;
      if (!finite_all({g.AdvanceX, g.X0, g.Y0, g.X1, g.Y1})) return false;
      if (!in_unit(g.U0) || !in_unit(g.V0) || !in_unit(g.U1) || !in_unit(g.V1)) return false;
      g.Codepoint = cp;
      g.Colored = flags & 1u;
      g.Visible = (flags >> 1) & 1u;
    }
    c->fonts.push_back(std::move(font));
  }
  return r.left == 0;
}

// Puts a checked cache into the atlas the way the library's builder leaves it:
// the fonts set up from their configurations, the glyphs, the texture, then
// the library's own finish (cursor and line pixels, white pixel, lookup tables).
// The atlas takes pixels (IM_ALLOC'd, width * height bytes).
void apply(ImFontAtlas* atlas, const CachedAtlas& c, unsigned char* pixels) {
  atlas->TexID = nullptr;
  atlas->ClearTexData();
  atlas->TexWidth = c.width;
  atlas->TexHeight = c.height;
  atlas->TexUvScale = ImVec2(1.0f / static_cast<float>(c.width), 1.0f / static_cast<float>(c.height));
  atlas->TexPixelsAlpha8 = pixels;
  for (int i = 0; i < atlas->CustomRects.Size; ++i) {
    atlas->CustomRects[i].X = c.rects[static_cast<std::size_t>(i)].X;
    atlas->CustomRects[i].Y = c.rects[static_cast<std::size_t>(i)].Y;
  }
  for (ImFontConfig& cfg : atlas->ConfigData) {
    int fi = atlas->Fonts.index_from_ptr(std::find(atlas->Fonts.begin(), atlas->Fonts.end(), cfg.DstFont));
    const CachedFont& f = c.fonts[static_cast<std::size_t>(fi)];
    ImFontAtlasBuildSetupFont(atlas, cfg.DstFont, &cfg, f.ascent, f.descent);
  }
  for (int i = 0; i < atlas->Fonts.Size; ++i) {
    ImFont* font = atlas->Fonts[i];
    const CachedFont& f = c.fonts[static_cast<std::size_t>(i)];
    font->Glyphs.resize(static_cast<int>(f.glyphs.size()));
    std::memcpy(font->Glyphs.Data, f.glyphs.data(), f.glyphs.size() * sizeof(ImFontGlyph));
    font->MetricsTotalSurface = f.surface;
    font->DirtyLookupTables = true;
  }
  ImFontAtlasBuildFinish(atlas);
}

// The atlases this cache can hold: every configuration writes into a font of
// the atlas and no custom rectangle carries a glyph (those are added on finish).
bool cacheable(const ImFontAtlas* atlas) {
  if (atlas->Fonts.empty() || atlas->ConfigData.empty()) return false;
  for (const ImFontConfig& cfg : atlas->ConfigData) {
    if (!cfg.FontData || cfg.FontDataSize <= 0) return false;
    if (std::find(atlas->Fonts.begin(), atlas->Fonts.end(), cfg.DstFont) == atlas->Fonts.end()) return false;
  }
  for (const ImFontAtlasCustomRect& r : atlas->CustomRects)
    if (r.Font != nullptr || r.GlyphID != 0) return false;
  return true;
}

bool read_exact(int fd, unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// The texture is read straight into the buffer the atlas keeps.
bool load_from(int fd, ImFontAtlas* atlas, std::uint64_t key) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(sizeof(Header) + 8))
    return false;
  Header hd;
  if (!read_exact(fd, reinterpret_cast<unsigned char*>(&hd), sizeof hd)) return false;
  if (std::memcmp(hd.magic, kMagic, sizeof kMagic) != 0 || hd.format != kFormat ||
      hd.imgui != static_cast<std::uint32_t>(IMGUI_VERSION_NUM) || hd.key != key)
    return false;
  const std::size_t payload = static_cast<std::size_t>(st.st_size) - sizeof hd;
  if (hd.payload_size != payload) return false;
  unsigned char size_bytes[8];
  std::uint32_t w = 0, h = 0;
  if (!read_exact(fd, size_bytes, sizeof size_bytes) || !texture_size(Reader{size_bytes, 8}, &w, &h)) return false;
  const std::size_t npixels = static_cast<std::size_t>(w) * h;
  if (npixels > payload - 8) return false;
  std::vector<unsigned char> meta(payload - npixels);
  std::memcpy(meta.data(), size_bytes, 8);
  if (!read_exact(fd, meta.data() + 8, meta.size() - 8)) return false;
  unsigned char* pixels = static_cast<unsigned char*>(IM_ALLOC(npixels));
  Hash sum;
  sum.bytes(meta.data(), meta.size());
  CachedAtlas c;
  if (read_exact(fd, pixels, npixels) && (sum.bytes(pixels, npixels), sum.done() == hd.payload_hash) &&
      parse_payload(Reader{meta.data(), meta.size()}, atlas, &c)) {
    apply(atlas, c, pixels);
    return true;
  }
  IM_FREE(pixels);
  return false;
}

bool load(ImFontAtlas* atlas, const std::string& path, std::uint64_t key) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool ok = load_from(fd, atlas, key);
  ::close(fd);
  return ok;
}

bool make_private_dir(const std::string& dir) {
  // Missing parents too; the folder itself ends up the user's alone.
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if ((st.st_mode & 0777) != 0700 && st.st_uid == ::geteuid() && ::chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

bool write_all(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// A new file beside the old one, renamed over it once complete.
void save(const ImFontAtlas* atlas, const std::string& dir, std::uint64_t key) {
  if (!atlas->TexPixelsAlpha8 || atlas->TexWidth <= 0 || atlas->TexHeight <= 0) return;
  Writer w;
  w.put(static_cast<std::uint32_t>(atlas->TexWidth));
  w.put(static_cast<std::uint32_t>(atlas->TexHeight));
  w.put(static_cast<std::uint32_t>(atlas->CustomRects.Size));
  for (const ImFontAtlasCustomRect& r : atlas->CustomRects) {
    w.put(r.Width);
    w.put(r.Height);
    w.put(r.X);
    w.put(r.Y);
  }
  w.put(static_cast<std::uint32_t>(atlas->Fonts.Size));
  for (const ImFont* font : atlas->Fonts) {
    w.put(font->Ascent);
    w.put(font->Descent);
    w.put(font->MetricsTotalSurface);
    w.put(static_cast<std::uint32_t>(font->Glyphs.Size));
    for (const ImFontGlyph& g : font->Glyphs) {
      w.put(static_cast<std::uint32_t>(g.Codepoint));
      w.put(static_cast<std::uint32_t>(g.Colored | (g.Visible << 1)));
      for (float v : {g.AdvanceX, g.X0, g.Y0, g.X1, g.Y1, g.U0, g.V0, g.U1, g.V1}) w.put(v);
    }
  }
  const std::size_t n = static_cast<std::size_t>(atlas->TexWidth) * static_cast<std::size_t>(atlas->TexHeight);

  Header hd;
  std::memcpy(hd.magic, kMagic, sizeof kMagic);
  hd.format = kFormat;
  hd.imgui = static_cast<std::uint32_t>(IMGUI_VERSION_NUM);
  hd.key = key;
  hd.payload_size = w.out.size() + n;
  Hash sum;
  sum.bytes(w.out.data(), w.out.size());
  sum.bytes(atlas->TexPixelsAlpha8, n);
  hd.payload_hash = sum.done();

  if (!make_private_dir(dir)) return;
  std::string tmp = dir + "/" + kFileName + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());  // mode 0600
  if (fd < 0) return;
  const bool ok = write_all(fd, reinterpret_cast<const unsigned char*>(&hd), sizeof hd) &&
                  write_all(fd, w.out.data(), w.out.size()) && write_all(fd, atlas->TexPixelsAlpha8, n);
  if (::close(fd) != 0 || !ok || ::rename(tmp.c_str(), font_cache_file(dir).c_str()) != 0) ::unlink(tmp.c_str());
}

}  // namespace

std::string font_cache_dir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/lumra";
  const char* home = std::getenv("HOME");
  if (!home || !home[0]) {
    const passwd* pw = ::getpwuid(::geteuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  if (!home || home[0] != '/') return {};
  return std::string(home) + "/.cache/lumra";
}

std::uint64_t font_cache_payload_hash(const unsigned char* payload, std::size_t size, std::size_t texture_bytes) {
  if (texture_bytes > size) return 0;
  Hash sum;
  sum.bytes(payload, size - texture_bytes);
  sum.bytes(payload + size - texture_bytes, texture_bytes);
  return sum.done();
}

std::string font_cache_file(const std::string& dir) { return dir + "/" + kFileName; }

bool build_font_atlas(ImFontAtlas* atlas, const std::string& dir) {
  if (dir.empty() || !cacheable(atlas)) return atlas->Build();
  // The cursor and line rectangles the builder would add, so their sizes can be compared.
  ImFontAtlasBuildInit(atlas);
  const std::uint64_t key = atlas_key(atlas);
  if (load(atlas, font_cache_file(dir), key)) return true;
  if (!atlas->Build()) return false;
  save(atlas, dir, key);
  return true;
}

}  // namespace lumra_gui
