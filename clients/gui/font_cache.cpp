#include "font_cache.h"

#include <imgui_internal.h>
#include <stb_truetype.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace lumra_gui {

namespace {

constexpr char kMagic[8] = {'L', 'U', 'M', 'R', 'A', 'F', 'A', 'T'};
constexpr std::uint32_t kFormat = 1;
constexpr const char* kFileName = "font_atlas.bin";
// A file being written is kFileName "." and six of these; it is renamed to
// kFileName once complete.
constexpr std::string_view kTempChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTempSuffix = 6;
// The builder's own limits: the widths it picks and the height it packs into.
constexpr std::uint32_t kTexWidths[] = {512, 1024, 2048, 4096};
constexpr std::uint32_t kTexHeightMax = 1024 * 32;
// The payload's fixed parts (see file layout): texture size, rectangle count
// and font count; a rectangle; a font before its glyphs; a glyph.
constexpr std::size_t kAtlasBytes = 3 * 4, kRectBytes = 4 * 2, kFontBytes = 4 * 4, kGlyphBytes = 11 * 4;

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

// ---------------------------------------------------------------- what the fonts can bake

// Bounds of the atlas the fonts of an atlas can bake, taken from the fonts
// themselves the way the builder measures them (every code point of the
// ranges the font maps, its advance and its bitmap box). A cache claiming more
// is damaged: nothing it claims beyond them is allocated or drawn.
struct FontLimits {
  std::size_t glyphs = 1;  // the tab glyph the lookup table adds
  float ascent = 0.0f;     // |Ascent|, |Descent| at most
  float advance = 0.0f;    // |AdvanceX| at most (the tab's four spaces included)
  float reach = 0.0f;      // |X0|, |X1|, |Y0|, |Y1| at most
};

struct AtlasLimits {
  std::vector<FontLimits> fonts;
  std::uint32_t max_width = 0;   // the widest texture the builder picks for these glyphs
  std::uint32_t max_height = 0;
  std::size_t metrics_bytes = 0;  // the payload before the texture, at most

  bool width_allowed(std::uint32_t w, const ImFontAtlas* atlas) const {
    if (atlas->TexDesiredWidth > 0) return w == static_cast<std::uint32_t>(atlas->TexDesiredWidth);
    return w <= max_width && std::find(std::begin(kTexWidths), std::end(kTexWidths), w) != std::end(kTexWidths);
  }
  bool height_allowed(std::uint32_t h, const ImFontAtlas* atlas) const {
    const bool pow2 = (h & (h - 1)) == 0;
    return h > 0 && h <= max_height && (pow2 || (atlas->Flags & ImFontAtlasFlags_NoPowerOfTwoHeight));
  }
  std::uint64_t payload_bytes() const { return metrics_bytes + std::uint64_t(max_width) * max_height; }
};

// The texture width the builder picks for a glyph surface.
std::uint32_t width_for_surface(double surface) {
  const double side = std::floor(std::sqrt(surface)) + 1.0;
  for (std::uint32_t w : {4096u, 2048u, 1024u})
    if (side >= w * 0.7) return w;
  return 512;
}

std::uint32_t upper_power_of_two(std::uint32_t v) {
  std::uint32_t p = 1;
  while (p < v && p < kTexHeightMax) p <<= 1;
  return p;
}

// False when a font cannot be read (the builder would fail on it too).
bool atlas_limits(const ImFontAtlas* atlas, AtlasLimits* out) {
  out->fonts.assign(static_cast<std::size_t>(atlas->Fonts.Size), FontLimits{});
  std::vector<float> extent(out->fonts.size(), 0.0f);  // the glyph boxes and offsets, per font
  const int pad = atlas->TexGlyphPadding;
  double surface = 0.0;
  int tallest = 0;
  for (const ImFontConfig& cfg : atlas->ConfigData) {
    const auto* data = static_cast<const unsigned char*>(cfg.FontData);
    const int offset = stbtt_GetFontOffsetForIndex(data, cfg.FontNo);
    stbtt_fontinfo info;
    if (offset < 0 || cfg.SizePixels <= 0.0f || cfg.OversampleH < 1 || cfg.OversampleV < 1 ||
        !stbtt_InitFont(&info, data, offset))
      return false;
    const float scale = stbtt_ScaleForPixelHeight(&info, cfg.SizePixels);
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
    std::size_t glyphs = 0;
    float advance = 0.0f, box = 0.0f;
    const ImWchar* ranges = cfg.GlyphRanges ? cfg.GlyphRanges : const_cast<ImFontAtlas*>(atlas)->GetGlyphRangesDefault();
    for (const ImWchar* r = ranges; r[0] && r[1]; r += 2) {
      for (std::uint32_t cp = r[0]; cp <= r[1]; ++cp) {
        const int g = stbtt_FindGlyphIndex(&info, static_cast<int>(cp));
        if (g == 0) continue;
        ++glyphs;
        int adv = 0, lsb = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetGlyphHMetrics(&info, g, &adv, &lsb);
        stbtt_GetGlyphBitmapBoxSubpixel(&info, g, scale * cfg.OversampleH, scale * cfg.OversampleV, 0, 0, &x0, &y0, &x1, &y1);
        advance = std::max(advance, std::fabs(adv * scale));
        box = std::max({box, std::abs(x0) / float(cfg.OversampleH), std::abs(x1) / float(cfg.OversampleH),
                        std::abs(y0) / float(cfg.OversampleV), std::abs(y1) / float(cfg.OversampleV)});
        const int w = x1 - x0 + pad + cfg.OversampleH - 1, h = y1 - y0 + pad + cfg.OversampleV - 1;
        surface += double(w) * h;
        tallest = std::max(tallest, h);
      }
    }
    const std::size_t fi = static_cast<std::size_t>(
        atlas->Fonts.index_from_ptr(std::find(atlas->Fonts.begin(), atlas->Fonts.end(), cfg.DstFont)));
    FontLimits& f = out->fonts[fi];
    f.glyphs += glyphs;
    f.ascent = std::max(f.ascent, std::max(std::abs(ascent), std::abs(descent)) * scale + 2.0f);
    // Clamped to the configuration's advances, rounded, spaced; a tab is four.
    const float adv = (std::max(advance, cfg.GlyphMinAdvanceX) + 1.0f + std::fabs(cfg.GlyphExtraSpacing.x)) * IM_TABSIZE;
    f.advance = std::max(f.advance, adv);
    // The box, moved by the offsets and by the recentring of a clamped advance.
    extent[fi] = std::max(extent[fi], box + 1.0f + adv + std::fabs(cfg.GlyphOffset.x) + std::fabs(cfg.GlyphOffset.y));
  }
  for (std::size_t i = 0; i < out->fonts.size(); ++i) out->fonts[i].reach = extent[i] + out->fonts[i].ascent + 1.0f;

  std::size_t metrics = kAtlasBytes + kRectBytes * static_cast<std::size_t>(atlas->CustomRects.Size);
  for (const FontLimits& f : out->fonts) metrics += kFontBytes + kGlyphBytes * f.glyphs;
  out->metrics_bytes = metrics;
  out->max_width = atlas->TexDesiredWidth > 0 ? static_cast<std::uint32_t>(atlas->TexDesiredWidth)
                                              : width_for_surface(surface);
  double rects = 0.0;
  for (const ImFontAtlasCustomRect& r : atlas->CustomRects) {
    rects += double(r.Width + pad) * (r.Height + pad);
    tallest = std::max(tallest, r.Height + pad);
  }
  // The packer leaves less than half of the area it fills empty.
  const double width = std::max(1, static_cast<int>(out->max_width) - pad);
  const double rows = std::min<double>(kTexHeightMax, 2.0 * (surface + rects) / width + tallest + 1.0);
  out->max_height = (atlas->Flags & ImFontAtlasFlags_NoPowerOfTwoHeight)
                        ? static_cast<std::uint32_t>(rows)
                        : upper_power_of_two(static_cast<std::uint32_t>(rows));
  return true;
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

bool in_unit(float v) { return v >= 0.0f && v <= 1.0f; }

bool within(float v, float limit) { return std::isfinite(v) && std::fabs(v) <= limit; }

// The texture size at the payload's start; false when the fonts cannot bake it.
bool texture_size(Reader r, const ImFontAtlas* atlas, const AtlasLimits& lim, std::uint32_t* w, std::uint32_t* h) {
  return r.get(w) && r.get(h) && lim.width_allowed(*w, atlas) && lim.height_allowed(*h, atlas);
}

// Reads and checks the payload before the texture against the atlas it is
// meant for: every count against the bytes left and the glyphs the fonts
// have, every place against the texture, every metric against what the
// fonts' sizes allow.
bool parse_payload(Reader r, const ImFontAtlas* atlas, const AtlasLimits& lim, CachedAtlas* c) {
  std::uint32_t w = 0, h = 0, nrects = 0, nfonts = 0;
  if (!texture_size(r, atlas, lim, &w, &h)) return false;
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
    const FontLimits& fl = lim.fonts[f];
    CachedFont font;
    std::uint32_t nglyphs = 0;
    if (!r.get(&font.ascent) || !r.get(&font.descent) || !r.get(&font.surface) || !r.get(&nglyphs)) return false;
    if (!within(font.ascent, fl.ascent) || !within(font.descent, fl.ascent)) return false;
    if (font.surface < 0 || std::uint64_t(font.surface) > std::uint64_t(w) * h) return false;
    // The lookup table needs a glyph to fall back on and indexes glyphs with 16 bits.
    if (nglyphs == 0 || nglyphs >= 0xFFFF || nglyphs > fl.glyphs || r.left / kGlyphBytes < nglyphs) return false;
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
      if (!within(g.AdvanceX, fl.advance)) return false;
      if (!within(g.X0, fl.reach) || !within(g.Y0, fl.reach) || !within(g.X1, fl.reach) || !within(g.Y1, fl.reach) ||
          g.X0 > g.X1 || g.Y0 > g.Y1)
        return false;
      if (!in_unit(g.U0) || !in_unit(g.V0) || !in_unit(g.U1) || !in_unit(g.V1) || g.U0 > g.U1 || g.V0 > g.V1)
        return false;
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

// ---------------------------------------------------------------- the cache folder and its files

// A descriptor closed at the end of its scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Trusted as OpenSSH trusts its own files: the user's, and writable by nobody else.
bool owned_private(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & 022) == 0; }

// The folder, opened when it is the user's and nobody else can write in it;
// with create it is made first (parents too) and a folder of the user's is
// set to 0700. -1 otherwise.
int open_cache_dir(const std::string& dir, bool create) {
  if (create) {
    for (std::size_t at = 1; at <= dir.size(); ++at) {
      if (at != dir.size() && dir[at] != '/') continue;
      const std::string part = dir.substr(0, at);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    }
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
  if (ok && create && (st.st_mode & 0777) != 0700) ok = ::fchmod(fd, 0700) == 0;
  if (ok && !create) ok = owned_private(st);
  if (!ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A regular file of the folder, opened without following a link and without
// waiting on a pipe or device, when it is owned_private; -1 otherwise.
int open_private_file(int dir, const char* name, struct stat* st) {
  const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || !owned_private(*st)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool is_temp_name(std::string_view name) {
  const std::string_view base = kFileName;
  if (name.size() != base.size() + 1 + kTempSuffix || name.substr(0, base.size()) != base || name[base.size()] != '.')
    return false;
  return name.find_first_not_of(kTempChars, base.size() + 1) == std::string_view::npos;
}

// Files a start ended while writing the cache left behind: this cache's
// temporary names, regular and the user's. A start writing one holds a lock
// on it until it is renamed, so that one is left alone.
void remove_stale_temps(int dir) {
  const int list_fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return;
  DIR* d = ::fdopendir(list_fd);
  if (!d) {
    ::close(list_fd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d))
    if (is_temp_name(e->d_name)) names.emplace_back(e->d_name);
  ::closedir(d);
  for (const std::string& name : names) {
    struct stat st {};
    const int fd = open_private_file(dir, name.c_str(), &st);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(dir, name.c_str(), 0);
    ::close(fd);
  }
}

// A new temporary file in the folder (mode 0600), locked while it is written;
// -1 when none can be made.
int create_temp(int dir, std::string* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char r[kTempSuffix];
    if (::getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) return -1;
    *name = std::string(kFileName) + ".";
    for (unsigned char b : r) *name += kTempChars[b % kTempChars.size()];
    const int fd = ::openat(dir, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::flock(fd, LOCK_EX);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// ---------------------------------------------------------------- load and save

// The file's sizes are checked against what the fonts can bake before
// anything is allocated for it; the texture is read straight into the
// buffer the atlas keeps.
bool load_from(int fd, const struct stat& st, ImFontAtlas* atlas, std::uint64_t key) {
  AtlasLimits lim;
  if (st.st_size < static_cast<off_t>(sizeof(Header) + 8) || !atlas_limits(atlas, &lim) ||
      static_cast<std::uint64_t>(st.st_size) - sizeof(Header) > lim.payload_bytes())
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
  if (!read_exact(fd, size_bytes, sizeof size_bytes) || !texture_size(Reader{size_bytes, 8}, atlas, lim, &w, &h))
    return false;
  const std::size_t npixels = static_cast<std::size_t>(w) * h;
  if (npixels > payload - 8 || payload - npixels > lim.metrics_bytes) return false;
  std::vector<unsigned char> meta(payload - npixels);
  std::memcpy(meta.data(), size_bytes, 8);
  if (!read_exact(fd, meta.data() + 8, meta.size() - 8)) return false;
  unsigned char* pixels = static_cast<unsigned char*>(IM_ALLOC(npixels));
  if (!pixels) return false;
  Hash sum;
  sum.bytes(meta.data(), meta.size());
  CachedAtlas c;
  if (read_exact(fd, pixels, npixels) && (sum.bytes(pixels, npixels), sum.done() == hd.payload_hash) &&
      parse_payload(Reader{meta.data(), meta.size()}, atlas, lim, &c)) {
    apply(atlas, c, pixels);
    return true;
  }
  IM_FREE(pixels);
  return false;
}

bool load(ImFontAtlas* atlas, int dir, std::uint64_t key) {
  struct stat st {};
  const Fd fd{open_private_file(dir, kFileName, &st)};
  return fd.fd >= 0 && load_from(fd.fd, st, atlas, key);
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

  const Fd dfd{open_cache_dir(dir, true)};
  if (dfd.fd < 0) return;
  std::string tmp;
  const int fd = create_temp(dfd.fd, &tmp);
  if (fd >= 0) {
    // Renamed while still locked, so that no other start takes it for a stale one.
    const bool ok = write_all(fd, reinterpret_cast<const unsigned char*>(&hd), sizeof hd) &&
                    write_all(fd, w.out.data(), w.out.size()) && write_all(fd, atlas->TexPixelsAlpha8, n) &&
                    ::renameat(dfd.fd, tmp.c_str(), dfd.fd, kFileName) == 0;
    ::close(fd);
    if (!ok) ::unlinkat(dfd.fd, tmp.c_str(), 0);
  }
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
  // Whatever goes wrong with the cache, the atlas is baked as without one.
  bool loaded = false;
  try {
    const Fd dfd{open_cache_dir(dir, false)};
    if (dfd.fd >= 0) {
      remove_stale_temps(dfd.fd);
      loaded = load(atlas, dfd.fd, key);
    }
  } catch (...) {
    loaded = false;
  }
  if (loaded) return true;
  if (!atlas->Build()) return false;
  try {
    save(atlas, dir, key);
  } catch (...) {
  }
  return true;
}

}  // namespace lumra_gui
