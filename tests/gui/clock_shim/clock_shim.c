/* For the X server of a program test: its monotonic clock moved by the
 * milliseconds the 8 bytes of the file $LUMRA_TEST_CLOCK_SHIFT hold (read at
 * every call, so the test can move it while the server runs). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

static int (*real_clock_gettime)(clockid_t, struct timespec *);
static volatile const int64_t *shift_ms;

static void open_shift(void) {
  const char *path = getenv("LUMRA_TEST_CLOCK_SHIFT");
  if (!path) return;
  int fd = open(path, O_RDONLY);
  if (fd < 0) return;
  void *map = mmap(NULL, sizeof(int64_t), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map != MAP_FAILED) shift_ms = map;
}

int clock_gettime(clockid_t id, struct timespec *ts) {
  if (!real_clock_gettime) {
    real_clock_gettime = (int (*)(clockid_t, struct timespec *))dlsym(RTLD_NEXT, "clock_gettime");
    open_shift();
  }
  int r = real_clock_gettime(id, ts);
  if (r != 0 || !shift_ms || (id != CLOCK_MONOTONIC && id != CLOCK_MONOTONIC_COARSE && id != CLOCK_MONOTONIC_RAW))
    return r;
  int64_t ns = (int64_t)ts->tv_sec * 1000000000 + ts->tv_nsec + *shift_ms * 1000000;
  ts->tv_sec = ns / 1000000000;
  ts->tv_nsec = ns % 1000000000;
  return r;
}
