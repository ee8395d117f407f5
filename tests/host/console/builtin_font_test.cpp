#include "host/console/builtin_font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>

namespace zok {
namespace {

using Rows = std::uint8_t[16];

int first_ink_row(const Rows& g) {
  for (int r = 0; r < 16; ++r)
    if (g[r]) return r;
  return -1;
}
int last_ink_row(const Rows& g) {
  for (int r = 15; r >= 0; --r)
    if (g[r]) return r;
  return -1;
}
bool blank(const Rows& g) {
  return first_ink_row(g) < 0;
}

// The block glyphs must tile the cell exactly; the VGA ROM splits the half blocks at row 7, not row 8.
TEST(builtinfont, BlockGlyphsFillTheirPartOfTheCell) {
  for (int r = 0; r < 16; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(kBuiltinFont[0xDB][r], 0xFF);
    EXPECT_EQ(kBuiltinFont[0xDF][r], r < 7 ? 0xFF : 0x00);
    EXPECT_EQ(kBuiltinFont[0xDC][r], r < 7 ? 0x00 : 0xFF);
  }
}

// Frames join up from one text row to the next only if the vertical lines reach both cell edges, in the
// same columns for every glyph with a single (0x18) or double (0x36) vertical stroke.
TEST(builtinfont, VerticalBoxLinesMeetAtTheCellEdges) {
  struct Case {
    int byte;
    std::uint8_t stroke;
  };
  const Case cases[] = {{0xB3, 0x18}, {0xB4, 0x18}, {0xC3, 0x18}, {0xC5, 0x18},
                        {0xBA, 0x36}, {0xB9, 0x36}, {0xCC, 0x36}, {0xCE, 0x36}};
  for (const Case& c : cases) {
    EXPECT_EQ(kBuiltinFont[c.byte][0], c.stroke) << "byte " << c.byte;
    EXPECT_EQ(kBuiltinFont[c.byte][15], c.stroke) << "byte " << c.byte;
  }
  for (int r = 0; r < 16; ++r) EXPECT_EQ(kBuiltinFont[0xB3][r], 0x18) << r;
  EXPECT_EQ(kBuiltinFont[0xC4][7], 0xFF);
}

TEST(builtinfont, CapitalAHasTheVgaShape) {
  const Rows& a = kBuiltinFont[0x41];
  EXPECT_EQ(first_ink_row(a), 2);
  EXPECT_EQ(last_ink_row(a), 11);
  int widest = 0;
  for (int r = 0; r < 16; ++r) {
    // Seven pixels wide, mirror-symmetric about column 3, column 7 left as the gap between letters.
    const std::uint8_t row = a[r];
    EXPECT_EQ(row & 0x01, 0) << r;
    for (int x = 0; x < 7; ++x) {
      const bool left = row & (0x80 >> x);
      const bool right = row & (0x80 >> (6 - x));
      EXPECT_EQ(left, right) << "row " << r << " column " << x;
    }
    widest = std::max(widest, std::popcount(row));
  }
  // An apex at the top, a crossbar that spans the letter.
  EXPECT_LT(std::popcount(a[first_ink_row(a)]), 3);
  EXPECT_GE(widest, 6);
}

// The baseline sits under row 11: descenders and the underscore go below it, other letters do not.
TEST(builtinfont, BaselinePlacement) {
  const Rows& underscore = kBuiltinFont[0x5F];
  EXPECT_GE(first_ink_row(underscore), 12);
  bool full = false;
  for (int r = 12; r < 16; ++r) full = full || underscore[r] == 0xFF;
  EXPECT_TRUE(full);
  for (int b : {'g', 'p', 'y'}) EXPECT_GE(last_ink_row(kBuiltinFont[b]), 12) << static_cast<char>(b);
  for (int b : {'H', 'x', '0', 'a'}) EXPECT_EQ(last_ink_row(kBuiltinFont[b]), 11) << static_cast<char>(b);
}

TEST(builtinfont, OnlyTheBlankBytesAreEmpty) {
  for (int b = 0; b < 256; ++b) {
    const bool should_be_blank = b == 0x00 || b == 0x20 || b == 0xFF;
    EXPECT_EQ(blank(kBuiltinFont[b]), should_be_blank) << "byte " << b;
  }
}

}  // namespace
}  // namespace zok
