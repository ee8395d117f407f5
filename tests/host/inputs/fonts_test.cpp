// TrueType faces as console fonts: which files load, the cell size, where glyphs sit in their cells, and
// what use_font does to the console.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/console/console_window.h"
#include "host/inputs/loaders.h"
#include "tests/host/console/null_window_host.h"

namespace zok {
namespace {

const std::string kMono = "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf";
const std::string kSans = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";

class FontTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/zok_fonts_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ + "/notafont.ttf") << "This is a text file, not a TrueType face.\n";
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
  static std::string dir_;

  SharedScreen shared;
  NullWindowHost host;
  KeyQueue keys;
  RequestFlags flags;
  ConsoleWindow win{shared, host, keys, flags};
};
std::string FontTest::dir_;

TEST_F(FontTest, LoadFontAcceptsAndRefusesFaces) {
  struct Case {
    std::string path;
    int size;
    const char* options;
    bool loads;
  };
  std::vector<Case> cases = {
      {kMono, 15, "monospace", true},
      {kMono, 15, "MONOSPACE", true},
      {kMono, 15, "MonoSpace", true},
      {kMono, 15, "", true},
      {kSans, 15, "", true},
      {kSans, 15, "monospace", false},  // not fixed-width
      {dir_ + "/notafont.ttf", 15, "monospace", false},
      {dir_ + "/notafont.ttf", 15, "", false},
      {dir_ + "/missing.ttf", 15, "", false},
      {dir_, 15, "", false},
      {"", 15, "", false},
      {kMono, 0, "monospace", false},
  };
#ifndef _WIN32
  // Nobody writes to the FIFO: the load must refuse it, not wait for a writer.
  ASSERT_EQ(mkfifo((dir_ + "/fifo.ttf").c_str(), 0644), 0);
  cases.push_back({dir_ + "/fifo.ttf", 15, "monospace", false});
  alarm(20);  // a load stuck in open() ends the test instead of hanging it
#endif
  for (const Case& c : cases) {
    const std::int32_t f = win.load_font(c.path, c.size, c.options);
    if (c.loads) {
      EXPECT_GT(f, 0) << c.path << " " << c.options;
    } else {
      EXPECT_EQ(f, -1) << c.path << " " << c.options;
    }
  }
#ifndef _WIN32
  alarm(0);
#endif
}

TEST_F(FontTest, CellsAreAsHighAsAskedAndAsWideAsTheSpace) {
  const auto font = load_ttf_font(kMono, 15, true);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->cell_h, 15);
  // Liberation Mono advances 1229/2048 of its size: 9 pixels at 15.
  EXPECT_EQ(font->cell_w, 9);
  EXPECT_EQ(font->masks.size(), 256u * 9u * 15u);
}

// Rows of a glyph's cell that hold ink: the first and the last, -1 when there is none.
struct InkRows {
  int first = -1, last = -1;
};
InkRows ink_rows(const Font& f, std::uint8_t ch) {
  InkRows r;
  for (int y = 0; y < f.cell_h; ++y)
    for (int x = 0; x < f.cell_w; ++x)
      if (f.ink(ch, x, y)) {
        if (r.first < 0) r.first = y;
        r.last = y;
      }
  return r;
}

TEST_F(FontTest, GlyphsSitOnTheBaselineOfTheirCells) {
  const auto font = load_ttf_font(kMono, 15, true);
  ASSERT_NE(font, nullptr);
  struct Case {
    std::uint8_t ch;
    int first_min, first_max;  // the topmost inked row lies in this range
    int last_min, last_max;    // and the lowest
  };
  std::vector<Case> cases = {
      {'T', 1, 4, 10, 12},    // a capital: from near the top down to the baseline
      {'.', 8, 12, 10, 12},   // on the baseline only
      {'_', 12, 14, 12, 14},  // below the baseline
      {'g', 3, 6, 13, 14},    // x-height with a descender
      {'\'', 1, 4, 3, 7},     // high in the cell
      {219, 0, 0, 14, 14},    // the full block fills the cell
  };
  const InkRows base = ink_rows(*font, 'x');
  for (const Case& c : cases) {
    const InkRows r = ink_rows(*font, c.ch);
    EXPECT_GE(r.first, c.first_min) << c.ch;
    EXPECT_LE(r.first, c.first_max) << c.ch;
    EXPECT_GE(r.last, c.last_min) << c.ch;
    EXPECT_LE(r.last, c.last_max) << c.ch;
  }
  // Letters without descenders share one baseline.
  EXPECT_EQ(ink_rows(*font, 'T').last, base.last);
  EXPECT_EQ(ink_rows(*font, '.').last, base.last);
  // The top bar of a T is drawn, and the stroke of | stands in the middle of the cell.
  const int top = ink_rows(*font, 'T').first;
  int bar = 0;
  for (int x = 0; x < font->cell_w; ++x) bar += font->ink('T', x, top) ? 1 : 0;
  EXPECT_GE(bar, 5);
  for (int y = 0; y < font->cell_h; ++y)
    for (int x = 0; x < font->cell_w; ++x)
      if (font->ink('|', x, y)) {
        EXPECT_GE(x, 2) << y;
        EXPECT_LE(x, 6) << y;
      }
  for (int y = 0; y < font->cell_h; ++y)
    for (int x = 0; x < font->cell_w; ++x) EXPECT_TRUE(font->ink(219, x, y)) << x << "," << y;
  EXPECT_EQ(ink_rows(*font, ' ').first, -1);
}

TEST_F(FontTest, UseFontOnTheConsoleResizesItToTheFontsCells) {
  ASSERT_EQ(win.print_text("T"), 0u);  // printed in the built-in font, redrawn in the new one
  const std::int32_t f = win.load_font(kMono, 15, "monospace");
  ASSERT_GT(f, 0);
  ASSERT_EQ(win.use_font(f), 0u);
  const Screen& s = shared.screen;
  EXPECT_TRUE(s.is_console());
  EXPECT_EQ(s.cols(), 80);
  EXPECT_EQ(s.rows(), 25);
  EXPECT_EQ(s.width(), 80 * 9);
  EXPECT_EQ(s.height(), 25 * 15);
  EXPECT_EQ(s.font().cell_h, 15);
  const auto font = load_ttf_font(kMono, 15, true);
  ASSERT_NE(font, nullptr);
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(s.pixel(x, y), font->ink('T', x, y) ? 7 : 0) << x << "," << y;

  // The last cell is inside the resized screen.
  ASSERT_EQ(win.move_cursor(25, 80), 0u);
  ASSERT_EQ(win.print_text("\xDB"), 0u);
  EXPECT_EQ(s.pixel(80 * 9 - 1, 25 * 15 - 1), 7);
  EXPECT_EQ(s.pixel(79 * 9, 24 * 15), 7);
  EXPECT_EQ(s.pixel(79 * 9 - 1, 24 * 15), 0);

  // The graphics screen brings back the built-in font.
  ASSERT_EQ(win.new_screen(640, 480, 256), 0u);
  EXPECT_EQ(&shared.screen.font(), builtin_font().get());
  EXPECT_EQ(shared.screen.width(), 640);
}

TEST_F(FontTest, UseFontRefusals) {
  const std::int32_t sans = win.load_font(kSans, 15, "");
  const std::int32_t mono_plain = win.load_font(kMono, 15, "");
  ASSERT_GT(sans, 0);
  ASSERT_GT(mono_plain, 0);
  // On the console only a face asked for as MONOSPACE will do.
  EXPECT_EQ(win.use_font(sans), code::kIllegalFunctionCall);
  EXPECT_EQ(win.use_font(mono_plain), code::kIllegalFunctionCall);
  for (const std::int32_t bad : {-1, 0, 1000}) EXPECT_EQ(win.use_font(bad), code::kInvalidHandle) << bad;
  EXPECT_EQ(shared.screen.width(), 640);
  EXPECT_EQ(shared.screen.height(), 400);
  EXPECT_EQ(&shared.screen.font(), builtin_font().get());
}

}  // namespace
}  // namespace zok
