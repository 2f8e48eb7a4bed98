// Translations: language code, bundle parsing, lookup and placeholders.
#include "i18n.h"

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lumra_gui {

namespace {

// Holds the current language code and one table of texts, and looks up display texts in it.
// i18n_load_bundle refills the table through parse_flat_object, which reads keys and values with
// read_string; tr then looks up a key and apply_vars fills in its placeholders. Lookups do not
// consult the language code, so after a language change the texts stay the same until a matching
// bundle is loaded.
std::string g_lang = "zh";
// Empty until the first load, during which time tr returns the keys themselves.
std::unordered_map<std::string, std::string> g_bundle;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value's size picks one to four bytes, with six bits in each continuation byte. U+4E2D takes
// three: 0xE0 | 4, 0x80 | 0x38 and 0x80 | 0x2D, giving E4 B8 AD.
void append_utf8(std::string& out, uint32_t v) {
  if (v < 0x80) {
    out += static_cast<char>(v);
  } else if (v < 0x800) {
    out += static_cast<char>(0xC0 | (v >> 6));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    out += static_cast<char>(0xE0 | (v >> 12));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (v >> 18));
    out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  }
}

// Four hex digits at s[i..i+3]; -1 when any is not a hex digit.
long hex4(const std::string& s, size_t i) {
  // There is no bounds check here; the caller must make sure that i + 3 is inside s.
  long v = 0;
  for (size_t k = 0; k < 4; ++k) {
    int h = hex_value(s[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Reads a double-quoted string at i (after white space); false on failure.
bool read_string(const std::string& s, size_t& i, std::string& out) {
  while (i < s.size() && is_ws(s[i])) ++i;
  if (i >= s.size() || s[i] != '"') return false;
  out.clear();
  for (++i; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      // The cursor is left just past the closing quote, where parse_flat_object looks for the
      // colon or the next pair.
      ++i;
      return true;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 1 >= s.size()) {
      out += c;
      return false;
    }
    char e = s[++i];
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // With i on the u, the digits take i + 1 to i + 4. When the text is too short for that, a
        // plain u is stored and reading goes on with the next byte.
        if (i + 4 >= s.size()) {
          out += 'u';
          break;
        }
        long v = hex4(s, i + 1);
        if (v < 0) return false;
        // This leaves i on the last digit, and the loop's own increment moves past it.
        i += 4;
        // A high surrogate followed by a low one is one code point: one
        // four-byte sequence, not two three-byte ones (not valid UTF-8).
        if (v >= 0xD800 && v <= 0xDBFF && i + 6 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u') {
          // The second escape takes i + 1 to i + 6, so its digits start at i + 3. D83D and DE00
          // give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          long lo = hex4(s, i + 3);
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((static_cast<uint32_t>(v) - 0xD800) << 10) +
                                 (static_cast<uint32_t>(lo) - 0xDC00));
            i += 6;
            break;
          }
        }
        append_utf8(out, static_cast<uint32_t>(v));
        break;
      }
      default: out += e;  // \" \\ \/ and every other escaped byte give themselves
    }
  }
  // The text ended before a closing quote; out may hold a partial string, which the caller drops.
  return false;
}

void parse_flat_object(const std::string& s, std::unordered_map<std::string, std::string>& bundle) {
  size_t i = 0;
  while (i < s.size() && is_ws(s[i])) ++i;
  if (i >= s.size() || s[i] != '{') return;
  ++i;
  std::string key, value;
  while (true) {
    while (i < s.size() && (is_ws(s[i]) || s[i] == ',')) ++i;
    if (i >= s.size() || s[i] == '}') return;
    if (!read_string(s, i, key)) return;
    while (i < s.size() && is_ws(s[i])) ++i;
    if (i >= s.size() || s[i] != ':') return;
    ++i;
    // Values must be strings. A number, a nested object or a broken string ends the parse, and the
    // pairs stored before it stay.
    if (!read_string(s, i, value)) return;
    bundle.emplace(key, value);  // the first value of a repeated key stays
  }
}

std::string apply_vars(std::string text, const std::vector<std::pair<std::string, std::string>>& vars) {
  for (const auto& [name, value] : vars) {
    const std::string ph = "{" + name + "}";
    size_t p = 0;
    while ((p = text.find(ph, p)) != std::string::npos) {
      text.replace(p, ph.size(), value);
      // Stepping over the inserted value keeps it from being searched again for the same name; a
      // value that contains its own placeholder would otherwise loop forever. Later names are
      // still replaced inside values inserted earlier, so the order of vars matters.
      p += value.size();
    }
  }
  return text;
}

}  // namespace

void i18n_set_language(const std::string& code) {
  // Any other code is ignored and the current language stays.
  if (code == "zh" || code == "en") g_lang = code;
}

std::string i18n_language() { return g_lang; }

void i18n_load_bundle(const std::string& json) {
  // The old table is dropped first, because emplace keeps existing entries and would hold on to
  // the previous texts. Unreadable input therefore leaves the table empty or partly filled.
  g_bundle.clear();
  parse_flat_object(json, g_bundle);
}

std::string tr(const char* key) {
  if (!key) return {};
  auto it = g_bundle.find(key);
  // A missing entry gives the key itself, so a gap in the bundle shows up as visible text and not
  // as a blank.
  return it == g_bundle.end() ? std::string(key) : it->second;
}

std::string tr(const char* key, const std::string& name, const std::string& value) {
  return apply_vars(tr(key), {{name, value}});
}

std::string tr(const char* key, const std::string& name1, const std::string& value1,
               const std::string& name2, const std::string& value2) {
  return apply_vars(tr(key), {{name1, value1}, {name2, value2}});
}

}  // namespace lumra_gui
