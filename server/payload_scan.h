// One pass over a payload JSON text: whether it is a JSON object, its "key"
// member and its "$ref" links, without building the document.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumra_server {

// Containers nest at most this deep (as deep as SQLite's JSON functions read).
constexpr std::size_t kMaxJsonDepth = 2000;

// What the store makes of a payload JSON text.
struct PayloadInfo {
  bool is_object = false;          // valid JSON (RFC 8259) whose top level is an object
  std::string key;                 // the first top-level member "key" when a text, else ""
  std::vector<std::string> links;  // every "$ref" member's text, at any depth, in text order
};

// Member names and texts are compared and returned unescaped. When the text is
// not a JSON object, only is_object (false) is meaningful.
PayloadInfo scan_payload(std::string_view text);

}  // namespace lumra_server
