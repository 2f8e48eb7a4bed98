// Plain text scanners of the session's JSON replies and builders of the JSON
// texts sent back. No tree is built: a key is found as the first occurrence
// of "key": anywhere in the text, whatever its nesting.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace lumra_gui {

// ---- readers (a missing key gives the empty result; never throw) ----

// The value after the key as text: strings with \n \r \t decoded (other
// escapes give the escaped byte, \u escapes are not decoded); null → "";
// true/false → "true"/"false"; other values → raw token up to , ] or }.
std::string json_get_string(const std::string& json, const char* key);
// "true" → true, "false" → false (bare or quoted), anything else → def.
bool json_get_bool(const std::string& json, const char* key, bool def);
// Numbers of the first array after the key; null, "NaN", "Infinity",
// "-Infinity" → NaN; the first token that is no number ends the array.
std::vector<float> json_get_float_array(const std::string& json, const char* key);
// strtof / strtod at p in a NUL-terminated text ending at end: the end of the
// number, or p when nothing converts (out then unchanged). A plain decimal
// goes through std::from_chars, which rounds as strtof does.
const char* read_number(const char* p, const char* end, float& out);
const char* read_number(const char* p, const char* end, double& out);
// Quoted elements of the array after the key; out is cleared first.
void json_get_string_array(const std::string& json, const char* key, std::vector<std::string>& out);
// The string array joined with "," (no blanks).
std::string json_tags_csv(const std::string& json, const char* key);
// Raw texts of the object elements, braces included; out is cleared first.
void json_get_object_array(const std::string& json, const char* key, std::vector<std::string>& out);
// Inner arrays of up to four numbers, each starting as {1, 1, 1, 1}.
void json_get_rgba_array(const std::string& json, const char* key, std::vector<std::array<float, 4>>& out);
// Segments of three (x, y) points; an incomplete segment is dropped.
void json_get_bezier_control_points(const std::string& json, const char* key,
                                    std::vector<std::array<std::array<float, 2>, 3>>& out);
// Every closed double-quoted run of a bare array of keys (no escapes).
void parse_ref_keys_array(const std::string& json, std::vector<std::string>& out);
// The first four values of "roi_um", or empty.
std::vector<float> json_get_roi(const std::string& json);

// ---- builders ----

// A JSON string literal with quotes; null gives "". Control bytes below
// 0x20 other than \t \n \r are written as \u00XX; UTF-8 passes unchanged.
std::string json_escape_str(const char* s);
// "%.9g"; NaN → "NaN" and ±infinity → "Infinity" / "-Infinity", quoted.
std::string json_num_or_nan(float v);

// Display text of a kind: tr("kind.<kind>") for the three kinds, else the text.
std::string kind_zh(const std::string& kind);

// ---- fixed buffers ----

// Longest prefix of src that fits max_bytes without splitting a UTF-8
// character (a lead byte and its continuation bytes stay together).
size_t utf8_prefix_len(const char* src, size_t len, size_t max_bytes);
// Copies src into dst[cap] (cap ≥ 1), cut at a character boundary, NUL-terminated.
void copy_utf8_cut(char* dst, size_t cap, const std::string& src);

// ---- session replies

// The text shown for a failed reply: its "message", else the whole reply.
std::string reply_error(const std::string& reply);
// A count of a reply: base-10, 0 when missing or no number, kept in int range.
int reply_int(const std::string& reply, const char* key);

}  // namespace lumra_gui
