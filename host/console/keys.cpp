#include "host/console/keys.h"

#include <SDL.h>

#include "host/console/cp437.h"

namespace zok {

void KeyQueue::push(Key k) {
  {
    std::lock_guard lock(mutex_);
    // A flood of repeats while nobody reads must not grow without bound.
    if (keys_.size() >= 4096) return;
    keys_.push_back(k);
  }
  ready_.notify_one();
}

std::optional<Key> KeyQueue::pop(std::chrono::milliseconds timeout, const std::atomic<bool>* stop) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, timeout, [&] { return !keys_.empty() || (stop && stop->load()); });
  if (keys_.empty()) return std::nullopt;
  Key k = keys_.front();
  keys_.pop_front();
  return k;
}

void KeyQueue::wake() {
  // Taking the lock orders the flag's change before a waiter's next look at it.
  { std::lock_guard lock(mutex_); }
  ready_.notify_all();
}

void KeyQueue::clear() {
  std::lock_guard lock(mutex_);
  keys_.clear();
}

void KeyRouter::key_down(int sym, int mod, std::uint16_t unicode) {
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  // Break arrives as Pause with Ctrl held.
  if ((sym == SDLK_PAUSE && ctrl) || sym == SDLK_BREAK || (sym == SDLK_SCROLLOCK && ctrl)) {
    request_stop();
    return;
  }
  if (sym == SDLK_PAUSE || (sym == SDLK_NUMLOCK && ctrl)) {
    flags_.pause_requested.store(true);
    return;
  }
  if (flags_.pause_requested.load()) {
    // The next press of any other key ends the pause, a modifier or a lock key alone included, and is
    // otherwise ignored.
    flags_.pause_requested.store(false);
    return;
  }
  const bool modifier = sym >= SDLK_NUMLOCK && sym <= SDLK_COMPOSE;
  if (modal_.load() || modifier) return;
  if (sym == SDLK_RETURN || sym == SDLK_KP_ENTER) {
    keys_.push(Key::make_enter());
    return;
  }
  if (sym == SDLK_BACKSPACE) {
    keys_.push(Key::make_char(8));
    return;
  }
  if (sym == SDLK_TAB) {
    keys_.push(Key::make_char(9));
    return;
  }
  // Extended keys (arrows, function keys, Delete) have no place in a typed line.
  if (sym == SDLK_DELETE || unicode == 0 || unicode == 127) return;
  const int b = unicode_to_cp437(unicode);
  if (b > 0) keys_.push(Key::make_char(static_cast<std::uint8_t>(b)));
}

void KeyRouter::request_stop() {
  flags_.stop_requested.store(true);
  keys_.wake();
}

}  // namespace zok
