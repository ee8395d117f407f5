// The message boxes' geometry and font: what a box of a given text and buttons looks like, worked out
// apart from its window so that a test can lay out the same box and click at its buttons.
#include <X11/Xlib.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "host/platform/linux/x11_dialogs_internal.h"

namespace zok::platform {

namespace x11_dialog {

namespace {

constexpr int kMargin = 16;
constexpr int kTextToButtons = 16;
constexpr int kBottomMargin = 12;
constexpr int kButtonMinWidth = 64;
constexpr int kButtonPadX = 16;
constexpr int kButtonPadY = 5;
constexpr int kButtonGap = 12;
constexpr int kTabWidth = 8;
// How much wider a title bar is than the caption in the box's font: half again for the window manager's
// bold proportional font (Debian's openbox needs about 1.4 times "fixed"), and room for the icon and the
// buttons beside the title.
constexpr int kCaptionScaleNum = 3;
constexpr int kCaptionScaleDen = 2;
constexpr int kTitleBarExtras = 96;

// Used only when the server will not describe any font: the usual "fixed" (6x13) cell.
constexpr int kFallbackAscent = 11;
constexpr int kFallbackDescent = 2;
constexpr int kFallbackCharWidth = 6;

std::vector<std::string> labels_of(Box box) {
  if (box == Box::kYesNo) return {"Yes", "No"};
  return {"OK"};
}

}  // namespace

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines(1);
  for (char c : text) {
    std::string& line = lines.back();
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.emplace_back();
    } else if (c == '\t') {
      line.append(kTabWidth - line.size() % kTabWidth, ' ');
    } else {
      line.push_back(c);
    }
  }
  if (!lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
  return lines;
}

Layout lay_out(const TextMeasure& measure, std::string_view caption, std::string_view text, Box box) {
  Layout layout;
  layout.lines = split_lines(text);
  layout.labels = labels_of(box);
  layout.line_height = measure.ascent + measure.descent;

  int text_width = 0;
  for (const std::string& line : layout.lines) text_width = std::max(text_width, measure.width(line));

  // All buttons as wide as the widest label, so that Yes and No look alike.
  int button_width = kButtonMinWidth;
  for (const std::string& label : layout.labels)
    button_width = std::max(button_width, measure.width(label) + 2 * kButtonPadX);
  const int button_height = layout.line_height + 2 * kButtonPadY;
  const int count = static_cast<int>(layout.labels.size());
  const int row_width = count * button_width + (count - 1) * kButtonGap;

  const int caption_width = measure.width(caption) * kCaptionScaleNum / kCaptionScaleDen + kTitleBarExtras;

  layout.width = std::max({text_width + 2 * kMargin, row_width + 2 * kMargin, caption_width});
  layout.text_x = kMargin;
  layout.first_baseline = kMargin + measure.ascent;
  const int buttons_y = kMargin + static_cast<int>(layout.lines.size()) * layout.line_height + kTextToButtons;
  layout.height = buttons_y + button_height + kBottomMargin;

  const int row_x = (layout.width - row_width) / 2;
  for (int i = 0; i < count; ++i)
    layout.buttons.push_back(
        Rect{row_x + i * (button_width + kButtonGap), buttons_y, button_width, button_height});
  return layout;
}

DialogFont::DialogFont(Display* display) : display_(display) {
  info_ = XLoadQueryFont(display, "fixed");
  if (info_ != nullptr) {
    loaded_ = true;
    return;
  }
  // Describing the default GC's font needs no font of ours, and it is what an untouched GC draws with.
  info_ = XQueryFont(display, XGContextFromGC(DefaultGC(display, DefaultScreen(display))));
}

DialogFont::~DialogFont() {
  if (info_ == nullptr) return;
  if (loaded_) {
    XFreeFont(display_, info_);
  } else {
    XFreeFontInfo(nullptr, info_, 1);
  }
}

TextMeasure DialogFont::measure() const {
  if (info_ == nullptr) {
    return {kFallbackAscent, kFallbackDescent,
            [](std::string_view s) { return static_cast<int>(s.size()) * kFallbackCharWidth; }};
  }
  XFontStruct* info = info_;
  return {info->ascent, info->descent,
          [info](std::string_view s) { return XTextWidth(info, s.data(), static_cast<int>(s.size())); }};
}

}  // namespace x11_dialog

}  // namespace zok::platform
