// Helpers shared by the benchmarks: the development server as a child
// process, loopback servers that answer every frame with one canned payload,
// and raw socket primitives for the ping-pong baselines.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lumra_bench {

// ---------------------------------------------------------------------------
// lumra_devserver as a child process
// ---------------------------------------------------------------------------

// Starts the server with "--port 0" and the given arguments and reads the
// port from its first line. port() is 0 when the start failed.
class DevServerProcess {
 public:
  DevServerProcess(const std::string& exe, const std::vector<std::string>& args);
  ~DevServerProcess();
  DevServerProcess(const DevServerProcess&) = delete;
  DevServerProcess& operator=(const DevServerProcess&) = delete;

  unsigned short port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;  // kept open so the server never writes into a closed pipe
  unsigned short port_ = 0;
};

// ---------------------------------------------------------------------------
// Canned-answer servers on 127.0.0.1, one thread each
// ---------------------------------------------------------------------------

// Plain POSIX sockets: reads the 4-byte header and the payload with recv and
// answers with the whole response frame in one send. One connection at a time.
class RawFrameServer {
 public:
  explicit RawFrameServer(std::string response_payload);
  ~RawFrameServer();
  RawFrameServer(const RawFrameServer&) = delete;
  RawFrameServer& operator=(const RawFrameServer&) = delete;

  unsigned short port() const { return port_; }

 private:
  void run();

  std::string response_frame_;
  int listen_fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The library's own asynchronous frames on one io_context thread: every
// request frame is answered with the canned payload.
class FrameEchoServer {
 public:
  explicit FrameEchoServer(std::string response_payload);
  ~FrameEchoServer();
  FrameEchoServer(const FrameEchoServer&) = delete;
  FrameEchoServer& operator=(const FrameEchoServer&) = delete;

  unsigned short port() const { return port_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  unsigned short port_ = 0;
};

// ---------------------------------------------------------------------------
// Raw socket primitives
// ---------------------------------------------------------------------------

// The frame of a payload: 4-byte big-endian length, then the payload.
std::string frame_bytes(const std::string& payload);

// A blocking TCP connection to 127.0.0.1:port, or -1.
int raw_connect(unsigned short port);
bool send_all(int fd, const char* data, std::size_t size);
bool recv_all(int fd, char* data, std::size_t size);

// Reads one frame into out (resized to the announced length).
bool recv_frame(int fd, std::string& out);

}  // namespace lumra_bench
