// Prints the built-in 8 x 16 font and the VGA default palette as JSON, so that the screen checks of the
// end-to-end runner compare the window against the very tables the reporter draws with.
#include <cstdio>

#include "host/console/builtin_font.h"
#include "host/console/palette.h"

int main() {
  std::printf("{\"font\": [");
  for (int c = 0; c < 256; ++c) {
    std::printf("%s[", c == 0 ? "" : ",");
    for (int row = 0; row < 16; ++row) std::printf("%s%d", row == 0 ? "" : ",", zok::kBuiltinFont[c][row]);
    std::printf("]");
  }
  std::printf("],\n\"palette\": [");
  for (int i = 0; i < 256; ++i) {
    const zok::Rgb& rgb = zok::kVgaPalette[i];
    std::printf("%s[%d,%d,%d]", i == 0 ? "" : ",", rgb.r, rgb.g, rgb.b);
  }
  std::printf("]}\n");
  return 0;
}
