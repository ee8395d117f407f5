// handle_error: the message table, the error screen's layout and its scrolling, the error record, the
// policy at the fifth and tenth error, and failures of the handler's own steps.
#include <gtest/gtest.h>

#include "reporter/recovery_script.h"
#include "tests/reporter/fakes.h"

namespace zok {
namespace {

using namespace test;

const std::string kGoodNews =
    " But the good news is the Z.O.K have logged the fault and attemp to limp on ...";

// The 640 x 480 screen with a small logo captured, the log path set and the trap armed, as after step 114.
class ErrorHandlerTest : public ::testing::Test {
 protected:
  ErrorHandlerTest() { prepare(h); }
  static void prepare(Harness& x) {
    x.runner.arm_trap();
    x.v().log_path = "\\zoklog.txt";
    EXPECT_EQ(x.console.new_screen(640, 480, 256), 0u);
    // 8 x 4 pixels of colour 4 with a white (transparent) first column.
    PixelBuffer logo(8 * 4 + 1, 0);
    logo[0] = 8 * 8;
    logo[1] = 4;
    for (std::size_t k = 0; k < 32; ++k) {
      const std::uint16_t byte = k % 8 == 0 ? 15 : 4;
      logo[2 + k / 2] |= static_cast<std::uint16_t>(k % 2 ? byte << 8 : byte);
    }
    x.v().logo_pixels = logo;
  }
  // A step that fails with `code`; false when the run ended instead of going on.
  static bool fail(Harness& x, ErrorCode code, std::int32_t step) {
    try {
      x.runner.step(step, [&] { x.runner.raise_error(code); });
    } catch (const RunEnded&) {
      return false;
    }
    return true;
  }
  static std::vector<std::string> rows(const Screen& s) {
    std::vector<std::string> out{""};  // rows count from 1
    for (int r = 1; r <= s.rows(); ++r) out.push_back(rtrim(row_text(s, r)));
    return out;
  }

  Harness h;
};

TEST_F(ErrorHandlerTest, MessageTableGivesEachCodeItsOwnText) {
  const std::pair<ErrorCode, std::string> table[] = {
      {1, "NEXT without FOR"},
      {2, "Syntax error"},
      {3, "RETURN without GOSUB"},
      {4, "Out of DATA"},
      {5, "Illegal funtion call"},
      {6, "Overflow"},
      {7, "Out of memory"},
      {8, "Label not defind"},
      {9, "Subscript out of range"},
      {10, "Duplicate definition"},
      {11, "Devision by zero"},
      {12, "Illegal in direct mode"},
      {13, "Type mismatch"},
      {14, "Out of string space"},
      {16, "String formula too complex"},
      {17, "Cannot continue"},
      {18, "Function not defind"},
      {19, "No RESUME"},
      {20, "RESUME with out error"},
      {24, "Device timeout"},
      {25, "Device fault"},
      {26, "FOR with out NEXT"},
      {27, "Out of Paper"},
      {29, "WHILE without WEND"},
      {30, "WEND without WHILE"},
      {33, "Duplicate label"},
      {35, "Subprogram not defind"},
      {37, "Argument count mismatch"},
      {38, "Array not found"},
      {40, "Varible required"},
      {50, "FEILD overflow"},
      {51, "Internal error"},
      {52, "Bad filename or number"},
      {53, "File not found"},
      {54, "Bad file mode"},
      {55, "File is already open"},
      {56, "FEILD statement active"},
      {57, "Device I/O error"},
      {58, "File is already exist"},
      {59, "Bad record length"},
      {61, "Disk full"},
      {62, "Input past enf of file"},
      {63, "Bad record number"},
      {64, "File name contains illegal characters or exceeds 12 characters."},
      {67, "Over 15 files are open"},
      {68, "Device unavailable"},
      {69, "Communication buffer overflow"},
      {70, "Permission denied"},
      {71, "Disk not ready"},
      {72, "Disk media error"},
      {73, "Feature unavailable"},
      {74, "Rename accross volumes"},
      {75, "Path or File error access error"},
      {76, "Path not found"},
      {258, "Invalid Handle"},
      {97, "Error"},
  };
  ASSERT_EQ(std::size(table), 56u);
  EXPECT_EQ(table[43].second.size(), 63u);  // code 64's, the longest
  for (const auto& [code, text] : table) {
    SCOPED_TRACE("code " + std::to_string(code));
    Harness x;
    prepare(x);
    Typist typist(x);
    ASSERT_TRUE(fail(x, code, 106));
    typist.stop();
    EXPECT_EQ(x.h().error_text, text);
    EXPECT_EQ(x.log_text(), "12:34:56|PRG_ERR-# " + std::to_string(code) + " @L# 106 | 1 | " + text + "\r\n");
    ASSERT_EQ(typist.prompts().size(), 1u);
    if (text.size() < 40) {
      const auto r = rows(typist.seen()[0].screen);
      EXPECT_EQ(r[23], " " + text + " on line 106 of this program at 12:34:56");
    }
  }
}

TEST_F(ErrorHandlerTest, UnlistedCodeLeavesThePreviousTextOrNone) {
  Typist typist(h);
  ASSERT_TRUE(fail(h, 999, 40));
  EXPECT_EQ(h.h().error_text, "");
  ASSERT_TRUE(fail(h, 53, 41));
  ASSERT_TRUE(fail(h, 15, 42));  // 15 is not in the table either
  typist.stop();
  EXPECT_EQ(h.h().error_text, "File not found");
  const auto seen = typist.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(rows(seen[0].screen)[23], "  on line 40 of this program at 12:34:56");
  EXPECT_EQ(rows(seen[2].screen)[23], " File not found on line 42 of this program at 12:34:56");
  EXPECT_EQ(h.log_text(),
            "12:34:56|PRG_ERR-# 999 @L# 40 | 1 | \r\n"
            "12:34:56|PRG_ERR-# 53 @L# 41 | 2 | File not found\r\n"
            "12:34:56|PRG_ERR-# 15 @L# 42 | 3 | File not found\r\n");
}

TEST_F(ErrorHandlerTest, ErrorScreenLayoutScrollsOnceAfterTheTotalLine) {
  Typist typist(h);
  ASSERT_TRUE(fail(h, 53, 40));
  typist.stop();
  ASSERT_EQ(typist.prompts(), std::vector<std::string>{kResumePrompt});
  const Screen s = typist.seen()[0].screen;
  const auto r = rows(s);
  // Drawn on rows 20, 22, 24, 27 and 29; ending the total line scrolled everything up one row.
  std::vector<std::string> want(31, "");
  want[19] = " UhOH!";
  want[21] = " Z.O.K seems to have dicoverd a problem ...";
  want[23] = " File not found on line 40 of this program at 12:34:56";
  want[26] = kGoodNews;
  want[28] = " Total amount of errors 1";
  want[29] = kResumePrompt.substr(0, kResumePrompt.size() - 1);
  EXPECT_EQ(r, want);
  EXPECT_EQ(want[23].size(), 54u);
  EXPECT_EQ(kGoodNews.size(), 79u);
  // The total line ends in a printed space: 26 characters.
  EXPECT_TRUE(s.cell(28, 26).written);
  EXPECT_FALSE(s.cell(28, 27).written);
  EXPECT_FALSE(s.cell(23, 55).written);
  for (int row : {19, 21, 23, 26, 28}) EXPECT_TRUE(row_colour_is(s, row, 1, r[row].size(), 15)) << row;
  // The logo went up with the text: its top row is now at y 7, its white column left out.
  EXPECT_EQ(s.pixel(193, 7), 4);
  EXPECT_EQ(s.pixel(199, 10), 4);
  EXPECT_EQ(s.pixel(192, 7), 0);
  EXPECT_EQ(s.pixel(193, 23), 0);
  EXPECT_EQ(s.row(), 29);
  EXPECT_EQ(s.col(), 38);

  EXPECT_EQ(h.log_text(), "12:34:56|PRG_ERR-# 53 @L# 40 | 1 | File not found\r\n");
  EXPECT_EQ(h.v().fault_mode, 2.0f);
  EXPECT_FALSE(h.runner.handling());
  EXPECT_TRUE(h.dialogs.shown.empty());
}

TEST_F(ErrorHandlerTest, LongestMessageMovesTheTimeToTheNextRow) {
  Typist typist(h);
  ASSERT_TRUE(fail(h, 64, 40));
  typist.stop();
  ASSERT_EQ(typist.seen().size(), 1u);
  const auto r = rows(typist.seen()[0].screen);
  // The failure line takes rows 24 and 25, so the lines after it come one row later and the screen
  // scrolls twice.
  std::vector<std::string> want(31, "");
  want[18] = " UhOH!";
  want[20] = " Z.O.K seems to have dicoverd a problem ...";
  want[22] = " File name contains illegal characters or exceeds 12 characters. on line 40";
  want[23] = "of this program at 12:34:56";
  want[26] = kGoodNews;
  want[28] = " Total amount of errors 1";
  want[29] = kResumePrompt.substr(0, kResumePrompt.size() - 1);
  EXPECT_EQ(r, want);
}

TEST_F(ErrorHandlerTest, PolicyByCountResumesAsksAtFiveAndRestartsAtTen) {
  std::optional<Screen> at_restart;
  h.launcher.on_start = [&] { at_restart = h.screen(); };
  Typist typist(h, [](const std::string& prompt, int) { return prompt == kQuitPrompt ? "n" : "never read"; });
  for (int count = 1; count <= 10; ++count) {
    SCOPED_TRACE("error " + std::to_string(count));
    const bool went_on = fail(h, 53, 40 + count);
    EXPECT_EQ(went_on, count < 10);
    EXPECT_EQ(h.h().error_count, static_cast<float>(count));
    EXPECT_EQ(error_records(h.log_text()).size(), static_cast<std::size_t>(count));
    EXPECT_EQ(h.launcher.calls.empty(), count < 10);
  }
  typist.stop();
  std::vector<std::string> want(9, kResumePrompt);
  want[4] = kQuitPrompt;
  EXPECT_EQ(typist.prompts(), want);
  EXPECT_EQ(h.h().resume_answer, "never read");
  EXPECT_EQ(h.h().quit_answer, "n");

  const auto fifth = rows(typist.seen()[4].screen);
  EXPECT_EQ(fifth[27], " Total amount of errors 5");
  EXPECT_EQ(fifth[28], " So far we have had 5 errors.");
  EXPECT_EQ(fifth[29], rtrim(kQuitPrompt));

  // The tenth: the fresh copy is started after the total line, then the screen is cleared, no prompt.
  EXPECT_EQ(h.launcher.calls, (std::vector<RecordingLauncher::Call>{{"start_detached", "zokcrash.exe"}}));
  ASSERT_TRUE(at_restart);
  EXPECT_EQ(rows(*at_restart)[28], " Total amount of errors 10");
  EXPECT_TRUE(at_restart->cell(28, 27).written);  // " 10 " ends in a space
  EXPECT_TRUE(screen_is_blank(h.screen()));
  EXPECT_EQ(h.screen().row(), 1);
  EXPECT_NE(h.log_text().find("12:34:56|PRG_ERR-# 53 @L# 50 | 10 | File not found\r\n"), std::string::npos);
  EXPECT_TRUE(h.dialogs.shown.empty());
}

TEST_F(ErrorHandlerTest, UnreadableClockCutsTheFailureLineAndTheRecord) {
  h.clock.broken = true;
  Typist typist(h);
  ASSERT_TRUE(fail(h, 53, 40));
  typist.stop();
  ASSERT_EQ(h.dialogs.shown.size(), 2u);
  EXPECT_EQ(h.dialogs.shown[0].text, "Line:195\nIllegal function call\nContinue?");
  EXPECT_EQ(h.dialogs.shown[1].text, "Line:198\nIllegal function call\nContinue?");
  // The error line stops at its first item; the slot was still closed by step 199.
  EXPECT_EQ(h.log_text(), "");
  EXPECT_FALSE(h.files.any_open());
  // No line end after "at ", step 196 ends that row: everything below comes one row earlier, no scroll.
  ASSERT_EQ(typist.seen().size(), 1u);
  const auto r = rows(typist.seen()[0].screen);
  EXPECT_EQ(r[20], " UhOH!");
  EXPECT_EQ(r[24], " File not found on line 40 of this program at");
  EXPECT_EQ(r[26], kGoodNews);
  EXPECT_EQ(r[28], " Total amount of errors 1");
  EXPECT_EQ(r[29], rtrim(kResumePrompt));
}

TEST_F(ErrorHandlerTest, FailedBootLineLeavesTheSlotOpenForTheHandlersRecord) {
  h.files.fail_write = code::kPathFileAccessError;
  h.files.fail_write_at = 2;  // the first item of the boot line
  Typist typist(h);
  EXPECT_FALSE(h.call(9, [&] { h.script.log_boot(); }));
  typist.stop();
  // The handler's own open finds the slot open (55), writes into that file and closes it; the rest of the
  // boot record then finds the slot closed (52) and is handled in turn.
  ASSERT_EQ(h.dialogs.shown.size(), 1u);
  EXPECT_EQ(h.dialogs.shown[0].caption, "Unhandled Error #55");
  EXPECT_EQ(h.dialogs.shown[0].text, "Line:197\nFile already open\nContinue?");
  EXPECT_EQ(h.log_text(),
            "\r\n"
            "12:34:56|PRG_ERR-# 75 @L# 42 | 1 | Path or File error access error\r\n"
            "12:34:56|PRG_ERR-# 52 @L# 43 | 2 | Bad filename or number\r\n");
  EXPECT_FALSE(h.files.any_open());
  EXPECT_EQ(h.runner.depth(), 0);
}

}  // namespace
}  // namespace zok
