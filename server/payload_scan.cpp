/*
 * Checks a JSON text in one forward pass and picks out the top-level "key" text and the "$ref"
 * texts on the way. A loop with an explicit stack of open brackets takes the place of recursion,
 * so deep nesting costs a byte per level and no call stack. Reading a member name sets the role of
 * the value after it, and the role decides whether a string is stored or only checked. Results are
 * written during the scan, so scan_payload clears them when it fails.
 */
#include "payload_scan.h"

#include <cstdint>

namespace lumra_server {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Picks the length by range: U+00E9 takes two bytes, 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. A
// lone surrogate takes the three-byte branch like its neighbours.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool run(PayloadInfo& out);

 private:
  // What the value being read is to the result.
  enum class Role { none, key, link };

  void ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool text(std::string* out);
  bool hex4(std::uint32_t& cp);
  bool name(std::size_t depth);
  bool scalar(PayloadInfo& out);
  bool number();
  bool literal(std::string_view word);

  const char* p_;
  const char* end_;
  // Acts on string values only: {"$ref": ["a"]} yields no link, because opening the array sets the
  // role back to none.
  Role role_ = Role::none;
  // Set by the first top-level "key" whatever its value, so {"key": 1, "key": "a"} leaves the
  // result's key empty.
  bool key_seen_ = false;
  std::string label_;
};

bool Scanner::run(PayloadInfo& out) {
  std::string stack;  // the open containers, '{' or '['
  ws();
  if (p_ == end_ || *p_ != '{') return false;
  for (;;) {
    // A value is due.
    ws();
    if (p_ == end_) return false;
    const char c = *p_;
    if (c == '{' || c == '[') {
      // With 2000 containers open, the next opening bracket is refused.
      if (stack.size() == kMaxJsonDepth) return false;
      stack += c;
      ++p_;
      ws();
      // An empty container is a complete value and falls through to the closers below. Otherwise a
      // first name or value is due, which is also why a trailing comma as in [1,] fails.
      if (p_ != end_ && *p_ == (c == '{' ? '}' : ']')) {
        ++p_;
        stack.pop_back();
      } else if (c == '{') {
        if (!name(stack.size())) return false;
        continue;
      } else {
        role_ = Role::none;
        continue;
      }
    } else if (!scalar(out)) {
      return false;
    }
    // The value is complete: closers, then a separator or the end.
    for (;;) {
      ws();
      // The outermost object has closed, so anything but whitespace after it makes the text
      // invalid.
      if (stack.empty()) return p_ == end_;
      if (p_ == end_) return false;
      const char d = *p_++;
      if (d == ',') break;
      if (d != (stack.back() == '{' ? '}' : ']')) return false;
      stack.pop_back();
    }
    if (stack.back() == '{') {
      ws();
      if (!name(stack.size())) return false;
    } else {
      role_ = Role::none;
    }
  }
}

// A member's name and its colon; sets the role of the value that follows.
bool Scanner::name(std::size_t depth) {
  if (p_ == end_ || *p_ != '"') return false;
  ++p_;
  label_.clear();
  if (!text(&label_)) return false;
  ws();
  if (p_ == end_ || *p_ != ':') return false;
  ++p_;
  role_ = Role::none;
  // The depth counts the object just opened, so 1 means a member of the outermost one.
  if (depth == 1 && !key_seen_ && label_ == "key") {
    key_seen_ = true;
    role_ = Role::key;
  } else if (label_ == "$ref") {
    role_ = Role::link;
  }
  return true;
}

bool Scanner::scalar(PayloadInfo& out) {
  switch (*p_) {
    case '"': {
      ++p_;
      std::string* sink = nullptr;
      if (role_ == Role::key) sink = &out.key;
      if (role_ == Role::link) sink = &out.links.emplace_back();
      return text(sink);
    }
    case 't': return literal("true");
    case 'f': return literal("false");
    case 'n': return literal("null");
    // Any other character lands here too, and number() refuses it unless it is a digit or a minus
    // sign.
    default: return number();
  }
}

bool Scanner::literal(std::string_view word) {
  if (static_cast<std::size_t>(end_ - p_) < word.size() ||
      std::string_view(p_, word.size()) != word)
    return false;
  p_ += word.size();
  return true;
}

bool Scanner::number() {
  if (p_ != end_ && *p_ == '-') ++p_;
  if (p_ == end_ || !is_digit(*p_)) return false;
  // A leading zero stands alone: in 01 the 1 is left over, and run() rejects it because it is
  // neither a comma nor a closer.
  if (*p_ == '0') {
    ++p_;
  } else {
    while (p_ != end_ && is_digit(*p_)) ++p_;
  }
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    while (p_ != end_ && is_digit(*p_)) ++p_;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    while (p_ != end_ && is_digit(*p_)) ++p_;
  }
  return true;
}

bool Scanner::hex4(std::uint32_t& cp) {
  if (end_ - p_ < 4) return false;
  cp = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = hex_value(*p_++);
    if (v < 0) return false;
    cp = cp << 4 | static_cast<std::uint32_t>(v);
  }
  return true;
}

// The rest of a text after its opening quote, unescaped into out when given.
bool Scanner::text(std::string* out) {
  for (;;) {
    // Stretches without escapes are appended in one go; the loop stops at a quote, a backslash or
    // a raw control character, and the last is an error.
    const char* run = p_;
    while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20)
      ++p_;
    if (out) out->append(run, static_cast<std::size_t>(p_ - run));
    if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
    if (*p_++ == '"') return true;
    if (p_ == end_) return false;
    char c = *p_++;
    switch (c) {
      case '"': case '\\': case '/': break;
      case 'b': c = '\b'; break;
      case 'f': c = '\f'; break;
      case 'n': c = '\n'; break;
      case 'r': c = '\r'; break;
      case 't': c = '\t'; break;
      case 'u': {
        std::uint32_t cp;
        if (!hex4(cp)) return false;
        // A high surrogate before an escaped low one is one character; a lone one is
        // kept as it stands.
        if (cp >= 0xD800 && cp < 0xDC00 && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
          const char* back = p_;
          p_ += 2;
          std::uint32_t low;
          if (!hex4(low)) return false;
          if (low >= 0xDC00 && low < 0xE000)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          else
            p_ = back;
        }
        if (out) append_utf8(*out, cp);
        continue;
      }
      default: return false;
    }
    if (out) *out += c;
  }
}

}  // namespace

PayloadInfo scan_payload(std::string_view text) {
  PayloadInfo info;
  Scanner scanner(text);
  info.is_object = scanner.run(info);
  if (!info.is_object) info = PayloadInfo();
  return info;
}

}  // namespace lumra_server
