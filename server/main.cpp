// lumra_devserver: the development database server. Prints the port it
// listens on as its first line, then serves until SIGTERM or SIGINT.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>

#include "huge_pages.h"
#include "listener.h"
#include "operations.h"
#include "runtime_files.h"
#include "seed.h"
#include "store.h"

namespace {

const char* const kUsage =
    "usage: lumra_devserver [--host ADDR] [--port N] [--db PATH|:memory:] [--seed FILE]\n"
    "                       [--read-only] [--runtime-dir DIR]\n"
    "  --host ADDR        address to listen on (default 127.0.0.1)\n"
    "  --port N           port to listen on, 0 picks a free one (default 0)\n"
    "  --db PATH          SQLite database file, or :memory: (default :memory:)\n"
    "  --seed FILE        JSON data set loaded when the store is empty\n"
    "  --read-only        refuse every writing operation; a --db file is only read\n"
    "  --runtime-dir DIR  directory of runtime manifests and package blobs\n"
    "The first line on standard output is the port.\n";

// The values here are the defaults that kUsage describes; the two must change together.
struct Options {
  std::string host = "127.0.0.1";
  unsigned short port = 0;
  std::string db = ":memory:";
  std::string seed;
  bool read_only = false;
  std::string runtime_dir;
};

[[noreturn]] void usage_error(const std::string& line) {
  std::cerr << "lumra_devserver: " << line << "\n" << kUsage;
  std::exit(2);
}

// Accepts one to five decimal digits and no sign or space. The length limit keeps the sum far from
// overflow, so the range test sees the true value: "65535" passes, "65536" does not. On failure
// port is left as it was.
bool parse_port(const std::string& text, unsigned short& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<unsigned short>(value);
  return true;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the argument after the option and moves i onto it, so the loop does not read it again
    // as an option. An option at the end of the line has no value and exits through usage_error.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error("missing value for " + arg);
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::cerr << kUsage;
      std::exit(0);
    } else if (arg == "--host") {
      o.host = value();
    } else if (arg == "--port") {
      const std::string text = value();
      if (!parse_port(text, o.port)) usage_error("invalid port: " + text);
    } else if (arg == "--db") {
      o.db = value();
      if (o.db.empty()) usage_error("empty --db path");
    } else if (arg == "--seed") {
      o.seed = value();
    } else if (arg == "--read-only") {
      o.read_only = true;
    } else if (arg == "--runtime-dir") {
      o.runtime_dir = value();
      if (o.runtime_dir.empty()) usage_error("empty --runtime-dir");
    } else {
      usage_error("unknown argument: " + arg);
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  // each request and answer of a large object is a fresh block of its size
  lumra_support::start_with_huge_pages(argv);
  const Options options = parse(argc, argv);
  boost::system::error_code ec;
  // Parses a literal IPv4 or IPv6 address and looks up no names, so "localhost" is refused.
  const auto address = boost::asio::ip::make_address(options.host, ec);
  if (ec) usage_error("invalid host address: " + options.host);

  try {
    // The order of these objects matters: Operations works on the store and the runtime files, and
    // the listener refers to the Operations and the io_context. They are destroyed in reverse, the
    // users before what they use.
    lumra_server::Store store(options.db, options.read_only);
    if (store.read_only() && !options.read_only)
      std::cerr << "lumra_devserver: " << options.db << " cannot be written ("
                << store.why_read_only() << "): serving it read-only\n";
    // The seed is loaded before the listener exists, so no client meets a half-filled store.
    if (!options.seed.empty()) lumra_server::load_seed(store, options.seed);
    const lumra_server::RuntimeFiles runtime(options.runtime_dir);
    // A store that turned out read-only makes the operations refuse writes too, even without
    // --read-only.
    lumra_server::Operations operations(store, runtime, options.read_only || store.read_only());

    boost::asio::io_context io;
    lumra_server::Listener listener(io, {address, options.port}, operations);
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    // stop() makes run() return and stopped() true, which ends the loop below and lets main return
    // 0.
    signals.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
    listener.start();

    // Asks the acceptor for the port, since options.port may be 0. The flush of endl lets a
    // program reading this through a pipe see it at once.
    std::cout << listener.port() << std::endl;
    // An exception out of a handler (memory exhausted by a huge frame) drops
    // that handler's connection only; the others go on.
    while (!io.stopped()) {
      try {
        // After a handler's exception the io_context is not stopped, so run() can be called again
        // without a restart().
        io.run();
      } catch (const std::exception& e) {
        std::cerr << "lumra_devserver: connection dropped: " << e.what() << "\n";
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
