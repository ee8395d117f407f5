// Files into plain data: TrueType faces into cell fonts (SDL_ttf), pictures into indexed images (SDL, and
// SDL_image for what SDL cannot read). Nothing here touches the window, so the script thread may call it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/console/console_window.h"

namespace zok {

// Cells `size` pixels high and as wide as the face's space; null when the face cannot be used (not a
// font, no such file, or not fixed-width when `monospace` is asked for).
std::shared_ptr<const Font> load_ttf_font(const std::string& path, int size, bool monospace);

// The picture with every pixel turned into the nearest colour of `palette`; nothing when unreadable.
std::optional<Image> load_picture(const std::string& path, const Palette& palette);

}  // namespace zok
