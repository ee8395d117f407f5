// The notice and status screens and the logo: layout and colours on the screen model, the logo's size
// limits, the centering rule and a credit line too long to center.
#include <gtest/gtest.h>

#include <filesystem>

#include "reporter/recovery_script.h"
#include "tests/reporter/fakes.h"

namespace zok {
namespace {

using namespace test;

constexpr std::uint32_t kWhite = 0xFFFFFF;

// Routines run one at a time, with the trap armed and the log path set, in a working directory of their own.
class ScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.runner.arm_trap();
    h.v().title_text = " Z.O.K Crash Reporter Version 1.00";
    h.v().credit_text = kCreditText;
    h.v().log_path = "\\zoklog.txt";
  }
  // A picture whose pixel (x, y) is white, near white or one of two colours, so that every part of the
  // drawing rule shows.
  static std::uint32_t pattern(int x, int y) {
    if ((x + y) % 7 == 0) return kWhite;
    if ((x * 3 + y) % 11 == 0) return 0xFAFAFA;  // nearest to white as well
    return (x / 8 + y / 8) % 2 ? 0xFF5555 : 0x0000AA;
  }
  void draw_logo_sized(int width, int height) {
    write_bmp(dir.path() / "zok256b.bmp", width, height, pattern);
    Typist typist(h);
    EXPECT_FALSE(h.call(10, [&] { h.script.draw_logo(); }));
    typist.stop();
  }

  TempWorkDir dir;
  Harness h;
};

TEST_F(ScreensTest, LogoOfTheLargestSizeIsDrawnWithItsWhiteLeftOut) {
  draw_logo_sized(448, 457);
  EXPECT_TRUE(error_records(h.log_text()).empty());
  EXPECT_TRUE(h.dialogs.shown.empty());
  const Screen s = h.screen();
  ASSERT_FALSE(s.is_console());
  const int white = nearest_in(s.palette(), 255, 255, 255);
  ASSERT_EQ(white, 15);
  const int red = nearest_in(s.palette(), 0xFF, 0x55, 0x55), blue = nearest_in(s.palette(), 0, 0, 0xAA);
  int mismatches = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      int want = 0;
      if (x >= 192 && y >= 23) {
        const std::uint32_t rgb = pattern(x - 192, y - 23);
        want = rgb == kWhite || rgb == 0xFAFAFA ? 0 : rgb == 0xFF5555 ? red : blue;
      }
      if (s.pixel(x, y) != want && ++mismatches < 5) ADD_FAILURE() << "pixel " << x << "," << y;
    }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(h.v().logo_width, 448);
  EXPECT_EQ(h.v().logo_height, 457);
  EXPECT_EQ(h.host.icons.size(), 1u);
  EXPECT_EQ(h.host.centered, 1);
}

TEST_F(ScreensTest, LogoTooLargeForTheScreenFailsAtTheDrawing) {
  for (auto [w, hgt] : {std::pair{449, 457}, std::pair{448, 458}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(hgt));
    TempWorkDir own;
    Harness fresh;
    fresh.runner.arm_trap();
    fresh.v().log_path = "\\zoklog.txt";
    write_bmp(own.path() / "zok256b.bmp", w, hgt, pattern);
    Typist typist(fresh);
    EXPECT_FALSE(fresh.call(10, [&] { fresh.script.draw_logo(); }));
    typist.stop();
    EXPECT_EQ(error_records(fresh.log_text()), (std::vector<Record>{{5, 114}}));
    // The error screen cannot draw it either.
    ASSERT_EQ(fresh.dialogs.shown.size(), 1u);
    EXPECT_EQ(fresh.dialogs.shown[0].caption, "Unhandled Error #5");
    EXPECT_EQ(fresh.dialogs.shown[0].text, "Line:128\nIllegal function call\nContinue?");
  }
}

TEST_F(ScreensTest, SinglePixelLogoFailsTheCaptureAndThenDrawsNothing) {
  draw_logo_sized(1, 1);
  EXPECT_EQ(error_records(h.log_text()), (std::vector<Record>{{5, 111}}));
  EXPECT_TRUE(h.dialogs.shown.empty());  // the all-zero buffer draws nothing, also on the error screen
  ASSERT_TRUE(h.v().logo_pixels);
  EXPECT_EQ(*h.v().logo_pixels, (PixelBuffer{0, 0}));
}

TEST(CenteringColumn, HalvesGoToTheEvenNeighbour) {
  const std::pair<std::size_t, std::int16_t> cases[] = {{34, 23}, {35, 22}, {48, 16}, {49, 16}, {47, 16},
                                                        {78, 1},  {79, 0},  {0, 40},  {1, 40},  {3, 38}};
  for (const auto& [n, column] : cases) {
    const auto r = centering_column(n);
    EXPECT_EQ(r.code, 0u) << n;
    EXPECT_EQ(r.value, column) << n;
  }
}

TEST_F(ScreensTest, NoticeScreenLayoutAndAnswer) {
  std::filesystem::copy_file(real_logo(), dir.path() / "zok256b.bmp");
  Typist typist(h, [](const std::string&, int) { return "typed here"; });
  EXPECT_FALSE(h.call(10, [&] { h.script.draw_logo(); }));
  EXPECT_FALSE(h.call(12, [&] { h.script.show_notice(); }));
  typist.stop();
  ASSERT_EQ(typist.prompts(), std::vector<std::string>{kNoticePrompt});
  EXPECT_TRUE(error_records(h.log_text()).empty());
  EXPECT_EQ(h.v().notice_answer, "typed here");
  EXPECT_EQ(h.v().notice_column[0], 23);
  EXPECT_EQ(h.v().notice_column[1], 16);

  const Screen s = typist.seen()[0].screen;
  struct Line {
    int row, col;
    std::string text;
  };
  const Line lines[] = {
      {19, 23, " Z.O.K Crash Reporter Version 1.00"},
      {20, 16, kCreditText},
      {23, 2, "Z.O.K resently crashed ans was unable to continue any functional operation"},
      {25, 2, "This is program will open the crash log and attempt to restart Z.O.K once the"},
      {26, 2, "log file is closed"},
      {27, 25, "Press [ENTER] to continue ... "},
  };
  for (const Line& l : lines) {
    const std::string row = row_text(s, l.row);
    EXPECT_EQ(row.substr(static_cast<std::size_t>(l.col - 1), l.text.size()), l.text) << "row " << l.row;
    EXPECT_EQ(rtrim(row).size(), l.col - 1 + rtrim(l.text).size()) << "row " << l.row;
    EXPECT_EQ(rtrim(row.substr(0, static_cast<std::size_t>(l.col - 1))), "") << "row " << l.row;
    EXPECT_TRUE(row_colour_is(s, l.row, l.col, l.text.size(), 15)) << "row " << l.row;
  }
  EXPECT_EQ(s.row(), 27);
  EXPECT_EQ(s.col(), 55);
  EXPECT_EQ(s.fg(), 11);
  // The typed answer is echoed in colour 11 after the prompt.
  const Screen after = h.screen();
  EXPECT_EQ(row_text(after, 27).substr(54, 10), "typed here");
  EXPECT_TRUE(row_colour_is(after, 27, 55, 10, 11));

  // The logo, captured at step 111, stands at (192, 23) with its white left out.
  ASSERT_TRUE(h.v().logo_pixels);
  const PixelBuffer& logo = *h.v().logo_pixels;
  const int w = h.v().logo_width, ht = h.v().logo_height;
  ASSERT_EQ(logo[0], w * 8);
  ASSERT_EQ(logo[1], ht);
  int mismatches = 0, drawn = 0;
  for (int y = 0; y < ht; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t p = buffer_byte(logo, 4 + static_cast<std::size_t>(y) * w + x);
      const int want = p == 15 ? 0 : p;
      drawn += want != 0;
      mismatches += s.pixel(192 + x, 23 + y) != want;
    }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(drawn, 0);
}

TEST_F(ScreensTest, StatusScreenHeaderWithoutAnError) {
  ASSERT_EQ(h.console.new_screen(640, 480, 256), 0u);
  ASSERT_EQ(h.console.print_line("left over from the notice"), 0u);
  EXPECT_FALSE(h.call(16, [&] { h.script.show_status(); }));
  const Screen s = h.screen();
  EXPECT_EQ(rtrim(row_text(s, 1)), "");
  EXPECT_EQ(rtrim(row_text(s, 2)),
            " Z.O.K Crash Reporter Version 1.00" + std::string(25, ' ') + "Date: 12-19-2024");
  EXPECT_EQ(rtrim(row_text(s, 3)), std::string(kCreditText) + std::string(10, ' ') + "Time: 12:34:56");
  EXPECT_EQ(row_text(s, 5), std::string(80, '\xDF'));
  EXPECT_EQ(row_text(s, 26), std::string(80, '\xDC'));
  EXPECT_TRUE(row_colour_is(s, 5, 1, 80, 9));
  EXPECT_TRUE(row_colour_is(s, 26, 1, 80, 9));
  EXPECT_TRUE(row_colour_is(s, 2, 1, 34, 15));
  EXPECT_TRUE(row_colour_is(s, 2, 60, 16, 15));
  EXPECT_TRUE(row_colour_is(s, 3, 60, 14, 15));
  for (int r : {4, 6, 7, 25, 27, 28, 29, 30}) EXPECT_EQ(rtrim(row_text(s, r)), "") << "row " << r;
  EXPECT_EQ(s.row(), 7);
  EXPECT_EQ(s.col(), 1);
  EXPECT_EQ(s.fg(), 15);
  EXPECT_TRUE(h.files.opens.empty());  // no debug record
}

TEST_F(ScreensTest, StatusScreenAfterAnErrorShowsDebugAndLogsTheAnswerOnce) {
  ASSERT_EQ(h.console.new_screen(640, 480, 256), 0u);
  h.v().fault_mode = 2;
  h.v().notice_answer = "";
  EXPECT_FALSE(h.call(16, [&] { h.script.show_status(); }));
  const Screen s = h.screen();
  EXPECT_EQ(rtrim(row_text(s, 30)), std::string(69, ' ') + "DEBUG");
  EXPECT_TRUE(row_colour_is(s, 30, 70, 5, 10));
  // The header is drawn as without an error: the DEBUG line end scrolled only empty rows.
  EXPECT_EQ(row_text(s, 5), std::string(80, '\xDF'));
  EXPECT_EQ(rtrim(row_text(s, 2)).substr(0, 34), " Z.O.K Crash Reporter Version 1.00");
  EXPECT_EQ(h.log_text(), "12:34:56|| \r\n");
  EXPECT_EQ(s.row(), 7);
  EXPECT_EQ(s.fg(), 15);
}

TEST_F(ScreensTest, UnreadableClockStopsTheDateAndTimeLinesAfterTheirLabels) {
  // Without the trap the failures come as dialogs, which name the steps.
  Harness fresh;
  fresh.v().title_text = h.v().title_text;
  fresh.v().credit_text = h.v().credit_text;
  fresh.clock.broken = true;
  ASSERT_EQ(fresh.console.new_screen(640, 480, 256), 0u);
  EXPECT_FALSE(fresh.call(60, [&] { fresh.script.draw_header(); }));
  ASSERT_EQ(fresh.dialogs.shown.size(), 2u);
  EXPECT_EQ(fresh.dialogs.shown[0].text, "Line:73\nIllegal function call\nContinue?");
  EXPECT_EQ(fresh.dialogs.shown[1].text, "Line:74\nIllegal function call\nContinue?");
  const Screen s = fresh.screen();
  EXPECT_EQ(rtrim(row_text(s, 2)).substr(59), "Date:");
  EXPECT_EQ(row_text(s, 2).substr(59, 6), "Date: ");
  EXPECT_EQ(rtrim(row_text(s, 3)).substr(59), "Time:");
  EXPECT_EQ(s.row(), 7);  // step 75 still runs
}

TEST_F(ScreensTest, CreditTooLongToCenterFailsTheMoveAndPrintsWhereTheErrorScreenLeftOff) {
  ASSERT_EQ(h.console.new_screen(640, 480, 256), 0u);
  const std::string credit(" " + std::string(78, 'c'));
  h.v().credit_text = credit;
  Typist typist(h, [](const std::string&, int) { return ""; });
  EXPECT_FALSE(h.call(12, [&] { h.script.show_notice(); }));
  typist.stop();
  EXPECT_EQ(h.v().notice_column[1], 0);
  EXPECT_EQ(error_records(h.log_text()), (std::vector<Record>{{5, 93}}));
  EXPECT_EQ(typist.prompts(), (std::vector<std::string>{kResumePrompt, kNoticePrompt}));
  // ENTER at the error screen's prompt left the cursor at row 29, column 1; the credit went there and its
  // line end scrolled it up one row. The rest of the notice is in its usual place.
  const Screen s = h.screen();
  EXPECT_EQ(row_text(s, 28).substr(0, 79), credit);
  EXPECT_EQ(row_text(s, 23).substr(1, 5), "Z.O.K");
  EXPECT_EQ(row_text(s, 27).substr(24, 30), kNoticePrompt);
}

}  // namespace
}  // namespace zok
