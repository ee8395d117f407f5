// The whole recovery script on the real console window and crash log, with fakes for the window, the
// files, the clock, the launcher and the dialogs: a clean run, a missing console font and a missing logo.
#include "reporter/recovery_script.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/reporter/fakes.h"

namespace zok {
namespace {

using namespace test;

const std::string kBootRecord = "\r\nZ.O.K Crash Reporter boot 12:34:56 on 12-19-2024\r\n\r\n";

// A run in a fresh working directory with the real logo and a SYSTEMROOT that has the console font.
class ScriptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(real_logo())) << real_logo() << " is made by the build";
    std::filesystem::copy_file(real_logo(), dir.path() / "zok256b.bmp");
    h.env["SYSTEMROOT"] = make_system_root(dir.path()).string();
    h.launcher.on_open = [this] { at_viewer = h.screen(); };
    h.launcher.on_start = [this] {
      if (!at_start) at_start = h.screen();
    };
  }

  TempWorkDir dir;
  Harness h;
  std::optional<Screen> at_viewer;
  std::optional<Screen> at_start;
};

TEST_F(ScriptRun, CleanRunLogsTheBootShowsTheLogRestartsAndEnds) {
  Typist typist(h, [](const std::string&, int) { return "on my way"; });
  ASSERT_TRUE(h.run());
  typist.stop();

  EXPECT_EQ(typist.prompts(), std::vector<std::string>{kNoticePrompt});
  EXPECT_TRUE(h.dialogs.shown.empty());
  EXPECT_TRUE(h.fatal.empty());
  EXPECT_EQ(h.v().fault_mode, 0.0f);
  EXPECT_EQ(h.v().notice_answer, "on my way");
  // One boot record and nothing else: no debug record after a run without errors.
  EXPECT_EQ(h.log_text(), kBootRecord);
  EXPECT_FALSE(h.files.any_open());
  EXPECT_EQ(h.launcher.calls, (std::vector<RecordingLauncher::Call>{{"open_and_wait", "\\zoklog.txt"},
                                                                    {"start_detached", "zok.exe"}}));

  const std::string caption = std::string(" Z.O.K Crash Reporter Version 1.00 -- ") + kCreditText;
  EXPECT_EQ(h.host.captions, std::vector<Text>{caption});
  EXPECT_EQ(caption.substr(34, 5), " --  ");  // the credit's own leading space makes two
  EXPECT_EQ(std::string(kCreditText).size(), 49u);
  EXPECT_EQ(h.host.centered, 1);
  EXPECT_EQ(h.host.icons.size(), 1u);

  ASSERT_TRUE(at_start);
  EXPECT_FALSE(at_start->is_console());
  EXPECT_EQ(rtrim(row_text(*at_start, 7)), " Opening crash log ...");
  EXPECT_EQ(rtrim(row_text(*at_start, 8)), "");
  EXPECT_EQ(rtrim(row_text(*at_start, 9)), " Restarting Z.O.K ...");
  EXPECT_TRUE(row_colour_is(*at_start, 7, 1, 22, 15));
  EXPECT_TRUE(row_colour_is(*at_start, 9, 1, 21, 15));
  ASSERT_TRUE(at_viewer);
  EXPECT_EQ(rtrim(row_text(*at_viewer, 9)), "");   // the viewer opens before the restart message
  EXPECT_EQ(rtrim(row_text(*at_viewer, 30)), "");  // no DEBUG

  EXPECT_TRUE(screen_is_blank(h.screen()));
  EXPECT_EQ(rtrim(row_text(h.screen(), 9)), "");
}

TEST_F(ScriptRun, WithoutSystemRootTheFontFailsOnTheConsoleAndTheLogIsNotYetThere) {
  h.env.clear();
  Typist typist(h, [](const std::string& prompt, int) { return prompt == kNoticePrompt ? "a|b" : ""; });
  ASSERT_TRUE(h.run());
  typist.stop();

  // The handler's own failures: no logo yet (9), no log path yet (76), so no open log (52).
  ASSERT_EQ(h.dialogs.shown.size(), 3u);
  EXPECT_EQ(h.dialogs.shown[0].caption, "Unhandled Error #9");
  EXPECT_EQ(h.dialogs.shown[0].text, "Line:128\nSubscript out of range\nContinue?");
  EXPECT_EQ(h.dialogs.shown[1].caption, "Unhandled Error #76");
  EXPECT_EQ(h.dialogs.shown[1].text, "Line:197\nPath not found\nContinue?");
  EXPECT_EQ(h.dialogs.shown[2].caption, "Unhandled Error #52");
  EXPECT_EQ(h.dialogs.shown[2].text, "Line:198\nBad file name or number\nContinue?");
  EXPECT_EQ(h.files.opens.front(), "");

  ASSERT_EQ(typist.prompts(), (std::vector<std::string>{kResumePrompt, kNoticePrompt}));
  const Screen error_screen = typist.seen()[0].screen;
  EXPECT_TRUE(error_screen.is_console());
  EXPECT_EQ(error_screen.rows(), 25);
  std::vector<std::string> rows;
  for (int r = 1; r <= error_screen.rows(); ++r) rows.push_back(rtrim(row_text(error_screen, r)));
  EXPECT_NE(std::find(rows.begin(), rows.end(), " Invalid Handle on line 33 of this program at 12:34:56"),
            rows.end());
  EXPECT_NE(std::find(rows.begin(), rows.end(), " Total amount of errors 1"), rows.end());
  // The prompt stands on the second-last row of the console after the total line.
  EXPECT_EQ(error_screen.row(), 24);
  EXPECT_EQ(rows[22], " Total amount of errors 1");

  // After Yes the run goes on with step 34 and the rest of the script.
  EXPECT_EQ(h.host.captions.size(), 1u);
  EXPECT_EQ(h.v().fault_mode, 2.0f);
  ASSERT_TRUE(at_viewer);
  EXPECT_EQ(row_text(*at_viewer, 30).substr(69, 5), "DEBUG");
  EXPECT_TRUE(row_colour_is(*at_viewer, 30, 70, 5, 10));
  EXPECT_EQ(rtrim(row_text(*at_viewer, 30)).size(), 74u);
  // The failed error record never reached the file; the debug record carries the typed answer once.
  EXPECT_EQ(h.log_text(), kBootRecord + "12:34:56|a|b| \r\n");
  EXPECT_EQ(h.launcher.calls.size(), 2u);
}

TEST_F(ScriptRun, ClosingTheWindowAtAPromptEndsTheRunThere) {
  // At the notice prompt: no status screen, no viewer, no restart.
  {
    Typist typist(h, [](const std::string&, int) { return std::nullopt; });
    ASSERT_TRUE(h.run());
    typist.stop();
    EXPECT_EQ(typist.prompts(), std::vector<std::string>{kNoticePrompt});
    EXPECT_TRUE(h.launcher.calls.empty());
    EXPECT_EQ(h.log_text(), kBootRecord);
    EXPECT_EQ(row_text(h.screen(), 27).substr(24, 30), kNoticePrompt);
    EXPECT_TRUE(h.dialogs.shown.empty());
  }
  // At the error screen's prompt: the handler ends there and step 34 never sets the caption.
  Harness no_font;
  Typist typist(no_font, [](const std::string&, int) { return std::nullopt; });
  ASSERT_TRUE(no_font.run());
  typist.stop();
  EXPECT_EQ(typist.prompts(), std::vector<std::string>{kResumePrompt});
  EXPECT_TRUE(no_font.host.captions.empty());
  EXPECT_TRUE(no_font.launcher.calls.empty());
  EXPECT_TRUE(no_font.runner.handling());
}

// Runs the script without a logo picture, answering `quit` to the quit question.
class MissingLogo : public ScriptRun {
 protected:
  void SetUp() override {
    ScriptRun::SetUp();
    std::filesystem::remove(dir.path() / "zok256b.bmp");
  }
  bool run_answering(const std::string& quit) {
    Typist typist(h, [&](const std::string& prompt, int) {
      if (prompt == kQuitPrompt) return quit;
      return prompt == kNoticePrompt ? std::string("ok") : std::string();
    });
    const bool ended = h.run();
    typist.stop();
    prompts = typist.prompts();
    return ended && !typist.gave_up();
  }
  std::vector<std::string> prompts;
};

TEST_F(MissingLogo, GivesSevenHandledErrorsInOrderAndAsksAtTheFifth) {
  ASSERT_TRUE(run_answering("n"));
  EXPECT_EQ(
      error_records(h.log_text()),
      (std::vector<Record>{{258, 107}, {258, 108}, {258, 108}, {258, 110}, {5, 111}, {258, 113}, {5, 114}}));
  EXPECT_EQ(prompts, (std::vector<std::string>{kResumePrompt, kResumePrompt, kResumePrompt, kResumePrompt,
                                               kQuitPrompt, kResumePrompt, kResumePrompt, kNoticePrompt}));
  // Every error screen finds no logo: not yet created (9) for the first three, one element (5) after.
  std::vector<std::string> expected_dialogs(3, "Unhandled Error #9");
  expected_dialogs.insert(expected_dialogs.end(), 4, "Unhandled Error #5");
  EXPECT_EQ(h.dialog_captions(), expected_dialogs);
  for (const auto& d : h.dialogs.shown) EXPECT_EQ(d.text.substr(0, 9), "Line:128\n");
  EXPECT_EQ(h.v().logo_image, -1);
  ASSERT_TRUE(h.v().logo_pixels);
  EXPECT_EQ(h.v().logo_pixels->size(), 1u);
  EXPECT_EQ(h.launcher.calls.size(), 2u);
}

TEST_F(MissingLogo, OnlyASingleYQuitsAtTheFifthError) {
  struct Case {
    std::string answer;
    bool quits;
  };
  const Case cases[] = {{"y", true}, {"Y", true}, {"yes", false}, {" y", false}, {"y ", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("answer '" + c.answer + "'");
    TempWorkDir own_dir;
    Harness fresh;
    fresh.env = h.env;
    // Each answer gets a run of its own, in a folder of its own that has no logo either.
    Typist typist(fresh, [&](const std::string& prompt, int) {
      if (prompt == kQuitPrompt) return c.answer;
      return prompt == kNoticePrompt ? std::string("ok") : std::string();
    });
    ASSERT_TRUE(fresh.run());
    typist.stop();
    ASSERT_FALSE(typist.gave_up());
    const auto seen = typist.prompts();
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen[4], kQuitPrompt);
    if (c.quits) {
      EXPECT_EQ(seen.size(), 5u);
      EXPECT_TRUE(fresh.launcher.calls.empty());
      EXPECT_EQ(error_records(fresh.log_text()).size(), 5u);
      EXPECT_TRUE(screen_is_blank(fresh.screen()));
    } else {
      // Resumes at once: the next prompt belongs to the sixth error, not an ENTER prompt of the fifth.
      EXPECT_EQ(seen, (std::vector<std::string>{kResumePrompt, kResumePrompt, kResumePrompt, kResumePrompt,
                                                kQuitPrompt, kResumePrompt, kResumePrompt, kNoticePrompt}));
      EXPECT_EQ(error_records(fresh.log_text()).size(), 7u);
      EXPECT_EQ(fresh.launcher.calls.size(), 2u);
      EXPECT_EQ(fresh.h().quit_answer, c.answer);
    }
  }
}

}  // namespace
}  // namespace zok
