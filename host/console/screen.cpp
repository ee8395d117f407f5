#include "host/console/screen.h"

#include <algorithm>
#include <new>

#include "host/console/builtin_font.h"
#include "host/status.h"

namespace zok {

std::shared_ptr<const Font> builtin_font() {
  static const std::shared_ptr<const Font> font = [] {
    auto f = std::make_shared<Font>();
    f->masks.resize(256 * 8 * 16);
    for (int ch = 0; ch < 256; ++ch)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) f->masks[(ch * 16 + y) * 8 + x] = (kBuiltinFont[ch][y] >> (7 - x)) & 1;
    return f;
  }();
  return font;
}

namespace {

constexpr int kGraphicsCols = 80, kGraphicsRows = 30;

}  // namespace

Screen::Screen(int cols, int rows, std::uint8_t fg, bool console)
    : cols_(cols), rows_(rows), console_(console), palette_(kVgaPalette), fg_(fg) {
  reset(cols, rows, fg, console);
}

Screen Screen::console() {
  return Screen(80, 25, 7, true);
}
Screen Screen::graphics() {
  return Screen(kGraphicsCols, kGraphicsRows, 15, false);
}

void Screen::become_graphics() {
  reset(kGraphicsCols, kGraphicsRows, 15, false);
}

void Screen::reset(int cols, int rows, std::uint8_t fg, bool console) {
  const std::shared_ptr<const Font> font = builtin_font();
  std::vector<Cell> cells;
  try {
    cells.resize(static_cast<std::size_t>(cols) * rows);
    // Room for the largest screen of a run, the graphics one, as long as the font is the built-in one: the
    // console's change of font and the graphics screen then fill this buffer again instead of a new one.
    pixels_.reserve(
        std::max(static_cast<std::size_t>(cols) * font->cell_w * rows * font->cell_h,
                 static_cast<std::size_t>(kGraphicsCols) * font->cell_w * kGraphicsRows * font->cell_h));
  } catch (const std::bad_alloc&) {
    throw OutOfMemory{oom::kScreen};
  }
  // Nothing below allocates.
  cols_ = cols;
  rows_ = rows;
  console_ = console;
  palette_ = kVgaPalette;
  fg_ = fg;
  bg_ = 0;
  row_ = 1;
  col_ = 1;
  wrap_pending_ = false;
  cells_ = std::move(cells);
  set_font(font);
}

void Screen::set_font(std::shared_ptr<const Font> font) {
  font_ = std::move(font);
  width_ = cols_ * font_->cell_w;
  height_ = rows_ * font_->cell_h;
  try {
    pixels_.assign(static_cast<std::size_t>(width_) * height_, 0);
  } catch (const std::bad_alloc&) {
    throw OutOfMemory{oom::kScreen};
  }
  for (int r = 1; r <= rows_; ++r)
    for (int c = 1; c <= cols_; ++c)
      if (cell(r, c).written) draw_cell(r, c);
}

void Screen::move_to(int row, int col) {
  row_ = row;
  col_ = col;
  wrap_pending_ = false;
}

void Screen::clear() {
  std::fill(pixels_.begin(), pixels_.end(), 0);
  std::fill(cells_.begin(), cells_.end(), Cell{});
  move_to(1, 1);
}

void Screen::draw_cell(int row, int col) {
  const Cell& c = cell(row, col);
  // In locals: every byte stored may alias the members, which would be read again for each pixel.
  const int w = font_->cell_w, h = font_->cell_h, x0 = (col - 1) * w, y0 = (row - 1) * h;
  const std::uint8_t fg = c.fg, bg = bg_;
  const std::size_t pitch = static_cast<std::size_t>(width_);
  const std::uint8_t* mask = font_->glyph(c.ch);
  std::uint8_t* line = &pixels_[static_cast<std::size_t>(y0) * pitch + x0];
  for (int y = 0; y < h; ++y, line += pitch, mask += w)
    for (int x = 0; x < w; ++x) line[x] = mask[x] ? fg : bg;
}

void Screen::put(std::uint8_t ch) {
  cells_[(row_ - 1) * cols_ + (col_ - 1)] = Cell{ch, fg_, true};
  draw_cell(row_, col_);
}

void Screen::print(const std::string& s) {
  if (s.empty()) return;
  // A text that does not fit the rest of the row starts on the next one, unless the row is still empty.
  if (wrap_pending_ || (col_ > 1 && static_cast<std::size_t>(cols_ - col_ + 1) < s.size())) end_line();
  for (unsigned char ch : s) {
    if (wrap_pending_) end_line();
    put(ch);
    // A text ending in the last column keeps the cursor there until something else needs the next row.
    if (col_ == cols_)
      wrap_pending_ = true;
    else
      ++col_;
  }
}

void Screen::end_line() {
  wrap_pending_ = false;
  col_ = 1;
  if (row_ < rows_ - 1) {
    ++row_;
    return;
  }
  // The last row never scrolls: the rows above it move up and the cursor stays on the second-last row.
  scroll_up();
  row_ = rows_ - 1;
}

void Screen::scroll_up() {
  const int band = font_->cell_h;
  const std::size_t scrolled = static_cast<std::size_t>(rows_ - 1) * band * width_;
  const std::size_t one = static_cast<std::size_t>(band) * width_;
  std::copy(pixels_.begin() + one, pixels_.begin() + scrolled, pixels_.begin());
  std::fill(pixels_.begin() + (scrolled - one), pixels_.begin() + scrolled, bg_);
  std::copy(cells_.begin() + cols_, cells_.begin() + (rows_ - 1) * cols_, cells_.begin());
  std::fill(cells_.begin() + (rows_ - 2) * cols_, cells_.begin() + (rows_ - 1) * cols_, Cell{});
}

void Screen::erase_back() {
  if (wrap_pending_) {
    wrap_pending_ = false;
  } else if (col_ > 1) {
    --col_;
  } else if (row_ > 1) {
    --row_;
    col_ = cols_;
  } else {
    return;
  }
  cells_[(row_ - 1) * cols_ + (col_ - 1)] = Cell{};
  draw_cell(row_, col_);
}

}  // namespace zok
