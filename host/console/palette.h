// The VGA default 256-colour palette, generated at build time from the DAC table in 6-bit levels.
#pragma once

#include <array>
#include <cstdint>

namespace zok {
struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};
using Palette = std::array<Rgb, 256>;
// Screen levels: v x 255 / 63, rounded.
extern const Palette kVgaPalette;
}  // namespace zok
