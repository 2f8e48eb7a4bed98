/*
 * Stands up the peers that a benchmark talks to over loopback TCP and moves length-prefixed frames
 * over plain sockets. The servers ask for port 0 and publish the real number through port() before
 * their constructor returns, so a client can connect as soon as the object exists. RawFrameServer
 * uses the same frame primitives as a raw client, while FrameEchoServer goes through the library's
 * asynchronous calls. Their threads start as the last step of construction and are joined before
 * the members they use go away.
 */
#include "bench_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "lumra_client.h"

namespace lumra_bench {

// ---------------------------------------------------------------------------
// DevServerProcess
// ---------------------------------------------------------------------------

DevServerProcess::DevServerProcess(const std::string& exe, const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return;
  std::vector<std::string> all{exe, "--port", "0"};
  all.insert(all.end(), args.begin(), args.end());
  // The pointers refer into the strings of all, which must stay unchanged from here on. Building
  // the list before fork leaves the child little more than system calls to make.
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    // The server goes with the benchmark, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execv(exe.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which then reads end of file and leaves port_ at 0.
    _exit(127);
  }
  // While the parent held a write end, the read below would never see end of file if the child
  // died before printing.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return;
  }
  std::string line;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  stdout_fd_ = fds[0];
  const long port = std::strtol(line.c_str(), nullptr, 10);
  if (port > 0 && port < 65536) port_ = static_cast<unsigned short>(port);
}

DevServerProcess::~DevServerProcess() {
  // pid_ is -1 after a failed pipe or fork, and kill(-1) would signal every process the user may
  // signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

// ---------------------------------------------------------------------------
// Raw socket primitives
// ---------------------------------------------------------------------------

std::string frame_bytes(const std::string& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string out;
  out.reserve(4 + payload.size());
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  out += payload;
  return out;
}

int raw_connect(unsigned short port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the benchmark. A short send just advances the pointer for the next round.
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool recv_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool recv_frame(int fd, std::string& out) {
  // Unsigned, so a byte of 0x80 or more is not sign-extended by the shifts: 0, 0, 1, 2 reads as
  // 258.
  unsigned char h[4];
  if (!recv_all(fd, reinterpret_cast<char*>(h), 4)) return false;
  const std::size_t n = (std::size_t{h[0]} << 24) | (std::size_t{h[1]} << 16) |
                        (std::size_t{h[2]} << 8) | std::size_t{h[3]};
  out.resize(n);
  return recv_all(fd, out.data(), n);
}

// ---------------------------------------------------------------------------
// RawFrameServer
// ---------------------------------------------------------------------------

RawFrameServer::RawFrameServer(std::string response_payload)
    : response_frame_(frame_bytes(response_payload)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (listen_fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // addr still holds port 0, so bind picks a free port and getsockname writes it back into addr.
  if (bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 8) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { run(); });
}

RawFrameServer::~RawFrameServer() {
  // The order matters: the flag and the shutdown let run() leave its loop, and the descriptor is
  // closed after the join so that its number cannot be reused while accept still has it. A
  // connected client must close its end first, or the join waits for it.
  stopping_ = true;
  if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);  // wakes accept
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
}

void RawFrameServer::run() {
  std::string request;
  while (!stopping_) {
    const int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Serves until the client closes its end.
    while (recv_frame(fd, request) &&
           send_all(fd, response_frame_.data(), response_frame_.size())) {
    }
    close(fd);
  }
}

// ---------------------------------------------------------------------------
// FrameEchoServer
// ---------------------------------------------------------------------------

namespace {

using boost::asio::ip::tcp;

struct EchoSession : std::enable_shared_from_this<EchoSession> {
  EchoSession(tcp::socket s, const std::string& answer) : socket(std::move(s)), answer(answer) {}

  void read_next() {
    // The pending handler holds self, so the session lives while an operation is outstanding.
    // After an error nothing holds it any more and the socket closes.
    auto self = shared_from_this();
    lumra::async_read_frame(socket, in, [self](const boost::system::error_code& ec) {
      if (ec) return;
      lumra::async_write_frame(self->socket, self->answer,
                               [self](const boost::system::error_code& wec) {
                                 if (!wec) self->read_next();
                               });
    });
  }

  tcp::socket socket;
  const std::string& answer;
  std::string in;
};

}  // namespace

struct FrameEchoServer::Impl {
  explicit Impl(std::string payload)
      : answer(std::move(payload)),
        acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {}

  void accept_next() {
    acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket s) {
      if (ec) return;
      std::make_shared<EchoSession>(std::move(s), answer)->read_next();
      accept_next();
    });
  }

  // Declared before io because members are destroyed in reverse: io drops the pending handlers,
  // and with them the sessions that refer to answer, while the string still exists.
  std::string answer;
  boost::asio::io_context io;
  tcp::acceptor acceptor;
  std::thread thread;
};

FrameEchoServer::FrameEchoServer(std::string response_payload)
    : impl_(std::make_unique<Impl>(std::move(response_payload))) {
  port_ = impl_->acceptor.local_endpoint().port();
  // Queued before the thread starts, since run() returns at once when it has no work.
  impl_->accept_next();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

FrameEchoServer::~FrameEchoServer() {
  impl_->io.stop();
  impl_->thread.join();
}

}  // namespace lumra_bench
