// Runtime manifests and package chunks served from --runtime-dir.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "server_process.h"

namespace {

using namespace std::string_literals;
using lumra::ErrorCode;
using server_test::Connected;
using server_test::ServerProcess;
namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1048576;
const std::string kSha(64, 'a');           // a 2.5 MiB package
const std::string kShaExact(64, 'b');      // exactly 1 MiB
const std::string kShaEmpty(64, 'c');      // empty package
const std::string kManifest = R"({"platform":"linux-x86_64","version":"1.2.0"})";

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Contents depend only on the index, so a test can rebuild the expected bytes instead of reading
// the file, and a shorter pattern is a prefix of a longer one. The i / 4096 term shifts the
// sequence at each 4 KiB step: byte 0 is 0, byte 4096 is 1.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
  return bytes;
}

// The files are written once for the suite, but server and connection are ordinary members, so
// each test gets a fresh process. Tests must therefore leave the shared files unchanged.
class Runtime : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = fs::temp_directory_path() / ("lumra_runtime_test_" + std::to_string(::getpid()));
    fs::create_directories(root_ / "pkgs");
    write_file(root_ / "pkgs" / "lumra__linux_x86_64.json", kManifest);
    write_file(root_ / "pkgs" / kSha, pattern(2 * kMiB + kMiB / 2));
    write_file(root_ / "pkgs" / kShaExact, pattern(kMiB));
    write_file(root_ / "pkgs" / kShaEmpty, "");
    // These two directories have names that fit a manifest and a package, so only a check of the
    // file type can turn them away.
    fs::create_directories(root_ / "pkgs" / "adir.json");
    fs::create_directories(root_ / "pkgs" / std::string(64, 'd'));
    // Files beside the runtime directory that no request may reach.
    write_file(root_ / "secret.json", "{\"secret\":true}");
    write_file(root_ / std::string(64, 'e'), "secret");
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }

  static fs::path root_;
  // SetUpTestSuite has already run when a fixture object is built, so root_ is set here. The
  // server must stay declared before c, which connects to it and is destroyed first.
  ServerProcess server{{"--runtime-dir", (root_ / "pkgs").string()}};
  Connected c{server};
};
fs::path Runtime::root_;

TEST_F(Runtime, ManifestIsTheFileText) {
  const lumra::Response r = c.client.runtime_manifest("lumra__linux_x86_64", c.err);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.payload_json, kManifest);
}

TEST_F(Runtime, ChunksCoverThePackageExactly) {
  struct Row {
    const std::string* sha;
    unsigned index;
    std::size_t offset, size;
  };
  // The 2.5 MiB package gives two full chunks and a half one. An index past the end is a
  // successful, empty answer, not an error, even for 4000000000, whose byte offset does not fit in
  // 32 bits. Empty rows use offset 0 to keep substr in range.
  const Row rows[] = {
      {&kSha, 0, 0, kMiB},
      {&kSha, 1, kMiB, kMiB},
      {&kSha, 2, 2 * kMiB, kMiB / 2},
      {&kSha, 3, 0, 0},
      {&kSha, 4000000000u, 0, 0},
      {&kShaExact, 0, 0, kMiB},
      {&kShaExact, 1, 0, 0},
      {&kShaEmpty, 0, 0, 0},
  };
  const std::string whole = pattern(2 * kMiB + kMiB / 2);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.index);
    const lumra::Response r = c.client.runtime_chunk(*row.sha, row.index, c.err);
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(r.blob.size(), row.size);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to a mebibyte of binary data.
    EXPECT_TRUE(r.blob == whole.substr(row.offset, row.size));
  }
}

TEST_F(Runtime, NamesOutsideTheRulesAreNotFound) {
  // The s suffix keeps the trailing NUL in the key, which a plain literal would lose. With ".json"
  // added, the 251 letters make a 256-character name, one over the usual file name limit of 255.
  // "../secret" would lead to the file beside the served directory.
  const std::string manifest_keys[] = {
      "", "../secret", "LUMRA__linux", "a/b", "lumra__linux_x86_64.json", "a-b", "a.b",
      "lumra__linux_x86_64\0"s, std::string(251, 'a'), "adir", "no_such_manifest",
  };
  for (const auto& key : manifest_keys) {
    SCOPED_TRACE(key);
    const lumra::Response r = c.client.runtime_manifest(key, c.err);
    EXPECT_EQ(r.error_code, ErrorCode::NOT_FOUND);
    EXPECT_FALSE(r.message.empty());
    EXPECT_TRUE(r.payload_json.empty());
  }
  // "../" plus 61 letters is 64 characters long, so a length check alone would let it pass, while
  // "../" plus 64 letters is the path of a real file outside. The f name is well formed but has no
  // file, and the d name is a directory.
  const std::string shas[] = {
      "", std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
      "../" + std::string(61, 'e'), "../" + std::string(64, 'e'), std::string(64, 'f'),
      std::string(64, 'd'),
  };
  for (const auto& sha : shas) {
    SCOPED_TRACE(sha);
    const lumra::Response r = c.client.runtime_chunk(sha, 0, c.err);
    EXPECT_EQ(r.error_code, ErrorCode::NOT_FOUND);
    EXPECT_TRUE(r.blob.empty());
  }
}

// With no --runtime-dir the server still starts and answers, and well-formed names get the same
// NOT_FOUND as absent files.
TEST(RuntimeOff, WithoutADirectoryNothingIsServed) {
  ServerProcess server;
  Connected c(server);
  EXPECT_EQ(c.client.runtime_manifest("lumra__linux_x86_64", c.err).error_code,
            ErrorCode::NOT_FOUND);
  EXPECT_EQ(c.client.runtime_chunk(std::string(64, 'a'), 0, c.err).error_code,
            ErrorCode::NOT_FOUND);
}

}  // namespace
