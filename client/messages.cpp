// Codec of the protocol records, and the text forms of kinds and error codes.
//
//   1. text forms
//   2. encoding
//   3. decoding
#include "messages.h"

#include <cstring>
#include <string_view>

#include "pb_wire.h"

namespace lumra {

// ---------------------------------------------------------------- text forms

const char* object_kind_str(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::MATERIAL: return "material";
    case ObjectKind::GEOMETRY: return "geometry";
    case ObjectKind::FILMS: return "films";
    case ObjectKind::SOLUTION: return "solution";
    default: return "";
  }
}

ObjectKind object_kind_from_str(const std::string& text) {
  if (text == "material") return ObjectKind::MATERIAL;
  if (text == "geometry") return ObjectKind::GEOMETRY;
  if (text == "films") return ObjectKind::FILMS;
  if (text == "solution") return ObjectKind::SOLUTION;
  return ObjectKind::NONE;
}

const char* error_code_str(ErrorCode code) {
  switch (code) {
    case ErrorCode::OK: return "OK";
    case ErrorCode::NOT_FOUND: return "NOT_FOUND";
    case ErrorCode::INVALID_ARGUMENT: return "INVALID_ARGUMENT";
    case ErrorCode::ALREADY_EXISTS: return "ALREADY_EXISTS";
    case ErrorCode::RESTRICTED: return "RESTRICTED";
    case ErrorCode::PERMISSION_DENIED: return "PERMISSION_DENIED";
    default: return "INTERNAL";
  }
}

// ------------------------------------------------------------------ encoding

namespace {

// Fields are written only when they differ from the default, except list
// elements, which are written one by one, empty ones included.
//
// Each record's fields are described once, over a sink: Counter adds up the
// encoded size, Writer stores the bytes, nested records straight behind
// their length. The sizes of nested records, counted first, are kept for the
// writer in the order it meets them.

template <class Sink>
void encode_fields(Sink& sink, const BatchPutItem& item);
template <class Sink>
void encode_fields(Sink& sink, const BatchPutItemView& item);
template <class Sink>
void encode_fields(Sink& sink, const ObjectInfo& object);

struct Counter {
  std::size_t size = 0;
  // Filled at the top level only: nested records hold no records themselves.
  std::vector<std::size_t>* record_sizes = nullptr;

  void varint(std::int32_t field, std::uint64_t value) { size += tag_varint_size(field, value); }
  void text(std::int32_t field, std::string_view value) {
    size += tag_bytes_size(field, value.size());
  }
  template <class Record>
  void record(std::int32_t field, const Record& r) {
    Counter nested;
    encode_fields(nested, r);
    if (record_sizes) record_sizes->push_back(nested.size);
    size += tag_bytes_size(field, nested.size);
  }
};

// Fields gather in a small buffer that is appended to out whenever it fills;
// a long text value is appended straight from its string, or, given pieces, a
// text of kPieceTextBytes or more is only noted there. out is reserved to the
// counted size beforehand (not in pieces), so no append reallocates.
class Writer {
 public:
  Writer(std::string& out, const std::size_t* record_sizes, EncodedPieces* pieces = nullptr)
      : out_(out), next_size_(record_sizes), pieces_(pieces) {}

  void varint(std::int32_t field, std::uint64_t value) {
    room(kMaxTagBytes);
    p_ = write_tag_varint(p_, field, value);
  }
  void text(std::int32_t field, std::string_view value) {
    if (value.size() <= kShortText) {
      room(kMaxTagBytes + value.size());
      p_ = write_tag_length(p_, field, value.size());
      std::memcpy(p_, value.data(), value.size());
      p_ += value.size();
      return;
    }
    room(kMaxTagBytes);
    p_ = write_tag_length(p_, field, value.size());
    flush();
    if (pieces_ && value.size() >= kPieceTextBytes)
      pieces_->texts.emplace_back(out_.size(), value);
    else
      out_.append(value);
  }
  template <class Record>
  void record(std::int32_t field, const Record& r) {
    room(kMaxTagBytes);
    p_ = write_tag_length(p_, field, *next_size_++);
    encode_fields(*this, r);
  }
  void flush() {
    out_.append(buf_, static_cast<std::size_t>(p_ - buf_));
    p_ = buf_;
  }

 private:
  static constexpr std::size_t kMaxTagBytes = 20;  // key and varint, ten bytes each
  static constexpr std::size_t kShortText = 256;

  void room(std::size_t n) {
    if (static_cast<std::size_t>(buf_ + sizeof buf_ - p_) < n) flush();
  }

  std::string& out_;
  const std::size_t* next_size_;
  EncodedPieces* pieces_;
  char buf_[1024];
  char* p_ = buf_;
};

// Signed 32-bit values go out widened with their sign (negatives take ten bytes).
template <class Sink, class Enum>
void put_enum(Sink& sink, std::int32_t field, Enum value) {
  const auto v = static_cast<std::int32_t>(value);
  if (v != 0) sink.varint(field, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
}

template <class Sink>
void put_u32(Sink& sink, std::int32_t field, std::uint32_t value) {
  if (value != 0) sink.varint(field, value);
}

template <class Sink>
void put_text(Sink& sink, std::int32_t field, std::string_view value) {
  if (!value.empty()) sink.text(field, value);
}

template <class Sink>
void put_texts(Sink& sink, std::int32_t field, const std::vector<std::string>& values) {
  for (const auto& v : values) sink.text(field, v);
}

template <class Sink, class Record>
void put_records(Sink& sink, std::int32_t field, const std::vector<Record>& records) {
  for (const auto& r : records) sink.record(field, r);
}

template <class Sink, class Item>
void encode_item(Sink& sink, const Item& item) {
  put_enum(sink, 1, item.kind);
  put_texts(sink, 2, item.tags);
  put_text(sink, 3, item.comment);
  put_text(sink, 4, item.provenance_json);
  put_text(sink, 5, item.payload_json);
}

template <class Sink>
void encode_fields(Sink& sink, const BatchPutItem& item) {
  encode_item(sink, item);
}

template <class Sink>
void encode_fields(Sink& sink, const BatchPutItemView& item) {
  encode_item(sink, item);
}

template <class Sink>
void encode_fields(Sink& sink, const ObjectInfo& object) {
  put_text(sink, 1, object.key);
  put_enum(sink, 2, object.kind);
  put_texts(sink, 3, object.tags);
  put_text(sink, 4, object.comment);
  put_text(sink, 5, object.provenance_json);
  put_text(sink, 6, object.payload_json);
  put_text(sink, 7, object.created_at);
  put_text(sink, 8, object.edit_time);
}

// A request whose payload text or items lie elsewhere.
template <class Item>
struct RequestWithPayload {
  const Request& request;
  std::string_view payload_json;
  const std::vector<Item>& items;
};

template <class Sink, class Item>
void encode_fields(Sink& sink, const RequestWithPayload<Item>& r) {
  const Request& request = r.request;
  put_enum(sink, 1, request.op);
  put_enum(sink, 2, request.kind);
  put_text(sink, 3, request.key);
  put_texts(sink, 4, request.tags);
  put_text(sink, 5, request.comment);
  put_text(sink, 6, request.provenance_json);
  put_text(sink, 7, r.payload_json);
  put_u32(sink, 8, request.u32_param);
  put_records(sink, 9, r.items);
  put_texts(sink, 10, request.keys);
}

template <class Sink>
void encode_fields(Sink& sink, const Request& request) {
  encode_fields(sink, RequestWithPayload<BatchPutItem>{request, request.payload_json,
                                                       request.items});
}

template <class Sink>
void encode_fields(Sink& sink, const Response& response) {
  if (response.ok) sink.varint(1, 1);
  put_enum(sink, 2, response.error_code);
  put_text(sink, 3, response.message);
  put_text(sink, 4, response.key);
  put_text(sink, 5, response.payload_json);
  put_records(sink, 6, response.objects);
  put_text(sink, 7, response.comment);
  put_text(sink, 8, response.provenance_json);
  put_text(sink, 9, response.edit_time);
  put_text(sink, 10, response.access);
  put_text(sink, 11, response.blob);
  put_texts(sink, 12, response.restricted_keys);
  put_texts(sink, 13, response.referrer_keys);
}

template <class Record>
std::string encode_record(const Record& r, EncodedPieces* pieces = nullptr) {
  std::vector<std::size_t> record_sizes;
  Counter counter;
  counter.record_sizes = &record_sizes;
  encode_fields(counter, r);
  std::string out;
  if (!pieces) out.reserve(counter.size);
  Writer writer(out, record_sizes.data(), pieces);
  encode_fields(writer, r);
  writer.flush();
  return out;
}

template <class Record>
EncodedPieces record_pieces(const Record& r) {
  EncodedPieces pieces;
  pieces.bytes = encode_record(r, &pieces);
  return pieces;
}

}  // namespace

std::string encode_request(const Request& request) { return encode_record(request); }

EncodedPieces encode_request_pieces(const Request& request, std::string_view payload_json) {
  return record_pieces(RequestWithPayload<BatchPutItem>{request, payload_json, request.items});
}

EncodedPieces encode_request_pieces(const Request& request,
                                    const std::vector<BatchPutItem>& items) {
  return record_pieces(RequestWithPayload<BatchPutItem>{request, request.payload_json, items});
}

EncodedPieces encode_request_pieces(const Request& request,
                                    const std::vector<BatchPutItemView>& items) {
  return record_pieces(RequestWithPayload<BatchPutItemView>{request, request.payload_json, items});
}

std::string encode_response(const Response& response) { return encode_record(response); }

EncodedPieces encode_response_pieces(const Response& response) { return record_pieces(response); }

// ------------------------------------------------------------------ decoding

namespace {

// One field as read_field delivered it, its bytes a view into the input. A field
// whose wire type is not the member's own is ignored, as is an unknown field number.
struct Field {
  std::int32_t number = 0;
  std::int32_t wire_type = 0;
  std::string_view bytes;
  std::uint64_t varint = 0;

  bool is_varint() const { return wire_type == 0; }
  bool is_bytes() const { return wire_type == 2; }
};

// decode_response_taking: the single text that holds at least min_size bytes (more
// than half of the input, so there is at most one) is not copied; after the decode
// the input's buffer becomes that member.
struct Taken {
  std::size_t min_size = 0;
  std::string_view text;
  std::string* member = nullptr;
};

template <class Enum>
void take_enum(const Field& f, Enum& member) {
  if (f.is_varint()) member = static_cast<Enum>(static_cast<std::int32_t>(static_cast<std::uint32_t>(f.varint)));
}

void take_u32(const Field& f, std::uint32_t& member) {
  if (f.is_varint()) member = static_cast<std::uint32_t>(f.varint);
}

void take_bool(const Field& f, bool& member) {
  if (f.is_varint()) member = f.varint != 0;
}

// A repeated single field keeps its last value.
void take_text(const Field& f, std::string& member, Taken* taken = nullptr) {
  if (!f.is_bytes()) return;
  if (taken) {
    if (f.bytes.size() >= taken->min_size) {
      member.clear();
      taken->text = f.bytes;
      taken->member = &member;
      return;
    }
    if (taken->member == &member) taken->member = nullptr;  // replaced by a later repeat
  }
  member.assign(f.bytes.data(), f.bytes.size());
}

void take_list_text(const Field& f, std::vector<std::string>& member) {
  if (f.is_bytes()) member.emplace_back(f.bytes);
}

// Reads the fields of bytes and hands each to store(field), which answers false
// when a nested record inside it fails.
template <class Store>
bool decode_fields(std::string_view bytes, Store store) {
  const char* pos = bytes.data();
  const char* const end = pos + bytes.size();
  Field f;
  while (pos < end) {
    if (!read_field(pos, end, f.number, f.wire_type, f.bytes, f.varint)) return false;
    if (!store(f)) return false;
  }
  return true;
}

bool decode_item(std::string_view bytes, BatchPutItem& item, Taken* taken) {
  return decode_fields(bytes, [&item, taken](const Field& f) {
    switch (f.number) {
      case 1: take_enum(f, item.kind); break;
      case 2: take_list_text(f, item.tags); break;
      case 3: take_text(f, item.comment, taken); break;
      case 4: take_text(f, item.provenance_json, taken); break;
      case 5: take_text(f, item.payload_json, taken); break;
      default: break;
    }
    return true;
  });
}

bool decode_object(std::string_view bytes, ObjectInfo& object, Taken* taken) {
  return decode_fields(bytes, [&object, taken](const Field& f) {
    switch (f.number) {
      case 1: take_text(f, object.key, taken); break;
      case 2: take_enum(f, object.kind); break;
      case 3: take_list_text(f, object.tags); break;
      case 4: take_text(f, object.comment, taken); break;
      case 5: take_text(f, object.provenance_json, taken); break;
      case 6: take_text(f, object.payload_json, taken); break;
      case 7: take_text(f, object.created_at, taken); break;
      case 8: take_text(f, object.edit_time, taken); break;
      default: break;
    }
    return true;
  });
}

// A nested element is decoded in place and kept only when it decoded whole.
template <class Record, class Decode>
bool take_record(const Field& f, std::vector<Record>& member, Decode decode) {
  if (!f.is_bytes()) return true;
  member.emplace_back();
  if (decode(f.bytes, member.back())) return true;
  member.pop_back();
  return false;
}

// Back to the defaults member by member: unlike assigning a fresh record,
// this builds no temporary and keeps the strings' and lists' capacity.
void reset(Request& r) {
  r.op = Op::NONE;
  r.kind = ObjectKind::NONE;
  r.key.clear();
  r.tags.clear();
  r.comment.clear();
  r.provenance_json.clear();
  r.payload_json.clear();
  r.u32_param = 0;
  r.items.clear();
  r.keys.clear();
}

void reset(Response& r) {
  r.ok = false;
  r.error_code = ErrorCode::OK;
  r.message.clear();
  r.key.clear();
  r.payload_json.clear();
  r.objects.clear();
  r.comment.clear();
  r.provenance_json.clear();
  r.edit_time.clear();
  r.access.clear();
  r.blob.clear();
  r.restricted_keys.clear();
  r.referrer_keys.clear();
}

bool decode_response_fields(std::string_view bytes, Response& out, Taken* taken) {
  reset(out);
  auto object = [taken](std::string_view b, ObjectInfo& o) { return decode_object(b, o, taken); };
  return decode_fields(bytes, [&out, taken, &object](const Field& f) {
    switch (f.number) {
      case 1: take_bool(f, out.ok); break;
      case 2: take_enum(f, out.error_code); break;
      case 3: take_text(f, out.message, taken); break;
      case 4: take_text(f, out.key, taken); break;
      case 5: take_text(f, out.payload_json, taken); break;
      case 6: return take_record(f, out.objects, object);
      case 7: take_text(f, out.comment, taken); break;
      case 8: take_text(f, out.provenance_json, taken); break;
      case 9: take_text(f, out.edit_time, taken); break;
      case 10: take_text(f, out.access, taken); break;
      case 11: take_text(f, out.blob, taken); break;
      case 12: take_list_text(f, out.restricted_keys); break;
      case 13: take_list_text(f, out.referrer_keys); break;
      default: break;
    }
    return true;
  });
}

bool decode_request_fields(std::string_view bytes, Request& out, Taken* taken) {
  reset(out);
  auto item = [taken](std::string_view b, BatchPutItem& i) { return decode_item(b, i, taken); };
  return decode_fields(bytes, [&out, taken, &item](const Field& f) {
    switch (f.number) {
      case 1: take_enum(f, out.op); break;
      case 2: take_enum(f, out.kind); break;
      case 3: take_text(f, out.key, taken); break;
      case 4: take_list_text(f, out.tags); break;
      case 5: take_text(f, out.comment, taken); break;
      case 6: take_text(f, out.provenance_json, taken); break;
      case 7: take_text(f, out.payload_json, taken); break;
      case 8: take_u32(f, out.u32_param); break;
      case 9: return take_record(f, out.items, item);
      case 10: take_list_text(f, out.keys); break;
      default: break;
    }
    return true;
  });
}

// The number of top-level records of field `number`; 0 when the bytes do not decode.
std::size_t count_records(std::string_view bytes, std::int32_t number) {
  std::size_t count = 0;
  const bool whole = decode_fields(bytes, [&count, number](const Field& f) {
    if (f.number == number && f.is_bytes()) ++count;
    return true;
  });
  return whole ? count : 0;
}

}  // namespace

bool decode_request(const std::string& bytes, Request& out) {
  return decode_request_fields(bytes, out, nullptr);
}

bool decode_request_taking(std::string& bytes, Request& out) {
  Taken taken;
  taken.min_size = bytes.size() / 2 + 1;
  // The items stay where they are decoded, so the taken member's address holds.
  out.items.reserve(count_records(bytes, 9));
  if (!decode_request_fields(bytes, out, &taken)) return false;
  if (taken.member) {
    std::memmove(&bytes[0], taken.text.data(), taken.text.size());
    bytes.resize(taken.text.size());
    taken.member->swap(bytes);  // the member was empty: bytes is left empty
  }
  return true;
}

bool decode_response(const std::string& bytes, Response& out) {
  return decode_response_fields(bytes, out, nullptr);
}

bool decode_response_taking(std::string& bytes, Response& out) {
  Taken taken;
  taken.min_size = bytes.size() / 2 + 1;
  // The objects stay where they are decoded, so the taken member's address holds.
  out.objects.reserve(count_records(bytes, 6));
  if (!decode_response_fields(bytes, out, &taken)) return false;
  if (taken.member) {
    std::memmove(&bytes[0], taken.text.data(), taken.text.size());
    bytes.resize(taken.text.size());
    taken.member->swap(bytes);  // the member was empty: bytes is left empty
  }
  return true;
}

}  // namespace lumra
