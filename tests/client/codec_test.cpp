// Wire primitives and the message codec: known byte vectors, round trips, the
// reference protobuf's bytes, malformed input, and the text forms of kinds and
// error codes.
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumra_client.h"
#include "test_util.h"
#include "pb_reference.h"

using namespace lumra;
using lumra_test::hex;
using lumra_test::joined;
using lumra_test::unhex;

namespace {

// ------------------------------------------------------------ record dumps

// Every member in field order, texts as hex, so that a mismatch shows where.
void dump_texts(std::ostream& os, const std::vector<std::string>& v) {
  // The brackets and angle marks keep apart what plain joining would merge: no elements print as
  // [], one empty element as [<>], two as [<><>].
  os << "[";
  for (const auto& s : v) os << "<" << hex(s) << ">";
  os << "]";
}

// Kinds are printed as numbers in these dumps, so a value with no enumerator, such as 99, still
// shows and still differs from its neighbours.
std::string dump(const BatchPutItem& i) {
  std::ostringstream os;
  os << "{" << static_cast<std::int32_t>(i.kind) << " ";
  dump_texts(os, i.tags);
  os << " <" << hex(i.comment) << "> <" << hex(i.provenance_json) << "> <" << hex(i.payload_json)
     << ">}";
  return os.str();
}

std::string dump(const ObjectInfo& o) {
  std::ostringstream os;
  os << "{<" << hex(o.key) << "> " << static_cast<std::int32_t>(o.kind) << " ";
  dump_texts(os, o.tags);
  os << " <" << hex(o.comment) << "> <" << hex(o.provenance_json) << "> <" << hex(o.payload_json)
     << "> <" << hex(o.created_at) << "> <" << hex(o.edit_time) << ">}";
  return os.str();
}

// The tests compare whole records through this string and have no other comparison of two
// requests, so a member added to Request must be added here too or a decoder that loses it goes
// unnoticed by them.
std::string dump(const Request& r) {
  std::ostringstream os;
  os << "op=" << static_cast<std::int32_t>(r.op) << " kind=" << static_cast<std::int32_t>(r.kind)
     << " key=<" << hex(r.key) << "> tags=";
  dump_texts(os, r.tags);
  os << " comment=<" << hex(r.comment) << "> prov=<" << hex(r.provenance_json) << "> payload=<"
     << hex(r.payload_json) << "> u32=" << r.u32_param << " items=[";
  for (const auto& i : r.items) os << dump(i);
  os << "] keys=";
  dump_texts(os, r.keys);
  return os.str();
}

// DefaultResponseIsNotOk at the end of the file spells out this layout in full for a default
// record, so a change of order or labels here has to be made there as well.
std::string dump(const Response& r) {
  std::ostringstream os;
  os << "ok=" << r.ok << " code=" << static_cast<std::int32_t>(r.error_code) << " message=<"
     << hex(r.message) << "> key=<" << hex(r.key) << "> payload=<" << hex(r.payload_json)
     << "> objects=[";
  for (const auto& o : r.objects) os << dump(o);
  os << "] comment=<" << hex(r.comment) << "> prov=<" << hex(r.provenance_json) << "> edit=<"
     << hex(r.edit_time) << "> access=<" << hex(r.access) << "> blob=<" << hex(r.blob)
     << "> restricted=";
  dump_texts(os, r.restricted_keys);
  os << " referrers=";
  dump_texts(os, r.referrer_keys);
  return os.str();
}

// ------------------------------------------------------------ byte vectors

struct ByteCase {
  // Becomes part of the test's name through the generator given to INSTANTIATE_TEST_SUITE_P, so it
  // must be unique within its table and hold just letters, digits and underscores.
  std::string name;
  std::string hex;
  // Gets the bytes of `hex` already turned from text to binary and makes the expectations itself;
  // the parameterized tests do nothing but call it.
  std::function<void(const std::string& bytes)> check;
};

// GoogleTest prints a parameter with this operator when a case fails; without it the output would
// be a dump of the struct's raw memory.
std::ostream& operator<<(std::ostream& os, const ByteCase& c) { return os << c.name; }

// `make` runs when the test runs, not while the table is being built, so an encoder's failure is
// reported under its own case. Both sides are compared as hex to keep NUL and other unprintable
// bytes readable.
ByteCase encodes(std::string name, std::string bytes_hex, std::function<std::string()> make) {
  return {std::move(name), std::move(bytes_hex),
          [make](const std::string& bytes) { EXPECT_EQ(hex(make()), hex(bytes)); }};
}

// decode_varint over the bytes: ok, value, bytes consumed.
ByteCase varint_reads(std::string name, std::string bytes_hex, bool ok, std::uint64_t value = 0,
                      std::ptrdiff_t consumed = 0) {
  // `value` and `consumed` count for successful reads alone, so the refused cases leave them at
  // their defaults. ASSERT_EQ returns from the function it stands in, which works here because the
  // lambda returns void.
  return {std::move(name), std::move(bytes_hex), [=](const std::string& bytes) {
            const char* pos = bytes.data();
            // A starting value that no case expects: a decoder that reports success without
            // storing its result is caught, even where the expected value is 0.
            std::uint64_t out = 12345;
            ASSERT_EQ(decode_varint(pos, bytes.data() + bytes.size(), out), ok);
            if (!ok) return;
            EXPECT_EQ(out, value);
            EXPECT_EQ(pos - bytes.data(), consumed);
          }};
}

// read_field over the bytes: ok, field, wire type, bytes, varint, bytes consumed.
ByteCase field_reads(std::string name, std::string bytes_hex, bool ok, std::int32_t field = 0,
                     std::int32_t wire_type = 0, std::string value = "", std::uint64_t varint = 0,
                     std::ptrdiff_t consumed = 0) {
  return {std::move(name), std::move(bytes_hex), [=](const std::string& bytes) {
            const char* pos = bytes.data();
            // All four outputs start with values no case expects. read_field has to reset the ones
            // its wire type does not fill: "00 05" must give an empty text beside the varint 5,
            // and "0A 00" a varint of 0 beside the empty text.
            std::int32_t f = -1, wt = -1;
            std::string_view b = "stale";
            std::uint64_t v = 99;
            ASSERT_EQ(read_field(pos, bytes.data() + bytes.size(), f, wt, b, v), ok);
            // After a refusal neither the outputs nor the position is checked, so callers can rely
            // on nothing but the returned false.
            if (!ok) return;
            // A value is a view into the input, not a copy.
            if (!b.empty()) EXPECT_TRUE(b.data() > bytes.data() && b.data() < pos);
            EXPECT_EQ(f, field);
            EXPECT_EQ(wt, wire_type);
            EXPECT_EQ(hex(std::string(b)), hex(value));
            EXPECT_EQ(v, varint);
            EXPECT_EQ(pos - bytes.data(), consumed);
          }};
}

// `fill` starts from a default record and sets just what the bytes should produce. As the whole
// records are dumped and compared, a decoder that also touches some other member fails the case.
ByteCase request_reads(std::string name, std::string bytes_hex, std::function<void(Request&)> fill) {
  return {std::move(name), std::move(bytes_hex), [fill](const std::string& bytes) {
            Request want;
            fill(want);
            Request got;
            ASSERT_TRUE(decode_request(bytes, got));
            EXPECT_EQ(dump(got), dump(want));
          }};
}

// Declared ahead because decode_response_both needs a record with stale content, while the
// definition stands with the round trips below.
Response full_response();

// Both response decoders over the same bytes must agree: decode_response_taking
// gets a copy it may take the buffer of, which is left empty or unchanged.
bool decode_response_both(const std::string& bytes, Response& out) {
  const bool ok = decode_response(bytes, out);
  // The taking decoder may move its input's buffer into the record, so it works on a copy; the
  // caller's bytes stay whole for the comparison further down.
  std::string given = bytes;
  Response taking = full_response();  // whatever it held before goes
  EXPECT_EQ(decode_response_taking(given, taking), ok);
  EXPECT_EQ(taking.objects.size(), out.objects.size());
  // After a failure the two decoders must agree on the result and on the number of objects kept,
  // but not on the rest of the half-filled record or on what is left of the input.
  if (ok) {
    EXPECT_EQ(dump(taking), dump(out));
    EXPECT_TRUE(given.empty() || given == bytes);
  }
  return ok;
}

ByteCase response_reads(std::string name, std::string bytes_hex,
                        std::function<void(Response&)> fill) {
  return {std::move(name), std::move(bytes_hex), [fill](const std::string& bytes) {
            Response want;
            fill(want);
            Response got;
            ASSERT_TRUE(decode_response_both(bytes, got));
            EXPECT_EQ(dump(got), dump(want));
          }};
}

// A failing decode that appended `kept` nested elements before the failure.
ByteCase response_fails(std::string name, std::string bytes_hex, std::size_t kept) {
  // Traced for "32 00 32 02 08 80", kept 1: 32 00 is a complete empty object and is appended; 32
  // 02 opens a second of two bytes, 08 80, whose varint never ends. The decode fails there and the
  // broken object is not counted among those kept.
  return {std::move(name), std::move(bytes_hex), [kept](const std::string& bytes) {
            Response got;
            EXPECT_FALSE(decode_response_both(bytes, got));
            EXPECT_EQ(got.objects.size(), kept);
          }};
}

// The same rule for a request's items, whose key byte is 4A: in "4A 00 4A 01 0B" the empty first
// item stays and the second, holding a group start, fails the decode, so one is kept.
ByteCase request_fails(std::string name, std::string bytes_hex, std::size_t kept) {
  return {std::move(name), std::move(bytes_hex), [kept](const std::string& bytes) {
            Request got;
            EXPECT_FALSE(decode_request(bytes, got));
            EXPECT_EQ(got.items.size(), kept);
          }};
}

// Turns an append function, which writes to the end of a given string, into the string-returning
// form that `encodes` takes.
std::string append_with(std::function<void(std::string&)> f) {
  std::string out;
  f(out);
  return out;
}

// All 64 bits set. A varint byte carries seven bits, so nine bytes cover 63 of them and a tenth
// byte of 01 carries the last.
constexpr std::uint64_t kTop = ~std::uint64_t{0};
// Hex text without a space at its end, so what is joined to it has to begin with one, as " 01"
// does.
const char* const k9FF = "FF FF FF FF FF FF FF FF FF";

// A field's key byte is its number times 8 plus the wire type: 5A is 90, field 11 with type 2.
// Varints hold the low seven bits first, so AC 02 is 44 + 2 * 128 = 300. In the tenth byte just
// the lowest bit still fits, so 7F there reads as 01 would. The code read from 80 80 80 80 10 is
// 16 << 28, which is 2^32, and cut to 32 bits that leaves 0.
const std::vector<ByteCase> kByteCases = {
    // varints
    encodes("varint_0", "00", [] { return encode_varint(0); }),
    encodes("varint_1", "01", [] { return encode_varint(1); }),
    encodes("varint_127", "7F", [] { return encode_varint(127); }),
    encodes("varint_128", "80 01", [] { return encode_varint(128); }),
    encodes("varint_300", "AC 02", [] { return encode_varint(300); }),
    encodes("varint_u32_max", "FF FF FF FF 0F", [] { return encode_varint(4294967295u); }),
    encodes("varint_2_pow_63", "80 80 80 80 80 80 80 80 80 01",
            [] { return encode_varint(std::uint64_t{1} << 63); }),
    encodes("varint_u64_max", std::string(k9FF) + " 01", [] { return encode_varint(kTop); }),
    varint_reads("read_varint_empty", "", false),
    varint_reads("read_varint_ends_inside", "80", false),
    varint_reads("read_varint_padded_zero", "80 00", true, 0, 2),
    varint_reads("read_varint_u64_max", std::string(k9FF) + " 01", true, kTop, 10),
    varint_reads("read_varint_tenth_byte_high_bits_dropped", std::string(k9FF) + " 7F", true, kTop,
                 10),
    varint_reads("read_varint_tenth_byte_continues", std::string(k9FF) + " FF", false),
    varint_reads("read_varint_stops_at_last_byte", "01 02 03", true, 1, 1),
    // fields
    field_reads("field_length_past_end", "0A 03 61 62", false),
    field_reads("field_empty_bytes", "0A 00", true, 1, 2, "", 0, 2),
    field_reads("field_fixed64_skipped", "09 01 02 03 04 05 06 07 08", true, 1, 1, "", 0, 9),
    field_reads("field_fixed64_short", "09 01 02 03 04 05 06 07", false),
    field_reads("field_fixed32_skipped", "0D 01 02 03 04", true, 1, 5, "", 0, 5),
    field_reads("field_group_start", "0B", false),
    field_reads("field_number_zero", "00 05", true, 0, 0, "", 5, 2),
    encodes("append_varint_150", "08 96 01",
            [] { return append_with([](std::string& s) { append_tag_varint(s, 1, 150); }); }),
    encodes("append_bool_false", "08 00",
            [] { return append_with([](std::string& s) { append_tag_bool(s, 1, false); }); }),
    encodes("append_string_empty", "1A 00",
            [] { return append_with([](std::string& s) { append_tag_string(s, 3, ""); }); }),
    encodes("append_bytes_binary", "5A 03 00 FF 00", [] {
      // The value goes through unhex because a plain literal would end at its first zero byte; the
      // length 03 shows that all three bytes are written.
      return append_with([](std::string& s) { append_tag_bytes(s, 11, unhex("00 FF 00")); });
    }),
    // messages
    encodes("default_request", "", [] { return encode_request(Request()); }),
    encodes("default_response", "", [] { return encode_response(Response()); }),
    request_reads("empty_request", "", [](Request&) {}),
    response_reads("empty_response", "", [](Response&) {}),
    encodes("request_get", "08 02 1A 01 6B", [] {
      Request r;
      r.op = Op::GET;
      r.key = "k";
      return encode_request(r);
    }),
    encodes("request_put", "08 01 10 01 22 01 61 22 00 3A 02 7B 7D", [] {
      // An empty element of a list is written, as 22 00, while an empty single text such as the
      // comment is left out. Dropping the empty tag would change the number of tags the receiver
      // sees.
      Request r;
      r.op = Op::PUT;
      r.kind = ObjectKind::MATERIAL;
      r.tags = {"a", ""};
      r.payload_json = "{}";
      return encode_request(r);
    }),
    encodes("request_chunk_index_0", "08 0D 1A 01 6D", [] {
      // u32_param stays 0 and, like other zero values, is not written. Chunk 0 is thus sent
      // without an index, and the reader gets 0 from the default record.
      Request r;
      r.op = Op::RUNTIME_CHUNK;
      r.key = "m";
      return encode_request(r);
    }),
    encodes("request_chunk_index_1", "08 0D 1A 01 6D 40 01", [] {
      Request r;
      r.op = Op::RUNTIME_CHUNK;
      r.key = "m";
      r.u32_param = 1;
      return encode_request(r);
    }),
    encodes("request_edit", "08 05 1A 01 6B 22 01 74 3A 02 7B 7D 40 01", [] {
      // The 1 sent as 40 01 is a flag here, not an index: the client's tests get 1 for an edit
      // with the tags given, 2 with the comment given and 3 with both.
      Request r;
      r.op = Op::EDIT;
      r.key = "k";
      r.tags = {"t"};
      r.payload_json = "{}";
      r.u32_param = 1;
      return encode_request(r);
    }),
    encodes("request_batch_put", "08 09 4A 05 08 02 2A 01 78 4A 00", [] {
      // Inside an item the field numbers start anew: kind is 1 (08 02) and the payload 5 (2A 01
      // 78), five bytes in all, hence 4A 05. The default item has no bytes of its own but keeps
      // its place as 4A 00.
      Request r;
      r.op = Op::BATCH_PUT;
      BatchPutItem first;
      first.kind = ObjectKind::GEOMETRY;
      first.payload_json = "x";
      r.items = {first, BatchPutItem()};
      return encode_request(r);
    }),
    encodes("response_one_object", "08 01 32 05 0A 01 6B 10 01", [] {
      // An object's numbers differ from a batch item's: its key is field 1 and its kind field 2,
      // so MATERIAL is 10 01 here and would be 08 01 in an item.
      Response r;
      r.ok = true;
      ObjectInfo o;
      o.key = "k";
      o.kind = ObjectKind::MATERIAL;
      r.objects = {o};
      return encode_response(r);
    }),
    encodes("response_not_found", "10 01 1A 02 6E 6F", [] {
      // `ok` is false and so not written: a refusal starts with field 2, and a reader knows it by
      // the missing field 1.
      Response r;
      r.error_code = ErrorCode::NOT_FOUND;
      r.message = "no";
      return encode_response(r);
    }),
    encodes("response_negative_code", "10 FF FF FF FF FF FF FF FF FF 01", [] {
      // A negative code is widened to 64 bits with its sign before it is written, so -1 takes ten
      // bytes; a five-byte 32-bit form would not match the reference.
      Response r;
      r.error_code = static_cast<ErrorCode>(-1);
      return encode_response(r);
    }),
    response_reads("read_negative_code", "10 FF FF FF FF FF FF FF FF FF 01",
                   [](Response& r) { r.error_code = static_cast<ErrorCode>(-1); }),
    response_reads("read_code_2_pow_32_is_0", "10 80 80 80 80 10", [](Response&) {}),
    response_reads("read_ok_any_nonzero", "08 05", [](Response& r) { r.ok = true; }),
    response_reads("read_ok_wrong_wire_type_ignored", "0A 00", [](Response&) {}),
    request_reads("read_request_field4_is_list", "22 01 61 22 01 62",
                  [](Request& r) { r.tags = {"a", "b"}; }),
    response_reads("read_response_field4_last_wins", "22 01 61 22 01 62",
                   [](Response& r) { r.key = "b"; }),
    response_reads("read_blob_as_fixed32_ignored", "5D 01 02 03 04", [](Response&) {}),
    response_reads("read_blob_as_fixed64_ignored", "59 01 02 03 04 05 06 07 08", [](Response&) {}),
    response_reads("read_field_255_ignored", "F8 0F 05", [](Response&) {}),
    response_reads("read_field_14_ignored", "70 01", [](Response&) {}),
    response_fails("read_nested_key_past_nested_end", "32 03 0A 05 6B", 0),
    response_fails("read_nested_group", "32 01 0B", 0),
    request_reads("read_empty_item_appended", "4A 00",
                  [](Request& r) { r.items = {BatchPutItem()}; }),
};

class ByteVectors : public ::testing::TestWithParam<ByteCase> {};

// Expectations that fail inside `check` are reported for this test, with the case's name as part
// of the test's own.
TEST_P(ByteVectors, Match) { GetParam().check(unhex(GetParam().hex)); }

INSTANTIATE_TEST_SUITE_P(Codec, ByteVectors, ::testing::ValuesIn(kByteCases),
                         [](const auto& info) { return info.param.name; });

// -------------------------------------------------------------- round trips

Request full_request() {
  // Gives every member a value other than its default, so that it serves both as a round trip and
  // as the stale content decoders must clear. Keep at least three items: the large-payload case
  // below writes to items 0 and 1 and copies item 2.
  Request r;
  r.op = Op::BATCH_DELETE;
  r.kind = ObjectKind::SOLUTION;
  // The explicit length keeps the zero byte and what follows it; built from the literal alone the
  // text would be just "k".
  r.key = std::string("k\0ey", 4);
  r.tags = {"", "t1", std::string(300, 'x')};  // a 300-byte text needs a two-byte length
  r.comment = "comment";
  r.provenance_json = "{\"by\":\"me\"}";
  r.payload_json = "{\"a\":[1,2]}";
  r.u32_param = 0xFFFFFFFFu;
  BatchPutItem item;
  item.kind = ObjectKind::FILMS;
  item.tags = {"a", ""};
  item.comment = "c";
  item.provenance_json = "p";
  item.payload_json = "{}";
  // A default item between two full ones shows whether an element without any bytes keeps its
  // place.
  r.items = {item, BatchPutItem(), item};
  r.keys = {"k1", "", "k3"};
  return r;
}

// Sets every member, with an `ok` and an error code that contradict each other on purpose of the
// test alone: the codec carries both as they are and derives neither from the other. The
// large-payload case below relies on object 0 existing and object 1 being a default one.
Response full_response() {
  Response r;
  r.ok = true;
  r.error_code = ErrorCode::PERMISSION_DENIED;
  r.message = "m";
  r.key = "key";
  r.payload_json = "{}";
  ObjectInfo o;
  o.key = "o";
  o.kind = ObjectKind::GEOMETRY;
  o.tags = {"x", ""};
  o.comment = "c";
  o.provenance_json = "p";
  o.payload_json = "{\"$ref\":\"o2\"}";
  o.created_at = "2026-12-15T16:30:00Z";
  o.edit_time = "2026-12-15T16:31:00Z";
  r.objects = {o, ObjectInfo(), o};
  r.comment = "comment";
  r.provenance_json = "prov";
  r.edit_time = "t";
  r.access = "read-write";
  r.blob = std::string("\0\xFF\0", 3);
  r.restricted_keys = {"r1", ""};
  r.referrer_keys = {"", "f1"};
  return r;
}

struct RequestTrip {
  const char* name;
  std::function<Request()> make;
  bool taken = false;  // decode_request_taking gives the input's buffer to one text
};

// These records also go through the comparison with the reference protobuf further down, so a case
// added here must be one that its generated code can hold and write too.
const std::vector<RequestTrip> kRequestTrips = {
    {"default", [] { return Request(); }},
    {"every_member", full_request},
    {"negative_and_unknown_values",
     [] {
       // Enum values without an enumerator must pass through unchanged, at both ends of the 32-bit
       // range. The lowest is written as -2147483647 - 1 because 2147483648 does not fit an int
       // before the minus is applied.
       Request r;
       r.op = static_cast<Op>(-7);
       r.kind = static_cast<ObjectKind>(0x7FFFFFFF);
       BatchPutItem i;
       i.kind = static_cast<ObjectKind>(-2147483647 - 1);
       r.items = {i};
       return r;
     }},
    {"only_empty_list_elements",
     [] {
       // Such lists carry nothing but their count: the two empty keys are 52 00 52 00 on the wire,
       // and must come back as two.
       Request r;
       r.tags = {""};
       r.keys = {"", ""};
       r.items = {BatchPutItem()};
       return r;
     }},
    // Most of the request in one item's payload, sent as a piece, many items after it:
    // the decoded items must not move while that payload waits for the input's buffer.
    {"large_item_payload_before_many_items",
     [] {
       // The first payload has to stay most of the input, or the buffer is not taken and the
       // `taken` flag below is wrong. So the comment gets a quarter of its length, and the 497
       // added items are copies of the small third one.
       Request r = full_request();
       r.op = Op::BATCH_PUT;
       r.items[0].payload_json.assign(kPieceTextBytes, 'p');
       r.items[1].comment.assign(kPieceTextBytes / 4, 'c');
       r.items.resize(500, r.items[2]);
       return r;
     },
     true},
};

// The batches' items as views of the record's own texts.
std::vector<BatchPutItemView> views_of(const std::vector<BatchPutItem>& items) {
  // The payloads are referred to and not copied, so `items` must outlive the result and must not
  // be changed or resized while the views are in use.
  std::vector<BatchPutItemView> views;
  for (const BatchPutItem& i : items) {
    BatchPutItemView v(i.kind, i.payload_json);
    v.tags = i.tags;
    v.comment = i.comment;
    v.provenance_json = i.provenance_json;
    views.push_back(std::move(v));
  }
  return views;
}

// Every encoding of a request gives the same bytes, and both decoders read them back.
TEST(CodecRoundTrip, Requests) {
  for (const auto& c : kRequestTrips) {
    SCOPED_TRACE(c.name);
    const Request in = c.make();
    // The one-string encoding is the yardstick: the decoders read from it, and the encodings in
    // pieces below must join to the same bytes.
    const std::string bytes = encode_request(in);
    Request out;
    ASSERT_TRUE(decode_request(bytes, out));
    EXPECT_EQ(dump(out), dump(in));
    std::string given = bytes;
    Request taking = full_request();  // whatever it held before goes
    ASSERT_TRUE(decode_request_taking(given, taking));
    EXPECT_EQ(dump(taking), dump(in));
    // For the case marked as taken the input must end up empty, for the others untouched: a buffer
    // that is moved away without need, or left half used, fails here.
    EXPECT_TRUE(given == (c.taken ? std::string() : bytes));

    // Two of the overloads get the batch's items as an argument of their own, so they are given a
    // request without any. The items must still land at their place in field order, before the
    // keys, for the bytes to match.
    Request bare = in;
    bare.items.clear();
    EXPECT_EQ(hex(joined(encode_request_pieces(in, in.payload_json))), hex(bytes));
    EXPECT_EQ(hex(joined(encode_request_pieces(bare, in.items))), hex(bytes));
    EXPECT_EQ(hex(joined(encode_request_pieces(bare, views_of(in.items)))), hex(bytes));
  }
}

// A batch's long texts go out from the items themselves, not from a copy.
TEST(CodecPieces, LongItemTextsAreViewsOfTheItems) {
  // Exactly kPieceTextBytes long, so the test also fixes the limit: a text of that length already
  // goes out as a piece of its own, while the two bytes of `small` are copied in among the other
  // bytes.
  const std::string payload(kPieceTextBytes, 'p');
  const std::string small = "{}";
  BatchPutItem item;
  item.payload_json = payload;
  item.comment = small;
  // Both items hold their own copy of the payload, so the expected addresses below are those of
  // the items' texts and not that of `payload`. The views, in contrast, point at `payload` itself.
  const std::vector<BatchPutItem> items{item, item};
  std::vector<BatchPutItemView> views{{ObjectKind::GEOMETRY, payload},
                                      {ObjectKind::GEOMETRY, small}};
  const Request bare;
  const struct {
    const char* name;
    EncodedPieces pieces;
    std::vector<const char*> texts;
  } cases[] = {
      {"items", encode_request_pieces(bare, items),
       {items[0].payload_json.data(), items[1].payload_json.data()}},
      {"views", encode_request_pieces(bare, views), {payload.data()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> texts;
    for (const auto& [offset, text] : c.pieces.texts) texts.push_back(text.data());
    // The vectors hold char pointers, and comparing them compares addresses: an equal text at
    // another address, which is to say a copy, fails.
    EXPECT_EQ(texts, c.texts);
  }
}

struct ResponseTrip {
  const char* name;
  std::function<Response()> make;
};

// No flag tells here whether the buffer is taken: decode_response_both accepts either outcome, and
// CodecTaking below checks which texts take it. Like the requests, these records are also compared
// with the reference's bytes.
const std::vector<ResponseTrip> kResponseTrips = {
    {"default", [] { return Response(); }},
    {"every_member", full_response},
    {"failure_with_unknown_code",
     [] {
       Response r;
       r.error_code = static_cast<ErrorCode>(-1);
       // Three bytes of one UTF-8 character and a zero byte; the length 4 keeps the zero in the
       // text.
       r.message = std::string("\xE4\xB8\xAD\0", 4);
       ObjectInfo o;
       o.kind = static_cast<ObjectKind>(99);
       r.objects = {o};
       return r;
     }},
    {"large_blob",
     [] {
       Response r;
       r.blob.resize(1 << 20);
       // As 7 is odd, i * 7 runs through all 256 byte values before it repeats, so the blob holds
       // every byte, zeros included.
       for (std::size_t i = 0; i < r.blob.size(); ++i) r.blob[i] = static_cast<char>(i * 7);
       return r;
     }},
    // Most of the answer in one object's payload, many objects after it: the decoded
    // objects must not move while that payload waits for the input's buffer.
    {"large_payload_before_many_objects",
     [] {
       Response r = full_response();
       r.objects[0].payload_json.assign(1 << 20, 'p');
       // The second object is a default one and takes two bytes on the wire, so the 497 copies add
       // less than 1 KiB to a payload of 1 MiB.
       r.objects.resize(500, r.objects[1]);
       return r;
     }},
};

TEST(CodecRoundTrip, Responses) {
  for (const auto& c : kResponseTrips) {
    SCOPED_TRACE(c.name);
    const Response in = c.make();
    Response out;
    const std::string bytes = encode_response(in);
    // Checks the plain decoder's record; that the taking decoder gives the same one is already
    // checked inside the call.
    ASSERT_TRUE(decode_response_both(bytes, out));
    EXPECT_EQ(dump(out), dump(in));
    EXPECT_EQ(hex(joined(encode_response_pieces(in))), hex(bytes));
  }
}

// The text that holds more than half of the input is the one that takes its buffer;
// a later repeat of its field still replaces it.
TEST(CodecTaking, OnlyTheTextHoldingMostOfTheInputTakesTheBuffer) {
  // 614400 bytes. Alone in a message it has four more bytes before it, one for the key and three
  // for the length, so it is nearly all of the input.
  const std::string big(600 << 10, 'b');
  const std::string repeat_k = unhex("1A 01 6B");  // message "k"
  auto message = [](const std::string& text) {
    Response r;
    r.message = text;
    return encode_response(r);
  };
  // Two equal payloads, each with its object's key and lengths around it, so either text is a
  // little less than half of the input and neither may take the buffer.
  auto two_payloads = [&big] {
    Response r;
    r.objects.resize(2);
    r.objects[0].payload_json = big;
    r.objects[1].payload_json = big;
    return encode_response(r);
  };
  const struct {
    const char* name;
    std::string bytes;
    // Whether the input must be empty afterwards. In the large-then-small case the text that could
    // have taken the buffer is replaced by "k", so the input must be left as it was; in the
    // reverse order the large text comes last and takes it.
    bool taken;
    std::string message;
  } cases[] = {
      {"one_large_text", message(big), true, big},
      {"two_texts_of_half_each", two_payloads(), false, ""},
      {"large_then_small_repeat", message(big) + repeat_k, false, "k"},
      {"small_then_large_repeat", repeat_k + message(big), true, big},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response want;
    ASSERT_TRUE(decode_response(c.bytes, want));
    std::string given = c.bytes;
    Response got;
    ASSERT_TRUE(decode_response_taking(given, got));
    EXPECT_EQ(given.empty(), c.taken);
    EXPECT_EQ(got.message.size(), c.message.size());
    EXPECT_TRUE(got.message == c.message);
    // Covers what the message checks above do not, such as the two payloads of the case whose
    // message is empty.
    EXPECT_EQ(dump(got), dump(want));
  }
}

// -------------------------------------------------- beside the reference protobuf

// For each value 0..last of one member (set by `set`), a record with every member
// and a lean one: each as the reference's generated code writes it.
template <class Rec, class Set>
std::vector<Rec> every_value(int last, Rec full, Rec lean, Set set) {
  // `full` and `lean` are changed in place from one value to the next, so `set` has to assign
  // whatever depends on the value each time. For a last value of 6 this gives 7 * 2 = 14 records.
  std::vector<Rec> out;
  for (int v = 0; v <= last; ++v) {
    set(full, v);
    set(lean, v);
    out.push_back(full);
    out.push_back(lean);
  }
  return out;
}

// A request of every operation, and an answer of every code.
std::vector<Request> requests_of_every_op() {
  Request lean;
  lean.key = "material-3f9a01c2d4e5";
  // BATCH_DELETE is 14, which makes 30 records with the 0 of a request without an operation. An
  // operation with a higher number is not covered until this bound is moved to it.
  return every_value(static_cast<int>(Op::BATCH_DELETE), full_request(), lean,
                     [](Request& r, int op) { r.op = static_cast<Op>(op); });
}

std::vector<Response> responses_of_every_code() {
  Response lean;
  lean.message = "no such key: k";
  return every_value(static_cast<int>(ErrorCode::PERMISSION_DENIED), full_response(), lean, [](Response& r, int code) {
    // Set again for each code because the full record starts with ok true and would otherwise keep
    // it beside an error.
    r.ok = code == 0;
    r.error_code = static_cast<ErrorCode>(code);
  });
}

// Checks one record in both directions: our bytes equal the reference's, its parser accepts ours,
// and our decoder gets the record back from its bytes. Equal bytes are more than the format asks,
// since a reader takes fields in any order, so an encoder that writes them in another order fails
// here though its output can be read.
template <class Rec, class Pb>
void expect_reference_bytes(const Rec& rec, std::string (*encode)(const Rec&),
                            bool (*decode)(const std::string&, Rec&)) {
  const std::string ours = encode(rec);
  std::string theirs;
  ASSERT_TRUE(lumra_test::to_pb(rec).SerializeToString(&theirs));
  EXPECT_EQ(hex(ours), hex(theirs));
  Pb parsed;
  EXPECT_TRUE(parsed.ParseFromString(ours));
  Rec back;
  ASSERT_TRUE(decode(theirs, back));
  EXPECT_EQ(dump(back), dump(rec));
}

// Every record of `all` and of the round-trip cases.
template <class Pb, class Rec, class Trips>
void expect_all_reference_bytes(std::vector<Rec> all, const Trips& trips, std::string (*encode)(const Rec&),
                                bool (*decode)(const std::string&, Rec&)) {
  // `all` is the function's own copy, so the round-trip cases can be added to it. Pb comes first
  // among the template's parameters because no argument mentions it: the caller names it and the
  // rest is deduced.
  for (const auto& c : trips) all.push_back(c.make());
  for (const Rec& r : all) {
    // Cut to 120 characters since the dump of a record with a 1 MiB text runs to millions.
    SCOPED_TRACE(dump(r).substr(0, 120));
    expect_reference_bytes<Rec, Pb>(r, encode, decode);
  }
}

TEST(CodecReference, RequestsAreTheReferenceBytes) {
  expect_all_reference_bytes<lumra_bench::Request>(requests_of_every_op(), kRequestTrips, encode_request,
                                                   decode_request);
}

TEST(CodecReference, ResponsesAreTheReferenceBytes) {
  expect_all_reference_bytes<lumra_bench::Response>(responses_of_every_code(), kResponseTrips, encode_response,
                                                    decode_response);
}

// Fields in another order than the encoder's, lists interleaved with others.
TEST(CodecRoundTrip, FieldsInAnyOrder) {
  Request r;
  // In order: key "b" for the list of keys, the request's own key, tag "t", operation 2, then "c"
  // and "u". The elements of a list must collect in the order they arrive, even with other fields
  // between them.
  ASSERT_TRUE(decode_request(unhex("52 01 62 1A 01 6B 22 01 74 08 02 52 01 63 22 01 75"), r));
  Request want;
  want.op = Op::GET;
  want.key = "k";
  want.tags = {"t", "u"};
  want.keys = {"b", "c"};
  EXPECT_EQ(dump(r), dump(want));
}

// ---------------------------------------------------------- malformed input

const std::string k10FF = "FF FF FF FF FF FF FF FF FF FF";

// k10FF must stay above this table: both are built at start-up, in the order they stand in the
// file. The length in length_over_u32 is 2^63 - 1, so it has to be compared with the bytes left;
// added to the position first, it could overflow and seem to fit.
const std::vector<ByteCase> kMalformed = {
    response_fails("key_ends_inside_varint", "88", 0),
    response_fails("value_ends_inside_varint", "08 80", 0),
    response_fails("value_varint_over_ten_bytes", "08 " + k10FF + " 01", 0),
    response_fails("key_varint_over_ten_bytes", k10FF + " 01", 0),
    response_fails("length_missing", "1A", 0),
    response_fails("length_past_end", "1A 05 61 62", 0),
    response_fails("length_over_u32", "1A FF FF FF FF FF FF FF FF 7F", 0),
    response_fails("fixed64_short", "09 00 00 00 00 00 00 00", 0),
    response_fails("fixed32_short", "0D 00 00 00", 0),
    response_fails("wire_type_3", "0B", 0),
    response_fails("wire_type_4", "0C", 0),
    response_fails("wire_type_6", "0E", 0),
    response_fails("wire_type_7", "0F", 0),
    response_fails("failure_after_good_fields", "08 01 1A 02 6E 6F 0B", 0),
    response_fails("nested_value_truncated_after_good_element", "32 00 32 02 08 80", 1),
    response_fails("nested_wire_type_7_after_two_elements", "32 00 32 02 0A 00 32 01 0F", 2),
    response_fails("good_element_then_outer_truncated", "32 02 0A 00 1A", 1),
    request_fails("item_value_truncated", "4A 02 08 80", 0),
    request_fails("item_group_end", "4A 01 0C", 0),
    // The item's length is bounded by its own bytes, not by the rest of the input.
    request_fails("item_field_past_item_end", "4A 03 12 05 61 61 61 61 61", 0),
    request_fails("good_item_then_bad_item", "4A 00 4A 01 0B", 1),
    request_fails("wire_type_3_in_request", "08 02 0B", 0),
};

// A fixture class of its own, because GoogleTest ties a table to the tests of one class: these
// inputs run under Refused and not under Match as well.
class Malformed : public ::testing::TestWithParam<ByteCase> {};

TEST_P(Malformed, Refused) { GetParam().check(unhex(GetParam().hex)); }

INSTANTIATE_TEST_SUITE_P(Codec, Malformed, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return info.param.name; });

// Known field numbers arriving with another valid wire type are stepped over.
TEST(CodecTolerance, WrongWireTypesOfKnownFieldsAreIgnored) {
  // Requests and answers need separate bytes where their numbers differ: the list is field 4 in a
  // request (25 is 4 * 8 + 5) and field 12 in an answer (65 is 12 * 8 + 5). The value must still
  // be stepped over at its full width, or the next key would be read from its middle.
  const struct {
    const char* name;
    const char* request_hex;
    const char* response_hex;
  } cases[] = {
      {"text_as_varint", "18 05", "18 05"},
      {"list_as_fixed32", "25 00 00 00 00", "65 00 00 00 00"},
      {"nested_as_varint", "48 01", "30 01"},
      {"enum_as_bytes", "0A 01 61", "12 01 61"},
      {"u32_as_fixed64", "41 01 02 03 04 05 06 07 08", "41 01 02 03 04 05 06 07 08"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request q;
    EXPECT_TRUE(decode_request(unhex(c.request_hex), q));
    EXPECT_EQ(dump(q), dump(Request()));
    Response r;
    EXPECT_TRUE(decode_response(unhex(c.response_hex), r));
    EXPECT_EQ(dump(r), dump(Response()));
  }
}

// Decoders start from a default record, whatever the output held.
TEST(CodecReset, DecodersDropPreviousContent) {
  const struct {
    const char* name;
    const char* hex;
    bool ok;
  } cases[] = {
      {"empty_input", "", true},
      {"one_field", "1A 01 6B", true},
      {"malformed", "0B", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both records start full, so any member the decoder does not reset shows in the dump. That
    // holds for the malformed input too: it fails at its first byte, yet the old content must be
    // gone.
    Request q = full_request();
    Request want_q;
    Response r = full_response();
    Response want_r;
    // Field 3 is the key of a request and the message of an answer, so the same three bytes fill
    // different members.
    if (c.ok && *c.hex) {
      want_q.key = "k";
      want_r.message = "k";
    }
    EXPECT_EQ(decode_request(unhex(c.hex), q), c.ok);
    EXPECT_EQ(dump(q), dump(want_q));
    EXPECT_EQ(decode_response(unhex(c.hex), r), c.ok);
    EXPECT_EQ(dump(r), dump(want_r));
  }
}

// ----------------------------------------------------------- text forms

TEST(TextForms, ObjectKinds) {
  const struct {
    std::int32_t value;
    const char* text;
  } cases[] = {{0, ""},         {1, "material"}, {2, "geometry"}, {3, "films"},
               {4, "solution"}, {5, ""},         {-1, ""},        {0x7FFFFFFF, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const char* text = object_kind_str(static_cast<ObjectKind>(c.value));
    // Unknown kinds, negative or far out of range, must give an empty text and not a null pointer,
    // so that callers can use the result as a string without a check.
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text);
  }
  // Just the four named kinds can go there and back: the unknown values share the empty text with
  // NONE.
  for (std::int32_t v = 1; v <= 4; ++v) {
    const auto kind = static_cast<ObjectKind>(v);
    EXPECT_EQ(object_kind_from_str(object_kind_str(kind)), kind);
  }
}

TEST(TextForms, ObjectKindFromText) {
  // The match is exact in case and length. The last text is "films" with a zero byte after it, six
  // bytes, and a comparison that stops at the zero would wrongly accept it.
  const struct {
    std::string text;
    ObjectKind kind;
  } cases[] = {
      {"material", ObjectKind::MATERIAL},
      {"geometry", ObjectKind::GEOMETRY},
      {"films", ObjectKind::FILMS},
      {"solution", ObjectKind::SOLUTION},
      {"film", ObjectKind::NONE},
      {"Films", ObjectKind::NONE},
      {"materials", ObjectKind::NONE},
      {" material", ObjectKind::NONE},
      {"", ObjectKind::NONE},
      {std::string("films\0", 6), ObjectKind::NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.text));
    EXPECT_EQ(object_kind_from_str(c.text), c.kind);
  }
}

TEST(TextForms, ErrorCodes) {
  // Codes outside the list read as INTERNAL, the same text as code 4, so the text alone does not
  // tell an unknown code from that one.
  const struct {
    std::int32_t value;
    const char* text;
  } cases[] = {{0, "OK"},
               {1, "NOT_FOUND"},
               {2, "INVALID_ARGUMENT"},
               {3, "ALREADY_EXISTS"},
               {4, "INTERNAL"},
               {5, "RESTRICTED"},
               {6, "PERMISSION_DENIED"},
               {7, "INTERNAL"},
               {-1, "INTERNAL"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const char* text = error_code_str(static_cast<ErrorCode>(c.value));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text);
  }
}

TEST(TextForms, DefaultResponseIsNotOk) {
  // The error code is 0 here, which reads as "OK", while `ok` is false: success has to be told by
  // `ok`, and whoever builds a good answer must set it. An empty input decodes to this same
  // record.
  EXPECT_EQ(dump(Response()),
            "ok=0 code=0 message=<> key=<> payload=<> objects=[] comment=<> prov=<> edit=<> "
            "access=<> blob=<> restricted=[] referrers=[]");
}

}  // namespace
