// Keys as the window thread hands them to the script thread, the shared state between the two, and the
// router that turns the window's key presses into both.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace zok {

// A typed key: Enter, or a code page 437 byte (8 is Backspace, 9 is Tab).
struct Key {
  bool enter = false;
  std::uint8_t ch = 0;
  static Key make_enter() { return Key{true, 13}; }
  static Key make_char(std::uint8_t c) { return Key{false, c}; }
};

// The two request flags that the check point reads, written by the window thread.
struct RequestFlags {
  std::atomic<bool> pause_requested{false};
  std::atomic<bool> stop_requested{false};
};

// Keys typed in the window, waiting for the script thread.
class KeyQueue {
 public:
  void push(Key k);
  // The next key, or nothing when none came within `timeout` or `stop` became set (and wake() was called).
  std::optional<Key> pop(std::chrono::milliseconds timeout, const std::atomic<bool>* stop = nullptr);
  // Wakes a waiting pop so that it looks at its stop flag again.
  void wake();
  void clear();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Key> keys_;
};

// Turns one key press into a key for the prompt or into a request flag.
class KeyRouter {
 public:
  KeyRouter(KeyQueue& keys, RequestFlags& flags) : keys_(keys), flags_(flags) {}
  // sym and mod are SDL 1.2's key symbol and modifier state; unicode its character translation.
  void key_down(int sym, int mod, std::uint16_t unicode);
  // While a dialog is up the reporter's window takes no typing.
  void set_modal(bool on) { modal_.store(on); }
  bool modal() const { return modal_.load(); }
  // Sets the stop flag and wakes a prompt that waits for a key.
  void request_stop();

 private:
  KeyQueue& keys_;
  RequestFlags& flags_;
  std::atomic<bool> modal_{false};
};

}  // namespace zok
