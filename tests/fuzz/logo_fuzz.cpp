// Loads fuzzed files the way the logo is loaded on the 640 x 480 screen: load_image, its size, a capture of
// the whole picture and a draw at the logo's place with colour 15 transparent. Every step may fail only with
// its own codes (-1 for an unreadable file, 258, 5), and what it does succeed at is checked on the pixels.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/console/console_window.h"
#include "tests/host/console/null_window_host.h"

namespace zok {
namespace {

constexpr int kLogoX = 192;
constexpr int kLogoY = 23;
constexpr int kTransparent = 15;
// Larger pictures are loaded and measured, but not captured: the buffer alone would be gigabytes.
constexpr std::size_t kMaxPixels = std::size_t{1} << 22;

[[noreturn]] void fail(const char* what, long a = 0, long b = 0) {
  std::fprintf(stderr, "logo_fuzz: %s (%ld, %ld)\n", what, a, b);
  std::abort();
}

void expect(bool ok, const char* what, long a = 0, long b = 0) {
  if (!ok) fail(what, a, b);
}

// One file a process, rewritten for every input and removed at exit.
struct TempFile {
  std::string path =
      (std::filesystem::temp_directory_path() / ("zok_logo_fuzz_" + std::to_string(getpid()) + ".img"))
          .string();
  ~TempFile() { std::remove(path.c_str()); }
};

const std::string& temp_path() {
  static const TempFile file;
  return file.path;
}

// Indices a picture can hold: the nearest colour search keeps the lowest of equal colours, so an index
// whose colour also sits at a lower one is never chosen.
const std::array<bool, 256>& reachable() {
  static const std::array<bool, 256> table = [] {
    std::array<bool, 256> t{};
    for (int i = 0; i < 256; ++i)
      t[i] = nearest_in(kVgaPalette, kVgaPalette[i].r, kVgaPalette[i].g, kVgaPalette[i].b) == i;
    return t;
  }();
  return table;
}

void check_unreadable(ConsoleWindow& window) {
  const Result<std::int32_t> w = window.image_width(-1), h = window.image_height(-1);
  expect(w.code == code::kInvalidHandle && w.value == 0, "width of handle -1", w.code, w.value);
  expect(h.code == code::kInvalidHandle && h.value == 0, "height of handle -1", h.code, h.value);
  expect(window.set_source(-1) == code::kInvalidHandle, "set_source(-1) accepted");
}

// Captures the whole picture into the buffer the script uses (w x h + 1 elements); false when the
// operation refused, which it may do only for a buffer that is too short or a width the header cannot hold.
bool capture(ConsoleWindow& window, std::int32_t handle, int w, int h, PixelBuffer& buffer) {
  expect(window.set_source(handle) == 0, "set_source refused the image", handle);
  const std::size_t pixels = static_cast<std::size_t>(w) * h;
  buffer.assign(pixels + 1, 0xABCD);
  const ErrorCode got = window.capture_image(0, 0, w - 1, h - 1, buffer);
  // The header and one byte per pixel need 4 + w x h bytes: short only for a single pixel.
  const bool fits = pixels >= 2 && static_cast<long>(w) * 8 <= 0xFFFF;
  if (!fits) {
    expect(got == code::kIllegalFunctionCall, "capture: wrong code for a refused buffer", got, w);
    return false;
  }
  expect(got == 0, "capture of the whole picture failed", got, w);
  expect(buffer[0] == w * 8 && buffer[1] == h, "capture header", buffer[0], buffer[1]);
  for (std::size_t k = 4; k < 4 + pixels; ++k)
    expect(reachable()[buffer_byte(buffer, k)], "a pixel is no nearest colour", buffer_byte(buffer, k));

  PixelBuffer swapped(buffer.size(), 0xABCD);
  expect(window.capture_image(w - 1, h - 1, 0, 0, swapped) == 0, "capture with swapped corners failed");
  expect(swapped == buffer, "swapped corners captured something else");
  expect(window.capture_image(0, 0, w, h - 1, swapped) == code::kIllegalFunctionCall,
         "capture past the right edge accepted");
  expect(window.set_source(0) == 0, "set_source(0) refused");
  return true;
}

void draw_and_check(ConsoleWindow& window, SharedScreen& shared, int w, int h, const PixelBuffer& buffer) {
  const ErrorCode got = window.draw_image(kLogoX, kLogoY, buffer, kTransparent);
  const bool on_screen = kLogoX + w <= 640 && kLogoY + h <= 480;
  expect(got == (on_screen ? 0 : code::kIllegalFunctionCall), "draw: wrong code", got, on_screen);

  std::lock_guard lock(shared.mutex);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const bool inside = on_screen && x >= kLogoX && x < kLogoX + w && y >= kLogoY && y < kLogoY + h;
      std::uint8_t want = 0;  // the fresh screen, and where the picture is transparent
      if (inside) {
        const std::uint8_t c =
            buffer_byte(buffer, 4 + static_cast<std::size_t>(y - kLogoY) * w + (x - kLogoX));
        if (c != kTransparent) want = c;
      }
      expect(shared.screen.pixel(x, y) == want, "drawn pixel", x, y);
    }
}

void run(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(temp_path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) fail("cannot write the temporary file");
  }
  SharedScreen shared;
  NullWindowHost host;
  KeyQueue queue;
  RequestFlags flags;
  ConsoleWindow window(shared, host, queue, flags);
  if (window.new_screen(640, 480, 256) != 0) fail("new_screen failed");

  const Result<std::int32_t> image = window.load_image(temp_path());
  expect(image.code == 0, "load_image raised an error on the 640 x 480 screen", image.code);
  if (image.value == -1) return check_unreadable(window);
  expect(image.value == 1, "first image handle", image.value);

  const Result<std::int32_t> w = window.image_width(image.value), h = window.image_height(image.value);
  expect(w.code == 0 && h.code == 0, "size of a loaded image", w.code, h.code);
  expect(w.value > 0 && h.value > 0, "loaded image size", w.value, h.value);
  if (static_cast<std::size_t>(w.value) * h.value > kMaxPixels) return;

  PixelBuffer buffer;
  if (!capture(window, image.value, w.value, h.value, buffer)) return;
  draw_and_check(window, shared, w.value, h.value, buffer);
}

}  // namespace
}  // namespace zok

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zok::run(data, size);
  return 0;
}
