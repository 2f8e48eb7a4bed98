// The server on a file holds no read open after an answer: after every kind of request, on
// each of its paths, a checkpoint from another connection copies every frame of the log; over
// many edits of a large object the log stays within SQLite's checkpoint size plus one write,
// also after a start with the sample data, a DELETE or a refused PUT; over large writes in a
// row, one of them committed while another connection held a read, the log stays within that
// size plus the largest write and is cut back after each.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server_process.h"

namespace {

using lumra::ErrorCode;
using lumra::ObjectKind;
using lumra::Response;
using server_test::Connected;
using server_test::ServerProcess;
using server_test::StoreFile;
using server_test::item;

constexpr std::uintmax_t kMiB = 1u << 20;

struct Checkpoint {
  int log = -1;     // frames in the log
  int copied = -1;  // frames copied into the file
};

// A passive checkpoint from a connection of the test's own, after it wrote one frame: a read
// the server holds open keeps every frame after its start out of the file.
Checkpoint side_checkpoint(const std::string& db, int stamp) {
  Checkpoint c;
  sqlite3* side = nullptr;
  if (sqlite3_open_v2(db.c_str(), &side, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
      sqlite3_exec(side, ("PRAGMA user_version = " + std::to_string(stamp)).c_str(), nullptr,
                   nullptr, nullptr) == SQLITE_OK)
    sqlite3_wal_checkpoint_v2(side, nullptr, SQLITE_CHECKPOINT_PASSIVE, &c.log, &c.copied);
  sqlite3_close(side);
  return c;
}

std::string obj(const std::string& key, const std::string& members = "") {
  return "{\"key\":\"" + key + "\"" + (members.empty() ? "" : "," + members) + "}";
}

TEST_F(StoreFile, NoRequestLeavesAReadOpen) {
  // the first start of a file with the sample data asks whether the store is empty
  ServerProcess server({"--db", db_, "--seed", server_test::seed_file()});
  const Checkpoint started = side_checkpoint(db_, 1);
  EXPECT_GT(started.log, 0);
  EXPECT_EQ(started.copied, started.log) << "after the start with the sample data";
  Connected c(server);
  auto& cl = c.client;
  auto& err = c.err;
  const std::pair<ObjectKind, std::string> stored[] = {
      {ObjectKind::MATERIAL, obj("m", "\"n\":1")},
      {ObjectKind::GEOMETRY, obj("g", "\"m\":{\"$ref\":\"m\"}")},
      {ObjectKind::GEOMETRY, obj("top", "\"g\":{\"$ref\":\"g\"},\"x\":{\"$ref\":\"none\"}")}};
  for (const auto& [kind, payload] : stored)
    ASSERT_TRUE(cl.put(kind, {"t"}, payload, "", "{}", err).ok);
  struct Row {
    const char* name;
    std::function<Response()> request;
    ErrorCode code;  // OK when it succeeds
  };
  const auto put = [&](ObjectKind kind, const std::vector<std::string>& tags,
                       const std::string& payload) {
    return cl.put(kind, tags, payload, "", "{}", err);
  };
  const auto edit = [&](const std::string& key, const std::string& payload,
                        const std::vector<std::string>& tags) {
    return cl.edit(key, payload, tags, "", !tags.empty(), false, err);
  };
  const auto rename = [&](const std::string& key, const std::string& payload) {
    return cl.rename(key, payload, {}, "", false, false, err);
  };
  const auto fork = [&](const std::string& key, const std::string& payload) {
    return cl.fork(key, {}, payload, "", "{}", err);
  };
  using E = ErrorCode;
  // each statement of the store on each of its paths: found, not found, refused
  const Row rows[] = {
      {"PUT", [&] { return put(ObjectKind::MATERIAL, {"a"}, obj("p", "\"r\":{\"$ref\":\"m\"}")); },
       E::OK},
      {"PUT of an existing key", [&] { return put(ObjectKind::MATERIAL, {}, obj("m")); },
       E::ALREADY_EXISTS},
      {"PUT under a generated key", [&] { return put(ObjectKind::FILMS, {}, "{}"); }, E::OK},
      {"GET", [&] { return cl.get("m", err); }, E::OK},
      {"GET of a missing key", [&] { return cl.get("none", err); }, E::NOT_FOUND},
      {"LIST of every kind", [&] { return cl.list(ObjectKind::NONE, {}, err); }, E::OK},
      {"LIST of a kind by tag", [&] { return cl.list(ObjectKind::GEOMETRY, {"t"}, err); }, E::OK},
      {"EDIT", [&] { return edit("p", obj("p", "\"n\":2"), {"c"}); }, E::OK},
      {"EDIT keeping the payload", [&] { return edit("p", "", {"d"}); }, E::OK},
      {"EDIT of a missing key", [&] { return edit("none", "{}", {}); }, E::NOT_FOUND},
      {"GET_CLOSURE", [&] { return cl.get_closure("top", err); }, E::OK},
      {"GET_CLOSURE of a missing key", [&] { return cl.get_closure("none", err); }, E::NOT_FOUND},
      {"FORK copying the payload", [&] { return fork("top", ""); }, E::OK},
      {"FORK to an existing key", [&] { return fork("top", obj("g")); }, E::ALREADY_EXISTS},
      {"FORK of a missing key", [&] { return fork("none", ""); }, E::NOT_FOUND},
      {"RENAME", [&] { return rename("p", obj("p2")); }, E::OK},
      {"RENAME to a taken key", [&] { return rename("p2", obj("g")); }, E::ALREADY_EXISTS},
      {"RENAME of a referred key", [&] { return rename("g", obj("g2")); }, E::RESTRICTED},
      {"DELETE of a referred key", [&] { return cl.del("m", err); }, E::RESTRICTED},
      {"DELETE", [&] { return cl.del("p2", err); }, E::OK},
      {"DELETE of a missing key", [&] { return cl.del("none", err); }, E::NOT_FOUND},
      {"BATCH_PUT", [&] { return cl.batch_put({item(ObjectKind::FILMS, obj("f1"))}, err); },
       E::OK},
      {"BATCH_PUT of an existing key",
       [&] { return cl.batch_put({item(ObjectKind::FILMS, obj("f1"))}, err); },
       E::ALREADY_EXISTS},
      {"BATCH_FORCE_PUT",
       [&] { return cl.batch_force_put({item(ObjectKind::FILMS, obj("f1", "\"n\":3"))}, err); },
       E::OK},
      {"BATCH_DELETE", [&] { return cl.batch_delete({"f1", "m", "none"}, err); }, E::OK},
      {"ACCESS", [&] { return cl.access(err); }, E::OK},
  };
  int stamp = 2;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Response r = row.request();
    EXPECT_EQ(r.ok, row.code == ErrorCode::OK) << r.message;
    EXPECT_EQ(r.error_code, row.code) << r.message;
    const Checkpoint after = side_checkpoint(db_, stamp++);
    EXPECT_GT(after.log, 0);
    EXPECT_EQ(after.copied, after.log);
  }
}

TEST_F(StoreFile, TheLogStaysWithinACheckpointOverManyEdits) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::function<void(lumra::Client&, std::string&)> before;
  };
  const Row rows[] = {
      {"a start with the sample data", {"--seed", server_test::seed_file()}, [](auto&, auto&) {}},
      {"a DELETE", {},
       [](lumra::Client& cl, std::string& err) {
         ASSERT_TRUE(cl.put(ObjectKind::MATERIAL, {}, obj("gone"), "", "{}", err).ok);
         ASSERT_TRUE(cl.del("gone", err).ok);
       }},
      {"a refused PUT", {},
       [](lumra::Client& cl, std::string& err) {
         ASSERT_TRUE(cl.put(ObjectKind::MATERIAL, {}, obj("twice"), "", "{}", err).ok);
         ASSERT_EQ(cl.put(ObjectKind::MATERIAL, {}, obj("twice"), "", "{}", err).error_code,
                   ErrorCode::ALREADY_EXISTS);
       }},
  };
  const std::string text(4 * kMiB, 'x');
  int round = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string db = (dir_ / ("store" + std::to_string(round++) + ".sqlite")).string();
    std::vector<std::string> args{"--db", db};
    args.insert(args.end(), row.args.begin(), row.args.end());
    ServerProcess server(args);
    Connected c(server);
    row.before(c.client, c.err);
    ASSERT_TRUE(c.client.put(ObjectKind::MATERIAL, {}, obj("big", "\"t\":\"" + text + "\""), "",
                             "{}", c.err).ok);
    std::uintmax_t largest = 0;
    for (int i = 0; i < 80; ++i) {
      const std::string edited =
          obj("big", "\"i\":" + std::to_string(i) + ",\"t\":\"" + text + "\"");
      ASSERT_TRUE(c.client.edit("big", edited, {}, "", false, false, c.err).ok) << c.err;
      largest = std::max(largest, std::filesystem::file_size(db + "-wal"));
    }
    // SQLite checkpoints at 1000 pages of 64 KiB; one edit is some 4 MiB more
    EXPECT_LE(largest, 96 * kMiB) << "the log reached " << largest / kMiB << " MiB";
    const Checkpoint after = side_checkpoint(db, 1);
    EXPECT_EQ(after.copied, after.log);
  }
}

// The largest size the file at path reaches while it is watched, sampled every millisecond.
class SizeWatch {
 public:
  explicit SizeWatch(std::string path)
      : path_(std::move(path)), thread_([this] {
          while (!done_) {
            std::error_code ec;
            const std::uintmax_t size = std::filesystem::file_size(path_, ec);
            if (!ec && size > largest_) largest_ = size;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~SizeWatch() {
    done_ = true;
    thread_.join();
  }
  // The largest size since the last call.
  std::uintmax_t take() { return largest_.exchange(0); }

 private:
  std::string path_;
  std::atomic<bool> done_{false};
  std::atomic<std::uintmax_t> largest_{0};
  std::thread thread_;
};

// A read transaction of a connection of the test's own, held from construction on.
class HeldRead {
 public:
  explicit HeldRead(const std::string& db) {
    EXPECT_EQ(sqlite3_open_v2(db.c_str(), &side_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(side_, "BEGIN; SELECT count(*) FROM objects", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
  }
  ~HeldRead() {
    sqlite3_exec(side_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(side_);
  }

 private:
  sqlite3* side_ = nullptr;
};

TEST_F(StoreFile, TheLogStaysWithinOneWriteOverLargeWritesInARow) {
  ServerProcess server({"--db", db_});
  Connected c(server);
  ASSERT_TRUE(c.client.put(ObjectKind::MATERIAL, {}, obj("small"), "", "{}", c.err).ok);
  const std::string log = db_ + "-wal";
  SizeWatch watch(log);
  const auto big = [](int mib) {
    return obj("big", "\"t\":\"" + std::string(mib * kMiB, 'x') + "\"");
  };
  // the frames of a write are its pages and some 0.04% of headers
  const auto within = [](std::uintmax_t mib) { return (64 + mib + mib / 64 + 1) * kMiB; };
  {
    // the checkpoint after this commit cannot copy what the read holds back
    const HeldRead read(db_);
    ASSERT_TRUE(c.client.put(ObjectKind::GEOMETRY, {}, big(240), "", "{}", c.err).ok) << c.err;
  }
  EXPECT_LE(watch.take(), within(240));
  for (const int mib : {240, 80, 160}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    ASSERT_TRUE(c.client.edit("big", big(mib), {}, "", false, false, c.err).ok) << c.err;
    const std::uintmax_t after = std::filesystem::file_size(log);
    const std::uintmax_t largest = watch.take();
    EXPECT_LE(largest, within(240)) << "the log reached " << largest / kMiB << " MiB";
    EXPECT_LE(after, 64 * kMiB) << "the log kept " << after / kMiB << " MiB";
  }
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(c.client.put(ObjectKind::MATERIAL, {}, obj("s" + std::to_string(i)), "", "{}",
                             c.err).ok);
  EXPECT_LE(std::filesystem::file_size(log), 64 * kMiB);
  const Checkpoint after = side_checkpoint(db_, 1);
  EXPECT_EQ(after.copied, after.log);
}

}  // namespace
