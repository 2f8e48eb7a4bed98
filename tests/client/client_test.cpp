// lumra::Client against a small fake server on loopback that records each
// request frame and answers with canned bytes.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "lumra_client.h"
#include "test_util.h"

using namespace lumra;
using boost::asio::ip::tcp;
using boost::system::error_code;
using lumra_test::hex;
using lumra_test::unhex;

namespace {

// What the fake server does with one request.
struct Answer {
  enum Kind { Frame, Raw, Close } kind = Frame;
  std::string bytes;  // the payload of the frame, or raw bytes sent before closing
};

Answer frame_of(const Response& r) { return {Answer::Frame, encode_response(r)}; }
Answer raw(const std::string& hex_bytes) { return {Answer::Raw, unhex(hex_bytes)}; }
Answer close_connection() { return {Answer::Close, ""}; }

Response ok_response() {
  Response r;
  r.ok = true;
  return r;
}

// Accepts connections one after another; for each request frame it takes the
// next answer of the script (or ok when the script is done).
class FakeServer {
 public:
  explicit FakeServer(std::vector<Answer> script = {})
      : acceptor_(io_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)),
        script_(std::move(script)) {
    thread_ = std::thread([this] { serve(); });
  }
  // A blocking accept is not woken by closing the acceptor: a last
  // connection of our own wakes it.
  ~FakeServer() {
    error_code ignored;
    stopping_ = true;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (peer_) peer_->shutdown(tcp::socket::shutdown_both, ignored);
    }
    boost::asio::io_context io;
    tcp::socket waker(io);
    waker.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }

  unsigned short port() const { return acceptor_.local_endpoint().port(); }

  // Request payloads received so far, as hex, tagged with the connection number.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  int connections() {
    std::lock_guard<std::mutex> lock(mu_);
    return connections_;
  }

 private:
  void serve() {
    std::size_t next = 0;
    for (;;) {
      auto peer = std::make_shared<tcp::socket>(io_);
      error_code ec;
      acceptor_.accept(*peer, ec);
      if (ec || stopping_) return;
      int conn;
      {
        std::lock_guard<std::mutex> lock(mu_);
        peer_ = peer;
        conn = ++connections_;
      }
      for (;;) {
        std::string request;
        if (!read_frame(*peer, request, ec)) break;
        {
          std::lock_guard<std::mutex> lock(mu_);
          requests_.push_back(std::to_string(conn) + ": " + hex(request));
        }
        const Answer a = next < script_.size() ? script_[next++] : frame_of(ok_response());
        if (a.kind == Answer::Close) break;
        if (a.kind == Answer::Raw) {  // raw bytes end the connection
          boost::asio::write(*peer, boost::asio::buffer(a.bytes), ec);
          break;
        } else {
          write_frame(*peer, a.bytes, ec);
        }
      }
      std::lock_guard<std::mutex> lock(mu_);
      peer->close(ec);
      peer_.reset();
    }
  }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<Answer> script_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mu_;
  std::shared_ptr<tcp::socket> peer_;
  std::vector<std::string> requests_;
  int connections_ = 0;
};

// A loopback port on which nothing listens.
unsigned short free_port() {
  boost::asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

void expect_failure(const Response& r, const std::string& err, const std::string& text) {
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error_code, ErrorCode::INTERNAL);
  EXPECT_EQ(r.message, text);
  EXPECT_EQ(err, text);
  // Nothing else is filled in a failure of the client's own.
  Response only = r;
  only.message.clear();
  only.error_code = ErrorCode::OK;
  EXPECT_EQ(encode_response(only), "");
}

// ------------------------------------------------------------ not connected

TEST(Client, NeverConnectedAnswersNotConnected) {
  Client c;
  std::string err;
  expect_failure(c.get("k", err), err, "not connected");
  err.clear();
  expect_failure(c.access(err), err, "not connected");
  c.close();
  c.close();
}

TEST(Client, ConnectRefusedLeavesTheClientUnconnected) {
  Client c;
  std::string err;
  EXPECT_FALSE(c.connect("127.0.0.1", free_port(), err));
  EXPECT_EQ(err, "system 111");
  c.close();
  err.clear();
  expect_failure(c.get("k", err), err, "not connected");
}

TEST(Client, ConnectWithEmptyHostReachesLoopback) {
  FakeServer server;
  Client c;
  std::string err = "untouched";
  ASSERT_TRUE(c.connect("", server.port(), err));
  EXPECT_EQ(err, "untouched");
  EXPECT_TRUE(c.access(err).ok);
  EXPECT_EQ(err, "untouched");
}

TEST(Client, ConnectUnknownHostIsAResolverError) {
  Client c;
  std::string err;
  EXPECT_FALSE(c.connect("no-such-host.invalid", 1, err));
  EXPECT_EQ(err.rfind("asio.", 0), 0u) << err;
  expect_failure(c.get("k", err), err, "not connected");
}

// A new connect drops the old connection first, even when it then fails.
TEST(Client, ReconnectClosesTheOldConnection) {
  FakeServer server;
  Client c;
  std::string err;
  ASSERT_TRUE(c.connect("127.0.0.1", server.port(), err));
  EXPECT_TRUE(c.get("a", err).ok);
  EXPECT_FALSE(c.connect("127.0.0.1", free_port(), err));
  EXPECT_EQ(err, "system 111");
  expect_failure(c.get("b", err), err, "not connected");
  ASSERT_TRUE(c.connect("127.0.0.1", server.port(), err));
  EXPECT_TRUE(c.get("c", err).ok);
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"1: 08 02 1A 01 61", "2: 08 02 1A 01 63"}));
}

// ------------------------------------------------------------ request bytes

struct MethodCase {
  const char* name;
  std::function<Response(Client&, std::string&)> call;
  const char* request_hex;
};

BatchPutItem item(ObjectKind kind, std::vector<std::string> tags, std::string comment,
                  std::string provenance, std::string payload) {
  BatchPutItem i;
  i.kind = kind;
  i.tags = std::move(tags);
  i.comment = std::move(comment);
  i.provenance_json = std::move(provenance);
  i.payload_json = std::move(payload);
  return i;
}

const std::vector<MethodCase> kMethods = {
    {"get", [](Client& c, std::string& e) { return c.get("k", e); }, "08 02 1A 01 6B"},
    {"del", [](Client& c, std::string& e) { return c.del("k", e); }, "08 03 1A 01 6B"},
    {"get_closure", [](Client& c, std::string& e) { return c.get_closure("k", e); },
     "08 06 1A 01 6B"},
    {"access", [](Client& c, std::string& e) { return c.access(e); }, "08 0A"},
    {"runtime_manifest", [](Client& c, std::string& e) { return c.runtime_manifest("m", e); },
     "08 0C 1A 01 6D"},
    {"runtime_chunk_0", [](Client& c, std::string& e) { return c.runtime_chunk("m", 0, e); },
     "08 0D 1A 01 6D"},
    {"runtime_chunk_3", [](Client& c, std::string& e) { return c.runtime_chunk("m", 3, e); },
     "08 0D 1A 01 6D 40 03"},
    {"runtime_chunk_max",
     [](Client& c, std::string& e) { return c.runtime_chunk("m", 0xFFFFFFFFu, e); },
     "08 0D 1A 01 6D 40 FF FF FF FF 0F"},
    {"put",
     [](Client& c, std::string& e) {
       return c.put(ObjectKind::MATERIAL, {"a", ""}, "{}", "c", "p", e);
     },
     "08 01 10 01 22 01 61 22 00 2A 01 63 32 01 70 3A 02 7B 7D"},
    {"put_empty_members",
     [](Client& c, std::string& e) { return c.put(ObjectKind::FILMS, {}, "", "", "", e); },
     "08 01 10 03"},
    {"batch_delete", [](Client& c, std::string& e) { return c.batch_delete({"a", "", "b"}, e); },
     "08 0E 52 01 61 52 00 52 01 62"},
    {"list", [](Client& c, std::string& e) { return c.list(ObjectKind::FILMS, {"t"}, e); },
     "08 04 10 03 22 01 74"},
    {"list_every_kind", [](Client& c, std::string& e) { return c.list(ObjectKind::NONE, {}, e); },
     "08 04"},
    {"edit_both_flags",
     [](Client& c, std::string& e) { return c.edit("k", "{}", {"t"}, "c", true, true, e); },
     "08 05 1A 01 6B 22 01 74 2A 01 63 3A 02 7B 7D 40 03"},
    {"edit_no_flags",
     [](Client& c, std::string& e) { return c.edit("k", "{}", {"t"}, "c", false, false, e); },
     "08 05 1A 01 6B 3A 02 7B 7D"},
    {"edit_tags_given_empty",
     [](Client& c, std::string& e) { return c.edit("k", "", {}, "c", true, false, e); },
     "08 05 1A 01 6B 40 01"},
    {"edit_comment_given_empty",
     [](Client& c, std::string& e) { return c.edit("k", "", {"t"}, "", false, true, e); },
     "08 05 1A 01 6B 40 02"},
    {"fork",
     [](Client& c, std::string& e) { return c.fork("k", {"t"}, "{}", "c", "p", e); },
     "08 07 1A 01 6B 22 01 74 2A 01 63 32 01 70 3A 02 7B 7D"},
    {"rename_tags_given",
     [](Client& c, std::string& e) { return c.rename("k", "x", {"t"}, "c", true, false, e); },
     "08 08 1A 01 6B 22 01 74 3A 01 78 40 01"},
    {"rename_comment_given",
     [](Client& c, std::string& e) { return c.rename("k", "", {"t"}, "c", false, true, e); },
     "08 08 1A 01 6B 2A 01 63 40 02"},
    {"batch_put",
     [](Client& c, std::string& e) {
       return c.batch_put({item(ObjectKind::GEOMETRY, {}, "", "", "x"), BatchPutItem()}, e);
     },
     "08 09 4A 05 08 02 2A 01 78 4A 00"},
    {"batch_force_put",
     [](Client& c, std::string& e) {
       return c.batch_force_put({item(ObjectKind::MATERIAL, {"t"}, "c", "p", "y")}, e);
     },
     "08 0B 4A 0E 08 01 12 01 74 1A 01 63 22 01 70 2A 01 79"},
};

// Every method sends one frame with exactly these bytes, on one connection,
// and hands back the server's answer.
TEST(Client, EachMethodSendsItsRequest) {
  FakeServer server;
  Client c;
  std::string err;
  ASSERT_TRUE(c.connect("127.0.0.1", server.port(), err));
  std::vector<std::string> want;
  for (const auto& m : kMethods) {
    SCOPED_TRACE(m.name);
    err = "untouched";
    const Response r = m.call(c, err);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(err, "untouched");
    want.push_back(std::string("1: ") + m.request_hex);
  }
  const auto got = server.requests();
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << kMethods[i].name;
}

// ----------------------------------------------------------- the answers

// A refusal of the server comes back as it was sent; err is left alone and
// the connection goes on.
TEST(Client, ServerRefusalComesBackUnchanged) {
  Response refusal;
  refusal.error_code = ErrorCode::NOT_FOUND;
  refusal.message = "no such key";
  refusal.restricted_keys = {"k"};
  Response full;
  full.ok = true;
  full.key = "k";
  full.blob = std::string("\0\1", 2);
  ObjectInfo o;
  o.key = "k";
  o.tags = {"t"};
  full.objects = {o};
  FakeServer server({frame_of(refusal), frame_of(full)});
  Client c;
  std::string err;
  ASSERT_TRUE(c.connect("127.0.0.1", server.port(), err));
  err = "previous";
  EXPECT_EQ(hex(encode_response(c.get("k", err))), hex(encode_response(refusal)));
  EXPECT_EQ(err, "previous");
  EXPECT_EQ(hex(encode_response(c.get("k", err))), hex(encode_response(full)));
  EXPECT_EQ(err, "previous");
  EXPECT_EQ(server.connections(), 1);
}

// A failed exchange answers with the client's own text and drops the
// connection: the next call is "not connected" and sends nothing.
TEST(Client, FailedExchangeDropsTheConnection) {
  const struct {
    const char* name;
    Answer answer;
    const char* text;
  } cases[] = {
      {"server_closes", close_connection(), "asio.misc 2"},
      {"undecodable_answer", {Answer::Frame, unhex("0B")}, "decode response failed"},
      {"nested_undecodable", {Answer::Frame, unhex("08 01 32 01 0F")}, "decode response failed"},
      {"answer_over_the_limit", raw("10 00 00 01"), "system 90"},
      {"answer_cut_short", raw("00 00 00 05 08"), "asio.misc 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({c.answer});
    Client client;
    std::string err;
    ASSERT_TRUE(client.connect("127.0.0.1", server.port(), err));
    err.clear();
    expect_failure(client.get("k", err), err, c.text);
    err.clear();
    expect_failure(client.get("k", err), err, "not connected");
    EXPECT_EQ(server.requests().size(), 1u);
    // The client can connect again afterwards.
    ASSERT_TRUE(client.connect("127.0.0.1", server.port(), err));
    EXPECT_TRUE(client.access(err).ok);
  }
}

// Runs the capped client (capped_client.cpp) on port with headroom bytes; answers what it
// printed, or what became of it when it did not end within 30 s.
std::string capped_client(unsigned short port, std::size_t headroom) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    const std::string port_text = std::to_string(port);
    const std::string headroom_text = std::to_string(headroom);
    execl(LUMRA_CAPPED_CLIENT_PATH, LUMRA_CAPPED_CLIENT_PATH, port_text.c_str(),
          headroom_text.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      close(fds[0]);
      return "the client hung";
    }
    usleep(20000);
  }
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fds[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    out += "exit status " + std::to_string(status);
  return out;
}

// An answer the client has no memory for drops the connection like any other failure:
// the next call answers "not connected" and never reads from the middle of the answer.
TEST(Client, AnswerWithoutMemoryDropsTheConnection) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer ends the process where new would throw std::bad_alloc";
#endif
  constexpr std::size_t kHeadroom = 64u << 20;
  Response large_text;  // the frame's buffer cannot be had
  large_text.ok = true;
  large_text.payload_json.assign(2 * kHeadroom, 'x');
  Response many_texts;  // the frame can, the texts decoded from it cannot
  many_texts.ok = true;
  for (std::string* text : {&many_texts.message, &many_texts.key, &many_texts.payload_json,
                            &many_texts.comment})
    text->assign(12u << 20, 'y');
  const struct {
    const char* name;
    const Response* answer;
  } cases[] = {{"frame buffer", &large_text}, {"decoded texts", &many_texts}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    FakeServer server({frame_of(*row.answer)});
    EXPECT_EQ(capped_client(server.port(), kHeadroom), "out of memory\nnot connected\n");
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// A request that encodes to more than one frame is refused before anything is
// sent; the connection stays and the next request goes through on it.
TEST(Client, RequestOverOneFrameIsRefusedAndTheConnectionStays) {
  FakeServer server;
  Client c;
  std::string err;
  ASSERT_TRUE(c.connect("127.0.0.1", server.port(), err));
  const std::string payload(kMaxFrameBytes, 'x');  // with its field key: over the limit
  const Response r = c.put(ObjectKind::GEOMETRY, {}, payload, "", "", err);
  // op (2 bytes), kind (2), the payload's field key (1) and length (5)
  const std::string size = std::to_string(kMaxFrameBytes + 10);
  expect_failure(r, err, "request too large for one frame: " + size +
                             " bytes, at most 268435456 bytes");
  err = "untouched";
  EXPECT_TRUE(c.get("k", err).ok);
  EXPECT_EQ(err, "untouched");
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"1: 08 02 1A 01 6B"}));
}

TEST(Client, DestructorClosesTheConnection) {
  FakeServer server;
  {
    Client c;
    std::string err;
    ASSERT_TRUE(c.connect("127.0.0.1", server.port(), err));
    EXPECT_TRUE(c.access(err).ok);
  }
  // The server saw the close and takes the next connection.
  Client c;
  std::string err;
  ASSERT_TRUE(c.connect("127.0.0.1", server.port(), err));
  EXPECT_TRUE(c.access(err).ok);
  EXPECT_EQ(server.connections(), 2);
}

}  // namespace
