// The console window's operations: their error codes (a failure changes nothing), typing a line, the
// capture format and drawing, palettes and handles.
#include "host/console/console_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace zok {
namespace {

using namespace std::chrono_literals;

// Stands in for the real window: each call is stored rather than shown, so a test can check what
// reached the host, how often and in what order.
class FakeHost : public WindowHost {
 public:
  struct Icon {
    std::vector<std::uint8_t> pixels;
    Palette palette;
  };
  void set_caption(const Text& caption) override { captions.push_back(caption); }
  void set_icon(const std::vector<std::uint8_t>& pixels32, const Palette& palette) override {
    icons.push_back({pixels32, palette});
  }
  void center() override { ++centers; }

  std::vector<Text> captions;
  std::vector<Icon> icons;
  int centers = 0;
};

struct Pos {
  int row, col;
};

// Counts the cells that hold a printed character, a printed space included. row_text() cannot tell
// such a space from an untouched cell, so tests of trailing blanks need this count. Rows and
// columns are numbered from 1.
int written_cells(const Screen& s) {
  int n = 0;
  for (int r = 1; r <= s.rows(); ++r)
    for (int c = 1; c <= s.cols(); ++c) n += s.cell(r, c).written ? 1 : 0;
  return n;
}

std::string row_text(const Screen& s, int row) {
  std::string t;
  for (int c = 1; c <= s.cols(); ++c) {
    const Cell& cell = s.cell(row, c);
    t.push_back(cell.written ? static_cast<char>(cell.ch) : ' ');
  }
  // Trailing spaces are cut, whether they were printed or never written. On a blank row
  // find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is the empty string.
  return t.substr(0, t.find_last_not_of(' ') + 1);
}

// A capture-format buffer: header, then the bytes row by row, packed two to an element.
PixelBuffer make_buffer(int width, int height, const std::vector<std::uint8_t>& bytes,
                        std::size_t elements = 0) {
  // With elements left at 0 the size is just enough: two header elements plus the bytes in pairs,
  // an odd last byte taking a whole element. Six bytes need 2 + 3 = 5 elements. A size passed in
  // must be at least that, because the loop below writes without a bounds check; any surplus stays
  // zero.
  PixelBuffer b(elements ? elements : 2 + (bytes.size() + 1) / 2, 0);
  // The header holds the width in bits, at 8 bits a pixel, and the height in pixels: a 3 x 2
  // picture starts with 24, 2.
  b[0] = static_cast<std::uint16_t>(width * 8);
  b[1] = static_cast<std::uint16_t>(height);
  // The byte with the even index goes into the low half of its element and the next one into the
  // high half, so the bytes 1, 2 become 0x0201. Rows are not padded, so an element may hold the
  // end of one row and the start of the next.
  for (std::size_t k = 0; k < bytes.size(); ++k)
    b[2 + k / 2] |= static_cast<std::uint16_t>(k % 2 == 0 ? bytes[k] : bytes[k] << 8);
  return b;
}

// Gives each test its own window, still in text console mode; a test that needs pixels or images
// calls to_graphics() first. Handles, the cursor and colours therefore never carry over from one
// test to another.
class ConsoleWindowTest : public ::testing::Test {
 protected:
  // The tests run on one thread, so they read the model without its lock.
  Screen& screen() { return shared.screen; }
  void to_graphics() { ASSERT_EQ(win.new_screen(640, 480, 256), 0u); }
  std::int32_t add_image(int w, int h, std::vector<std::uint8_t> pixels,
                         const Palette& palette = kVgaPalette) {
    return win.add_image(Image{w, h, std::move(pixels), palette});
  }
  // Queues the keys ahead of the read_line() call that will consume them. Only '\r' becomes the
  // Enter key; Backspace and Tab go in as plain character codes. The parameter hides the queue of
  // the same name, hence this->keys.
  void type(const std::string& keys) {
    for (char c : keys)
      this->keys.push(c == '\r' ? Key::make_enter() : Key::make_char(static_cast<std::uint8_t>(c)));
  }

  // Members are built in the order of declaration and destroyed in reverse. win is constructed
  // from the four before it and works on them during the test, so it has to stay last.
  SharedScreen shared;
  FakeHost host;
  KeyQueue keys;
  RequestFlags flags;
  ConsoleWindow win{shared, host, keys, flags};
};

TEST_F(ConsoleWindowTest, StartsAsTheTextConsole) {
  EXPECT_TRUE(screen().is_console());
  EXPECT_EQ(screen().cols(), 80);
  EXPECT_EQ(screen().rows(), 25);
  // 80 x 25 cells on 640 x 400 pixels makes a cell 8 x 16, the size that also gives the 30 rows of
  // the 640 x 480 screen.
  EXPECT_EQ(screen().width(), 640);
  EXPECT_EQ(screen().height(), 400);
  EXPECT_EQ(screen().fg(), 7);
}

TEST_F(ConsoleWindowTest, NewScreenGivesTheGraphicsScreen) {
  // Text is put on the console first, so that the empty row and the zero pixels checked below show
  // that the switch starts with a blank screen.
  ASSERT_EQ(win.print_text("console text"), 0u);
  to_graphics();
  const Screen& s = screen();
  EXPECT_FALSE(s.is_console());
  EXPECT_EQ(s.width(), 640);
  EXPECT_EQ(s.height(), 480);
  EXPECT_EQ(s.cols(), 80);
  EXPECT_EQ(s.rows(), 30);
  EXPECT_EQ(s.fg(), 15);
  // Compares addresses: the screen has to use the shared built-in font object itself, and an equal
  // copy would fail here.
  EXPECT_EQ(&s.font(), builtin_font().get());
  EXPECT_EQ(s.palette(), kVgaPalette);
  EXPECT_EQ(s.row(), 1);
  EXPECT_EQ(s.col(), 1);
  EXPECT_EQ(row_text(s, 1), "");
  for (std::uint8_t p : s.pixels()) ASSERT_EQ(p, 0);
}

TEST_F(ConsoleWindowTest, ScreenPaletteHasRoundedVgaLevels) {
  to_graphics();
  const Palette& p = screen().palette();
  // 6-bit levels v become v x 255 / 63 rounded: 42 -> 170, 21 -> 85, 5 -> 20, 36 -> 146 (not 145).
  EXPECT_EQ(p[4], (Rgb{170, 0, 0}));
  EXPECT_EQ(p[9], (Rgb{85, 85, 255}));
  EXPECT_EQ(p[15], (Rgb{255, 255, 255}));
  EXPECT_EQ(p[17], (Rgb{20, 20, 20}));
  EXPECT_EQ(p[26], (Rgb{146, 146, 146}));
  EXPECT_EQ(p[31], (Rgb{255, 255, 255}));
}

TEST_F(ConsoleWindowTest, NewScreenRefusesOtherSizes) {
  struct Size {
    int w, h, colors;
  };
  // Each entry breaks the one accepted combination in a different way: the console's own size, a
  // smaller and a larger screen, too few colours, and width and height swapped. The same window
  // serves all of them, so every refusal must leave the console in place for the next.
  for (const Size& z : {Size{640, 400, 256}, Size{320, 200, 256}, Size{640, 480, 16}, Size{800, 600, 256},
                        Size{480, 640, 256}}) {
    EXPECT_EQ(win.new_screen(z.w, z.h, z.colors), code::kIllegalFunctionCall) << z.w << "x" << z.h;
    EXPECT_TRUE(screen().is_console());
  }
}

TEST_F(ConsoleWindowTest, TitleAndCenteringGoToTheHost) {
  EXPECT_EQ(win.set_title("Z.O.K crash"), 0u);
  EXPECT_EQ(win.center_window(), 0u);
  EXPECT_EQ(host.captions, std::vector<Text>{"Z.O.K crash"});
  EXPECT_EQ(host.centers, 1);
}

TEST_F(ConsoleWindowTest, MoveCursorBounds) {
  struct Case {
    bool graphics;
    int row, col;
    ErrorCode expected;
  };
  // Positions count from 1 and the limit follows the mode: row 30 is accepted on the graphics
  // screen and refused on the console, which ends at row 25.
  const Case cases[] = {
      {true, 1, 1, 0},  {true, 30, 80, 0}, {true, 30, 1, 0},  {true, 0, 1, 5},    {true, 1, 0, 5},
      {true, 31, 1, 5}, {true, 1, 81, 5},  {true, -1, 5, 5},  {true, 5, -1, 5},   {false, 25, 80, 0},
      {false, 1, 1, 0}, {false, 26, 1, 5}, {false, 30, 1, 5}, {false, 25, 81, 5}, {false, 0, 0, 5},
  };
  for (const Case& c : cases) {
    SharedScreen fresh;
    ConsoleWindow w{fresh, host, keys, flags};
    if (c.graphics) {
      ASSERT_EQ(w.new_screen(640, 480, 256), 0u);
    }
    // Puts the cursor at a place that is neither the start position nor one of the targets, so
    // that a refused move can be seen to leave it there.
    ASSERT_EQ(w.move_cursor(3, 4), 0u);
    EXPECT_EQ(w.move_cursor(c.row, c.col), c.expected) << c.graphics << " " << c.row << "," << c.col;
    const Pos expected = c.expected == 0 ? Pos{c.row, c.col} : Pos{3, 4};
    EXPECT_EQ(fresh.screen.row(), expected.row) << c.row << "," << c.col;
    EXPECT_EQ(fresh.screen.col(), expected.col) << c.row << "," << c.col;
  }
}

TEST_F(ConsoleWindowTest, SetColorSetsOnlyTheForeground) {
  to_graphics();
  for (const int bad : {256, 1000, -1}) {
    EXPECT_EQ(win.set_color(bad), code::kIllegalFunctionCall) << bad;
    EXPECT_EQ(screen().fg(), 15) << bad;
  }
  EXPECT_EQ(win.set_color(255), 0u);
  EXPECT_EQ(screen().fg(), 255);
  EXPECT_EQ(win.set_color(0), 0u);
  EXPECT_EQ(screen().fg(), 0);
  ASSERT_EQ(win.set_color(10), 0u);
  // The full block fills the first cell with the foreground colour, and the space after it shows
  // the background in the second cell, which begins at x = 8.
  ASSERT_EQ(win.print_text("\xDB "), 0u);
  EXPECT_EQ(screen().pixel(0, 0), 10);
  EXPECT_EQ(screen().pixel(8, 0), 0);  // the background stays 0
}

TEST_F(ConsoleWindowTest, ClearScreenBlanksEverythingAndHomesTheCursor) {
  to_graphics();
  ASSERT_EQ(win.set_color(9), 0u);
  ASSERT_EQ(win.move_cursor(10, 10), 0u);
  ASSERT_EQ(win.print_text("text"), 0u);
  // Adds a pixel that no printed text accounts for, so that clearing just the text cells would not
  // be enough.
  ASSERT_EQ(win.draw_image(300, 300, make_buffer(1, 1, {44}), -1), 0u);
  EXPECT_EQ(win.clear_screen(), 0u);
  for (std::uint8_t p : screen().pixels()) ASSERT_EQ(p, 0);
  EXPECT_EQ(row_text(screen(), 10), "");
  EXPECT_EQ(screen().row(), 1);
  EXPECT_EQ(screen().col(), 1);
  // The colour set before the clear survives it; only the contents and the cursor are reset.
  EXPECT_EQ(screen().fg(), 9);
}

TEST_F(ConsoleWindowTest, PrintLineEndsTheLineAfterTheText) {
  to_graphics();
  ASSERT_EQ(win.move_cursor(30, 70), 0u);
  ASSERT_EQ(win.set_color(10), 0u);
  EXPECT_EQ(win.print_line("DEBUG"), 0u);
  EXPECT_EQ(row_text(screen(), 30), std::string(69, ' ') + "DEBUG");
  EXPECT_EQ(screen().cell(30, 70).fg, 10);
  // Ending a line on the bottom row leaves the cursor on row 29, while the text just printed stays
  // on row 30.
  EXPECT_EQ(screen().row(), 29);
  EXPECT_EQ(screen().col(), 1);
  // A rule that fills its row moves the cursor down by one row only.
  ASSERT_EQ(win.move_cursor(5, 1), 0u);
  EXPECT_EQ(win.print_line(std::string(80, '\xDF')), 0u);
  EXPECT_EQ(screen().row(), 6);
  EXPECT_EQ(screen().col(), 1);
}

// ---- read_line ----

struct ReadCase {
  // Becomes the last part of the test's name, so it must be unique within the list and made of
  // letters and digits.
  const char* name;
  std::string keys;  // '\r' is Enter, '\b' Backspace, '\t' Tab
  std::string value;
  std::string echo;  // what the row shows after the prompt
};

class ReadLine : public ConsoleWindowTest, public ::testing::WithParamInterface<ReadCase> {};

// All keys are queued before the call, so each case must end in '\r', or read_line() would go on
// waiting. The prompt takes two columns but does not count for tabs: after "abc" a tab adds five
// spaces, up to length 8 of the value, wherever the cursor stands.
TEST_P(ReadLine, GivesTheValueAndEchoesTheTyping) {
  const ReadCase& c = GetParam();
  to_graphics();
  ASSERT_EQ(win.move_cursor(5, 1), 0u);
  type(c.keys);
  const Result<Text> r = win.read_line("P>");
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(r.value, c.value);
  EXPECT_EQ(row_text(screen(), 5), "P>" + c.echo);
  EXPECT_EQ(screen().row(), 6);
  EXPECT_EQ(screen().col(), 1);
}

// Value and echo differ once quotes are involved. For "a",b the comma comes after the closing
// quote and is dropped, the b is echoed, and the value is just a. In the control code case the
// literal is split before the b because a hex escape takes every hex digit that follows, so \x1fb
// would be read as one number.
INSTANTIATE_TEST_SUITE_P(
    Keys, ReadLine,
    ::testing::Values(ReadCase{"Plain", "abc\r", "abc", "abc"}, ReadCase{"EnterAlone", "\r", "", ""},
                      ReadCase{"Backspace", "ab\bc\r", "ac", "ac"},
                      ReadCase{"BackspaceOnEmptyKeepsThePrompt", "\b\bx\r", "x", "x"},
                      ReadCase{"TabFromNothingGivesEightSpaces", "\tx\r", "        x", "        x"},
                      ReadCase{"TabFromThreePadsToEight", "abc\tx\r", "abc     x", "abc     x"},
                      ReadCase{"TabFromEightPadsToSixteen", "abcdefgh\tx\r", "abcdefgh        x",
                               "abcdefgh        x"},
                      ReadCase{"CommaOutsideQuotesRefused", "a,b,\r", "ab", "ab"},
                      ReadCase{"QuotedValueLosesQuotesAndEndsThere", "\"a,b\" c\r", "a,b", "\"a,b\" c"},
                      ReadCase{"QuotedValueWithoutClosingQuote", "\"a,b\r", "a,b", "\"a,b"},
                      ReadCase{"CommaAfterClosingQuoteRefused", "\"a\",b\r", "a", "\"a\"b"},
                      ReadCase{"QuotesInsideKeptUnlessLeading", "x\"a,b\"\r", "x\"a,b\"", "x\"a,b\""},
                      // Erasing the closing quote reopens the quotes, so the comma is taken again.
                      ReadCase{"BackspaceOverQuoteReopensQuotes", "\"a\"\b,b\r", "a,b", "\"a,b"},
                      ReadCase{"ControlCodesIgnored",
                               "a\x0a\x0b\x0c\x1c\x1d\x1e\x1f"
                               "b\r",
                               "ab", "ab"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleWindowTest, ReadLineEchoesInTheCurrentColourFromTheCursor) {
  to_graphics();
  ASSERT_EQ(win.move_cursor(27, 25), 0u);
  ASSERT_EQ(win.print_text("Press [ENTER] to continue ... "), 0u);
  // The prompt has 30 characters, its trailing space included, so from column 25 it ends in column
  // 54 and typing starts in 55. Cell 54 must keep the prompt's colour 15 although the colour is
  // changed before the typing.
  ASSERT_EQ(screen().col(), 55);
  ASSERT_EQ(win.set_color(11), 0u);
  type("hi\r");
  const Result<Text> r = win.read_line("");
  EXPECT_EQ(r.value, "hi");
  EXPECT_EQ(screen().cell(27, 54).fg, 15);
  EXPECT_EQ(screen().cell(27, 55), (Cell{'h', 11, true}));
  EXPECT_EQ(screen().cell(27, 56), (Cell{'i', 11, true}));
  EXPECT_EQ(screen().row(), 28);
  EXPECT_EQ(screen().col(), 1);
}

TEST_F(ConsoleWindowTest, ReadLineBackspaceCrossesARowBoundary) {
  to_graphics();
  ASSERT_EQ(win.move_cursor(5, 80), 0u);
  // The a lands in the last column of row 5 and the b in the first of row 6, where it is erased.
  // The c then takes its place; two more backspaces remove it and, back across the row boundary,
  // the a. So d ends up in column 80 of row 5.
  type("ab\b");
  type("c\b\b");
  type("d\r");
  const Result<Text> r = win.read_line("");
  EXPECT_EQ(r.value, "d");
  EXPECT_EQ(row_text(screen(), 5), std::string(79, ' ') + "d");
  EXPECT_EQ(row_text(screen(), 6), "");
}

TEST_F(ConsoleWindowTest, ReadLineTakesAtMost255Characters) {
  to_graphics();
  struct Case {
    std::string keys;
    std::size_t length;
  };
  // A tab is cut off at the limit: after 254 characters it would pad to 256 but adds one space,
  // and after 252 it adds three of four. At 255 characters a tab adds nothing, while a backspace
  // makes room for one more key.
  const Case cases[] = {
      {std::string(300, 'a') + "\r", 255},    {std::string(254, 'a') + "\t\r", 255},
      {std::string(255, 'a') + "\t\r", 255},  {std::string(252, 'a') + "\t\r", 255},
      {std::string(255, 'a') + "\bz\r", 255},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(win.clear_screen(), 0u);
    type(c.keys);
    // The prompt is empty and the screen was just cleared, so every written cell counted below
    // comes from the echo.
    const Result<Text> r = win.read_line("");
    EXPECT_EQ(r.value.size(), c.length) << c.keys.size();
    // Only the first 200 characters are compared, since the tails differ: some end in spaces, one
    // in z.
    EXPECT_EQ(r.value.substr(0, 200), std::string(200, 'a'));
    // The echo shows exactly what was kept.
    EXPECT_EQ(written_cells(screen()), static_cast<int>(c.length)) << c.keys.size();
  }
}

TEST_F(ConsoleWindowTest, ReadLineReturnsAtOnceOnAStopRequest) {
  to_graphics();
  type("ab");
  // The async policy forces a real thread. A deferred call would not start until get(), and
  // wait_for() would report it as deferred, not as timed out.
  auto pending = std::async(std::launch::async, [&] { return win.read_line(""); });
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(pending.wait_for(0ms), std::future_status::timeout) << "read_line ended without Enter";
  // As the window thread asks for a stop: the flag, then a wake of the waiting prompt.
  flags.stop_requested.store(true);
  keys.wake();
  ASSERT_EQ(pending.wait_for(2s), std::future_status::ready);
  const Result<Text> r = pending.get();
  EXPECT_EQ(r.code, 0u);
  // What was typed before the stop is returned as the value, with no error code.
  EXPECT_EQ(r.value, "ab");
}

TEST_F(ConsoleWindowTest, ReadLineDoesNotWaitWhenAStopIsAlreadyRequested) {
  // No key is queued and nothing calls wake(), so read_line() has to notice the flag by itself.
  flags.stop_requested.store(true);
  const auto t0 = std::chrono::steady_clock::now();
  win.read_line(" Press ENTER to attemp to resume ... ");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

// ---- capture and draw ----

TEST_F(ConsoleWindowTest, CaptureGivesHeaderThenPixelsTopRowFirst) {
  to_graphics();
  // A 3 x 2 patch at (10, 20) with distinct values.
  const std::uint8_t patch[2][3] = {{1, 2, 3}, {4, 5, 6}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) screen().set_pixel(10 + x, 20 + y, patch[y][x]);
  // 3 pixels of 8 bits make 24, then the height 2, then the bytes 1 to 6 in pairs. 0x0403 joins
  // the last pixel of the top row with the first of the next.
  const PixelBuffer expected = {24, 2, 0x0201, 0x0403, 0x0605};
  // The corners may come in any order.
  const int corners[][4] = {{10, 20, 12, 21}, {12, 21, 10, 20}, {10, 21, 12, 20}, {12, 20, 10, 21}};
  for (const auto& k : corners) {
    // The filler makes any element that the capture fails to write show up in the comparison.
    PixelBuffer b(5, 0xABCD);
    EXPECT_EQ(win.capture_image(k[0], k[1], k[2], k[3], b), 0u) << k[0] << "," << k[1];
    EXPECT_EQ(b, expected) << k[0] << "," << k[1] << " " << k[2] << "," << k[3];
  }
  // buffer_byte() counts from the start of the header, which takes 4 bytes, so the first pixel is
  // byte 4.
  EXPECT_EQ(buffer_byte(expected, 4), 1);
  EXPECT_EQ(buffer_byte(expected, 5), 2);
  EXPECT_EQ(buffer_byte(expected, 9), 6);
}

TEST_F(ConsoleWindowTest, CaptureFailuresLeaveTheBuffer) {
  to_graphics();
  struct Case {
    const char* what;
    int x1, y1, x2, y2;
    std::size_t elements;
  };
  // Corners are inclusive, so x = 640 is already one too far. The corner -1, -1 is what width - 1
  // and height - 1 give for an invalid handle, whose sizes read as 0. A single pixel needs 4 + 1
  // bytes, more than two elements hold.
  const Case cases[] = {
      {"right of the screen", 630, 0, 640, 0, 100},
      {"below the screen", 0, 470, 0, 480, 100},
      {"left of the screen", -1, 0, 3, 0, 100},
      {"a missing logo's rectangle", 0, 0, -1, -1, 100},
      {"buffer one element short", 10, 20, 12, 21, 4},
      {"buffer of a single pixel logo", 0, 0, 0, 0, 2},
      {"empty buffer", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    PixelBuffer b(c.elements, 0);
    EXPECT_EQ(win.capture_image(c.x1, c.y1, c.x2, c.y2, b), code::kIllegalFunctionCall) << c.what;
    EXPECT_EQ(b, PixelBuffer(c.elements, 0)) << c.what;
  }
  // The whole screen fits a buffer just large enough.
  PixelBuffer whole(2 + 640 * 480 / 2);
  EXPECT_EQ(win.capture_image(639, 479, 0, 0, whole), 0u);
  EXPECT_EQ(whole[0], 640 * 8);
  EXPECT_EQ(whole[1], 480);
}

TEST_F(ConsoleWindowTest, CaptureReadsTheSourceImage) {
  to_graphics();
  const std::int32_t img = add_image(4, 3, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23});
  ASSERT_EQ(win.set_source(img), 0u);
  PixelBuffer b(2 + 6, 0);
  EXPECT_EQ(win.capture_image(1, 1, 3, 2, b), 0u);
  // Six pixels fill five of the eight elements; the last three must keep their zeros.
  EXPECT_EQ(b, make_buffer(3, 2, {11, 12, 13, 21, 22, 23}, 8));
  // The image's size bounds the rectangle, not the screen's.
  EXPECT_EQ(win.capture_image(0, 0, 4, 0, b), code::kIllegalFunctionCall);
  EXPECT_EQ(win.capture_image(0, 3, 0, 0, b), code::kIllegalFunctionCall);
  // Handle 0 stands for the screen, here and in set_target().
  ASSERT_EQ(win.set_source(0), 0u);
  screen().set_pixel(1, 1, 99);
  PixelBuffer one(3, 0);
  EXPECT_EQ(win.capture_image(1, 1, 1, 1, one), 0u);
  EXPECT_EQ(buffer_byte(one, 4), 99);
}

TEST_F(ConsoleWindowTest, DrawCopiesAllButTransparentBytes) {
  to_graphics();
  for (int x = 0; x < 3; ++x) screen().set_pixel(100 + x, 51, 7);
  // Byte 15 is transparent, and it occurs once over a 0 and once over a 7. Both must show what was
  // there before.
  ASSERT_EQ(win.draw_image(100, 50, make_buffer(3, 2, {1, 15, 3, 15, 5, 6}), 15), 0u);
  const std::uint8_t want[2][3] = {{1, 0, 3}, {7, 5, 6}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(screen().pixel(100 + x, 50 + y), want[y][x]) << x << "," << y;
  EXPECT_EQ(screen().pixel(103, 50), 0);
  EXPECT_EQ(screen().pixel(100, 52), 0);
  EXPECT_EQ(screen().pixel(99, 50), 0);
}

TEST_F(ConsoleWindowTest, CaptureThenDrawRoundTrips) {
  to_graphics();
  // The values run from 16 to 50, all different and none zero, so a shifted or missing pixel
  // cannot go unnoticed.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) screen().set_pixel(x, y, static_cast<std::uint8_t>(16 + y * 7 + x));
  PixelBuffer b(7 * 5 + 1, 0);
  ASSERT_EQ(win.capture_image(0, 0, 6, 4, b), 0u);
  // No byte equals -1, so this draws every pixel, with none transparent.
  ASSERT_EQ(win.draw_image(200, 300, b, -1), 0u);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(screen().pixel(200 + x, 300 + y), 16 + y * 7 + x);
}

TEST_F(ConsoleWindowTest, DrawFailuresDrawNothing) {
  struct Case {
    const char* what;
    int x, y;
    PixelBuffer buffer;
  };
  const std::vector<std::uint8_t> row(8, 1);
  // The two large pictures miss by a single pixel: 192 + 449 = 641 and 23 + 458 = 481. The last
  // buffer announces 8 x 2 pixels but carries only 8 bytes.
  const std::vector<Case> cases = {
      {"empty buffer", 0, 0, {}},
      {"buffer under 4 bytes", 0, 0, {8}},
      {"width not a multiple of 8", 0, 0, {12, 1, 1, 1}},
      {"449 wide at x 192", 192, 23, make_buffer(449, 457, std::vector<std::uint8_t>(449 * 457, 1))},
      {"458 high at y 23", 192, 23, make_buffer(448, 458, std::vector<std::uint8_t>(448 * 458, 1))},
      {"left of the screen", -1, 0, make_buffer(1, 1, {1})},
      {"above the screen", 0, -1, make_buffer(1, 1, {1})},
      {"buffer short of its pixels", 0, 0, make_buffer(8, 2, row)},
  };
  to_graphics();
  for (const Case& c : cases) {
    EXPECT_EQ(win.draw_image(c.x, c.y, c.buffer, -1), code::kIllegalFunctionCall) << c.what;
  }
  // The pictures use the value 1 with no transparent colour, so even a partly drawn one would
  // leave a mark.
  for (std::uint8_t p : screen().pixels()) ASSERT_EQ(p, 0);
}

TEST_F(ConsoleWindowTest, DrawOfTheLargestLogoFits) {
  to_graphics();
  const std::size_t n = 448 * 457;
  PixelBuffer b = make_buffer(448, 457, std::vector<std::uint8_t>(n, 3));
  // The picture ends exactly at the screen's edges, 192 + 448 = 640 and 23 + 457 = 480, so its
  // last pixel is (639, 479).
  EXPECT_EQ(win.draw_image(192, 23, b, 15), 0u);
  EXPECT_EQ(screen().pixel(192, 23), 3);
  EXPECT_EQ(screen().pixel(639, 479), 3);
  EXPECT_EQ(screen().pixel(191, 23), 0);
  EXPECT_EQ(screen().pixel(192, 22), 0);
}

TEST_F(ConsoleWindowTest, DrawOnTheConsoleFails) {
  EXPECT_EQ(win.draw_image(0, 0, make_buffer(1, 1, {4}), -1), code::kIllegalFunctionCall);
  for (std::uint8_t p : screen().pixels()) ASSERT_EQ(p, 0);
}

TEST_F(ConsoleWindowTest, AllZeroBufferDrawsNothing) {
  to_graphics();
  for (int x = 0; x < 16; ++x) screen().set_pixel(x, 0, 7);
  for (const std::size_t elements : {2u, 3u, 50u}) {
    // A zero header means width 0 and height 0, which is accepted and draws nothing, unlike a
    // buffer too short for a header. Zero is not the transparent byte here, so any pixel drawn
    // would overwrite the 7s.
    EXPECT_EQ(win.draw_image(0, 0, PixelBuffer(elements, 0), 15), 0u) << elements;
    for (int x = 0; x < 16; ++x) EXPECT_EQ(screen().pixel(x, 0), 7) << elements;
  }
}

TEST_F(ConsoleWindowTest, DrawGoesToTheTargetImage) {
  to_graphics();
  const std::int32_t img = add_image(4, 4, std::vector<std::uint8_t>(16, 0));
  ASSERT_EQ(win.set_target(img), 0u);
  ASSERT_EQ(win.draw_image(1, 2, make_buffer(2, 1, {8, 9}), -1), 0u);
  for (std::uint8_t p : screen().pixels()) ASSERT_EQ(p, 0);
  // The image is too small for a picture the screen would take.
  EXPECT_EQ(win.draw_image(3, 0, make_buffer(2, 1, {8, 9}), -1), code::kIllegalFunctionCall);
  ASSERT_EQ(win.set_source(img), 0u);
  PixelBuffer b(2 + 8, 0);
  ASSERT_EQ(win.capture_image(0, 0, 3, 3, b), 0u);
  // Four header bytes, two full rows of four pixels, then column 1: the place (1, 2) the picture
  // was drawn to.
  EXPECT_EQ(buffer_byte(b, 4 + 2 * 4 + 1), 8);
  EXPECT_EQ(buffer_byte(b, 4 + 2 * 4 + 2), 9);
  ASSERT_EQ(win.set_target(0), 0u);
  ASSERT_EQ(win.draw_image(1, 2, make_buffer(2, 1, {8, 9}), -1), 0u);
  EXPECT_EQ(screen().pixel(1, 2), 8);
}

// The logo flows of the notice screen: a single-pixel logo and a missing one.
TEST_F(ConsoleWindowTest, LogoTooSmallOrMissing) {
  to_graphics();
  const std::int32_t dot = add_image(1, 1, {4});
  ASSERT_EQ(win.set_source(dot), 0u);
  PixelBuffer two(1 * 1 + 1, 0);  // 4 bytes, the capture needs 5
  EXPECT_EQ(win.capture_image(0, 0, 0, 0, two), code::kIllegalFunctionCall);
  // The refused capture left the buffer all zero, so it counts as an empty picture and drawing it
  // succeeds.
  EXPECT_EQ(win.draw_image(192, 23, two, 15), 0u);
  // A missing logo has width and height 0, which leaves one element, too short for the header, so
  // the draw is refused.
  PixelBuffer one(0 * 0 + 1, 0);
  EXPECT_EQ(win.draw_image(192, 23, one, 15), code::kIllegalFunctionCall);
  for (std::uint8_t p : screen().pixels()) ASSERT_EQ(p, 0);
}

// ---- colours, palettes and handles ----

TEST_F(ConsoleWindowTest, NearestColourOnTheDefaultPalette) {
  to_graphics();
  struct Case {
    int r, g, b, index;
  };
  // The distances in the notes are summed over the three channels: 166 is 4 away from both 170 and
  // 162 in each, which makes 12, and the lower index wins the tie.
  const Case cases[] = {
      {255, 255, 255, 15},  // 31 is white as well: the lower index wins
      {0, 0, 0, 0},         // 16 is black as well
      {250, 250, 250, 15}, {170, 0, 0, 4},     {85, 85, 255, 9},
      {85, 255, 85, 10},   {85, 255, 255, 11}, {10, 10, 10, 0},  // 30 from 0 and 16 and from 17 (20, 20, 20)
      {166, 166, 166, 7},                                        // 12 from 7 (170) and from 27 (162)
      {89, 89, 89, 8},     {1, 2, 3, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(win.nearest_color(c.r, c.g, c.b), c.index) << c.r << "," << c.g << "," << c.b;
  EXPECT_EQ(kVgaPalette[31], kVgaPalette[15]);
  EXPECT_EQ(nearest_in(kVgaPalette, 255, 255, 255), 15);
}

TEST_F(ConsoleWindowTest, CopyPaletteMakesTheScreenTakeTheImagePalette) {
  to_graphics();
  Palette dark{};
  dark[200] = Rgb{255, 255, 255};
  const std::int32_t img = add_image(1, 1, {0}, dark);
  // -1 is the value load_image() gives for a missing file, so a caller may well pass it on.
  EXPECT_EQ(win.copy_palette(-1), code::kInvalidHandle);
  EXPECT_EQ(screen().palette(), kVgaPalette);
  EXPECT_EQ(win.copy_palette(img), 0u);
  EXPECT_EQ(screen().palette(), dark);
  // The search uses the palette the screen has now. White is found only at 200, and for dark red
  // all the other entries are equally black, so the lowest index wins.
  EXPECT_EQ(win.nearest_color(255, 255, 255), 200);
  EXPECT_EQ(win.nearest_color(100, 0, 0), 0);
}

TEST_F(ConsoleWindowTest, InvalidHandles) {
  to_graphics();
  const std::int32_t img = add_image(5, 3, std::vector<std::uint8_t>(15, 1));
  for (const std::int32_t bad : {-1, 0, img + 1, 1000}) {
    // 0 is a valid source and target, namely the screen, but it is not an image: the icon, palette
    // and size calls refuse it.
    if (bad != 0) {
      EXPECT_EQ(win.set_source(bad), code::kInvalidHandle) << bad;
      EXPECT_EQ(win.set_target(bad), code::kInvalidHandle) << bad;
    }
    EXPECT_EQ(win.set_icon(bad), code::kInvalidHandle) << bad;
    EXPECT_EQ(win.copy_palette(bad), code::kInvalidHandle) << bad;
    const Result<std::int32_t> w = win.image_width(bad), h = win.image_height(bad);
    EXPECT_EQ(w.code, code::kInvalidHandle) << bad;
    EXPECT_EQ(w.value, 0) << bad;
    EXPECT_EQ(h.code, code::kInvalidHandle) << bad;
    EXPECT_EQ(h.value, 0) << bad;
  }
  EXPECT_TRUE(host.icons.empty());
  // A refused source leaves the screen as the source.
  screen().set_pixel(0, 0, 42);
  PixelBuffer b(3, 0);
  ASSERT_EQ(win.capture_image(0, 0, 0, 0, b), 0u);
  EXPECT_EQ(buffer_byte(b, 4), 42);
  EXPECT_EQ(win.image_width(img).value, 5);
  EXPECT_EQ(win.image_height(img).value, 3);
  EXPECT_EQ(win.set_target(0), 0u);
}

TEST_F(ConsoleWindowTest, IconIsTheImageScaledTo32x32) {
  to_graphics();
  // 64 x 64 in four quadrants, and a 3 x 2 picture that must be enlarged.
  std::vector<std::uint8_t> quads(64 * 64);
  // The quadrants get the values 1 and 2 on top, 3 and 4 below.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) quads[y * 64 + x] = static_cast<std::uint8_t>(1 + (y >= 32) * 2 + (x >= 32));
  Palette own = kVgaPalette;
  // Makes the image's palette differ from the screen's, to show that the icon is passed with its
  // own.
  own[1] = Rgb{1, 2, 3};
  ASSERT_EQ(win.set_icon(add_image(64, 64, quads, own)), 0u);
  ASSERT_EQ(win.set_icon(add_image(3, 2, {5, 6, 7, 8, 9, 10})), 0u);
  ASSERT_EQ(host.icons.size(), 2u);

  const FakeHost::Icon& a = host.icons[0];
  ASSERT_EQ(a.pixels.size(), 32u * 32u);
  EXPECT_EQ(a.palette, own);
  EXPECT_EQ(a.pixels[0], 1);
  // Halving 64 to 32 puts the quadrant border between icon pixels 15 and 16, so these checks sit
  // right beside it.
  EXPECT_EQ(a.pixels[15 * 32 + 15], 1);
  EXPECT_EQ(a.pixels[0 * 32 + 16], 2);
  EXPECT_EQ(a.pixels[16 * 32 + 0], 3);
  EXPECT_EQ(a.pixels[31 * 32 + 31], 4);

  const FakeHost::Icon& b = host.icons[1];
  ASSERT_EQ(b.pixels.size(), 32u * 32u);
  EXPECT_EQ(b.pixels[0], 5);
  EXPECT_EQ(b.pixels[31], 7);
  EXPECT_EQ(b.pixels[31 * 32], 8);
  EXPECT_EQ(b.pixels[31 * 32 + 31], 10);
  // 16 x 3 / 32 and 16 x 2 / 32 both round down to 1, which selects the middle pixel of the lower
  // row.
  EXPECT_EQ(b.pixels[16 * 32 + 16], 9);
}

TEST_F(ConsoleWindowTest, LoadImageOnTheConsoleFails) {
  const Result<std::int32_t> r = win.load_image("zok256b.bmp");
  // The mode causes this error, not the file: on the graphics screen a file that cannot be found
  // gives no error code at all.
  EXPECT_EQ(r.code, code::kIllegalFunctionCall);
}

TEST_F(ConsoleWindowTest, LoadImageOfAMissingFileGivesMinusOneWithoutError) {
  to_graphics();
  const Result<std::int32_t> r = win.load_image("/nonexistent/zok256b.bmp");
  EXPECT_EQ(r.code, 0u);
  // Success of the call does not mean that an image was loaded; the caller has to look at the
  // value.
  EXPECT_EQ(r.value, -1);
  EXPECT_EQ(win.load_image("").value, -1);
}

}  // namespace
}  // namespace zok
