// The screen model: pixels, palette, text cells, cursor and colours. Plain data that knows no window; the
// window thread only copies it out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/console/palette.h"

namespace zok {

// A fixed-cell font: one ink mask of cell_w x cell_h bytes (1 = ink) per code page 437 byte. A font made
// from a file renders each glyph the first time it is drawn, so that loading it costs next to nothing.
struct Font {
  int cell_w = 8;
  int cell_h = 16;
  mutable std::vector<std::uint8_t> masks;  // 256 * cell_w * cell_h
  // Fills the mask of one byte; empty when every mask is there already.
  std::function<void(std::uint8_t ch, std::uint8_t* mask)> render;
  mutable std::vector<bool> rendered;

  const std::uint8_t* glyph(std::uint8_t ch) const {
    std::uint8_t* mask = &masks[static_cast<std::size_t>(ch) * cell_w * cell_h];
    if (render && !rendered[ch]) {
      render(ch, mask);
      rendered[ch] = true;
    }
    return mask;
  }
  bool ink(std::uint8_t ch, int x, int y) const { return glyph(ch)[y * cell_w + x] != 0; }
};

// The built-in 8 x 16 VGA font.
std::shared_ptr<const Font> builtin_font();

// What the text layer remembers of a cell, so that tests and a font change can read the text back.
struct Cell {
  std::uint8_t ch = 0;
  std::uint8_t fg = 0;
  bool written = false;
  bool operator==(const Cell&) const = default;
};

class Screen {
 public:
  // The initial text console: 80 x 25 cells of the built-in font, colour 7 on 0.
  static Screen console();
  // The 640 x 480 screen with 256 colours: 80 x 30 cells, colour 15 on 0.
  static Screen graphics();

  int width() const { return width_; }
  int height() const { return height_; }
  int cols() const { return cols_; }
  int rows() const { return rows_; }
  bool is_console() const { return console_; }
  const Palette& palette() const { return palette_; }
  void set_palette(const Palette& p) { palette_ = p; }
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }
  std::uint8_t pixel(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }
  void set_pixel(int x, int y, std::uint8_t c) { pixels_[static_cast<std::size_t>(y) * width_ + x] = c; }
  // Row y's pixels, for drawing a whole picture at once.
  std::uint8_t* row_pixels(int y) { return pixels_.data() + static_cast<std::size_t>(y) * width_; }
  const Cell& cell(int row, int col) const { return cells_[(row - 1) * cols_ + (col - 1)]; }
  const Font& font() const { return *font_; }

  int row() const { return row_; }
  int col() const { return col_; }
  bool wrap_pending() const { return wrap_pending_; }
  std::uint8_t fg() const { return fg_; }
  void set_fg(std::uint8_t c) { fg_ = c; }

  void move_to(int row, int col);
  void clear();
  // Prints the bytes from the cursor by the console's rules (fitting, column 80, scrolling).
  void print(const std::string& s);
  void end_line();
  // Removes the character before the cursor (for Backspace while typing).
  void erase_back();
  // Replaces the font and resizes to cols x rows cells of it, redrawing the text it holds.
  void set_font(std::shared_ptr<const Font> font);
  // Becomes what graphics() gives, in the storage it has where that is large enough: each 4 KB of a new
  // buffer costs a page fault when first written. When memory runs out, nothing has changed.
  void become_graphics();

 private:
  Screen(int cols, int rows, std::uint8_t fg, bool console);
  void reset(int cols, int rows, std::uint8_t fg, bool console);
  void put(std::uint8_t ch);
  void draw_cell(int row, int col);
  void scroll_up();

  int cols_, rows_;
  int width_ = 0, height_ = 0;
  bool console_;
  Palette palette_;
  std::shared_ptr<const Font> font_;
  std::vector<std::uint8_t> pixels_;
  std::vector<Cell> cells_;
  int row_ = 1, col_ = 1;
  bool wrap_pending_ = false;
  std::uint8_t fg_;
  std::uint8_t bg_ = 0;
};

}  // namespace zok
