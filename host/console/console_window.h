// ConsoleWindow: the screen operations the recovery script calls, on the shared screen model, each with
// the error code it fails with. Failures change nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/console/keys.h"
#include "host/console/screen.h"
#include "host/status.h"

namespace zok {

// A loaded picture: one palette index per pixel, with the palette it was mapped to.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  Palette palette{};
};

// The screen as both threads see it. Model operations and the presenter's copy each take the lock briefly.
struct SharedScreen {
  std::mutex mutex;
  Screen screen = Screen::console();
  std::uint64_t version = 1;  // bumped by every change, so the presenter copies only when it changed
  // The version the script thread waits on the user with (a prompt): presented at once, not after settling.
  std::uint64_t awaited_version = 0;
  // Tells the presenter that something changed; set once, before the script thread starts.
  std::function<void()> on_change;
  void changed() const {
    if (on_change) on_change();
  }
};

// What only the window thread may do, asked for by the script thread (a fake in tests).
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual void set_caption(const Text& caption) = 0;
  // A 32 x 32 picture, one palette index per pixel.
  virtual void set_icon(const std::vector<std::uint8_t>& pixels32, const Palette& palette) = 0;
  virtual void center() = 0;
};

// Buffer of 16-bit elements holding the capture format: width x 8, height, then a byte per pixel.
using PixelBuffer = std::vector<std::uint16_t>;

class ConsoleWindow {
 public:
  ConsoleWindow(SharedScreen& shared, WindowHost& host, KeyQueue& keys, RequestFlags& flags)
      : shared_(shared), host_(host), keys_(keys), flags_(flags) {}

  ErrorCode set_title(const Text& s);
  std::int32_t load_font(const Text& path, int size, const Text& options);
  ErrorCode use_font(std::int32_t font);
  ErrorCode new_screen(int width, int height, int colors);
  ErrorCode center_window();
  ErrorCode move_cursor(int row, int col);
  ErrorCode set_color(int c);
  ErrorCode clear_screen();
  ErrorCode print_text(const Text& s);
  ErrorCode end_line();
  ErrorCode print_line(const Text& s);
  // Returns at once, with what was typed so far, when a stop is requested.
  Result<Text> read_line(const Text& prompt);
  Result<std::int32_t> load_image(const Text& path);
  ErrorCode set_icon(std::int32_t image);
  Result<std::int32_t> image_width(std::int32_t image);
  Result<std::int32_t> image_height(std::int32_t image);
  ErrorCode set_source(std::int32_t image);
  ErrorCode set_target(std::int32_t image);
  ErrorCode capture_image(int x1, int y1, int x2, int y2, PixelBuffer& buffer);
  ErrorCode copy_palette(std::int32_t image);
  ErrorCode draw_image(int x, int y, const PixelBuffer& buffer, int transparent);
  int nearest_color(int r, int g, int b);

  // Images and fonts as plain data, for the loaders and for tests.
  std::int32_t add_image(Image image);
  std::int32_t add_font(std::shared_ptr<const Font> font, bool monospace);

 private:
  const Image* image(std::int32_t handle) const;
  ErrorCode draw_image_locked(int x, int y, const PixelBuffer& buffer, int transparent);
  template <class F>
  auto with_screen(F&& f) {
    auto result = [&] {
      std::lock_guard lock(shared_.mutex);
      ++shared_.version;
      return f(shared_.screen);
    }();
    shared_.changed();
    return result;
  }

  SharedScreen& shared_;
  WindowHost& host_;
  KeyQueue& keys_;
  RequestFlags& flags_;
  std::vector<std::unique_ptr<Image>> images_;
  struct LoadedFont {
    std::shared_ptr<const Font> font;
    bool monospace;
  };
  std::vector<LoadedFont> fonts_;
  std::int32_t source_ = 0;  // 0: the screen
  std::int32_t target_ = 0;
};

// Least |dr| + |dg| + |db|, the lowest index on ties.
int nearest_in(const Palette& palette, int r, int g, int b);

// Byte k of a capture buffer (little-endian halves of the 16-bit elements).
std::uint8_t buffer_byte(const PixelBuffer& b, std::size_t k);

}  // namespace zok
