/*
 * Checks kVgaPalette in two ways: every entry against the DAC file named by ZOK_PALETTE_FILE, and
 * ten entries against fixed 8-bit colours. The file's levels go through level() first, so the
 * scaling is worked out here apart from the table. The fixed colours need no file.
 */
#include "host/console/palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace zok {
namespace {

// Scales 0..63 to 0..255, rounding to nearest: 42 gives 170, and 1 gives 4 (from 4.05).
int level(int v) {
  return static_cast<int>(std::lround(v * 255.0 / 63.0));
}

// The generated table against the DAC file it came from, read independently here.
TEST(vgapalette, MatchesTheDacTable) {
  std::ifstream in(ZOK_PALETTE_FILE);
  ASSERT_TRUE(in) << ZOK_PALETTE_FILE;
  std::string line;
  bool seen[256] = {};
  int entries = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int i = -1, r = -1, g = -1, b = -1;
    ASSERT_TRUE(fields >> i >> r >> g >> b) << line;
    // Must come before the index is used on seen and kVgaPalette, both indexed by it.
    ASSERT_TRUE(i >= 0 && i < 256) << line;
    EXPECT_FALSE(seen[i]) << line;
    seen[i] = true;
    ++entries;
    const Rgb& e = kVgaPalette[i];
    EXPECT_EQ(e.r, level(r)) << line;
    EXPECT_EQ(e.g, level(g)) << line;
    EXPECT_EQ(e.b, level(b)) << line;
  }
  EXPECT_EQ(entries, 256);
}

TEST(vgapalette, WellKnownColours) {
  struct Case {
    int index;
    Rgb rgb;
  };
  const Case cases[] = {
      {0, {0, 0, 0}},    {1, {0, 0, 170}},   {6, {170, 85, 0}},     {7, {170, 170, 170}},
      {8, {85, 85, 85}}, {9, {85, 85, 255}}, {15, {255, 255, 255}}, {31, {255, 255, 255}},
      {32, {0, 0, 255}}, {255, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const Rgb& e = kVgaPalette[c.index];
    EXPECT_EQ(e, c.rgb) << "index " << c.index << " is " << int(e.r) << "," << int(e.g) << "," << int(e.b);
  }
}

}  // namespace
}  // namespace zok
