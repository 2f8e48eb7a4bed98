// Runtime packages: the QPK1 archive, packing a stage directory into a sealed
// package blob and unpacking one, the runtime manifest key, and the cached,
// chunked runtime download.
//
// Every function returns true on success with err cleared, or false with err
// holding a fixed English text (texts that name an item end in ": " + item).
// Out-parameters are only meaningful on success unless stated otherwise.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace lumra {

class Client;

constexpr char k_qpk1_magic[4] = {'Q', 'P', 'K', '1'};
constexpr std::uint64_t kRuntimeChunkBytes = 1048576;
// Largest archive an unpacking inflates; a blob that inflates past it is refused.
constexpr std::uint64_t kMaxInflatedBytes = 4ull << 30;

// Path -> content, ordered bytewise on unsigned bytes (std::string's order).
using ArchiveEntries = std::map<std::string, std::string>;

struct EnsureRuntimeResult {
  std::filesystem::path cache_dir;
  std::string sha256;
  std::string version;
};

// ---- QPK1 archive --------------------------------------------------------

// Relative archive path: not empty, no leading '/', no '\' and no NUL byte,
// every '/'-separated segment non-empty and neither "." nor "..".
bool runtime_rel_path_ok(std::string_view path);

// On failure out holds the bytes written up to the failing entry.
bool build_qpk1(const ArchiveEntries& entries, std::string& out, std::string& err);
// On failure entries holds what was accepted before the failing entry.
bool parse_qpk1(const std::string& blob, ArchiveEntries& entries, std::string& err);

// ---- Packing and unpacking -----------------------------------------------

// Regular files below stage_dir (links resolved), keyed by their relative path.
bool collect_stage_files(const std::filesystem::path& stage_dir, ArchiveEntries& entries,
                         std::string& err);
// Stage directory -> QPK1 -> zlib level 9 -> sealed blob. blob is written only on success.
// A top-level ".ready", ".extracting" or "package.lumra.partial", which every
// unpacking refuses, gives "reserved archive path: " + path.
bool pack_package_bytes(const std::filesystem::path& stage_dir, std::string& blob,
                        std::string& err);
// Inflates a zlib stream into out (replaced), refusing one that would exceed
// max_bytes with "zlib decompress failed". out is unspecified on failure.
bool zlib_inflate(const std::string& in, std::uint64_t max_bytes, std::string& out,
                  std::string& err);
// Sealed blob -> files under dest_dir. Nothing is ever created outside
// dest_dir; files written before a failing entry stay. Each file is written
// new and renamed over an existing one (whose mode it keeps); a link, pipe,
// socket or device at a target is refused. Memory: the blob plus the
// inflated archive.
bool unpack_package_bytes(const std::string& blob, const std::filesystem::path& dest_dir,
                          std::string& err);

// ---- Manifest key and runtime download -------------------------------------

// product "__" platform_key [ "__trial" | "__s_" digest ]. key is untouched on failure.
bool build_runtime_manifest_key(const std::string& product, const std::string& platform,
                                const std::string& ref, std::string& key, std::string& err);

// Fetches the package named by the manifest through client, verifies it and
// unpacks it into <temp>/lumra_runtime/<sha256>, or finds it there already.
// result is untouched on failure.
bool ensure_runtime(Client& client, const std::string& product, const std::string& ref,
                    const std::string& platform, EnsureRuntimeResult& result, std::string& err);

}  // namespace lumra
