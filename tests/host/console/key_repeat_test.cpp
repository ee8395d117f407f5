// The held key's repeats: the last key pressed, after the delay, then at an even rate that does not
// catch up in a burst after a stall, and no more once it is let go.
#include "host/console/key_repeat.h"

#include <gtest/gtest.h>

#include <vector>

namespace zok {
namespace {

using namespace std::chrono_literals;
const KeyRepeat::Clock::time_point t0{};
constexpr KeyRepeat::Key kA{97, 0, 'a', 38};
constexpr KeyRepeat::Key kB{98, 1, 'B', 56};
constexpr KeyRepeat::Key kNoSymbol{0, 0, 0, 135};

// Runs the window thread's round every millisecond from `from` to `to` and gives the times of the
// repeats, counted from t0.
std::vector<std::chrono::milliseconds> repeats_between(KeyRepeat& repeat, std::chrono::milliseconds from,
                                                       std::chrono::milliseconds to) {
  std::vector<std::chrono::milliseconds> at;
  for (auto t = from; t <= to; t += 1ms) {
    if (!repeat.due(t0 + t)) continue;
    at.push_back(t);
    repeat.repeated(t0 + t);
  }
  return at;
}

TEST(KeyRepeat, RepeatsAfterTheDelayThenAtTheInterval) {
  KeyRepeat repeat;
  EXPECT_FALSE(repeat.due(t0));
  EXPECT_EQ(repeat.wait(t0), std::nullopt);
  repeat.pressed(kA, t0);
  EXPECT_EQ(repeat.wait(t0), KeyRepeat::kDelay);
  EXPECT_EQ(repeats_between(repeat, 0ms, 600ms),
            (std::vector<std::chrono::milliseconds>{500ms, 530ms, 560ms, 590ms}));
  EXPECT_EQ(repeat.wait(t0 + 600ms), 20ms);
  ASSERT_TRUE(repeat.held());
  EXPECT_EQ(repeat.held()->unicode, 'a');
}

TEST(KeyRepeat, LateRoundKeepsTheRateAndStallDoesNotBurst) {
  KeyRepeat repeat;
  repeat.pressed(kA, t0);
  // Seen 7 ms late: the next one is still 530 ms after the press.
  ASSERT_TRUE(repeat.due(t0 + 507ms));
  repeat.repeated(t0 + 507ms);
  EXPECT_EQ(repeat.wait(t0 + 507ms), 23ms);
  // A second without rounds (a frozen window): one repeat, then the rate from there.
  EXPECT_EQ(repeats_between(repeat, 1600ms, 1700ms),
            (std::vector<std::chrono::milliseconds>{1600ms, 1630ms, 1660ms, 1690ms}));
  // Overdue waits are no wait at all, never negative.
  EXPECT_EQ(repeat.wait(t0 + 1800ms), 0ms);
}

TEST(KeyRepeat, LastKeyPressedRepeatsUntilItIsLetGo) {
  struct Case {
    const char* what;
    KeyRepeat::Key held;
    int released_sym;
    std::uint8_t released_scancode;
    bool stops;
  };
  const std::vector<Case> cases = {
      {"its own release", kA, kA.sym, kA.scancode, true},
      {"a release without scancode, as SDL makes up", kA, kA.sym, 0, true},
      {"another key's release", kA, kB.sym, kB.scancode, false},
      {"a key without symbol, by its scancode", kNoSymbol, 0, kNoSymbol.scancode, true},
      {"another key without symbol", kNoSymbol, 0, 136, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyRepeat repeat;
    repeat.pressed(c.held, t0);
    repeat.released(c.released_sym, c.released_scancode);
    EXPECT_EQ(repeat.due(t0 + 500ms), !c.stops);
    EXPECT_EQ(repeat.held().has_value(), !c.stops);
  }

  KeyRepeat repeat;
  repeat.pressed(kA, t0);
  repeat.pressed(kB, t0 + 400ms);
  // The second key takes over with a delay of its own; letting go of the first changes nothing.
  repeat.released(kA.sym, kA.scancode);
  EXPECT_FALSE(repeat.due(t0 + 500ms));
  EXPECT_TRUE(repeat.due(t0 + 900ms));
  EXPECT_EQ(repeat.held()->mod, kB.mod);
  EXPECT_TRUE(repeat.is_held(kB.sym, kB.scancode));
  EXPECT_FALSE(repeat.is_held(kA.sym, kA.scancode));
  repeat.reset();
  EXPECT_FALSE(repeat.due(t0 + 1000ms));
  EXPECT_FALSE(repeat.is_held(kB.sym, kB.scancode));
}

TEST(KeyRepeat, AnInputMethodsLetterTypesOnceAndEndsTheRepeatBeforeIt) {
  // What SDL reports for a letter made of a dead key and the next: no symbol, no scancode, and no release.
  constexpr KeyRepeat::Key kComposed{0, 0, 0xEA, 0};
  KeyRepeat repeat;
  repeat.pressed(kA, t0);
  repeat.pressed(kComposed, t0 + 100ms);
  EXPECT_FALSE(repeat.held().has_value());
  EXPECT_EQ(repeats_between(repeat, 100ms, 2000ms), std::vector<std::chrono::milliseconds>{});
  // A second one is a letter of its own, not the server's repeat of the first.
  EXPECT_FALSE(repeat.is_held(kComposed.sym, kComposed.scancode));
  // A key without a symbol has a scancode, and a release that names it: it still repeats.
  repeat.pressed(kNoSymbol, t0);
  EXPECT_TRUE(repeat.due(t0 + 500ms));
}

}  // namespace
}  // namespace zok
