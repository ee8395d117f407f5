// When a changing screen reaches the window: at once for a prompt, after a short stillness otherwise, and
// at least once a frame while it keeps changing.
#include "host/console/frame_pacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace zok {
namespace {

using namespace std::chrono_literals;
using Decision = FramePacing::Decision;
const FramePacing::Clock::time_point t0{};

TEST(FramePacing, NothingToDoWhileTheShownScreenIsCurrent) {
  FramePacing pacing(t0);
  EXPECT_EQ(pacing.decide(t0 + 50ms, 0, 0, 0, true).kind, Decision::kNothing);
  EXPECT_EQ(pacing.decide(t0 + 60ms, 7, 0, 7, true).kind, Decision::kNothing);
}

TEST(FramePacing, PromptIsPresentedAtOnce) {
  FramePacing pacing(t0);
  ASSERT_EQ(pacing.decide(t0 + 100ms, 1, 0, 0, true).kind, Decision::kPresent);
  // Just after a present and just after the change: the prompt's screen still goes out now.
  EXPECT_EQ(pacing.decide(t0 + 100ms, 2, 2, 1, true).kind, Decision::kPresent);
  // Before the window exists too.
  FramePacing first(t0);
  EXPECT_EQ(first.decide(t0, 1, 1, 0, false).kind, Decision::kPresent);
}

TEST(FramePacing, StillScreenIsPresentedOnceItSettles) {
  struct Case {
    bool window;
    std::chrono::milliseconds settle;
  };
  for (const Case& c : {Case{true, FramePacing::kSettle}, Case{false, FramePacing::kFirstSettle}}) {
    SCOPED_TRACE(c.window ? "window" : "first frame");
    FramePacing pacing(t0);
    const auto changed = t0 + 10ms;
    const Decision waiting = pacing.decide(changed, 1, 0, 0, c.window);
    ASSERT_EQ(waiting.kind, Decision::kWait);
    EXPECT_EQ(waiting.wait, c.settle);
    // Part of a millisecond later the wait is rounded up, never down to a busy poll.
    const Decision later = pacing.decide(changed + 500us, 1, 0, 0, c.window);
    ASSERT_EQ(later.kind, Decision::kWait);
    EXPECT_EQ(later.wait, c.settle);
    EXPECT_EQ(pacing.decide(changed + c.settle - 1us, 1, 0, 0, c.window).kind, Decision::kWait);
    EXPECT_EQ(pacing.decide(changed + c.settle, 1, 0, 0, c.window).kind, Decision::kPresent);
  }
}

// A screen that changes every millisecond never settles: it goes out once a frame, counted from the last
// present, and the wait in between points at the frame's end.
TEST(FramePacing, ChangingScreenIsPresentedOnceAFrame) {
  struct Case {
    bool window;
    std::chrono::milliseconds frame;
  };
  for (const Case& c : {Case{true, FramePacing::kFrame}, Case{false, FramePacing::kFirstFrame}}) {
    SCOPED_TRACE(c.window ? "window" : "first frame");
    FramePacing pacing(t0);
    std::uint64_t version = 0, shown = 0;
    std::vector<std::chrono::milliseconds> presents;
    for (auto t = 1ms; t <= 3 * c.frame; t += 1ms) {
      ++version;
      const Decision d = pacing.decide(t0 + t, version, 0, shown, c.window);
      if (d.kind == Decision::kPresent) {
        presents.push_back(t);
        shown = version;
      } else {
        ASSERT_EQ(d.kind, Decision::kWait) << t.count();
        // A settle wait is shorter than the frame's end; neither is past it.
        EXPECT_LE(d.wait, c.frame - (presents.empty() ? t : t - presents.back())) << t.count();
      }
    }
    EXPECT_EQ(presents, (std::vector<std::chrono::milliseconds>{c.frame, 2 * c.frame, 3 * c.frame}));
  }
}

TEST(FramePacing, ShortestOfTheTwoWaits) {
  FramePacing pacing(t0);
  ASSERT_EQ(pacing.decide(t0 + 100ms, 1, 0, 0, true).kind, Decision::kPresent);
  // Changed 31 ms after the present: the frame ends in 1 ms, before the screen could settle.
  const Decision d = pacing.decide(t0 + 131ms, 2, 0, 1, true);
  ASSERT_EQ(d.kind, Decision::kWait);
  EXPECT_EQ(d.wait, 1ms);
}

}  // namespace
}  // namespace zok
