// Protocol Buffers wire primitives: varints, field keys and single fields.
// Only wire types 0 (varint) and 2 (length-delimited) are ever written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export.h"

namespace lumra {

// Reads one varint at pos (at most ten bytes) and advances pos past it.
// On failure pos and out hold what was consumed so far; callers drop both.
LUMRA_API bool decode_varint(const char*& pos, const char* end, std::uint64_t& out);

// Reads one key and its value. Wire type 0 fills varint, 2 points bytes at
// the value inside [pos, end) (nothing is copied), 1 and 5 are skipped
// (varint 0, bytes empty). Groups and types 6, 7 fail.
// When the key itself cannot be read the outputs are left untouched.
LUMRA_API bool read_field(const char*& pos, const char* end, std::int32_t& field,
                          std::int32_t& wire_type, std::string_view& bytes,
                          std::uint64_t& varint);

LUMRA_API std::string encode_varint(std::uint64_t value);

// An encoding in pieces: bytes with the long texts left out, and each long text,
// a view into the record it came from, beside the offset in bytes it goes at.
struct EncodedPieces {
  std::string bytes;
  std::vector<std::pair<std::size_t, std::string_view>> texts;

  std::size_t size() const {
    std::size_t n = bytes.size();
    for (const auto& text : texts) n += text.second.size();
    return n;
  }
};

LUMRA_API void append_tag_varint(std::string& out, std::int32_t field, std::uint64_t value);
LUMRA_API void append_tag_bool(std::string& out, std::int32_t field, bool value);
LUMRA_API void append_tag_bytes(std::string& out, std::int32_t field, const std::string& value);
LUMRA_API void append_tag_string(std::string& out, std::int32_t field, const std::string& value);
// value is an already encoded nested message.
LUMRA_API void append_tag_message(std::string& out, std::int32_t field, const std::string& value);

// ---- Sizes and cursor writes, for encoders that size their output first.
// Each write_* stores one field at p, which must have room for it (the size
// functions tell how much), and returns the end of what it wrote.

// Key of a field: number × 8 + wire type, the number widened with its sign.
inline std::uint64_t field_key(std::int32_t field, std::uint32_t wire_type) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(field)) * 8u + wire_type;
}

inline std::size_t varint_size(std::uint64_t value) {
  return 1 + static_cast<std::size_t>(63 - __builtin_clzll(value | 1)) / 7;
}

inline std::size_t tag_varint_size(std::int32_t field, std::uint64_t value) {
  return varint_size(field_key(field, 0)) + varint_size(value);
}

// A length-delimited field of size bytes, key and length included.
inline std::size_t tag_bytes_size(std::int32_t field, std::size_t size) {
  return varint_size(field_key(field, 2)) + varint_size(size) + size;
}

inline char* write_varint(char* p, std::uint64_t value) {
  while (value >= 0x80) {
    *p++ = static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  *p++ = static_cast<char>(value);
  return p;
}

inline char* write_tag_varint(char* p, std::int32_t field, std::uint64_t value) {
  return write_varint(write_varint(p, field_key(field, 0)), value);
}

// Key and length only: the size bytes of the field follow from the caller.
inline char* write_tag_length(char* p, std::int32_t field, std::size_t size) {
  return write_varint(write_varint(p, field_key(field, 2)), size);
}

inline char* write_tag_bytes(char* p, std::int32_t field, const std::string& value) {
  p = write_tag_length(p, field, value.size());
  std::memcpy(p, value.data(), value.size());
  return p + value.size();
}

}  // namespace lumra
