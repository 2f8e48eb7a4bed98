// Starting the real lumra_devserver for a test, and talking to it raw.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include <filesystem>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "lumra_client.h"

namespace server_test {

// Path of the seed file shipped with the server.
std::string seed_file();

// Number of objects in the sample data set of seed_file().
inline constexpr std::size_t kSeedObjects = 26;

// A running lumra_devserver started with "--port 0" and args; the constructor
// returns once the server has printed its port. The destructor kills it.
class ServerProcess {
 public:
  explicit ServerProcess(const std::vector<std::string>& args = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  unsigned short port() const { return port_; }
  // Sends sig and waits: the exit code, or 128 + signal when killed by one.
  int stop(int sig);

 private:
  pid_t pid_ = -1;
  unsigned short port_ = 0;
};

// Runs lumra_devserver with args until it exits; returns the exit code and
// what it wrote to standard output and standard error.
int run_to_exit(const std::vector<std::string>& args, std::string& out, std::string& err);

// A test on a database file of its own, db_, in a fresh directory dir_ named after the test
// and removed after it.
class StoreFile : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path dir_;
  std::string db_;
};

// One item of a batch put.
inline lumra::BatchPutItem item(lumra::ObjectKind kind, const std::string& payload,
                                std::vector<std::string> tags = {}) {
  lumra::BatchPutItem i;
  i.kind = kind;
  i.payload_json = payload;
  i.tags = std::move(tags);
  return i;
}

// A lumra::Client connected to the server (fails the test when it cannot).
struct Connected {
  explicit Connected(const ServerProcess& server);
  lumra::Client client;
  std::string err;
};

// A blocking socket for raw frames.
class RawConnection {
 public:
  explicit RawConnection(unsigned short port);
  void send_bytes(const std::string& bytes);
  void send_frame(const std::string& payload);
  // One response frame, decoded; false on a transport or decode failure.
  bool receive(lumra::Response& out, boost::system::error_code& ec);
  lumra::Response call(const lumra::Request& request);

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
};

}  // namespace server_test
