#include "host/platform/phase_marks.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zok::platform {
namespace {

int open_phase_log() {
  const char* path = std::getenv("ZOK_PHASE_LOG");
  if (!path || !*path) return -1;
  return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

}  // namespace

void mark_phase(const char* name) {
  static const int fd = open_phase_log();
  if (fd < 0) return;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  char line[96];
  const int n = std::snprintf(line, sizeof line, "%s %lld\n", name,
                              static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  // One write per line: the marks of both threads land whole.
  if (n > 0 && ::write(fd, line, static_cast<size_t>(n)) < 0) return;
}

}  // namespace zok::platform
