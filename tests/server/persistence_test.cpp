// A store file survives restarts, a clean stop and a SIGKILL right after an
// acknowledged write; the seed goes only into an empty store.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "server_process.h"

namespace {

using lumra::ObjectKind;
using server_test::Connected;
using server_test::ServerProcess;
using server_test::StoreFile;

// All rounds share one store file, so each round also starts the server on data left by the
// previous ones. Every write must have been answered before the stop, because only acknowledged
// writes are promised to last.
TEST_F(StoreFile, AcknowledgedWritesSurviveAStopOrAKill) {
  struct Row {
    const char* name;
    int sig;
    int exit_code;
  };
  // A handled SIGTERM or SIGINT must end in exit code 0. SIGKILL cannot be handled, so death by
  // signal is expected as 128 plus the signal number, 128 + 9 = 137 on Linux.
  const Row rows[] = {{"SIGTERM", SIGTERM, 0}, {"SIGINT", SIGINT, 0}, {"SIGKILL", SIGKILL, 128 + SIGKILL}};
  int round = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The post-increment names the objects obj_0, obj_1 and obj_2, and leaves round equal to the
    // number of objects that should be in the store by the end of this pass.
    const std::string key = "obj_" + std::to_string(round++);
    {
      ServerProcess server({"--db", db_});
      Connected c(server);
      ASSERT_TRUE(c.client.put(ObjectKind::MATERIAL, {"p"}, "{\"key\":\"" + key + "\"}", "c", "{}",
                               c.err).ok);
      ASSERT_TRUE(c.client.edit(key, "{\"key\":\"" + key + "\",\"n\":2}", {"q"}, "", true, false,
                                c.err).ok);
      // The _f object is created and deleted again, so the restart must preserve a deletion as
      // well as a put and an edit.
      ASSERT_TRUE(c.client.batch_put({{ObjectKind::FILMS, {}, "", "", "{\"key\":\"" + key + "_f\"}"}},
                                     c.err).ok);
      ASSERT_TRUE(c.client.del(key + "_f", c.err).ok);
      // Stop right after the last answer, with the connection still open.
      EXPECT_EQ(server.stop(row.sig), row.exit_code);
    }
    // A new process on the same file can answer only from what reached the disk, not from the
    // first server's memory.
    ServerProcess again({"--db", db_});
    Connected c(again);
    const lumra::Response got = c.client.get(key, c.err);
    ASSERT_TRUE(got.ok) << got.message;
    // Payload and tags must be those of the edit, not of the first put. The comment checked below
    // is still the "c" given to put.
    EXPECT_EQ(got.objects.at(0).payload_json, "{\"key\":\"" + key + "\",\"n\":2}");
    EXPECT_EQ(got.objects.at(0).tags, std::vector<std::string>{"q"});
    EXPECT_EQ(got.comment, "c");
    EXPECT_FALSE(c.client.get(key + "_f", c.err).ok);
    // The count shows that earlier rounds are intact and no _f object came back: the third pass
    // expects exactly 3.
    EXPECT_EQ(c.client.list(ObjectKind::NONE, {}, c.err).objects.size(),
              static_cast<std::size_t>(round));
  }
}

TEST_F(StoreFile, SeedLoadsOnlyIntoAnEmptyStore) {
  const std::string seed = server_test::seed_file();
  {
    ServerProcess server({"--db", db_, "--seed", seed});
    Connected c(server);
    ASSERT_EQ(c.client.list(ObjectKind::NONE, {}, c.err).objects.size(), server_test::kSeedObjects);
    // Removing one seeded object leaves a mark that a second seeding would undo, which is what the
    // next start checks.
    ASSERT_TRUE(c.client.del("bandpass_draft", c.err).ok);
    EXPECT_EQ(server.stop(SIGTERM), 0);
  }
  {
    // Not empty: the seed is not loaded again, so the deletion stands.
    ServerProcess server({"--db", db_, "--seed", seed});
    Connected c(server);
    // A repeated load would bring the count back to kSeedObjects, so one less proves that the seed
    // option was ignored.
    EXPECT_EQ(c.client.list(ObjectKind::NONE, {}, c.err).objects.size(),
              server_test::kSeedObjects - 1);
    EXPECT_FALSE(c.client.get("bandpass_draft", c.err).ok);
  }
}

TEST(Seed, BadSeedFilesStopTheServer) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // files.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("lumra_seed_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Row {
    const char* name;
    const char* text;
  };
  // Each row breaks one thing, from cut-off JSON to a wrongly typed field. In the last row the two
  // entries differ in kind, yet the shared key "a" alone must be refused.
  const Row rows[] = {
      {"not_json", "{\"objects\": ["},
      {"no_objects", "[]"},
      {"missing_key", R"({"objects":[{"kind":"material","payload":{}}]})"},
      {"bad_kind", R"({"objects":[{"key":"a","kind":"metal","payload":{}}]})"},
      {"payload_not_object", R"({"objects":[{"key":"a","kind":"material","payload":[]}]})"},
      {"tag_not_text", R"({"objects":[{"key":"a","kind":"material","tags":[1],"payload":{}}]})"},
      {"repeated_key", R"({"objects":[{"key":"a","kind":"material","payload":{}},)"
                       R"({"key":"a","kind":"films","payload":{}}]})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto path = dir / (std::string(row.name) + ".json");
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(row.text, f);
    std::fclose(f);
    std::string out, err;
    // Port 0 lets the system pick a free port, so a port already in use cannot be the cause of the
    // exit code 1.
    EXPECT_EQ(server_test::run_to_exit({"--port", "0", "--seed", path.string()}, out, err), 1);
    // Standard output must stay empty on failure; the reason goes to standard error with an
    // "error: " prefix.
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("error: "), std::string::npos) << err;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
