// The screen model's printing rules: how texts are fitted into rows, the pending column 80, and how a line
// end past the second-last row scrolls text and pixels while the last row stays.
#include "host/console/screen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zok {
namespace {

// The characters of a row as printed, unwritten cells as spaces, trailing spaces cut.
std::string row_text(const Screen& s, int row) {
  std::string t;
  for (int c = 1; c <= s.cols(); ++c) {
    const Cell& cell = s.cell(row, c);
    t.push_back(cell.written ? static_cast<char>(cell.ch) : ' ');
  }
  return t.substr(0, t.find_last_not_of(' ') + 1);
}

int written_cells(const Screen& s) {
  int n = 0;
  for (int r = 1; r <= s.rows(); ++r)
    for (int c = 1; c <= s.cols(); ++c) n += s.cell(r, c).written ? 1 : 0;
  return n;
}

bool band_is_blank(const Screen& s, int row) {
  const int h = s.font().cell_h;
  for (int y = (row - 1) * h; y < row * h; ++y)
    for (int x = 0; x < s.width(); ++x)
      if (s.pixel(x, y) != 0) return false;
  return true;
}

struct Pos {
  int row, col;
};

struct FitCase {
  const char* name;
  Pos start;                 // cursor before the first text
  std::vector<int> lengths;  // texts printed one after another; text i is made of the byte 'a' + i
  std::vector<Pos> placed;   // where each text's first byte lands ({0, 0} for an empty text)
  Pos cursor;                // after the last text
  Pos after_end_line;        // after one more end_line
};

class PrintFitting : public ::testing::TestWithParam<FitCase> {};

TEST_P(PrintFitting, PlacesTextsAndCursor) {
  const FitCase& c = GetParam();
  Screen s = Screen::graphics();
  s.set_fg(12);
  s.move_to(c.start.row, c.start.col);
  int total = 0;
  for (std::size_t i = 0; i < c.lengths.size(); ++i) {
    s.print(std::string(c.lengths[i], static_cast<char>('a' + i)));
    total += c.lengths[i];
  }
  for (std::size_t i = 0; i < c.lengths.size(); ++i) {
    if (c.lengths[i] == 0) continue;
    // The bytes run on cell by cell from where the text started, row after row.
    for (int k = 0; k < c.lengths[i]; ++k) {
      const int offset = c.placed[i].col - 1 + k;
      const Cell& cell = s.cell(c.placed[i].row + offset / 80, offset % 80 + 1);
      ASSERT_TRUE(cell.written) << "text " << i << " byte " << k;
      EXPECT_EQ(cell.ch, 'a' + i) << "text " << i << " byte " << k;
      EXPECT_EQ(cell.fg, 12) << "text " << i << " byte " << k;
    }
  }
  EXPECT_EQ(written_cells(s), total);
  EXPECT_EQ(s.row(), c.cursor.row);
  EXPECT_EQ(s.col(), c.cursor.col);
  s.end_line();
  EXPECT_EQ(s.row(), c.after_end_line.row);
  EXPECT_EQ(s.col(), c.after_end_line.col);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PrintFitting,
    ::testing::Values(
        FitCase{"ShortAtColumn1", {3, 1}, {5}, {{3, 1}}, {3, 6}, {4, 1}},
        FitCase{"FillsRestOfRowExactly", {3, 70}, {11}, {{3, 70}}, {3, 80}, {4, 1}},
        FitCase{"OneByteTooLongStartsNextRow", {3, 70}, {12}, {{4, 1}}, {4, 13}, {5, 1}},
        FitCase{"LongTextPastColumn1StartsNextRowAndRunsOn", {3, 10}, {90}, {{4, 1}}, {5, 11}, {6, 1}},
        FitCase{"LongTextAtColumn1RunsOnBelow", {3, 1}, {100}, {{3, 1}}, {4, 21}, {5, 1}},
        FitCase{"FullRowKeepsCursorInColumn80", {3, 1}, {80}, {{3, 1}}, {3, 80}, {4, 1}},
        FitCase{"TwoFullRows", {3, 1}, {160}, {{3, 1}}, {4, 80}, {5, 1}},
        FitCase{"TextAfterColumn80StartsNextRow", {3, 1}, {80, 3}, {{3, 1}, {4, 1}}, {4, 4}, {5, 1}},
        FitCase{"EmptyTextKeepsColumn80Pending", {3, 1}, {80, 0}, {{3, 1}, {0, 0}}, {3, 80}, {4, 1}},
        FitCase{"EmptyTextChangesNothing", {3, 7}, {0}, {{0, 0}}, {3, 7}, {4, 1}},
        FitCase{"OneByteInColumn80", {3, 80}, {1}, {{3, 80}}, {3, 80}, {4, 1}},
        FitCase{"TwoBytesFromColumn80", {3, 80}, {2}, {{4, 1}}, {4, 3}, {5, 1}},
        // The items of a line printed one by one: the third does not fit the rest of row 24.
        FitCase{"ItemsFittedOneByOne",
                {24, 1},
                {1, 63, 17, 8},
                {{24, 1}, {24, 2}, {25, 1}, {25, 18}},
                {25, 26},
                {26, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrintCells, AreOpaqueInTheForegroundColour) {
  Screen s = Screen::graphics();
  // Paint the cells of row 2, columns 3 and 4 before printing over them.
  for (int y = 16; y < 32; ++y)
    for (int x = 16; x < 32; ++x) s.set_pixel(x, y, 9);
  s.set_fg(12);
  s.move_to(2, 3);
  s.print(std::string(" \xDB"));  // a space, then the full block
  for (int y = 16; y < 32; ++y) {
    for (int x = 16; x < 24; ++x) EXPECT_EQ(s.pixel(x, y), 0) << x << "," << y;
    for (int x = 24; x < 32; ++x) EXPECT_EQ(s.pixel(x, y), 12) << x << "," << y;
  }
  EXPECT_EQ(s.pixel(15, 16), 0);
  EXPECT_EQ(s.pixel(32, 16), 0);
}

struct ScrollCase {
  const char* name;
  bool console;
  int rows;      // the last row, which never scrolls
  int from_row;  // where the cursor is when the line ends
};

class Scrolling : public ::testing::TestWithParam<ScrollCase> {
 protected:
  // Every row holds its own number; pixels mark row 2, the second-last row and the last row.
  void fill(Screen& s) {
    for (int r = 1; r <= s.rows(); ++r) {
      s.move_to(r, 1);
      s.print("row" + std::to_string(r));
    }
    s.set_pixel(100, 16 + 3, 77);
    s.set_pixel(200, (s.rows() - 2) * 16 + 5, 66);
    s.set_pixel(300, (s.rows() - 1) * 16 + 7, 55);
  }
};

TEST_P(Scrolling, RowsAboveTheLastMoveUpOneCell) {
  const ScrollCase& c = GetParam();
  Screen s = c.console ? Screen::console() : Screen::graphics();
  ASSERT_EQ(s.rows(), c.rows);
  const int second_last = c.rows - 1;
  fill(s);
  s.move_to(c.from_row, 5);
  s.end_line();

  for (int r = 1; r < second_last; ++r) EXPECT_EQ(row_text(s, r), "row" + std::to_string(r + 1)) << r;
  EXPECT_EQ(row_text(s, second_last), "");
  EXPECT_TRUE(band_is_blank(s, second_last));
  EXPECT_EQ(row_text(s, c.rows), "row" + std::to_string(c.rows));
  // Drawn pixels move with the text, 16 pixels up.
  EXPECT_EQ(s.pixel(100, 3), 77);
  EXPECT_EQ(s.pixel(100, 19), 0);
  EXPECT_EQ(s.pixel(200, (second_last - 2) * 16 + 5), 66);
  EXPECT_EQ(s.pixel(300, (c.rows - 1) * 16 + 7), 55);
  EXPECT_EQ(s.row(), second_last);
  EXPECT_EQ(s.col(), 1);

  // Each further line end scrolls again and keeps the cursor there.
  s.end_line();
  EXPECT_EQ(row_text(s, 1), "row3");
  EXPECT_EQ(row_text(s, c.rows), "row" + std::to_string(c.rows));
  EXPECT_EQ(s.row(), second_last);
}

TEST_P(Scrolling, TextRunningOnFromTheBottomRowsScrolls) {
  const ScrollCase& c = GetParam();
  Screen s = c.console ? Screen::console() : Screen::graphics();
  const int second_last = c.rows - 1;
  s.move_to(1, 1);
  s.print("top");
  s.move_to(c.from_row, 1);
  s.print(std::string(80, 'x') + std::string(20, 'y'));
  EXPECT_EQ(row_text(s, second_last), std::string(20, 'y'));
  if (c.from_row == second_last) {
    EXPECT_EQ(row_text(s, second_last - 1), std::string(80, 'x'));
    EXPECT_EQ(row_text(s, c.rows), "");
  } else {
    EXPECT_EQ(row_text(s, c.rows), std::string(80, 'x'));
    EXPECT_EQ(row_text(s, second_last - 1), "");
  }
  EXPECT_EQ(written_cells(s), 100);  // "top" scrolled off
  EXPECT_EQ(s.row(), second_last);
  EXPECT_EQ(s.col(), 21);
}

INSTANTIATE_TEST_SUITE_P(Screens, Scrolling,
                         ::testing::Values(ScrollCase{"GraphicsFromRow29", false, 30, 29},
                                           ScrollCase{"GraphicsFromRow30", false, 30, 30},
                                           ScrollCase{"ConsoleFromRow24", true, 25, 24},
                                           ScrollCase{"ConsoleFromRow25", true, 25, 25}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineEnd, AboveTheSecondLastRowDoesNotScroll) {
  for (const bool console : {false, true}) {
    Screen s = console ? Screen::console() : Screen::graphics();
    s.move_to(1, 1);
    s.print("top");
    s.move_to(s.rows() - 2, 4);
    s.end_line();
    EXPECT_EQ(row_text(s, 1), "top") << console;
    EXPECT_EQ(s.row(), s.rows() - 1) << console;
    EXPECT_EQ(s.col(), 1) << console;
  }
}

// A console made into the graphics screen in place, whatever was done to it, is the graphics screen a new
// one would be: its size, font, colours, cursor, cells and pixels.
TEST(BecomeGraphics, GivesWhatANewGraphicsScreenIs) {
  auto wide = std::make_shared<Font>();
  wide->cell_w = 9;
  wide->cell_h = 15;
  wide->masks.assign(256u * 9u * 15u, 1);
  Screen used = Screen::console();
  used.set_font(wide);
  used.set_fg(12);
  Palette grey{};
  grey.fill({128, 128, 128});
  used.set_palette(grey);
  used.move_to(24, 79);
  used.print("text past the end");
  used.become_graphics();

  const Screen fresh = Screen::graphics();
  EXPECT_EQ(used.width(), fresh.width());
  EXPECT_EQ(used.height(), fresh.height());
  EXPECT_EQ(used.cols(), fresh.cols());
  EXPECT_EQ(used.rows(), fresh.rows());
  EXPECT_EQ(used.is_console(), fresh.is_console());
  EXPECT_EQ(used.palette(), fresh.palette());
  EXPECT_EQ(used.fg(), fresh.fg());
  EXPECT_EQ(used.row(), fresh.row());
  EXPECT_EQ(used.col(), fresh.col());
  EXPECT_EQ(used.wrap_pending(), fresh.wrap_pending());
  EXPECT_EQ(used.font().cell_w, fresh.font().cell_w);
  EXPECT_EQ(used.font().cell_h, fresh.font().cell_h);
  EXPECT_EQ(written_cells(used), 0);
  EXPECT_EQ(used.pixels(), fresh.pixels());
  // And it prints as the new one does.
  Screen other = Screen::graphics();
  used.print("Press [ENTER]");
  other.print("Press [ENTER]");
  EXPECT_EQ(used.pixels(), other.pixels());
}

}  // namespace
}  // namespace zok
