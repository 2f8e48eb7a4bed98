// Many connections at once, answers in order, bad input on one connection,
// and the command line.
#include <signal.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server_process.h"

namespace {

using namespace std::string_literals;
using lumra::ErrorCode;
using lumra::ObjectKind;
using lumra::Op;
using lumra::Request;
using lumra::Response;
using server_test::Connected;
using server_test::RawConnection;
using server_test::ServerProcess;

// Sets just the operation and the key. The ordering test needs the bare request, because it
// encodes and frames the bytes itself.
Request get_request(const std::string& key) {
  Request q;
  q.op = Op::GET;
  q.key = key;
  return q;
}

TEST(Connections, ManyClientsAtOnceEachGetTheirOwnAnswers) {
  ServerProcess server({"--seed", server_test::seed_file()});
  // 24 threads times 40 rounds gives 960 new objects, the number the final count adds to the
  // seeded ones.
  constexpr int kClients = 24, kRounds = 40;
  // The workers report through this counter, and the main thread asserts on it after joining them.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    // The thread number is copied because the loop goes on changing it; the server and the counter
    // are borrowed by reference and outlive the joined threads.
    threads.emplace_back([&, t] {
      lumra::Client client;
      std::string err;
      // A worker that cannot connect counts as one failure and skips its rounds, so the stored
      // total below falls short too.
      if (!client.connect("127.0.0.1", server.port(), err)) return void(++failures);
      for (int i = 0; i < kRounds; ++i) {
        // Thread 3 in round 17 uses c3_17, a name no other put shares. An answer delivered to the
        // wrong client therefore shows a foreign key or payload.
        const std::string key = "c" + std::to_string(t) + "_" + std::to_string(i);
        const std::string payload = "{\"key\":\"" + key + "\",\"i\":" + std::to_string(i) + "}";
        const Response put = client.put(ObjectKind::MATERIAL, {}, payload, "", "", err);
        const Response got = client.get(key, err);
        const Response seeded = client.get("air", err);
        // The size is tested before the first object is read, so an empty answer counts as a
        // failure instead of being indexed.
        if (!put.ok || put.key != key || got.objects.size() != 1 || got.objects[0].payload_json != payload || seeded.key != "air")
          ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  Connected c(server);
  // Listing over a new connection shows whether concurrent writes were lost, even if their own
  // answers looked right.
  EXPECT_EQ(c.client.list(ObjectKind::NONE, {}, c.err).objects.size(),
            server_test::kSeedObjects + kClients * kRounds);
}

TEST(Connections, RequestsSentTogetherAreAnsweredInOrder) {
  ServerProcess server({"--seed", server_test::seed_file()});
  RawConnection raw(server.port());
  // The missing key stands second, so an error answer has to take its own place in the sequence
  // without shifting the two after it.
  const char* keys[] = {"air", "missing_one", "si_pillar", "bk7_sellmeier"};
  std::string bytes;
  for (const char* key : keys) {
    const std::string payload = lumra::encode_request(get_request(key));
    const std::uint32_t n = static_cast<std::uint32_t>(payload.size());
    // The frame header is the payload length in four bytes, highest byte first: 258 becomes 00 00
    // 01 02.
    bytes += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    bytes += payload;
  }
  raw.send_bytes(bytes);  // all four in one write
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    Response r;
    boost::system::error_code ec;
    ASSERT_TRUE(raw.receive(r, ec)) << ec.message();
    // A failed lookup is expected to leave the key empty, so the second answer is recognised by
    // its lack of a key and by its failed status.
    EXPECT_EQ(r.key, std::string(key) == "missing_one" ? "" : key);
    EXPECT_EQ(r.ok, std::string(key) != "missing_one");
  }
}

TEST(BadInput, UndecodableRequestsAreRefusedAndTheConnectionGoesOn) {
  ServerProcess server({"--seed", server_test::seed_file()});
  RawConnection raw(server.port());
  // A leading byte is the field number times eight plus the wire type. 0x1a is field 3 with a
  // length; 05 then promises five bytes, but two follow.
  const std::string bad[] = {
      "\x08"s,                                                  // varint cut short
      "\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"s,      // varint over ten bytes
      "\x1a\x05\x61\x62"s,                                      // key longer than the frame
      "\x0b"s,                                                  // group wire type
      "\x4a\x03\x0a\x05\x61"s,                                  // broken nested item
      "\x08\x01\x3a\x02\x7b"s,                                  // PUT whose payload is cut
  };
  // The frames themselves have correct lengths, so the server can find the next one although it
  // cannot decode the current one. That is why one connection serves the whole table.
  for (const auto& payload : bad) {
    SCOPED_TRACE(payload.size());
    raw.send_frame(payload);
    Response r;
    boost::system::error_code ec;
    ASSERT_TRUE(raw.receive(r, ec)) << ec.message();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error_code, ErrorCode::INVALID_ARGUMENT);
    EXPECT_FALSE(r.message.empty());
  }
  // The empty frame is a valid default request: operation 0.
  raw.send_frame("");
  Response r;
  boost::system::error_code ec;
  ASSERT_TRUE(raw.receive(r, ec));
  EXPECT_EQ(r.error_code, ErrorCode::INVALID_ARGUMENT);

  Request list;
  list.op = Op::LIST;
  // The listing uses the same connection, so it also shows that the connection survived the
  // refusals.
  EXPECT_EQ(raw.call(list).objects.size(), server_test::kSeedObjects);  // nothing was stored
}

TEST(BadInput, AnOversizeHeaderClosesOnlyThatConnection) {
  ServerProcess server({"--seed", server_test::seed_file()});
  // Opened before the bad peers arrive and used again after them, to show that an established
  // connection is unaffected.
  Connected other(server);
  ASSERT_TRUE(other.client.access(other.err).ok);

  struct Row {
    const char* name;
    std::string bytes;
  };
  // 0x10000001 is 268,435,457, one more than 2 to the 28th. The s suffix keeps the zero bytes; a
  // plain character pointer would end the string after 0x10.
  const Row rows[] = {
      {"header one past the limit", "\x10\x00\x00\x01"s},
      {"largest header", "\xff\xff\xff\xff"s},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RawConnection raw(server.port());
    raw.send_bytes(row.bytes);
    Response r;
    boost::system::error_code ec;
    // The refusal is a plain close: no answer frame arrives, and the read ends with end of file.
    EXPECT_FALSE(raw.receive(r, ec));
    EXPECT_EQ(ec, boost::asio::error::eof);
  }
  // Peers that vanish mid-header or mid-payload end only their own connection.
  {
    RawConnection raw(server.port());
    raw.send_bytes("\x00\x00"s);
  }
  {
    RawConnection raw(server.port());
    // The header announces 16 bytes and two follow, so the server is left waiting for 14 when the
    // peer goes away.
    raw.send_bytes("\x00\x00\x00\x10\x08\x02"s);
  }
  EXPECT_TRUE(other.client.access(other.err).ok) << other.err;
  Connected fresh(server);
  EXPECT_EQ(fresh.client.get("air", fresh.err).key, "air");
}

TEST(CommandLine, UsageErrorsExitWithTwo) {
  struct Row {
    std::vector<std::string> args;
    int code;
  };
  // 65536 is one above the largest 16-bit port, and 12ab begins with a valid number, so a parser
  // that stops at the first letter would accept it.
  const Row rows[] = {
      {{"--bogus"}, 2},
      {{"--port"}, 2},
      {{"--port", "65536"}, 2},
      {{"--port", "-1"}, 2},
      {{"--port", "12ab"}, 2},
      {{"--host", "not an address"}, 2},
      {{"--db"}, 2},
      {{"extra"}, 2},
      {{"--help"}, 0},
      {{"-h"}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[0]);
    std::string out, err;
    EXPECT_EQ(server_test::run_to_exit(row.args, out, err), row.code);
    // Standard output stays empty for help as well, since the usage text is looked for on standard
    // error in both kinds of row.
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("usage: lumra_devserver"), std::string::npos) << err;
  }
}

TEST(CommandLine, FirstLineIsThePortAndTermStopsCleanly) {
  ServerProcess server;
  EXPECT_GT(server.port(), 0);
  Connected c(server);
  EXPECT_TRUE(c.client.access(c.err).ok);
  // The client is still connected when the signal is sent, so an open connection must not keep the
  // process from ending with status 0.
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

}  // namespace
