/*
 * Answers requests for runtime manifests, read whole, and for package blobs, read in chunks, from
 * one directory. Both lookups check the name first, then that a directory is set, then that the
 * path is a regular file; a failure there is NOT_FOUND. A file that is found but cannot be read in
 * full is INTERNAL. Only the directory name is kept between calls, so each request looks at the
 * disk again.
 */
#include "runtime_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace lumra_server {

namespace fs = std::filesystem;

namespace {

// With ".json" added, a name has at most 250 + 5 = 255 bytes.
constexpr std::size_t kMaxManifestKeyBytes = 250;

lumra::Response not_found(const std::string& message) {
  lumra::Response r;
  r.error_code = lumra::ErrorCode::NOT_FOUND;
  r.message = message;
  return r;
}

lumra::Response internal(const std::string& message) {
  lumra::Response r;
  r.error_code = lumra::ErrorCode::INTERNAL;
  r.message = message;
  return r;
}

// The error_code overloads report failure without throwing. The size counts only when the result
// is true.
bool regular_file(const fs::path& path, std::uintmax_t& size) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  size = fs::file_size(path, ec);
  return !ec;
}

}  // namespace

bool manifest_key_ok(const std::string& key) {
  if (key.empty() || key.size() > kMaxManifestKeyBytes) return false;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

bool sha256_text_ok(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

RuntimeFiles::RuntimeFiles(std::string dir) : dir_(std::move(dir)) {}

lumra::Response RuntimeFiles::manifest(const std::string& key) const {
  if (!manifest_key_ok(key)) return not_found("invalid manifest key");
  if (dir_.empty()) return not_found("no runtime packages on this server");
  const fs::path path = fs::path(dir_) / (key + ".json");
  std::uintmax_t size = 0;
  if (!regular_file(path, size)) return not_found("no runtime manifest: " + key);
  // Tested before the buffer is sized, so an oversized file costs no memory.
  if (size > lumra::kMaxFrameBytes / 2) return internal("runtime manifest too large: " + key);
  std::ifstream in(path, std::ios::binary);
  lumra::Response r;
  r.payload_json.resize(static_cast<std::size_t>(size));
  // Asks for exactly the size found above, so a file that has shrunk since then gives an error,
  // not a short manifest.
  if (!in.read(r.payload_json.data(), static_cast<std::streamsize>(size)))
    return internal("cannot read runtime manifest: " + key);
  r.ok = true;
  r.key = key;
  return r;
}

lumra::Response RuntimeFiles::chunk(const std::string& sha256, std::uint32_t index) const {
  if (!sha256_text_ok(sha256)) return not_found("invalid package sha256");
  if (dir_.empty()) return not_found("no runtime packages on this server");
  const fs::path path = fs::path(dir_) / sha256;
  std::uintmax_t size = 0;
  if (!regular_file(path, size)) return not_found("no runtime package: " + sha256);
  lumra::Response r;
  // Widened before multiplying: index 4096 already gives 2^32, too much for 32 bits.
  const std::uintmax_t offset = static_cast<std::uintmax_t>(index) * kChunkBytes;
  if (offset < size) {
    // The last chunk is shorter: a file of 2500000 bytes at index 2 starts at 2097152 and yields
    // 402848.
    const std::uintmax_t count = std::min<std::uintmax_t>(kChunkBytes, size - offset);
    std::ifstream in(path, std::ios::binary);
    r.blob.resize(static_cast<std::size_t>(count));
    if (!in.seekg(static_cast<std::streamoff>(offset)) ||
        !in.read(r.blob.data(), static_cast<std::streamsize>(count)))
      return internal("cannot read runtime package: " + sha256);
  }
  r.ok = true;
  r.key = sha256;
  return r;
}

}  // namespace lumra_server
