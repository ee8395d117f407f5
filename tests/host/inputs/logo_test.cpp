#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "host/console/palette.h"

namespace zok {
namespace {

// Just enough of a BMP reader for an uncompressed 8-bit file.
struct Bmp {
  int width = 0;
  int height = 0;
  std::vector<Rgb> colours;
  std::vector<std::uint8_t> pixels;  // top row first
  std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

std::uint32_t u32(const std::string& d, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(d[at + i]);
  return v;
}
std::uint16_t u16(const std::string& d, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) |
                                    (static_cast<unsigned char>(d[at + 1]) << 8));
}

std::optional<Bmp> parse(const std::string& d, std::string& why) {
  if (d.size() < 54 || d.compare(0, 2, "BM") != 0) return why = "no BMP header", std::nullopt;
  const std::uint32_t offset = u32(d, 10);
  const std::uint32_t header = u32(d, 14);
  if (header < 40) return why = "info header too short", std::nullopt;
  Bmp b;
  b.width = static_cast<std::int32_t>(u32(d, 18));
  const auto h = static_cast<std::int32_t>(u32(d, 22));
  const bool bottom_up = h > 0;
  b.height = bottom_up ? h : -h;
  if (u16(d, 26) != 1 || u16(d, 28) != 8) return why = "not 8 bits a pixel", std::nullopt;
  if (u32(d, 30) != 0) return why = "compressed", std::nullopt;
  if (b.width <= 0 || b.height <= 0) return why = "empty", std::nullopt;
  std::uint32_t used = u32(d, 46);
  if (used == 0) used = 256;
  const std::size_t table = 14 + header;
  if (used > 256 || table + used * 4 > offset) return why = "colour table overlaps the pixels", std::nullopt;
  for (std::uint32_t i = 0; i < used; ++i) {
    const std::size_t e = table + i * 4;
    b.colours.push_back({static_cast<std::uint8_t>(d[e + 2]), static_cast<std::uint8_t>(d[e + 1]),
                         static_cast<std::uint8_t>(d[e])});
  }
  const std::size_t stride = (static_cast<std::size_t>(b.width) + 3) & ~std::size_t{3};
  if (offset + stride * b.height > d.size()) return why = "truncated pixel data", std::nullopt;
  for (int y = 0; y < b.height; ++y) {
    const std::size_t row = offset + stride * (bottom_up ? b.height - 1 - y : y);
    for (int x = 0; x < b.width; ++x) {
      const auto p = static_cast<std::uint8_t>(d[row + x]);
      if (p >= used) return why = "pixel beyond the colour table", std::nullopt;
      b.pixels.push_back(p);
    }
  }
  return b;
}

// Lower-case suite name, like the other data tests, so that ctest -R logo selects it.
class logo : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = std::string(ZOK_BINARY_DIR) + "/zok256b.bmp";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string why;
    bmp_ = parse(data, why);
    ASSERT_TRUE(bmp_) << path << ": " << why;
  }
  std::optional<Bmp> bmp_;
};

// It sits at the top center of the 640 x 480 screen above the text.
TEST_F(logo, FitsOnTheScreen) {
  EXPECT_LE(bmp_->width, 448);
  EXPECT_LE(bmp_->height, 457);
}

// The screen takes over the logo's palette, so it must be the VGA one.
TEST_F(logo, ColourTableIsTheVgaPalette) {
  ASSERT_EQ(bmp_->colours.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(bmp_->colours[i], kVgaPalette[i]) << "index " << i;
}

// White index 15 is the background that the screen leaves out; the picture itself must be something
// else, and other indices that also look white must be there to show whether only index 15 is dropped.
TEST_F(logo, WhiteBackgroundAroundADrawing) {
  const Bmp& b = *bmp_;
  for (auto [x, y] : {std::pair{0, 0}, {b.width - 1, 0}, {0, b.height - 1}, {b.width - 1, b.height - 1}}) {
    EXPECT_EQ(b.at(x, y), 15) << x << "," << y;
  }
  const Rgb white{255, 255, 255};
  std::size_t index15 = 0, other_white = 0, coloured = 0;
  for (std::uint8_t p : b.pixels) {
    if (p == 15) {
      ++index15;
    } else if (b.colours[p] == white) {
      ++other_white;
    } else {
      ++coloured;
    }
  }
  EXPECT_GT(index15, 0u);
  EXPECT_GT(other_white, 0u);
  EXPECT_GT(coloured, b.pixels.size() / 20) << "the drawing is almost empty";
}

}  // namespace
}  // namespace zok
