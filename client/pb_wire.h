// Protocol Buffers wire primitives: varints, field keys and single fields.
// Only wire types 0 (varint) and 2 (length-delimited) are ever written.
#pragma once

#include <cstdint>
#include <string>

#include "export.h"

namespace lumra {

// Reads one varint at pos (at most ten bytes) and advances pos past it.
// On failure pos and out hold what was consumed so far; callers drop both.
LUMRA_API bool decode_varint(const char*& pos, const char* end, std::uint64_t& out);

// Reads one key and its value. Wire type 0 fills varint, 2 fills bytes,
// 1 and 5 are skipped (varint 0, bytes empty). Groups and types 6, 7 fail.
// When the key itself cannot be read the outputs are left untouched.
LUMRA_API bool read_field(const char*& pos, const char* end, std::int32_t& field,
                          std::int32_t& wire_type, std::string& bytes, std::uint64_t& varint);

LUMRA_API std::string encode_varint(std::uint64_t value);

LUMRA_API void append_tag_varint(std::string& out, std::int32_t field, std::uint64_t value);
LUMRA_API void append_tag_bool(std::string& out, std::int32_t field, bool value);
LUMRA_API void append_tag_bytes(std::string& out, std::int32_t field, const std::string& value);
LUMRA_API void append_tag_string(std::string& out, std::int32_t field, const std::string& value);
// value is an already encoded nested message.
LUMRA_API void append_tag_message(std::string& out, std::int32_t field, const std::string& value);

}  // namespace lumra
