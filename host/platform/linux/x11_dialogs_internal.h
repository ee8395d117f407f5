// The pieces of the X11 message boxes that the tests need to see: how a box is laid out, so that a test
// can click at a button's real position and check the window's size.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zok::platform::x11_dialog {

enum class Box { kYesNo, kOk };

// Button indices as the layout orders them: Yes then No, or the single OK.
inline constexpr int kYes = 0;
inline constexpr int kNo = 1;
inline constexpr int kOk = 0;

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// What the layout needs to know about the font it draws with.
struct TextMeasure {
  int ascent = 0;
  int descent = 0;
  std::function<int(std::string_view)> width;
};

// Everything in window pixels.
struct Layout {
  int width = 0;
  int height = 0;
  int text_x = 0;
  int first_baseline = 0;
  int line_height = 0;
  std::vector<std::string> lines;
  std::vector<std::string> labels;
  std::vector<Rect> buttons;
};

// The lines of a text split at '\n'. A '\r' before the '\n' goes (texts written for Windows), and tabs
// become spaces up to the next multiple of 8 columns because the core font has no tab glyph.
std::vector<std::string> split_lines(std::string_view text);

// The box is wide enough for its text, its buttons and its caption: a window manager shortens a title
// that its title bar cannot hold, and the caption names the failure.
Layout lay_out(const TextMeasure& measure, std::string_view caption, std::string_view text, Box box);

// The core font the boxes draw with: "fixed", else the font of the screen's default GC. A test that opens
// the same font on its own connection gets the same layout as the box.
class DialogFont {
 public:
  explicit DialogFont(Display* display);
  ~DialogFont();
  DialogFont(const DialogFont&) = delete;
  DialogFont& operator=(const DialogFont&) = delete;

  // Null only when the server has no font to tell about at all.
  const XFontStruct* info() const { return info_; }
  // The font to set on a GC, or 0 to keep the GC's own.
  Font id() const { return loaded_ ? info_->fid : 0; }
  TextMeasure measure() const;

 private:
  Display* display_;
  XFontStruct* info_ = nullptr;
  bool loaded_ = false;
};

}  // namespace zok::platform::x11_dialog
