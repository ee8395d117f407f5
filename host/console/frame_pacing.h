// When the window thread presents a screen that the script thread keeps changing. A screen being drawn
// changes many times in a row: it is presented once it has been still for a moment, and at least once a
// frame while it keeps changing. A screen that a prompt waits on is presented at once. Before the window
// exists both times are longer, so that the screens of the start-up, each of a new size, come out as one.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace zok {

class FramePacing {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFrame{32};
  static constexpr std::chrono::milliseconds kSettle{2};
  static constexpr std::chrono::milliseconds kFirstFrame{100};
  static constexpr std::chrono::milliseconds kFirstSettle{20};

  struct Decision {
    enum Kind { kNothing, kPresent, kWait };
    Kind kind = kNothing;
    std::chrono::milliseconds wait{0};  // for kWait: how long until it is time, rounded up
  };

  explicit FramePacing(Clock::time_point start) : last_present_(start), last_change_(start) {}

  // `version` is the screen's, `awaited` the one a prompt waits on, `shown` the one in the window, and
  // `window` whether the window exists yet. A kPresent counts as presented at `now`.
  Decision decide(Clock::time_point now, std::uint64_t version, std::uint64_t awaited, std::uint64_t shown,
                  bool window) {
    if (version != seen_version_) {
      seen_version_ = version;
      last_change_ = now;
    }
    if (version == shown) return {};
    const auto frame = window ? kFrame : kFirstFrame;
    const auto settle = window ? kSettle : kFirstSettle;
    if (awaited == version || now - last_present_ >= frame || now - last_change_ >= settle) {
      last_present_ = now;
      return {Decision::kPresent};
    }
    const auto wait = std::min(frame - (now - last_present_), settle - (now - last_change_));
    return {Decision::kWait, std::chrono::ceil<std::chrono::milliseconds>(wait)};
  }

 private:
  Clock::time_point last_present_;
  Clock::time_point last_change_;
  std::uint64_t seen_version_ = 0;
};

}  // namespace zok
