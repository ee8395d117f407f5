// Types fuzzed key sequences into read_line on the 640 x 480 screen and checks every result against the
// typing rules, and the cursor after every call.
//
// Input: byte 0 picks the start row, byte 1 the start column, byte 2 the prompt length, byte 3 the colour;
// the rest are keys. 0xFF is Enter and ends one read_line call; 0x00 asks for a stop before the call it
// belongs to; any other byte is a typed character (8 Backspace, 9 Tab). The last call gets an Enter of its
// own; keys after the 16th call are not read. All keys of a call are queued before it starts, so a run
// never waits.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "host/console/console_window.h"
#include "tests/host/console/null_window_host.h"

namespace zok {
namespace {

constexpr std::uint8_t kEnterByte = 0xFF;
constexpr std::uint8_t kStopByte = 0x00;
constexpr std::size_t kMaxLength = 255;
// Below the key queue's cap of 4096, so the closing Enter of a call is never dropped.
constexpr std::size_t kMaxKeysPerCall = 4000;
// Every call near the bottom scrolls the whole screen; a few lines an input keep the runs fast.
constexpr int kMaxCalls = 16;

using Keys = std::vector<std::uint8_t>;

[[noreturn]] void fail(const char* what, const Text& result) {
  std::fprintf(stderr, "read_line_fuzz: %s; result of %zu bytes:", what, result.size());
  for (unsigned char c : result) std::fprintf(stderr, " %02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

void expect(bool ok, const char* what, const Text& result) {
  if (!ok) fail(what, result);
}

bool ignored(std::uint8_t c) {
  return (c >= 10 && c <= 12) || (c >= 28 && c <= 31);
}

// How often each byte was typed.
using Counts = std::array<std::size_t, 256>;

Counts count_keys(const Keys& keys) {
  Counts n{};
  for (std::uint8_t c : keys) ++n[c];
  return n;
}

// The rules fix the result of every key sequence but one kind: where a Tab meets the 255 limit, padding
// to the next multiple of 8 cannot be done, and those sequences are left to the invariants below.
std::optional<Text> expected_result(const Keys& keys) {
  Text typed;
  for (std::uint8_t c : keys) {
    if (c == 8) {
      if (!typed.empty()) typed.pop_back();
    } else if (c == 9) {
      const std::size_t next = (typed.size() / 8 + 1) * 8;
      if (next > kMaxLength) return std::nullopt;
      typed.append(next - typed.size(), ' ');
    } else if (!ignored(c) && typed.size() < kMaxLength) {
      // Outside double quotes: an even number of them before the comma.
      const bool outside = std::count(typed.begin(), typed.end(), '"') % 2 == 0;
      if (c != ',' || !outside) typed.push_back(static_cast<char>(c));
    }
  }
  if (typed.empty() || typed.front() != '"') return typed;
  const auto close = typed.find('"', 1);
  return typed.substr(1, close == Text::npos ? Text::npos : close - 1);
}

// What holds for any key sequence: the rules leave traces in the result whatever the editing was.
void check_result(const Text& r, const Keys& keys) {
  const Counts typed = count_keys(keys);
  expect(r.size() <= kMaxLength, "longer than 255 characters", r);
  for (unsigned char c : r) {
    expect(c != 8 && c != 9 && !ignored(c) && c != 0, "holds an editing or ignored code", r);
  }

  // Bytes come only from keys; spaces also from Tabs, which add 8 at most.
  const Counts have = count_keys(Keys(r.begin(), r.end()));
  for (int c = 0; c < 256; ++c) {
    const std::size_t most = typed[c] + (c == ' ' ? 8 * typed[9] : 0);
    expect(have[c] <= most, "holds more of a byte than was typed", r);
  }

  const bool has_quote = r.find('"') != Text::npos;
  if (has_quote) {
    // Only a value without a leading quote keeps its quotes, and it is the text as typed: a comma got in
    // only while an odd number of quotes stood before it, and later editing only touches the end.
    expect(r.front() != '"', "a leading quote was kept", r);
    std::size_t quotes = 0;
    for (char c : r) {
      if (c == '"') ++quotes;
      expect(c != ',' || quotes % 2 == 1, "a comma outside quotes was accepted", r);
    }
  } else if (r.find(',') != Text::npos) {
    // Commas without quotes in the result: it can only be the inside of a leading-quoted value.
    expect(typed['"'] > 0, "a comma got in with no quote typed", r);
  }

  if (const std::optional<Text> want = expected_result(keys)) {
    expect(r == *want, "differs from what the keys type", r);
  }

  // A closing Tab pads to a multiple of 8 (at least one space), unless the line is full.
  const auto last = std::find_if(keys.rbegin(), keys.rend(), [](std::uint8_t c) { return !ignored(c); });
  if (last != keys.rend() && *last == 9 && typed[8] == 0 && typed['"'] == 0) {
    expect(r.size() == kMaxLength || (r.size() >= 8 && r.size() % 8 == 0 && r.back() == ' '),
           "a Tab did not pad to a multiple of 8", r);
  }
}

struct Cursor {
  int row, col;
  bool pending;
};

Cursor cursor(SharedScreen& shared) {
  std::lock_guard lock(shared.mutex);
  return {shared.screen.row(), shared.screen.col(), shared.screen.wrap_pending()};
}

void run_call(ConsoleWindow& window, SharedScreen& shared, KeyQueue& queue, RequestFlags& flags,
              const Text& prompt, const Keys& keys, bool stop) {
  for (std::uint8_t c : keys) queue.push(Key::make_char(c));
  // The Enter is queued for a stopped call too, so that a read_line that ignores the stop still returns.
  queue.push(Key::make_enter());
  if (stop) flags.stop_requested = true;

  const Result<Text> r = window.read_line(prompt);
  expect(r.ok(), "read_line failed", r.value);
  const Cursor c = cursor(shared);
  expect(c.row >= 1 && c.row <= 30 && c.col >= 1 && c.col <= 80, "cursor left the screen", r.value);

  if (stop) {
    expect(r.value.empty(), "a stopped read_line typed something", r.value);
    const std::optional<Key> first = queue.pop(std::chrono::milliseconds(0));
    expect(first && first->enter == keys.empty() && (keys.empty() || first->ch == keys.front()),
           "a stopped read_line took keys", r.value);
    queue.clear();
    flags.stop_requested = false;
    return;
  }
  // Enter ends the line: column 1 of a row below the first, never the last row, which does not scroll.
  expect(c.col == 1 && !c.pending && c.row >= 2 && c.row <= 29, "Enter did not end the line", r.value);
  expect(!queue.pop(std::chrono::milliseconds(0)), "keys left after Enter", r.value);
  check_result(r.value, keys);
}

void run(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return;
  SharedScreen shared;
  NullWindowHost host;
  KeyQueue queue;
  RequestFlags flags;
  ConsoleWindow window(shared, host, queue, flags);
  if (window.new_screen(640, 480, 256) != 0) fail("new_screen failed", {});
  if (window.move_cursor(1 + data[0] % 30, 1 + data[1] % 80) != 0) fail("move_cursor failed", {});
  if (window.set_color(data[3]) != 0) fail("set_color failed", {});
  // Long prompts, and quotes and commas in them, must not count as typed.
  const Text pattern = "Answer, \"y\" or \"n\"? ";
  Text prompt;
  for (std::size_t i = 0; i < data[2] % 100u; ++i) prompt.push_back(pattern[i % pattern.size()]);

  Keys keys;
  bool stop = false;
  int calls = 1;  // the closing one
  for (std::size_t i = 4; i < size && calls < kMaxCalls; ++i) {
    if (data[i] == kEnterByte) {
      run_call(window, shared, queue, flags, prompt, keys, stop);
      ++calls;
      keys.clear();
      stop = false;
    } else if (data[i] == kStopByte) {
      stop = true;
    } else if (keys.size() < kMaxKeysPerCall) {
      keys.push_back(data[i]);
    }
  }
  run_call(window, shared, queue, flags, prompt, keys, stop);
}

}  // namespace
}  // namespace zok

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zok::run(data, size);
  return 0;
}
