#include "host/keys.h"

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

std::optional<Key> KeyQueue::pop(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!ready_.wait_for(lock, timeout, [this] { return !keys_.empty(); })) return std::nullopt;
  Key k = keys_.front();
  keys_.pop_front();
  return k;
}

void KeyQueue::clear() {
  std::lock_guard lock(mutex_);
  keys_.clear();
}

}  // namespace zok
