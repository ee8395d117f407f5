// The step runner on its own: check points, the error trap, the unhandled failure dialog, calls and
// returns, pause and stop requests and the fatal failures.
#include "reporter/step_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include "tests/reporter/fakes.h"

namespace zok {
namespace {

using test::ScriptedDialogs;

// One entry of the error handler, with the code and step the runner reported at that moment. The
// defaulted comparison lets a test check a whole sequence of entries, and so their order, in one
// expectation.
struct Handled {
  ErrorCode code;
  std::int32_t step;
  bool operator==(const Handled&) const = default;
};

// Each test gets a new runner with the trap not armed, so a failure goes to the dialogs until the
// test calls arm_trap(). The flags, dialogs and fatal list stand before the runner because its
// initializer uses them.
class StepRunnerTest : public ::testing::Test {
 protected:
  StepRunnerTest() {
    // The code and step are recorded before anything else, since resume_next() clears the code.
    // Resuming is a step of its own, 215, so every handler entry ends at a check point like the
    // rest of the script.
    runner.set_handler([this] {
      handled.push_back({runner.error_code(), runner.error_step()});
      handler_body();
      runner.step(215, [&] { runner.resume_next(); });
    });
  }

  // Runs `script`; true when the run ended (RunEnded).
  template <class F>
  bool run(F&& script) {
    // The runner ends a run by throwing RunEnded through all open steps and calls. Only that
    // exception counts as an end here; any other one passes through and fails the test.
    try {
      script();
    } catch (const RunEnded&) {
      return true;
    }
    return false;
  }

  // Tests change these flags after the runner is built, some from a second thread, and the runner
  // sees the change at its check points.
  RequestFlags flags;
  ScriptedDialogs dialogs;
  std::vector<std::pair<std::string, std::string>> fatal;
  // Fatal failures have a callback of their own, so a test can tell them from the questions that
  // land in the dialogs.
  StepRunner runner{flags, dialogs, [this](const std::string& caption, const std::string& text) {
                      fatal.emplace_back(caption, text);
                    }};
  std::vector<Handled> handled;
  // The handler reads this member each time it is entered, so a test can assign it after the
  // constructor has installed the handler.
  std::function<void()> handler_body = [] {};
  std::vector<int> ran;  // marks of the steps that took effect
};

TEST_F(StepRunnerTest, FirstFailureOfAStepCountsAndZeroOrNegativeCodesBecomeFive) {
  struct Case {
    std::vector<ErrorCode> raised;
    ErrorCode reported;
  };
  // Codes are judged as signed 32-bit numbers: 0x7FFFFFFF is the largest positive one and stays as
  // it is, while 0x80000000 is below zero and becomes 5.
  const Case cases[] = {
      {{52}, 52},
      {{52, 53}, 52},
      {{258, 5, 9}, 258},
      {{0}, 5},
      {{0x80000000u}, 5},  // negative as signed
      {{0xFFFFFFFFu}, 5},  // -1
      {{0x7FFFFFFFu}, 0x7FFFFFFFu},
      {{0, 52}, 5},  // the 5 made of 0 is already the first failure
  };
  // Arming once is enough for all cases, because the trap stays armed after each resume_next().
  runner.arm_trap();
  for (const Case& c : cases) {
    handled.clear();
    runner.step(40, [&] {
      for (ErrorCode code : c.raised) runner.raise_error(code);
    });
    EXPECT_EQ(handled, (std::vector<Handled>{{c.reported, 40}})) << "first raised " << c.raised.front();
  }
}

TEST_F(StepRunnerTest, RestOfAFailingStepTakesNoEffectAndTheStepIsNotRepeated) {
  runner.arm_trap();
  int attempts = 0;
  // ok(0) is true and lets the chain go on. ok() with 52 notes the failure and returns false, so
  // && never evaluates the last operand and its mark is not set. The handler runs only once the
  // step's body is over.
  runner.step(42, [&] {
    ++attempts;
    runner.ok(0) && runner.ok(code::kBadFileNameOrNumber) && runner.ok([&] {
      ran.push_back(1);  // must not run
      return ErrorCode{0};
    }());
  });
  runner.step(43, [&] { ran.push_back(43); });
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(ran, std::vector<int>{43});
  EXPECT_EQ(handled, (std::vector<Handled>{{52, 42}}));
}

TEST_F(StepRunnerTest, FailedValueGivesItsEmptyValueAndTheStepStoresIt) {
  runner.arm_trap();
  std::int32_t width = 99;
  Text text = "old";
  // The result carries both 448 and an error code. value() notes the failure and returns an empty
  // value instead of 448, and the assignment still happens, so width goes from 99 to 0 and does
  // not keep its old value.
  runner.step(108, [&] { width = runner.value(Result<std::int32_t>{448, code::kInvalidHandle}); });
  runner.step(100, [&] { text = runner.value(Result<Text>{"typed", 0}); });
  EXPECT_EQ(width, 0);
  EXPECT_EQ(text, "typed");
  EXPECT_EQ(handled, (std::vector<Handled>{{258, 108}}));
}

TEST_F(StepRunnerTest, BeforeTheTrapIsArmedAFailureAsksWhetherToGoOn) {
  // True stands for Yes: the run goes on with the step after the failed one.
  dialogs.answers = {true};
  const bool ended = run([&] {
    runner.step(198, [&] { runner.raise_error(code::kBadFileNameOrNumber); });
    runner.step(199, [&] { ran.push_back(199); });
  });
  EXPECT_FALSE(ended);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].caption, "Unhandled Error #52");
  EXPECT_EQ(dialogs.shown[0].text, "Line:198\nBad file name or number\nContinue?");
  EXPECT_TRUE(dialogs.shown[0].yes_no);
  EXPECT_EQ(ran, std::vector<int>{199});
  EXPECT_TRUE(handled.empty());
  // A failure answered in the dialog leaves no trace in the runner; code and step are set only for
  // a failure that the handler takes.
  EXPECT_EQ(runner.error_code(), 0u);
  EXPECT_EQ(runner.error_step(), 0);
}

TEST_F(StepRunnerTest, NoInTheUnhandledFailureDialogEndsTheRun) {
  dialogs.answers = {false};
  const bool ended = run([&] {
    runner.step(198, [&] { runner.raise_error(code::kBadFileNameOrNumber); });
    runner.step(199, [&] { ran.push_back(199); });
  });
  // No throws out of step 198 itself, so step 199 is never reached.
  EXPECT_TRUE(ended);
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(dialogs.shown.size(), 1u);
}

TEST_F(StepRunnerTest, ArmedTrapRunsTheHandlerThenTheStepAfterTheFailedOne) {
  ErrorCode code_inside = 0;
  std::int32_t step_inside = 0;
  bool handling_inside = false;
  // The runner's state is copied while the handler is active, because by the time step 33 returns
  // the code is 0 again and handling() is false.
  handler_body = [&] {
    code_inside = runner.error_code();
    step_inside = runner.error_step();
    handling_inside = runner.handling();
    ran.push_back(124);
  };
  runner.step(7, [&] { runner.arm_trap(); });
  runner.step(33, [&] { runner.raise_error(code::kInvalidHandle); });
  runner.step(34, [&] { ran.push_back(34); });
  EXPECT_EQ(code_inside, 258u);
  EXPECT_EQ(step_inside, 33);
  EXPECT_TRUE(handling_inside);
  EXPECT_EQ(ran, (std::vector<int>{124, 34}));
  EXPECT_FALSE(runner.handling());
  EXPECT_EQ(runner.error_code(), 0u);  // cleared by resume_next
  EXPECT_EQ(runner.error_step(), 33);  // kept
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(StepRunnerTest, ResumeNextWithoutAFailureAndReturnWithoutACallFail) {
  struct Case {
    const char* name;
    std::function<void()> step;
    std::string caption;
    std::string text;
  };
  // ret() takes its step number directly and is a check point by itself, while resume_next() has
  // to be wrapped in a step to be reported at 215.
  const Case cases[] = {
      {"resume_next", [&] { runner.step(215, [&] { runner.resume_next(); }); }, "Unhandled Error #20",
       "Line:215\nRESUME without error\nContinue?"},
      {"ret", [&] { runner.ret(35); }, "Unhandled Error #3", "Line:35\nRETURN without GOSUB\nContinue?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.shown.clear();
    EXPECT_FALSE(run(c.step));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].caption, c.caption);
    EXPECT_EQ(dialogs.shown[0].text, c.text);
  }
  // Armed, the same failures go to the handler.
  runner.arm_trap();
  // Step 215 occurs twice here. This outer one fails with 20 because nothing is being handled; the
  // handler then runs its own step 215, where resume_next() succeeds because that failure 20 is
  // now the one handled.
  runner.step(215, [&] { runner.resume_next(); });
  runner.ret(35);
  EXPECT_EQ(handled, (std::vector<Handled>{{20, 215}, {3, 35}}));
  // A return without a call must not take the depth below zero.
  EXPECT_EQ(runner.depth(), 0);
}

TEST_F(StepRunnerTest, FailureInsideTheHandlerShowsTheDialogAndKeepsWhatIsHandled) {
  std::vector<Handled> after_inner;
  // What the runner reports after each inner failure. It has to remain 258 at step 33, so that a
  // handler which fails halfway can still describe the error it was entered for.
  handler_body = [&] {
    runner.step(128, [&] { runner.raise_error(code::kSubscriptOutOfRange); });
    after_inner.push_back({runner.error_code(), runner.error_step()});
    runner.step(198, [&] { runner.raise_error(code::kBadFileNameOrNumber); });
    after_inner.push_back({runner.error_code(), runner.error_step()});
  };
  runner.arm_trap();
  runner.step(33, [&] { runner.raise_error(code::kInvalidHandle); });
  runner.step(34, [&] { ran.push_back(34); });

  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[0].caption, "Unhandled Error #9");
  EXPECT_EQ(dialogs.shown[0].text, "Line:128\nSubscript out of range\nContinue?");
  EXPECT_EQ(dialogs.shown[1].caption, "Unhandled Error #52");
  EXPECT_EQ(dialogs.shown[1].text, "Line:198\nBad file name or number\nContinue?");
  EXPECT_EQ(after_inner, (std::vector<Handled>{{258, 33}, {258, 33}}));
  // Failures inside the handler go to the dialog although the trap is armed; entering the handler
  // again for them could recurse without end.
  EXPECT_EQ(handled, (std::vector<Handled>{{258, 33}}));  // never entered again
  EXPECT_EQ(ran, std::vector<int>{34});
}

TEST_F(StepRunnerTest, NoToAFailureInsideTheHandlerEndsTheRun) {
  handler_body = [&] {
    runner.step(128, [&] { runner.raise_error(code::kSubscriptOutOfRange); });
    ran.push_back(131);
  };
  dialogs.answers = {false};
  runner.arm_trap();
  // The end of the run passes through both the handler and the step that failed, so neither the
  // rest of the handler nor step 34 leaves a mark.
  EXPECT_TRUE(run([&] {
    runner.step(33, [&] { runner.raise_error(code::kInvalidHandle); });
    runner.step(34, [&] { ran.push_back(34); });
  }));
  EXPECT_TRUE(ran.empty());
}

TEST_F(StepRunnerTest, ConditionWhoseTestFailsHoldsAndItsStepsRunAfterTheHandler) {
  handler_body = [&] { ran.push_back(124); };
  runner.arm_trap();
  // The condition returns false, yet its first branch runs, because a failed test counts as true.
  // The check point lies between test and branch, which gives 124 from the handler before 55. The
  // second call returns false without failing and takes the other branch, 60.
  runner.test(
      54,
      [&] {
        runner.raise_error(code::kIllegalFunctionCall);
        return false;
      },
      [&] { runner.step(55, [&] { ran.push_back(55); }); }, [&] { ran.push_back(-1); });
  runner.test(
      54, [] { return false; }, [&] { ran.push_back(-2); }, [&] { ran.push_back(60); });
  EXPECT_EQ(ran, (std::vector<int>{124, 55, 60}));
  EXPECT_EQ(handled, (std::vector<Handled>{{5, 54}}));
}

TEST_F(StepRunnerTest, StepsThatShareANumberEachHaveTheirOwnCheckPoint) {
  runner.arm_trap();
  runner.step(108, [&] { runner.raise_error(code::kInvalidHandle); });
  // Resuming goes to the next step in order, not to the next number, so this second 108 still
  // runs. Its mark stays because it was set before the failure.
  runner.step(108, [&] {
    ran.push_back(108);
    runner.raise_error(code::kIllegalFunctionCall);
  });
  runner.step(109, [&] { ran.push_back(109); });
  EXPECT_EQ(handled, (std::vector<Handled>{{258, 108}, {5, 108}}));
  EXPECT_EQ(ran, (std::vector<int>{108, 109}));
}

TEST_F(StepRunnerTest, FailureInARoutineIsReportedAtItsOwnStepAndTheRoutineGoesOn) {
  runner.arm_trap();
  // The failures carry 40 and 41, not the caller's 9, and each resume continues inside the
  // routine. ret(45) then closes the call and brings the depth back to 0.
  runner.call(9, [&] {
    runner.step(40, [&] { runner.raise_error(code::kFileNotFound); });
    runner.step(41, [&] { runner.raise_error(code::kBadFileNameOrNumber); });
    runner.step(42, [&] { ran.push_back(42); });
    runner.ret(45);
  });
  runner.step(10, [&] { ran.push_back(10); });
  EXPECT_EQ(handled, (std::vector<Handled>{{53, 40}, {52, 41}}));
  EXPECT_EQ(ran, (std::vector<int>{42, 10}));
  EXPECT_EQ(runner.depth(), 0);
}

TEST_F(StepRunnerTest, StopRequestAtACheckPointEndsTheRunAndThePendingFailureIsNeverReported) {
  // The unarmed pass has to come first, since both passes share one runner and nothing here
  // disarms the trap.
  for (bool armed : {false, true}) {
    SCOPED_TRACE(armed ? "armed" : "not armed");
    if (armed) runner.arm_trap();
    flags.stop_requested = false;
    ran.clear();
    const bool ended = run([&] {
      runner.step(42, [&] {
        // The failure is raised before the stop request, yet the check point honours the stop
        // first: neither the dialog nor the handler sees code 75.
        runner.raise_error(code::kPathFileAccessError);
        flags.stop_requested = true;  // the window was closed while the step ran
      });
      runner.step(43, [&] { ran.push_back(43); });
    });
    EXPECT_TRUE(ended);
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(handled.empty());
    EXPECT_TRUE(dialogs.shown.empty());
  }
}

TEST_F(StepRunnerTest, PauseHoldsTheCheckPointUntilClearedFromAnotherThread) {
  std::atomic<bool> next_ran{false};
  flags.pause_requested = true;
  std::thread script([&] {
    runner.step(18, [] {});
    next_ran = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // This is an EXPECT because a failed ASSERT would return with the thread still joinable, and
  // destroying it then terminates the program. The pause must also be cleared before join(), or
  // the join would wait forever.
  EXPECT_FALSE(next_ran.load());
  flags.pause_requested = false;
  script.join();
  EXPECT_TRUE(next_ran.load());
}

TEST_F(StepRunnerTest, StopWhilePausedEndsTheRun) {
  std::atomic<bool> ended{false};
  flags.pause_requested = true;
  // run() catches RunEnded on the script's own thread; an exception that leaves a thread function
  // terminates the program. The pause is never cleared, so only the stop request can release the
  // thread.
  std::thread script([&] { ended = run([&] { runner.step(18, [] {}); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  flags.stop_requested = true;
  script.join();
  EXPECT_TRUE(ended.load());
}

TEST_F(StepRunnerTest, CallsNestedTooDeepAreTheFatalOutOfStackSpace) {
  int deepest = 0;
  // Each level calls itself without ever returning, so only the runner's limit stops it. The depth
  // is read inside the routine: exactly kMaxDepth levels are entered, and the next call is fatal.
  std::function<void()> recurse = [&] {
    deepest = std::max(deepest, runner.depth());
    runner.call(58, recurse);
  };
  EXPECT_TRUE(run([&] { runner.call(16, recurse); }));
  ASSERT_EQ(fatal.size(), 1u);
  EXPECT_EQ(fatal[0], (std::pair<std::string, std::string>{"Critical Error", "Out of stack space"}));
  EXPECT_EQ(deepest, StepRunner::kMaxDepth);
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_TRUE(handled.empty());
}

TEST_F(StepRunnerTest, OutOfMemoryInAStepIsFatalEvenWhenTheStepFailedAlready) {
  struct Case {
    const char* name;
    std::function<void()> action;
    std::string caption;
  };
  // The number in the caption tells the sources apart: std::bad_alloc gives 1, and OutOfMemory
  // with kArray gives 3. In the second case the failure already noted is dropped, so the handler
  // is not entered although the trap is armed.
  const Case cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, "Critical Error #1"},
      {"bad_alloc after a failure",
       [&] {
         runner.raise_error(code::kIllegalFunctionCall);
         throw std::bad_alloc();
       },
       "Critical Error #1"},
      {"reporter's own array", [] { throw OutOfMemory{oom::kArray}; }, "Critical Error #3"},
  };
  runner.arm_trap();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fatal.clear();
    ran.clear();
    const bool ended = run([&] {
      runner.step(109, c.action);
      runner.step(110, [&] { ran.push_back(110); });
    });
    EXPECT_TRUE(ended);
    EXPECT_EQ(fatal, (std::vector<std::pair<std::string, std::string>>{{c.caption, "Out of memory"}}));
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(handled.empty());
  }
}

TEST(DefaultErrorText, NamesTheCodesTheReporterRaisesAndNoOthers) {
  const std::pair<ErrorCode, const char*> cases[] = {
      {3, "RETURN without GOSUB"},  {5, "Illegal function call"},   {9, "Subscript out of range"},
      {10, "Duplicate definition"}, {20, "RESUME without error"},   {52, "Bad file name or number"},
      {53, "File not found"},       {55, "File already open"},      {68, "Device unavailable"},
      {70, "Permission denied"},    {75, "Path/File access error"}, {76, "Path not found"},
      {258, "Invalid handle"},      {0, "Unprintable error"},       {1, "Unprintable error"},
      {64, "Unprintable error"},    {97, "Unprintable error"},      {0xFFFFFFFFu, "Unprintable error"},
  };
  // The function returns a C string, so the texts are compared by content and not by pointer.
  for (const auto& [code, text] : cases) EXPECT_STREQ(default_error_text(code), text) << code;
}

TEST_F(StepRunnerTest, UnlistedCodeShowsUnprintableErrorInTheDialog) {
  // A code without a text of its own keeps its number in the caption, and the run can still be
  // continued.
  EXPECT_FALSE(run([&] { runner.step(6, [&] { runner.raise_error(64); }); }));
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].caption, "Unhandled Error #64");
  EXPECT_EQ(dialogs.shown[0].text, "Line:6\nUnprintable error\nContinue?");
}

}  // namespace
}  // namespace zok
