// Build-time tool: draws the product logo, a "Z.O.K" wordmark over a swoosh in a frame, and writes it as
// an 8-bit indexed BMP whose colour table is the VGA palette, so the screen can take the palette as is.
// Usage: make_logo <out.bmp>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "host/console/palette.h"
#include "tools/output_file.h"

namespace zok {
namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 160;

// VGA colour indices the logo uses.
constexpr std::uint8_t kNavy = 1;
constexpr std::uint8_t kCyan = 3;
constexpr std::uint8_t kGrey = 7;
constexpr std::uint8_t kDarkGrey = 8;
constexpr std::uint8_t kBlue = 9;
constexpr std::uint8_t kLightCyan = 11;
constexpr std::uint8_t kWhite = 15;
constexpr std::uint8_t kPaleGrey = 30;  // 56/63 grey: reads as white
constexpr std::uint8_t kWhite2 = 31;    // the grey ramp's top, the same 63,63,63 as index 15

struct Point {
  double x, y;
};

// Shapes are tested at pixel centers, which keeps edges crisp and lets a shadow be the same test shifted.
bool in_polygon(const std::vector<Point>& p, double x, double y) {
  bool in = false;
  for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
    if ((p[i].y > y) != (p[j].y > y) && x < p[j].x + (y - p[j].y) * (p[i].x - p[j].x) / (p[i].y - p[j].y)) {
      in = !in;
    }
  }
  return in;
}

// Rounded rectangle [x0, x1) x [y0, y1) with corner radius r.
bool in_round_rect(double x0, double y0, double x1, double y1, double r, double x, double y) {
  if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
  const double dx = std::max(std::max(x0 + r - x, x - (x1 - r)), 0.0);
  const double dy = std::max(std::max(y0 + r - y, y - (y1 - r)), 0.0);
  return dx * dx + dy * dy <= r * r;
}

bool in_rect(double x0, double y0, double x1, double y1, double x, double y) {
  return x >= x0 && x < x1 && y >= y0 && y < y1;
}

// The wordmark, in logo pixels: letters 44 wide, 60 tall, strokes 12 thick.
constexpr double kTop = 30;
constexpr double kBottom = 90;
constexpr double kStroke = 12;

bool in_letter(double x, double y) {
  static const std::vector<Point> kZDiagonal = {
      {63, kTop + kStroke}, {78, kTop + kStroke}, {49, kBottom - kStroke}, {34, kBottom - kStroke}};
  static const std::vector<Point> kKUpper = {{186, 68}, {207, kTop}, {222, kTop}, {201, 68}};
  static const std::vector<Point> kKLower = {{193, 54}, {208, 54}, {222, kBottom}, {207, kBottom}};
  // Z
  if (in_rect(34, kTop, 78, kTop + kStroke, x, y) || in_rect(34, kBottom - kStroke, 78, kBottom, x, y) ||
      in_polygon(kZDiagonal, x, y)) {
    return true;
  }
  // O: a rounded ring
  if (in_round_rect(106, kTop, 150, kBottom, 16, x, y) &&
      !in_round_rect(106 + kStroke, kTop + kStroke, 150 - kStroke, kBottom - kStroke, 5, x, y)) {
    return true;
  }
  // K
  return in_rect(178, kTop, 190, kBottom, x, y) || in_polygon(kKUpper, x, y) || in_polygon(kKLower, x, y);
}

// The two dots sit on the baseline.
bool in_dot(double x, double y) {
  return in_rect(86, kBottom - kStroke, 98, kBottom, x, y) ||
         in_rect(158, kBottom - kStroke, 170, kBottom, x, y);
}

bool in_wordmark(double x, double y) {
  return in_letter(x, y) || in_dot(x, y);
}

class Canvas {
 public:
  Canvas(int w, int h, std::uint8_t bg) : w_(w), h_(h), px_(static_cast<std::size_t>(w) * h, bg) {}

  int width() const { return w_; }
  int height() const { return h_; }
  std::uint8_t at(int x, int y) const { return px_[static_cast<std::size_t>(y) * w_ + x]; }
  void set(int x, int y, std::uint8_t c) {
    if (x >= 0 && x < w_ && y >= 0 && y < h_) px_[static_cast<std::size_t>(y) * w_ + x] = c;
  }

  // Repaints every pixel: paint gets the pixel center and the old colour and returns the new one.
  template <typename Paint>
  void each(Paint paint) {
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) set(x, y, paint(x + 0.5, y + 0.5, at(x, y)));
  }

 private:
  int w_, h_;
  std::vector<std::uint8_t> px_;
};

Canvas draw_logo() {
  Canvas c(kWidth, kHeight, kWhite);
  const double w = kWidth, h = kHeight;

  // Frame: a navy rounded border with a thin grey line inside it.
  c.each([&](double x, double y, std::uint8_t old) -> std::uint8_t {
    if (in_round_rect(2, 2, w - 2, h - 2, 12, x, y) && !in_round_rect(5, 5, w - 5, h - 5, 9, x, y))
      return kNavy;
    if (in_round_rect(8, 8, w - 8, h - 8, 6, x, y) && !in_round_rect(9, 9, w - 9, h - 9, 5, x, y)) {
      return kDarkGrey;
    }
    return old;
  });

  // A panel behind the wordmark in the second white: it looks the same, but a screen that drops only
  // index 15 as transparent shows it up.
  c.each(
      [](double x, double y, std::uint8_t old) { return in_rect(24, 22, 232, 100, x, y) ? kWhite2 : old; });

  // The letters in two blues split at mid height like a chrome bevel, the dots in cyan, and a grey drop
  // shadow where the shifted wordmark is not covered by the wordmark itself.
  constexpr double kShadow = 3;
  constexpr double kMid = (kTop + kBottom) / 2;
  c.each([](double x, double y, std::uint8_t old) -> std::uint8_t {
    if (in_letter(x, y)) return y < kMid ? kBlue : kNavy;
    if (in_dot(x, y)) return kCyan;
    if (in_wordmark(x - kShadow, y - kShadow)) return kGrey;
    return old;
  });

  // Swoosh: a crescent under the wordmark, thick in the middle and tapering to points, light cyan over
  // cyan, with a pale grey rim on its upper edge.
  constexpr double kX0 = 20, kX1 = 236;
  for (int x = static_cast<int>(kX0); x < static_cast<int>(kX1); ++x) {
    const double t = (x + 0.5 - kX0) / (kX1 - kX0);
    const double s = std::sin(std::numbers::pi * t);
    const double top = 128 - 14 * s + 6 * t;
    const double thick = 1 + 9 * s;
    const int y0 = static_cast<int>(std::lround(top));
    const int y1 = static_cast<int>(std::lround(top + thick));
    const int split = static_cast<int>(std::lround(top + thick * 0.45));
    c.set(x, y0 - 1, kPaleGrey);
    for (int y = y0; y < y1; ++y) c.set(x, y, y < split ? kLightCyan : kCyan);
  }
  return c;
}

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// BITMAPFILEHEADER, BITMAPINFOHEADER (BI_RGB), 256 BGRX colours, bottom-up rows padded to 4 bytes.
std::string encode_bmp(const Canvas& c, const Palette& pal) {
  const std::uint32_t stride = (static_cast<std::uint32_t>(c.width()) + 3) & ~3u;
  const std::uint32_t image = stride * static_cast<std::uint32_t>(c.height());
  const std::uint32_t offset = 14 + 40 + 256 * 4;
  std::string out;
  out += "BM";
  put32(out, offset + image);
  put32(out, 0);
  put32(out, offset);
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(c.width()));
  put32(out, static_cast<std::uint32_t>(c.height()));  // positive: bottom-up
  put16(out, 1);                                       // planes
  put16(out, 8);                                       // bits a pixel
  put32(out, 0);                                       // BI_RGB
  put32(out, image);
  put32(out, 2835);  // 72 dpi
  put32(out, 2835);
  put32(out, 256);  // colours used
  put32(out, 0);
  for (const Rgb& e : pal) {
    out += static_cast<char>(e.b);
    out += static_cast<char>(e.g);
    out += static_cast<char>(e.r);
    out += '\0';
  }
  for (int y = c.height() - 1; y >= 0; --y) {
    for (int x = 0; x < c.width(); ++x) out += static_cast<char>(c.at(x, y));
    out.append(stride - static_cast<std::uint32_t>(c.width()), '\0');
  }
  return out;
}

}  // namespace
}  // namespace zok

int main(int argc, char** argv) {
  return zok::tools::run_tool("make_logo", "<out.bmp>", 0, argc, argv,
                              [](char**) -> std::optional<std::string> {
                                return zok::encode_bmp(zok::draw_logo(), zok::kVgaPalette);
                              });
}
