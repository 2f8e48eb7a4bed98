// Frames over real loopback sockets, blocking and asynchronous.
#include <dlfcn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "lumra_client.h"
#include "test_util.h"

using namespace lumra;
using boost::asio::ip::tcp;
using boost::system::error_code;
using lumra_test::hex;
using lumra_test::joined;
using lumra_test::SocketPair;
using lumra_test::unhex;

// ---------------------------------------------------------- send counting
//
// The test binary interposes the send calls of libc so that it can count the
// system calls one frame costs on a watched descriptor and see their flags.

namespace {

std::atomic<int> g_watched_fd{-1};
std::atomic<int> g_send_calls{0};
std::atomic<int> g_sends_without_nosignal{0};

void note_send(int fd, int flags) {
  if (fd != g_watched_fd.load()) return;
  ++g_send_calls;
  if ((flags & MSG_NOSIGNAL) == 0) ++g_sends_without_nosignal;
}

template <class Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t sendmsg(int fd, const struct msghdr* msg, int flags) {
  static auto fn = real<ssize_t (*)(int, const struct msghdr*, int)>("sendmsg");
  note_send(fd, flags);
  return fn(fd, msg, flags);
}

extern "C" ssize_t send(int fd, const void* buf, size_t len, int flags) {
  static auto fn = real<ssize_t (*)(int, const void*, size_t, int)>("send");
  note_send(fd, flags);
  return fn(fd, buf, len, flags);
}

extern "C" ssize_t write(int fd, const void* buf, size_t len) {
  static auto fn = real<ssize_t (*)(int, const void*, size_t)>("write");
  note_send(fd, 0);
  return fn(fd, buf, len);
}

extern "C" ssize_t writev(int fd, const struct iovec* iov, int count) {
  static auto fn = real<ssize_t (*)(int, const struct iovec*, int)>("writev");
  note_send(fd, 0);
  return fn(fd, iov, count);
}

namespace {

struct SendWatch {
  explicit SendWatch(tcp::socket& s) {
    g_send_calls = 0;
    g_sends_without_nosignal = 0;
    g_watched_fd = s.native_handle();
  }
  ~SendWatch() { g_watched_fd = -1; }
};

std::atomic<int> g_sigpipes{0};

// Counts SIGPIPE instead of dying of it, for as long as it lives.
struct SigpipeCounter {
  struct sigaction old {};
  SigpipeCounter() {
    g_sigpipes = 0;
    struct sigaction sa {};
    sa.sa_handler = [](int) { ++g_sigpipes; };
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, &old);
  }
  ~SigpipeCounter() { sigaction(SIGPIPE, &old, nullptr); }
};

std::string raw_read(tcp::socket& s, std::size_t n) {
  std::string out(n, '\0');
  boost::asio::read(s, boost::asio::buffer(&out[0], n));
  return out;
}

void raw_write(tcp::socket& s, const std::string& bytes) {
  boost::asio::write(s, boost::asio::buffer(bytes));
}

// Starts one asynchronous frame operation and runs the pair's io_context until
// it is done; its callback must have run exactly once.
template <class Start>
error_code run_once(SocketPair& p, Start start) {
  error_code result = boost::asio::error::would_block;
  int calls = 0;
  start([&](const error_code& ec) {
    result = ec;
    ++calls;
  });
  p.io.restart();
  p.io.run();
  EXPECT_EQ(calls, 1);
  return result;
}

error_code async_read(SocketPair& p, tcp::socket& s, std::string& out) {
  return run_once(p, [&](FrameCallback done) { async_read_frame(s, out, std::move(done)); });
}

error_code async_write(SocketPair& p, tcp::socket& s, std::string payload) {
  return run_once(p, [&](FrameCallback done) {
    async_write_frame(s, std::move(payload), std::move(done));
  });
}

error_code async_write(SocketPair& p, tcp::socket& s, EncodedPieces payload) {
  return run_once(p, [&](FrameCallback done) {
    async_write_frame(s, std::move(payload), std::make_shared<int>(0), std::move(done));
  });
}

// ----------------------------------------------------------------- tests

TEST(Frame, EmptyFrameIsTheHeaderAlone) {
  SocketPair p;
  error_code ec;
  ASSERT_TRUE(write_frame(p.a, "", ec)) << ec;
  EXPECT_EQ(hex(raw_read(p.b, 4)), "00 00 00 00");
  ASSERT_FALSE(async_write(p, p.a, ""));
  EXPECT_EQ(hex(raw_read(p.b, 4)), "00 00 00 00");
}

// The reader must not wait for bytes after an empty frame: the writer's
// shutdown right behind it would turn any further read into eof.
TEST(Frame, EmptyFrameReadsBackWithoutWaiting) {
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "sync");
    SocketPair p;
    raw_write(p.b, unhex("00 00 00 00"));
    p.b.shutdown(tcp::socket::shutdown_send);
    std::string out = "previous";
    error_code ec;
    if (async) {
      ec = async_read(p, p.a, out);
    } else {
      EXPECT_TRUE(read_frame(p.a, out, ec));
    }
    EXPECT_FALSE(ec) << ec;
    EXPECT_EQ(out, "");
  }
}

TEST(Frame, SyncAndAsyncWritersPutTheSameBytesOnTheWire) {
  SocketPair p;
  error_code ec;
  ASSERT_TRUE(write_frame(p.a, "one", ec));
  ASSERT_FALSE(async_write(p, p.a, "one"));
  EXPECT_EQ(hex(raw_read(p.b, 7)), "00 00 00 03 6F 6E 65");
  EXPECT_EQ(hex(raw_read(p.b, 7)), "00 00 00 03 6F 6E 65");
}

// Frames back to back come out as separate payloads in order, whichever
// reader takes them.
TEST(Frame, BackToBackFramesReadInOrder) {
  SocketPair p;
  const std::vector<std::string> payloads = {"first", "", std::string(70000, 'x'), "last"};
  std::thread writer([&] {
    error_code ec;
    for (const auto& s : payloads) ASSERT_TRUE(write_frame(p.b, s, ec)) << ec;
  });
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    std::string out;
    error_code ec;
    if (i % 2 == 0) {
      EXPECT_TRUE(read_frame(p.a, out, ec)) << ec;
    } else {
      ec = async_read(p, p.a, out);
    }
    EXPECT_FALSE(ec) << i;
    EXPECT_EQ(out, payloads[i]) << i;
  }
  writer.join();
}

// Headers crafted by hand: what the reader accepts and refuses, sync and async.
TEST(Frame, ReaderChecksTheAnnouncedLength) {
  const struct {
    const char* name;
    std::string bytes;
    bool ok;
    std::size_t size;
  } cases[] = {
      {"256_bytes", unhex("00 00 01 00") + std::string(256, '\x5A'), true, 256},
      {"one_byte", unhex("00 00 00 01 07"), true, 1},
      {"limit_plus_one", unhex("10 00 00 01"), false, 0},
      {"largest_header", unhex("FF FF FF FF"), false, 0},
  };
  for (const auto& c : cases) {
    for (bool async : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (async ? " async" : " sync"));
      SocketPair p;
      raw_write(p.b, c.bytes);
      std::string out = "previous";
      error_code ec;
      if (async) {
        ec = async_read(p, p.a, out);
      } else {
        EXPECT_EQ(read_frame(p.a, out, ec), c.ok);
      }
      if (c.ok) {
        EXPECT_FALSE(ec) << ec;
        EXPECT_EQ(hex(out), hex(c.bytes.substr(4)));
      } else {
        EXPECT_EQ(ec, boost::asio::error::message_size);
        EXPECT_EQ(system_error_utf8(ec), "system 90");
        EXPECT_EQ(out, "previous");
      }
    }
  }
}

// A partial frame is never delivered: the peer's close inside the header or
// the payload is end of stream.
TEST(Frame, PeerClosingMidFrameIsEof) {
  const struct {
    const char* name;
    const char* hex;
    bool out_untouched;
  } cases[] = {
      {"nothing", "", true},
      {"two_header_bytes", "00 00", true},
      {"half_the_payload", "00 00 00 0A 01 02 03 04 05", false},
  };
  for (const auto& c : cases) {
    for (bool async : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (async ? " async" : " sync"));
      SocketPair p;
      raw_write(p.b, unhex(c.hex));
      p.b.close();
      std::string out = "previous";
      error_code ec;
      if (async) {
        ec = async_read(p, p.a, out);
      } else {
        EXPECT_FALSE(read_frame(p.a, out, ec));
      }
      EXPECT_EQ(ec, boost::asio::error::eof);
      EXPECT_EQ(system_error_utf8(ec), "asio.misc 2");
      if (c.out_untouched) {
        EXPECT_EQ(out, "previous");
      }
    }
  }
}

// Writing into a connection the peer has closed fails with an error code;
// no SIGPIPE is raised.
TEST(Frame, WriteToClosedPeerFailsWithoutSigpipe) {
  SigpipeCounter counter;
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "sync");
    SocketPair p;
    p.b.close();
    error_code ec;
    for (int i = 0; i < 1000 && !ec; ++i) {
      if (async) {
        ec = async_write(p, p.a, std::string(1000, 'w'));
      } else {
        write_frame(p.a, std::string(1000, 'w'), ec);
      }
      if (!ec) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(ec);
    const std::string text = system_error_utf8(ec);
    EXPECT_TRUE(text == "system 32" || text == "system 104") << text;
  }
  EXPECT_EQ(g_sigpipes.load(), 0);
}

TEST(Frame, SocketNotOpenIsBadDescriptor) {
  boost::asio::io_context io;
  tcp::socket s(io);
  error_code ec;
  std::string out = "previous";
  EXPECT_FALSE(write_frame(s, "x", ec));
  EXPECT_EQ(system_error_utf8(ec), "system 9");
  ec.clear();
  EXPECT_FALSE(read_frame(s, out, ec));
  EXPECT_EQ(system_error_utf8(ec), "system 9");
  EXPECT_EQ(out, "previous");

  // The asynchronous twins report it through the callback, never inside the call.
  std::vector<std::string> seen;
  async_write_frame(s, "x", [&](const error_code& e) { seen.push_back("w " + system_error_utf8(e)); });
  async_read_frame(s, out, [&](const error_code& e) { seen.push_back("r " + system_error_utf8(e)); });
  EXPECT_TRUE(seen.empty());
  io.run();
  EXPECT_EQ(seen, (std::vector<std::string>{"w system 9", "r system 9"}));
}

// One frame is one system call: header and payload leave together (two
// writes would hold the payload back behind the header's acknowledgement).
TEST(Frame, OneGatherWritePerFrameWithNoSignal) {
  const struct {
    const char* name;
    std::size_t size;
    bool async;
  } cases[] = {
      {"empty_sync", 0, false}, {"small_sync", 1, false}, {"kib_sync", 1000, false},
      {"empty_async", 0, true}, {"small_async", 1, true}, {"kib_async", 1000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair p;
    const std::string payload(c.size, 'p');
    {
      SendWatch watch(p.a);
      if (c.async) {
        EXPECT_FALSE(async_write(p, p.a, payload));
      } else {
        error_code ec;
        EXPECT_TRUE(write_frame(p.a, payload, ec)) << ec;
      }
      EXPECT_EQ(g_send_calls.load(), 1);
      EXPECT_EQ(g_sends_without_nosignal.load(), 0);
    }
    std::string out;
    error_code ec;
    EXPECT_TRUE(read_frame(p.b, out, ec)) << ec;
    EXPECT_EQ(out, payload);
  }
}

// A payload in pieces: texts at the start, between bytes, side by side and at the
// end all arrive in place, in one gather write.
TEST(Frame, PiecesArriveInPlaceInOneGatherWrite) {
  const std::string t1 = "TEXT1", t2 = "22", t3(1000, '3');
  const struct {
    const char* name;
    EncodedPieces pieces;
  } cases[] = {
      {"bytes_only", {"abc", {}}},
      {"text_only", {"", {{0, t1}}}},
      {"start_middle_end", {"abcd", {{0, t1}, {2, t2}, {4, t3}}}},
      {"side_by_side", {"ab", {{1, t1}, {1, t2}, {1, t3}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair p;
    {
      SendWatch watch(p.a);
      EXPECT_FALSE(async_write(p, p.a, c.pieces));
      EXPECT_EQ(g_send_calls.load(), 1);
      EXPECT_EQ(g_sends_without_nosignal.load(), 0);
    }
    std::string out;
    error_code ec;
    EXPECT_TRUE(read_frame(p.b, out, ec)) << ec;
    EXPECT_EQ(out, joined(c.pieces));
    EXPECT_EQ(out.size(), c.pieces.size());
  }
}

// The limit is inclusive on both sides. This is the one test that moves a
// frame of the full size (about 512 MiB at its peak).
TEST(FrameLimit, ExactlyTheLimitPassesOneByteMoreIsRefused) {
  SocketPair p;
  {
    std::string over(kMaxFrameBytes + 1, 'z');
    error_code ec;
    EXPECT_FALSE(write_frame(p.a, over, ec));
    EXPECT_EQ(ec, boost::asio::error::message_size);

    bool called = false;
    async_write_frame(p.a, std::move(over), [&](const error_code& e) {
      EXPECT_EQ(e, boost::asio::error::message_size);
      EXPECT_FALSE(called);
      called = true;
    });
    EXPECT_TRUE(called);  // before the function returned

    // In pieces, the texts count: one byte over the limit in all.
    const std::string text(kMaxFrameBytes / 2, 'z');
    called = false;
    async_write_frame(p.a, EncodedPieces{"z", {{0, text}, {1, text}}}, nullptr,
                      [&](const error_code& e) {
                        EXPECT_EQ(e, boost::asio::error::message_size);
                        called = true;
                      });
    EXPECT_TRUE(called);
    p.io.restart();
    p.io.run();
  }
  // Nothing of the refused frames reached the wire: the next frame is first.
  error_code ec;
  ASSERT_TRUE(write_frame(p.a, "after", ec));
  std::string out;
  ASSERT_TRUE(read_frame(p.b, out, ec)) << ec;
  EXPECT_EQ(out, "after");

  std::string exact(kMaxFrameBytes, 'q');
  exact.back() = 'e';
  std::thread writer([&] {
    error_code wec;
    EXPECT_TRUE(write_frame(p.a, exact, wec)) << wec;
  });
  EXPECT_TRUE(read_frame(p.b, out, ec)) << ec;
  writer.join();
  EXPECT_EQ(out.size(), kMaxFrameBytes);
  EXPECT_TRUE(out == exact);
}

}  // namespace
