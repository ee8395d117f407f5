// The key that repeats while it is held, as on any keyboard: the last key pressed, first after 500 ms, then
// every 30 ms. The window thread keeps the time itself on the monotonic clock and asks when the next
// repeat is due; what a key is and whether it is still down are the window system's to say.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

namespace zok {

class KeyRepeat {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDelay{500};
  static constexpr std::chrono::milliseconds kInterval{30};

  // A key as the window system reports it; sym 0 is a key without a symbol, and sym 0 with scancode 0 no
  // key at all.
  struct Key {
    int sym = 0;
    int mod = 0;
    std::uint16_t unicode = 0;
    std::uint8_t scancode = 0;
  };

  void pressed(const Key& key, Clock::time_point now) {
    // A press of no key at all is an input method's text (a dead key's letter, a composed one): no release
    // of it ever comes, so it types once. Like any press, it ends the repeat of the key before it.
    if (key.sym == 0 && key.scancode == 0) {
      held_.reset();
      return;
    }
    held_ = key;
    next_ = now + kDelay;
  }
  // A press of the key that is held already, with no release between: the server's own repeat.
  bool is_held(int sym, std::uint8_t scancode) const {
    return held_ && held_->sym == sym && held_->scancode == scancode;
  }
  // By symbol: releases that the window system makes up itself carry no scancode. A key without a
  // symbol is told by its scancode.
  void released(int sym, std::uint8_t scancode) {
    if (held_ && held_->sym == sym && (sym != 0 || held_->scancode == scancode)) held_.reset();
  }
  void reset() { held_.reset(); }

  const std::optional<Key>& held() const { return held_; }
  bool due(Clock::time_point now) const { return held_ && now >= next_; }
  // After the held key repeated. Counted from when it was due, so that the rate stays even; after a
  // stall (a frozen window) the repeats go on from now rather than catching up in a burst.
  void repeated(Clock::time_point now) {
    next_ += kInterval;
    if (next_ <= now) next_ = now + kInterval;
  }
  // How long until the next repeat, rounded up; nothing while no key is held.
  std::optional<std::chrono::milliseconds> wait(Clock::time_point now) const {
    if (!held_) return std::nullopt;
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(next_ - now));
  }

 private:
  std::optional<Key> held_;
  Clock::time_point next_{};
};

}  // namespace zok
