// A frozen wall clock for the reporter under test, preloaded in sanitizer builds, where libfaketime and
// the sanitizer runtime together hang the programs the reporter starts. The monotonic clocks stay real.
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

time_t frozen() {
  static const time_t value = [] {
    const char* s = std::getenv("ZOK_E2E_FIXED_TIME");
    return s ? static_cast<time_t>(std::strtoll(s, nullptr, 10)) : static_cast<time_t>(0);
  }();
  return value;
}

}  // namespace

extern "C" time_t time(time_t* out) {
  const time_t now = frozen();
  if (out) *out = now;
  return now;
}

extern "C" int clock_gettime(clockid_t id, timespec* ts) {
  if (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE) {
    ts->tv_sec = frozen();
    ts->tv_nsec = 0;
    return 0;
  }
#ifdef SYS_clock_gettime64
  // A 32-bit process built with a 64-bit time_t (as 32-bit Wine is) needs the call of that width.
  if (sizeof(ts->tv_sec) == 8) return static_cast<int>(syscall(SYS_clock_gettime64, id, ts));
#endif
  return static_cast<int>(syscall(SYS_clock_gettime, id, ts));
}

extern "C" int gettimeofday(timeval* tv, void*) {
  tv->tv_sec = frozen();
  tv->tv_usec = 0;
  return 0;
}
