#include "host/console/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace zok {
namespace {

struct Pair {
  int byte;
  char32_t c;
};

// Bytes whose glyph is also what a typed character of that code point maps back to.
constexpr Pair kGlyphs[] = {
    {0x01, U'\u263A'}, {0x02, U'\u263B'}, {0x03, U'\u2665'}, {0x07, U'\u2022'}, {0x0A, U'\u25D9'},
    {0x0D, U'\u266A'}, {0x14, U'\u00B6'}, {0x15, U'\u00A7'}, {0x1B, U'\u2190'}, {0x1F, U'\u25BC'},
    {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x81, U'\u00FC'}, {0x82, U'\u00E9'}, {0x8F, U'\u00C5'},
    {0x9B, U'\u00A2'}, {0x9E, U'\u20A7'}, {0x9F, U'\u0192'}, {0xA5, U'\u00D1'}, {0xA9, U'\u2310'},
    {0xB0, U'\u2591'}, {0xB3, U'\u2502'}, {0xBA, U'\u2551'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'},
    {0xCD, U'\u2550'}, {0xDA, U'\u250C'}, {0xDB, U'\u2588'}, {0xDC, U'\u2584'}, {0xDD, U'\u258C'},
    {0xDE, U'\u2590'}, {0xDF, U'\u2580'}, {0xE0, U'\u03B1'}, {0xE1, U'\u00DF'}, {0xE6, U'\u00B5'},
    {0xEA, U'\u03A9'}, {0xF0, U'\u2261'}, {0xF9, U'\u2219'}, {0xFA, U'\u00B7'}, {0xFB, U'\u221A'},
    {0xFD, U'\u00B2'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
};

TEST(cp437, SampleGlyphsBothWays) {
  for (const Pair& p : kGlyphs) {
    SCOPED_TRACE(p.byte);
    EXPECT_EQ(cp437_to_unicode(static_cast<std::uint8_t>(p.byte)), p.c);
    EXPECT_EQ(unicode_to_cp437(p.c), p.byte);
  }
}

TEST(cp437, AsciiIsItselfAndNulIsBlank) {
  EXPECT_EQ(cp437_to_unicode(0x00), U'\0');
  for (int b = 0x20; b <= 0x7E; ++b) {
    EXPECT_EQ(cp437_to_unicode(static_cast<std::uint8_t>(b)), static_cast<char32_t>(b)) << b;
    EXPECT_EQ(unicode_to_cp437(static_cast<char32_t>(b)), b) << b;
  }
}

// Keys such as backspace, tab, return and escape reach the text fields as control codes, not glyphs.
TEST(cp437, TypedControlCharactersStayControls) {
  for (char32_t c = 0; c < 0x20; ++c) EXPECT_EQ(unicode_to_cp437(c), static_cast<int>(c)) << unsigned{c};
  EXPECT_EQ(unicode_to_cp437(0x7F), -1);
}

TEST(cp437, EveryGlyphByteRoundTrips) {
  for (int b = 1; b < 0x20; ++b) {
    EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(static_cast<std::uint8_t>(b))), b) << b;
  }
  for (int b = 0x7F; b <= 0xFF; ++b) {
    EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(static_cast<std::uint8_t>(b))), b) << b;
  }
}

// A slip in the table shows up as two bytes claiming the same character, or as a byte in the upper half
// that shows plain ASCII or a C1 control.
TEST(cp437, GlyphTableIsOneToOne) {
  std::set<char32_t> seen;
  for (int b = 0; b < 256; ++b) {
    const char32_t c = cp437_to_unicode(static_cast<std::uint8_t>(b));
    EXPECT_TRUE(seen.insert(c).second) << "byte " << b << " repeats U+" << std::hex << static_cast<int>(c);
    if (b >= 0x80) {
      EXPECT_GE(c, U'\u00A0') << b;
    }
  }
}

TEST(cp437, LookalikesTypedForGreekLetters) {
  EXPECT_EQ(unicode_to_cp437(U'\u03B2'), 0xE1);  // beta shows as the sharp s
  EXPECT_EQ(unicode_to_cp437(U'\u03BC'), 0xE6);  // mu shows as the micro sign
}

TEST(cp437, CharactersOutsideTheCodePageAreRejected) {
  for (char32_t c : {U'\u0080', U'\u009F', U'\u00C0', U'\u00D7', U'\u0100', U'\u20AC', U'\u2014', U'\u4E2D',
                     U'\uFFFD', U'\U0001F600', U'\U0010FFFF'}) {
    EXPECT_EQ(unicode_to_cp437(c), -1) << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace zok
