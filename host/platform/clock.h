// The local wall clock, behind a seam so that tests can fix it or make it fail.
#pragma once

#include <ctime>
#include <optional>

namespace zok::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // The local time now, or nothing when the clock cannot be read.
  virtual std::optional<std::tm> local_now() = 0;
};

// time() and localtime_r().
class SystemClock : public Clock {
 public:
  std::optional<std::tm> local_now() override;
};

}  // namespace zok::platform
