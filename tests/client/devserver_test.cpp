// lumra::Client against the real development server on a free loopback port:
// every operation once, with its effect checked.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumra_client.h"

using namespace lumra;

namespace {

// One lumra_devserver process with an in-memory store; the first line it
// prints is its port.
class DevServer {
 public:
  // Port 0 lets the kernel pick a free port, so the constructor blocks until the child prints
  // which one it got. Anything in extra follows the fixed arguments. When pipe or fork fails, or
  // the child exits without printing, port_ ends up 0.
  explicit DevServer(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {LUMRA_DEVSERVER_PATH, "--db", ":memory:", "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> argv;
      // The pointers reach into args, which stays alive in the child until execv replaces it.
      for (auto& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // _exit skips the exit handlers and stdio buffers that fork copied from the test process; it
      // runs only when execv fails.
      _exit(127);
    }
    // While the parent still held this write end, a child that died before printing would never
    // produce end of file and the read loop would hang.
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(fds[0]);
    // atoi turns an empty line into 0, the value SetUp tests for.
    port_ = static_cast<unsigned short>(std::atoi(line.c_str()));
  }
  ~DevServer() { kill_now(); }

  // Can be called again, as the destructor does after an explicit call: pid_ goes back to -1. The
  // guard matters because kill with -1 or 0 addresses many processes. waitpid reaps the child, so
  // it is gone on return.
  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  unsigned short port() const { return port_; }

 private:
  pid_t pid_ = -1;
  unsigned short port_ = 0;
};

// Keeps the order of the response, so comparisons with a vector check the order too.
std::vector<std::string> keys_of(const Response& r) {
  std::vector<std::string> keys;
  for (const auto& o : r.objects) keys.push_back(o.key);
  return keys;
}

BatchPutItem item(ObjectKind kind, const std::string& payload) {
  BatchPutItem i;
  i.kind = kind;
  i.payload_json = payload;
  return i;
}

// GoogleTest builds a new fixture for each test, hence an empty store each time. client_ is
// declared after server_ and so is destroyed before the server is killed.
class DevServerClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server_.port(), 0) << "lumra_devserver did not print its port";
    ASSERT_TRUE(client_.connect("127.0.0.1", server_.port(), err_)) << err_;
  }
  DevServer server_;
  Client client_;
  std::string err_;
};

// The steps build on each other's data in one store, so their order matters: g1 refers to m1, the
// fork of m1 becomes m2, and only m2 is left at the end.
TEST_F(DevServerClient, EveryOperation) {
  Client& c = client_;
  std::string& e = err_;

  Response r = c.access(e);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.access, "read-write");

  // PUT takes the key from the payload; a second PUT of it is refused.
  r = c.put(ObjectKind::MATERIAL, {"glass"}, R"({"key":"m1","n":1.5})", "c", R"({"src":"t"})", e);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.key, "m1");
  EXPECT_FALSE(r.edit_time.empty());
  // This payload lacks "n"; the get below still finds 1.5, so the refused PUT changed nothing.
  r = c.put(ObjectKind::MATERIAL, {}, R"({"key":"m1"})", "", "", e);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error_code, ErrorCode::ALREADY_EXISTS);
  ASSERT_TRUE(c.put(ObjectKind::GEOMETRY, {"shape", "glass"}, R"({"key":"g1","m":{"$ref":"m1"}})",
                    "", "", e)
                  .ok);

  r = c.get("m1", e);
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(r.objects.size(), 1u);
  EXPECT_EQ(r.objects[0].payload_json, R"({"key":"m1","n":1.5})");
  EXPECT_TRUE(r.payload_json.empty());  // the payload comes once, in the entry
  EXPECT_EQ(r.comment, "c");
  EXPECT_EQ(r.provenance_json, R"({"src":"t"})");
  ASSERT_EQ(r.objects.size(), 1u);
  EXPECT_EQ(r.objects[0].kind, ObjectKind::MATERIAL);
  EXPECT_EQ(r.objects[0].tags, std::vector<std::string>{"glass"});
  EXPECT_EQ(c.get("nope", e).error_code, ErrorCode::NOT_FOUND);

  EXPECT_EQ(keys_of(c.list(ObjectKind::NONE, {"glass"}, e)), (std::vector<std::string>{"g1", "m1"}));
  EXPECT_EQ(keys_of(c.list(ObjectKind::MATERIAL, {}, e)), std::vector<std::string>{"m1"});
  // An object must carry both tags: m1 has only "glass" and drops out, and the order of the tags
  // asked for does not matter.
  EXPECT_EQ(keys_of(c.list(ObjectKind::NONE, {"glass", "shape"}, e)), std::vector<std::string>{"g1"});

  // EDIT: new payload and tags, the comment left as it was.
  ASSERT_TRUE(c.edit("m1", R"({"key":"m1","n":2})", {"new"}, "", true, false, e).ok);
  r = c.get("m1", e);
  ASSERT_EQ(r.objects.size(), 1u);
  EXPECT_EQ(r.objects[0].payload_json, R"({"key":"m1","n":2})");
  EXPECT_EQ(r.comment, "c");
  EXPECT_EQ(r.objects[0].tags, std::vector<std::string>{"new"});

  // The closure holds the starting key itself plus what its "$ref" reaches.
  EXPECT_EQ(keys_of(c.get_closure("g1", e)), (std::vector<std::string>{"g1", "m1"}));

  // FORK with an empty payload copies the source's.
  r = c.fork("m1", {"f"}, "", "forked", "", e);
  ASSERT_TRUE(r.ok) << r.message;
  // Kept apart because r is overwritten next, and the key appears nowhere in the call's arguments.
  const std::string forked = r.key;
  EXPECT_NE(forked, "m1");
  r = c.get(forked, e);
  ASSERT_EQ(r.objects.size(), 1u);
  // The copied payload still says "m1" although the object is stored under another key.
  EXPECT_EQ(r.objects[0].payload_json, R"({"key":"m1","n":2})");
  EXPECT_EQ(r.comment, "forked");

  // DELETE of a referred-to key is refused and names the referrer.
  r = c.del("m1", e);
  EXPECT_EQ(r.error_code, ErrorCode::RESTRICTED);
  EXPECT_EQ(r.referrer_keys, std::vector<std::string>{"g1"});
  EXPECT_TRUE(c.get("m1", e).ok);

  // The new key comes from the payload, and the old one stops resolving.
  ASSERT_TRUE(c.rename(forked, R"({"key":"m2"})", {}, "", false, false, e).ok);
  EXPECT_TRUE(c.get("m2", e).ok);
  EXPECT_EQ(c.get(forked, e).error_code, ErrorCode::NOT_FOUND);

  // Batches: all or nothing, then overwrite.
  r = c.batch_put({item(ObjectKind::FILMS, R"({"key":"b1"})"), item(ObjectKind::FILMS, R"({"key":"b2"})")}, e);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"b1", "b2"}));
  // b3 is new and comes first, b1 exists from the batch before. The whole batch fails,
  // restricted_keys names b1 alone, and b3 is not stored.
  r = c.batch_put({item(ObjectKind::FILMS, R"({"key":"b3"})"), item(ObjectKind::FILMS, R"({"key":"b1"})")}, e);
  EXPECT_EQ(r.error_code, ErrorCode::ALREADY_EXISTS);
  EXPECT_EQ(r.restricted_keys, std::vector<std::string>{"b1"});
  EXPECT_EQ(c.get("b3", e).error_code, ErrorCode::NOT_FOUND);
  ASSERT_TRUE(c.batch_force_put({item(ObjectKind::FILMS, R"({"key":"b1","v":2})")}, e).ok);
  EXPECT_EQ(c.get("b1", e).objects.at(0).payload_json, R"({"key":"b1","v":2})");

  // BATCH_DELETE: m1 goes together with its referrer g1; missing keys are ignored.
  r = c.batch_delete({"m1", "g1", "b1", "missing"}, e);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_TRUE(r.restricted_keys.empty());
  for (const char* key : {"m1", "g1", "b1"}) EXPECT_EQ(c.get(key, e).error_code, ErrorCode::NOT_FOUND) << key;

  ASSERT_TRUE(c.del("b2", e).ok);
  EXPECT_EQ(c.get("b2", e).error_code, ErrorCode::NOT_FOUND);
  EXPECT_EQ(keys_of(c.list(ObjectKind::NONE, {}, e)), std::vector<std::string>{"m2"});
}

TEST(DevServerReadOnly, WritesAreRefused) {
  DevServer server({"--read-only"});
  Client c;
  std::string e;
  ASSERT_TRUE(c.connect("127.0.0.1", server.port(), e)) << e;
  EXPECT_EQ(c.access(e).access, "read-only");
  // The payload has no key, yet the expected answer is still PERMISSION_DENIED.
  Response r = c.put(ObjectKind::MATERIAL, {}, "{}", "", "", e);
  EXPECT_EQ(r.error_code, ErrorCode::PERMISSION_DENIED);
  EXPECT_FALSE(r.message.empty());
  EXPECT_TRUE(c.list(ObjectKind::NONE, {}, e).ok);
}

// The tool prints 64 hex digits first; the 65th byte of buf stays the terminator. A failed start
// or short output gives an empty string, which the caller's length check catches. The path must
// not contain a single quote.
std::string sha256_of(const std::string& path) {
  std::string cmd = "sha256sum '" + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  char buf[65] = {0};
  if (!p || fread(buf, 1, 64, p) != 64) buf[0] = 0;
  if (p) pclose(p);
  return buf;
}

TEST(DevServerRuntime, ManifestAndChunks) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string base = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/lumra_rt_XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, terminated buffer.
  std::vector<char> dir_buf(base.begin(), base.end());
  dir_buf.push_back('\0');
  ASSERT_NE(mkdtemp(dir_buf.data()), nullptr);
  const std::string dir = dir_buf.data();

  // One full chunk of 1048576 bytes plus a tail of 5. As 251 does not divide the chunk size, the
  // tail starts with 1048576 % 251 = 149, not 0, and cannot pass for the start of chunk 0.
  std::string package((1 << 20) + 5, '\0');
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i % 251);
  // The temporary stream closes at the end of the statement, so the bytes are on file before
  // sha256sum reads them.
  std::ofstream(dir + "/blob") << package;
  const std::string sha = sha256_of(dir + "/blob");
  ASSERT_EQ(sha.size(), 64u);
  ASSERT_EQ(std::rename((dir + "/blob").c_str(), (dir + "/" + sha).c_str()), 0);
  std::ofstream(dir + "/rt_key.json") << R"({"sha256":")" << sha << R"("})";

  {
    // The inner scope ends the server before its directory is removed.
    DevServer server({"--runtime-dir", dir});
    Client c;
    std::string e;
    ASSERT_TRUE(c.connect("127.0.0.1", server.port(), e)) << e;
    Response r = c.runtime_manifest("rt_key", e);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.payload_json, R"({"sha256":")" + sha + R"("})");
    EXPECT_EQ(c.runtime_manifest("Bad-Key", e).error_code, ErrorCode::NOT_FOUND);

    // Index 2 lies past the end and is expected to answer ok with an empty blob.
    const struct {
      unsigned int index;
      std::size_t from, size;
    } chunks[] = {{0, 0, 1 << 20}, {1, 1 << 20, 5}, {2, 0, 0}};
    for (const auto& ch : chunks) {
      SCOPED_TRACE(ch.index);
      r = c.runtime_chunk(sha, ch.index, e);
      ASSERT_TRUE(r.ok) << r.message;
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing a megabyte of bytes.
      EXPECT_TRUE(r.blob == package.substr(ch.from, ch.size));
    }
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

// The server going away mid-session: the call answers the transport text,
// the next one "not connected".
TEST(DevServerGone, CallAfterServerDiesDropsTheConnection) {
  DevServer server;
  Client c;
  std::string e;
  ASSERT_TRUE(c.connect("127.0.0.1", server.port(), e)) << e;
  ASSERT_TRUE(c.access(e).ok);
  // The process has been reaped when this returns, so the next call meets a closed peer.
  server.kill_now();
  e.clear();
  Response r = c.access(e);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error_code, ErrorCode::INTERNAL);
  // Which text appears depends on where the close is noticed: end of file on reading, connection
  // reset (104) or broken pipe (32).
  EXPECT_TRUE(e == "asio.misc 2" || e == "system 104" || e == "system 32") << e;
  EXPECT_EQ(r.message, e);
  e.clear();
  EXPECT_EQ(c.access(e).message, "not connected");
}

}  // namespace
