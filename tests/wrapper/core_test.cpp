// Tables for the core functions behind the module: archive paths, QPK1,
// manifest keys and manifests, the payload key rule, sealing and inflating.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "payload_crypto.h"
#include "runtime_package.h"

namespace lumra {
// Repeats the signature by hand: if the parameter types drift from the definition, this declares a
// separate overload and the tests fail to link.
bool parse_runtime_manifest_json(const std::string& text, std::string& platform,
                                 std::string& version, std::string& sha256, std::int64_t& size,
                                 std::string& err);
}

namespace {

using namespace std::string_literals;

// Emits the low byte first whatever the host's byte order, so u32(3) is 03 00 00 00.
std::string u32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}
// Same low-byte-first order over eight bytes; u64(5) is 05 followed by seven zero bytes.
std::string u64(std::uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}
// One archive entry as the tests expect it on the wire: 32-bit path length, path, 64-bit data
// length, data. entry("a", "11") takes 4 + 1 + 8 + 2 = 15 bytes.
std::string entry(const std::string& path, const std::string& data) {
  return u32(static_cast<std::uint32_t>(path.size())) + path + u64(data.size()) + data;
}

// 64 lower-case hex digits, the one digest form that the manifest key and manifest tables accept;
// the refusal rows shorten, lengthen or alter it.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// ---- archive path rule ---------------------------------------------------

TEST(RuntimeRelPath, Table) {
  struct Case {
    std::string path;
    bool ok;
  };
  // A path passes when it is relative, has no backslash or NUL, and no segment between slashes is
  // empty, "." or "..". A leading dot, spaces, colons, control bytes and non-ASCII text are
  // allowed. The NUL row needs the s suffix: a plain literal would end at the NUL and test "a",
  // which is legal.
  const std::vector<Case> cases = {
      {"a", true},           {"bin/.hidden", true},   {"a b/c d", true},
      {"\xc3\xa9t\xc3\xa9", true}, {"a:b\x01", true}, {".hidden", true},
      {"", false},           {"/abs", false},         {"a\\b", false},
      {"a//b", false},       {"a/", false},           {".", false},
      {"..", false},         {"a/./b", false},        {"a/../b", false},
      {"../x", false},       {"a/..", false},         {"a\0b"s, false},
  };
  for (const Case& c : cases) EXPECT_EQ(lumra::runtime_rel_path_ok(c.path), c.ok) << c.path;
}

// ---- QPK1 ------------------------------------------------------------------

TEST(Qpk1, WriterLayout) {
  // err starts out stale to show that success clears it.
  std::string out, err = "stale";
  ASSERT_TRUE(lumra::build_qpk1({}, out, err));
  EXPECT_EQ(out, "QPK1"s + u32(0));
  EXPECT_EQ(err, "");

  // out still holds the empty archive from the first call, so comparing the whole string also
  // shows that the writer replaces its output. The entries go in as b, a/x, a and must come out as
  // a, a/x, b.
  ASSERT_TRUE(lumra::build_qpk1({{"b", "2"}, {"a/x", ""}, {"a", "11"}}, out, err));
  EXPECT_EQ(out, "QPK1"s + u32(3) + entry("a", "11") + entry("a/x", "") + entry("b", "2"));
}

TEST(Qpk1, WriterRefusesIllegalPath) {
  std::string out, err;
  // One bad path refuses the whole archive even though the entry before it is legal, and the
  // message names the offender.
  EXPECT_FALSE(lumra::build_qpk1({{"ok", "x"}, {"x/../y", "z"}}, out, err));
  EXPECT_EQ(err, "illegal archive path: x/../y");
}

TEST(Qpk1, ReaderAcceptsAnyOrder) {
  // The same three entries as in the writer's test, but out of path order: the reader does not
  // insist on the order the writer produces.
  const std::string blob = "QPK1"s + u32(3) + entry("b", "2") + entry("a", "11") + entry("a/x", "");
  lumra::ArchiveEntries entries;
  std::string err = "stale";
  ASSERT_TRUE(lumra::parse_qpk1(blob, entries, err));
  EXPECT_EQ(err, "");
  const lumra::ArchiveEntries want = {{"a", "11"}, {"a/x", ""}, {"b", "2"}};
  EXPECT_EQ(entries, want);
}

TEST(Qpk1, ReaderErrors) {
  // Magic plus a count of one, so a row built on it gets past the header and fails in the entry
  // that follows.
  const std::string head1 = "QPK1"s + u32(1);
  struct Case {
    const char* name;
    std::string blob;
    std::string err;
  };
  // The messages tell how far the reader came: header, path length, path or data length, data,
  // then the path itself. The row with ".." and nine missing data bytes expects the truncation
  // error, so lengths are checked before the path rule. A data length of 2^64-1 must be compared
  // with the bytes left; added to an offset it would wrap round and seem to fit.
  const std::vector<Case> cases = {
      {"empty", "", "invalid QPK1 magic"},
      {"seven bytes", "QPK1\0\0\0"s, "invalid QPK1 magic"},
      {"lower-case magic", "qpk1"s + u32(0), "invalid QPK1 magic"},
      {"trailing byte", "QPK1"s + u32(0) + "x", "trailing QPK1 bytes"},
      {"count without entry", head1, "truncated QPK1"},
      {"short path length", head1 + "\x01\x00", "truncated QPK1"},
      {"path past end", head1 + u32(100) + "abc", "truncated QPK1 entry"},
      {"no data length", head1 + u32(1) + "a" + "\0\0\0"s, "truncated QPK1 entry"},
      {"data past end", head1 + u32(1) + "a" + u64(5) + "abcd", "truncated QPK1 file"},
      {"data length 2^64-1", head1 + u32(1) + "a" + u64(~0ull), "truncated QPK1 file"},
      {"truncated and illegal", head1 + u32(2) + ".." + u64(9), "truncated QPK1 file"},
      {"illegal path", head1 + entry("/etc/x", ""), "illegal archive path: /etc/x"},
      {"NUL in path", head1 + entry("a\0b"s, ""), "illegal archive path: a\0b"s},
      {"duplicate", "QPK1"s + u32(2) + entry("d", "1") + entry("d", "2"),
       "duplicate archive path: d"},
      {"extra entry bytes", head1 + entry("a", "x") + "y", "trailing QPK1 bytes"},
  };
  for (const Case& c : cases) {
    lumra::ArchiveEntries entries;
    std::string err;
    EXPECT_FALSE(lumra::parse_qpk1(c.blob, entries, err)) << c.name;
    EXPECT_EQ(err, c.err) << c.name;
  }
}

// ---- manifest key ------------------------------------------------------------

TEST(ManifestKey, Table) {
  // The longest product allowed; the rows below accept it and refuse it with one more character.
  const std::string p128(128, 'p');
  struct Case {
    std::string product, platform, ref;
    bool ok;
    std::string out;  // key, or error text
  };
  // A key is the product, "__", the platform with each "-" turned into "_", and a suffix chosen by
  // the ref: none for latest, "__trial" for latest_trial, "__s_" and the digest for a digest.
  // Since "__" separates the parts, neither part may contain it. "a-_b" passes as a platform_id
  // but becomes "a__b", so it is refused under the name platform_key. Digests of 63 or 65 digits,
  // or in upper case, are not refs.
  const std::vector<Case> cases = {
      {"lumra", "linux-x86_64", "latest", true, "lumra__linux_x86_64"},
      {"lumra", "linux-x86_64", "latest_trial", true, "lumra__linux_x86_64__trial"},
      {"lumra", "linux-x86_64", kDigest, true, "lumra__linux_x86_64__s_" + kDigest},
      {"_lumra_", "win", "latest", true, "_lumra___win"},
      {p128, "a", "latest", true, p128 + "__a"},
      {p128 + "p", "a", "latest", false, "invalid product: " + p128 + "p"},
      {"Lumra", "a", "latest", false, "invalid product: Lumra"},
      {"lu-mra", "a", "latest", false, "invalid product: lu-mra"},
      {"lu.mra", "a", "latest", false, "invalid product: lu.mra"},
      {"lu__mra", "a", "latest", false, "invalid product: lu__mra"},
      {"", "a", "latest", false, "invalid product: "},
      {"lumra", "", "latest", false, "invalid platform_id: "},
      {"lumra", "Linux", "latest", false, "invalid platform_id: Linux"},
      {"lumra", "a__b", "latest", false, "invalid platform_id: a__b"},
      {"lumra", std::string(129, 'a'), "latest", false, "invalid platform_id: " + std::string(129, 'a')},
      {"lumra", "a-_b", "latest", false, "invalid platform_key: a__b"},
      {"lumra", "a--b", "latest", false, "invalid platform_key: a__b"},
      {"lumra", "a", "Latest", false, "invalid runtime ref: Latest"},
      {"lumra", "a", "", false, "invalid runtime ref: "},
      {"lumra", "a", kDigest.substr(1), false, "invalid runtime ref: " + kDigest.substr(1)},
      {"lumra", "a", kDigest + "0", false, "invalid runtime ref: " + kDigest + "0"},
      {"lumra", "a", std::string(64, 'A'), false, "invalid runtime ref: " + std::string(64, 'A')},
  };
  for (const Case& c : cases) {
    // The preset key shows that a refusal leaves the output alone.
    std::string key = "untouched", err;
    const bool ok = lumra::build_runtime_manifest_key(c.product, c.platform, c.ref, key, err);
    EXPECT_EQ(ok, c.ok) << c.product << " " << c.platform << " " << c.ref;
    if (c.ok) {
      EXPECT_EQ(key, c.out);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(err, c.out);
      EXPECT_EQ(key, "untouched");
    }
  }
}

// ---- manifest check ---------------------------------------------------------

std::string manifest(const std::string& overrides_json_members, bool with_defaults = true) {
  // Starts from a complete valid manifest, so a case need only spell out the member it changes;
  // manifest("") is the defaults alone.
  std::string m = "{";
  if (with_defaults)
    m += "\"platform\":\"linux-x86_64\",\"version\":\"1.2\",\"sha256\":\"" + kDigest +
         "\",\"size\":5,\"chunk_size\":1048576,\"format\":\"lumra_runtime_v1\"";
  // The comma is written only after the defaults; without them it would open the object and break
  // the JSON.
  if (!overrides_json_members.empty()) m += (with_defaults ? "," : "") + overrides_json_members;
  return m + "}";
}

TEST(Manifest, Accepts) {
  std::string platform, version, sha, err = "stale";
  // -7 is a value no call below should yield, so a parse that succeeds without storing the size is
  // noticed.
  std::int64_t size = -7;
  // A member the parser does not know is ignored, whatever its type.
  ASSERT_TRUE(lumra::parse_runtime_manifest_json(manifest("\"extra\":[1,2]"), platform, version,
                                                 sha, size, err));
  EXPECT_EQ(platform, "linux-x86_64");
  EXPECT_EQ(version, "1.2");
  EXPECT_EQ(sha, kDigest);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(err, "");
  // Zero is the lowest size accepted; the refusal table has -1 just below it.
  ASSERT_TRUE(lumra::parse_runtime_manifest_json(manifest("\"size\":0"), platform, version, sha,
                                                 size, err));
  EXPECT_EQ(size, 0);
  // 2^63-1 is the largest value std::int64_t holds; the refusal table has the next number, which
  // must be refused, not wrapped to a negative.
  ASSERT_TRUE(lumra::parse_runtime_manifest_json(manifest("\"size\":9223372036854775807"),
                                                 platform, version, sha, size, err));
  EXPECT_EQ(size, INT64_MAX);
}

TEST(Manifest, Refusals) {
  // Later duplicate members win in the JSON parser, so overrides replace the defaults.
  const std::string all_but_version_format = "\"platform\":\"p\",\"sha256\":\"" + kDigest +
                                             "\",\"size\":1,\"chunk_size\":1048576";
  struct Case {
    std::string text;
    std::string err;
  };
  // Several rows fix the order of checks. The manifest without version lacks format too, yet the
  // missing version is reported, and a wrong format wins over a wrong chunk_size in the same text.
  // Broken JSON, text after the object and invalid UTF-8 share the message for a non-object.
  // chunk_size must be an integer, so 1048576.0 fails despite its equal value. The digest ending
  // in "A" has the right length of 64 and fails on the upper-case letter alone.
  const std::vector<Case> cases = {
      {"[]", "manifest must be object"},
      {"42", "manifest must be object"},
      {"{\"platform\":", "manifest must be object"},
      {manifest("") + ",", "manifest must be object"},
      {"{\"a\":\"\xff\"}", "manifest must be object"},
      {"{}", "manifest missing platform"},
      {"{" + all_but_version_format + "}", "manifest missing version"},
      {manifest("\"format\":\"v2\",\"chunk_size\":1"), "unsupported runtime format"},
      {manifest("\"format\":1"), "unsupported runtime format"},
      {manifest("\"chunk_size\":1048576.0"), "manifest chunk_size must be 1048576"},
      {manifest("\"chunk_size\":\"1048576\""), "manifest chunk_size must be 1048576"},
      {manifest("\"chunk_size\":1048575"), "manifest chunk_size must be 1048576"},
      {manifest("\"platform\":1"), "manifest field type invalid"},
      {manifest("\"version\":null"), "manifest field type invalid"},
      {manifest("\"sha256\":[]"), "manifest field type invalid"},
      {manifest("\"sha256\":\"" + kDigest.substr(1) + "A\""), "manifest sha256 invalid"},
      {manifest("\"sha256\":\"abc\""), "manifest sha256 invalid"},
      {manifest("\"size\":-1"), "manifest size invalid"},
      {manifest("\"size\":1.5"), "manifest size invalid"},
      {manifest("\"size\":\"5\""), "manifest size invalid"},
      {manifest("\"size\":9223372036854775808"), "manifest size invalid"},
  };
  for (const Case& c : cases) {
    std::string platform, version, sha, err;
    std::int64_t size = 0;
    EXPECT_FALSE(lumra::parse_runtime_manifest_json(c.text, platform, version, sha, size, err))
        << c.text;
    EXPECT_EQ(err, c.err) << c.text;
  }
}

// ---- payload key -------------------------------------------------------------

class PayloadKeyRule : public ::testing::Test {
 protected:
  // Copies the variable's value at once, because a later setenv may invalidate the pointer from
  // getenv. The tests write their key file at the library's default path, which is where
  // load_database_key looks when the environment gives no key.
  void SetUp() override {
    key_file_ = lumra::default_key_file_path();
    const char* old = std::getenv("LUMRA_KEY");
    had_env_ = old != nullptr;
    if (old) old_env_ = old;
  }
  // Runs after a failed ASSERT as well, so neither the key file nor a changed LUMRA_KEY reaches
  // the next test.
  void TearDown() override {
    std::remove(key_file_.c_str());
    if (had_env_)
      setenv("LUMRA_KEY", old_env_.c_str(), 1);
    else
      unsetenv("LUMRA_KEY");
  }
  // The temporary stream is closed at the end of the statement, so the content is on file before
  // the key is loaded. Binary mode keeps line ends as given.
  void write_key_file(const std::string& content) {
    std::ofstream(key_file_, std::ios::binary) << content;
  }
  // Builds the expected key independently of the loader: text beyond the key's size is dropped and
  // missing bytes stay zero, so "short" gives five bytes and then zeros.
  static lumra::PayloadKey key_of(const std::string& text) {
    lumra::PayloadKey k{};
    for (std::size_t i = 0; i < text.size() && i < k.size(); ++i)
      k[i] = static_cast<unsigned char>(text[i]);
    return k;
  }
  std::string key_file_;
  // Tells an unset variable from one set to nothing; old_env_ is empty in both cases, but TearDown
  // must restore them differently.
  bool had_env_ = false;
  std::string old_env_;
};

TEST_F(PayloadKeyRule, EnvironmentThenKeyFile) {
  const std::string deployed = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopq";  // 53
  write_key_file(deployed + "\n");
  struct Case {
    const char* env;  // nullptr: unset
    std::string text;
  };
  // The key file stays in place for all rows, so "short" also shows that a non-empty variable wins
  // over it. An empty variable counts as unset and falls back to the file. The last two rows
  // expect the same key, as what follows the first 32 characters does not count.
  const std::vector<Case> cases = {
      {nullptr, deployed},
      {"", deployed},
      {"short", "short"},
      {"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
      {"0123456789abcdef0123456789abcdefIGNORED", "0123456789abcdef0123456789abcdef"},
  };
  for (const Case& c : cases) {
    if (c.env)
      setenv("LUMRA_KEY", c.env, 1);
    else
      unsetenv("LUMRA_KEY");
    lumra::PayloadKey key{};
    // Filled with a non-zero byte so that any byte the loader fails to write shows up, above all
    // the zero padding after "short".
    key.fill(0xEE);
    std::string err = "stale";
    ASSERT_TRUE(lumra::load_database_key(key, err)) << (c.env ? c.env : "(unset)");
    EXPECT_EQ(key, key_of(c.text)) << (c.env ? c.env : "(unset)");
    EXPECT_EQ(err, "");
  }
}

TEST_F(PayloadKeyRule, NoKeyAnywhereFails) {
  unsetenv("LUMRA_KEY");
  std::remove(key_file_.c_str());
  // The first round runs with no file and must stay first, since the second writes one. That file
  // has an empty first line, and the text on its second line must not be taken as a key.
  for (const std::string& file : {std::string("<none>"), std::string("\nsecond line only")}) {
    if (file != "<none>") write_key_file(file);
    lumra::PayloadKey key{};
    key.fill(0xEE);
    std::string err;
    EXPECT_FALSE(lumra::load_database_key(key, err));
    EXPECT_EQ(err, "no payload key: LUMRA_KEY is unset and no key file at: " + key_file_);
    // A failed load must leave the caller's key as it was, without clearing or partly filling it.
    lumra::PayloadKey untouched;
    untouched.fill(0xEE);
    EXPECT_EQ(key, untouched);
  }
}

// ---- sealing ---------------------------------------------------------------

TEST(Seal, RoundTripAndSizes) {
  // The bytes not listed are zero.
  const lumra::PayloadKey key = {1, 2, 3};
  for (const std::string& text : {std::string(), std::string("x"), std::string(100000, 'q')}) {
    std::string a, b, back, err;
    ASSERT_TRUE(lumra::aead_encrypt(key, text, a, err));
    // Sealing the same text twice must give two different blobs, and both must open to that text.
    ASSERT_TRUE(lumra::aead_encrypt(key, text, b, err));
    // The overhead is 28 bytes at any length: an empty text seals to 28 bytes, "x" to 29.
    EXPECT_EQ(a.size(), text.size() + 28);
    EXPECT_NE(a, b);  // fresh nonce every time
    ASSERT_TRUE(lumra::aead_decrypt(key, a, back, err));
    EXPECT_EQ(back, text);
    ASSERT_TRUE(lumra::aead_decrypt(key, b, back, err));
    EXPECT_EQ(back, text);
  }
}

TEST(Seal, TamperShortAndWrongKey) {
  const lumra::PayloadKey key = {9};
  std::string blob, err;
  ASSERT_TRUE(lumra::aead_encrypt(key, "secret!", blob, err));
  // Flips each bit of the blob in turn: 7 text bytes + 28 make 35 bytes, or 280 bits. Bit 13, for
  // example, is byte 1 with mask 1 << 5. No position may be exempt, so the bytes added by sealing
  // are covered as well as the text.
  for (std::size_t bit = 0; bit < blob.size() * 8; ++bit) {
    std::string bad = blob;
    bad[bit / 8] = static_cast<char>(bad[bit / 8] ^ (1 << (bit % 8)));
    // A refused blob must not change out, so no unverified text reaches the caller.
    std::string out = "keep";
    EXPECT_FALSE(lumra::aead_decrypt(key, bad, out, err)) << bit;
    EXPECT_EQ(err, "AES-GCM decrypt failed");
    EXPECT_EQ(out, "keep");
  }
  lumra::PayloadKey other = key;
  // Byte 31 of key is zero, so this differs from it in one bit of the last byte and shows that the
  // key counts to its end.
  other[31] = 1;
  std::string out = "keep";
  EXPECT_FALSE(lumra::aead_decrypt(other, blob, out, err));
  EXPECT_EQ(err, "AES-GCM decrypt failed");
  // 27 bytes is one less than an empty text seals to; such a blob gets a message of its own
  // instead of the decryption error.
  EXPECT_FALSE(lumra::aead_decrypt(key, std::string(27, 'x'), out, err));
  EXPECT_EQ(err, "ciphertext blob too short");
  EXPECT_EQ(out, "keep");
}

// ---- inflating -----------------------------------------------------------------

std::string deflate(const std::string& in) {
  // n goes in as the capacity, with compressBound giving the worst case, and compress2 sets it to
  // the bytes written; without the resize the result would keep zero padding. Inside this
  // namespace the function hides zlib's own deflate.
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()),
            static_cast<uLong>(in.size()), 9);
  out.resize(n);
  return out;
}

TEST(Inflate, CapAndCorruption) {
  // 3145745 bytes, deliberately not a whole number of MiB, that compress to very little: a short
  // input with a large output is what the cap is for.
  const std::string plain(3 * 1048576 + 17, 'z');
  const std::string z = deflate(plain);
  struct Case {
    const char* name;
    std::string in;
    std::uint64_t cap;
    bool ok;
  };
  // The cap limits the inflated size and is inclusive: 3145745 passes and 3145744 fails. Bytes
  // after the end of the stream are ignored, but a stream that stops early fails; its cap of 4 GiB
  // rules out the cap as the cause. Empty input is an error, not an empty result.
  const std::vector<Case> cases = {
      {"exact cap", z, plain.size(), true},
      {"trailing bytes ignored", z + "junk", plain.size(), true},
      {"one byte over cap", z, plain.size() - 1, false},
      {"small cap", z, 1000, false},
      {"not zlib", "definitely not a zlib stream", 1 << 20, false},
      {"cut short", z.substr(0, z.size() / 2), 1ull << 32, false},
      {"empty", "", 1 << 20, false},
  };
  for (const Case& c : cases) {
    std::string out, err;
    EXPECT_EQ(lumra::zlib_inflate(c.in, c.cap, out, err), c.ok) << c.name;
    // Both accepted rows hold the same stream and so the same text. The refused rows share one
    // message, so a caller cannot tell from err whether the cap or the data was at fault.
    if (c.ok)
      EXPECT_EQ(out, plain) << c.name;
    else
      EXPECT_EQ(err, "zlib decompress failed") << c.name;
  }
}

}  // namespace
