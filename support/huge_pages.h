// A process's start with glibc's huge pages asked for: the program and the development
// server both make and drop texts of hundreds of megabytes.
#pragma once

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace lumra_support {

// glibc asks for huge pages for its heap and those blocks where the system gives them on
// request: a fresh 4 KiB page costs 15-20 µs at its first touch, so a text of a large
// layout, made anew at each edit or request, would take a second in page faults alone.
// glibc reads its tunables only when a process starts, so the process starts once more
// with it set, unless the user's own GLIBC_TUNABLES names it; a failed start goes on as it is.
constexpr const char* kHugePagesTunable = "glibc.malloc.hugetlb";

inline void start_with_huge_pages(char** argv) {
  const char* given = std::getenv("GLIBC_TUNABLES");
  if (given && std::strstr(given, kHugePagesTunable)) return;
  std::string tunables = given && *given ? std::string(given) + ":" : std::string();
  tunables += std::string(kHugePagesTunable) + "=1";
  if (setenv("GLIBC_TUNABLES", tunables.c_str(), 1) != 0) return;
  // by its own path, so the process keeps its name (ps, pgrep) rather than "exe"
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return;
  path[n] = '\0';
  execv(path, argv);
}

}  // namespace lumra_support
