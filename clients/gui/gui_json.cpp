// JSON text readers and builders.
//
// Index:
//   key search
//   single values: json_get_string, json_get_bool
//   arrays: float, string, object, rgba, bezier, bare key list, roi
//   builders: json_escape_str, json_num_or_nan, kind_zh
//   fixed buffers: utf8_prefix_len, copy_utf8_cut
#include "gui_json.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "i18n.h"

namespace lumra_gui {

namespace {

// Pulls values out of JSON text by scanning it, and builds JSON literals and bounded C strings. A
// lookup by key starts in find_value, which turns the key into an offset; array readers go on
// through find_array and then move a cursor forward over the elements. Number elements converge on
// read_number_as, which may fall back to strtof or strtod and so needs NUL-terminated text.
// json_get_string also serves json_get_bool, reply_error and reply_int. The scanners keep no state
// between calls, and an array scan that stops early keeps the elements gathered before that point.
float quiet_nan() {
  const uint32_t bits = 0x7FC00000u;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Position right after "key": or npos.
size_t find_value(const std::string& s, const char* key) {
  // The needle includes both quotes and the colon, so key id does not match inside "grid": and a
  // string value "id" followed by a comma is passed over. The colon must follow the closing quote
  // directly, with no blank between.
  if (!key) return std::string::npos;
  std::string needle;
  needle.reserve(std::strlen(key) + 3);
  needle += '"';
  needle += key;
  needle += "\":";
  size_t p = s.find(needle);
  return p == std::string::npos ? p : p + needle.size();
}

// Position right after the first '[' following the key, or npos.
size_t find_array(const std::string& s, const char* key) {
  size_t p = find_value(s, key);
  if (p == std::string::npos) return p;
  size_t b = s.find('[', p);
  return b == std::string::npos ? b : b + 1;
}

// The length test comes first because compare throws when i lies past the end of s. This is a
// prefix test: what follows the literal is not looked at.
bool starts_with_at(const std::string& s, size_t i, const char* lit) {
  size_t n = std::strlen(lit);
  return i + n <= s.size() && s.compare(i, n, lit) == 0;
}

// Skips line feeds, carriage returns, spaces and commas between elements;
// true when an element opening with `open` stands at i.
bool next_element(const std::string& s, size_t& i, char open) {
  while (i < s.size() && (s[i] == '\n' || s[i] == '\r' || s[i] == ' ' || s[i] == ',')) ++i;
  // The cursor is left on the first byte that is no separator, so a closing bracket, a foreign
  // token or the end of the text makes the caller's loop stop.
  return i < s.size() && s[i] == open;
}

void skip_spaces_commas(const std::string& s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == ',')) ++i;
}

// strtof at i; false when nothing converts (i unchanged).
bool read_float(const std::string& s, size_t& i, float& out) {
  // The pointer comes from c_str(), so the text is NUL-terminated as the strtof fallback requires.
  // With i equal to s.size() it points at the NUL, nothing converts and the result is false.
  const char* start = s.c_str() + i;
  const char* end = read_number(start, s.c_str() + s.size(), out);
  if (end == start) return false;
  i += static_cast<size_t>(end - start);
  return true;
}

// The unnamed pointer parameter carries no data; its type picks strtof or strtod, which lets
// read_number_as be written once for both widths.
float strto(const char* p, char** end, float*) { return std::strtof(p, end); }
double strto(const char* p, char** end, double*) { return std::strtod(p, end); }

template <typename T>
const char* read_number_as(const char* p, const char* end, T& out) {
  // from_chars takes no blank, plus sign, hexadecimal or named value: those
  // (and a range error, where it keeps no value) go to strtof / strtod.
  const char* digits = p < end && *p == '-' ? p + 1 : p;
  // A digit or a point must follow the optional minus sign before from_chars is tried, which keeps
  // names such as inf and nan on the fallback path.
  if (digits < end && ((*digits >= '0' && *digits <= '9') || *digits == '.')) {
    T v;
    const std::from_chars_result r = std::from_chars(p, end, v);
    // For 0x10, from_chars stops after the 0 with r.ptr on the x. Accepting that would give 0, so
    // the text goes to strtof or strtod, which read it as 16.
    if (r.ec == std::errc() && (r.ptr == end || (*r.ptr != 'x' && *r.ptr != 'X'))) {
      out = v;
      return r.ptr;
    }
  }
  char* stop = nullptr;
  // Reached for leading white space, a plus sign, hexadecimal, named values and range errors: 1e50
  // read as float fails in from_chars, while strtof gives infinity. When nothing converts, stop
  // equals p, out keeps its value and the caller sees no progress.
  const T v = strto(p, &stop, static_cast<T*>(nullptr));
  if (stop != p) out = v;
  return stop;
}

// Without a closing bracket the cursor goes to the end of the text, which ends the caller's loops.
void skip_past_close_bracket(const std::string& s, size_t& i) {
  size_t c = s.find(']', i);
  i = c == std::string::npos ? s.size() : c + 1;
}

}  // namespace

// ---------------------------------------------------------------- single values

std::string json_get_string(const std::string& s, const char* key) {
  size_t i = find_value(s, key);
  if (i == std::string::npos) return {};
  while (i < s.size() && s[i] == ' ') ++i;
  if (i >= s.size()) return {};
  if (s[i] == '"') {
    std::string out;
    for (++i; i < s.size(); ++i) {
      char c = s[i];
      if (c == '"') break;
      // A backslash that is the very last byte has nothing to escape and is kept as an ordinary
      // character. Otherwise the escaped byte is consumed here, so an escaped quote cannot end the
      // string.
      if (c == '\\' && i + 1 < s.size()) {
        char e = s[++i];
        out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
      } else {
        out += c;
      }
    }
    // Also reached when the text ends before a closing quote; the characters collected so far are
    // returned.
    return out;
  }
  // Null gives the same empty text as a missing key or an empty string, so callers cannot tell
  // these apart.
  if (starts_with_at(s, i, "null")) return {};
  if (starts_with_at(s, i, "true")) return "true";
  if (starts_with_at(s, i, "false")) return "false";
  // A number is returned as written: for "n": 12 } the token runs up to the brace, and trimming
  // the trailing blank leaves 12.
  size_t end = s.find_first_of(",]}", i);
  if (end == std::string::npos) end = s.size();
  while (end > i && s[end - 1] == ' ') --end;
  return s.substr(i, end - i);
}

bool json_get_bool(const std::string& s, const char* key, bool def) {
  // A bare true and a quoted "true" arrive here as the same text. The comparison is exact, so
  // True, 1, null and a missing key all give def.
  const std::string v = json_get_string(s, key);
  if (v == "true") return true;
  if (v == "false") return false;
  return def;
}

// ---------------------------------------------------------------- arrays

std::vector<float> json_get_float_array(const std::string& s, const char* key) {
  std::vector<float> out;
  size_t i = find_array(s, key);
  if (i == std::string::npos) return out;
  const char* p = s.c_str() + i;
  const char* const end = s.c_str() + s.size();
  while (p < end) {
    const char c = *p;
    if (c == ']') break;
    if (c == ' ' || c == ',') {
      ++p;
    } else if (c == '"') {
      // The search length is end - p - 1, which is zero when the quote is the last byte. A missing
      // closing quote makes the element run to the end of the text.
      const char* close = static_cast<const char*>(std::memchr(p + 1, '"', static_cast<size_t>(end - p - 1)));
      const std::string t(p + 1, close ? close : end);
      if (t == "NaN" || t == "Infinity" || t == "-Infinity") out.push_back(quiet_nan());
      else out.push_back(std::strtof(t.c_str(), nullptr));
      p = close ? close + 1 : end;
    } else if (c == 'n' && end - p >= 4 && std::memcmp(p, "null", 4) == 0) {
      // Null still takes a slot, which keeps later values at their index: [1,null,3] gives 1, NaN,
      // 3.
      out.push_back(quiet_nan());
      p += 4;
    } else {
      float v = 0;
      const char* next = read_number(p, end, v);
      // No progress means the token is no number. Leaving here is needed, since p would otherwise
      // stay in place forever.
      if (next == p) break;
      out.push_back(v);
      p = next;
    }
  }
  return out;
}

// These two overloads expose the template, which is local to this file, to callers of the header.
const char* read_number(const char* p, const char* end, float& out) { return read_number_as(p, end, out); }
const char* read_number(const char* p, const char* end, double& out) { return read_number_as(p, end, out); }

void json_get_string_array(const std::string& s, const char* key, std::vector<std::string>& out) {
  out.clear();
  size_t i = find_array(s, key);
  if (i == std::string::npos) return;
  while (i < s.size()) {
    char c = s[i];
    if (c == ']') break;
    if (c == ' ' || c == ',' || c == '\n') {
      ++i;
    } else if (c == '"') {
      std::string el;
      for (++i; i < s.size(); ++i) {
        if (s[i] == '"') {
          ++i;
          break;
        }
        // Dropping the backslash and taking the next byte as it is keeps an escaped quote inside
        // the element. Unlike json_get_string, \n here gives the letter n.
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        el += s[i];
      }
      out.push_back(std::move(el));
    } else {
      // An element that is no string is skipped up to the next comma or bracket. The current byte
      // is neither, so the cursor moves on each time.
      size_t e = s.find_first_of(",]", i);
      i = e == std::string::npos ? s.size() : e;
    }
  }
}

std::string json_tags_csv(const std::string& s, const char* key) {
  std::vector<std::string> tags;
  json_get_string_array(s, key, tags);
  std::string out;
  for (size_t k = 0; k < tags.size(); ++k) {
    // The separator goes before every tag but the first, so an empty list gives an empty text.
    // Commas inside a tag are not escaped.
    if (k) out += ',';
    out += tags[k];
  }
  return out;
}

void json_get_object_array(const std::string& s, const char* key, std::vector<std::string>& out) {
  out.clear();
  size_t i = find_array(s, key);
  if (i == std::string::npos) return;
  while (next_element(s, i, '{')) {
    size_t start = i;
    int depth = 0;
    bool closed = false;
    for (; i < s.size(); ++i) {
      char c = s[i];
      // Strings are stepped over whole, so a brace inside quotes does not change depth. A
      // backslash skips the byte after it, which keeps an escaped quote from ending the string.
      if (c == '"') {
        for (++i; i < s.size() && s[i] != '"'; ++i)
          if (s[i] == '\\') ++i;
        if (i >= s.size()) break;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}' && --depth == 0) {
        closed = true;
        break;
      }
    }
    // An object cut off by the end of the text is dropped, while the complete ones before it stay
    // in out.
    if (!closed) return;
    out.push_back(s.substr(start, i - start + 1));
    ++i;
  }
}

void json_get_rgba_array(const std::string& s, const char* key, std::vector<std::array<float, 4>>& out) {
  out.clear();
  size_t i = find_array(s, key);
  if (i == std::string::npos) return;
  while (next_element(s, i, '[')) {
    ++i;
    std::array<float, 4> rgba{1, 1, 1, 1};
    size_t k = 0;
    while (true) {
      skip_spaces_commas(s, i);
      if (i >= s.size()) break;
      if (s[i] == ']') {
        ++i;
        break;
      }
      float v = 0;
      if (!read_float(s, i, v)) break;
      // Missing components keep their 1 and numbers past the fourth are read but ignored:
      // [0.5,0.2] gives {0.5, 0.2, 1, 1}.
      if (k <= 3) rgba[k] = v;
      ++k;
    }
    // The row is stored even after a token that is no number. The cursor then rests on that token,
    // so next_element ends the array.
    out.push_back(rgba);
  }
}

void json_get_bezier_control_points(const std::string& s, const char* key,
                                    std::vector<std::array<std::array<float, 2>, 3>>& out) {
  out.clear();
  size_t i = find_array(s, key);
  if (i == std::string::npos) return;
  while (next_element(s, i, '[')) {
    ++i;
    std::array<std::array<float, 2>, 3> seg{};
    bool ok = true;
    for (auto& pt : seg) {
      skip_spaces_commas(s, i);
      if (i >= s.size() || s[i] != '[') {
        ok = false;
        break;
      }
      ++i;
      if (!read_float(s, i, pt[0])) {
        ok = false;
        break;
      }
      skip_spaces_commas(s, i);
      if (!read_float(s, i, pt[1])) {
        ok = false;
        break;
      }
      // Moving past the bracket also skips further numbers in the point, so a third coordinate is
      // ignored.
      skip_past_close_bracket(s, i);
    }
    // With only two points, the third pass meets the segment's own bracket and clears ok; skipping
    // that bracket lets the next segment be read.
    skip_past_close_bracket(s, i);  // the segment's own, or the bad point's
    if (ok) out.push_back(seg);
  }
}

void parse_ref_keys_array(const std::string& s, std::vector<std::string>& out) {
  out.clear();
  size_t i = 0;
  while ((i = s.find('"', i)) != std::string::npos) {
    size_t close = s.find('"', i + 1);
    // An opening quote without a partner ends the scan, and the unfinished key is not added.
    if (close == std::string::npos) return;
    out.push_back(s.substr(i + 1, close - i - 1));
    i = close + 1;
  }
}

std::vector<float> json_get_roi(const std::string& s) {
  std::vector<float> v = json_get_float_array(s, "roi_um");
  // Fewer than four numbers count as no region, so a caller needs to test only for empty before
  // using indexes 0 to 3. The values themselves may be NaN.
  if (v.size() < 4) return {};
  v.resize(4);
  return v;
}

// ---------------------------------------------------------------- builders

std::string json_escape_str(const char* s) {
  if (!s) return "\"\"";
  std::string out = "\"";
  for (; *s; ++s) {
    // The unsigned type matters: UTF-8 bytes from 0x80 up would be negative as a signed char and
    // would fall into the control byte branch below.
    unsigned char c = static_cast<unsigned char>(*s);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          // A raw control byte is not valid inside a JSON string.
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string json_num_or_nan(float v) {
  if (std::isnan(v)) return "\"NaN\"";
  // A bare inf is no JSON number; the readers take these quoted texts.
  if (std::isinf(v)) return v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  char buf[64];
  // Nine significant digits are enough for a float to survive the trip to text and back unchanged;
  // 0.1f becomes 0.100000001.
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
  return buf;
}

std::string kind_zh(const std::string& kind) {
  // When the loaded bundle lacks the entry, tr returns its key, so the text shown is then
  // kind.material itself.
  if (kind == "material") return tr("kind.material");
  if (kind == "geometry") return tr("kind.geometry");
  if (kind == "films") return tr("kind.films");
  return kind;
}

// ---------------------------------------------------------------- fixed buffers

size_t utf8_prefix_len(const char* src, size_t len, size_t max_bytes) {
  if (len <= max_bytes) return len;
  // Here len exceeds max_bytes, so src[cut] is readable. For the bytes 61 C3 A9 with max_bytes 2,
  // src[2] is a continuation byte, cut drops to 1 where the lead C3 stands, and the prefix is the
  // single byte 61.
  size_t cut = max_bytes;
  // Back up over at most three continuation bytes to the split character's lead.
  while (cut > 0 && max_bytes - cut < 3 && (static_cast<unsigned char>(src[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

void copy_utf8_cut(char* dst, size_t cap, const std::string& src) {
  // Without this return, cap - 1 would wrap to a huge size and there would be no room for the NUL.
  if (cap == 0) return;
  size_t n = utf8_prefix_len(src.data(), src.size(), cap - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// ---------------------------------------------------------------- session replies

std::string reply_error(const std::string& reply) {
  std::string m = json_get_string(reply, "message");
  return m.empty() ? reply : m;
}

int reply_int(const std::string& reply, const char* key) {
  const std::string t = json_get_string(reply, key);
  // strtoll reads the leading digits, so 12.7 gives 12, and it saturates on overflow. The wide
  // result is clamped before narrowing: 5000000000 becomes INT_MAX instead of wrapping.
  const long long v = std::strtoll(t.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace lumra_gui
