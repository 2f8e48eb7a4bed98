// Protocol Buffers wire primitives.
#include "pb_wire.h"

namespace lumra {

namespace {

// Nine bytes of 7 bits carry only 63 bits, so a 64-bit value can need a tenth; this bounds both
// the write buffer and the decoding loop.
constexpr int kMaxVarintBytes = 10;

void append_varint(std::string& out, std::uint64_t value) {
  char buf[kMaxVarintBytes];
  out.append(buf, static_cast<std::size_t>(write_varint(buf, value) - buf));
}

// Compares the remaining count before moving pos, so a truncated value fails with pos unchanged
// and never past end.
bool skip_fixed(const char*& pos, const char* end, std::size_t size) {
  if (static_cast<std::size_t>(end - pos) < size) return false;
  pos += size;
  return true;
}

}  // namespace

// Low groups come first: AC 02 gives 0x2C + (2 << 7) = 300.
bool decode_varint(const char*& pos, const char* end, std::uint64_t& out) {
  out = 0;
  for (int i = 0; i < kMaxVarintBytes; ++i) {
    if (pos >= end) return false;
    const auto byte = static_cast<std::uint8_t>(*pos++);
    // Of the tenth byte only bit 0 fits (bit 63); shifting drops the rest.
    out |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) return true;
  }
  // The tenth byte still had its continuation bit set.
  return false;
}

bool read_field(const char*& pos, const char* end, std::int32_t& field, std::int32_t& wire_type,
                std::string_view& bytes, std::uint64_t& varint) {
  std::uint64_t key = 0;
  if (!decode_varint(pos, end, key)) return false;
  // Cutting to 32 bits undoes field_key's sign widening, so a key written for field -1 reads back
  // as -1.
  field = static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 3));
  wire_type = static_cast<std::int32_t>(key & 7);
  bytes = std::string_view();
  varint = 0;
  switch (wire_type) {
    case 0:
      return decode_varint(pos, end, varint);
    case 2: {
      std::uint64_t count = 0;
      if (!decode_varint(pos, end, count)) return false;
      // Tested in 64 bits before the narrowing and the advance; a count equal to the remaining
      // bytes passes.
      if (count > static_cast<std::uint64_t>(end - pos)) return false;
      bytes = std::string_view(pos, static_cast<std::size_t>(count));
      pos += count;
      return true;
    }
    case 1:
      return skip_fixed(pos, end, 8);
    case 5:
      return skip_fixed(pos, end, 4);
    default:  // groups (3, 4) and the undefined types 6, 7
      return false;
  }
}

std::string encode_varint(std::uint64_t value) {
  std::string out;
  append_varint(out, value);
  return out;
}

void append_tag_varint(std::string& out, std::int32_t field, std::uint64_t value) {
  append_varint(out, field_key(field, 0));
  append_varint(out, value);
}

// false is written too, as a 0 byte after the key; leaving out defaults is up to the caller.
void append_tag_bool(std::string& out, std::int32_t field, bool value) {
  append_tag_varint(out, field, value ? 1 : 0);
}

// An empty value still writes its key and a zero length.
void append_tag_bytes(std::string& out, std::int32_t field, const std::string& value) {
  append_varint(out, field_key(field, 2));
  append_varint(out, value.size());
  out.append(value);
}

void append_tag_string(std::string& out, std::int32_t field, const std::string& value) {
  append_tag_bytes(out, field, value);
}

// The length precedes the content, so the nested message must be complete: 08 01 in field 1
// becomes 0A 02 08 01.
void append_tag_message(std::string& out, std::int32_t field, const std::string& value) {
  append_tag_bytes(out, field, value);
}

}  // namespace lumra
