/*
 * Runs the devserver binary as a child process and gives tests ways to talk to it. spawn forks
 * with the child's output on pipes; ServerProcess takes the port from the first line printed and
 * later stops and reaps the child. run_to_exit instead drains both pipes until the child closes
 * them, then turns its wait status into one number. RawConnection speaks blocking TCP to a port,
 * so a ServerProcess has to exist before it.
 */
#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

namespace server_test {

namespace {

// The pointers refer into args, which must outlive the result unchanged; execv needs the closing
// null.
std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Forks and execs the server with stdout (and optionally stderr) on pipes.
pid_t spawn(std::vector<std::string> args, int& out_fd, int* err_fd) {
  args.insert(args.begin(), LUMRA_DEVSERVER_PATH);
  int out[2], err[2] = {-1, -1};
  if (pipe(out) != 0) return -1;
  if (err_fd && pipe(err) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    if (err_fd) {
      dup2(err[1], 2);
    } else {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
    }
    // Descriptors 0 to 2 stay; the original pipe ends and others inherited from the test process
    // must not leak into the server.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    auto argv = argv_of(args);
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit skips exit handlers and buffered output inherited from
    // the test process.
    _exit(127);
  }
  // If the parent kept this write end open, read_all would never see end of file.
  close(out[1]);
  out_fd = out[0];
  if (err_fd) {
    close(err[1]);
    *err_fd = err[0];
  }
  return pid;
}

// Reads up to a newline, waiting at most 10 s in all.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    if (read(fd, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  return line;
}

std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

// A child killed by SIGKILL, signal 9, gives 128 + 9 = 137.
int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string seed_file() { return LUMRA_SEED_FILE; }

ServerProcess::ServerProcess(const std::vector<std::string>& args) {
  std::vector<std::string> all{"--port", "0"};
  all.insert(all.end(), args.begin(), args.end());
  int out_fd = -1;
  pid_ = spawn(all, out_fd, nullptr);
  const std::string line = read_line(out_fd);
  close(out_fd);
  EXPECT_FALSE(line.empty()) << "lumra_devserver printed no port";
  port_ = static_cast<unsigned short>(std::atoi(line.c_str()));
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) stop(SIGKILL);
}

int ServerProcess::stop(int sig) {
  if (pid_ <= 0) return -1;
  kill(pid_, sig);
  int status = 0;
  waitpid(pid_, &status, 0);
  // Once reaped, the pid may be reused; clearing it keeps a second stop or the destructor from
  // signalling another process.
  pid_ = -1;
  return exit_code(status);
}

int run_to_exit(const std::vector<std::string>& args, std::string& out, std::string& err) {
  int out_fd = -1, err_fd = -1;
  const pid_t pid = spawn(args, out_fd, &err_fd);
  out = read_all(out_fd);
  err = read_all(err_fd);
  close(out_fd);
  close(err_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  return exit_code(status);
}

void StoreFile::SetUp() {
  dir_ = std::filesystem::temp_directory_path() /
         ("lumra_server_test_" + std::to_string(::getpid()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Clears what an earlier run with the same pid and test name left behind.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  db_ = (dir_ / "store.sqlite").string();
}

void StoreFile::TearDown() { std::filesystem::remove_all(dir_); }

Connected::Connected(const ServerProcess& server) {
  EXPECT_TRUE(client.connect("127.0.0.1", server.port(), err)) << err;
}

RawConnection::RawConnection(unsigned short port) : socket_(io_) {
  socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
}

void RawConnection::send_bytes(const std::string& bytes) {
  boost::asio::write(socket_, boost::asio::buffer(bytes));
}

void RawConnection::send_frame(const std::string& payload) {
  boost::system::error_code ec;
  ASSERT_TRUE(lumra::write_frame(socket_, payload, ec)) << ec.message();
}

// After a decode failure ec is as read_frame left it, so false does not imply an error in ec.
bool RawConnection::receive(lumra::Response& out, boost::system::error_code& ec) {
  std::string frame;
  if (!lumra::read_frame(socket_, frame, ec)) return false;
  return lumra::decode_response(frame, out);
}

lumra::Response RawConnection::call(const lumra::Request& request) {
  send_frame(lumra::encode_request(request));
  lumra::Response response;
  boost::system::error_code ec;
  EXPECT_TRUE(receive(response, ec)) << ec.message();
  return response;
}

}  // namespace server_test
