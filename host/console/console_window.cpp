/*
 * Carries out each screen operation against a screen model shared with the presenter. Most
 * operations run through with_screen, which takes the lock, raises the version, and calls back the
 * presenter only after the lock is released. Pictures travel from a loaded image through a
 * caller's buffer to the screen or another image: capture_image fills the buffer from the source,
 * draw_image empties it onto the target. Handles are positions counted from 1, and as source or
 * target 0 means the screen. The image and font lists and both selections are also changed outside
 * the lock, so these calls belong to one thread.
 */
#include "host/console/console_window.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/inputs/loaders.h"
#include "host/platform/paths.h"
#include "host/platform/phase_marks.h"

namespace zok {

int nearest_in(const Palette& palette, int r, int g, int b) {
  // For components in 0..255 the largest distance is 3 x 255 = 765, so entry 0 replaces this start
  // value.
  int best = 0, best_d = 1 << 30;
  for (int i = 0; i < 256; ++i) {
    const int d = std::abs(palette[i].r - r) + std::abs(palette[i].g - g) + std::abs(palette[i].b - b);
    if (d < best_d) best = i, best_d = d;
  }
  return best;
}

// Works on values rather than storage, so it gives the same answer on any host: for an element
// 0x1234, the even k gives 0x34 and the odd one 0x12. k must be below twice the element count.
std::uint8_t buffer_byte(const PixelBuffer& b, std::size_t k) {
  const std::uint16_t e = b[k / 2];
  return static_cast<std::uint8_t>(k % 2 == 0 ? e & 0xFF : e >> 8);
}

// Replaces one half and keeps the other: 0xAB at an odd k turns 0x1234 into 0xAB34.
static void set_buffer_byte(PixelBuffer& b, std::size_t k, std::uint8_t v) {
  std::uint16_t& e = b[k / 2];
  e = k % 2 == 0 ? static_cast<std::uint16_t>((e & 0xFF00) | v)
                 : static_cast<std::uint16_t>((e & 0x00FF) | (v << 8));
}

// Where the low byte of each element comes first, byte k of the buffer is the k-th byte of its storage:
// a row of a picture is copied at once.
constexpr bool kBytesInOrder = std::endian::native == std::endian::little;

// k counts bytes and may be odd: rows 3 pixels wide start at bytes 4, 7 and 10, and byte 7 is the
// upper half of element 3. The caller must have checked that k + n fits.
static void copy_into_buffer(PixelBuffer& b, std::size_t k, const std::uint8_t* from, std::size_t n) {
  if constexpr (kBytesInOrder) {
    std::memcpy(reinterpret_cast<unsigned char*>(b.data()) + k, from, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) set_buffer_byte(b, k + i, from[i]);
  }
}

// The new count is the handle, so the first image gets 1. Each Image has its own allocation, so
// pointers from image() stay valid while the list grows.
std::int32_t ConsoleWindow::add_image(Image image) {
  try {
    images_.push_back(std::make_unique<Image>(std::move(image)));
  } catch (const std::bad_alloc&) {
    throw OutOfMemory{oom::kImage};
  }
  return static_cast<std::int32_t>(images_.size());
}

std::int32_t ConsoleWindow::add_font(std::shared_ptr<const Font> font, bool monospace) {
  fonts_.push_back({std::move(font), monospace});
  return static_cast<std::int32_t>(fonts_.size());
}

// Also gives null for 0, so callers that accept 0 as the screen test for it first.
const Image* ConsoleWindow::image(std::int32_t handle) const {
  if (handle < 1 || static_cast<std::size_t>(handle) > images_.size()) return nullptr;
  return images_[handle - 1].get();
}

ErrorCode ConsoleWindow::set_title(const Text& s) {
  host_.set_caption(s);
  return 0;
}

std::int32_t ConsoleWindow::load_font(const Text& path, int size, const Text& options) {
  Text upper = options;
  // toupper needs a value in the unsigned char range; where char is signed, bytes above 127 would
  // otherwise arrive negative.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const bool monospace = upper.find("MONOSPACE") != Text::npos;
  auto font = load_ttf_font(platform::native_path(path), size, monospace);
  if (!font) return -1;
  platform::mark_phase("font");
  fonts_.push_back({std::move(font), monospace});
  return static_cast<std::int32_t>(fonts_.size());
}

ErrorCode ConsoleWindow::use_font(std::int32_t font) {
  if (font < 1 || static_cast<std::size_t>(font) > fonts_.size()) return code::kInvalidHandle;
  const LoadedFont& f = fonts_[font - 1];
  return with_screen([&](Screen& s) {
    // The console's cells need a fixed-width face that was asked for as such.
    if (s.is_console() && !f.monospace) return code::kIllegalFunctionCall;
    s.set_font(f.font);
    // Spelled as ErrorCode because both returns of the lambda must deduce the same type.
    return ErrorCode{0};
  });
}

ErrorCode ConsoleWindow::new_screen(int width, int height, int colors) {
  if (width != 640 || height != 480 || colors != 256) return code::kIllegalFunctionCall;
  return with_screen([&](Screen& s) {
    // This also resets the palette, cursor, colours and font, so a font or palette chosen earlier
    // has to be set again.
    s.become_graphics();
    return ErrorCode{0};
  });
}

ErrorCode ConsoleWindow::center_window() {
  host_.center();
  return 0;
}

ErrorCode ConsoleWindow::move_cursor(int row, int col) {
  return with_screen([&](Screen& s) {
    // Checked under the lock against the current mode, since move_to checks nothing itself: row 26
    // is refused on the 25-row console but valid on the 30-row graphics screen.
    if (col < 1 || col > s.cols() || row < 1 || row > s.rows()) return code::kIllegalFunctionCall;
    s.move_to(row, col);
    return ErrorCode{0};
  });
}

ErrorCode ConsoleWindow::set_color(int c) {
  // Must precede the narrowing below, which would turn 256 into 0.
  if (c < 0 || c > 255) return code::kIllegalFunctionCall;
  return with_screen([&](Screen& s) {
    s.set_fg(static_cast<std::uint8_t>(c));
    return ErrorCode{0};
  });
}

ErrorCode ConsoleWindow::clear_screen() {
  return with_screen([](Screen& s) {
    s.clear();
    return ErrorCode{0};
  });
}

ErrorCode ConsoleWindow::print_text(const Text& s) {
  return with_screen([&](Screen& scr) {
    scr.print(s);
    return ErrorCode{0};
  });
}

ErrorCode ConsoleWindow::end_line() {
  return with_screen([](Screen& s) {
    s.end_line();
    return ErrorCode{0};
  });
}

ErrorCode ConsoleWindow::print_line(const Text& s) {
  return with_screen([&](Screen& scr) {
    // One lock covers both steps. A text that ends in the last column leaves its wrap pending, and
    // end_line uses that up, so only one row is advanced.
    scr.print(s);
    scr.end_line();
    return ErrorCode{0};
  });
}

Result<Text> ConsoleWindow::read_line(const Text& prompt) {
  constexpr std::size_t kMaxLength = 255;
  // The lock must not be held here or in echo: print_text takes it itself, and the mutex is not
  // recursive.
  print_text(prompt);
  Text typed;
  bool in_quotes = false;
  auto echo = [&](std::uint8_t ch) {
    typed.push_back(static_cast<char>(ch));
    if (ch == '"') in_quotes = !in_quotes;
    print_text(Text(1, static_cast<char>(ch)));
  };
  {
    std::lock_guard lock(shared_.mutex);
    shared_.awaited_version = shared_.version;
  }
  // print_text notified before awaited_version was set; this second call lets the presenter see
  // that the prompt is waiting.
  shared_.changed();
  platform::mark_phase("notice");
  while (!flags_.stop_requested.load(std::memory_order_relaxed)) {
    // The window thread wakes this wait for a key or a stop request; the timeout is only a safety net.
    const auto key = keys_.pop(std::chrono::seconds(5), &flags_.stop_requested);
    // A timeout or a stop gives no key; the loop condition then tells the two apart.
    if (!key) continue;
    if (key->enter) {
      end_line();
      if (!typed.empty() && typed.front() == '"') {
        // A value that begins with a quote is what stands between the quotes; the rest is dropped.
        const auto close = typed.find('"', 1);
        // "ab"cd gives ab, and so does "ab with no closing quote.
        return {typed.substr(1, close == Text::npos ? Text::npos : close - 1)};
      }
      return {typed};
    }
    const std::uint8_t ch = key->ch;
    if (ch == 8) {
      // With nothing typed, erasing would eat into the prompt.
      if (typed.empty()) continue;
      // Removing a quote undoes its toggle, so the comma rule below again matches the remaining
      // text.
      if (typed.back() == '"') in_quotes = !in_quotes;
      typed.pop_back();
      with_screen([](Screen& s) {
        s.erase_back();
        // with_screen stores the result, so the lambda must return something.
        return 0;
      });
    } else if (ch == 9) {
      // At the longest line a Tab has no room left, not even for one space.
      while (typed.size() < kMaxLength) {
        echo(' ');
        // Stops count from the start of the typed text, not the screen column. Testing after the
        // echo makes a Tab add at least one space: length 3 goes to 8, and 8 goes to 16.
        if (typed.size() % 8 == 0) break;
      }
    } else if ((ch >= 10 && ch <= 12) || (ch >= 28 && ch <= 31) || typed.size() >= kMaxLength) {
      // Backspace and Enter are handled earlier, so a full line can still be shortened or
      // finished.
      continue;
    } else if (ch == ',' && !in_quotes) {
      continue;  // a comma would end the value, so the prompt refuses it
    } else {
      echo(ch);
    }
  }
  // Reached only by a stop; a leading quote is kept here, unlike after Enter.
  return {typed};
}

Result<std::int32_t> ConsoleWindow::load_image(const Text& path) {
  Palette palette;
  {
    // The palette is copied so that the file is read without holding the lock, which would keep
    // the presenter waiting.
    std::lock_guard lock(shared_.mutex);
    if (shared_.screen.is_console()) return {0, code::kIllegalFunctionCall};
    palette = shared_.screen.palette();
  }
  auto img = load_picture(platform::native_path(path), palette);
  if (!img) return {-1};
  platform::mark_phase("logo_read");
  return {add_image(std::move(*img))};
}

ErrorCode ConsoleWindow::set_icon(std::int32_t handle) {
  const Image* img = image(handle);
  if (!img) return code::kInvalidHandle;
  std::vector<std::uint8_t> icon(32 * 32);
  // Picks one source pixel per icon pixel without blending: at width 64, x = 31 reads column 62;
  // at width 16, each column is used twice.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      icon[y * 32 + x] =
          img->pixels[static_cast<std::size_t>(y * img->height / 32) * img->width + x * img->width / 32];
  host_.set_icon(icon, img->palette);
  return 0;
}

Result<std::int32_t> ConsoleWindow::image_width(std::int32_t handle) {
  const Image* img = image(handle);
  if (!img) return {0, code::kInvalidHandle};
  return {img->width};
}

Result<std::int32_t> ConsoleWindow::image_height(std::int32_t handle) {
  const Image* img = image(handle);
  if (!img) return {0, code::kInvalidHandle};
  return {img->height};
}

ErrorCode ConsoleWindow::set_source(std::int32_t handle) {
  if (handle != 0 && !image(handle)) return code::kInvalidHandle;
  source_ = handle;
  return 0;
}

ErrorCode ConsoleWindow::set_target(std::int32_t handle) {
  if (handle != 0 && !image(handle)) return code::kInvalidHandle;
  target_ = handle;
  return 0;
}

// The corners may come in any order and both are included, so 0 to 7 is 8 pixels. All checks come
// before the first write, leaving the buffer untouched on refusal.
ErrorCode ConsoleWindow::capture_image(int x1, int y1, int x2, int y2, PixelBuffer& buffer) {
  std::lock_guard lock(shared_.mutex);
  const Image* img = image(source_);
  const int w = img ? img->width : shared_.screen.width();
  const int h = img ? img->height : shared_.screen.height();
  const int left = std::min(x1, x2), right = std::max(x1, x2);
  const int top = std::min(y1, y2), bottom = std::max(y1, y2);
  if (left < 0 || top < 0 || right >= w || bottom >= h) return code::kIllegalFunctionCall;
  const std::size_t cw = right - left + 1, ch = bottom - top + 1;
  // The header holds the width times 8 in 16 bits.
  if (cw * 8 > 0xFFFF || ch > 0xFFFF) return code::kIllegalFunctionCall;
  // Sizes are in bytes: a 3 x 3 capture needs 4 + 9 = 13, hence 7 elements. An empty buffer fails
  // here, before the header is written.
  if (4 + cw * ch > buffer.size() * 2) return code::kIllegalFunctionCall;
  buffer[0] = static_cast<std::uint16_t>(cw * 8);
  buffer[1] = static_cast<std::uint16_t>(ch);
  const std::uint8_t* pixels = img ? img->pixels.data() : shared_.screen.pixels().data();
  for (std::size_t y = 0; y < ch; ++y)
    copy_into_buffer(buffer, 4 + y * cw, pixels + (top + y) * static_cast<std::size_t>(w) + left, cw);
  return 0;
}

ErrorCode ConsoleWindow::copy_palette(std::int32_t handle) {
  const Image* img = image(handle);
  if (!img) return code::kInvalidHandle;
  return with_screen([&](Screen& s) {
    s.set_palette(img->palette);
    return ErrorCode{0};
  });
}

ErrorCode ConsoleWindow::draw_image(int x, int y, const PixelBuffer& buffer, int transparent) {
  const ErrorCode result = draw_image_locked(x, y, buffer, transparent);
  // Called after the locked part has returned, so the callback does not run under the lock.
  if (result == 0) shared_.changed();
  platform::mark_phase("logo");
  return result;
}

ErrorCode ConsoleWindow::draw_image_locked(int x, int y, const PixelBuffer& buffer, int transparent) {
  std::lock_guard lock(shared_.mutex);
  // No range check is needed: set_target accepted the handle, and images are never removed.
  Image* img = target_ ? images_[target_ - 1].get() : nullptr;
  if (!img && shared_.screen.is_console()) return code::kIllegalFunctionCall;
  if (buffer.size() * 2 < 4) return code::kIllegalFunctionCall;
  const std::size_t w8 = buffer[0], h = buffer[1];
  if (w8 % 8 != 0) return code::kIllegalFunctionCall;
  const std::size_t w = w8 / 8;
  const long tw = img ? img->width : shared_.screen.width();
  const long th = img ? img->height : shared_.screen.height();
  // Drawing does not clip: the whole picture must lie on the target.
  if (x < 0 || y < 0 || x + static_cast<long>(w) > tw || y + static_cast<long>(h) > th)
    return code::kIllegalFunctionCall;
  // The header comes from the caller, so its size is checked against the real buffer before any
  // pixel is read.
  if (4 + w * h > buffer.size() * 2) return code::kIllegalFunctionCall;
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
  for (std::size_t py = 0; py < h; ++py) {
    std::uint8_t* to = img ? img->pixels.data() + (y + py) * static_cast<std::size_t>(img->width) + x
                           : shared_.screen.row_pixels(static_cast<int>(y + py)) + x;
    const std::size_t k = 4 + py * w;
    for (std::size_t px = 0; px < w; ++px) {
      const std::uint8_t c = kBytesInOrder ? bytes[k + px] : buffer_byte(buffer, k + px);
      // The comparison is between ints, so a value outside 0..255, such as -1, matches no pixel
      // and the whole picture is drawn.
      if (c != transparent) to[px] = c;
    }
  }
  // Raised under the same lock as the pixels, so a reader holding it sees both change together.
  ++shared_.version;
  return 0;
}

int ConsoleWindow::nearest_color(int r, int g, int b) {
  // Matches against the screen's current palette, so an index found before copy_palette or
  // new_screen may no longer be the nearest.
  std::lock_guard lock(shared_.mutex);
  return nearest_in(shared_.screen.palette(), r, g, b);
}

}  // namespace zok
