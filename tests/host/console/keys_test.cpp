// Key presses into prompt keys and request flags (KeyRouter), and the queue between the two threads.
#include "host/console/keys.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zok {
namespace {

using namespace std::chrono_literals;

struct Press {
  int sym;
  int mod;
  std::uint16_t unicode;
};

// GoogleTest builds a new fixture for each test, so the queue starts empty and both flags start
// clear every time.
class KeyRouterTest : public ::testing::Test {
 protected:
  void press(const Press& p) { router.key_down(p.sym, p.mod, p.unicode); }
  // Drains the queue: the zero timeout makes pop return nothing at once when it is empty, which
  // ends the loop. Keys are consumed, so a second call sees only what was pressed in between.
  std::vector<Key> queued() {
    std::vector<Key> out;
    while (auto k = keys.pop(0ms)) out.push_back(*k);
    return out;
  }

  KeyQueue keys;
  RequestFlags flags;
  // Must stay declared after keys and flags, since members are constructed in declaration order
  // and the router is built from both.
  KeyRouter router{keys, flags};
};

// The flags default to false, so a row that leaves them out also asserts that the key raised
// neither request.
struct RouteCase {
  const char* name;
  Press press;
  std::optional<Key> key;  // what reaches the prompt, if anything
  bool pause = false;
  bool stop = false;
};

class RouteOneKey : public KeyRouterTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(RouteOneKey, GivesKeyOrFlag) {
  const RouteCase& c = GetParam();
  press(c.press);
  const std::vector<Key> got = queued();
  if (c.key) {
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].enter, c.key->enter);
    // An Enter key is told by its flag alone; ch is compared only for character keys.
    if (!c.key->enter) {
      EXPECT_EQ(got[0].ch, c.key->ch);
    }
  } else {
    EXPECT_TRUE(got.empty());
  }
  EXPECT_EQ(flags.pause_requested.load(), c.pause);
  EXPECT_EQ(flags.stop_requested.load(), c.stop);
}

// The third value in the braces is the character typed, which decides more than the symbol does:
// 233 is e acute and arrives as byte 0x82, while 0x20AC, the euro sign, has no byte in the code
// page and queues nothing. SDLK_a with character 0 is dropped too. The row names become test
// names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Keys, RouteOneKey,
    ::testing::Values(
        RouteCase{"Letter", {SDLK_a, 0, 'a'}, Key::make_char('a')},
        RouteCase{"ShiftedQuote", {SDLK_QUOTE, KMOD_LSHIFT, '"'}, Key::make_char('"')},
        RouteCase{"Comma", {SDLK_COMMA, 0, ','}, Key::make_char(',')},
        RouteCase{"Return", {SDLK_RETURN, 0, 13}, Key::make_enter()},
        RouteCase{"KeypadEnter", {SDLK_KP_ENTER, 0, 13}, Key::make_enter()},
        RouteCase{"Backspace", {SDLK_BACKSPACE, 0, 8}, Key::make_char(8)},
        RouteCase{"Tab", {SDLK_TAB, 0, 9}, Key::make_char(9)},
        RouteCase{"EAcuteToCodePage437", {SDLK_WORLD_73, 0, 233}, Key::make_char(0x82)},
        RouteCase{"CharacterMissingFromCodePage437", {SDLK_WORLD_0, 0, 0x20AC}, std::nullopt},
        RouteCase{"ArrowDropped", {SDLK_UP, 0, 0}, std::nullopt},
        RouteCase{"DeleteDropped", {SDLK_DELETE, 0, 127}, std::nullopt},
        RouteCase{"FunctionKeyDropped", {SDLK_F1, 0, 0}, std::nullopt},
        RouteCase{"NoCharacterDropped", {SDLK_a, KMOD_LALT, 0}, std::nullopt},
        RouteCase{"ShiftAloneDropped", {SDLK_LSHIFT, KMOD_LSHIFT, 0}, std::nullopt},
        RouteCase{"Pause", {SDLK_PAUSE, 0, 0}, std::nullopt, true, false},
        RouteCase{"CtrlPauseIsBreak", {SDLK_PAUSE, KMOD_LCTRL, 0}, std::nullopt, false, true},
        RouteCase{"RightCtrlPauseIsBreak", {SDLK_PAUSE, KMOD_RCTRL, 0}, std::nullopt, false, true},
        RouteCase{"CtrlScrollLockStops", {SDLK_SCROLLOCK, KMOD_LCTRL, 0}, std::nullopt, false, true},
        RouteCase{"ScrollLockAloneDoesNothing", {SDLK_SCROLLOCK, 0, 0}, std::nullopt},
        RouteCase{"CtrlNumLockPauses", {SDLK_NUMLOCK, KMOD_LCTRL, 0}, std::nullopt, true, false},
        RouteCase{"NumLockAloneDoesNothing", {SDLK_NUMLOCK, 0, 0}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// What one press does while the pause is on: every key but Pause itself ends it, and that key is not typed.
struct PausedCase {
  const char* name;
  Press press;
  bool still_paused;
  bool stop = false;
};

class PressWhilePaused : public KeyRouterTest, public ::testing::WithParamInterface<PausedCase> {};

// Two presses on one router: the first raises the pause, the second is the case. The ASSERT ends
// the test if the pause never began, as the rest would then prove nothing.
TEST_P(PressWhilePaused, EndsThePauseUnlessPauseAgain) {
  const PausedCase& c = GetParam();
  press({SDLK_PAUSE, 0, 0});
  ASSERT_TRUE(flags.pause_requested.load());
  press(c.press);
  EXPECT_EQ(flags.pause_requested.load(), c.still_paused);
  EXPECT_EQ(flags.stop_requested.load(), c.stop);
  EXPECT_TRUE(queued().empty()) << "the key that ends the pause must not be typed";
  // While the pause holds, a further letter would end it and be swallowed, so typing can be tried
  // only in the cases that ended it.
  if (c.still_paused) return;
  // The key after it is typed again.
  press({SDLK_b, 0, 'b'});
  const std::vector<Key> got = queued();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ch, 'b');
}

// Keys that type nothing, such as Shift or an arrow, end the pause as well. Break is the one row
// that raises stop, and it leaves the pause request set beside it.
INSTANTIATE_TEST_SUITE_P(Keys, PressWhilePaused,
                         ::testing::Values(PausedCase{"Letter", {SDLK_a, 0, 'a'}, false},
                                           PausedCase{"Return", {SDLK_RETURN, 0, 13}, false},
                                           PausedCase{"Arrow", {SDLK_UP, 0, 0}, false},
                                           PausedCase{"ShiftAlone", {SDLK_LSHIFT, KMOD_LSHIFT, 0}, false},
                                           PausedCase{"CtrlAlone", {SDLK_RCTRL, KMOD_RCTRL, 0}, false},
                                           PausedCase{"AltAlone", {SDLK_LALT, KMOD_LALT, 0}, false},
                                           PausedCase{"CapsLock", {SDLK_CAPSLOCK, 0, 0}, false},
                                           PausedCase{"NumLockAlone", {SDLK_NUMLOCK, 0, 0}, false},
                                           PausedCase{"PauseAgain", {SDLK_PAUSE, 0, 0}, true},
                                           PausedCase{
                                               "CtrlNumLockAgain", {SDLK_NUMLOCK, KMOD_LCTRL, 0}, true},
                                           PausedCase{"Break", {SDLK_PAUSE, KMOD_LCTRL, 0}, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyRouterTest, BreakWhilePausedStops) {
  press({SDLK_PAUSE, 0, 0});
  press({SDLK_PAUSE, KMOD_LCTRL, 0});
  EXPECT_TRUE(flags.stop_requested.load());
}

// Keys pressed while modal are lost, not held back: after the mode ends the queue holds one key,
// the new letter, and none of the three before it.
TEST_F(KeyRouterTest, KeysAreDroppedWhileModal) {
  router.set_modal(true);
  press({SDLK_a, 0, 'a'});
  press({SDLK_RETURN, 0, 13});
  press({SDLK_BACKSPACE, 0, 8});
  EXPECT_TRUE(queued().empty());
  router.set_modal(false);
  press({SDLK_a, 0, 'a'});
  EXPECT_EQ(queued().size(), 1u);
}

TEST(KeyQueue, GivesKeysInOrderAndClears) {
  KeyQueue q;
  q.push(Key::make_char('x'));
  q.push(Key::make_enter());
  q.push(Key::make_char('y'));
  EXPECT_EQ(q.pop(0ms)->ch, 'x');
  EXPECT_TRUE(q.pop(0ms)->enter);
  // The 'y' is still unread here, so the empty pop below shows that clear discarded it.
  q.clear();
  EXPECT_FALSE(q.pop(0ms).has_value());
}

// Only a lower bound is checked, because a busy machine may wake the thread much later than 30 ms.
TEST(KeyQueue, PopWaitsForTheTimeoutWhenEmpty) {
  KeyQueue q;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(q.pop(30ms).has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);
}

TEST(KeyQueue, PopWakesWhenAKeyArrives) {
  KeyQueue q;
  std::thread typist([&] {
    std::this_thread::sleep_for(20ms);
    q.push(Key::make_char('k'));
  });
  const auto t0 = std::chrono::steady_clock::now();
  const std::optional<Key> k = q.pop(10s);
  // Join comes before the ASSERT, which returns from the test on failure: destroying a thread that
  // is still joinable terminates the program, and the typist uses q by reference.
  typist.join();
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->ch, 'k');
  // Half the timeout separates the two outcomes: a pop that slept through its 10 s fails, while a
  // slow machine still has ample room after the 20 ms push.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

// Key number i carries i % 251, which fits a byte, so the nth key read must carry n % 251. A queue
// that threw away its oldest 100 keys would give 100 first and fail at n = 0. The bounds at the
// end ask that some keys were kept and some refused, without fixing the capacity.
TEST(KeyQueue, UnreadFloodIsBoundedAndKeepsTheOldestKeys) {
  KeyQueue q;
  for (int i = 0; i < 100000; ++i) q.push(Key::make_char(static_cast<std::uint8_t>(i % 251)));
  std::size_t n = 0;
  while (auto k = q.pop(0ms)) {
    ASSERT_EQ(k->ch, n % 251) << n;
    ++n;
  }
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, 100000u);
}

}  // namespace
}  // namespace zok
