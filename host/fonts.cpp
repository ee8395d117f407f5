/*
 * Renders a TrueType face into fixed-cell ink masks, drawing the glyphs up front and leaving the
 * font's render callback unset. Unusable arguments or a face that cannot be opened or measured
 * give null, while running out of memory for the masks throws.
 */
#include <SDL_ttf.h>

#include <algorithm>
#include <new>

#include "host/cp437.h"
#include "host/loaders.h"
#include "host/status.h"

namespace zok {

std::shared_ptr<const Font> load_ttf_font(const std::string& path, int size, bool monospace) {
  if (size <= 0 || size > 512 || path.empty()) return nullptr;
  if (!TTF_WasInit() && TTF_Init() != 0) return nullptr;
  TTF_Font* face = TTF_OpenFont(path.c_str(), size);
  if (!face) return nullptr;
  std::unique_ptr<TTF_Font, void (*)(TTF_Font*)> guard(face, TTF_CloseFont);
  if (monospace && !TTF_FontFaceIsFixedWidth(face)) return nullptr;
  int minx, maxx, miny, maxy, advance;
  // The space's advance becomes every cell's width; both limits of 512 keep the masks within 64
  // MB.
  if (TTF_GlyphMetrics(face, ' ', &minx, &maxx, &miny, &maxy, &advance) != 0 || advance <= 0 || advance > 512)
    return nullptr;

  std::shared_ptr<Font> font;
  try {
    font = std::make_shared<Font>();
    font->cell_w = advance;
    font->cell_h = size;
    // Zeroed, so codes skipped below stay blank.
    font->masks.assign(static_cast<std::size_t>(256) * advance * size, 0);
  } catch (const std::bad_alloc&) {
    throw OutOfMemory{oom::kFont};
  }
  // Glyphs of the face's own height, centred in cells of `size` rows.
  const int top = (size - TTF_FontHeight(face)) / 2;
  const SDL_Color white{255, 255, 255, 0};
  for (int ch = 1; ch < 256; ++ch) {
    const char32_t u = cp437_to_unicode(static_cast<std::uint8_t>(ch));
    // Checked before the cast, which would cut a larger code down to another character.
    if (u > 0xFFFF || !TTF_GlyphIsProvided(face, static_cast<Uint16>(u))) continue;
    SDL_Surface* g = TTF_RenderGlyph_Solid(face, static_cast<Uint16>(u), white);
    if (!g) continue;
    if (SDL_LockSurface(g) == 0) {
      for (int y = 0; y < g->h; ++y) {
        const int cy = y + top;
        // A face taller than its cell loses rows: size 16 and height 19 give top -1, so row 0
        // falls outside.
        if (cy < 0 || cy >= size) continue;
        const auto* src = static_cast<const std::uint8_t*>(g->pixels) + y * g->pitch;
        // Ink past the advance would land in the mask's next row.
        for (int x = 0; x < std::min(g->w, advance); ++x)
          if (src[x]) font->masks[(static_cast<std::size_t>(ch) * size + cy) * advance + x] = 1;
      }
      SDL_UnlockSurface(g);
    }
    SDL_FreeSurface(g);
  }
  return font;
}

}  // namespace zok
