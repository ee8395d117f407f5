// Pictures loaded from BMP and other files (written here, byte by byte) into the screen's palette, and the
// logo of the notice screen loaded, captured and drawn at its place.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/console/console_window.h"
#include "tests/host/console/null_window_host.h"

namespace zok {
namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// The file header, a 40-byte info header and the colour table of a Windows BMP whose pixel data of
// `data_size` bytes follows them.
std::vector<std::uint8_t> bmp_headers(int w, int h, int bits, std::uint32_t compression,
                                      std::uint32_t data_size, const std::vector<Rgb>& table) {
  const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(table.size()) * 4;
  std::vector<std::uint8_t> out{'B', 'M'};
  put32(out, offset + data_size);
  put32(out, 0);
  put32(out, offset);
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(w));
  put32(out, static_cast<std::uint32_t>(h));
  put16(out, 1);
  put16(out, static_cast<std::uint32_t>(bits));
  put32(out, compression);
  put32(out, data_size);
  put32(out, 2835);
  put32(out, 2835);
  put32(out, static_cast<std::uint32_t>(table.size()));
  put32(out, 0);
  for (const Rgb& c : table) out.insert(out.end(), {c.b, c.g, c.r, 0});
  return out;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An uncompressed Windows BMP, rows stored bottom-up and padded to 4 bytes. With a colour table the
// pixels are 8-bit indices into it; without one they are 24-bit colours.
void write_bmp(const std::string& path, int w, int h, const std::vector<Rgb>& table,
               const std::vector<Rgb>& colours, const std::vector<std::uint8_t>& indices) {
  const bool indexed = !table.empty();
  const int bytes_per_pixel = indexed ? 1 : 3;
  const int stride = (w * bytes_per_pixel + 3) / 4 * 4;
  const std::uint32_t image_size = static_cast<std::uint32_t>(stride) * h;
  std::vector<std::uint8_t> out = bmp_headers(w, h, indexed ? 8 : 24, 0, image_size, table);  // BI_RGB
  for (int y = h - 1; y >= 0; --y) {
    const std::size_t row_start = out.size();
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      if (indexed) {
        out.push_back(indices[i]);
      } else {
        out.push_back(colours[i].b);
        out.push_back(colours[i].g);
        out.push_back(colours[i].r);
      }
    }
    while (out.size() - row_start < static_cast<std::size_t>(stride)) out.push_back(0);
  }
  write_file(path, out);
}

class ImageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/zok_images_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
  void SetUp() override { ASSERT_EQ(win.new_screen(640, 480, 256), 0u); }

  // The image's pixels as captures read them.
  std::vector<std::uint8_t> pixels_of(std::int32_t img) {
    const int w = win.image_width(img).value, h = win.image_height(img).value;
    PixelBuffer b(2 + (static_cast<std::size_t>(w) * h + 1) / 2);
    EXPECT_EQ(win.set_source(img), 0u);
    EXPECT_EQ(win.capture_image(0, 0, w - 1, h - 1, b), 0u);
    EXPECT_EQ(win.set_source(0), 0u);
    std::vector<std::uint8_t> out;
    for (std::size_t k = 0; k < static_cast<std::size_t>(w) * h; ++k) out.push_back(buffer_byte(b, 4 + k));
    return out;
  }

  static std::string dir_;
  SharedScreen shared;
  NullWindowHost host;
  KeyQueue keys;
  RequestFlags flags;
  ConsoleWindow win{shared, host, keys, flags};
};
std::string ImageTest::dir_;

// Colours and the default-palette index each must become.
const std::vector<Rgb> kColours = {{255, 255, 255}, {250, 250, 250}, {170, 0, 0},
                                   {0, 0, 0},       {166, 166, 166}, {85, 85, 255}};
const std::vector<std::uint8_t> kIndices = {15, 15, 4, 0, 7, 9};

TEST_F(ImageTest, TrueColourPictureMapsEachPixelToTheNearestColour) {
  // 3 x 2: rows need padding, and the file stores the bottom row first.
  const std::string path = dir_ + "/true.bmp";
  write_bmp(path, 3, 2, {}, kColours, {});
  const Result<std::int32_t> img = win.load_image(path);
  ASSERT_EQ(img.code, 0u);
  ASSERT_GT(img.value, 0);
  EXPECT_EQ(win.image_width(img.value).value, 3);
  EXPECT_EQ(win.image_height(img.value).value, 2);
  EXPECT_EQ(pixels_of(img.value), kIndices);
  // The picture carries the screen's palette, so taking it changes no colour.
  ASSERT_EQ(win.copy_palette(img.value), 0u);
  EXPECT_EQ(shared.screen.palette(), kVgaPalette);
}

TEST_F(ImageTest, IndexedPictureMapsItsTableToTheScreenPalette) {
  // The file's own table orders its colours differently from the screen's palette.
  const std::vector<Rgb> table = {{10, 10, 10}, {255, 255, 255}, {170, 0, 0}, {0, 0, 170}, {166, 166, 166}};
  const std::string path = dir_ + "/indexed.bmp";
  write_bmp(path, 5, 2, table, {}, {1, 2, 3, 0, 4, 4, 0, 3, 2, 1});
  const Result<std::int32_t> img = win.load_image(path);
  ASSERT_EQ(img.code, 0u);
  ASSERT_GT(img.value, 0);
  EXPECT_EQ(win.image_width(img.value).value, 5);
  EXPECT_EQ(pixels_of(img.value), (std::vector<std::uint8_t>{15, 4, 1, 0, 7, 7, 0, 1, 4, 15}));
}

TEST_F(ImageTest, MappingFollowsTheScreensCurrentPalette) {
  Palette dark{};
  dark[200] = Rgb{255, 255, 255};
  dark[3] = Rgb{160, 0, 0};
  ASSERT_EQ(win.copy_palette(win.add_image(Image{1, 1, {0}, dark})), 0u);
  const std::string path = dir_ + "/remapped.bmp";
  write_bmp(path, 3, 2, {}, kColours, {});
  const Result<std::int32_t> img = win.load_image(path);
  ASSERT_GT(img.value, 0);
  EXPECT_EQ(pixels_of(img.value), (std::vector<std::uint8_t>{200, 200, 3, 0, 200, 200}));
}

// A BMP whose 8-bit rows are run-length encoded (BI_RLE8), which SDL's own BMP reader refuses.
void write_rle8_bmp(const std::string& path, int w, int h, const std::vector<Rgb>& table,
                    const std::vector<std::uint8_t>& indices) {
  std::vector<std::uint8_t> data;
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      data.push_back(1);  // a run of one pixel
      data.push_back(indices[static_cast<std::size_t>(y) * w + x]);
    }
    data.push_back(0);
    data.push_back(0);  // end of line
  }
  data.push_back(0);
  data.push_back(1);  // end of bitmap
  std::vector<std::uint8_t> out =
      bmp_headers(w, h, 8, 1, static_cast<std::uint32_t>(data.size()), table);  // BI_RLE8
  out.insert(out.end(), data.begin(), data.end());
  write_file(path, out);
}

// A binary PPM: no BMP at all.
void write_ppm(const std::string& path, int w, int h, const std::vector<Rgb>& colours) {
  std::ofstream f(path, std::ios::binary);
  f << "P6\n" << w << " " << h << "\n255\n";
  for (const Rgb& c : colours)
    f.put(static_cast<char>(c.r)).put(static_cast<char>(c.g)).put(static_cast<char>(c.b));
}

TEST_F(ImageTest, PicturesThatSdlCannotReadItselfComeThroughSdlImage) {
  const std::string rle = dir_ + "/rle8.bmp";
  write_rle8_bmp(rle, 3, 2, kColours, {0, 1, 2, 3, 4, 5});
  const std::string ppm = dir_ + "/picture.ppm";
  write_ppm(ppm, 3, 2, kColours);
  for (const std::string& p : {rle, ppm}) {
    const Result<std::int32_t> img = win.load_image(p);
    ASSERT_EQ(img.code, 0u) << p;
    ASSERT_GT(img.value, 0) << p;
    EXPECT_EQ(win.image_width(img.value).value, 3) << p;
    EXPECT_EQ(win.image_height(img.value).value, 2) << p;
    EXPECT_EQ(pixels_of(img.value), kIndices) << p;
  }
}

TEST_F(ImageTest, UnreadableFilesGiveMinusOneWithoutError) {
  const std::string text = dir_ + "/text.bmp";
  std::ofstream(text) << "not a picture\n";
  const std::string truncated = dir_ + "/truncated.bmp";
  write_bmp(truncated, 3, 2, {}, kColours, {});
  std::filesystem::resize_file(truncated, 20);
  std::vector<std::string> paths{text, truncated, dir_ + "/missing.bmp", dir_};
#ifndef _WIN32
  // Nobody writes to the FIFO: the load must refuse it, not wait for a writer.
  const std::string fifo = dir_ + "/fifo.bmp";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  paths.push_back(fifo);
  alarm(20);  // a load stuck in open() ends the test instead of hanging it
#endif
  for (const std::string& p : paths) {
    const Result<std::int32_t> r = win.load_image(p);
    EXPECT_EQ(r.code, 0u) << p;
    EXPECT_EQ(r.value, -1) << p;
  }
#ifndef _WIN32
  alarm(0);
#endif
}

TEST_F(ImageTest, LoadOnTheConsoleFails) {
  const std::string path = dir_ + "/console.bmp";
  write_bmp(path, 3, 2, {}, kColours, {});
  SharedScreen console;
  ConsoleWindow w{console, host, keys, flags};
  EXPECT_EQ(w.load_image(path).code, code::kIllegalFunctionCall);
}

// The notice screen's logo path: load, capture it whole into width x height + 1 elements, draw it at
// (192, 23) leaving out what became white.
TEST_F(ImageTest, LogoOfTheLargestSizeIsDrawnWithoutItsWhite) {
  struct Case {
    int w, h;
    ErrorCode draw;
  };
  for (const Case& c : {Case{448, 457, 0}, Case{449, 457, 5}, Case{448, 458, 5}}) {
    std::vector<Rgb> colours(static_cast<std::size_t>(c.w) * c.h, Rgb{170, 0, 0});
    colours[0] = Rgb{250, 250, 250};               // nearest to white: left out
    colours[colours.size() - 1] = Rgb{0, 0, 168};  // index 1
    const std::string path = dir_ + "/logo.bmp";
    write_bmp(path, c.w, c.h, {}, colours, {});
    ASSERT_EQ(win.clear_screen(), 0u);
    const Result<std::int32_t> img = win.load_image(path);
    ASSERT_GT(img.value, 0);
    const int w = win.image_width(img.value).value, h = win.image_height(img.value).value;
    PixelBuffer logo(static_cast<std::size_t>(w) * h + 1, 0);
    ASSERT_EQ(win.set_source(img.value), 0u);
    ASSERT_EQ(win.capture_image(0, 0, w - 1, h - 1, logo), 0u);
    ASSERT_EQ(win.set_target(0), 0u);
    ASSERT_EQ(win.copy_palette(img.value), 0u);
    EXPECT_EQ(win.draw_image(192, 23, logo, win.nearest_color(255, 255, 255)), c.draw) << c.w << "x" << c.h;
    if (c.draw == 0) {
      EXPECT_EQ(shared.screen.pixel(192, 23), 0);  // the white corner shows the background
      EXPECT_EQ(shared.screen.pixel(193, 23), 4);
      EXPECT_EQ(shared.screen.pixel(639, 479), 1);
    } else {
      EXPECT_EQ(shared.screen.pixel(193, 23), 0);
    }
  }
}

}  // namespace
}  // namespace zok
