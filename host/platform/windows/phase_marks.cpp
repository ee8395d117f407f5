/*
 * Appends a name and a performance-counter time in nanoseconds to the file ZOK_PHASE_LOG names,
 * one line per call.
 */
#include "host/platform/phase_marks.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace zok::platform {
namespace {

HANDLE open_phase_log() {
  const char* path = std::getenv("ZOK_PHASE_LOG");
  // Unset or empty gives the same value as a failed open, so one test turns marking off.
  if (!path || !*path) return INVALID_HANDLE_VALUE;
  return CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

void mark_phase(const char* name) {
  // Opened once, by the first call; a failed open is not tried again.
  static const HANDLE log = open_phase_log();
  if (log == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER count{}, frequency{};
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  const long long f = frequency.QuadPart > 0 ? frequency.QuadPart : 1;
  // Seconds and remainder are scaled apart: count * 1000000000 would overflow 64 bits after about
  // 15 minutes at 10 MHz.
  const long long ns = count.QuadPart / f * 1000000000LL + count.QuadPart % f * 1000000000LL / f;
  char line[96];
  const int n = std::snprintf(line, sizeof line, "%s %lld\n", name, ns);
  DWORD written = 0;
  // Append-only access: the marks of both threads land whole, one write each.
  if (n > 0) WriteFile(log, line, static_cast<DWORD>(n), &written, nullptr);
}

}  // namespace zok::platform
