// The built-in 8 x 16 font: the IBM VGA glyphs in code page 437 order, generated at build time.
#pragma once

#include <cstdint>

namespace zok {
// Row r of glyph b: bit 7 is the leftmost pixel.
extern const std::uint8_t kBuiltinFont[256][16];
}  // namespace zok
