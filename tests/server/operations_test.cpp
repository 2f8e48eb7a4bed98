// The decisions of the development server, one table per operation, against
// the real binary loaded with the sample data.
#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server_process.h"

namespace {

using namespace std::string_literals;
using lumra::BatchPutItem;
using lumra::ErrorCode;
using lumra::ObjectKind;
using lumra::Response;
using server_test::Connected;
using server_test::ServerProcess;
using server_test::item;
using Keys = std::vector<std::string>;

// Checks the shape of a UTC time with whole seconds, not its ranges: month 13 would match too. The
// fixed length also matters to the frame limit test, which reuses an earlier answer to predict the
// size of a later one.
const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");

// Keeps the order of the answer, so comparing the result with a list checks the order as well as
// the members.
Keys keys_of(const Response& r) {
  Keys keys;
  for (const auto& o : r.objects) keys.push_back(o.key);
  return keys;
}

// The test framework builds a new fixture for each test, so each one starts its own server with
// the sample data and may change or delete objects freely. The server is declared before the
// client because the client is constructed from it, and it is destroyed after it.
class Seeded : public ::testing::Test {
 protected:
  ServerProcess server{{"--seed", server_test::seed_file()}};
  Connected c{server};

  // Stores without tags, comment or provenance; tests that need those call the client directly.
  Response put(const std::string& payload, ObjectKind kind = ObjectKind::MATERIAL) {
    return c.client.put(kind, {}, payload, "", "", c.err);
  }
  // An answer that is not ok counts as absent, whatever its error code.
  bool exists(const std::string& key) { return c.client.get(key, c.err).ok; }
  // Kind NONE puts no restriction on the listing, so objects of all kinds are counted.
  std::size_t count() { return c.client.list(ObjectKind::NONE, {}, c.err).objects.size(); }
};

// ---------------------------------------------------------------- PUT and GET

TEST_F(Seeded, PutKeyComesFromThePayloadOrIsGenerated) {
  struct Row {
    ObjectKind kind;
    const char* payload;
    const char* key;  // regular expression of the assigned key
  };
  // A key that is absent, empty, not a string or merely nested leads to a generated one: the
  // kind's name, a dash and twelve lowercase hex digits. The four rows with generated keys use
  // four different kinds, so the prefix is checked for each.
  const Row rows[] = {
      {ObjectKind::MATERIAL, R"({"key":"mat_new","n":1.5})", "mat_new"},
      {ObjectKind::MATERIAL, R"({"n":1.5})", "material-[0-9a-f]{12}"},
      {ObjectKind::GEOMETRY, R"({"key":""})", "geometry-[0-9a-f]{12}"},
      {ObjectKind::FILMS, R"({"key":7})", "films-[0-9a-f]{12}"},
      {ObjectKind::SOLUTION, R"({"inner":{"key":"deep"}})", "solution-[0-9a-f]{12}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.payload);
    const Response r = put(row.payload, row.kind);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(std::regex_match(r.key, std::regex(row.key))) << r.key;
    EXPECT_TRUE(std::regex_match(r.edit_time, kTime)) << r.edit_time;
    const Response got = c.client.get(r.key, c.err);
    ASSERT_TRUE(got.ok);
    // The payload comes back as it was sent, even when the key was generated: that key is not
    // written into the text.
    EXPECT_EQ(got.objects.at(0).payload_json, row.payload);
    EXPECT_EQ(got.objects.at(0).kind, row.kind);
  }
}

TEST_F(Seeded, PutRefusalsWriteNothing) {
  struct Row {
    // Held as a plain number so that the table can carry 5 and -1, which name no kind, and cast
    // them for the call.
    int kind;
    const char* payload;
    ErrorCode code;
  };
  const Row rows[] = {
      {0, "{}", ErrorCode::INVALID_ARGUMENT},
      {5, "{}", ErrorCode::INVALID_ARGUMENT},
      {-1, "{}", ErrorCode::INVALID_ARGUMENT},
      {1, "", ErrorCode::INVALID_ARGUMENT},
      {1, "[1,2]", ErrorCode::INVALID_ARGUMENT},
      {1, "\"text\"", ErrorCode::INVALID_ARGUMENT},
      {1, "{\"key\":\"x\",", ErrorCode::INVALID_ARGUMENT},
      {1, R"({"key":"air","n":2})", ErrorCode::ALREADY_EXISTS},
  };
  // The last row tries to store another text under this existing key. The count alone would not
  // notice an overwrite, so the text is compared as well.
  const std::string air_before = c.client.get("air", c.err).objects.at(0).payload_json;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.payload);
    const Response r = put(row.payload, static_cast<ObjectKind>(row.kind));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error_code, row.code);
    EXPECT_FALSE(r.message.empty());
  }
  EXPECT_EQ(count(), server_test::kSeedObjects);
  EXPECT_EQ(c.client.get("air", c.err).objects.at(0).payload_json, air_before);
}

// A key is text a client reads back and names again: one that is not UTF-8 or
// holds NUL is refused on every path that writes a key, and nothing is stored.
TEST_F(Seeded, KeysThatAreNoTextAreRefusedOnEveryWritePath) {
  const char* refused[] = {
      R"("lone\ud800")",    // a lone surrogate, valid JSON
      R"("dup\u0000x")",    // an escaped NUL inside
      R"("\u0000")",        // nothing but NUL
      "\"raw\xff\"",        // a byte that is no UTF-8
      "\"over\xc0\xaf\"",   // an overlong form
      "\"sur\xed\xa0\x80\"",  // a surrogate written out
      "\"big\xf4\x90\x80\x80\"",  // above U+10FFFF
  };
  for (const char* key : refused) {
    SCOPED_TRACE(key);
    // The entries of the table bring their own quotation marks and escapes, so they are inserted
    // as raw JSON rather than escaped again.
    const std::string payload = "{\"key\":"s + key + "}";
    // A braced list is evaluated from left to right, so the five writes run in this order before
    // the first check. The batches put a valid item first to show that it is not stored when the
    // second is refused. The rename source can be renamed with a proper key, as another test does,
    // so the refusal comes from the new key.
    const std::vector<std::pair<const char*, Response>> writes = {
        {"put", put(payload)},
        {"fork", c.client.fork("air", {}, payload, "", "", c.err)},
        {"rename", c.client.rename("bandpass_draft", payload, {}, "", false, false, c.err)},
        {"batch_put", c.client.batch_put({item(ObjectKind::MATERIAL, R"({"key":"b1"})"),
                                          item(ObjectKind::MATERIAL, payload)}, c.err)},
        {"batch_force_put",
         c.client.batch_force_put({item(ObjectKind::MATERIAL, R"({"key":"b1"})"),
                                   item(ObjectKind::MATERIAL, payload)}, c.err)},
    };
    for (const auto& [name, r] : writes) {
      SCOPED_TRACE(name);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error_code, ErrorCode::INVALID_ARGUMENT);
      // Several mistakes share this error code; the word in the message shows that the key was the
      // reason.
      EXPECT_NE(r.message.find("key"), std::string::npos) << r.message;
    }
  }
  // a key given in the request names no object either
  for (const std::string& key : {"raw\xff"s, "dup\0x"s}) {
    // The expected code is not NOT_FOUND: such a key is rejected as malformed before the question
    // whether it exists is answered.
    EXPECT_EQ(c.client.fork(key, {}, "", "", "", c.err).error_code, ErrorCode::INVALID_ARGUMENT);
    EXPECT_EQ(c.client.rename(key, R"({"key":"fine"})", {}, "", false, false, c.err).error_code,
              ErrorCode::INVALID_ARGUMENT);
  }
  EXPECT_EQ(count(), server_test::kSeedObjects);
  // These are the names that a careless write would leave behind: "dup" if the text were cut at
  // NUL, the empty key if nothing stood before it, "lone" if the surrogate were dropped, b1 from
  // the batches and "fine" from the rename.
  for (const char* key : {"dup", "", "lone", "b1", "fine"}) EXPECT_FALSE(exists(key)) << key;
  EXPECT_TRUE(exists("bandpass_draft"));
  // text that only looks like those is a key
  for (const char* key : {R"("pair\ud83d\ude00")", R"("a\\u0000")", "\"max\xf4\x8f\xbf\xbf\""}) {
    SCOPED_TRACE(key);
    // The surrogate pair is joined to U+1F600, the doubled backslash makes u0000 ordinary text,
    // and f4 8f bf bf encodes U+10FFFF, the highest code point.
    EXPECT_TRUE(put("{\"key\":"s + key + "}").ok);
  }
  // Looking the keys up in decoded form shows that escapes are resolved before a key is stored:
  // the pair is found by its four UTF-8 bytes, the other by one backslash followed by u0000.
  EXPECT_TRUE(exists("pair\xf0\x9f\x98\x80") && exists("a\\u0000"));
}

// The payload is judged as JSON, its "key" member and "$ref" links found in one reading:
// names and texts compare unescaped; the first top-level "key" counts; links are found at
// any depth, and an object's closure (read back) shows them.
TEST_F(Seeded, PayloadJsonIsJudgedAsWritten) {
  struct Row {
    const char* payload;
    const char* key;  // regular expression of the assigned key; nullptr: refused
    Keys closure;     // after the key itself
  };
  // The enclosing object counts as a level: 1999 arrays inside it make 2000 levels and are
  // accepted, 2000 arrays make 2001 and are refused.
  const std::string deep_ok = std::string(1999, '[') + std::string(1999, ']');
  const std::string deep_over = std::string(2000, '[') + std::string(2000, ']');
  // The table keeps bare pointers to the texts, so these two strings need names that live as long
  // as the rows.
  const std::string deep_ok_payload = R"({"key":"deep_ok","a":)" + deep_ok + "}";
  const std::string deep_over_payload = R"({"key":"deep_over","a":)" + deep_over + "}";
  // In the row for "links" the escaped name still reads as $ref, so air comes first; its second
  // mention adds nothing, the number 7 is no link, and the missing key is left out of the closure.
  // Where the first of two keys is the number 5, the second is not used instead and a key is
  // generated.
  const Row rows[] = {
      {R"({"k\u0065y":"esc_name"})", "esc_name", {}},
      {R"({"key":"esc_\u00e9\t\"q\"\\"})", "esc_\u00e9\t\"q\"\\\\", {}},
      {R"({"key":"dup_first","key":"dup_second"})", "dup_first", {}},
      {R"({"key":5,"key":"not_this"})", "material-[0-9a-f]{12}", {}},
      {R"({"inner":{"key":"nested"},"n":1})", "material-[0-9a-f]{12}", {}},
      {" \t\r\n{ \"key\" : \"spaced\" , \"a\" : [ ] , \"b\" : { } } \n", "spaced", {}},
      {R"({"key":"nums","a":[0,-0,1.5e3,-2E-7,10,0.25E+2,true,false,null,"\ud83d\ude00"]})",
       "nums", {}},
      {R"({"key":"links","a":{"$r\u0065f":"air"},"b":[[{"$ref":"tio2_rutile_const"}],{"$ref":"air"}],)"
       R"("c":{"$ref":7},"d":{"x":{"$ref":"sio2_fused_const"}},"$ref":"missing_key"})",
       "links", {"air", "tio2_rutile_const", "sio2_fused_const"}},
      {R"({"key":"text_only","t":"{\"$ref\":\"air\"}"})", "text_only", {}},
      {deep_ok_payload.c_str(), "deep_ok", {}},
      {deep_over_payload.c_str(), nullptr, {}},
      {"{\"a\":01}", nullptr, {}},
      {"{\"a\":1.}", nullptr, {}},
      {"{\"a\":.5}", nullptr, {}},
      {"{\"a\":+1}", nullptr, {}},
      {"{\"a\":1e}", nullptr, {}},
      {"{\"a\":-}", nullptr, {}},
      {"{\"a\":NaN}", nullptr, {}},
      {"{\"a\":tru}", nullptr, {}},
      {"{\"a\":[1,]}", nullptr, {}},
      {"{\"a\":1,}", nullptr, {}},
      {"{\"a\" 1}", nullptr, {}},
      {"{a:1}", nullptr, {}},
      {"{\"a\":\"x\ty\"}", nullptr, {}},
      {"{\"a\":\"\\x\"}", nullptr, {}},
      {"{\"a\":\"\\u12\"}", nullptr, {}},
      {"{\"a\":\"open}", nullptr, {}},
      {"{\"a\":1}}", nullptr, {}},
      {"{\"a\":1} x", nullptr, {}},
      {"{}{}", nullptr, {}},
      {"{\"a\":[}", nullptr, {}},
      {"{\"a\":{]}", nullptr, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.payload);
    const Response r = put(row.payload);
    if (!row.key) {
      // Refused rows stop here, because there is no stored object to read back.
      EXPECT_EQ(r.error_code, ErrorCode::INVALID_ARGUMENT);
      continue;
    }
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(std::regex_match(r.key, std::regex(row.key))) << r.key;
    // A closure begins with the object itself, so the expected list is its key followed by the
    // links of the row.
    Keys closure{r.key};
    closure.insert(closure.end(), row.closure.begin(), row.closure.end());
    EXPECT_EQ(keys_of(c.client.get_closure(r.key, c.err)), closure);
    EXPECT_EQ(c.client.get(r.key, c.err).objects.at(0).payload_json, row.payload);
  }
  // An edit without a payload and a fork that copies one keep the links.
  ASSERT_TRUE(c.client.edit("links", "", {"t"}, "", true, false, c.err).ok);
  // The edit changed just the tags. If it had rebuilt the links from its empty payload, the
  // closure would have shrunk to the object alone.
  Keys links{"links", "air", "tio2_rutile_const", "sio2_fused_const"};
  EXPECT_EQ(keys_of(c.client.get_closure("links", c.err)), links);
  // The copied text still says "links", which is taken, so the copy goes under another key. For
  // that reason the first entry is replaced below while the linked keys stay the same.
  const Response copy = c.client.fork("links", {}, "", "", "", c.err);
  ASSERT_TRUE(copy.ok) << copy.message;
  links[0] = copy.key;
  EXPECT_EQ(keys_of(c.client.get_closure(copy.key, c.err)), links);
}

// Only space, tab, LF and CR separate JSON tokens: a text with any other blank is no JSON
// for the readers of another client (Python's json, SQLite's json_valid), so every write
// path refuses it, wherever it stands, and stores nothing.
TEST_F(Seeded, OnlyTheFourJsonBlanksSeparateTokens) {
  // Each place the scan skips blanks, marked by "_".
  const char* places[] = {
      R"(~{"key":"blank_k","a":[1,{}]})", R"({~"key":"blank_k","a":[1,{}]})",
      R"({"key"~:"blank_k","a":[1,{}]})", R"({"key":~"blank_k","a":[1,{}]})",
      R"({"key":"blank_k"~,"a":[1,{}]})", R"({"key":"blank_k",~"a":[1,{}]})",
      R"({"key":"blank_k","a":[~1,{}]})", R"({"key":"blank_k","a":[1~,{}]})",
      R"({"key":"blank_k","a":[1,~{}]})", R"({"key":"blank_k","a":[1,{~}]})",
      R"({"key":"blank_k","a":[1,{}~]})", R"({"key":"blank_k","a":[1,{}]~})",
      R"({"key":"blank_k","a":[1,{}]}~)",
  };
  // Replaces the one tilde of a place by the blank under test. The place is taken by value, so the
  // table can be used again for the next blank.
  const auto with = [](std::string place, const std::string& blank) {
    return place.replace(place.find('~'), 1, blank);
  };
  // A second object for the edits, so that they can be tried while blank_k comes and goes.
  ASSERT_TRUE(put(R"({"key":"blank_target","v":1})").ok);
  // Four single blanks and a run of them, in 13 places, make 65 accepted texts.
  for (const std::string blank : {" ", "\t", "\n", "\r", " \t\r\n"}) {
    for (const char* place : places) {
      const std::string payload = with(place, blank);
      SCOPED_TRACE(payload);
      const Response r = put(payload);
      ASSERT_TRUE(r.ok) << r.message;
      EXPECT_EQ(r.key, "blank_k");
      EXPECT_EQ(c.client.get("blank_k", c.err).objects.at(0).payload_json, payload);
      // The next round stores the same key again and would be refused with ALREADY_EXISTS if this
      // one stayed.
      ASSERT_TRUE(c.client.del("blank_k", c.err).ok);
      // The payload names blank_k, yet the edit leaves the object under blank_target; otherwise
      // the put of the next round would find its key taken.
      EXPECT_TRUE(c.client.edit("blank_target", payload, {}, "", false, false, c.err).ok);
    }
  }
  // Puts a known text back after the edits above, so that the comparison at the end can detect a
  // refused write that got through.
  const std::string target = R"({"key":"blank_target","v":2})";
  ASSERT_TRUE(c.client.edit("blank_target", target, {}, "", false, false, c.err).ok);
  // The texts are full strings because one of them is a single NUL: without the s suffix it would
  // turn into an empty string, and the payload would be valid.
  const std::pair<const char*, std::string> refused[] = {
      {"form feed", "\f"},
      {"vertical tab", "\v"},
      {"NUL", "\0"s},
      {"unit separator", "\x1f"},
      {"NEL U+0085", "\xc2\x85"},
      {"NBSP U+00A0", "\xc2\xa0"},
      {"ogham space U+1680", "\xe1\x9a\x80"},
      {"em space U+2003", "\xe2\x80\x83"},
      {"zero width space U+200B", "\xe2\x80\x8b"},
      {"line separator U+2028", "\xe2\x80\xa8"},
      {"paragraph separator U+2029", "\xe2\x80\xa9"},
      {"ideographic space U+3000", "\xe3\x80\x80"},
      {"byte order mark U+FEFF", "\xef\xbb\xbf"},
  };
  for (const auto& [name, blank] : refused) {
    SCOPED_TRACE(name);
    for (const char* place : places) {
      const std::string payload = with(place, blank);
      SCOPED_TRACE(place);
      // blank_k does not exist at this point, so the key is free for the put, fork, rename and
      // batches, and the blank is the sole reason to refuse. Thirteen blanks in 13 places over six
      // kinds of write make 1014 refusals.
      const std::vector<std::pair<const char*, Response>> writes = {
          {"put", put(payload)},
          {"edit", c.client.edit("blank_target", payload, {}, "", false, false, c.err)},
          {"fork", c.client.fork("air", {}, payload, "", "", c.err)},
          {"rename", c.client.rename("blank_target", payload, {}, "", false, false, c.err)},
          {"batch_put", c.client.batch_put({item(ObjectKind::MATERIAL, payload)}, c.err)},
          {"batch_force_put",
           c.client.batch_force_put({item(ObjectKind::MATERIAL, payload)}, c.err)},
      };
      for (const auto& [write, r] : writes) {
        SCOPED_TRACE(write);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error_code, ErrorCode::INVALID_ARGUMENT) << r.message;
      }
    }
  }
  EXPECT_FALSE(exists("blank_k"));
  EXPECT_EQ(c.client.get("blank_target", c.err).objects.at(0).payload_json, target);
  // The one extra object is blank_target.
  EXPECT_EQ(count(), server_test::kSeedObjects + 1);
}

TEST_F(Seeded, GetFillsEveryMemberAndKeepsBytes) {
  // With the s suffix the string goes on past the NUL, so a comment cut at that byte anywhere on
  // the way would be noticed.
  const std::string comment = "zero\0byte 注释"s;
  // An empty tag and one with a NUL inside must both survive, in the given order.
  const Keys tags{"a", "", "t\0u"s};
  const std::string payload = R"({"key":"bytes_obj","v":[1,2]})";
  ASSERT_TRUE(c.client.put(ObjectKind::FILMS, tags, payload, comment, "{\"by\":\"test\"}", c.err).ok);

  const Response r = c.client.get("bytes_obj", c.err);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.key, "bytes_obj");
  EXPECT_TRUE(r.payload_json.empty());  // the payload comes once, in the entry
  EXPECT_EQ(r.comment, comment);
  EXPECT_EQ(r.provenance_json, "{\"by\":\"test\"}");
  EXPECT_TRUE(std::regex_match(r.edit_time, kTime));
  ASSERT_EQ(r.objects.size(), 1u);
  const auto& o = r.objects[0];
  EXPECT_EQ(o.key, "bytes_obj");
  EXPECT_EQ(o.kind, ObjectKind::FILMS);
  EXPECT_EQ(o.tags, tags);
  EXPECT_EQ(o.comment, comment);
  EXPECT_EQ(o.payload_json, payload);
  // The object has been written once, so its creation and its last edit carry the same time.
  EXPECT_EQ(o.created_at, r.edit_time);

  const Response missing = c.client.get("no_such_key", c.err);
  EXPECT_EQ(missing.error_code, ErrorCode::NOT_FOUND);
  EXPECT_TRUE(missing.objects.empty());
}

// A payload of about `bytes` bytes whose text differs at every position, so that a part
// written at the wrong place or left out shows.
std::string large_payload(const std::string& key, std::size_t bytes, int salt) {
  std::string p = R"({"key":")" + key + R"(","t":")";
  // Stops once the size is reached, so the result exceeds it by less than one piece plus the
  // closing characters. Multiplying by the salt gives payloads of different salts different
  // numbers: the second piece starts with 1 for salt 1 and with 2 for salt 2. The doubled
  // backslash leaves a JSON escape in the text, which must come back undecoded.
  for (std::size_t i = 0; p.size() < bytes; ++i)
    p += std::to_string(i * static_cast<std::size_t>(salt)) + " 折射率 ü 😀 \\u00e9 ";
  return p + "\"}";
}

TEST(Unseeded, LargePayloadsComeBackByteExactFromEveryWritePath) {
  ServerProcess server{{}};
  Connected c{server};
  // Shifting by 20 counts in MiB. The three texts for big_a go from 3 to 5 and then to 1, so an
  // edit has to cope both with growth and with a remainder of the longer text.
  const std::string a1 = large_payload("big_a", 3u << 20, 1);
  const std::string a2 = large_payload("big_a", 5u << 20, 2);
  const std::string a3 = large_payload("big_a", 1u << 20, 3);
  const std::string b = large_payload("big_b", 2u << 20, 4);
  const std::string c1 = large_payload("big_c", 2u << 20, 5);
  const std::string c2 = large_payload("big_c", 3u << 20, 6);
  const std::string d = large_payload("big_d", 4u << 20, 7);
  struct Row {
    const char* write;
    // Held as a function so that a write runs when its row is reached, after the checks of the
    // previous row.
    std::function<Response()> run;
    std::vector<const std::string*> want;  // the payloads of the keys the answer names
  };
  // The rows build on each other and must keep their order. big_a is stored, lengthened,
  // shortened, retagged and forked, then renamed to big_b; the batches then create big_c and
  // big_d, and the last row overwrites big_c. Rows that send no payload expect the text that was
  // stored before them.
  const Row rows[] = {
      {"PUT", [&] { return c.client.put(ObjectKind::GEOMETRY, {}, a1, "", "", c.err); }, {&a1}},
      {"EDIT longer", [&] { return c.client.edit("big_a", a2, {}, "", false, false, c.err); },
       {&a2}},
      {"EDIT shorter", [&] { return c.client.edit("big_a", a3, {}, "", false, false, c.err); },
       {&a3}},
      {"EDIT of the tags", [&] { return c.client.edit("big_a", "", {"t"}, "", true, false, c.err); },
       {&a3}},
      {"FORK copying the payload", [&] { return c.client.fork("big_a", {}, "", "", "", c.err); },
       {&a3}},
      {"RENAME", [&] { return c.client.rename("big_a", b, {}, "", false, false, c.err); }, {&b}},
      {"BATCH_PUT",
       [&] {
         return c.client.batch_put({item(ObjectKind::GEOMETRY, c1), item(ObjectKind::GEOMETRY, d)},
                                   c.err);
       },
       {&c1, &d}},
      {"BATCH_FORCE_PUT",
       [&] { return c.client.batch_force_put({item(ObjectKind::GEOMETRY, c2)}, c.err); }, {&c2}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.write);
    const Response w = row.run();
    ASSERT_TRUE(w.ok) << w.message;
    // A batch names its keys in the object list, in the order of its items; a single write names
    // one key and lists no objects. This brings both to one list that runs parallel to the wanted
    // payloads.
    const Keys keys = w.objects.empty() ? Keys{w.key} : keys_of(w);
    ASSERT_EQ(keys.size(), row.want.size());
    const Response listed = c.client.list(ObjectKind::GEOMETRY, {}, c.err);
    ASSERT_TRUE(listed.ok) << listed.message;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      SCOPED_TRACE(keys[i]);
      const std::string& want = *row.want[i];
      const Response got = c.client.get(keys[i], c.err);
      ASSERT_TRUE(got.ok) << got.message;
      // Compared inside EXPECT_TRUE because an equality check would print both texts on failure,
      // and these are megabytes long.
      EXPECT_TRUE(got.objects.at(0).payload_json == want);
      const Response closure = c.client.get_closure(keys[i], c.err);
      ASSERT_TRUE(closure.ok) << closure.message;
      // The root comes first in a closure, so the first entry is the object asked for.
      EXPECT_TRUE(closure.objects.at(0).payload_json == want);
      // Earlier rows leave more objects of this kind behind, so the entry is looked up by key
      // rather than by position.
      const auto it = std::find_if(listed.objects.begin(), listed.objects.end(),
                                   [&](const lumra::ObjectInfo& o) { return o.key == keys[i]; });
      ASSERT_NE(it, listed.objects.end());
      EXPECT_TRUE(it->payload_json == want);
    }
  }
  // The rename moved the object, so its old key must not resolve any more.
  EXPECT_FALSE(c.client.get("big_a", c.err).ok);
}

// ---------------------------------------------------------------- LIST

TEST_F(Seeded, ListMatchesKindAndEveryTag) {
  struct Row {
    int kind;
    Keys tags;
    Keys keys;
  };
  // Tags narrow the result together: 常用 alone matches four objects across the kinds, with glass
  // added one remains, and giving it twice changes nothing. Kind 0 takes in all kinds. The
  // expected lists are in key order, because the comparison is sensitive to it.
  const Row rows[] = {
      {1, {}, {"air", "air_edlen", "bk7_packed_film", "bk7_sellmeier", "lc_5cb_aniso",
               "material_template", "pd/glass_n15", "porous_silica_mg", "sf10_cauchy",
               "si_crystalline_sampled", "sio2_fused_const", "tio2_rutile_const",
               "user_drude_metal"}},
      {1, {"常用"}, {"si_crystalline_sampled", "sio2_fused_const"}},
      {0, {"常用"}, {"hl_mirror_1064", "pillar_cell", "si_crystalline_sampled",
                     "sio2_fused_const"}},
      {0, {"glass", "常用"}, {"sio2_fused_const"}},
      {0, {"常用", "常用"}, {"hl_mirror_1064", "pillar_cell", "si_crystalline_sampled",
                            "sio2_fused_const"}},
      {2, {"metasurface"}, {"pillar_cell", "si_pillar"}},
      {3, {"nothing_has_this"}, {}},
      {4, {}, {"pillar_cell_rcwa"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    const Response r = c.client.list(static_cast<ObjectKind>(row.kind), row.tags, c.err);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(keys_of(r), row.keys);
  }
  const Response all = c.client.list(ObjectKind::NONE, {}, c.err);
  ASSERT_EQ(all.objects.size(), server_test::kSeedObjects);
  const Keys all_keys = keys_of(all);
  // Checks the order over the whole store, by the byte comparison of std::string.
  EXPECT_TRUE(std::is_sorted(all_keys.begin(), all_keys.end()));
  for (const auto& o : all.objects) {
    EXPECT_FALSE(o.payload_json.empty()) << o.key;
    EXPECT_FALSE(o.tags.empty()) << o.key;
    EXPECT_TRUE(std::regex_match(o.created_at, kTime)) << o.key;
  }
  // A number that names no kind is an error, unlike the row above where a valid kind and an unused
  // tag give an ok answer with no objects.
  for (int kind : {5, -1})
    EXPECT_EQ(c.client.list(static_cast<ObjectKind>(kind), {}, c.err).error_code,
              ErrorCode::INVALID_ARGUMENT);
}

// ---------------------------------------------------------------- EDIT

TEST_F(Seeded, EditReplacesOnlyWhatIsGiven) {
  struct Row {
    const char* payload;
    Keys tags;
    const char* comment;
    // The flags tell "leave as it is" from "set to empty", which the empty values themselves
    // cannot express. The payload has no flag; an empty one means that the stored text stays.
    bool set_tags, set_comment;
    const char* want_payload;
    Keys want_tags;
    const char* want_comment;
  };
  const std::string p0 = c.client.get("air", c.err).objects.at(0).payload_json;
  // The rows act on the same object in turn, so each expects what the earlier ones left. The first
  // gives tags and a comment without their flags, and both are ignored; the last sets both flags
  // with empty values, which clears them.
  const Row rows[] = {
      {R"({"key":"air","n":1.0003})", {"x"}, "ignored", false, false,
       R"({"key":"air","n":1.0003})", {"ambient"}, "空气"},
      {"", {"x", "y"}, "ignored", true, false, R"({"key":"air","n":1.0003})", {"x", "y"}, "空气"},
      {"", {"ignored"}, "新注释", false, true, R"({"key":"air","n":1.0003})", {"x", "y"}, "新注释"},
      {"", {}, "", true, true, R"({"key":"air","n":1.0003})", {}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.want_comment);
    const Response r = c.client.edit("air", row.payload, row.tags, row.comment, row.set_tags,
                                     row.set_comment, c.err);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.key, "air");
    const Response got = c.client.get("air", c.err);
    EXPECT_EQ(got.objects.at(0).payload_json, row.want_payload);
    EXPECT_EQ(got.objects.at(0).tags, row.want_tags);
    EXPECT_EQ(got.comment, row.want_comment);
    // The time in the edit's answer is the one stored with the object.
    EXPECT_EQ(got.edit_time, r.edit_time);
  }
  // Confirms that the new payload differs from the sample one; otherwise the first row would pass
  // without an edit having happened.
  EXPECT_NE(p0, c.client.get("air", c.err).objects.at(0).payload_json);
  EXPECT_EQ(c.client.edit("nope", "{}", {}, "", false, false, c.err).error_code,
            ErrorCode::NOT_FOUND);
  // An empty array is valid JSON, but a payload has to be an object.
  EXPECT_EQ(c.client.edit("air", "[]", {}, "", false, false, c.err).error_code,
            ErrorCode::INVALID_ARGUMENT);
}

// ---------------------------------------------------------------- GET_CLOSURE

TEST_F(Seeded, ClosureIsBreadthFirstEachOnce) {
  // cyc_b does not exist yet when this is stored: a link to a missing key does not prevent a put.
  ASSERT_TRUE(put(R"({"key":"cyc_a","to":{"$ref":"cyc_b"},"gone":{"$ref":"missing_key"}})").ok);
  ASSERT_TRUE(put(R"({"key":"cyc_b","back":[{"$ref":"cyc_a"}],"num":{"$ref":5}})").ok);
  struct Row {
    const char* root;
    Keys keys;
  };
  // From cyc_a the walk adds cyc_b and skips the missing key; cyc_b then links back to cyc_a,
  // which has been visited, and its number 5 is no link. The result is the two keys, and the walk
  // ends despite the cycle. In the first row the direct links of the root stand before the
  // materials they lead to.
  const Row rows[] = {
      {"pillar_cell_rcwa", {"pillar_cell_rcwa", "pillar_cell", "sio2_substrate_block",
                            "si_pillar", "air", "sio2_fused_const", "si_crystalline_sampled"}},
      {"hl_mirror_1064", {"hl_mirror_1064", "air", "sio2_fused_const", "tio2_rutile_const"}},
      {"air", {"air"}},
      {"cyc_a", {"cyc_a", "cyc_b"}},
      {"cyc_b", {"cyc_b", "cyc_a"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.root);
    const Response r = c.client.get_closure(row.root, c.err);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(keys_of(r), row.keys);
    for (const auto& o : r.objects) EXPECT_FALSE(o.payload_json.empty());
  }
  // A missing key is skipped as a link but is an error as the root.
  EXPECT_EQ(c.client.get_closure("missing_key", c.err).error_code, ErrorCode::NOT_FOUND);
}

// An answer is refused from the stored lengths before it is built, to the byte: at each
// size GET, GET_CLOSURE and LIST answer when their encoding fits in one frame, else
// INTERNAL; the connection stays. The sizes lie at the closure's limit.
TEST(Unseeded, AnswerOverOneFrameIsRefusedAtTheExactLimit) {
  ServerProcess server{{}};
  Connected c{server};
  // The payload up to the filler text. Closing it with a quote and a brace makes the smallest
  // version, stored first.
  const std::string head = R"({"key":"big","n":")";
  // Tags, one of them empty, and a comment are given so that the predicted size has to account for
  // more than the payload.
  ASSERT_TRUE(c.client.put(ObjectKind::GEOMETRY, {"t", ""}, head + "\"}", "c", "", c.err).ok);
  using Read = std::function<Response()>;
  const std::vector<Read> reads = {[&] { return c.client.get("big", c.err); },
                                   [&] { return c.client.get_closure("big", c.err); },
                                   [&] { return c.client.list(ObjectKind::GEOMETRY, {}, c.err); }};
  // Answers with the small payload, kept as patterns for predicting the size of the large ones.
  std::vector<Response> small;
  for (const auto& read : reads) small.push_back(read());
  // an answer's size with the payload n bytes long
  auto answer_bytes = [](Response r, std::size_t n) {
    // Works on a copy of the pattern, so filler of the wanted length can be put in and measured
    // without asking the server. It holds for later answers because an edit of the payload leaves
    // the other members at the same length.
    r.objects.at(0).payload_json.assign(n, 'x');
    return lumra::encode_response(r).size();
  };
  std::size_t n = lumra::kMaxFrameBytes - 200;
  // Removes the overshoot: if the parts around the payload take 260 bytes, the first guess encodes
  // to the limit plus 60, and n drops by 60 to fit exactly. If they took 150, the unsigned
  // difference would wrap, and subtracting it would add the missing 50.
  n -= answer_bytes(small[1], n) - lumra::kMaxFrameBytes;
  // At n the closure fills the frame to the last byte; at n + 1 it is one byte too long.
  for (const std::size_t size : {n, n + 1}) {
    SCOPED_TRACE(size);
    // The two bytes subtracted are the closing quote and brace, so the whole payload is exactly as
    // long as wanted.
    std::string payload = head + std::string(size - head.size() - 2, 'x') + "\"}";
    ASSERT_TRUE(c.client.edit("big", payload, {}, "", false, false, c.err).ok) << c.err;
    // Drops the request text before the reads, whose answers are about as large as a frame
    // themselves.
    payload = std::string();
    for (std::size_t i = 0; i < reads.size(); ++i) {
      SCOPED_TRACE(i);
      const Response r = reads[i]();
      // The three answers wrap the payload differently, so each is judged by its own predicted
      // size; at the same payload length one may fit while another does not.
      if (answer_bytes(small[i], size) <= lumra::kMaxFrameBytes) {
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.objects.at(0).payload_json.size(), size);
      } else {
        EXPECT_EQ(r.error_code, ErrorCode::INTERNAL);
        EXPECT_EQ(r.message, "response too large for one frame");
      }
    }
  }
  // The refused answers must leave the connection in step, so that the next request is answered
  // normally.
  EXPECT_TRUE(c.client.access(c.err).ok);
}

// ---------------------------------------------------------------- FORK and RENAME

TEST_F(Seeded, ForkMakesANewObjectOfTheSourceKind) {
  // The call passes no kind: it comes from the source. Tags, comment and provenance are those of
  // the call.
  const Response named = c.client.fork("si_pillar", {"fork"}, R"({"key":"si_pillar_wide","radius_um":0.2})",
                                       "更宽", "{\"from\":\"si_pillar\"}", c.err);
  ASSERT_TRUE(named.ok) << named.message;
  EXPECT_EQ(named.key, "si_pillar_wide");
  Response got = c.client.get("si_pillar_wide", c.err);
  EXPECT_EQ(got.objects.at(0).kind, ObjectKind::GEOMETRY);
  EXPECT_EQ(got.objects.at(0).tags, Keys{"fork"});
  EXPECT_EQ(got.comment, "更宽");
  EXPECT_EQ(got.provenance_json, "{\"from\":\"si_pillar\"}");

  // An empty payload copies the source's under a generated key.
  const Response copy = c.client.fork("si_pillar", {}, "", "", "", c.err);
  ASSERT_TRUE(copy.ok) << copy.message;
  EXPECT_TRUE(std::regex_match(copy.key, std::regex("geometry-[0-9a-f]{12}"))) << copy.key;
  // The copy is byte for byte, so its text does not mention the generated key.
  EXPECT_EQ(c.client.get(copy.key, c.err).objects.at(0).payload_json,
            c.client.get("si_pillar", c.err).objects.at(0).payload_json);

  EXPECT_EQ(c.client.fork("nope", {}, "", "", "", c.err).error_code, ErrorCode::NOT_FOUND);
  // A fork does not overwrite: a payload that names an existing key is refused.
  EXPECT_EQ(c.client.fork("si_pillar", {}, R"({"key":"air"})", "", "", c.err).error_code,
            ErrorCode::ALREADY_EXISTS);
  EXPECT_EQ(c.client.fork("si_pillar", {}, "[]", "", "", c.err).error_code,
            ErrorCode::INVALID_ARGUMENT);
}

TEST_F(Seeded, RenameMovesTheObject) {
  const std::string created = c.client.get("bandpass_draft", c.err).objects.at(0).created_at;
  // The tags are replaced because their flag is set, while the comment flag is off, so the empty
  // comment given here is ignored and the old one remains.
  const Response r = c.client.rename("bandpass_draft", R"({"key":"bandpass_v1","layers":[]})",
                                     {"v1"}, "", true, false, c.err);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.key, "bandpass_v1");
  EXPECT_FALSE(exists("bandpass_draft"));
  const Response got = c.client.get("bandpass_v1", c.err);
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.objects.at(0).payload_json, R"({"key":"bandpass_v1","layers":[]})");
  EXPECT_EQ(got.objects.at(0).kind, ObjectKind::FILMS);
  EXPECT_EQ(got.objects.at(0).tags, Keys{"v1"});
  EXPECT_EQ(got.comment, "草稿：带通滤光片，层数未定");
  // The creation time moves along with the object; a delete followed by a put would have set a new
  // one.
  EXPECT_EQ(got.objects.at(0).created_at, created);

  // Renaming to its own key edits in place.
  EXPECT_TRUE(c.client.rename("bandpass_v1", R"({"key":"bandpass_v1","layers":[1]})", {}, "",
                              false, false, c.err).ok);
  EXPECT_EQ(c.client.get("bandpass_v1", c.err).objects.at(0).payload_json, R"({"key":"bandpass_v1","layers":[1]})");

  struct Row {
    const char* from;
    const char* payload;
    ErrorCode code;
  };
  // An empty payload is refused here, although edit takes it as "keep" and fork as "copy": a
  // rename gets its new key from the payload. The last row fails because other objects link to air
  // and would be left pointing at a missing key.
  const Row refusals[] = {
      {"nope", R"({"key":"x"})", ErrorCode::NOT_FOUND},
      {"bandpass_v1", R"({"key":"air"})", ErrorCode::ALREADY_EXISTS},
      {"bandpass_v1", R"({"layers":[]})", ErrorCode::INVALID_ARGUMENT},
      {"bandpass_v1", "", ErrorCode::INVALID_ARGUMENT},
      {"bandpass_v1", R"({"key":""})", ErrorCode::INVALID_ARGUMENT},
      {"air", R"({"key":"air2"})", ErrorCode::RESTRICTED},
  };
  for (const auto& row : refusals) {
    SCOPED_TRACE(row.payload);
    EXPECT_EQ(c.client.rename(row.from, row.payload, {}, "", false, false, c.err).error_code,
              row.code);
  }
  // The refused renames must neither remove the source nor create the target.
  EXPECT_TRUE(exists("air"));
  EXPECT_FALSE(exists("air2"));
  EXPECT_TRUE(exists("bandpass_v1"));
}

// ---------------------------------------------------------------- DELETE

TEST_F(Seeded, DeleteKeepsReferredKeys) {
  const Response r = c.client.del("air", c.err);
  EXPECT_EQ(r.error_code, ErrorCode::RESTRICTED);
  EXPECT_EQ(r.restricted_keys, Keys{"air"});
  // The answer names the direct referrers in key order. pillar_cell_rcwa reaches air just through
  // pillar_cell, so it is not among them.
  EXPECT_EQ(r.referrer_keys,
            (Keys{"ar_quarterwave_550", "bandpass_draft", "hl_mirror_1064", "pillar_cell"}));
  EXPECT_TRUE(exists("air"));

  // A link to itself does not hold an object back.
  ASSERT_TRUE(put(R"({"key":"selfish","me":{"$ref":"selfish"}})").ok);
  const Response own = c.client.del("selfish", c.err);
  EXPECT_TRUE(own.ok) << own.message;
  EXPECT_FALSE(exists("selfish"));

  // The order matters: pillar_cell_rcwa refers to pillar_cell, which could not be deleted before
  // it.
  EXPECT_TRUE(c.client.del("pillar_cell_rcwa", c.err).ok);
  EXPECT_FALSE(exists("pillar_cell_rcwa"));
  EXPECT_TRUE(c.client.del("pillar_cell", c.err).ok);  // its only referrer is gone
  // Deleting again reports a missing object instead of quietly succeeding.
  EXPECT_EQ(c.client.del("pillar_cell", c.err).error_code, ErrorCode::NOT_FOUND);
}

TEST_F(Seeded, BatchDeleteKeepsWhatStayingObjectsReferTo) {
  struct Row {
    Keys keys;
    // Kept are the requested keys that had to stay, referrers the staying objects that link to
    // them, and gone the keys that must not resolve afterwards. A key can be both kept and a
    // referrer, as pillar_cell is in the third row.
    Keys kept, referrers, gone;
  };
  // The rows run in turn on one store. The first shows that missing and repeated keys are ignored.
  // The last deletes the keys that the third could not, because the referring solution is now part
  // of the same request; their order within it does not matter.
  const Row rows[] = {
      {{"bandpass_draft", "no_such", "bandpass_draft"}, {}, {}, {"bandpass_draft"}},
      {{"tio2_rutile_const"}, {"tio2_rutile_const"}, {"hl_mirror_1064"}, {}},
      // si_pillar's referrer pillar_cell stays, because the solution refers to it.
      {{"pillar_cell", "si_pillar"}, {"pillar_cell", "si_pillar"},
       {"pillar_cell", "pillar_cell_rcwa"}, {}},
      {{"si_pillar", "pillar_cell_rcwa", "pillar_cell", "sio2_substrate_block"}, {}, {},
       {"si_pillar", "pillar_cell_rcwa", "pillar_cell", "sio2_substrate_block"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.keys.at(0));
    const Response r = c.client.batch_delete(row.keys, c.err);
    // Keys held back do not make the batch fail: it deletes what it can and reports the rest.
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.restricted_keys, row.kept);
    EXPECT_EQ(r.referrer_keys, row.referrers);
    for (const auto& k : row.kept) EXPECT_TRUE(exists(k)) << k;
    for (const auto& k : row.gone) EXPECT_FALSE(exists(k)) << k;
  }
  // One object went in the first row and four in the last.
  EXPECT_EQ(count(), server_test::kSeedObjects - 5);
}

// ---------------------------------------------------------------- batch puts

TEST_F(Seeded, BatchPutIsAllOrNothing) {
  const Response ok = c.client.batch_put(
      {item(ObjectKind::GEOMETRY, R"({"key":"g1"})", {"t"}), item(ObjectKind::MATERIAL, "{}")},
      c.err);
  ASSERT_TRUE(ok.ok) << ok.message;
  ASSERT_EQ(ok.objects.size(), 2u);
  // The answer lists the stored objects in the order of the items, which is how a caller finds out
  // which generated key belongs to which item.
  EXPECT_EQ(ok.objects[0].key, "g1");
  EXPECT_EQ(ok.objects[0].kind, ObjectKind::GEOMETRY);
  EXPECT_TRUE(std::regex_match(ok.objects[1].key, std::regex("material-[0-9a-f]{12}")));
  EXPECT_EQ(ok.objects[1].kind, ObjectKind::MATERIAL);
  EXPECT_EQ(c.client.get("g1", c.err).objects.at(0).tags, Keys{"t"});

  struct Row {
    std::vector<BatchPutItem> items;
    ErrorCode code;
    Keys restricted;
  };
  // Each batch starts with b_new, which could be stored on its own, so finding it afterwards would
  // reveal a partial write. The first row expects both colliding keys, not just the first; g1 was
  // stored above. In the second row the batch collides with itself, although the two items differ
  // in kind.
  const Row refusals[] = {
      {{item(ObjectKind::MATERIAL, R"({"key":"b_new"})"), item(ObjectKind::MATERIAL, R"({"key":"air"})"),
        item(ObjectKind::MATERIAL, R"({"key":"g1"})")},
       ErrorCode::ALREADY_EXISTS, {"air", "g1"}},
      {{item(ObjectKind::MATERIAL, R"({"key":"b_new"})"), item(ObjectKind::FILMS, R"({"key":"b_new"})")},
       ErrorCode::ALREADY_EXISTS, {"b_new"}},
      {{item(ObjectKind::MATERIAL, R"({"key":"b_new"})"), item(ObjectKind::NONE, "{}")},
       ErrorCode::INVALID_ARGUMENT, {}},
      {{item(ObjectKind::MATERIAL, R"({"key":"b_new"})"), item(ObjectKind::MATERIAL, "oops")},
       ErrorCode::INVALID_ARGUMENT, {}},
  };
  for (const auto& row : refusals) {
    SCOPED_TRACE(row.items.size());
    const Response r = c.client.batch_put(row.items, c.err);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error_code, row.code);
    EXPECT_EQ(r.restricted_keys, row.restricted);
    EXPECT_FALSE(exists("b_new"));
  }
  // The two additions are g1 and the material with the generated key from the accepted batch.
  EXPECT_EQ(count(), server_test::kSeedObjects + 2);
}

TEST_F(Seeded, BatchForcePutOverwritesAndKeepsCreatedAt) {
  // Read before the overwrite, to tell a replaced object from one that was deleted and created
  // anew.
  const std::string created = c.client.get("air", c.err).objects.at(0).created_at;
  const Response r = c.client.batch_force_put(
      {item(ObjectKind::MATERIAL, R"({"key":"air","n":1.0003})", {"ambient", "dry"}),
       item(ObjectKind::FILMS, R"({"key":"f_new"})")},
      c.err);
  ASSERT_TRUE(r.ok) << r.message;
  // Overwritten and new objects are reported alike, in item order.
  EXPECT_EQ(keys_of(r), (Keys{"air", "f_new"}));
  const Response air = c.client.get("air", c.err);
  EXPECT_EQ(air.objects.at(0).payload_json, R"({"key":"air","n":1.0003})");
  // The tags of the item replace the old ones; they are not merged with them.
  EXPECT_EQ(air.objects.at(0).tags, (Keys{"ambient", "dry"}));
  EXPECT_EQ(air.objects.at(0).created_at, created);
  EXPECT_TRUE(exists("f_new"));
  // Forcing lifts the check for existing keys, not the one for a valid payload.
  EXPECT_EQ(c.client.batch_force_put({item(ObjectKind::MATERIAL, "[]")}, c.err).error_code,
            ErrorCode::INVALID_ARGUMENT);
}

// ---------------------------------------------------------------- ACCESS, read-only, unknown ops

TEST_F(Seeded, AccessAndUnknownOperations) {
  const Response a = c.client.access(c.err);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.access, "read-write");
  // Values on both sides of the known operations, cast because the enumeration has no names for
  // them.
  for (int op : {0, 15, 99, -3}) {
    SCOPED_TRACE(op);
    lumra::Request q;
    q.op = static_cast<lumra::Op>(op);
    const Response r = c.client.call(q, c.err);
    EXPECT_EQ(r.error_code, ErrorCode::INVALID_ARGUMENT);
    EXPECT_FALSE(r.message.empty());
  }
  EXPECT_TRUE(c.client.access(c.err).ok);  // the connection goes on
}

TEST(ReadOnly, EveryWriteIsRefused) {
  ServerProcess server({"--seed", server_test::seed_file(), "--read-only"});
  Connected c(server);
  // References, so the calls below use the one connection and its error text.
  auto& cl = c.client;
  auto& err = c.err;
  // The writes aim at objects that exist or keys that are free, so the expected code has to come
  // from the read-only mode and not from a missing or taken key.
  const std::vector<std::pair<const char*, Response>> writes = {
      {"put", cl.put(ObjectKind::MATERIAL, {}, R"({"key":"x"})", "", "", err)},
      {"edit", cl.edit("air", "{}", {}, "", true, true, err)},
      {"fork", cl.fork("air", {}, "", "", "", err)},
      {"rename", cl.rename("bandpass_draft", R"({"key":"y"})", {}, "", false, false, err)},
      {"del", cl.del("bandpass_draft", err)},
      {"batch_put", cl.batch_put({item(ObjectKind::MATERIAL, "{}")}, err)},
      {"batch_force_put", cl.batch_force_put({item(ObjectKind::MATERIAL, "{}")}, err)},
      {"batch_delete", cl.batch_delete({"bandpass_draft"}, err)},
  };
  for (const auto& [name, r] : writes) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error_code, ErrorCode::PERMISSION_DENIED);
    EXPECT_FALSE(r.message.empty());
  }
  // Reading goes on as usual, and a client can learn the mode from the access answer.
  EXPECT_EQ(cl.access(err).access, "read-only");
  EXPECT_EQ(cl.list(ObjectKind::NONE, {}, err).objects.size(), server_test::kSeedObjects);
  // The refused edit carried empty tags with the flag set, so it would have cleared these.
  EXPECT_EQ(cl.get("air", err).objects.at(0).tags, Keys{"ambient"});
  // This object was the target of the rename, the delete and the batch delete.
  EXPECT_TRUE(cl.get("bandpass_draft", err).ok);
  EXPECT_EQ(cl.get_closure("ar_quarterwave_550", err).objects.size(), 4u);
}

}  // namespace
