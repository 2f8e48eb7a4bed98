// Writes its arguments, one a line, then "fds:" and its open descriptors to
// the file named by LUMRA_SPAWN_PROBE_OUT, and exits 0.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* out = std::getenv("LUMRA_SPAWN_PROBE_OUT");
  if (!out) return 2;
  // Descriptors first: the output file must not count.
  int open_fds[1024];
  int n = 0;
  for (int fd = 0; fd < 1024; ++fd)
    if (fcntl(fd, F_GETFD) != -1) open_fds[n++] = fd;
  std::FILE* f = std::fopen(out, "w");
  if (!f) return 3;
  for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  std::fprintf(f, "fds:");
  for (int i = 0; i < n; ++i) std::fprintf(f, " %d", open_fds[i]);
  std::fprintf(f, "\n");
  std::fclose(f);
  return 0;
}
