// Font file check: every read the atlas builder will make, made first with
// bounds. The lookups follow stb_truetype's own, so that the glyph checked
// is the glyph the atlas draws.
//
// Index:
//   bounded reader
//   table directory
//   character map lookup
//   glyph metrics and outlines
//   font_file_sound
#include "font_check.h"

#include <stb_truetype.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace lumra_gui {

namespace {

// ---------------------------------------------------------------- bounded reader

// The file's bytes; every read names its place and length and is refused
// outside the file.
struct Bytes {
  const unsigned char* p;
  std::uint64_t n;

  bool has(std::uint64_t off, std::uint64_t len) const { return off <= n && len <= n - off; }
  std::uint32_t u16(std::uint64_t off) const { return (std::uint32_t{p[off]} << 8) | p[off + 1]; }
  std::int32_t s16(std::uint64_t off) const { return static_cast<std::int16_t>(u16(off)); }
  std::uint32_t u32(std::uint64_t off) const { return (u16(off) << 16) | u16(off + 2); }
  bool tag(std::uint64_t off, const char* t) const { return std::memcmp(p + off, t, 4) == 0; }
};

// ---------------------------------------------------------------- table directory

struct Table {
  std::uint64_t off = 0;
  std::uint64_t len = 0;
  bool found = false;
};

struct Tables {
  Table cmap, head, hhea, hmtx, loca, glyf, maxp;
};

bool is_font_tag(const Bytes& f, std::uint64_t off) {
  static const char kOne[4] = {'1', 0, 0, 0};
  static const char kSfnt[4] = {0, 1, 0, 0};
  return std::memcmp(f.p + off, kOne, 4) == 0 || std::memcmp(f.p + off, kSfnt, 4) == 0 ||
         f.tag(off, "typ1") || f.tag(off, "OTTO") || f.tag(off, "true");
}

// Where the first font starts: 0, or the first offset of a collection.
bool font_start(const Bytes& f, std::uint64_t& start) {
  if (!f.has(0, 12)) return false;
  if (is_font_tag(f, 0)) {
    start = 0;
    return true;
  }
  if (!f.tag(0, "ttcf") || !f.has(0, 16)) return false;
  const std::uint32_t version = f.u32(4);
  if ((version != 0x00010000 && version != 0x00020000) || static_cast<std::int32_t>(f.u32(8)) < 1)
    return false;
  start = f.u32(12);
  return f.has(start, 12) && start <= 0x7fffffff;
}

// Every table inside the file; the first entry of a tag counts, as in the
// library's own search.
bool read_tables(const Bytes& f, std::uint64_t start, Tables& t) {
  const std::uint64_t count = f.u16(start + 4);
  if (!f.has(start + 12, 16 * count)) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t rec = start + 12 + 16 * i;
    Table table{f.u32(rec + 8), f.u32(rec + 12), true};
    if (!f.has(table.off, table.len)) return false;
    struct Named {
      const char* tag;
      Table* slot;
    } named[] = {{"cmap", &t.cmap}, {"head", &t.head}, {"hhea", &t.hhea}, {"hmtx", &t.hmtx},
                 {"loca", &t.loca}, {"glyf", &t.glyf}, {"maxp", &t.maxp}};
    for (const Named& n : named)
      if (f.tag(rec, n.tag) && !n.slot->found) *n.slot = table;
  }
  return true;
}

// The tables stbtt_InitFont reads, with the lengths its reads need.
bool tables_usable(const Bytes& f, const Tables& t) {
  if (!t.cmap.found || !t.head.found || !t.hhea.found || !t.hmtx.found) return false;
  if (!t.glyf.found || !t.loca.found) return false;  // no TrueType outlines
  if (t.cmap.len < 4 || t.cmap.len - 4 < 8 * std::uint64_t{f.u16(t.cmap.off + 2)}) return false;
  if (t.maxp.found && t.maxp.len < 6) return false;
  return t.head.len >= 54 && t.hhea.len >= 36;
}

// ---------------------------------------------------------------- character map lookup

// The glyph of a code point as stbtt_FindGlyphIndex finds it; false when a
// read would leave the file or the map's format is one the library cannot read.
bool find_glyph(const Bytes& f, std::uint64_t map, std::uint32_t cp, std::uint32_t& glyph) {
  glyph = 0;
  if (!f.has(map, 2)) return false;
  const std::uint32_t format = f.u16(map);
  if (format == 0) {
    if (!f.has(map, 6)) return false;
    const std::int64_t bytes = f.u16(map + 2);
    if (cp < bytes - 6) {
      if (!f.has(map + 6 + cp, 1)) return false;
      glyph = f.p[map + 6 + cp];
    }
    return true;
  }
  if (format == 6) {
    if (!f.has(map, 10)) return false;
    const std::uint32_t first = f.u16(map + 6), count = f.u16(map + 8);
    if (cp >= first && cp < first + count) {
      const std::uint64_t at = map + 10 + 2 * std::uint64_t{cp - first};
      if (!f.has(at, 2)) return false;
      glyph = f.u16(at);
    }
    return true;
  }
  if (format == 4) {
    if (!f.has(map, 14)) return false;
    const std::uint32_t segcount = f.u16(map + 6) >> 1;
    std::uint32_t search_range = f.u16(map + 8) >> 1;
    std::uint32_t entry_selector = f.u16(map + 10);
    const std::uint32_t range_shift = f.u16(map + 12) >> 1;
    const std::uint64_t end_count = map + 14;
    std::uint64_t search = end_count;
    if (cp > 0xffff) return true;
    if (!f.has(search + range_shift * 2, 2)) return false;
    if (cp >= f.u16(search + range_shift * 2)) search += range_shift * 2;
    search -= 2;
    while (entry_selector) {
      search_range = (search_range >> 1) & 0xffff;
      if (!f.has(search + search_range * 2, 2)) return false;
      if (cp > f.u16(search + search_range * 2)) search += search_range * 2;
      --entry_selector;
    }
    search += 2;
    // The library keeps these in 16 bits.
    const std::uint64_t item = ((search - end_count) >> 1) & 0xffff;
    const std::uint64_t start_at = map + 14 + segcount * 2 + 2 + 2 * item;
    const std::uint64_t last_at = end_count + 2 * item;
    const std::uint64_t offset_at = map + 14 + segcount * 6 + 2 + 2 * item;
    const std::uint64_t delta_at = map + 14 + segcount * 4 + 2 + 2 * item;
    if (!f.has(start_at, 2) || !f.has(last_at, 2) || !f.has(offset_at, 2)) return false;
    const std::uint32_t start = f.u16(start_at), last = f.u16(last_at);
    if (cp < start || cp > last) return true;
    const std::uint32_t offset = f.u16(offset_at);
    if (offset == 0) {
      if (!f.has(delta_at, 2)) return false;
      glyph = (cp + static_cast<std::uint32_t>(f.s16(delta_at))) & 0xffff;
      return true;
    }
    const std::uint64_t at = offset + 2 * std::uint64_t{cp - start} + offset_at;
    if (!f.has(at, 2)) return false;
    glyph = f.u16(at);
    return true;
  }
  if (format == 12 || format == 13) {
    if (!f.has(map, 16)) return false;
    const std::uint32_t groups = f.u32(map + 12);
    if (groups > 0x7fffffff || !f.has(map + 16, 12 * std::uint64_t{groups})) return false;
    std::int64_t low = 0, high = groups;
    while (low < high) {
      const std::int64_t mid = low + ((high - low) >> 1);
      const std::uint64_t g = map + 16 + 12 * static_cast<std::uint64_t>(mid);
      const std::uint32_t start_char = f.u32(g), end_char = f.u32(g + 4);
      if (cp < start_char) {
        high = mid;
      } else if (cp > end_char) {
        low = mid + 1;
      } else {
        const std::uint32_t start_glyph = f.u32(g + 8);
        glyph = format == 12 ? start_glyph + (cp - start_char) : start_glyph;
        return true;
      }
    }
    return true;
  }
  return false;  // the library stops on any other format
}

// ---------------------------------------------------------------- glyph metrics and outlines

constexpr int kMaxComponentDepth = 16;

struct GlyphChecker {
  const Bytes& f;
  const Tables& t;
  std::uint32_t num_glyphs;
  int loca_format;
  std::uint32_t long_metrics;
  std::vector<unsigned char> state;  // 0 unchecked, 1 good, 2 being checked

  // The advance and side bearing stbtt_GetGlyphHMetrics reads.
  bool metrics_inside(std::uint32_t g) const {
    if (g < long_metrics) return 4 * std::uint64_t{g} + 4 <= t.hmtx.len;
    return 4 * std::uint64_t{long_metrics} + 2 * std::uint64_t{g - long_metrics} + 2 <= t.hmtx.len;
  }

  // The glyph's data range in the glyf table; empty when it has no outline.
  bool range(std::uint32_t g, std::uint64_t& from, std::uint64_t& to) const {
    from = to = 0;
    if (g >= num_glyphs || loca_format >= 2) return true;  // drawn as nothing
    if (loca_format == 0) {
      if (2 * std::uint64_t{g} + 4 > t.loca.len) return false;
      from = 2 * std::uint64_t{f.u16(t.loca.off + 2 * g)};
      to = 2 * std::uint64_t{f.u16(t.loca.off + 2 * g + 2)};
    } else {
      if (4 * std::uint64_t{g} + 8 > t.loca.len) return false;
      from = f.u32(t.loca.off + 4 * std::uint64_t{g});
      to = f.u32(t.loca.off + 4 * std::uint64_t{g} + 4);
    }
    if (from == to) return true;
    return from < to && to <= t.glyf.len && to - from >= 10;
  }

  bool outline(std::uint32_t g, int depth) {
    if (depth > kMaxComponentDepth) return false;
    if (g < state.size() && state[g] == 1) return true;
    if (g < state.size() && state[g] == 2) return false;  // a component loop
    std::uint64_t from = 0, to = 0;
    if (!range(g, from, to)) return false;
    if (from == to) return true;
    state[g] = 2;
    const bool ok = outline_in(Bytes{f.p + t.glyf.off + from, to - from}, depth);
    state[g] = ok ? 1 : 0;
    return ok;
  }

  // One glyph's record: header, then points or components, all inside it.
  bool outline_in(const Bytes& r, int depth) {
    const std::int32_t contours = r.s16(0);
    if (r.s16(2) > r.s16(6) || r.s16(4) > r.s16(8)) return false;  // box corners swapped
    if (contours > 0) return simple_in(r, static_cast<std::uint32_t>(contours));
    if (contours < 0) return components_in(r, depth);
    return true;
  }

  bool simple_in(const Bytes& r, std::uint32_t contours) {
    std::uint64_t pos = 10;
    if (!r.has(pos, 2 * std::uint64_t{contours} + 2)) return false;
    std::vector<std::uint32_t> ends(contours);
    for (std::uint32_t c = 0; c < contours; ++c) {
      ends[c] = r.u16(pos + 2 * c);
      if (c > 0 && ends[c] <= ends[c - 1]) return false;
    }
    pos += 2 * std::uint64_t{contours};
    const std::uint32_t instructions = r.u16(pos);
    pos += 2 + instructions;
    const std::uint32_t points = ends.back() + 1;
    std::vector<unsigned char> flags(points);
    for (std::uint32_t i = 0; i < points;) {
      if (!r.has(pos, 1)) return false;
      const unsigned char fl = r.p[pos++];
      std::uint32_t repeat = 0;
      if (fl & 8) {
        if (!r.has(pos, 1)) return false;
        repeat = r.p[pos++];
      }
      for (std::uint32_t k = 0; k <= repeat && i < points; ++k) flags[i++] = fl;
    }
    std::uint64_t coords = 0;
    for (unsigned char fl : flags) {
      coords += (fl & 2) ? 1 : (fl & 16) ? 0 : 2;
      coords += (fl & 4) ? 1 : (fl & 32) ? 0 : 2;
    }
    if (!r.has(pos, coords)) return false;
    // A contour that starts off the curve is joined to the point after it:
    // the last point of all has none.
    const std::uint32_t last_start = contours > 1 ? ends[contours - 2] + 1 : 0;
    return !(last_start == points - 1 && !(flags[last_start] & 1));
  }

  bool components_in(const Bytes& r, int depth) {
    std::uint64_t pos = 10;
    for (bool more = true; more;) {
      if (!r.has(pos, 4)) return false;
      const std::uint32_t fl = r.u16(pos);
      const std::uint32_t glyph = r.u16(pos + 2);
      pos += 4;
      if (!(fl & 2)) return false;  // matched points: the library stops on them
      pos += (fl & 1) ? 4 : 2;
      if (fl & 8) pos += 2;
      else if (fl & 64) pos += 4;
      else if (fl & 128) pos += 8;
      if (pos > r.n) return false;
      if (!outline(glyph, depth + 1)) return false;
      more = (fl & 32) != 0;
    }
    return true;
  }
};

}  // namespace

// ---------------------------------------------------------------- font_file_sound

bool font_file_sound(const unsigned char* data, std::size_t size, const ImWchar* ranges) {
  if (!data) return false;
  const Bytes f{data, size};
  std::uint64_t start = 0;
  Tables t;
  if (!font_start(f, start) || !read_tables(f, start, t) || !tables_usable(f, t)) return false;
  // The library takes an int offset for the font and signed ints for its tables.
  if (size > 0x7fffffff) return false;

  stbtt_fontinfo info;
  if (!stbtt_InitFont(&info, const_cast<unsigned char*>(data), static_cast<int>(start))) return false;
  const std::int32_t ascent = f.s16(t.hhea.off + 4), descent = f.s16(t.hhea.off + 6);
  if (ascent - descent <= 0) return false;  // no pixel height to scale to

  GlyphChecker glyphs{f, t, static_cast<std::uint32_t>(info.numGlyphs), info.indexToLocFormat,
                      f.u16(t.hhea.off + 34), std::vector<unsigned char>(65536, 0)};
  if (glyphs.long_metrics == 0) return false;
  for (const ImWchar* r = ranges; r && r[0]; r += 2) {
    for (std::uint32_t cp = r[0]; cp <= r[1]; ++cp) {
      std::uint32_t g = 0;
      if (!find_glyph(f, static_cast<std::uint32_t>(info.index_map), cp, g)) return false;
      if (g == 0) continue;  // the atlas skips code points without a glyph
      if (g > 0xffff || !glyphs.metrics_inside(g) || !glyphs.outline(g, 0)) return false;
    }
  }
  return true;
}

}  // namespace lumra_gui
