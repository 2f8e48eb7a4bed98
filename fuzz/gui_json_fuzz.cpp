// The readers and builders of the program's JSON texts on arbitrary bytes:
// the session's replies carry database content that any user wrote. One
// binary per function, chosen by LUMRA_FUZZ_ENTRY; each checks what its
// function promises besides not crashing, and aborts when it does not hold.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gui_json.h"
#include "i18n.h"

using namespace lumra_gui;

namespace {

// The fuzz input as a key (its first byte gives the length, up to 15) and a text.
struct Input {
  std::string key;
  std::string text;
};

Input split(const std::uint8_t* data, std::size_t size) {
  Input in;
  if (size == 0) return in;
  const std::size_t n = std::min<std::size_t>(data[0] & 15, size - 1);
  in.key.assign(reinterpret_cast<const char*>(data + 1), n);
  in.key = in.key.c_str();  // a C-text key ends at a NUL
  in.text.assign(reinterpret_cast<const char*>(data + 1 + n), size - 1 - n);
  return in;
}

void check(bool ok) {
  if (!ok) std::abort();
}

// A key of plain letters, so that a built document holds it once, first.
std::string plain_key(const std::string& raw) {
  std::string k;
  for (unsigned char c : raw) k += static_cast<char>('a' + c % 26);
  return k.empty() ? "k" : k;
}

// Bytes of the text with those a JSON string cannot hold raw left out.
std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s)
    if (c >= 0x20) out += static_cast<char>(c);
  return out;
}

[[maybe_unused]] int fuzz_get_string(const std::uint8_t* data, std::size_t size) {
  const Input in = split(data, size);
  (void)json_get_string(in.text, in.key.c_str());
  // What json_escape_str writes reads back, control bytes but tab, line feed
  // and carriage return aside (their \u escapes are not decoded).
  const std::string key = plain_key(in.key);
  std::string value;
  for (char c : in.text)
    if (c != '\0') value += c;
  std::string want;
  for (unsigned char c : value) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "u%04x", c);
      want += buf;
    } else {
      want += static_cast<char>(c);
    }
  }
  const std::string doc = "{\"" + key + "\":" + json_escape_str(value.c_str()) + "}";
  check(json_get_string(doc, key.c_str()) == want);
  return 0;
}

[[maybe_unused]] int fuzz_get_bool(const std::uint8_t* data, std::size_t size) {
  const Input in = split(data, size);
  const std::string v = json_get_string(in.text, in.key.c_str());
  for (bool def : {false, true}) {
    const bool got = json_get_bool(in.text, in.key.c_str(), def);
    check(v == "true" ? got : v == "false" ? !got : got == def);
  }
  return 0;
}

[[maybe_unused]] int fuzz_get_float_array(const std::uint8_t* data, std::size_t size) {
  const Input in = split(data, size);
  (void)json_get_float_array(in.text, in.key.c_str());
  // Numbers written by json_num_or_nan read back: finite ones bit for bit,
  // NaN and the infinities as NaN.
  std::vector<float> values(in.text.size() / sizeof(float));
  if (!values.empty()) std::memcpy(values.data(), in.text.data(), values.size() * sizeof(float));
  const std::string key = plain_key(in.key);
  std::string doc = "{\"" + key + "\":[";
  for (std::size_t i = 0; i < values.size(); ++i) doc += (i ? ", " : "") + json_num_or_nan(values[i]);
  doc += "]}";
  const std::vector<float> back = json_get_float_array(doc, key.c_str());
  check(back.size() == values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (std::isfinite(values[i])) check(std::memcmp(&back[i], &values[i], sizeof(float)) == 0);
    else check(std::isnan(back[i]));
  }
  return 0;
}

[[maybe_unused]] int fuzz_get_string_array(const std::uint8_t* data, std::size_t size) {
  const Input in = split(data, size);
  std::vector<std::string> out;
  json_get_string_array(in.text, in.key.c_str(), out);
  // Printable elements written by json_escape_str read back whole.
  std::vector<std::string> elements;
  std::string cur;
  for (char c : printable(in.text)) {
    if (c == ';') {
      elements.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  elements.push_back(cur);
  const std::string key = plain_key(in.key);
  std::string doc = "{\"" + key + "\": [";
  for (std::size_t i = 0; i < elements.size(); ++i) doc += (i ? "," : "") + json_escape_str(elements[i].c_str());
  doc += "]}";
  json_get_string_array(doc, key.c_str(), out);
  check(out == elements);
  return 0;
}

[[maybe_unused]] int fuzz_tags_csv(const std::uint8_t* data, std::size_t size) {
  const Input in = split(data, size);
  std::vector<std::string> tags;
  json_get_string_array(in.text, in.key.c_str(), tags);
  std::string joined;
  for (std::size_t i = 0; i < tags.size(); ++i) joined += (i ? "," : "") + tags[i];
  check(json_tags_csv(in.text, in.key.c_str()) == joined);
  return 0;
}

[[maybe_unused]] int fuzz_get_object_array(const std::uint8_t* data, std::size_t size) {
  const Input in = split(data, size);
  std::vector<std::string> out{"stale"};
  json_get_object_array(in.text, in.key.c_str(), out);
  for (const std::string& o : out) {
    check(o.size() >= 2 && o.front() == '{' && o.back() == '}');
    check(in.text.find(o) != std::string::npos);
  }
  return 0;
}

[[maybe_unused]] int fuzz_get_rgba_array(const std::uint8_t* data, std::size_t size) {
  const Input in = split(data, size);
  std::vector<std::array<float, 4>> out(3);
  json_get_rgba_array(in.text, in.key.c_str(), out);
  check(out.size() <= in.text.size());
  return 0;
}

[[maybe_unused]] int fuzz_get_bezier(const std::uint8_t* data, std::size_t size) {
  const Input in = split(data, size);
  std::vector<std::array<std::array<float, 2>, 3>> out(2);
  json_get_bezier_control_points(in.text, in.key.c_str(), out);
  check(out.size() <= in.text.size());
  return 0;
}

[[maybe_unused]] int fuzz_ref_keys(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> out{"stale"};
  parse_ref_keys_array(text, out);
  for (const std::string& k : out) check(k.find('"') == std::string::npos);
  return 0;
}

[[maybe_unused]] int fuzz_roi(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<float> roi = json_get_roi(text);
  check(roi.empty() || roi.size() == 4);
  return 0;
}

[[maybe_unused]] int fuzz_escape_str(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string out = json_escape_str(text.c_str());
  check(out.size() >= 2 && out.front() == '"' && out.back() == '"');
  for (unsigned char c : out) check(c >= 0x20);  // no raw control byte in a JSON string
  // Every quote and backslash inside is escaped: the text ends at the last quote.
  bool escaped = false;
  for (std::size_t i = 1; i + 1 < out.size(); ++i) {
    if (escaped) {
      escaped = false;
    } else if (out[i] == '\\') {
      escaped = true;
    } else {
      check(out[i] != '"');
    }
  }
  check(!escaped);
  check(json_escape_str(nullptr) == "\"\"");
  return 0;
}

[[maybe_unused]] int fuzz_num_or_nan(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(float)) return 0;
  float v;
  std::memcpy(&v, data, sizeof v);
  const std::string out = json_num_or_nan(v);
  if (std::isnan(v)) {
    check(out == "\"NaN\"");
  } else if (std::isinf(v)) {
    check(out == (v > 0 ? "\"Infinity\"" : "\"-Infinity\""));
  } else {
    char* end = nullptr;
    const float back = std::strtof(out.c_str(), &end);
    check(*end == '\0' && std::memcmp(&back, &v, sizeof v) == 0);
  }
  return 0;
}

[[maybe_unused]] int fuzz_kind_zh(const std::uint8_t* data, std::size_t size) {
  const std::string kind(reinterpret_cast<const char*>(data), size);
  const bool known = kind == "material" || kind == "geometry" || kind == "films";
  check(kind_zh(kind) == (known ? tr(("kind." + kind).c_str()) : kind));
  return 0;
}

bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

[[maybe_unused]] int fuzz_utf8_cut(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cap = 1 + data[0] % 64;
  const std::string src(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<char> dst(cap + 8, '#');
  copy_utf8_cut(dst.data(), cap, src);
  const std::size_t n = utf8_prefix_len(src.data(), src.size(), cap - 1);
  check(n <= cap - 1 && n <= src.size());
  check(dst[n] == '\0' && std::memcmp(dst.data(), src.data(), n) == 0);
  for (std::size_t i = cap; i < dst.size(); ++i) check(dst[i] == '#');  // nothing past the buffer
  // A valid text is never cut inside a character.
  if (valid_utf8(src)) check(valid_utf8(src.substr(0, n)));
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return LUMRA_FUZZ_ENTRY(data, size);
}
