// The records and enumerations of the database protocol and their codec.
// Members appear in field-number order; the comments give the field numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "export.h"
#include "pb_wire.h"

namespace lumra {

enum class ObjectKind : std::int32_t {
  NONE = 0,
  MATERIAL = 1,
  GEOMETRY = 2,
  FILMS = 3,
  SOLUTION = 4,
};

enum class ErrorCode : std::int32_t {
  OK = 0,
  NOT_FOUND = 1,
  INVALID_ARGUMENT = 2,
  ALREADY_EXISTS = 3,
  INTERNAL = 4,
  RESTRICTED = 5,
  PERMISSION_DENIED = 6,
};

enum class Op : std::int32_t {
  NONE = 0,
  PUT = 1,
  GET = 2,
  DELETE = 3,
  LIST = 4,
  EDIT = 5,
  GET_CLOSURE = 6,
  FORK = 7,
  RENAME = 8,
  BATCH_PUT = 9,
  ACCESS = 10,
  BATCH_FORCE_PUT = 11,
  RUNTIME_MANIFEST = 12,
  RUNTIME_CHUNK = 13,
  BATCH_DELETE = 14,
};

// Presence bits of Request::u32_param for EDIT and RENAME.
constexpr std::uint32_t kTagsGiven = 1;
constexpr std::uint32_t kCommentGiven = 2;

struct BatchPutItem {
  ObjectKind kind = ObjectKind::NONE;  // 1
  std::vector<std::string> tags;       // 2
  std::string comment;                 // 3
  std::string provenance_json;         // 4
  std::string payload_json;            // 5
};

// A BatchPutItem whose payload text lies with the caller, sent from there. The
// constructor keeps a BatchPutItem's braces from reading as one of these.
struct BatchPutItemView {
  BatchPutItemView(ObjectKind kind_, std::string_view payload_json_)
      : kind(kind_), payload_json(payload_json_) {}

  ObjectKind kind = ObjectKind::NONE;  // 1
  std::vector<std::string> tags;       // 2
  std::string comment;                 // 3
  std::string provenance_json;         // 4
  std::string_view payload_json;       // 5
};

struct Request {
  Op op = Op::NONE;                  // 1
  ObjectKind kind = ObjectKind::NONE;  // 2
  std::string key;                   // 3
  std::vector<std::string> tags;     // 4
  std::string comment;               // 5
  std::string provenance_json;       // 6
  std::string payload_json;          // 7
  std::uint32_t u32_param = 0;       // 8
  std::vector<BatchPutItem> items;   // 9
  std::vector<std::string> keys;     // 10
};

struct ObjectInfo {
  std::string key;                     // 1
  ObjectKind kind = ObjectKind::NONE;  // 2
  std::vector<std::string> tags;       // 3
  std::string comment;                 // 4
  std::string provenance_json;         // 5
  std::string payload_json;            // 6
  std::string created_at;              // 7
  std::string edit_time;               // 8
};

struct Response {
  bool ok = false;                          // 1
  ErrorCode error_code = ErrorCode::OK;     // 2
  std::string message;                      // 3
  std::string key;                          // 4
  std::string payload_json;                 // 5
  std::vector<ObjectInfo> objects;          // 6
  std::string comment;                      // 7
  std::string provenance_json;              // 8
  std::string edit_time;                    // 9
  std::string access;                       // 10
  std::string blob;                         // 11
  std::vector<std::string> restricted_keys;  // 12
  std::vector<std::string> referrer_keys;   // 13
};

// "material", "geometry", "films", "solution" for 1..4, "" for anything else.
LUMRA_API const char* object_kind_str(ObjectKind kind);
// Exact, case-sensitive match of the texts above; anything else gives NONE.
LUMRA_API ObjectKind object_kind_from_str(const std::string& text);
// "OK" .. "PERMISSION_DENIED" for 0..6, "INTERNAL" for anything else.
LUMRA_API const char* error_code_str(ErrorCode code);

LUMRA_API std::string encode_request(const Request& request);
LUMRA_API std::string encode_response(const Response& response);

// encode_response's bytes, texts of at least kPieceTextBytes as views into
// response, which must outlive the result.
constexpr std::size_t kPieceTextBytes = 1u << 20;
LUMRA_API EncodedPieces encode_response_pieces(const Response& response);
// encode_request's bytes of request with payload_json in place of its own payload
// text, in pieces as above; payload_json must outlive the result.
LUMRA_API EncodedPieces encode_request_pieces(const Request& request,
                                              std::string_view payload_json);
// encode_request's bytes of request with items in place of its own items, in pieces as
// above; items must outlive the result.
LUMRA_API EncodedPieces encode_request_pieces(const Request& request,
                                              const std::vector<BatchPutItem>& items);
LUMRA_API EncodedPieces encode_request_pieces(const Request& request,
                                              const std::vector<BatchPutItemView>& items);

// Both decoders reset out first. On false out holds the defaults plus what was
// stored before the failing field; callers discard it.
LUMRA_API bool decode_request(const std::string& bytes, Request& out);
LUMRA_API bool decode_response(const std::string& bytes, Response& out);
// The same for an input the caller gives up: a text member (of the record or of a record
// in its list) that holds more than half of bytes receives bytes' own buffer instead of a
// copy, and bytes is left empty; otherwise bytes is unchanged. On false that member may be
// empty.
LUMRA_API bool decode_response_taking(std::string& bytes, Response& out);
LUMRA_API bool decode_request_taking(std::string& bytes, Request& out);

}  // namespace lumra
