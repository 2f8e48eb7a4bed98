// A client whose address space is capped at what it maps after connecting plus a
// headroom: it asks GET twice on the given loopback port and prints each answer's
// message on a line of its own ("ok" for a success, "threw ..." for an exception).
//
//   capped_client <port> <headroom bytes>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "lumra_client.h"

namespace {

// The process's mapped memory (VmSize), the measure RLIMIT_AS caps.
std::size_t mapped_bytes() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word)
    if (word == "VmSize:") {
      std::size_t kib = 0;
      status >> kib;
      return kib << 10;
    }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  lumra::Client client;
  std::string err;
  if (!client.connect("127.0.0.1", static_cast<unsigned short>(std::atoi(argv[1])), err)) {
    std::printf("connect: %s\n", err.c_str());
    return 1;
  }
  const rlimit cap{mapped_bytes() + std::strtoull(argv[2], nullptr, 10), RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &cap) != 0) return 3;
  for (int i = 0; i < 2; ++i) {
    try {
      const lumra::Response r = client.get("k", err);
      std::printf("%s\n", r.ok ? "ok" : r.message.c_str());
    } catch (const std::exception& e) {
      std::printf("threw %s\n", e.what());
    }
    std::fflush(stdout);
  }
  return 0;
}
