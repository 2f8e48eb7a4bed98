// Runtime packages served from a directory: <dir>/<manifest key>.json holds a
// manifest, <dir>/<sha256> a package blob. Names are checked before any path
// is formed, so a request can never reach another file.
#pragma once

#include <cstdint>
#include <string>

#include "lumra_client.h"

namespace lumra_server {

constexpr std::size_t kChunkBytes = 1048576;

class RuntimeFiles {
 public:
  // An empty dir serves nothing: every request is NOT_FOUND.
  explicit RuntimeFiles(std::string dir);

  lumra::Response manifest(const std::string& key) const;
  // Bytes [index * kChunkBytes, min(size, (index + 1) * kChunkBytes)); an
  // index at or past the end answers ok with an empty blob.
  lumra::Response chunk(const std::string& sha256, std::uint32_t index) const;

 private:
  std::string dir_;
};

// a-z, 0-9 and '_', 1 to 250 bytes (the file name with ".json" stays a legal name).
bool manifest_key_ok(const std::string& key);
// Exactly 64 lower-case hexadecimal digits.
bool sha256_text_ok(const std::string& text);

}  // namespace lumra_server
