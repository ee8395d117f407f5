#include "host/console/keys.h"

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

}  // namespace zok
