/*
 * Turns the system time into local calendar time, with nullopt when either the reading or the
 * conversion fails.
 */
#include "host/platform/clock.h"

namespace zok::platform {

std::optional<std::tm> SystemClock::local_now() {
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return std::nullopt;
  std::tm local{};
  if (localtime_s(&local, &now) != 0) return std::nullopt;
  return local;
}

}  // namespace zok::platform
